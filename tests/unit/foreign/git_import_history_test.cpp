// The import engine against real Git histories: every imported commit's
// files, flattened from the raw generation, equal what git lists for that
// commit; hostile trees made with git's plumbing are refused.
#include <gtest/gtest.h>

#include <map>

#include "foreign/git/git_import_impl.hpp"
#include "foreign/git/git_import_pump.hpp"
#include "model/repository/tree_resolver.hpp"
#include "foreign/git_harness.hpp"
#include "foreign/git_import_engine.hpp"

namespace yot::git::git_import_impl {
namespace {

using namespace testing;
using testgit::Scratch;
using testgit::sh;

struct GitEntry {
  std::string mode, oid;
};

// `git ls-tree -r --full-tree` of a commit, gitlinks left out.
std::map<std::string, GitEntry> gitFiles(const Scratch& s, const std::string& repo, const std::string& oid,
                                         const std::string& path_front) {
  const std::string out = sh(s, "git -C " + repo + " ls-tree -r -z --full-tree " + oid, path_front);
  std::map<std::string, GitEntry> files;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\0', at);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    const std::string meta = line.substr(0, tab);
    const std::string mode = meta.substr(0, meta.find(' '));
    if (mode == "160000") continue;
    files[line.substr(tab + 1)] = {mode, meta.substr(meta.rfind(' ') + 1)};
  }
  return files;
}

std::string gitBlobId(std::string_view bytes) {
  std::string framed = "blob " + std::to_string(bytes.size());
  framed += '\0';
  framed += bytes;
  return digest::hex(digest::Algo::sha1, framed);
}

// Compares every imported commit with git's listing; `skip` paths exist in
// git but were left out of the stream on purpose.
void expectSameFiles(Engine& e, const Scratch& s, const std::string& repo, const std::string& path_front,
                     std::map<std::string, std::map<std::string, GitEntry>>& listing_cache,
                     const std::set<std::string>& skip = {}) {
  ASSERT_FALSE(e.imp->objects.empty());
  for (const auto& obj : e.imp->objects) {
    ASSERT_TRUE(obj.oid);
    auto& want = listing_cache[*obj.oid];
    if (want.empty()) want = gitFiles(s, repo, *obj.oid, path_front);
    auto parsed = artifact::parse(e.stored(obj.hash));
    ASSERT_TRUE(parsed) << *obj.oid;
    ASSERT_TRUE(repository::flattenTreeFromLog(*e.log, *parsed));
    const std::vector<artifact::FCard>& files = parsed->flattened ? *parsed->flattened : parsed->f;
    std::map<std::string, GitEntry> got;
    for (const auto& f : files) {
      const char* mode = f.mode == artifact::FileMode::executable ? "100755"
                         : f.mode == artifact::FileMode::symlink  ? "120000"
                                                                  : "100644";
      got[std::string(f.filename)] = {mode, gitBlobId(e.stored(*f.hash))};
    }
    for (const auto& p : skip) want.erase(p);
    ASSERT_EQ(got.size(), want.size()) << *obj.oid;
    for (const auto& [path, g] : want) {
      auto it = got.find(path);
      ASSERT_NE(it, got.end()) << *obj.oid << " " << path;
      EXPECT_EQ(it->second.mode, g.mode) << path;
      EXPECT_EQ(it->second.oid, g.oid) << path;
    }
  }
}

TEST(GitImportHistory, EveryCommitListsWhatGitLists) {
  Scratch s;
  sh(s, "python3 " + testgit::sourceRoot() + "/tests/tools/mkgitrepos.py repos --only history");
  const std::string repo = s / "repos/history";
  std::vector<std::string> gits = {""};
  if (auto dir = testgit::newGitDir()) gits.push_back(*dir);
  std::map<std::string, std::map<std::string, GitEntry>> listings;
  for (const auto& path_front : gits) {
    SCOPED_TRACE(path_front.empty() ? "system git" : path_front);
    std::string stream = sh(s, exportScript(repo), path_front);
    // The history holds a file named with a backslash, which no check-in
    // may carry: the whole stream is refused, naming the commit and path.
    {
      Engine e;
      std::string failure;
      auto r = importStream(e, stream, &failure);
      ASSERT_FALSE(r) << failure;
      EXPECT_EQ(r.error(), Error::InvalidPath);
      EXPECT_NE(e.imp->diagnostic.text().find(" holds the path 'back\\x5cslash', which a check-in cannot carry\n"),
                std::string::npos)
          << e.imp->diagnostic.text();
    }
    // Without that one file command the rest compares with git.
    const std::string line = "M 100644 :8 \"back\\\\slash\"\n";
    const size_t at = stream.find(line);
    ASSERT_NE(at, std::string::npos);
    stream.erase(at, line.size());
    for (const auto& o : {flatOptions(), treeOptions(1), treeOptions(12)}) {
      Engine e(o);
      std::string failure;
      ASSERT_TRUE(importStream(e, stream, &failure)) << failure << " " << e.imp->diagnostic.text();
      expectSameFiles(e, s, repo, path_front, listings, {"back\\slash"});
      const WorkCounters w = e.imp->workCounters();
      EXPECT_EQ(w.commits, e.imp->objects.size());
      EXPECT_GE(w.skipped_submodule_entries, 1u);
      EXPECT_GE(w.tags, 1u);
      // The two siblings differing only in e-mail and zone are one check-in.
      std::map<std::string, size_t> by_name;
      for (const auto& obj : e.imp->objects) ++by_name[obj.hash];
      EXPECT_LT(by_name.size(), e.imp->objects.size());
    }
  }
}

TEST(GitImportHistory, HostileTreesRefused) {
  Scratch s;
  sh(s, "python3 " + testgit::sourceRoot() + "/tests/tools/mkgitrepos.py repos --only hostile");
  const std::string repo = s / "repos/hostile";
  struct Case {
    std::string branch;
    Error error;
    std::string shown;
  };
  const Case cases[] = {
      {"dotdot", Error::InvalidPath, ".."},          {"dot-yot", Error::ReservedPath, ".yot"},
      {"dot-yot-checkout", Error::ReservedPath, ".yot-checkout"},
      {"dot-git", Error::ReservedPath, ".git"},      {"dot-git-upper", Error::ReservedPath, ".GIT"},
  };
  // A tree entry with an empty name never reaches the import: git's own
  // fast-export refuses it ("empty filename in tree entry").
  EXPECT_EQ(sh(s, "if " + exportScript(repo, "refs/heads/empty-name") + " >/dev/null 2>&1; then echo exported; "
                  "else echo refused; fi"),
            "refused\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    const std::string stream = sh(s, exportScript(repo, "refs/heads/" + c.branch));
    const std::string oid = sh(s, "git -C " + repo + " rev-parse refs/heads/" + c.branch);
    Engine e;
    std::string failure;
    auto r = importStream(e, stream, &failure);
    if (!r && r.error() == Error::Storage) {
      // The reader refuses some such streams before the engine sees them
      // (an empty path); nothing is imported either way.
      EXPECT_TRUE(e.imp->objects.empty()) << failure;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(e.imp->diagnostic.text(), "import-git: commit " + oid.substr(0, 40) + " holds the path '" + c.shown +
                                            "', which a check-in cannot carry\n");
    EXPECT_TRUE(e.imp->objects.empty());
  }
}

}  // namespace
}  // namespace yot::git::git_import_impl
