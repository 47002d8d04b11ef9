/*
 * Exercises the checkout control file through reads, section updates and record encoding, and
 * compares the resulting bytes with files built by hand. container() builds expected or input
 * bytes independently of the code under test, and newRecord() supplies a small valid section 1.
 * The tests work in scratch directories, going from the container format through the older layout
 * of a bare record with sibling files to failure injection, where FaultFs passes operations to the
 * real file system until a chosen one fails. Results are often nested: the outer one reports an
 * error, the inner optional says whether the section or record is there.
 */
#include "workspace/checkout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "workspace/checkout_testutil.hpp"

namespace {

using namespace yot;
using checkout::Error;
using checkout::SectionTag;
using checkout::SectionUpdate;
using testutil::le;
using testutil::ScratchDir;
using testutil::withCrc;
using namespace std::string_literals;

// The length is given because the magic ends in a NUL that belongs to the file; a plain C string
// constructor would stop before it and yield 7 bytes.
const std::string kMagic("YOTCKOT\0", 8);

// A container of the given version holding `sections` (tag -> payload) in
// table order, with a correct CRC.
std::string container(const std::map<uint8_t, std::string>& sections, uint16_t version = 4) {
  // The header is 12 bytes: 8 of magic, 2 of version, 1 of count and 1 reserved zero.
  std::string b = kMagic + le(version, 2) + char(sections.size()) + '\0';
  // The map iterates in ascending tag order, so both loops agree on the order of table and
  // payloads. A table entry takes 9 bytes, a tag and an 8-byte little-endian length.
  for (auto& [tag, p] : sections) b += char(tag) + le(p.size(), 8);
  for (auto& [tag, p] : sections) b += p;
  return withCrc(b);
}

// Only the branch is set, so a test can recognise the record by "trunk" and still compare it byte
// for byte.
std::string newRecord() { return checkout::encodeCk({"", "trunk", "", "", "", "", ""}); }

TEST(CheckoutContainer, OneRecordSectionIsTheDocumentedBytes) {
  ScratchDir d;
  // A 10-byte first field with its little-endian length, then four empty fields of two zero bytes
  // each: 2 + 10 + 8 = 20.
  const std::string rec = std::string("\x0a\x00", 2) + "0123456789" + std::string(8, '\0');
  ASSERT_EQ(rec.size(), 20u);
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{rec, SectionTag::checkout}}));
  std::string f = d.get(".yot-checkout");
  // 12 bytes of header, 9 for the single table entry, 20 of payload and 4 of CRC make 45.
  ASSERT_EQ(f.size(), 45u);
  // The literal bytes tie down the format itself; the comparison after it shows that container()
  // agrees, which the other tests rely on.
  EXPECT_EQ(f, withCrc(kMagic + std::string("\x04\x00\x01\x00", 4) + "\x01" + le(20, 8) + rec));
  EXPECT_EQ(f, container({{1, rec}}));
}

TEST(CheckoutContainer, ReadsEachSectionOfEveryAcceptedVersion) {
  ScratchDir d;
  for (uint16_t v : {2, 3, 4}) {
    // Tags 3 and 5 are left out in all versions, so the loop below also meets gaps between present
    // sections.
    std::map<uint8_t, std::string> s = {{1, newRecord()}, {2, "tracked"}, {4, "bisect"}};
    if (v >= 3) s[6] = "/store";
    if (v >= 4) s[7] = std::string(5000, 'o');  // spans two read chunks
    d.put(".yot-checkout", container(s, v));
    // Tags newer than the file's version are asked for too. Tag 7 in a version 2 file must answer
    // "not there", not an error.
    for (uint8_t t = 2; t <= 7; ++t) {
      auto r = checkout::readSectionAlloc(d.fd(), SectionTag(t));
      ASSERT_TRUE(r) << v << " " << int(t);
      if (s.count(t))
        EXPECT_EQ(**r, s[t]) << v << " " << int(t);
      else
        EXPECT_FALSE(r->has_value()) << v << " " << int(t);
    }
    auto rec = checkout::read(d.fd());
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->branch, "trunk");
  }
}

