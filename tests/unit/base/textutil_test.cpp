// The line splitter that the list readers share: where lines start and end,
// and what a final line feed or a carriage return does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/textutil.hpp"

namespace yot::textutil {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (Lines lines(text); auto line = lines.next();) out.emplace_back(*line);
  return out;
}

TEST(TextUtil, LinesSplitAtLineFeeds) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view text;
    V lines;
  } cases[] = {
      {"", V{}},
      {"\n", V{""}},
      {"a", V{"a"}},
      {"a\n", V{"a"}},
      {"a\nb", V{"a", "b"}},
      {"a\n\nb\n", V{"a", "", "b"}},
      {"\n\n", V{"", ""}},
      {"a\r\nb\r", V{"a\r", "b\r"}},
      {std::string_view("a\0b\nc", 5), V{std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.lines) << c.text;
}

TEST(TextUtil, WithoutTrailingCr) {
  EXPECT_EQ(withoutTrailingCr("a\r"), "a");
  EXPECT_EQ(withoutTrailingCr("a\r\r"), "a");
  EXPECT_EQ(withoutTrailingCr("\ra"), "\ra");
  EXPECT_EQ(withoutTrailingCr("\r"), "");
  EXPECT_EQ(withoutTrailingCr(""), "");
}

}  // namespace
}  // namespace yot::textutil
