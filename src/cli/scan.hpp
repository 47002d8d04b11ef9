// The shared option scanner of the verbs and the override scan of -R.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/vocab.hpp"

namespace yot::cli {

// ---- the override scan -----------------------------------------------------------

struct Global {
  std::vector<std::string_view> args;
  std::optional<std::string_view> repo;
};

struct GlobalResult {
  enum class Kind : uint8_t { ok, missing_value, repeated_option, empty_value } kind = Kind::ok;
  Global global;          // for ok
  std::string_view word;  // the option word, for the faults
};

GlobalResult parseGlobalArgs(Args args);

// ---- the option scanner ------------------------------------------------------------------

// A borrowed callable: a pointer to a caller's function object and a
// trampoline. Never owns; the object must outlive every call.
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
 public:
  FnRef() = default;
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f)  // NOLINT: converts from any callable, as a function pointer would
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* obj_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

// How an option takes its value.
enum class Takes : uint8_t {
  by_target,       // a value slot takes `next`; a flag or an id takes nothing
  nothing,         // a flag
  next,            // the next word, whatever it looks like ("--" too)
  joined,          // only in the form "LONG=VALUE" (the value may be empty)
  bare_or_joined,  // "LONG" alone (no value) or "LONG=VALUE"
  // The next word before "--" that no entry above this one in the table
  // takes, this entry's own spellings included.
  pending,
  // As `pending`, except that this entry's own spellings renew the wait
  // instead of being its value.
  awaited,
};

// One option of a verb's table. Entries are tried in table order, which
// matters only for `pending` and `awaited` values.
struct FlagSpec {
  std::string_view long_;                  // e.g. "--dry-run"
  std::optional<std::string_view> short_{};  // e.g. "-n"
  // A flag sets its bool; a value goes into its slot; an id hands the
  // option to the verb's `take` hook.
  std::variant<bool*, std::optional<std::string_view>*, int> target;
  Takes takes = Takes::by_target;
  std::optional<std::string_view> alias{};  // a third spelling, e.g. "--dry-run" beside "--probe"
  bool once = false;                        // a second use is a repeated option naming `long_`

  int id() const { return std::get<int>(target); }
  bool spelled(std::string_view w) const {
    return w == long_ || (short_ && *short_ == w) || (alias && *alias == w);
  }
};

// The faults the scan finds itself.
enum class ScanFault : uint8_t { unknown_option, extra_argument, repeated_option };

// What a verb adds to its table. Only `fault` is required.
struct ScanHooks {
  // A fault, in scan order; verbs keep the first (see `FirstFault`).
  FnRef<void(ScanFault, std::string_view)> fault;
  // An operand, in order; false when the verb has no room for it (an extra
  // argument). Absent: the verb takes no operands.
  FnRef<bool(std::string_view)> operand{};
  // An entry whose target is an id: the word as written and its value
  // (absent for a flag, and for `bare_or_joined` without "=").
  FnRef<void(const FlagSpec&, std::string_view, std::optional<std::string_view>)> take{};
  // A value option whose value never came (the word as written). Absent:
  // the unknown option naming that word.
  FnRef<void(const FlagSpec&, std::string_view)> missing{};
  // False: no word after "--" is an operand (each is an extra argument).
  bool operands_after_dashdash = true;
  // False: "--" ends nothing; it is an option-shaped word like any other.
  bool dashdash_ends_options = true;
  // Asked before each word and before values still awaited are reported:
  // true ends the scan there (a verb whose first fault or help request
  // stops its scan). Absent: the scan runs to the end.
  FnRef<bool()> stop{};
};

// The one option-scanning loop of the verbs. Words are taken in order: a
// bare "--" ends the options and every later word is an operand; a word
// that spells an entry of `table` (exactly, or as "LONG=VALUE" for the
// joined forms) is that option; any other word of two bytes or more that
// begins with "-" is an unknown option; every other word (a lone "-" too)
// is an operand. Options after a fault still take effect, so that a verb
// can let a help request win. Allocates nothing. `pending` and `awaited`
// values are honoured for the first 64 entries of a table.
void scanOptions(Args args, std::span<const FlagSpec> table, const ScanHooks& hooks);

// The first fault of a scan in a verb's own kinds; later ones are dropped.
// `K` names at least `unknown_option` and `extra_argument`.
template <typename K>
struct FirstFault {
  std::optional<K> kind;
  std::string_view word;

  void operator()(K k, std::string_view w) {
    if (!kind) {
      kind = k;
      word = w;
    }
  }
  void operator()(ScanFault f, std::string_view w) { (*this)(of(f), w); }
  // The scan's own fault in `K`; a repetition is an unknown option where `K`
  // has no word for it.
  static constexpr K of(ScanFault f) {
    switch (f) {
      case ScanFault::extra_argument: return K::extra_argument;
      case ScanFault::repeated_option:
        if constexpr (requires { K::repeated_option; }) return K::repeated_option;
        else return K::unknown_option;
      case ScanFault::unknown_option: break;
    }
    return K::unknown_option;
  }
  explicit operator bool() const { return kind.has_value(); }
};

struct Offense {
  enum class Kind : uint8_t { unknown_option, extra_argument } kind;
  std::string_view word;
};

struct ScanResult {
  size_t positional_count = 0;
  std::optional<Offense> offense;
};

// Scans `args` against `specs` with `scanOptions`, storing operands into
// `operands` while it has room; the first fault is the offense. Allocates
// nothing.
ScanResult scanFlags(Args args, std::span<const FlagSpec> specs,
                     std::span<std::string_view> operands);

struct Collected {
  std::vector<std::string_view> paths;
  std::optional<std::string_view> unknown_option;
};
Collected collectPositionals(Args args, std::span<const FlagSpec> specs);

struct NoPositionalResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  bool help = false;
  std::string_view word;
};
NoPositionalResult parseNoPositionalArgs(Args args);

}  // namespace yot::cli
