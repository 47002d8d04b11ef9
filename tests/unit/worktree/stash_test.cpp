// The stash file: loading (every breach of the format, hostile paths), the
// round trip through the writer, and the numbering of entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "worktree/stash.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot {
namespace {

using stash::Disposition;
using stash::Error;
using stash::File;
using stash::Mode;
using stash::Stash;
using testutil::ScratchDir;

// Lower-case hex names of 40 and of 64 digits are both accepted; the damage cases below show that
// 41 digits or an upper-case digit are not.
const std::string kName40(40, 'a');
const std::string kName64 = std::string(63, '0') + "f";

std::string withCrc(std::string body) {
  // The CRC covers every byte before it, the magic included, so it has to be appended last.
  bytes::put32(body, crc32::Crc32::hash(body));
  return body;
}

// The bytes of a file with one entry (id 1) holding one file, for the
// damage cases to bend; `next_id` 2.
struct Parts {
  // These defaults form a file that parses: id 1 lies below next_id 2. Counts and most lengths are
  // plain fields, not derived from the data, so a case can bend one of them while the bytes stay
  // put.
  uint32_t next_id = 2, count = 1, id = 1, files = 1, content_len = 1;
  uint16_t version = 1, reserved = 0;
  std::string name = kName40, path = "a/b", content = "x";
  uint8_t name_len = 40, disp = 1, mode = 0;
  std::string before_crc;  // stray bytes after the last entry

  // Writes the fields in file order and seals them with a correct CRC, so that a bent field
  // reaches its own check instead of failing at the CRC. The path length is taken from the string,
  // which lets a case change the path alone.
  std::string bytes() const {
    std::string b(stash::kMagic);
    bytes::put16(b, version);
    bytes::put16(b, reserved);
    bytes::put32(b, next_id);
    bytes::put32(b, count);
    bytes::put32(b, id);
    bytes::put8(b, name_len);
    b += name;
    bytes::put16(b, 3);
    b += "msg";
    bytes::put32(b, files);
    bytes::put16(b, static_cast<uint16_t>(path.size()));
    b += path;
    bytes::put8(b, disp);
    bytes::put8(b, mode);
    bytes::put32(b, content_len);
    b += content;
    b += before_crc;
    return withCrc(b);
  }
};

TEST(StashFile, MissingIsEmptyShortIsDamaged) {
  ScratchDir d;
  auto s = stash::load(d.fd());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->entries.empty());
  EXPECT_EQ(s->next_id, 1u);
  // The header takes 20 bytes and the CRC 4, so 23 is one byte too short. A file of length 0 is
  // damage, while no file at all is an empty stash.
  for (size_t n : {0u, 23u}) {
    d.put(".yot-stash", std::string(n, '\0'));
    auto r = stash::load(d.fd());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Corrupt) << n;
  }
  // The smallest file: header and CRC.
  d.put(".yot-stash", withCrc(std::string(stash::kMagic) + std::string("\1\0\0\0\7\0\0\0\0\0\0\0", 12)));
  auto small = stash::load(d.fd());
  ASSERT_TRUE(small);
  // The next id comes from the header, not from the entries: 7 stands although there are none.
  EXPECT_EQ(small->next_id, 7u);
  EXPECT_TRUE(small->entries.empty());
}

TEST(StashFile, EveryBreachIsDamage) {
  // The unbent file must parse, or the refusals below would prove nothing about their bends.
  ASSERT_TRUE(Stash::parse(Parts().bytes()));
  // With name_len 64 the reader needs 24 bytes beyond the 40 given, but only 21 stand before the
  // CRC. The deleted case is refused because the default content "x" is still there.
  const std::vector<std::pair<std::string, std::function<void(Parts&)>>> cases = {
      {"version 2", [](Parts& p) { p.version = 2; }},
      {"reserved 1", [](Parts& p) { p.reserved = 1; }},
      {"id equal to next id", [](Parts& p) { p.id = 2; }},
      {"name length 41", [](Parts& p) { p.name_len = 41; p.name += "a"; }},
      {"upper-case digit", [](Parts& p) { p.name[7] = 'A'; }},
      {"name too short", [](Parts& p) { p.name_len = 64; }},
      {"empty path", [](Parts& p) { p.path.clear(); }},
      {"disposition 3", [](Parts& p) { p.disp = 3; }},
      {"mode 3", [](Parts& p) { p.mode = 3; }},
      {"deleted with content", [](Parts& p) { p.disp = 2; }},
      {"100,001 entries", [](Parts& p) { p.count = 100'001; }},
      {"two entries, one present", [](Parts& p) { p.count = 2; }},
      {"1,000,001 files", [](Parts& p) { p.files = 1'000'001; }},
      {"content past the end", [](Parts& p) { p.content_len = 99; }},
      {"stray byte", [](Parts& p) { p.before_crc = "z"; }},
      // Paths that would write outside the tree or over the system's own
      // files.
      {"parent", [](Parts& p) { p.path = "../x"; }},
      {"parent inside", [](Parts& p) { p.path = "a/../../x"; }},
      {"absolute", [](Parts& p) { p.path = "/etc/passwd"; }},
      {"dot", [](Parts& p) { p.path = "./a"; }},
      {"empty component", [](Parts& p) { p.path = "a//b"; }},
      {"trailing slash", [](Parts& p) { p.path = "a/"; }},
      {"backslash", [](Parts& p) { p.path = "a\\..\\b"; }},
      {"NUL", [](Parts& p) { p.path = std::string("a\0b", 3); }},
      {"control file", [](Parts& p) { p.path = ".yot-checkout"; }},
      {"store below", [](Parts& p) { p.path = "sub/.YOT"; }},
      {"stash file", [](Parts& p) { p.path = ".yot-stash"; }},
  };
  for (const auto& [what, bend] : cases) {
    Parts p;
    bend(p);
    auto r = Stash::parse(p.bytes());
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), Error::Corrupt) << what;
  }
  // One flipped bit anywhere fails the CRC before any field is read.
  const std::string good = Parts().bytes();
  // The file is 90 bytes long, and one bit of each byte is flipped in turn, the four bytes of the
  // CRC itself included.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x10);
    EXPECT_FALSE(Stash::parse(bad)) << i;
  }
}

