// The store check over damaged copies of one small store: what each kind of
// damage reports, on which stream, with which verdict and status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "cmd/verify.hpp"
#include "commit/commit_fixture.hpp"
#include "maintenance/verify.hpp"
#include "store/logstore.hpp"
#include "testutil/hex.hpp"

namespace yot::verify {
namespace {

using commit::testing::Capture;
using logstore::FrameKind;
using logstore::LogStore;
using testutil::ScratchDir;
using testutil::sha3hex;
using testutil::sha3raw;

// Each line carries the seed, so texts with different seeds have no line in common, and the same
// arguments always give the same bytes.
std::string text(int seed, int lines) {
  std::string s;
  for (int l = 0; l < lines; ++l) s += "line " + std::to_string(l) + " of file " + std::to_string(seed) + "\n";
  return s;
}

// The store: A compressed, B a delta against A, C compressed and shunned
// (its bytes not yet reclaimed), then the shun row; optionally D, stored
// under a name that is not its own.
struct Fixture {
  // A pristine image of the store file. The numbers are frame offsets into it, so a case can
  // damage a chosen frame and build the expected message from the same value; d stays 0 unless the
  // mislabelled artifact is stored.
  std::string bytes;
  uint64_t a = 0, b = 0, c = 0, d = 0, shun = 0;
  std::string a_hex, b_hex, c_hex, d_hex;
};

Fixture build(bool mislabelled) {
  Fixture fx;
  ScratchDir dir;
  auto f = logstore::openStoreFileAppend(dir.fd(), ".yot", true);
  EXPECT_TRUE(f);
  auto log = LogStore::open(f->storage, 2).value();
  const std::string a = text(1, 200), c = text(3, 150);
  std::string b = a;
  // An edit of equal length on a single line keeps B close to A, so that a delta is worth storing.
  b.replace(b.find("line 100"), 8, "LINE 100");
  const auto ra = log.putZlib(sha3raw(a), a).value();
  const auto rb = log.putArtifact(sha3raw(b), b, ra).value();
  const auto rc = log.putZlib(sha3raw(c), c).value();
  EXPECT_EQ(log.kindOf(ra), FrameKind::zlib);
  // The damage cases depend on these kinds: breaking A must also break B, which holds only if B
  // really is a delta.
  EXPECT_EQ(log.kindOf(rb), FrameKind::delta);
  EXPECT_TRUE(log.putShun(sha3raw(c), 1700000000, "leaked").has_value());
  // Read right after the shun row is put, before D can become the last frame.
  fx.shun = log.last_frame_offset;
  if (mislabelled) {
    const std::string d = text(4, 20);
    // The name is the hash of other bytes, so the frame itself is sound and only the comparison of
    // content with name can fail.
    fx.d = log.offsetOf(log.putZlib(sha3raw("not these bytes"), d).value());
    fx.d_hex = sha3hex("not these bytes");
  }
  // Committed before the file is read back below, so that the image holds the finished frames.
  EXPECT_TRUE(log.commit().has_value());
  fx.a = log.offsetOf(ra), fx.b = log.offsetOf(rb), fx.c = log.offsetOf(rc);
  fx.a_hex = sha3hex(a), fx.b_hex = sha3hex(b), fx.c_hex = sha3hex(c);
  fx.bytes = dir.get(".yot");
  return fx;
}

// The first payload byte of the frame at `at` (a 32-byte digest), flipped.
void flipPayload(std::string& s, uint64_t at) { s[at + 22 + 32 + 3] ^= 0x40; }

struct VerifyRun {
  cli::Exit exit;
  std::string out, err;
};

// Puts the bytes in a fresh directory as its store and runs the real command there, so exit status
// and both streams are what a user would get.
VerifyRun verifyBytes(const std::string& bytes) {
  ScratchDir dir;
  dir.put(".yot", bytes);
  cli::Ambient amb;
  amb.repo_override = dir.path();
  Capture c;
  const auto e = cmd::verify::runVerify({}, c.s, amb);
  // Flushed before out and err are read, so that they hold everything printed.
  c.flush();
  return {e, c.out, c.err};
}

// Ends the error output of each failing run below; an incomplete final frame alone is no failure
// and does not bring it.
const std::string kAdvice =
    "yot verify: cloning from a healthy peer is the reliable repair; 'yot pack' drops artifacts already shunned\n";

TEST(Verify, FindingsOnDamagedCopies) {
  const Fixture fx = build(false);
  const std::string T = std::to_string(fx.bytes.size());
  // A frame cut short by a crash: the first 40 bytes of A's frame again.
  const std::string torn = fx.bytes.substr(fx.a, 40);
  // The torn frame is appended, so it starts where the healthy image ends. This equals T, and a
  // torn store is still reported as checked up to here only.
  const std::string at_end = std::to_string(fx.bytes.size());
  const std::string incomplete = "yot verify: incomplete final frame at offset " + at_end +
                                 " from an interrupted write; the next write truncates it, this is not corruption\n";
  const std::string a_frame = "yot verify: frame at offset " + std::to_string(fx.a) + " (" + fx.a_hex +
                              ", compressed content): payload checksum mismatch\n";
  const std::string c_frame = "yot verify: frame at offset " + std::to_string(fx.c) + " (" + fx.c_hex +
                              ", compressed content): payload checksum mismatch\n";
  const std::string c_art =
      "yot verify: artifact " + fx.c_hex + " (shunned, not yet reclaimed): cannot reconstruct: repository is corrupt\n";
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    cli::Exit exit;
    std::string out, err;
  };
  // Errors are expected in a fixed order: findings of the frame walk, then of the artifacts, then
  // the tally and the advice. One broken payload can count twice in the second part: a flip in A
  // is one frame fault but two artifact faults, as B is rebuilt from A. A broken header instead
  // ends the walk at B's offset and no artifact is checked. The healthy count is four frames but
  // three artifacts because the shun row is a frame only.
  const std::vector<Case> cases = {
      {"healthy", [](std::string&) {}, cli::Exit::ok, "verified: 4 frames, 3 artifacts, " + T + " bytes, 0 faults\n",
       ""},
      {"torn tail: the artifacts before it are verified",
       [&](std::string& s) { s += torn; }, cli::Exit::ok,
       "verified: 4 frames, 3 artifacts, " + at_end + " bytes, 0 faults\n", incomplete},
      {"torn tail after a damaged artifact",
       [&](std::string& s) {
         // Both kinds of damage at once: the tail note comes between the frame fault and the
         // artifact fault, and the 40 torn bytes count in the total but not among those checked.
         flipPayload(s, fx.c);
         s += torn;
       },
       cli::Exit::failure, "",
       c_frame + incomplete + c_art + "yot verify: 1 frame fault, 1 artifact fault, " + at_end + " of " +
           std::to_string(fx.bytes.size() + torn.size()) + " bytes checked\n" + kAdvice},
      {"flipped zlib payload byte: the artifact and its delta",
       [&](std::string& s) { flipPayload(s, fx.a); }, cli::Exit::failure, "",
       a_frame + "yot verify: artifact " + fx.a_hex + ": cannot reconstruct: repository is corrupt\n" +
           "yot verify: artifact " + fx.b_hex + ": cannot reconstruct: repository is corrupt\n" +
           "yot verify: 1 frame fault, 2 artifact faults, " + T + " of " + T + " bytes checked\n" + kAdvice},
      {"flipped header byte: the walk stops there",
       [&](std::string& s) { s[fx.b + 1] ^= 0x01; }, cli::Exit::failure, "",
       "yot verify: frame at offset " + std::to_string(fx.b) +
           ": header checksum failed; cannot verify past this point\n"
           "yot verify: per-artifact verification skipped: the frame walk could not continue\n"
           "yot verify: 1 frame fault, " +
           std::to_string(fx.b) + " of " + T + " bytes checked; per-artifact verification did not run\n" + kAdvice},
      {"a shunned artifact, damaged, keeps its label",
       [&](std::string& s) { flipPayload(s, fx.c); }, cli::Exit::failure, "",
       c_frame + c_art + "yot verify: 1 frame fault, 1 artifact fault, " + T + " of " + T + " bytes checked\n" +
           kAdvice},
      {"a damaged shun row",
       [&](std::string& s) { s[fx.shun + 22 + 32 + 1] ^= 0x01; }, cli::Exit::failure, "",
       "yot verify: frame at offset " + std::to_string(fx.shun) + " (shun row for " + fx.c_hex +
           "): payload checksum mismatch\n"
           "yot verify: 1 frame fault, 0 artifact faults, " +
           T + " of " + T + " bytes checked\n" + kAdvice},
      {"a 10-byte store", [](std::string& s) { s.resize(10); }, cli::Exit::failure, "",
       "yot verify: the store's file header is unreadable: repository is corrupt\n" + kAdvice},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new copy for each case, since damage edits it in place and the offsets in fx only fit the
    // undamaged layout.
    std::string bytes = fx.bytes;
    k.damage(bytes);
    const VerifyRun r = verifyBytes(bytes);
    EXPECT_EQ(r.exit, k.exit);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, k.err);
  }
}

