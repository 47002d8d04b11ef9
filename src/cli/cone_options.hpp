// The "=" forms of the cone options that clone, open and update share:
// "--cone=PATH", "--cone-not=PATH" (each up to 255 times) and one
// "--cone-file=FILE", as entries of a verb's option table and what each
// value does.
#pragma once

#include <string_view>

#include "cli/cli.hpp"

namespace yot::cli {

// Ids of the table entries; a verb's own ids stay below 100.
enum : int { kConeFile = 100, kCone, kConeNot };
inline constexpr FlagSpec kConeOptions[] = {
    {"--cone-file", std::nullopt, kConeFile, Takes::joined},
    {"--cone", std::nullopt, kCone, Takes::joined},
    {"--cone-not", std::nullopt, kConeNot, Takes::joined},
};

// Takes the value of the cone entry `id`. A fault goes to `fault`:
// `empty_value` naming the option for an empty value or a second
// --cone-file=, `too_many` naming the value past the 255th of its list.
// `ArgsT` has the members cone_file, cone_members, cone_len,
// cone_not_members and cone_not_len.
template <typename ArgsT, typename Fault, typename Kind>
void coneValue(int id, std::string_view v, ArgsT& a, bool& cone_file_seen, Fault& fault, Kind empty_value,
               Kind too_many) {
  if (id == kConeFile) {
    if (v.empty() || cone_file_seen)
      fault(empty_value, "--cone-file");
    else
      a.cone_file = v;
    cone_file_seen = true;
    return;
  }
  auto append = [&](std::string_view opt, auto& arr, size_t& len) {
    if (v.empty())
      fault(empty_value, opt);
    else if (len >= kMaxCone)
      fault(too_many, v);
    else
      arr[len++] = v;
  };
  if (id == kCone)
    append("--cone", a.cone_members, a.cone_len);
  else
    append("--cone-not", a.cone_not_members, a.cone_not_len);
}

}  // namespace yot::cli
