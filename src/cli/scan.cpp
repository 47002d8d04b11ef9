// The one option-scanning loop and the scanners of the verbs without a file
// of their own: "--" ends the options, a lone "-" is an operand, the first
// fault wins, and a help request wins over faults.
#include "text/truth.hpp"
#include "cli/cli.hpp"
#include "cli/cone_options.hpp"
#include "base/io.hpp"
#include "settings/settings.hpp"
#include "base/textutil.hpp"

namespace yot::cli {

static bool optionShaped(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }

static Takes takesOf(const FlagSpec& s) {
  if (s.takes != Takes::by_target) return s.takes;
  return std::holds_alternative<std::optional<std::string_view>*>(s.target) ? Takes::next
                                                                             : Takes::nothing;
}

void scanOptions(Args args, std::span<const FlagSpec> table, const ScanHooks& h) {
  // Entries past the 64th keep no state: they cannot wait for a value or
  // refuse a repetition.
  static constexpr size_t kStateful = 64;
  uint64_t waiting = 0, seen = 0;
  std::array<std::string_view, kStateful> armed{};  // the word that started each wait
  auto bit = [](size_t k) { return k < kStateful ? uint64_t{1} << k : 0; };
  auto deliver = [&](const FlagSpec& s, std::string_view word,
                     std::optional<std::string_view> value) {
    if (auto* flag = std::get_if<bool*>(&s.target)) {
      **flag = true;
    } else if (auto* slot = std::get_if<std::optional<std::string_view>*>(&s.target)) {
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
  if (stopped()) return;
  for (size_t k = 0; k < table.size() && k < kStateful; ++k)
    if (waiting & bit(k)) missing(table[k], armed[k]);
}

ScanResult scanFlags(Args args, std::span<const FlagSpec> specs,
                     std::span<std::string_view> operands) {
  ScanResult res;
  FirstFault<Offense::Kind> fault;
  scanOptions(args, specs,
              {.fault = fault, .operand = [&](std::string_view w) {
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
  if (res.help || !fault) return res;
  return NoPositionalResult{*fault.kind, false, fault.word};
}

SubmanifestResult parseSubmanifestArgs(Args args) {
  using K = SubmanifestResult::Kind;
  SubmanifestResult res;
  SubmanifestArgs& a = res.args;
  FirstFault<K> fault;
  bool help = false;
  bool have_action = false;
  unsigned convert_operands = 0;
  auto operand = [&](std::string_view w) {
    if (!have_action) {
      static constexpr std::pair<std::string_view, SubmanifestAction> actions[] = {
          {"show", SubmanifestAction::show},       {"enable", SubmanifestAction::enable},
          {"disable", SubmanifestAction::disable}, {"retune", SubmanifestAction::retune},
          {"analyze", SubmanifestAction::analyze}, {"convert", SubmanifestAction::convert}};
      for (auto& [name, act] : actions) {
        if (name == w) {
          a.action = act;
          have_action = true;
          return true;
        }
      }
      return false;
    }
    if (a.action == SubmanifestAction::convert && convert_operands < 2) {
      (convert_operands++ == 0 ? a.src : a.dest) = w;
      return true;
    }
    return false;
  };
  enum : int { kK };
  const FlagSpec table[] = {
      {"--help", "-h", &help},
      {"--k", std::nullopt, kK, Takes::next},
      {"--names", std::nullopt, &a.names_path},
      {"--replay-all", std::nullopt, &a.replay_all},
  };
  scanOptions(args, table,
              {.fault = fault,
               .operand = operand,
               .take =
                   [&](const FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                     auto n = textutil::parseUnsigned(*v, true);
                     if (!n || *n > 255)
                       fault(K::bad_k, *v);
                     else
                       a.k = static_cast<uint8_t>(*n);
                   },
               .missing =
                   [&](const FlagSpec& s, std::string_view w) {
                     fault(std::holds_alternative<int>(s.target) ? K::bad_k : K::missing_value, w);
                   }});
  if (help) {
    SubmanifestResult h;
    h.args.help = true;
    return h;
  }
  if (fault) return SubmanifestResult{*fault.kind, {}, fault.word};
  return res;
}

// The target directory a clone derives from its URL, or nothing.
static std::optional<std::string_view> dirFromUrl(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url = url.substr(p + 3);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto comp = url.substr(slash + 1);
  if (comp.size() >= 7 && comp.ends_with(".fossil")) comp.remove_suffix(7);
  if (comp.empty() || comp == "." || comp == ".." ||
      comp.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  return comp;
}

CloneResult parseCloneArgs(Args args) {
  using K = CloneResult::Kind;
  CloneResult res;
  CloneArgs& a = res.args;
  ConeScan<CloneResult> scan;
  bool help = false, no_open = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands == 0)
      a.url = w;
    else if (n_operands == 1)
      a.dir = w;
    ++n_operands;
    return n_operands <= 2;
  };
  const FlagSpec table[] = {
      {"--help", "-h", &help},
      {"--once", std::nullopt, &a.once},
      {"--no-open", std::nullopt, &no_open},
      {"--user", std::nullopt, &a.user},
      {"--password", std::nullopt, &a.password},
      kConeOptions[0],
      kConeOptions[1],
      kConeOptions[2],
  };
  scanOptions(args, table,
              {.fault = scan.fault,
               .operand = operand,
               .take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
                 scan.take(s.id(), *v, a);
               }});
  if (no_open) a.open = false;
  if (auto d = scan.decided(help)) return *d;
  if (n_operands == 0) {
    CloneResult f;
    f.kind = K::no_url;
    return f;
  }
  if (n_operands == 1) {
    auto d = dirFromUrl(a.url);
    if (!d) {
      CloneResult f;
      f.kind = K::no_dir;
      return f;
    }
    a.dir = *d;
  }
  return res;
}

OpenResult parseOpenArgs(Args args) {
  using K = OpenResult::Kind;
  OpenResult res;
  OpenArgs& a = res.args;
  ConeScan<OpenResult> scan;
  auto& fault = scan.fault;
  bool help = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands++ != 0) return false;
    a.checkin = w;
    return true;
  };
  enum : int { kManifest, kStore };
  const FlagSpec table[] = {
      {"--help", "-h", &help},
      {.long_ = "--manifest", .target = kManifest, .takes = Takes::bare_or_joined, .once = true},
      {.long_ = "--store", .target = kStore, .takes = Takes::joined, .once = true},
      kConeOptions[0],
      kConeOptions[1],
      kConeOptions[2],
  };
  auto take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
    switch (s.id()) {
      case kManifest:
        if (!v)
          a.manifest = "ru";
        else if (v->empty())
          fault(K::empty_value, "--manifest");
        else if (truth::isFalse(*v))
          a.manifest = "-";
        else if (truth::isTruth(*v))
          a.manifest = "ru";
        else if (auto c = truth::canonicalManifest(*v))
          a.manifest = *c;
        else
          fault(K::bad_manifest, *v);
        break;
      case kStore:
        if (v->empty())
          fault(K::empty_value, "--store");
        else
          a.store = *v;
        break;
      default: scan.take(s.id(), *v, a);
    }
  };
  scanOptions(args, table, {.fault = fault, .operand = operand, .take = take});
  if (auto d = scan.decided(help)) return *d;
  return res;
}

SettingsResult parseSettingsArgs(Args args) {
  SettingsResult res;
  auto& a = res.args;
  FirstFault<SettingsResult::Kind> fault;
  unsigned n = 0;
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--global", std::nullopt, &a.global},
      {"--changed", std::nullopt, &a.changed},
      {"--value", std::nullopt, &a.value_only},
  };
  scanOptions(args, table, {.fault = fault, .operand = [&](std::string_view w) {
                              if (n == 0)
                                a.name = w;
                              else if (n == 1)
                                a.value = w;
                              return ++n <= 2;
                            }});
  if (!a.help && fault) {
    res.kind = *fault.kind;
    res.word = fault.word;
  }
  return res;
}


std::optional<ConeFileLens> appendConeFile(Arena& arena, std::string_view path,
                                           std::span<std::string_view, kMaxCone> members,
                                           size_t members_len,
                                           std::span<std::string_view, kMaxCone> not_members,
                                           size_t not_members_len) {
  static constexpr uint64_t kLimit = 1048576;
  auto bytes = io::readFileAt(io::cwd, std::string(path), kLimit);
  if (!bytes) return std::nullopt;
  std::string_view text = arena.keep(std::move(*bytes));
  ConeFileLens lens{members_len, not_members_len};
  for (textutil::Lines lines(text); auto raw = lines.next();) {
    const std::string_view line = textutil::trimBlanks(*raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '!') {
      auto rest = line.substr(1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (rest.empty() || lens.not_members >= kMaxCone) return std::nullopt;
      not_members[lens.not_members++] = rest;
    } else {
      if (lens.members >= kMaxCone) return std::nullopt;
      members[lens.members++] = line;
    }
  }
  return lens;
}

}  // namespace yot::cli