TEST(CheckoutContainer, DamagedFilesAreCorrupt) {
  // One good file serves as the source of several damaged ones, so that each of those differs from
  // it in a known place.
  const std::string rec = newRecord();
  const std::string good = container({{1, rec}, {2, "abc"}});
  // The CRC is computed again over the damaged bytes. Without that the checksum would reject the
  // file first, and the structural rule named by the case would go untested.
  auto body = [&](std::string b) { return withCrc(b); };
  // Holds the 10 bytes of magic and version; the cases append the count and the reserved byte to
  // complete the 12-byte header.
  const std::string head12 = kMagic + le(4, 2);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The substr calls cut the old 4-byte CRC off `good` along with the replaced front: 8 + 4 = 12
  // bytes for the magic, 10 + 4 = 14 for magic and version. The last two cases are well formed
  // apart from a tag that their version does not have yet.
  std::vector<Case> cases = {
      {"wrong magic", body(std::string("YOTCKOX\0", 8) + good.substr(8, good.size() - 12))},
      {"version 1", body(kMagic + le(1, 2) + good.substr(10, good.size() - 14))},
      {"version 5", body(kMagic + le(5, 2) + good.substr(10, good.size() - 14))},
      {"count 0", body(head12 + '\0' + '\0' + rec)},
      {"count above the version's tags", body(head12 + '\x08' + '\0' + rec)},
      {"reserved byte", body(head12 + '\x01' + '\x01' + '\x01' + le(rec.size(), 8) + rec)},
      {"tags out of order",
       body(head12 + '\x02' + '\0' + '\x02' + le(3, 8) + '\x01' + le(rec.size(), 8) + "abc" + rec)},
      {"repeated tag",
       body(head12 + '\x02' + '\0' + '\x01' + le(3, 8) + '\x01' + le(3, 8) + "abcdef")},
      {"tag 0", body(head12 + '\x01' + '\0' + '\x00' + le(3, 8) + "abc")},
      {"zero length", body(head12 + '\x02' + '\0' + '\x01' + le(0, 8) + '\x02' + le(3, 8) + "abc")},
      {"length past the end", body(head12 + '\x01' + '\0' + '\x01' + le(1u << 20, 8) + "abc")},
      {"one byte too many", body(head12 + '\x01' + '\0' + '\x02' + le(3, 8) + "abcd")},
      {"one byte too few", body(head12 + '\x01' + '\0' + '\x02' + le(3, 8) + "ab")},
      {"changed payload byte",
       [&] {
         std::string b = good;
         // The last 4 bytes are the CRC and the fifth from the end is the "c" of "abc", so this
         // turns the "b" into another letter. The structure stays valid and only the checksum can
         // tell.
         b[b.size() - 6] ^= 1;
         return b;
       }()},
      {"changed CRC",
       [&] {
         std::string b = good;
         b.back() ^= 0x80;
         return b;
       }()},
      {"truncated", good.substr(0, good.size() - 1)},
      {"only the header", good.substr(0, 12)},
      {"version 2 with tag 5", container({{1, rec}, {5, "cone"}}, 2)},
      {"version 3 with tag 7", container({{1, rec}, {7, "ovl"}}, 3)},
  };
  ScratchDir d;
  // Every case goes through a section read, a record read and an update, since all three must
  // refuse the whole file even where the damage lies outside the section they were asked for.
  for (auto& c : cases) {
    d.put(".yot-checkout", c.bytes);
    auto s = checkout::readSectionAlloc(d.fd(), SectionTag::managed);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), Error::Corrupt) << c.what;
    auto r = checkout::read(d.fd());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), Error::Corrupt) << c.what;
    auto w = checkout::updateSections(d.fd(), {SectionUpdate{"x", SectionTag::cone}});
    ASSERT_FALSE(w) << c.what;
    EXPECT_EQ(w.error(), Error::Corrupt) << c.what;
    // A refused update must leave the damaged file byte for byte as it was, not replace it with a
    // partly salvaged one.
    EXPECT_EQ(d.get(".yot-checkout"), c.bytes) << c.what;
  }
  // The same tag 5 entry is fine in a version 3 file.
  d.put(".yot-checkout", container({{1, rec}, {5, "cone"}}, 3));
  auto s = checkout::readSectionAlloc(d.fd(), SectionTag::cone);
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(**s, "cone");
}

