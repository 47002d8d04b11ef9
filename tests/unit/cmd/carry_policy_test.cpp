// The update's carry policy: what becomes of each locally diverged path,
// from its three sides (the current check-in's version, the working file,
// the target's version).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "cmd/worktree/carry.hpp"
#include "store/logstore.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot::cmd::worktree {
namespace {

using K = CarryDecision::Kind;
using artifact::FileMode;

// One row of the decision table. An empty optional among base, current and other means the path
// does not exist on that side, which is different from an empty file. Rows are filled by position,
// so the fields with defaults stay at the end and a new one must be appended after base_mode, or
// the existing rows shift.
struct Case {
  std::string what;
  std::optional<std::string> base;
  std::optional<std::string> current;
  std::optional<std::string> other;
  K kind;
  // Compared only in carry rows. Refuse and conflict rows also hold none here, and there it says
  // nothing about the outcome.
  std::optional<std::string> after;  // the bytes the path holds afterwards (none: removed)
  FileMode current_mode = FileMode::regular;
  FileMode other_mode = FileMode::regular;
  // Set together with an empty current: something is at the path, but it has no file bytes to
  // merge, so a missing file and an unsupported entry differ only by this flag.
  bool unsupported = false;
  FileMode after_mode = FileMode::regular;
  bool outside_cone = false;
  // Takes effect only when base holds a value, since the mode travels inside the CarrySide built
  // from it.
  FileMode base_mode = FileMode::regular;
};

TEST(CarryPolicy, LocalEditCases) {
  const std::string base = "a\nb\nc\nd\ne\n";
  const std::string here = "a\nB\nc\nd\ne\n";     // line 2 edited here
  const std::string there = "a\nb\nc\nd\nE\n";    // line 5 edited there
  const std::string both = "a\nB\nc\nd\nE\n";     // the two merged
  const std::string clash = "a\nX\nc\nd\ne\n";    // line 2 edited there too
  const std::string added_here = "mine\n";
  const std::string added_there = "theirs\n";
  // The explicit lengths are needed because construction from a plain literal would stop at the
  // NUL and leave just "bin", making all three texts equal. Nine counts b, i, n, the NUL, four
  // letters and the newline; "there" has one letter more, hence 10.
  const std::string binary_here = std::string("bin\0here\n", 9);
  const std::string binary_base = std::string("bin\0base\n", 9);
  const std::string binary_there = std::string("bin\0there\n", 10);

  // The trailing values of a row read current mode, other mode, unsupported, after mode, outside
  // cone, base mode. In the row that drops the execute bit here, the current mode is regular while
  // other and base are executable. The change was made here, so the result is regular, with the
  // bytes taken from the target.
  const std::vector<Case> cases = {
      {"edited here, target left the file alone: carried as is", base, here, base, K::carry, here},
      {"edited here, target changed other lines: merged", base, here, there, K::carry, both},
      {"edited both ways alike: carried as is", base, here, here, K::carry, here},
      {"edited here, target deleted it: refused", base, here, std::nullopt, K::refuse, std::nullopt},
      {"deleted here, target left it alone: stays deleted", base, std::nullopt, base, K::carry, std::nullopt},
      {"deleted here, target changed it: refused", base, std::nullopt, there, K::refuse, std::nullopt},
      {"deleted here and there: stays deleted", base, std::nullopt, std::nullopt, K::carry, std::nullopt},
      {"unchanged content whose mode changed here, target changed it: target's bytes", base, base, there,
       K::carry, there, FileMode::executable, FileMode::regular, false, FileMode::executable},
      {"edited here, target edited the same lines: conflict", base, here, clash, K::conflict, std::nullopt},
      {"added here, target lacks it: carried", std::nullopt, added_here, std::nullopt, K::carry, added_here},
      {"added here, target adds the same: carried", std::nullopt, added_here, added_here, K::carry, added_here},
      {"added here, target adds other content: whole-file conflict", std::nullopt, added_here, added_there,
       K::conflict, std::nullopt},
      {"binary edited here and there: whole-file conflict", binary_base, binary_here, binary_there, K::conflict,
       std::nullopt},
      {"binary edited here, target left it: carried", binary_base, binary_here, binary_base, K::carry,
       binary_here},
      {"tracked but missing here, not in the current check-in, target has it: target's file", std::nullopt,
       std::nullopt, added_there, K::carry, added_there, FileMode::regular, FileMode::executable, false,
       FileMode::executable},
      {"target's link written as a link", std::nullopt, std::nullopt, "dest", K::carry, "dest", FileMode::regular,
       FileMode::symlink, false, FileMode::symlink},
      {"executable edited here keeps its mode through a merge", base, here, there, K::carry, both,
       FileMode::executable, FileMode::regular, false, FileMode::executable},
      {"a link or directory in the working tree: refused", base, std::nullopt, there, K::refuse, std::nullopt,
       FileMode::regular, FileMode::regular, true},
      {"an unsupported entry is refused even when the target left the file alone", base, std::nullopt, base,
       K::refuse, std::nullopt, FileMode::regular, FileMode::regular, true},
      // The mode merges three-way: a working file that kept the current
      // check-in's mode takes the target's, one whose mode changed here
      // keeps it.
      {"edited here, target made it executable: carried executable", base, here, base, K::carry, here,
       FileMode::regular, FileMode::executable, false, FileMode::executable},
      {"edited here, target made it executable and changed other lines: merged, executable", base, here, there,
       K::carry, both, FileMode::regular, FileMode::executable, false, FileMode::executable},
      {"edited here, target dropped the execute bit: carried regular", base, here, base, K::carry, here,
       FileMode::executable, FileMode::regular, false, FileMode::regular, false, FileMode::executable},
      {"execute bit dropped here, target edited it: merged, regular", base, base, there, K::carry, there,
       FileMode::regular, FileMode::executable, false, FileMode::regular, false, FileMode::executable},
      {"edited here, target made it a link: refused", base, here, "dest", K::refuse, std::nullopt,
       FileMode::regular, FileMode::symlink},
      // Outside the cone of the result nothing may be written, and a local
      // change must not vanish with the file.
      {"outside the cone, edited here, target left it alone: refused", base, here, base, K::refuse, std::nullopt,
       FileMode::regular, FileMode::regular, false, FileMode::regular, true},
      {"outside the cone, edited here, target changed other lines: refused", base, here, there, K::refuse,
       std::nullopt, FileMode::regular, FileMode::regular, false, FileMode::regular, true},
      {"outside the cone, added here: refused", std::nullopt, added_here, std::nullopt, K::refuse, std::nullopt,
       FileMode::regular, FileMode::regular, false, FileMode::regular, true},
      {"outside the cone, deleted here, target changed it: stays deleted, nothing written", base, std::nullopt,
       there, K::carry, std::nullopt, FileMode::regular, FileMode::regular, false, FileMode::regular, true},
      {"outside the cone, tracked but missing, target has it: nothing written", std::nullopt, std::nullopt,
       added_there, K::carry, std::nullopt, FileMode::regular, FileMode::regular, false, FileMode::regular, true},
  };
  for (const Case& c : cases) {
    // Sides the row leaves out stay empty optionals, so decideCarry sees an absent path and not a
    // file with no bytes.
    std::optional<CarrySide> cur, oth;
    if (c.current) cur = CarrySide{*c.current, c.current_mode};
    if (c.other) oth = CarrySide{*c.other, c.other_mode};
    std::optional<CarrySide> b;
    if (c.base) b = CarrySide{*c.base, c.base_mode};
    const CarryDecision d = decideCarry(b, cur, oth, c.unsupported, c.outside_cone);
    // The row's description is added to each message, because the line number alone is the same
    // for the whole table.
    EXPECT_EQ(d.kind, c.kind) << c.what;
    if (c.kind == K::carry) {
      // Checked fatally since the bytes are dereferenced just below. A failure here ends the whole
      // test, so the rows after it are not run.
      ASSERT_EQ(d.after.has_value(), c.after.has_value()) << c.what;
      if (c.after) {
        EXPECT_EQ(d.after->bytes, *c.after) << c.what;
        EXPECT_EQ(d.after->mode, c.after_mode) << c.what;
      }
    }
    if (c.kind == K::conflict) {
      // A conflict still yields bytes to write, namely the text with its markers. The checks look
      // for the marker openings and not for an exact text, so the labels behind them may change
      // freely.
      ASSERT_TRUE(d.after) << c.what;
      EXPECT_NE(d.after->bytes.find("<<<<<<< "), std::string::npos) << c.what;
      EXPECT_NE(d.after->bytes.find(">>>>>>> "), std::string::npos) << c.what;
      // A whole-file envelope holds both sides whole: nothing local is lost.
      if (c.what.find("whole-file") != std::string::npos) {
        // These checks are switched on by the words "whole-file" in the row's description, so
        // rewording a description can silently drop them. The search works for the binary rows
        // too, as std::string compares by length and does not stop at a NUL.
        EXPECT_NE(d.after->bytes.find(*c.current), std::string::npos) << c.what;
        EXPECT_NE(d.after->bytes.find(*c.other), std::string::npos) << c.what;
      }
    }
  }
}

TEST(CarryPolicy, TextConflictKeepsBothSidesOfTheRegion) {
  const CarryDecision d = decideCarry(CarrySide{"a\nb\nc\n"}, CarrySide{"a\nmine\nc\n"},
                                      CarrySide{"a\ntheirs\nc\n"});
  ASSERT_EQ(d.kind, K::conflict);
  ASSERT_TRUE(d.after);
  EXPECT_NE(d.after->bytes.find("mine\n"), std::string::npos);
  EXPECT_NE(d.after->bytes.find("theirs\n"), std::string::npos);
  EXPECT_TRUE(d.after->bytes.starts_with("a\n"));
  EXPECT_TRUE(d.after->bytes.ends_with("c\n"));
}

}  // namespace
}  // namespace yot::cmd::worktree

