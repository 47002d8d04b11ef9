// Clean three-way merges beside git merge-file, on generated texts whose
// merge is clean by construction: one side left unchanged, or edits of the
// two sides to regions of the base that lie apart. Both must produce the
// text the construction predicts. A few dozen cases only: each one starts
// git. Skipped when git is not on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "text/merge3.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::merge3 {
namespace {

// One edit of the base: lines [start, end) replaced by `lines` (none: a
// deletion; start == end: an insertion before `start`).
struct Edit {
  size_t start = 0, end = 0;
  std::vector<std::string> lines;
};

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// The base with the edits (sorted, disjoint) applied.
std::vector<std::string> applyEdits(const std::vector<std::string>& base, const std::vector<const Edit*>& edits) {
  std::vector<std::string> out;
  size_t at = 0;
  for (const Edit* e : edits) {
    while (at < e->start) out.push_back(base[at++]);
    for (const auto& l : e->lines) out.push_back(l);
    at = e->end;
  }
  while (at < base.size()) out.push_back(base[at++]);
  return out;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  size_t upTo(size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng_); }

  std::vector<std::string> base(size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) lines.push_back("base " + std::to_string(i) + " " + word() + "\n");
    return lines;
  }
  // New lines, unlike any other line.
  std::vector<std::string> fresh(size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) lines.push_back("new " + std::to_string(counter_++) + " " + word() + "\n");
    return lines;
  }
  // Sorted edits of lines [0, n) with at least `gap` untouched lines
  // between two of them.
  std::vector<Edit> edits(size_t n, size_t gap) {
    std::vector<Edit> out;
    size_t at = upTo(3);
    while (at < n) {
      Edit e;
      e.start = at;
      const size_t kind = upTo(2);
      e.end = kind == 0 ? at : std::min(n, at + 1 + upTo(3));  // insertion, or replacement/deletion
      if (kind != 1 || upTo(1)) e.lines = fresh(1 + upTo(3));
      if (e.end == e.start && e.lines.empty()) e.lines = fresh(1);
      out.push_back(std::move(e));
      at = out.back().end + gap + upTo(6);
    }
    return out;
  }

 private:
  std::string word() {
    static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "{", "}", "return x;", ""};
    return kWords[upTo(7)];
  }
  std::mt19937 rng_;
  uint64_t counter_ = 0;
};

class MergeFileBesideGit : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    git_ = io::findOnPath("git", path ? std::optional<std::string_view>(path) : std::nullopt);
    if (!git_) GTEST_SKIP() << "git is not on PATH";
  }

  // git merge-file's result, or none when it reports conflicts.
  std::optional<std::string> gitMerge(const std::string& base, const std::string& current, const std::string& other) {
    dir_.put("current", current);
    dir_.put("base", base);
    dir_.put("other", other);
    io::SpawnOptions opts;
    opts.argv = {*git_, "merge-file", "-p", "current", "base", "other"};
    opts.cwd = dir_.path();
    auto r = io::runCaptured(opts, uint64_t(1) << 24);
    EXPECT_TRUE(r.has_value());
    if (!r || !r->ending.exited || r->ending.status != 0) return std::nullopt;
    return r->out;
  }

  void check(const std::string& base, const std::string& current, const std::string& other,
             const std::string& expected, const std::string& label) {
    const Result ours = merge3::merge3(base, current, other, Strategy::conflict);
    EXPECT_TRUE(ours.conflicts.empty()) << label;
    EXPECT_EQ(ours.bytes, expected) << label;
    const auto theirs = gitMerge(base, current, other);
    ASSERT_TRUE(theirs.has_value()) << label << ": git reports a conflict";
    EXPECT_EQ(*theirs, expected) << label;
    EXPECT_EQ(ours.bytes, *theirs) << label;
  }

  std::optional<std::string> git_;
  testutil::ScratchDir dir_;
};

TEST_F(MergeFileBesideGit, OneSideUnchanged) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    Generator g(seed);
    const auto base = g.base(5 + g.upTo(60));
    const auto edits = g.edits(base.size(), 0);
    std::vector<const Edit*> all;
    for (const auto& e : edits) all.push_back(&e);
    const std::string b = join(base), changed = join(applyEdits(base, all));
    const std::string label = "seed " + std::to_string(seed);
    check(b, b, changed, changed, label + ", current unchanged");
    check(b, changed, b, changed, label + ", other unchanged");
  }
}

TEST_F(MergeFileBesideGit, DisjointEdits) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Generator g(seed * 7919);
    const auto base = g.base(10 + g.upTo(80));
    const auto edits = g.edits(base.size(), 3);
    std::vector<const Edit*> all, mine, theirs;
    for (const auto& e : edits) {
      all.push_back(&e);
      (g.upTo(1) ? mine : theirs).push_back(&e);
    }
    const std::string b = join(base);
    check(b, join(applyEdits(base, mine)), join(applyEdits(base, theirs)), join(applyEdits(base, all)),
          "seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace yot::merge3
