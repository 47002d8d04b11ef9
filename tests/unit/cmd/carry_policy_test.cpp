// The update's carry policy: what becomes of each locally diverged path,
// from its three sides (the current check-in's version, the working file,
// the target's version).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/worktree/carry.hpp"

namespace yot::cmd::checkout {
namespace {

using K = CarryDecision::Kind;
using artifact::FileMode;

struct Case {
  std::string what;
  std::optional<std::string> base;
  std::optional<std::string> current;
  std::optional<std::string> other;
  K kind;
  std::optional<std::string> after;  // the bytes the path holds afterwards (none: removed)
  FileMode current_mode = FileMode::regular;
  FileMode other_mode = FileMode::regular;
  bool unsupported = false;
  FileMode after_mode = FileMode::regular;
};

TEST(CarryPolicy, LocalEditCases) {
  const std::string base = "a\nb\nc\nd\ne\n";
  const std::string here = "a\nB\nc\nd\ne\n";     // line 2 edited here
  const std::string there = "a\nb\nc\nd\nE\n";    // line 5 edited there
  const std::string both = "a\nB\nc\nd\nE\n";     // the two merged
  const std::string clash = "a\nX\nc\nd\ne\n";    // line 2 edited there too
  const std::string added_here = "mine\n";
  const std::string added_there = "theirs\n";
  const std::string binary_here = std::string("bin\0here\n", 9);
  const std::string binary_base = std::string("bin\0base\n", 9);
  const std::string binary_there = std::string("bin\0there\n", 10);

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
  };
  for (const Case& c : cases) {
    std::optional<CarrySide> cur, oth;
    if (c.current) cur = CarrySide{*c.current, c.current_mode};
    if (c.other) oth = CarrySide{*c.other, c.other_mode};
    const std::optional<std::string_view> b = c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
    const CarryDecision d = decideCarry(b, cur, oth, c.unsupported);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    if (c.kind == K::carry) {
      ASSERT_EQ(d.after.has_value(), c.after.has_value()) << c.what;
      if (c.after) {
        EXPECT_EQ(d.after->bytes, *c.after) << c.what;
        EXPECT_EQ(d.after->mode, c.after_mode) << c.what;
      }
    }
    if (c.kind == K::conflict) {
      ASSERT_TRUE(d.after) << c.what;
      EXPECT_NE(d.after->bytes.find("<<<<<<< "), std::string::npos) << c.what;
      EXPECT_NE(d.after->bytes.find(">>>>>>> "), std::string::npos) << c.what;
      // A whole-file envelope holds both sides whole: nothing local is lost.
      if (c.what.find("whole-file") != std::string::npos) {
        EXPECT_NE(d.after->bytes.find(*c.current), std::string::npos) << c.what;
        EXPECT_NE(d.after->bytes.find(*c.other), std::string::npos) << c.what;
      }
    }
  }
}

TEST(CarryPolicy, TextConflictKeepsBothSidesOfTheRegion) {
  const CarryDecision d = decideCarry(std::string_view("a\nb\nc\n"), CarrySide{"a\nmine\nc\n"},
                                      CarrySide{"a\ntheirs\nc\n"});
  ASSERT_EQ(d.kind, K::conflict);
  ASSERT_TRUE(d.after);
  EXPECT_NE(d.after->bytes.find("mine\n"), std::string::npos);
  EXPECT_NE(d.after->bytes.find("theirs\n"), std::string::npos);
  EXPECT_TRUE(d.after->bytes.starts_with("a\n"));
  EXPECT_TRUE(d.after->bytes.ends_with("c\n"));
}

}  // namespace
}  // namespace yot::cmd::checkout
