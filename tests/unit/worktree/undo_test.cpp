/*
 * Checks the undo journal at two levels: its byte format, with journals built by hand and given to
 * the parser, and the undo and redo verbs at work in a scratch checkout. The second kind records
 * an image of some paths, then makes by hand the changes an operation would make, and lets undo
 * and redo swap the two states. The image must be recorded before the changes, because it is taken
 * from what is on disk at that moment. The journal is a section of the checkout file and has one
 * slot for each direction; a verb uses up its own slot and finds nothing when called again.
 */
#include "worktree/undo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace {

using namespace yot;
using artifact::FileMode;
using testutil::le;
using testutil::ScratchDir;
using testutil::withCrc;
using undo::Error;
using namespace std::string_literals;

// The length is given because the magic ends in a NUL, at which a plain C string would stop after
// 7 bytes.
const std::string kMagic("YOTUNDO\0", 8);

// For a link, the bytes are its target.
void writeFile(const ScratchDir& d, const std::string& p, std::string_view bytes, FileMode m) {
  ASSERT_TRUE(update::writePayload(d.fd(), p, bytes, m, false, nullptr, false, nullptr)) << p;
}
bool executable(const ScratchDir& d, const std::string& p) {
  auto st = io::statAt(d.fd(), p, false);
  return st && (st->mode & 0111);
}
// The text for "not a link" differs from every target used here, so a comparison fails with a
// readable message.
std::string linkOf(const ScratchDir& d, const std::string& p) {
  auto t = io::readlinkAt(d.fd(), p);
  return t ? *t : "<no link>";
}