// A file found whole once is not checked again while it stands, and every
// read still answers from the file as it is: a rewrite, and a change in
// place made after the check, are seen.
TEST(CheckoutContainer, RereadsOfAFileFoundWholeAnswerAsTheFirstRead) {
  ScratchDir d;
  const std::string rec = newRecord();
  const std::string tracked(70000, 'p');  // more than one read's chunk
  d.put(".yot-checkout", container({{1, rec}, {2, tracked}, {5, "cone"}}));
  // Older than a tick of the file system's clock, so that it is remembered.
  ::sleep(2);
  // The first round meets a file not read before; the later rounds must give the same answers,
  // including the missing undo section, which stays a success with nothing in it.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto r = checkout::read(d.fd());
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(checkout::encodeCk(**r), rec);
    auto m = checkout::readSectionAlloc(d.fd(), SectionTag::managed);
    ASSERT_TRUE(m && *m);
    EXPECT_EQ(**m, tracked);
    auto c = checkout::readSectionAlloc(d.fd(), SectionTag::cone);
    ASSERT_TRUE(c && *c);
    EXPECT_EQ(**c, "cone");
    auto u = checkout::readSectionAlloc(d.fd(), SectionTag::undo);
    ASSERT_TRUE(u);
    EXPECT_FALSE(*u);
  }
  // The rewrite puts a new file under the same name, so an answer kept from the old one would show
  // here as "cone".
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"other", SectionTag::cone}}));
  auto c = checkout::readSectionAlloc(d.fd(), SectionTag::cone);
  ASSERT_TRUE(c && *c);
  EXPECT_EQ(**c, "other");
  // Damage in place, same length, to a file remembered as whole.
  d.put(".yot-checkout", container({{1, rec}, {2, tracked}, {5, "cone"}}));
  ::sleep(2);
  // This read comes before the damage so that the file has been found whole once; otherwise the
  // reads below would merely be first checks.
  ASSERT_TRUE(checkout::readSectionAlloc(d.fd(), SectionTag::cone));
  {
    // The descriptor lives in its own scope, so it is gone before the file is read again. value()
    // throws if the open or the write fails, which keeps a failed setup from passing unnoticed.
    auto fd = io::openAt(d.fd(), ".yot-checkout", io::read_write).value();
    // Offset 40000 falls inside section 2: header 12, table 27 and record 15 put its start at 54,
    // and it runs for 70000 bytes. One "p" becomes "q" while the size and the stored CRC stay the
    // same.
    io::pwriteAll(fd.get(), "q", 40000).value();
  }
  auto damaged = checkout::readSectionAlloc(d.fd(), SectionTag::managed);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), Error::Corrupt);
  // The record's own bytes are untouched, yet it is refused too, because the checksum covers the
  // whole file.
  EXPECT_FALSE(checkout::read(d.fd()));
}

TEST(CheckoutContainer, ARewriteChangesUpToThreeSectionsAndCopiesTheRest) {
  ScratchDir d;
  std::map<uint8_t, std::string> s;
  // Length and letter differ from section to section (section 5 is 15 times "f"), so a payload
  // copied from a wrong offset or under a wrong tag shows in the comparison. Section 3 is large to
  // make the copy a long one.
  for (uint8_t t = 1; t <= 7; ++t) s[t] = std::string(t == 3 ? 9000 : 10 + t, char('a' + t));
  // Section 1 has to be a real record, so the filler is replaced.
  s[1] = newRecord();
  d.put(".yot-checkout", container(s));
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"new two", SectionTag::managed},
                                                SectionUpdate{std::nullopt, SectionTag::bisect},
                                                SectionUpdate{"/elsewhere", SectionTag::store_location}}));
  s[2] = "new two";
  s.erase(4);
  s[6] = "/elsewhere";
  // Comparing whole files also checks the table order, the new lengths and the CRC, not just the
  // changed payloads.
  EXPECT_EQ(d.get(".yot-checkout"), container(s));

  // Sections 1, 2 and 7; the record replaced and 7 deleted leaves 2 as it was.
  d.put(".yot-checkout", container({{1, newRecord()}, {2, "tracked"}, {7, "overlay"}}));
  std::string rec2 = checkout::encodeCk({"abc", "br", "", "", "", "", ""});
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{rec2, SectionTag::checkout},
                                                SectionUpdate{std::nullopt, SectionTag::merge_overlay}}));
  EXPECT_EQ(d.get(".yot-checkout"), container({{1, rec2}, {2, "tracked"}}));

  // A version 2 file is written back as version 4.
  d.put(".yot-checkout", container({{1, newRecord()}}, 2));
  // Tag 5 is not allowed in a version 2 file, so this update works only because the rewrite raises
  // the version. container() defaults to 4 in the comparison.
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"c", SectionTag::cone}}));
  EXPECT_EQ(d.get(".yot-checkout"), container({{1, newRecord()}, {5, "c"}}));

  // The first of two changes for one tag counts; an empty payload is refused.
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"first", SectionTag::cone},
                                                SectionUpdate{"second", SectionTag::cone}}));
  EXPECT_EQ(**checkout::readSectionAlloc(d.fd(), SectionTag::cone), "first");
  // A zero length counts as damage when read, so such a section must not be written. Deletion is
  // asked for with nullopt instead.
  EXPECT_FALSE(checkout::updateSections(d.fd(), {SectionUpdate{"", SectionTag::cone}}));
}

