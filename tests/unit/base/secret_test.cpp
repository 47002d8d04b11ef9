/*
 * Checks that SecretBuffer has one owner for its bytes, grows without losing any and gives them up
 * when moved from, and that equalConstantTime answers as plain equality does. A std::string that
 * receives the same bytes serves as the reference.
 */
#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace yot::secret {
namespace {

static_assert(!std::is_copy_constructible_v<SecretBuffer>);
static_assert(!std::is_copy_assignable_v<SecretBuffer>);
static_assert(std::is_nothrow_move_constructible_v<SecretBuffer>);

TEST(SecretBuffer, GrowsKeepsBytesAndMovesOut) {
  SecretBuffer s;
  std::string expect;
  for (int i = 0; i < 300; ++i) {
    char c = static_cast<char>('a' + i % 26);
    s.push_back(c);
    expect.push_back(c);
  }
  // The length 5 is given because the text starts with a NUL: built from the bare literal, the
  // view would be empty and the append would test nothing.
  s.append(std::string_view("\0tail", 5));
  expect.append(std::string_view("\0tail", 5));
  EXPECT_EQ(s.view(), expect);

  SecretBuffer moved(std::move(s));
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.view(), expect);
  SecretBuffer other("x");
  // The target already holds "x", so this also checks that move assignment replaces old contents.
  other = std::move(moved);
  EXPECT_EQ(other.view(), expect);
  other.clear();
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(other.data(), nullptr);
}

TEST(SecretBuffer, EqualConstantTimeTable) {
  struct Case { std::string_view a, b; bool equal; };
  const Case cases[] = {
      {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false}, {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equalConstantTime(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace yot::secret