TEST(StashFile, AnEntryWithoutFilesIsAccepted) {
  Parts p;
  p.files = 0;
  // With files at 0, bytes() still writes the one file, which would be left over as stray bytes.
  // The 74 bytes kept below are header 20, id 4, name length 1, name 40, message length 2, message
  // 3 and file count 4.
  std::string b = p.bytes();
  // Cut the file away: everything after the file count, then a fresh CRC.
  b = withCrc(b.substr(0, 20 + 4 + 1 + 40 + 2 + 3 + 4));
  auto s = Stash::parse(b);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->entries.size(), 1u);
  EXPECT_TRUE(s->entries[0].files.empty());
}

TEST(StashFile, RoundTripAndNumbering) {
  ScratchDir d;
  // 70,000 is more than 65,535, so a content length squeezed into 16 bits would show.
  const std::string big(70'000, 'q');
  const std::vector<File> files = {
      {"m", "edited\n", Disposition::modified, Mode::regular},
      {"dir/tool", "#!/bin/sh\n", Disposition::added, Mode::executable},
      {"lnk", "target", Disposition::added, Mode::symlink},
      {"gone", "", Disposition::deleted, Mode::regular},
      {"big", big, Disposition::modified, Mode::regular},
  };
  {
    // The inner scope ends after the store, so what is checked below can come only from the bytes
    // on disk.
    auto s = stash::load(d.fd()).value();
    EXPECT_EQ(s.append(kName40, "one", files), 1u);
    EXPECT_EQ(s.append(kName64, "", std::span(files).first(1)), 2u);
    EXPECT_EQ(s.append(kName40, "three — dash", {}), 3u);
    ASSERT_TRUE(stash::store(s, d.fd()));
  }
  auto s = stash::load(d.fd()).value();
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.next_id, 4u);
  EXPECT_EQ(s.entries[0].checkin, kName40);
  EXPECT_EQ(s.entries[0].message, "one");
  EXPECT_EQ(s.entries[0].files, files);
  EXPECT_EQ(s.entries[1].checkin, kName64);
  EXPECT_EQ(s.entries[2].message, "three — dash");
  // The writer gives back the very bytes it read.
  EXPECT_EQ(s.encode().value(), d.get(".yot-stash"));

  EXPECT_TRUE(s.drop(2));
  // An id is found once; dropping it again reports false and changes nothing.
  EXPECT_FALSE(s.drop(2));
  ASSERT_TRUE(stash::store(s, d.fd()));
  s = stash::load(d.fd()).value();
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.entries[0].id, 1u);
  EXPECT_EQ(s.entries[1].id, 3u);
  EXPECT_EQ(s.byId(3), &s.entries[1]);
  EXPECT_EQ(s.newest(), &s.entries[1]);
  // Id 2 is not handed out again: the 4 stored in the header survived the drop.
  EXPECT_EQ(s.append(kName40, "four", {}), 4u);

  // Dropping every entry removes the file; numbering starts again at 1.
  s.drop(1);
  s.drop(3);
  s.drop(4);
  // Storing an empty stash succeeds by deleting the file, and the last number goes with it.
  ASSERT_TRUE(stash::store(s, d.fd()));
  EXPECT_FALSE(d.exists(".yot-stash"));
  s = stash::load(d.fd()).value();
  EXPECT_EQ(s.append(kName40, "", {}), 1u);
}

TEST(StashFile, TheWriterNeverWritesWhatTheReaderRefuses) {
  ScratchDir d;
  Stash s;
  // append takes the message one byte over the limit without complaint; the limit is enforced when
  // the stash is stored.
  s.append(kName40, std::string(stash::kMaxMessage + 1, 'm'), {});
  auto r = stash::store(s, d.fd());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::Storage);
  EXPECT_FALSE(d.exists(".yot-stash"));
  Stash bad_name;
  // Ten characters that are not hex digits: again append accepts the name and store refuses it.
  bad_name.append("not a name", "", {});
  EXPECT_FALSE(stash::store(bad_name, d.fd()));
}

}  // namespace
}  // namespace yot