TEST(CheckoutContainer, DeletingTheLastSectionDeletesTheFile) {
  ScratchDir d;
  // Section 1 is not required: a container holding only another section is valid.
  d.put(".yot-checkout", container({{2, "only"}}));
  d.put(".yot-undo", "stale");
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{std::nullopt, SectionTag::managed}}));
  EXPECT_FALSE(d.exists(".yot-checkout"));
  // The sibling has to go as well. With no container left, a later read of the undo section would
  // fall back to it and bring "stale" to life.
  EXPECT_FALSE(d.exists(".yot-undo"));
  // With no file at all, deleting again is fine and reading finds nothing.
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{std::nullopt, SectionTag::managed}}));
  auto r = checkout::read(d.fd());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(CheckoutLegacy, SiblingsAnswerOnlyWhileNoContainerExists) {
  ScratchDir d;
  // No control file: tag 2 comes from .yot-managed when it exists.
  auto none = checkout::readSectionAlloc(d.fd(), SectionTag::managed);
  ASSERT_TRUE(none);
  // Absence is a success with an empty optional; an error is kept for damage and storage trouble.
  EXPECT_FALSE(none->has_value());
  d.put(".yot-managed", "legacy tracked");
  EXPECT_EQ(**checkout::readSectionAlloc(d.fd(), SectionTag::managed), "legacy tracked");
  // A bare record: still the siblings, and none for tags without one.
  d.put(".yot-checkout", newRecord());
  EXPECT_EQ(**checkout::readSectionAlloc(d.fd(), SectionTag::managed), "legacy tracked");
  EXPECT_FALSE(checkout::readSectionAlloc(d.fd(), SectionTag::cone)->has_value());
  d.put(".yot-bisect", "");
  auto empty = checkout::readSectionAlloc(d.fd(), SectionTag::bisect);
  ASSERT_TRUE(empty && *empty);
  // An empty sibling reads as present with no bytes, which differs from an absent one. Migration
  // is stricter, as AnEmptySiblingAbortsTheMigration shows.
  EXPECT_EQ(**empty, "");
  // A container: never the siblings, even for a section it lacks.
  d.put(".yot-checkout", container({{1, newRecord()}}));
  d.put(".yot-undo", "legacy undo");
  // Both .yot-undo and .yot-managed still lie in the directory here, so empty answers prove that
  // the container alone is consulted.
  EXPECT_FALSE(checkout::readSectionAlloc(d.fd(), SectionTag::undo)->has_value());
  EXPECT_FALSE(checkout::readSectionAlloc(d.fd(), SectionTag::managed)->has_value());
}

TEST(CheckoutLegacy, TheFirstRewriteMigratesAndDeletesTheSiblings) {
  ScratchDir d;
  const std::string rec = checkout::encodeCk({"abcd", "trunk", "", "", "ru", "", ""});
  d.put(".yot-checkout", rec);
  d.put(".yot-undo", "undo bytes");
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"cone", SectionTag::cone}}));
  // One update does two things: the bare record and the undo sibling move into sections 1 and 3,
  // and the requested change lands in section 5.
  EXPECT_EQ(d.get(".yot-checkout"), container({{1, rec}, {3, "undo bytes"}, {5, "cone"}}));
  EXPECT_FALSE(d.exists(".yot-undo"));

  // All three siblings with a bare record; the record bytes are carried as
  // they were, not re-encoded (here a record that stops after `branch`).
  const std::string short_rec = std::string("\x00\x00\x02\x00", 4) + "br";
  d.put(".yot-checkout", short_rec);
  d.put(".yot-managed", std::string(6000, 'm'));
  d.put(".yot-undo", "u");
  d.put(".yot-bisect", "b");
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"o", SectionTag::merge_overlay}}));
  EXPECT_EQ(d.get(".yot-checkout"),
            container({{1, short_rec}, {2, std::string(6000, 'm')}, {3, "u"}, {4, "b"}, {7, "o"}}));
  for (auto n : {".yot-managed", ".yot-undo", ".yot-bisect"}) EXPECT_FALSE(d.exists(n)) << n;

  // No control file at all: the siblings alone become the container.
  ScratchDir e;
  e.put(".yot-managed", "m");
  // write() changes only section 1, yet it takes the same migration path and carries "m" along as
  // section 2.
  ASSERT_TRUE(checkout::write(e.fd(), {"", "trunk", "", "", "", "", ""}));
  EXPECT_EQ(e.get(".yot-checkout"), container({{1, newRecord()}, {2, "m"}}));
  EXPECT_FALSE(e.exists(".yot-managed"));
}