TEST(Verify, ContentThatDoesNotHashToItsName) {
  const Fixture fx = build(true);
  const std::string T = std::to_string(fx.bytes.size());
  // No frame fault is expected, as the stored payload is intact; only rebuilding the artifact and
  // hashing it reveals the wrong name.
  const VerifyRun r = verifyBytes(fx.bytes);
  EXPECT_EQ(r.exit, cli::Exit::failure);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "yot verify: artifact " + fx.d_hex + ": content does not hash to its name\n" +
                       "yot verify: 0 frame faults, 1 artifact fault, " + T + " of " + T + " bytes checked\n" + kAdvice);
}

// The pass spread over threads reports what one thread reports, in the
// same order, over a store large enough for several batches.
TEST(Verify, ThreadsAgreeWithOneThread) {
  ScratchDir dir;
  auto f = logstore::openStoreFileAppend(dir.fd(), ".yot", true);
  ASSERT_TRUE(f);
  auto log = LogStore::open(f->storage, 2).value();
  std::optional<logstore::Rid> prev;
  for (int i = 0; i < 3000; ++i) {
    // The trailing number makes every text distinct although the seeds repeat after seven, so no
    // two artifacts share a name.
    std::string t = text(i % 7, 30) + std::to_string(i) + "\n";
    // Hits 7, 507, 1007, 1507, 2007 and 2507, the six faults expected below. Skipping the rest of
    // the loop leaves prev alone, so a mislabelled artifact is never offered as a delta base.
    if (i % 500 == 7) {
      ASSERT_TRUE(log.putZlib(sha3raw("wrong " + std::to_string(i)), t).has_value());
      continue;
    }
    prev = log.putArtifact(sha3raw(t), t, prev).value();
  }
  ASSERT_TRUE(log.commit().has_value());
  // Opens the file anew with its own tally, so runs share nothing but the bytes on disk.
  auto run = [&](unsigned threads) {
    auto file = logstore::openStoreFileRead(dir.fd(), ".yot");
    EXPECT_TRUE(file);
    Tally tally;
    std::vector<std::string> found;
    // A false result is expected even with six bad artifacts: those are reported through the
    // callback and the tally. The callback appends to found without a lock, so it must not be
    // called from two threads at once.
    EXPECT_FALSE(verifyArtifacts(file->storage, tally, nullptr,
                                 [&](const ArtifactFinding& x) { found.push_back(x.hex); }, threads));
    EXPECT_EQ(tally.artifacts.value_or(0), 3000u);
    EXPECT_EQ(tally.artifact_faults, found.size());
    return found;
  };
  const auto one = run(1);
  // The single-threaded run is pinned to the known count first; otherwise the comparisons below
  // could pass with equally wrong lists. They compare vectors, so order is checked too.
  EXPECT_EQ(one.size(), 6u);
  EXPECT_EQ(run(8), one);
  EXPECT_EQ(run(3), one);
}

}  // namespace
}  // namespace yot::verify
