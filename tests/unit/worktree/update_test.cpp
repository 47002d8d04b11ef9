/*
 * Runs the working tree's write, remove and restore calls against real files in a scratch
 * directory, and the overlay encoder and decoder against byte strings in memory. File cases pass
 * the scratch directory's descriptor and a relative path, then inspect the disk through separate
 * io calls, so a call that reports success without the right effect still fails. Steps inside a
 * test build on each other: later writes replace files that earlier ones left, so their order
 * matters. Refused input is checked by its exact error value, and for paths also by the directory
 * staying empty.
 */
#include "worktree/update.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.hpp"
#include "workspace/checkout_testutil.hpp"
#include "worktree/undo.hpp"

namespace {

using namespace yot;
using artifact::FileMode;
using testutil::ScratchDir;
using update::Error;
using namespace std::string_literals;

// A failed stat gives 01000, which lies outside the 0777 mask and so never equals a real
// permission. Masked with 0111 it is 0, the same as for a file without execute bits, so that check
// says nothing about whether the file exists.
uint32_t permOf(const ScratchDir& d, const std::string& p) {
  auto st = io::statAt(d.fd(), p, false);
  return st ? st->mode & 0777 : 01000;
}

// The stat must not follow the link, or the target's type would be reported. A missing path also
// gives false.
bool isLink(const ScratchDir& d, const std::string& p) {
  auto st = io::statAt(d.fd(), p, false);
  return st && st->isSymlink();
}

TEST(UpdateFiles, WritePayloadModesAndParents) {
  ScratchDir d;
  update::CreatedDirectories created;
  std::vector<std::string_view> plan = {"a/b/c.txt", "a/b/run", "a/link"};
  created.reserveFor(plan);
  // The reservation counts parents per path without merging repeats: two for a/b/c.txt, two for
  // a/b/run and one for a/link make 5.
  EXPECT_GE(created.paths.capacity(), 5u);
  ASSERT_TRUE(update::writePayload(d.fd(), "a/b/c.txt", "text", FileMode::regular, true, &created, false, nullptr));
  ASSERT_TRUE(update::writePayload(d.fd(), "a/b/run", "#!/bin/sh\n", FileMode::executable, true, &created, true, nullptr));
  ASSERT_TRUE(update::writePayload(d.fd(), "a/link", "b/c.txt", FileMode::symlink, true, &created, false, nullptr));
  // Three writes pass through these directories, yet each is recorded once, by the write that
  // created it, and a parent comes before its child.
  EXPECT_EQ(created.paths, (std::vector<std::string_view>{"a", "a/b"}));
  EXPECT_EQ(d.get("a/b/c.txt"), "text");
  EXPECT_EQ(permOf(d, "a/b/c.txt") & 0111, 0u);
  EXPECT_NE(permOf(d, "a/b/run") & 0111, 0u);
  ASSERT_TRUE(isLink(d, "a/link"));
  EXPECT_EQ(*io::readlinkAt(d.fd(), "a/link"), "b/c.txt");

  // Exclusive refuses what exists; otherwise the content and mode are replaced.
  EXPECT_EQ(update::writePayload(d.fd(), "a/b/c.txt", "x", FileMode::regular, true, nullptr, false, nullptr).error(),
            Error::Storage);
  ASSERT_TRUE(update::writePayload(d.fd(), "a/b/c.txt", "longer text", FileMode::executable, false, nullptr, true, nullptr));
  // Shorter content over longer shows that no old tail survives: overwriting "longer text" without
  // truncation would leave "t2nger text".
  ASSERT_TRUE(update::writePayload(d.fd(), "a/b/c.txt", "t2", FileMode::executable, false, nullptr, true, nullptr));
  EXPECT_EQ(d.get("a/b/c.txt"), "t2");
  EXPECT_NE(permOf(d, "a/b/c.txt") & 0111, 0u);
  ASSERT_TRUE(update::writePayload(d.fd(), "a/b/run", "plain", FileMode::regular, false, nullptr, true, nullptr));
  EXPECT_EQ(permOf(d, "a/b/run") & 0111, 0u);
  // A link is replaced by a file and a file by a link, the link never followed.
  ASSERT_TRUE(update::writePayload(d.fd(), "a/link", "now a file", FileMode::regular, false, nullptr, true, nullptr));
  EXPECT_FALSE(isLink(d, "a/link"));
  // The link pointed at b/c.txt relative to a/, which is this file, so a write through the link
  // would have changed it.
  EXPECT_EQ(d.get("a/b/c.txt"), "t2");
  ASSERT_TRUE(update::writePayload(d.fd(), "a/link", "elsewhere", FileMode::symlink, false, nullptr, true, nullptr));
  EXPECT_EQ(*io::readlinkAt(d.fd(), "a/link"), "elsewhere");

  // Through a cache of the last parent directory.
  update::ParentCache cache;
  // The parent goes from c to the root and back to c, so a stale cached directory would misplace
  // "top" or "c/3". Each file holds its own path, which lets the reads below catch a mix-up.
  for (std::string p : {"c/1", "c/2", "top", "c/3"})
    ASSERT_TRUE(update::writePayload(d.fd(), p, p, FileMode::regular, false, nullptr, false, &cache)) << p;
  for (std::string p : {"c/1", "c/2", "top", "c/3"}) EXPECT_EQ(d.get(p), p);
}

TEST(UpdateFiles, NeverFollowsALinkOnTheWay) {
  ScratchDir d, outside;
  outside.put("victim", "keep me");
  // The link leads to a directory that really holds "victim", so following it would succeed and
  // alter the file rather than fail for lack of a target.
  ASSERT_TRUE(io::symlinkAt(outside.path(), d.fd(), "sub"));
  auto w = update::writePayload(d.fd(), "sub/victim", "overwritten", FileMode::regular, false, nullptr, true, nullptr);
  EXPECT_EQ(w.error(), Error::Storage);
  // Nothing can be at a path whose parent is a link or a file: no deletion.
  EXPECT_TRUE(update::removeFile(d.fd(), "sub/victim"));
  EXPECT_EQ(outside.get("victim"), "keep me");
  // A link at the name itself is replaced, never written through.
  ASSERT_TRUE(io::symlinkAt(outside.path() + "/victim", d.fd(), "f"));
  ASSERT_TRUE(update::writePayload(d.fd(), "f", "mine", FileMode::regular, false, nullptr, true, nullptr));
  EXPECT_EQ(outside.get("victim"), "keep me");
  EXPECT_EQ(d.get("f"), "mine");
}

TEST(UpdateFiles, RefusesPathsNoWorkingFileMayHave) {
  ScratchDir d;
  struct Case {
    std::string path;
    Error want;
  };
  // Reserved names are tried as the first, middle and last component, once in upper case. The s
  // suffix keeps the NUL and what follows it; a plain literal would end at "a".
  std::vector<Case> cases = {
      {".yot-checkout", Error::ReservedPath}, {"sub/.yot", Error::ReservedPath},
      {"a/.YOT-CACHE/x", Error::ReservedPath}, {"a\0b"s, Error::InvalidPath},
      {"../x", Error::InvalidPath},           {"/abs", Error::InvalidPath},
      {"a//b", Error::InvalidPath},           {"", Error::InvalidPath},
  };
  for (auto& c : cases) {
    EXPECT_EQ(update::writePayload(d.fd(), c.path, "x", FileMode::regular, false, nullptr, false, nullptr).error(),
              c.want)
        << c.path;
    EXPECT_EQ(update::removeFile(d.fd(), c.path).error(), c.want) << c.path;
  }
  // An empty listing shows that the refusal comes before parents such as "sub" or "a" are created.
  auto names = io::listDir(d.fd());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

// A check-in may name a file with a NUL byte (the artifact reader accepts
// it); the working tree is where such a name is refused, before anything is
// touched.
TEST(UpdateFiles, RefusesNulNameReadFromAnArtifact) {
  // The doubled backslash puts the manifest's two-character escape for NUL into the text, not a
  // NUL byte itself.
  std::string body = "D 2024-01-02T03:04:05\nF a\\0b 0123456789abcdef0123456789abcdef01234567\nU u\n";
  // The Z card holds the MD5 of all the text before it, so it must be added last.
  body += "Z " + digest::hex(digest::Algo::md5, body) + "\n";
  auto m = artifact::parse(body);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->f.size(), 1u);
  const std::string_view name = m->f[0].filename;
  EXPECT_EQ(name, "a\0b"s);
  ScratchDir d;
  EXPECT_EQ(update::writePayload(d.fd(), name, "x", m->f[0].mode, false, nullptr, false, nullptr).error(),
            Error::InvalidPath);
  EXPECT_EQ(update::removeFile(d.fd(), name).error(), Error::InvalidPath);
  auto names = io::listDir(d.fd());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

TEST(UpdateFiles, RemoveFilePrunesEmptiedDirectories) {
  ScratchDir d;
  for (std::string p : {"a/b/c/f", "a/keep", "x/y"})
    ASSERT_TRUE(update::writePayload(d.fd(), p, "1", FileMode::regular, false, nullptr, false, nullptr));
  // Pruning climbs through a/b/c and a/b, then stops at a, which still holds "keep".
  ASSERT_TRUE(update::removeFile(d.fd(), "a/b/c/f"));
  EXPECT_FALSE(d.exists("a/b"));
  EXPECT_TRUE(d.exists("a/keep"));
  ASSERT_TRUE(update::removeFile(d.fd(), "x/y"));
  EXPECT_FALSE(d.exists("x"));
  // Already gone, a missing parent, a file as parent: success.
  EXPECT_TRUE(update::removeFile(d.fd(), "x/y"));
  EXPECT_TRUE(update::removeFile(d.fd(), "no/such/file"));
  EXPECT_TRUE(update::removeFile(d.fd(), "a/keep/under"));
  // A directory at the path is not a file to delete.
  ASSERT_TRUE(io::mkdirAt(d.fd(), "dir"));
  EXPECT_EQ(update::removeFile(d.fd(), "dir").error(), Error::Storage);

  // Nothing has created "r", so restoring must make the parent directory as well.
  undo::FileEntry e{"r/s", "restored", true, FileMode::executable};
  ASSERT_TRUE(update::restoreFile(d.fd(), e));
  EXPECT_EQ(d.get("r/s"), "restored");
  EXPECT_NE(permOf(d, "r/s") & 0111, 0u);
}

TEST(UpdateOverlay, RoundTripAndLimits) {
  std::string h40(40, 'a');
  std::vector<update::OverlayEntry> list = {
      {"gone.txt", std::nullopt, std::nullopt},
      {"dir/set", std::string_view(h40), std::string_view("x")},
      {"plain", std::string_view(h40), std::nullopt},
  };
  auto enc = update::encodeOverlay(list);
  ASSERT_TRUE(enc);
  // After the 8-byte magic come a little-endian 16-bit count and the entries: a kind byte, a
  // 16-bit path length and the path, then for kind 1 a length byte and name, and a length byte and
  // permission. Thus "dir/set" has length 7 and the 40-character name has 0x28. The literal is
  // split before "dir/set" because the d would otherwise be read as part of the hex escape.
  EXPECT_EQ(*enc, "YOTOVLY1\x03\x00"
                  "\x00\x08\x00gone.txt"
                  "\x01\x07\x00" "dir/set\x28"s + h40 + "\x01x"
                  "\x01\x05\x00plain\x28"s + h40 + "\x00"s);
  auto dec = update::decodeOverlay(*enc);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, list);
  // An empty permission reads back as absent.
  std::vector<update::OverlayEntry> empty_perm = {{"p", std::string_view(h40), std::string_view("")}};
  // Both forms are written as a zero length byte, so decoding cannot tell them apart.
  EXPECT_EQ((*update::decodeOverlay(*update::encodeOverlay(empty_perm)))[0].perm, std::nullopt);

  std::string long_name(256, 'h'), long_perm(256, 'p');
  // 256 is one more than a length byte holds, and 65536 one more than the 16-bit count holds.
  // Empty names and paths are refused with the same error.
  std::vector<std::vector<update::OverlayEntry>> overflow = {
      {{"p", std::string_view(""), std::nullopt}},
      {{"p", std::string_view(long_name), std::nullopt}},
      {{"p", std::string_view(h40), std::string_view(long_perm)}},
      {{"", std::nullopt, std::nullopt}},
      std::vector<update::OverlayEntry>(65536, {"p", std::nullopt, std::nullopt}),
  };
  for (auto& o : overflow) EXPECT_EQ(update::encodeOverlay(o).error(), Error::Overflow);

  // Each buffer breaks one rule; "path cut", for example, announces 5 path bytes but carries 1.
  // Buffers containing NUL bytes need the s suffix to keep their full length.
  std::vector<std::pair<const char*, std::string>> corrupt = {
      {"short", "YOTOVLY1\x01"},
      {"magic", "YOTOVLY2\x01\x00\x00\x01\x00p"s},
      {"zero count", "YOTOVLY1\x00\x00"s},
      {"kind 2", "YOTOVLY1\x01\x00\x02\x01\x00p"s},
      {"empty path", "YOTOVLY1\x01\x00\x00\x00\x00"s},
      {"path cut", "YOTOVLY1\x01\x00\x00\x05\x00p"s},
      {"empty name", "YOTOVLY1\x01\x00\x01\x01\x00p\x00\x00"s},
      {"no permission byte", "YOTOVLY1\x01\x00\x01\x01\x00p\x01h"s},
      {"one byte too many", "YOTOVLY1\x01\x00\x00\x01\x00p!"s},
      {"entry missing", "YOTOVLY1\x02\x00\x00\x01\x00p"s},
  };
  for (auto& [what, b] : corrupt) EXPECT_EQ(update::decodeOverlay(b).error(), Error::Corrupt) << what;
}

}  // namespace