TEST(CheckoutLegacy, AnEmptySiblingAbortsTheMigration) {
  ScratchDir d;
  d.put(".yot-checkout", newRecord());
  d.put(".yot-undo", "undo bytes");
  d.put(".yot-managed", "");
  // A container cannot hold a section of zero length, so the empty .yot-managed can be neither
  // carried over nor silently dropped; the update stops instead.
  auto r = checkout::updateSections(d.fd(), {SectionUpdate{"c", SectionTag::cone}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::Corrupt);
  EXPECT_EQ(d.get(".yot-checkout"), newRecord());
  // The sibling that could have been migrated must survive too, since its bytes exist nowhere else
  // while the record stays bare.
  EXPECT_EQ(d.get(".yot-undo"), "undo bytes");
  EXPECT_TRUE(d.exists(".yot-managed"));
  EXPECT_FALSE(d.hasTemporaries());
}

TEST(CheckoutLegacy, BareRecordLimits) {
  ScratchDir d;
  std::string longest;
  // Six fields at the largest length, each 2 + 255 bytes, give 6 * 257 = 1542. The letters run
  // from "a" to "f", so the sixth field, `integrate`, is all "f".
  for (int i = 0; i < 6; ++i) longest += le(255, 2) + std::string(255, 'a' + i);
  ASSERT_EQ(longest.size(), 1542u);
  d.put(".yot-checkout", longest);
  auto r = checkout::read(d.fd());
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->integrate, std::string(255, 'f'));
  d.put(".yot-checkout", longest + "x");
  EXPECT_EQ(checkout::read(d.fd()).error(), Error::Corrupt);
  EXPECT_EQ(checkout::updateSections(d.fd(), {SectionUpdate{"c", SectionTag::cone}}).error(),
            Error::Corrupt);
  // A file that exists but is empty is damage, whereas no file at all reads as no record.
  for (std::string tiny : {std::string(), std::string("\x00", 1)}) {
    d.put(".yot-checkout", tiny);
    EXPECT_EQ(checkout::read(d.fd()).error(), Error::Corrupt);
  }
  // A container whose section 1 is over 1542 bytes.
  d.put(".yot-checkout", container({{1, longest + "x"}}));
  EXPECT_EQ(checkout::read(d.fd()).error(), Error::Corrupt);
}

// Fails the n-th file operation of a rewrite (counting from 0).
class FaultFs final : public checkout::RewriteFs {
 public:
  // Number 0 fails the very first operation; a number past the last one lets the rewrite run
  // through.
  explicit FaultFs(int fail_at) : fail_at_(fail_at) {}
  int calls = 0;
  std::string last;  // the operation that failed

