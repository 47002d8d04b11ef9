// The one option-scanning loop and the scans built on it for the verbs
// without a table of their own: "--" ends the options, a lone "-" is an
// operand, the first fault wins, and a help request wins over faults.
#include "cli/scan.hpp"

#include <array>

namespace yot::cli {

static bool optionShaped(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }

static Takes takesOf(const FlagSpec& s) {
  // An explicit kind overrides the target. Left at by_target, an id entry counts as a flag, so its
  // take hook gets no value.
  if (s.takes != Takes::by_target) return s.takes;
  return std::holds_alternative<std::optional<std::string_view>*>(s.target) ? Takes::next
                                                                             : Takes::nothing;
}

void scanOptions(Args args, std::span<const FlagSpec> table, const ScanHooks& h) {
  // Entries past the 64th keep no state: they cannot wait for a value or
  // refuse a repetition.
  static constexpr size_t kStateful = 64;
  // Bit k belongs to table[k]: waiting marks an entry whose value is still to come, seen a once
  // entry already used.
  uint64_t waiting = 0, seen = 0;
  std::array<std::string_view, kStateful> armed{};  // the word that started each wait
  // Shifting a 64-bit value by 64 or more is undefined, so later entries get an empty mask, which
  // makes every test against it false.
  auto bit = [](size_t k) { return k < kStateful ? uint64_t{1} << k : 0; };
  auto deliver = [&](const FlagSpec& s, std::string_view word,
                     std::optional<std::string_view> value) {
    if (auto* flag = std::get_if<bool*>(&s.target)) {
      **flag = true;
    } else if (auto* slot = std::get_if<std::optional<std::string_view>*>(&s.target)) {
      // A repeated value option overwrites its slot, so the last value wins.
      if (value) **slot = *value;
    } else if (h.take) {
      h.take(s, word, value);
    }
  };
  auto missing = [&](const FlagSpec& s, std::string_view word) {
    if (h.missing)
      h.missing(s, word);
    else
      h.fault(ScanFault::unknown_option, word);
  };
  auto operand = [&](std::string_view w) {
    // With no operand hook, every operand becomes an extra argument.
    if (!h.operand || !h.operand(w)) h.fault(ScanFault::extra_argument, w);
  };
  bool options = true;
  const auto stopped = [&] { return h.stop && h.stop(); };
  for (size_t i = 0; i < args.size(); ++i) {
    if (stopped()) return;
    const std::string_view w = args[i];
    if (!options) {
      if (h.operands_after_dashdash)
        operand(w);
      else
        h.fault(ScanFault::extra_argument, w);
      continue;
    }
    if (w == "--" && h.dashdash_ends_options) {
      options = false;
      continue;
    }
    bool taken = false;
    for (size_t k = 0; k < table.size() && !taken; ++k) {
      const FlagSpec& s = table[k];
      const Takes t = takesOf(s);
      const uint64_t b = bit(k);
      // Tested before the spelling, so a pending entry takes even its own name as the value. Rows
      // above have already had their chance: in "--into --probe x" a --probe row above --into
      // stays a flag and x becomes the value.
      if (t == Takes::pending && (waiting & b)) {
        waiting &= ~b;
        deliver(s, armed[k], w);
        taken = true;
        break;
      }
      std::optional<std::string_view> joined;
      bool named = false;
      if (t == Takes::joined || t == Takes::bare_or_joined) {
        const size_t n = s.long_.size();
        // The "=" must follow the name directly: "--opt=" gives an empty value, while "--optional"
        // does not match "--opt".
        if (w.size() > n && w.starts_with(s.long_) && w[n] == '=') {
          joined = w.substr(n + 1);
          named = true;
        } else {
          named = t == Takes::bare_or_joined && s.spelled(w);
        }
      } else {
        named = s.spelled(w);
      }
      if (named) {
        taken = true;
        if (s.once && b) {
          // The refused repetition consumes no value, so a word following it is scanned on its
          // own.
          if (seen & b) {
            h.fault(ScanFault::repeated_option, s.long_);
            break;
          }
          seen |= b;
        }
        switch (t) {
          case Takes::by_target:
          case Takes::nothing: deliver(s, w, std::nullopt); break;
          case Takes::next:
            if (i + 1 < args.size())
              deliver(s, w, args[++i]);
            else
              missing(s, w);
            break;
          case Takes::joined:
          case Takes::bare_or_joined: deliver(s, w, joined); break;
          case Takes::pending:
          case Takes::awaited:
            // Without a state bit the wait cannot be remembered, so the value is reported missing
            // at once.
            if (b) {
              waiting |= b;
              armed[k] = w;
            } else {
              missing(s, w);
            }
            break;
        }
        break;
      }
      // Reached only when the word is not this entry's own spelling; that case renewed the wait
      // above and replaced the armed word.
      if (t == Takes::awaited && (waiting & b)) {
        waiting &= ~b;
        deliver(s, armed[k], w);
        taken = true;
      }
    }
    if (taken) continue;
    if (optionShaped(w))
      h.fault(ScanFault::unknown_option, w);
    else
      operand(w);
  }
  // Asked again because the last word may have caused the stop, and no missing value may be
  // reported after that.
  if (stopped()) return;
  // Words after "--" never reach the table, so a wait open at that point ends here. Reports follow
  // table order, not the order of the words.
  for (size_t k = 0; k < table.size() && k < kStateful; ++k)
    if (waiting & bit(k)) missing(table[k], armed[k]);
}

ScanResult scanFlags(Args args, std::span<const FlagSpec> specs,
                     std::span<std::string_view> operands) {
  ScanResult res;
  FirstFault<Offense::Kind> fault;
  scanOptions(args, specs,
              {.fault = fault, .operand = [&](std::string_view w) {
                 // Refusing a word when the span is full makes it an extra argument; the count
                 // never exceeds the span's size.
                 if (res.positional_count >= operands.size()) return false;
                 operands[res.positional_count++] = w;
                 return true;
               }});
  if (fault) res.offense = Offense{*fault.kind, fault.word};
  return res;
}

Collected collectPositionals(Args args, std::span<const FlagSpec> specs) {
  Collected c;
  FirstFault<Offense::Kind> fault;
  // The hook accepts every operand, so a fault here comes from an option, a missing value
  // included. The lambda is only borrowed, but lives until the call returns.
  scanOptions(args, specs, {.fault = fault, .operand = [&](std::string_view w) {
                              c.paths.push_back(w);
                              return true;
                            }});
  if (fault) c.unknown_option = fault.word;
  return c;
}

NoPositionalResult parseNoPositionalArgs(Args args) {
  using K = NoPositionalResult::Kind;
  NoPositionalResult res;
  const FlagSpec table[] = {{"--help", "-h", &res.help}};
  FirstFault<K> fault;
  scanOptions(args, table, {.fault = fault});
  // The scan runs on past a fault, so a later --help still lands here and returns kind ok.
  if (res.help || !fault) return res;
  return NoPositionalResult{*fault.kind, false, fault.word};
}

}  // namespace yot::cli
