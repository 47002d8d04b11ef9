// Effective files and R checksums of delta manifests against fixtures whose
// names and checksums were computed outside this code base.
#include <gtest/gtest.h>

#include <map>

#include "artifact/artifact.hpp"
#include "workspace/cone.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"

namespace yot::artifact {
namespace {

// An unreadable fixture is recorded as a test failure and then read as empty text, as EXPECT_TRUE
// does not stop the caller.
std::string fixture(const std::string& name) {
  auto bytes = io::readFileAt(io::cwd, std::string(YOT_FIXTURES) + "/manifest/" + name, UINT64_MAX, false);
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes.value_or("");
}

// The file contents by their SHA3-256 names.
std::map<std::string, std::string, std::less<>> contents() {
  // The transparent comparator lets walk() look up a card's hash directly, without building a
  // std::string key for each file.
  std::map<std::string, std::string, std::less<>> out;
  for (const char* c : {"read me first\n", "# notes\n", "int a;\n", "int a = 2;\n", "int b;\n", "int c;\n", ""})
    out[digest::hex(digest::Algo::sha3_256, c)] = c;
  return out;
}

// The fixture is its own baseline resolver, so tests pass *this to enumerate() and lookup().
// Members initialise in declaration order: baseline_text has to stay ahead of baseline_name and
// baseline, which are computed from it.
struct Fixtures : ::testing::Test, BaselineResolver {
  std::string baseline_text = fixture("baseline");
  std::string baseline_name = digest::hex(digest::Algo::sha3_256, baseline_text);
  Manifest baseline = parse(baseline_text).value();
  Manifest delta1 = parse(fixture("delta1")).value();
  Manifest delta2 = parse(fixture("delta2")).value();
  std::map<std::string, std::string, std::less<>> content = contents();
  int lookups = 0;

  std::optional<ManifestFiles> resolveFn(std::string_view hash) override {
    // Counted before the name is compared, so a refused request counts too.
    ++lookups;
    if (hash != baseline_name) return std::nullopt;
    return ManifestFiles{std::nullopt, baseline.f};
  }
  // A manifest without a B card gives an empty baseline, which is what tells a full manifest from
  // a delta.
  static ManifestFiles filesOf(const Manifest& m) {
    return ManifestFiles{m.b ? std::optional(m.b->hash) : std::nullopt, m.f};
  }