  io::Result<io::Fd> createTemp(int dir, const std::string& name, uint32_t mode) override {
    if (hit("createTemp")) return std::unexpected(io::Error{});
    return real().createTemp(dir, name, mode);
  }
  io::Result<void> pwriteAll(int fd, std::string_view b, uint64_t off) override {
    if (hit("pwriteAll")) {
      // A torn write: half the bytes land before the failure.
      (void)real().pwriteAll(fd, b.substr(0, b.size() / 2), off);
      return std::unexpected(io::Error{});
    }
    return real().pwriteAll(fd, b, off);
  }
  io::Result<size_t> pread(int fd, std::span<char> buf, uint64_t off) override {
    if (hit("pread")) return std::unexpected(io::Error{});
    return real().pread(fd, buf, off);
  }
  io::Result<void> fsync(int fd) override {
    if (hit("fsync")) return std::unexpected(io::Error{});
    return real().fsync(fd);
  }
  // An injected failure returns before the real close, so the caller's Fd still holds the open
  // descriptor.
  io::Result<void> close(io::Fd& fd) override {
    if (hit("close")) return std::unexpected(io::Error{});
    return real().close(fd);
  }
  // When this fails no rename has taken place, so the old file is still under its name.
  io::Result<void> rename(int dir, const std::string& a, const std::string& b) override {
    if (hit("rename")) return std::unexpected(io::Error{});
    return real().rename(dir, a, b);
  }
  io::Result<void> syncDir(int dir) override {
    if (hit("syncDir")) return std::unexpected(io::Error{});
    return real().syncDir(dir);
  }
  io::Result<void> unlink(int dir, const std::string& name) override {
    if (hit("unlink")) return std::unexpected(io::Error{});
    return real().unlink(dir, name);
  }

 private:
  static checkout::RewriteFs& real() { return checkout::systemFs(); }
  // Counts all operations together, whatever their kind. With fail_at_ 2, calls 0 and 1 pass, the
  // third fails, and later ones pass again because the counter has moved on, so exactly one fault
  // is injected.
  bool hit(const char* op) {
    if (calls++ != fail_at_) return false;
    last = op;
    return true;
  }
  int fail_at_;
};

TEST(CheckoutRewrite, EveryFailingStepLeavesTheOldFileAndNoTemporary) {
  const std::string old = container({{1, newRecord()}, {2, std::string(10000, 't')}, {7, "ov"}});
  const std::string rec2 = checkout::encodeCk({"abc", "trunk", "", "", "", "", ""});
  const std::string want = container({{1, rec2}, {2, std::string(10000, 't')}, {5, "cone"}});
  std::vector<std::string> failed_ops;
  // The loop has no fixed bound: each round fails one operation later than the last, until k
  // exceeds the number of operations and the update succeeds. A fresh directory per round keeps
  // one failure from affecting the next.
  for (int k = 0;; ++k) {
    ScratchDir d;
    d.put(".yot-checkout", old);
    // A container already exists, so this sibling is not migrated (`want` has no section 4). It is
    // only deleted on success and must outlast a failure that comes before the rename.
    d.put(".yot-bisect", "sibling");
    FaultFs fs(k);
    std::vector<SectionUpdate> u = {{rec2, SectionTag::checkout},
                                    {"cone", SectionTag::cone},
                                    {std::nullopt, SectionTag::merge_overlay}};
    auto r = checkout::updateSections(d.fd(), u, fs);
    EXPECT_FALSE(d.hasTemporaries()) << k;
    if (r) {
      // An empty name proves that no fault was injected; a success with a name here would mean
      // that a failure had been swallowed.
      EXPECT_EQ(fs.last, "") << k;
      EXPECT_EQ(d.get(".yot-checkout"), want);
      EXPECT_FALSE(d.exists(".yot-bisect"));
      break;
    }
    failed_ops.push_back(fs.last);
    EXPECT_EQ(r.error(), Error::Storage) << k << " " << fs.last;
    if (fs.last == "syncDir") {
      // The rename has happened; the failure to make it durable is reported.
      EXPECT_EQ(d.get(".yot-checkout"), want);
    } else {
      // Before the rename the new bytes exist only under a temporary name, so the control file
      // must still be the old one in full.
      EXPECT_EQ(d.get(".yot-checkout"), old) << k << " " << fs.last;
      EXPECT_TRUE(d.exists(".yot-bisect"));
    }
  }
  // Every kind of step was made to fail at least once.
  for (auto op : {"pread", "createTemp", "pwriteAll", "fsync", "close", "rename", "syncDir"})
    EXPECT_NE(std::find(failed_ops.begin(), failed_ops.end(), op), failed_ops.end()) << op;

  // Deleting the file fails cleanly too.
  ScratchDir d;
  d.put(".yot-checkout", container({{5, "c"}}));
  FaultFs fs(3);  // three reads (prefix, body, CRC), then the delete
  auto r = checkout::updateSections(
      d.fd(), std::vector<SectionUpdate>{{std::nullopt, SectionTag::cone}}, fs);
  // Guards the count above: if the number of reads changes, fault 3 hits some other operation and
  // this line says so.
  EXPECT_EQ(fs.last, "unlink");
  EXPECT_EQ(r.error(), Error::Storage);
  EXPECT_EQ(d.get(".yot-checkout"), container({{5, "c"}}));
}