TEST(UndoJournal, DocumentedBytes) {
  EXPECT_EQ(undo::encodeJournal({}), withCrc(kMagic + "\x05\x00\x00"s));
  // Magic 8, version 1, one zero flag for each of the two empty slots, CRC 4.
  EXPECT_EQ(undo::encodeJournal({}).size(), 15u);
  undo::Image one;
  one.files.push_back({"p", "", false, FileMode::regular});
  std::string slot;
  undo::encodeSlot(slot, one);
  // In order: the slot is filled, then no record, no tracked set and no overlay, a file count of 1
  // in four bytes, a path length of 1 in two, the path, not present, mode regular. An absent file
  // has no content length after it.
  EXPECT_EQ(slot, "\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00p\x00\x00"s);
  undo::Image with_overlay;
  with_overlay.overlay = "OV";
  slot.clear();
  undo::encodeSlot(slot, with_overlay);
  // With the overlay flag set, a four-byte length of 2 and the bytes OV come before the file
  // count.
  EXPECT_EQ(slot, "\x01\x00\x00\x01\x02\x00\x00\x00OV\x00\x00\x00\x00"s);

  // Every field of a full image survives the round trip.
  undo::Image full;
  full.checkout = checkout::CheckoutState{"v", "b", "m", "+s", "ru", "i", ""};
  full.managed = le(0, 4);
  full.overlay = "overlay bytes";
  // b/c and e both have empty content; only the present flag tells a file that did not exist from
  // one that was empty.
  full.files = {{"a", "content", true, FileMode::executable},
                {"b/c", "", false, FileMode::regular},
                {"l", "target", true, FileMode::symlink},
                {"e", "", true, FileMode::regular}};
  // Two different images, so that mixed-up slots would show.
  undo::Slots s{full, one};
  auto back = undo::parseJournal(undo::encodeJournal(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->undo, s.undo);
  EXPECT_EQ(back->redo, s.redo);
}

TEST(UndoJournal, MalformedJournalsAreCorrupt) {
  // These cases use version 4, whose slots have no overlay flag. The CRC is made to fit, so that
  // each journal fails for its own fault and not at the checksum.
  auto journal = [](std::string slots) { return withCrc(kMagic + "\x04"s + slots); };
  auto file = [](std::string path, std::string present, std::string mode, std::string rest = "") {
    // The last part stands for the content length and the content, which only a present file has.
    return le(path.size(), 2) + path + present + mode + rest;
  };
  // The count is a parameter of its own, so a case can claim nine files and supply one.
  auto slot = [](std::string files, uint32_t n = 1) { return "\x01\x00\x00"s + le(n, 4) + files; };
  // The lengths lie just past their limits: a path of 4097 bytes, a content of 1 GiB and one byte,
  // a record string of 256. The huge content is only claimed, not supplied. The zero byte after
  // most slots is the empty redo slot, without which the journal would be too short for another
  // reason.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"short", kMagic + "\x04"s},
      {"magic", withCrc("YOTUNDX\0"s + "\x04\x00\x00"s)},
      {"version 3", withCrc(kMagic + "\x03\x00\x00"s)},
      {"bad CRC", kMagic + "\x04\x00\x00"s + "\0\0\0\0"s},
      {"byte before CRC", journal("\x00\x00\x00"s)},
      {"slot flag 2", journal("\x02\x00"s)},
      {"record flag 2", journal("\x01\x02"s)},
      {"present byte 2", journal(slot(file("p", "\x02"s, "\x00"s)) + "\x00"s)},
      {"mode byte 3", journal(slot(file("p", "\x01"s, "\x03"s, le(0, 8))) + "\x00"s)},
      {"absent link", journal(slot(file("p", "\x00"s, "\x02"s)) + "\x00"s)},
      {"link without target", journal(slot(file("p", "\x01"s, "\x02"s, le(0, 8))) + "\x00"s)},
      {"empty path", journal(slot(file("", "\x00"s, "\x00"s)) + "\x00"s)},
      {"path of 4097", journal(slot(file(std::string(4097, 'p'), "\x00"s, "\x00"s)) + "\x00"s)},
      {"reserved path", journal(slot(file(".yot-checkout", "\x00"s, "\x00"s)) + "\x00"s)},
      {"path with NUL", journal(slot(file("a\0b"s, "\x00"s, "\x00"s)) + "\x00"s)},
      {"content over 1 GiB",
       journal(slot(file("p", "\x01"s, "\x00"s, le((1ull << 30) + 1, 8))) + "\x00"s)},
      {"count past the bytes", journal(slot(file("p", "\x00"s, "\x00"s), 9) + "\x00"s)},
      {"record string of 256",
       journal("\x01\x01"s + le(256, 2) + std::string(256, 'v') + std::string(10, '\0') +
               "\x00"s + le(0, 4) + "\x00"s)},
  };
  for (auto& [what, b] : cases) {
    auto r = undo::parseJournal(b);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), Error::Corrupt) << what;
  }
  // The same shapes within bounds parse.
  EXPECT_TRUE(undo::parseJournal(journal(slot(file("p", "\x01"s, "\x01"s, le(2, 8) + "xy")) + "\x00"s)));
  // 4096 is the longest path allowed, one byte less than the refused case above.
  EXPECT_TRUE(undo::parseJournal(journal(slot(file(std::string(4096, 'p'), "\x00"s, "\x00"s)) + "\x00"s)));
}

TEST(UndoJournal, VersionFourJournalsReadWithoutAnOverlay) {
  // The layout before the overlay flag: the slot goes straight from the
  // tracked set to the file count.
  const std::string v4 = withCrc(kMagic + "\x04"s + "\x01\x00\x01"s + le(1, 4) + "T" + le(1, 4) +
                                 le(1, 2) + "p" + "\x00\x00"s + "\x00"s);
  auto j = undo::parseJournal(v4);
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->undo);
  // False means that the image knows nothing about an overlay, so an undo has to leave that
  // section alone. It does not mean that there was no overlay.
  EXPECT_FALSE(j->undo->keeps_overlay);
  EXPECT_EQ(j->undo->managed, "T");
  ASSERT_EQ(j->undo->files.size(), 1u);
  EXPECT_EQ(j->undo->files[0].path, "p");
  EXPECT_FALSE(j->redo);
  // The same bytes as version 5 lack the overlay flag: the file count is
  // read as the flag and the rest no longer fits.
  const std::string v5 = withCrc(kMagic + "\x05"s + v4.substr(9, v4.size() - 13));
  // The count 01 00 00 00 gives the flag 1, and the next four bytes, 00 00 00 01, then read as an
  // overlay length of 16,777,216, far more than is left.
  EXPECT_EQ(undo::parseJournal(v5).error(), Error::Corrupt);
  auto fresh = undo::parseJournal(undo::encodeJournal({undo::Image{}, std::nullopt}));
  ASSERT_TRUE(fresh && fresh->undo);
  // An image written now vouches for the overlay even when it has none, so undoing it removes the
  // section.
  EXPECT_TRUE(fresh->undo->keeps_overlay);
  for (auto [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"overlay flag 2", withCrc(kMagic + "\x05"s + "\x01\x00\x00\x02"s + le(0, 4) + "\x00"s)},
           {"overlay past the bytes", withCrc(kMagic + "\x05"s + "\x01\x00\x00\x01"s + le(99, 4) + "\x00"s)},
           {"version 6", withCrc(kMagic + "\x06\x00\x00"s)}}) {
    auto r = undo::parseJournal(bytes);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), Error::Corrupt) << what;
  }
}

