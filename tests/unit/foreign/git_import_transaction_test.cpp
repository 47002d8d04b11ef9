// The helpers of the import transaction: the pack's drop set and the
// directory flush.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/digest.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git_import_engine.hpp"

using namespace yot;
using namespace yot::git;
using git_import_cli::MirrorDropSet;

namespace {

std::string raw(std::string_view hex) { return *digest::fromHex(hex); }

}  // namespace

TEST(GitImportDropSet, CapturesUnreferencedCandidatesInNameOrder) {
  git_import_impl::testing::Engine e;
  const std::string sha3a(64, 'a'), sha3b = "B" + std::string(63, '0'), sha1(40, '1'), kept(40, '2'),
                    uncounted(40, '3');
  auto& imp = *e.imp;
  for (const auto& n : {sha3a, sha3b, sha1, kept, uncounted}) imp.mirror_candidates.insert(n);
  imp.mirror_retained_refs = {{sha3a, 0}, {sha3b, 0}, {sha1, 0}, {kept, 2}, {std::string(40, '4'), 0}};
  auto drops = MirrorDropSet::capture(imp);
  ASSERT_TRUE(drops);
  // Bytewise: digits before upper case before lower case.
  EXPECT_EQ(drops->names, (std::vector<std::string>{sha1, sha3b, sha3a}));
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

TEST(GitImportDropSet, EmptyAndMalformed) {
  git_import_impl::testing::Engine e;
  auto none = MirrorDropSet::capture(*e.imp);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->names.empty() && none->digests.empty() && none->set.names.empty());
  for (const std::string& bad : {std::string(39, 'a'), std::string(42, 'a'), std::string(39, 'a') + "g", std::string()}) {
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
  io::injectMutationFault(1);
  auto r = git_import_cli::syncDirectory(dir->get());
  io::injectMutationFault(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), git_import_cli::Error::DirectorySyncFailed);
  EXPECT_EQ(git_import_cli::syncDirectory(-1).error(), git_import_cli::Error::DirectorySyncFailed);
}