TEST(CheckoutRecord, EncodingAndDecoding) {
  // Five fields are written even when empty: 2 bytes for the first, 7 for "trunk" and 2 for each
  // of the other three, 15 in all.
  EXPECT_EQ(newRecord(), std::string("\x00\x00\x05\x00trunk\x00\x00\x00\x00\x00\x00", 15));
  auto full = checkout::CheckoutState{"v", "b", "m", "+p", "ru", "i", ""};
  auto enc = checkout::encodeCk(full);
  EXPECT_EQ(*checkout::parseCk(enc), full);
  // Empty `integrate` is not written, and reads back empty.
  auto noint = full;
  noint.integrate.clear();
  // The missing field saves its 2-byte length and the single byte "i".
  EXPECT_EQ(checkout::encodeCk(noint).size(), enc.size() - 3);
  EXPECT_EQ(*checkout::parseCk(checkout::encodeCk(noint)), noint);

  // An operation in progress follows `integrate`, which is then written
  // even when empty.
  auto marked = noint;
  marked.in_progress = "merge";
  // Fields are told apart by position alone. Without the empty `integrate` in between, "merge"
  // would be read back as that field.
  EXPECT_EQ(checkout::encodeCk(marked), checkout::encodeCk(noint) + le(0, 2) + le(5, 2) + "merge");
  EXPECT_EQ(*checkout::parseCk(checkout::encodeCk(marked)), marked);
  marked.integrate = "i";
  EXPECT_EQ(*checkout::parseCk(checkout::encodeCk(marked)), marked);
  // Nothing may follow the operation in progress, which is the last field.
  EXPECT_FALSE(checkout::parseCk(checkout::encodeCk(marked) + 'x'));

  // The literal is split before "b" because b is a hex digit and would otherwise be taken into the
  // \x00 escape.
  const std::string two = std::string("\x01\x00v\x01\x00" "b", 6);
  auto stop = checkout::parseCk(two);
  ASSERT_TRUE(stop);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(*stop, (checkout::CheckoutState{"v", "b", "", "", "", "", ""}));
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  // A record may stop only at the end of a whole field, and not before `branch`. So "one byte
  // after branch" fails as half a length, and a length of 5 with one byte left fails as cut short.
  // 255 is the largest length a field may have.
  std::vector<Case> cases = {
      {"empty", "", false},
      {"one byte", "\x01", false},
      {"version only", std::string("\x01\x00v", 3), false},
      {"version and one byte", std::string("\x01\x00v\x00", 4), false},
      {"one byte after branch", two + '\0', false},
      {"field does not fit", std::string("\x05\x00v", 3), false},
      {"byte after integrate", enc + 'x', false},
      {"length 256", le(256, 2) + std::string(256, 'v') + le(0, 2), false},
      {"length 255", le(255, 2) + std::string(255, 'v') + le(0, 2), true},
  };
  for (auto& c : cases) EXPECT_EQ(checkout::parseCk(c.bytes).has_value(), c.ok) << c.what;
}

TEST(CheckoutRecord, WriteAndReadThroughTheFile) {
  ScratchDir d;
  auto none = checkout::read(d.fd());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  checkout::CheckoutState s{"abc", "feature", "def", "", "r", "def", ""};
  ASSERT_TRUE(checkout::write(d.fd(), s));
  EXPECT_EQ(**checkout::read(d.fd()), s);
  // A container without section 1 has no record.
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{"c", SectionTag::cone},
                                                SectionUpdate{std::nullopt, SectionTag::checkout}}));
  EXPECT_FALSE(checkout::read(d.fd())->has_value());
  // A field that no reader would accept is refused before anything is written.
  s.branch = std::string(256, 'b');
  EXPECT_EQ(checkout::write(d.fd(), s).error(), Error::Corrupt);
  EXPECT_FALSE(checkout::read(d.fd())->has_value());
  EXPECT_EQ(checkout::manifestSelectors("-"), "");
  EXPECT_EQ(checkout::manifestSelectors("rt"), "rt");
}