TEST(UndoJournal, ThePendingMergesOverlayGoesBackWithItsRecord) {
  ScratchDir d;
  const checkout::CheckoutState merging{"v1", "trunk", "m1", "", "", "", ""};
  const std::string overlay = "the overlay of m1";
  ASSERT_TRUE(checkout::updateSections(
      d.fd(), {checkout::SectionUpdate{checkout::encodeCk(merging), checkout::SectionTag::checkout},
               checkout::SectionUpdate{overlay, checkout::SectionTag::merge_overlay}}));
  std::vector<std::string> paths = {"a"};
  // The overlay is captured along with the record, although only the path "a" was asked for.
  ASSERT_TRUE(undo::record(d.fd(), paths));
  // A move drops the pending merge and its overlay together.
  ASSERT_TRUE(checkout::updateSections(
      d.fd(), {checkout::SectionUpdate{checkout::encodeCk({"v2", "trunk", "", "", "", "", ""}),
                                       checkout::SectionTag::checkout},
               checkout::SectionUpdate{std::nullopt, checkout::SectionTag::merge_overlay}}));
  ASSERT_TRUE(undo::undo(d.fd()));
  EXPECT_EQ(**checkout::read(d.fd()), merging);
  // A record that names m1 again without its overlay would leave the merge half restored, so both
  // must come back.
  EXPECT_EQ(checkout::readSectionAlloc(d.fd(), checkout::SectionTag::merge_overlay).value(), overlay);
  ASSERT_TRUE(undo::redo(d.fd()));
  EXPECT_EQ((*checkout::read(d.fd()))->merge_parent, "");
  // The redo image was taken when there was no overlay, and it restores that absence too.
  EXPECT_FALSE(checkout::readSectionAlloc(d.fd(), checkout::SectionTag::merge_overlay)->has_value());

  // An image from a version 4 journal leaves the overlay section as it is.
  ASSERT_TRUE(checkout::updateSections(d.fd(), {checkout::SectionUpdate{"kept", checkout::SectionTag::merge_overlay}}));
  std::string v4 = kMagic + "\x04"s + "\x01\x00\x00"s + le(0, 4) + "\x00"s;
  v4 = withCrc(v4);
  // Puts the older journal in place of the present one, as if it had been left by an earlier run.
  ASSERT_TRUE(checkout::updateSections(d.fd(), {checkout::SectionUpdate{v4, checkout::SectionTag::undo}}));
  ASSERT_TRUE(undo::undo(d.fd()));
  EXPECT_EQ(checkout::readSectionAlloc(d.fd(), checkout::SectionTag::merge_overlay).value(), "kept");
  // The record flag in that image is 0, so the record is restored as absent, while the overlay
  // beside it is kept.
  EXPECT_FALSE(checkout::read(d.fd())->has_value());
}

TEST(UndoJournal, RestoreOrder) {
  std::vector<undo::FileEntry> files = {
      {"b", "", true, FileMode::regular},     {"a/b", "", false, FileMode::regular},
      {"a", "", true, FileMode::regular},     {"z", "", false, FileMode::regular},
      {"a/b/c", "", false, FileMode::regular}, {"y", "", false, FileMode::regular},
  };
  // Absent paths come first and the deeper ones lead, then the files to write: a/b has to be
  // removed before a can become a file. Paths of equal depth go by name, y before z.
  std::stable_sort(files.begin(), files.end(), undo::restoreOrderLess);
  std::vector<std::string> order;
  for (auto& f : files) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"a/b/c", "a/b", "y", "z", "a", "b"}));
}

