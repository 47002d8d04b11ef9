// The "=" forms of the cone options that clone, open and update share:
// "--cone=PATH", "--cone-not=PATH" (each up to 255 times) and one
// "--cone-file=FILE", as entries of a verb's option table and what each
// value does.
#pragma once

#include <optional>
#include <string_view>

#include "cli/cli.hpp"
#include "cli/cone_file.hpp"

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

// What the scans of clone, open and update share beside their cone entries:
// the first fault in the verb's kinds, whether --cone-file= was seen, and
// the result that a help request or that fault decides. `Result` has
// `kind`, `word` and `args.help`, and its kinds `empty_value` and
// `too_many_cones`.
template <typename Result>
struct ConeScan {
  using Kind = typename Result::Kind;
  FirstFault<Kind> fault;
  bool cone_file_seen = false;

  // The value of the cone entry `id` into `a` (see coneValue).
  template <typename ArgsT>
  void take(int id, std::string_view v, ArgsT& a) {
    coneValue(id, v, a, cone_file_seen, fault, Kind::empty_value, Kind::too_many_cones);
  }
  // Help wins over every fault; nothing when neither was met.
  std::optional<Result> decided(bool help) const {
    Result r;
    if (help) {
      r.args.help = true;
      return r;
    }
    if (!fault) return std::nullopt;
    r.kind = *fault.kind;
    r.word = fault.word;
    return r;
  }
};

}  // namespace yot::cli