// A fresh start keeps nothing of an old checkout file, nor its siblings.
TEST(CheckoutRecord, WriteFreshDropsEveryOtherSection) {
  ScratchDir d;
  d.put(".yot-checkout", container({{1, checkout::encodeCk({"abc", "old", "", "", "", "", ""})},
                                    {2, "tracked"},
                                    {3, "YOTUNDO journal"},
                                    {6, "/elsewhere"}}));
  d.put(".yot-undo", "YOTUNDO sibling");
  // Unlike write(), which carries other sections and siblings along, this leaves a container with
  // section 1 alone.
  ASSERT_TRUE(checkout::writeFresh(d.fd(), {"", "trunk", "", "", "", "", ""}));
  EXPECT_EQ(d.get(".yot-checkout"), container({{1, newRecord()}}));
  EXPECT_FALSE(d.exists(".yot-undo"));
  EXPECT_FALSE(d.hasTemporaries());
}

// Anything but a regular file at the control file's name (a FIFO would
// hang every read, a link leads outside the checkout) is damage.
TEST(CheckoutContainer, NoRegularFileIsCorruptWithoutBlocking) {
  ScratchDir d;
  ScratchDir other;
  // The target is a perfectly good container, so the only reason left to refuse it is that it is
  // reached through a link.
  other.put("real", container({{1, newRecord()}}));
  ASSERT_TRUE(io::symlinkAt(other.path() + "/real", d.fd(), ".yot-checkout"));
  EXPECT_EQ(checkout::read(d.fd()).error(), Error::Corrupt);
  // The name must be free first, as mkfifoat fails on an existing one.
  ASSERT_TRUE(io::unlinkAt(d.fd(), ".yot-checkout"));
  ASSERT_EQ(::mkfifoat(d.fd(), ".yot-checkout", 0644), 0);
  EXPECT_EQ(checkout::read(d.fd()).error(), Error::Corrupt);
  EXPECT_EQ(checkout::readSectionAlloc(d.fd(), SectionTag::managed).error(), Error::Corrupt);
  EXPECT_EQ(checkout::write(d.fd(), {"", "trunk", "", "", "", "", ""}).error(), Error::Corrupt);
  ASSERT_TRUE(io::unlinkAt(d.fd(), ".yot-checkout"));
  // With the control file gone the read falls back to the sibling, which must be a regular file as
  // well.
  ASSERT_EQ(::mkfifoat(d.fd(), ".yot-managed", 0644), 0);
  EXPECT_EQ(checkout::readSectionAlloc(d.fd(), SectionTag::managed).error(), Error::Corrupt);
}

TEST(CheckoutStoreLocation, ResolvesOrRefuses) {
  ScratchDir d;
  auto none = checkout::storeDirOf(d.fd());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  ScratchDir store;
  store.put("marker", "here");
  ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{store.path(), SectionTag::store_location}}));
  auto dir = checkout::storeDirOf(d.fd());
  ASSERT_TRUE(dir && *dir);
  // Reading the marker through the returned descriptor shows that it refers to the stored
  // directory and not just to some open one.
  EXPECT_EQ(*io::readFileAt((*dir)->get(), "marker"), "here");

  struct Case {
    std::string loc;
    Error want;
  };
  // Corrupt means that the stored text can never be a location; Storage means that it is
  // acceptable but does not open. The limit is 4352 bytes including the slash, so 4351 letters fit
  // and 4352 do not. The s suffix keeps the bytes after the NUL.
  std::vector<Case> cases = {
      {"relative/dir", Error::Corrupt},
      {"/with\0nul"s, Error::Corrupt},
      {store.path() + "/gone", Error::Storage},
      {"/" + std::string(4351, 'a'), Error::Storage},  // fits; the directory does not open
      {"/" + std::string(4352, 'a'), Error::Corrupt},  // one byte over
  };
  for (auto& c : cases) {
    // The update accepts all of these locations; they are judged only when storeDirOf resolves
    // them.
    ASSERT_TRUE(checkout::updateSections(d.fd(), {SectionUpdate{c.loc, SectionTag::store_location}}));
    auto r = checkout::storeDirOf(d.fd());
    ASSERT_FALSE(r) << c.loc.size();
    EXPECT_EQ(r.error(), c.want) << c.loc.size();
  }
  // Damage to the control file itself must come through as an error, not as "no location stored".
  d.put(".yot-checkout", "YOT but not a container at all");
  EXPECT_EQ(checkout::storeDirOf(d.fd()).error(), Error::Corrupt);
}

}  // namespace