// ---- the policy over a real checkout and store -------------------------------------

namespace yot::cmd::worktree {
namespace {

using testutil::ScratchDir;

// A store in the root with the check-ins `base` and `target` (path to
// content, or to "@NAME" for a content name the store lacks), and the
// checkout at `base` with the given files in the tree.
struct Fixture {
  // Members are built in declaration order and the order matters: the writers take the addresses
  // of out and err, and the streams are made from the writers. Those addresses also mean a Fixture
  // should stay where it was constructed.
  ScratchDir root;
  std::string base, target;
  repository::Repository repo;
  std::string out, err;
  cli::Writer wo{&out}, we{&err};
  cli::Streams s{wo, we};

  // Builds everything in dependency order: contents and check-ins go into the store, the store is
  // committed, the base files are written to the tree, the checkout is recorded, and only then is
  // the repository opened. Tests make their local edits after this returns, so the tree starts out
  // equal to base.
  Fixture(const std::map<std::string, std::string>& base_files,
          const std::map<std::string, std::string>& target_files) {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    // Writes one manifest and returns its name. The map iterates in path order, so the F cards
    // come out sorted however the test lists its files.
    auto checkin = [&](const std::map<std::string, std::string>& files, std::string_view date) {
      std::string t = "C c\nD " + std::string(date) + "\n";
      for (const auto& [path, content] : files) {
        std::string name;
        if (content.starts_with("@")) {
          // The name goes into the F card as given and nothing is stored under it, which is how a
          // test gets a check-in that refers to absent content.
          name = content.substr(1);
        } else {
          // The store is keyed by the raw hash while the F card needs the hex form, so the same
          // content is hashed in both forms.
          EXPECT_TRUE(log.putArtifact(testutil::sha3raw(content), content));
          name = testutil::sha3hex(content);
        }
        t += "F " + path + " " + name + "\n";
      }
      t += "U u\n";
      // Has to come after all other cards and before the hashing below, because the check-in's
      // name is the hash of the complete text including this card.
      artifact::appendZCard(t);
      EXPECT_TRUE(log.putArtifact(testutil::sha3raw(t), t));
      return testutil::sha3hex(t);
    };
    base = checkin(base_files, "2026-01-01T00:00:00");
    target = checkin(target_files, "2026-01-02T00:00:00");
    // Must precede repo.open, so that the repository opened from the same directory finds both
    // check-ins.
    EXPECT_TRUE(log.commit());
    std::vector<std::string> paths;
    for (const auto& [path, content] : base_files) {
      paths.push_back(path);
      // Writes the map's value literally, so the "@NAME" form suits target files only: in a base
      // file the tree would hold the "@" text itself.
      root.put(path, content);
    }
    testutil::setCheckout(root, base, paths);
    EXPECT_TRUE(repo.open(root.fd(), false, repocache::LoadMode::full));
    repo.setCurrentHint(base);
  }
};

using update::Divergence;
using update::DivergenceKind;

TEST(CarryPolicyBuild, CarriesWithTheWorkingFileAsWhatARollbackRestores) {
  Fixture fx({{"a", "1\n2\n3\n"}, {"b", "same\n"}}, {{"a", "1\n2\nTHREE\n"}, {"b", "same\n"}});
  fx.root.put("a", "ONE\n2\n3\n");
  fx.root.put("b", "edited\n");
  CarryPolicy policy(fx.repo, fx.target, fx.s, fx.root.fd());
  const std::vector<Divergence> d = {{"a", DivergenceKind::modified}, {"b", DivergenceKind::modified}};
  auto carries = policy.resolve(d);
  ASSERT_TRUE(carries) << fx.err;
  ASSERT_EQ(carries->size(), 2u);
  EXPECT_EQ((*carries)[0].path, "a");
  ASSERT_TRUE((*carries)[0].after);
  EXPECT_EQ((*carries)[0].after->bytes, "ONE\n2\nTHREE\n");
  ASSERT_TRUE((*carries)[0].before);
  EXPECT_EQ((*carries)[0].before->bytes, "ONE\n2\n3\n");
  EXPECT_EQ((*carries)[1].after->bytes, "edited\n");
  // Lists b as well, although the target left it alone: a path counts here once it is carried
  // without conflict.
  EXPECT_EQ(policy.merged, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(policy.conflicts.empty());
  EXPECT_EQ(policy.carried, 2u);
  EXPECT_FALSE(policy.refused);
  EXPECT_EQ(fx.err, "");
  EXPECT_EQ(policy.report(fx.wo, fx.we), cli::Exit::ok);
  // The writer buffers its text, so out is complete only after the flush.
  fx.wo.flush();
  EXPECT_EQ(fx.out, "carried 2 local change(s) onto the new check-in\n");
}

// Path a could be carried on its own, as the target did not change it, yet one refusal is enough
// for resolve to return nothing. The other three fail for different reasons: gone is removed in
// the target, link is now a symlink in the tree, and z is deleted here but changed there.
TEST(CarryPolicyBuild, RefusesEveryUnmergeablePathOnceInOrder) {
  Fixture fx({{"a", "a\n"}, {"gone", "g\n"}, {"link", "l\n"}, {"z", "z\n"}},
             {{"a", "a\n"}, {"link", "L\n"}, {"z", "Z\n"}});
  fx.root.put("gone", "edited\n");
  // The file has to go first, because creating a symlink fails when the name already exists.
  ASSERT_TRUE(io::unlinkAt(fx.root.fd(), "link"));
  ASSERT_TRUE(io::symlinkAt("a", fx.root.fd(), "link"));
  ASSERT_TRUE(io::unlinkAt(fx.root.fd(), "z"));
  fx.root.put("a", "edited\n");
  CarryPolicy policy(fx.repo, fx.target, fx.s, fx.root.fd());
  const std::vector<Divergence> d = {{"a", DivergenceKind::modified},
                                     {"gone", DivergenceKind::modified},
                                     {"link", DivergenceKind::modified},
                                     {"z", DivergenceKind::missing}};
  auto carries = policy.resolve(d);
  ASSERT_FALSE(carries);
  EXPECT_TRUE(policy.refused);
  fx.we.flush();
  // One line per refused path in the order of the divergences, then a count of 3 for four
  // divergences, since a is not among the refused.
  EXPECT_EQ(fx.err,
            "yot update: cannot merge local changes to gone\n"
            "yot update: cannot merge local changes to link\n"
            "yot update: cannot merge local changes to z\n"
            "yot update: 3 path(s) changed here and changed type or were removed there;\n"
            "commit or revert them, then update again\n");
}

// Path a is left unedited at first, so it is not in the first divergence list. The same tree then
// gets an edit to a, and the second run must fail even though c could still be merged.
TEST(CarryPolicyBuild, PathsOutsideTheResultConeAreNeverWritten) {
  // The target changes every file; the result's cone keeps only c.
  Fixture fx({{"a", "1\n2\n3\n"}, {"b", "b\n"}, {"c", "1\n2\n3\n"}},
             {{"a", "1\n2\nTHREE\n"}, {"b", "B\n"}, {"c", "1\n2\nTHREE\n"}});
  const cone::Cone only_c = cone::Cone::init(std::vector<std::string_view>{"c"}, {}).value();
  fx.root.put("c", "ONE\n2\n3\n");
  ASSERT_TRUE(io::unlinkAt(fx.root.fd(), "b"));
  {
    CarryPolicy policy(fx.repo, fx.target, fx.s, fx.root.fd(), &only_c);
    const std::vector<Divergence> d = {{"b", DivergenceKind::missing}, {"c", DivergenceKind::modified}};
    auto carries = policy.resolve(d);
    ASSERT_TRUE(carries) << fx.err;
    ASSERT_EQ(carries->size(), 2u);
    // Deleted here and left out there: it stays deleted, nothing is put back.
    EXPECT_EQ((*carries)[0].path, "b");
    EXPECT_FALSE((*carries)[0].after);
    // There is no working file to restore, so the before side is empty too.
    EXPECT_FALSE((*carries)[0].before);
    ASSERT_TRUE((*carries)[1].after);
    EXPECT_EQ((*carries)[1].after->bytes, "ONE\n2\nTHREE\n");
  }
  // An edit the cone leaves out would be written outside it (merged onto
  // the target) or dropped with the file: the update is refused instead.
  fx.root.put("a", "ONE\n2\n3\n");
  // A new policy, so that the refusal flag and the path lists do not carry over from the first
  // run.
  CarryPolicy policy(fx.repo, fx.target, fx.s, fx.root.fd(), &only_c);
  const std::vector<Divergence> d = {{"a", DivergenceKind::modified}, {"c", DivergenceKind::modified}};
  ASSERT_FALSE(policy.resolve(d));
  EXPECT_TRUE(policy.refused);
  fx.we.flush();
  EXPECT_EQ(fx.err,
            "yot update: cannot merge local changes to a\n"
            "yot update: 1 path(s) changed here and changed type or were removed there;\n"
            "commit or revert them, then update again\n");
}

// The target names 64 "e" characters as the content of a, and nothing is stored under that name.
// The failure sets refused as well, but the message speaks of the repository and names no path,
// and the closing advice to commit or revert is absent.
TEST(CarryPolicyBuild, ContentTheStoreLacksIsAFault) {
  Fixture fx({{"a", "a\n"}}, {{"a", "@" + std::string(64, 'e')}});
  fx.root.put("a", "edited\n");
  CarryPolicy policy(fx.repo, fx.target, fx.s, fx.root.fd());
  const std::vector<Divergence> d = {{"a", DivergenceKind::modified}};
  ASSERT_FALSE(policy.resolve(d));
  EXPECT_TRUE(policy.refused);
  fx.we.flush();
  EXPECT_EQ(fx.err, "yot update: cannot merge local changes: repository is corrupt\n");
}

// Unlike a refusal, a conflict lets resolve succeed, so the file with markers can be written. The
// failure appears only in the exit code of report, which has to be called after resolve has filled
// the conflict list.
TEST(CarryPolicyBuild, ConflictsAreReportedAndFailTheVerb) {
  Fixture fx({{"a", "1\n2\n3\n"}}, {{"a", "1\nTWO\n3\n"}});
  fx.root.put("a", "1\ntwo\n3\n");
  CarryPolicy policy(fx.repo, fx.target, fx.s, fx.root.fd());
  const std::vector<Divergence> d = {{"a", DivergenceKind::modified}};
  auto carries = policy.resolve(d);
  ASSERT_TRUE(carries);
  EXPECT_EQ(policy.conflicts, (std::vector<std::string>{"a"}));
  EXPECT_EQ(policy.report(fx.wo, fx.we), cli::Exit::failure);
  fx.we.flush();
  EXPECT_EQ(fx.err, "yot update: conflict in a\nyot update: 1 conflict(s); resolve them and commit\n");
}

}  // namespace
}  // namespace yot::cmd::worktree