TEST(UndoJournal, UndoAndRedoFilesRecordAndTrackedSet) {
  ScratchDir d;
  const checkout::CheckoutState before{"v1", "trunk", "", "", "", "", ""};
  ASSERT_TRUE(checkout::write(d.fd(), before));
  managed::ManagedSet tracked;
  ASSERT_TRUE(tracked.insert("a"));
  ASSERT_TRUE(tracked.write(d.fd()));
  // Encoded now, because the same set gets another member below.
  const std::string tracked_bytes = tracked.encode();
  writeFile(d, "a", "old a", FileMode::executable);

  std::vector<std::string> paths = {"a", "b/c"};
  ASSERT_TRUE(undo::record(d.fd(), paths));
  auto pk = undo::peek(d.fd(), undo::Direction::undo_dir);
  ASSERT_TRUE(pk && *pk);
  EXPECT_EQ((*pk)->paths, paths);
  EXPECT_TRUE((*pk)->restores_checkout);
  // Recording fills the undo slot only; there is nothing to redo yet.
  EXPECT_FALSE(undo::peek(d.fd(), undo::Direction::redo_dir)->has_value());

  // The operation: both files change, a loses its execute bit, record and set move on.
  writeFile(d, "a", "new a", FileMode::regular);
  writeFile(d, "b/c", "new c", FileMode::regular);
  const checkout::CheckoutState after{"v2", "trunk", "", "", "", "", ""};
  ASSERT_TRUE(checkout::write(d.fd(), after));
  ASSERT_TRUE(tracked.insert("b/c"));
  ASSERT_TRUE(tracked.write(d.fd()));

  ASSERT_TRUE(undo::undo(d.fd()));
  EXPECT_EQ(d.get("a"), "old a");
  EXPECT_TRUE(executable(d, "a"));
  EXPECT_FALSE(d.exists("b"));  // the file and the directory it emptied
  EXPECT_EQ(**checkout::read(d.fd()), before);
  // The section is compared byte for byte, so an undo has to put back the stored bytes and not
  // just an equal set.
  EXPECT_EQ(**checkout::readSectionAlloc(d.fd(), checkout::SectionTag::managed), tracked_bytes);

  // A second undo has nothing to consume and changes nothing.
  const std::string file_now = d.get(".yot-checkout");
  EXPECT_EQ(undo::undo(d.fd()).error(), Error::Empty);
  // The whole checkout file is compared, so an undo that finds nothing may not even rewrite it.
  EXPECT_EQ(d.get(".yot-checkout"), file_now);

  ASSERT_TRUE(undo::redo(d.fd()));
  // The changed files were never recorded by the test; undo saved them itself before it put the
  // old ones back.
  EXPECT_EQ(d.get("a"), "new a");
  EXPECT_FALSE(executable(d, "a"));
  EXPECT_EQ(d.get("b/c"), "new c");
  EXPECT_EQ(**checkout::read(d.fd()), after);
  EXPECT_EQ(**checkout::readSectionAlloc(d.fd(), checkout::SectionTag::managed), tracked.encode());
  EXPECT_EQ(undo::redo(d.fd()).error(), Error::Empty);

  ASSERT_TRUE(undo::clear(d.fd()));
  EXPECT_EQ(undo::undo(d.fd()).error(), Error::Empty);
  EXPECT_FALSE(undo::peek(d.fd(), undo::Direction::undo_dir)->has_value());
}

TEST(UndoJournal, LinksAreCapturedAndRestoredAsLinks) {
  ScratchDir d;
  ASSERT_TRUE(checkout::write(d.fd(), {"", "trunk", "", "", "", "", ""}));
  writeFile(d, "link", "target/file", FileMode::symlink);
  writeFile(d, "file", "plain", FileMode::regular);
  std::vector<std::string> paths = {"file", "link"};
  // target/file does not exist here, so the capture has to read the link itself; following it
  // would find nothing.
  ASSERT_TRUE(undo::record(d.fd(), paths));
  // An update swaps them: the link becomes a file and the file a link.
  writeFile(d, "link", "no longer a link", FileMode::regular);
  writeFile(d, "file", "somewhere", FileMode::symlink);
  ASSERT_TRUE(undo::undo(d.fd()));
  EXPECT_EQ(linkOf(d, "link"), "target/file");
  // At this moment "file" was a link to "somewhere", so it had to be replaced and not written
  // through.
  EXPECT_EQ(d.get("file"), "plain");
  ASSERT_TRUE(undo::redo(d.fd()));
  EXPECT_EQ(d.get("link"), "no longer a link");
  EXPECT_EQ(linkOf(d, "file"), "somewhere");
}

