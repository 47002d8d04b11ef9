// The helpers of the import transaction: the pack's drop set and the
// directory flush.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git_import_engine.hpp"

using namespace yot;
using namespace yot::git;
using git_import_cli::MirrorDropSet;

namespace {

// Decodes a hexadecimal name into the raw digest bytes that Filter::drops() is asked with. The
// result is dereferenced unchecked, so pass well-formed hex.
std::string raw(std::string_view hex) { return *digest::fromHex(hex); }

}  // namespace

// A name is dropped when it is both a mirror candidate and recorded with a count of zero. The five
// candidates cover zero counts, a count of 2 and no count at all, which leaves three names to
// drop.
TEST(GitImportDropSet, CapturesUnreferencedCandidatesInNameOrder) {
  git_import_impl::testing::Engine e;
  const std::string sha3a(64, 'a'), sha3b = "B" + std::string(63, '0'), sha1(40, '1'), kept(40, '2'),
                    uncounted(40, '3');
  auto& imp = *e.imp;
  for (const auto& n : {sha3a, sha3b, sha1, kept, uncounted}) imp.mirror_candidates.insert(n);
  // The name of forty 4s has a zero count but is no candidate, so it must not turn up among the
  // drops. The name of forty 3s is the reverse case: a candidate without a count is kept.
  imp.mirror_retained_refs = {{sha3a, 0}, {sha3b, 0}, {sha1, 0}, {kept, 2}, {std::string(40, '4'), 0}};
  auto drops = MirrorDropSet::capture(imp);
  ASSERT_TRUE(drops);
  // Bytewise: digits before upper case before lower case.
  EXPECT_EQ(drops->names, (std::vector<std::string>{sha1, sha3b, sha3a}));
  // The digests stand in the same order as the names, so index 0 is the SHA-1 name of forty 1s
  // (bytes 0x11) and index 1 is the upper-case name, whose leading "B0" decodes to 0xb0.
  ASSERT_EQ(drops->digests.size(), 3u);
  EXPECT_EQ(drops->digests[0][0], 0x11);
  EXPECT_EQ(drops->digests[0][19], 0x11);
  EXPECT_EQ(drops->digests[0][20], 0);  // a SHA-1 fills the first 20 bytes only
  EXPECT_EQ(drops->digests[1][0], 0xb0);
  EXPECT_EQ(drops->set.names.size(), 3u);
  const pack::Filter f = drops->filter();
  EXPECT_TRUE(f.drops(raw(sha1)));
  EXPECT_TRUE(f.drops(raw(sha3a)));
  EXPECT_TRUE(f.drops(raw(sha3b)));
  EXPECT_FALSE(f.drops(raw(kept)));
  EXPECT_FALSE(f.drops(raw(uncounted)));
  // A SHA-1 digest is not found under the 32 bytes it is stored in.
  std::string padded = raw(sha1) + std::string(12, '\0');
  EXPECT_FALSE(f.drops(padded));
}

// No candidates give an empty drop set, not an error. The bad names are an odd length, 42 valid
// digits that fit neither a 40-digit nor a 64-digit name, a non-hex letter at the right length,
// and nothing.
TEST(GitImportDropSet, EmptyAndMalformed) {
  git_import_impl::testing::Engine e;
  auto none = MirrorDropSet::capture(*e.imp);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->names.empty() && none->digests.empty() && none->set.names.empty());
  for (const std::string& bad : {std::string(39, 'a'), std::string(42, 'a'), std::string(39, 'a') + "g", std::string()}) {
    // Assignment replaces what the previous round left, so each round sees one bad name. Its zero
    // count is what makes it a name to drop.
    e.imp->mirror_candidates = {bad};
    e.imp->mirror_retained_refs = {{bad, 0}};
    auto r = MirrorDropSet::capture(*e.imp);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), git_import_cli::Error::MirrorDropNameMalformed);
  }
}

TEST(GitImportSyncDirectory, FlushesOrFails) {
  auto dir = io::openAt(io::cwd, ".", io::directory);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(git_import_cli::syncDirectory(dir->get()));
  // The fault is armed around a single call and disarmed before the assertions. A failing ASSERT
  // leaves the test at once, and an armed fault would then carry over into later tests.
  io::injectMutationFault(1);
  auto r = git_import_cli::syncDirectory(dir->get());
  io::injectMutationFault(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), git_import_cli::Error::DirectorySyncFailed);
  // A descriptor that is not open gives the same error as the injected fault.
  EXPECT_EQ(git_import_cli::syncDirectory(-1).error(), git_import_cli::Error::DirectorySyncFailed);
}

TEST(GitImportDiagnostic, RefCollisionSentence) {
  git_import_cli::LimitDiagnostic d;
  d.retain({"refs/heads/a", "refs/heads/./a", "sym-heads/a"});
  EXPECT_EQ(d.text(),
            "import-git: 'refs/heads/a' and 'refs/heads/./a' both name 'refs/sym-heads/a'; rename one in the "
            "source repository, or exclude it, and re-run\n");

  // Names too long for the buffer are cut; the sentence stays whole.
  const std::string tail = "'; rename one in the source repository, or exclude it, and re-run\n";
  // The members are in the order that retain() takes them. The sentence itself puts "refs/" before
  // the canonical name.
  struct Case {
    std::string first, second, canonical;
  } cases[] = {
      {"refs/heads/" + std::string(600, 'x'), "refs/heads/./" + std::string(600, 'x'),
       "sym-heads/" + std::string(600, 'x')},
      {"refs/heads/short", "refs/heads/" + std::string(1000, 'y'), "sym-heads/z"},
      // A cut never splits a character.
      {"refs/heads/" + std::string(400, 'a') + "\u00e9\u00e9\u00e9\u00e9", "refs/heads/b",
       "sym-heads/" + std::string(300, 'c') + "\u20ac\u20ac"},
  };
  for (const auto& c : cases) {
    // Clearing at the start of a round, not at its end, leaves the last case's sentence in d for
    // the check after the loop.
    d.clear();
    d.retain({c.first, c.second, c.canonical});
    const std::string_view t = d.text();
    EXPECT_LE(t.size(), git_import_cli::LimitDiagnostic::kCapacity);
    // Together with the check above, at most 7 bytes of the buffer stay unused: a cut has to fill
    // the room there is, less what is given up to end on a whole character.
    EXPECT_GT(t.size(), git_import_cli::LimitDiagnostic::kCapacity - 8);
    EXPECT_TRUE(t.starts_with("import-git: 'refs/heads/"));
    EXPECT_TRUE(t.ends_with(tail)) << t;
    EXPECT_NE(t.find("\u2026"), std::string_view::npos) << t;
    EXPECT_NE(t.find("' both name 'refs/sym-heads/"), std::string_view::npos) << t;
    EXPECT_TRUE(textutil::validUtf8(t));
  }
  // A short name stays whole beside a long one.
  EXPECT_NE(d.text().find("' and 'refs/heads/b' both"), std::string_view::npos);
}