  struct Walked {
    std::vector<std::string> files;  // "name hash-of-content perm"
    std::string r;                   // the R checksum of the present files
  };
  // Visits the effective files of m in walk order, collecting a readable entry and feeding the
  // checksum for each. If enumerate() fails, the failure is recorded and an empty result returned.
  // A sparse cone is held by pointer, so it must outlive the call.
  Walked walk(const Manifest& m, const cone::Cone* sparse = nullptr) {
    auto w = enumerate(filesOf(m), *this);
    EXPECT_TRUE(w.has_value());
    Walked out;
    if (!w) return out;
    if (sparse) w->sparse = [sparse](std::string_view p) { return sparse->covers(p); };
    ChecksumAggregator agg;
    while (auto f = w->next()) {
      // Without a hash there is no content to look up, and the dereference below needs one.
      if (!f->hash) continue;
      auto c = content.find(*f->hash);
      EXPECT_NE(c, content.end()) << f->filename;
      if (c == content.end()) continue;
      // Content and permission are joined without a space: README with "read me first\n" and x
      // becomes "README read me first\nx".
      out.files.push_back(std::string(f->filename) + " " + c->second + (f->perm ? std::string(*f->perm) : ""));
      // The permission is not passed on, so a wrong one shows in files but not in r.
      agg.update(f->filename, c->second);
    }
    out.r = agg.final();
    return out;
  }
};

TEST_F(Fixtures, BaselineWalksItsOwnCards) {
  EXPECT_FALSE(baseline.b);
  Walked w = walk(baseline);
  EXPECT_EQ(w.files, (std::vector<std::string>{"README read me first\n", "doc/x.md # notes\n",
                                               "src/a.c int a;\n", "src/b.c int b;\n"}));
  EXPECT_EQ(w.r, "f5a9047b32dc5fbbf3aeed35b6ddf05f");
  EXPECT_EQ(w.r, baseline.r->checksum);
  // With no B card the walk has no reason to ask the resolver.
  EXPECT_EQ(lookups, 0);
}

TEST_F(Fixtures, DeltaThatDeletesRenamesChangesAndAdds) {
  ASSERT_TRUE(delta1.b);
  EXPECT_EQ(delta1.b->hash, baseline_name);
  Walked w = walk(delta1);
  EXPECT_EQ(w.files, (std::vector<std::string>{"doc/y.md # notes\nw", "src/a.c int a = 2;\n",
                                               "src/b.c int b;\n", "src/c.c int c;\n"}));
  EXPECT_EQ(w.r, "a279c356401b599fe8efe6c3b625738a");
  EXPECT_EQ(w.r, delta1.r->checksum);

  // The renamed file keeps its old name on the card.
  auto y = lookup(filesOf(delta1), *this, "doc/y.md");
  // The outer result says that the lookup worked, the inner one that the file exists. A deleted
  // file, like README below, is a successful lookup holding nothing.
  ASSERT_TRUE(y && *y);
  EXPECT_EQ((*y)->old_name, "doc/x.md");
  EXPECT_EQ(lookup(filesOf(delta1), *this, "README").value(), std::nullopt);
}

// README is back and src/c.c is absent compared with delta1: each delta applies to the baseline,
// not to the delta before it.
TEST_F(Fixtures, SecondDeltaOnTheSameBaseline) {
  Walked w = walk(delta2);
  EXPECT_EQ(w.files, (std::vector<std::string>{"README read me first\nx", "doc/y.md # notes\nw",
                                               "src/a.c int a = 2;\n", "src/b.c "}));
  EXPECT_EQ(w.r, "c5a71bfd3934e780c7bbb15eb2b28db9");
  EXPECT_EQ(w.r, delta2.r->checksum);
  auto readme = lookup(filesOf(delta2), *this, "README");
  EXPECT_EQ(readme.value()->mode, FileMode::executable);
}

TEST_F(Fixtures, LimitedToASparseCone) {
  std::vector<std::string_view> members = {"src"}, exclusions = {"src/b.c"};
  auto src = cone::Cone::init(members, exclusions);
  ASSERT_TRUE(src);
  Walked w = walk(delta1, &*src);
  EXPECT_EQ(w.files, (std::vector<std::string>{"src/a.c int a = 2;\n", "src/c.c int c;\n"}));
  // Covers just the two files inside the cone, so it is compared with a fixed value and not with
  // delta1's R card, which covers all four.
  EXPECT_EQ(w.r, "d6e32fa375adf9522f2d53615eccd209");

  // Paths outside the cone are skipped without ending the walk: a cone of
  // the first and the last directory.
  std::vector<std::string_view> both = {"doc", "src/c.c"};
  auto ends = cone::Cone::init(both, {});
  ASSERT_TRUE(ends);
  EXPECT_EQ(walk(delta1, &*ends).files, (std::vector<std::string>{"doc/y.md # notes\nw", "src/c.c int c;\n"}));
  // delta2 has no src/c.c, so the walk has to skip every file after doc/y.md and still end
  // normally.
  EXPECT_EQ(walk(delta2, &*ends).files, (std::vector<std::string>{"doc/y.md # notes\nw"}));
}

TEST_F(Fixtures, BaselineFaults) {
  // A delta whose baseline cannot be had, or is itself a delta.
  Manifest orphan = delta1;
  // "00" differs from baseline_name, so resolveFn() returns nothing. The change is made on a copy
  // because delta1 is used again below.
  orphan.b = BCard{std::string_view("00")};
  EXPECT_EQ(enumerate(filesOf(orphan), *this).error(), Error::BaselineUnresolvable);

  // Answers any hash with a file list that has a baseline of its own, which enumerate() must
  // refuse instead of following the chain. m has to be set, to a manifest with a B card, before
  // the first call.
  struct DeltaBase : BaselineResolver {
    const Manifest* m;
    std::optional<ManifestFiles> resolveFn(std::string_view) override {
      return ManifestFiles{m->b->hash, m->f};
    }
  } delta_base;
  delta_base.m = &delta1;
  EXPECT_EQ(enumerate(filesOf(delta2), delta_base).error(), Error::BaselineIsDelta);
}

}  // namespace
}  // namespace yot::artifact