TEST(UndoJournal, CaptureRefusesPathsNoWorkingFileMayHave) {
  ScratchDir d;
  // The s suffix keeps the NUL and the b after it in the string. The name .yot is refused below a
  // directory as well as at the top.
  for (std::string p : {".yot-checkout"s, "sub/.yot"s, "a\0b"s}) {
    std::vector<std::string> paths = {p};
    EXPECT_EQ(undo::record(d.fd(), paths).error(), Error::InvalidPath);
  }
  // The path is checked before anything is written, so no checkout file has come into being.
  EXPECT_FALSE(d.exists(".yot-checkout"));
}

TEST(UndoJournal, AFailedRestoreIsTakenBackByTheOppositeVerb) {
  ScratchDir d, outside;
  ASSERT_TRUE(checkout::write(d.fd(), {"v1", "trunk", "", "", "", "", ""}));
  writeFile(d, "a", "old a", FileMode::regular);
  writeFile(d, "d/f", "old f", FileMode::regular);
  std::vector<std::string> paths = {"a", "d/f"};
  ASSERT_TRUE(undo::record(d.fd(), paths));
  writeFile(d, "a", "new a", FileMode::regular);
  // The directory is replaced by a link: d/f can no longer be written.
  ASSERT_TRUE(update::removeFile(d.fd(), "d/f"));
  // This works only because removing d/f also removed the directory it emptied; otherwise the name
  // d would still be taken.
  ASSERT_TRUE(io::symlinkAt(outside.path(), d.fd(), "d"));
  ASSERT_TRUE(checkout::write(d.fd(), {"v2", "trunk", "", "", "", "", ""}));

  EXPECT_EQ(undo::undo(d.fd()).error(), Error::Storage);
  EXPECT_EQ(d.get("a"), "old a");  // restored before the failure
  // The restore must not follow the link and write f into the other directory.
  EXPECT_FALSE(outside.exists("f"));
  // Redo works after an undo that failed halfway, so the state before the undo must be in the
  // journal before the first file is changed.
  ASSERT_TRUE(undo::redo(d.fd()));
  EXPECT_EQ(d.get("a"), "new a");
  EXPECT_EQ(linkOf(d, "d"), outside.path());
  EXPECT_EQ((*checkout::read(d.fd()))->version, "v2");
}

TEST(UndoJournal, AbsentRecordAndTrackedSetAreRestoredAsAbsent) {
  ScratchDir d;
  std::vector<std::string> paths = {"x"};
  ASSERT_TRUE(undo::record(d.fd(), paths));  // no record, no tracked set, no x
  ASSERT_TRUE(checkout::write(d.fd(), {"v", "trunk", "", "", "", "", ""}));
  // Writes a section for an empty set, which is not the same as having no section; the undo below
  // has to remove it.
  ASSERT_TRUE(managed::ManagedSet().write(d.fd()));
  writeFile(d, "x", "made", FileMode::regular);
  ASSERT_TRUE(undo::undo(d.fd()));
  EXPECT_FALSE(d.exists("x"));
  // The outer result is a success and the inner optional is empty: the checkout file can be read,
  // but it has no record.
  EXPECT_FALSE(checkout::read(d.fd())->has_value());
  EXPECT_FALSE(checkout::readSectionAlloc(d.fd(), checkout::SectionTag::managed)->has_value());
  auto pk = undo::peek(d.fd(), undo::Direction::redo_dir);
  ASSERT_TRUE(pk && *pk);
  // The redo image holds the record written above, so the removal of the record can itself be
  // taken back.
  EXPECT_TRUE((*pk)->restores_checkout);
}

}  // namespace
