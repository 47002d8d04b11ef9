// The table-driven option scanner and the hand-written parsers of the verbs
// that share the command-line conventions: "--" ends the options, a lone "-"
// is an operand, the first fault wins, and a help request wins over faults.
#include "cli/cli.hpp"
#include "base/io.hpp"
#include "settings/settings.hpp"
#include "base/textutil.hpp"

namespace yot::cli {

// The length test comes first, so an empty word is not indexed and a lone "-" counts as an
// operand. "--" has this shape too, which is why the scanners test for it before they ask.
static bool optionShaped(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }

// Options are stored through the pointers in the table, operands into the caller's span. The scan
// goes on after an offense, so a help flag further right is still set.
ScanResult scanFlags(Args args, std::span<const FlagSpec> specs,
                     std::span<std::string_view> operands) {
  ScanResult res;
  auto offend = [&](Offense::Kind k, std::string_view w) {
    if (!res.offense) res.offense = Offense{k, w};
  };
  auto operand = [&](std::string_view w) {
    // The span's size is the limit on operands: with room for 2, a third word leaves
    // positional_count at 2 and becomes the offense.
    if (res.positional_count < operands.size())
      operands[res.positional_count++] = w;
    else
      offend(Offense::Kind::extra_argument, w);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    auto w = args[i];
    // From here on the words are operands even when they begin with "-", and the "--" itself is
    // dropped.
    if (w == "--") {
      for (size_t j = i + 1; j < args.size(); ++j) operand(args[j]);
      break;
    }
    const FlagSpec* spec = nullptr;
    for (const auto& s : specs) {
      // Spellings are compared whole, so "--message=x" matches no row and ends as an unknown
      // option.
      if (s.long_ == w || (s.short_ && *s.short_ == w)) {
        spec = &s;
        break;
      }
    }
    if (spec) {
      if (auto* flag = std::get_if<bool*>(&spec->target)) {
        **flag = true;
      } else {
        auto* value = std::get<std::optional<std::string_view>*>(spec->target);
        // A value option in the last place is reported under its own name. Otherwise the next word
        // is used up unseen: in "-m -- x" the message is "--" and x is an operand.
        if (i + 1 >= args.size()) {
          offend(Offense::Kind::unknown_option, w);
        } else {
          *value = args[++i];
        }
      }
      continue;
    }
    if (optionShaped(w)) {
      offend(Offense::Kind::unknown_option, w);
      continue;
    }
    operand(w);
  }
  return res;
}

Collected collectPositionals(Args args, std::span<const FlagSpec> specs) {
  // One slot per word is enough for whatever mix comes, so scanFlags cannot run out of room and an
  // offense here is an option fault. That is what lets the result call it unknown_option.
  std::vector<std::string_view> buf(args.size());
  auto r = scanFlags(args, specs, buf);
  buf.resize(r.positional_count);
  buf.shrink_to_fit();
  Collected c;
  c.paths = std::move(buf);
  if (r.offense) c.unknown_option = r.offense->word;
  return c;
}

// The first fault is held back until the loop ends, because a help request further right wins over
// it. Words behind "--" are not searched for help, so "-- -h" reports -h as an extra argument.
NoPositionalResult parseNoPositionalArgs(Args args) {
  NoPositionalResult res;
  std::optional<NoPositionalResult> fault;
  for (size_t i = 0; i < args.size(); ++i) {
    auto w = args[i];
    if (w == "--") {
      if (!fault && i + 1 < args.size())
        fault = NoPositionalResult{NoPositionalResult::Kind::extra_argument, false, args[i + 1]};
      break;
    }
    if (w == "-h" || w == "--help") {
      res.help = true;
      return res;
    }
    if (!fault)
      fault = NoPositionalResult{optionShaped(w) ? NoPositionalResult::Kind::unknown_option
                                                 : NoPositionalResult::Kind::extra_argument,
                                 false, w};
  }
  if (fault) return *fault;
  return res;
}

// The first operand picks the action; only convert takes more. Options are accepted before or
// after it, and their fit with the action is not checked here.
SubmanifestResult parseSubmanifestArgs(Args args) {
  SubmanifestResult res;
  SubmanifestArgs& a = res.args;
  std::optional<SubmanifestResult> fault;
  bool help = false;
  auto offend = [&](SubmanifestResult::Kind k, std::string_view w) {
    if (!fault) fault = SubmanifestResult{k, {}, w};
  };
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
          return;
        }
      }
      // have_action stays false, so a later word may still choose the action, though this fault
      // decides the result.
      offend(SubmanifestResult::Kind::extra_argument, w);
      return;
    }
    // The first word after convert is the source, the second the destination, and a third falls
    // through to the fault.
    if (a.action == SubmanifestAction::convert && convert_operands < 2) {
      (convert_operands++ == 0 ? a.src : a.dest) = w;
      return;
    }
    offend(SubmanifestResult::Kind::extra_argument, w);
  };
  bool operands_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    auto w = args[i];
    if (operands_only) {
      operand(w);
      continue;
    }
    if (w == "--") {
      operands_only = true;
    } else if (w == "-h" || w == "--help") {
      help = true;
    } else if (w == "--k") {
      if (i + 1 >= args.size()) {
        offend(SubmanifestResult::Kind::bad_k, w);
        continue;
      }
      auto v = args[++i];
      auto n = textutil::parseUnsigned(v, true);
      // 255 is the largest number the uint8_t field holds; 256 would become 0 in the cast below.
      if (!n || *n > 255)
        offend(SubmanifestResult::Kind::bad_k, v);
      else
        a.k = static_cast<uint8_t>(*n);
    } else if (w == "--names") {
      if (i + 1 >= args.size()) {
        offend(SubmanifestResult::Kind::missing_value, w);
        continue;
      }
      a.names_path = args[++i];
    } else if (w == "--replay-all") {
      a.replay_all = true;
    } else if (optionShaped(w)) {
      offend(SubmanifestResult::Kind::unknown_option, w);
    } else {
      operand(w);
    }
  }
  // The help result is built afresh, so options read on the way do not travel with it. Help is
  // tested before the fault, which gives it priority.
  if (help) {
    SubmanifestResult h;
    h.args.help = true;
    return h;
  }
  if (fault) return *fault;
  return res;
}

// Handles the "=" form cone options shared by clone and open. Returns true
// when `w` was one of them; a fault is reported through `offend`.
template <typename ArgsT, typename Offend, typename Kind>
static bool coneOption(std::string_view w, ArgsT& a, bool& cone_file_seen, Offend offend,
                       Kind empty_value, Kind too_many) {
  if (w.starts_with("--cone-file=")) {
    // 12 is the length of "--cone-file=", as 7 and 11 below are the lengths of their prefixes.
    auto v = w.substr(12);
    if (v.empty() || cone_file_seen)
      offend(empty_value, "--cone-file");
    else
      a.cone_file = v;
    // Set even after an empty value, so a second --cone-file= counts as a repeat.
    cone_file_seen = true;
    return true;
  }
  auto append = [&](std::string_view v, std::string_view opt, auto& arr, size_t& len) {
    if (v.empty())
      offend(empty_value, opt);
    else if (len >= kMaxCone)
      offend(too_many, v);
    else
      arr[len++] = v;
  };
  if (w.starts_with("--cone=")) {
    append(w.substr(7), "--cone", a.cone_members, a.cone_len);
    return true;
  }
  if (w.starts_with("--cone-not=")) {
    append(w.substr(11), "--cone-not", a.cone_not_members, a.cone_not_len);
    return true;
  }
  return false;
}

// The target directory a clone derives from its URL, or nothing.
static std::optional<std::string_view> dirFromUrl(std::string_view url) {
  // For "host/x/app.fossil/" the steps give "host/x/app.fossil", then "app.fossil", then "app".
  // The result is a view into the URL, so it lives as long as the word it came from.
  if (auto p = url.find("://"); p != std::string_view::npos) url = url.substr(p + 3);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  // Without a slash there is only a host, which is no repository name.
  if (slash == std::string_view::npos) return std::nullopt;
  auto comp = url.substr(slash + 1);
  // A component that is just ".fossil" becomes empty and is refused by the next test.
  if (comp.size() >= 7 && comp.ends_with(".fossil")) comp.remove_suffix(7);
  if (comp.empty() || comp == "." || comp == ".." ||
      comp.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  return comp;
}

// Faults are collected first and the missing parts judged last, so a wrong option is reported
// before a missing URL. With one operand the directory is derived from the URL; with two the given
// one is used.
CloneResult parseCloneArgs(Args args) {
  using K = CloneResult::Kind;
  CloneResult res;
  CloneArgs& a = res.args;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault = std::pair{k, w};
  };
  bool help = false, cone_file_seen = false, operands_only = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands == 0)
      a.url = w;
    else if (n_operands == 1)
      a.dir = w;
    else
      offend(K::extra_argument, w);
    // Counts refused words too; the tests after the loop depend on 0 and 1 being exact.
    ++n_operands;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    auto w = args[i];
    if (operands_only) {
      operand(w);
      continue;
    }
    if (w == "--") {
      operands_only = true;
    } else if (w == "-h" || w == "--help") {
      help = true;
    } else if (w == "--once") {
      a.once = true;
    } else if (w == "--no-open") {
      a.open = false;
    } else if (w == "--user" || w == "--password") {
      if (i + 1 >= args.size()) {
        offend(K::unknown_option, w);
        continue;
      }
      (w == "--user" ? a.user : a.password) = args[++i];
    } else if (coneOption(w, a, cone_file_seen, offend, K::empty_value, K::too_many_cones)) {
    } else if (optionShaped(w)) {
      offend(K::unknown_option, w);
    } else {
      operand(w);
    }
  }
  if (help) {
    CloneResult h;
    h.args.help = true;
    return h;
  }
  if (fault) {
    CloneResult f;
    f.kind = fault->first;
    f.word = fault->second;
    return f;
  }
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

// Each of --manifest and --store may be given once; their seen flags are set before the value is
// judged, so a repeat after a bad value is still a repeat.
OpenResult parseOpenArgs(Args args) {
  using K = OpenResult::Kind;
  OpenResult res;
  OpenArgs& a = res.args;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault = std::pair{k, w};
  };
  bool help = false, cone_file_seen = false, operands_only = false;
  bool manifest_seen = false, store_seen = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands++ == 0)
      a.checkin = w;
    else
      offend(K::extra_argument, w);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    auto w = args[i];
    if (operands_only) {
      operand(w);
      continue;
    }
    if (w == "--") {
      operands_only = true;
    } else if (w == "-h" || w == "--help") {
      help = true;
    } else if (w == "--manifest" || w.starts_with("--manifest=")) {
      if (manifest_seen) {
        offend(K::repeated_option, "--manifest");
        continue;
      }
      manifest_seen = true;
      // The bare option means the same as a true value. The letters "ru" are already in canonical
      // order.
      if (w == "--manifest") {
        a.manifest = "ru";
        continue;
      }
      auto v = w.substr(11);
      if (v.empty())
        offend(K::empty_value, "--manifest");
      else if (settings::isFalse(v))
        a.manifest = "-";
      else if (settings::isTruth(v))
        a.manifest = "ru";
      else if (auto c = canonicalManifest(v))
        a.manifest = *c;
      else
        offend(K::bad_manifest, v);
    } else if (w.starts_with("--store=")) {
      if (store_seen) {
        offend(K::repeated_option, "--store");
        continue;
      }
      store_seen = true;
      auto v = w.substr(8);
      if (v.empty())
        offend(K::empty_value, "--store");
      else
        a.store = v;
    } else if (coneOption(w, a, cone_file_seen, offend, K::empty_value, K::too_many_cones)) {
    } else if (optionShaped(w)) {
      offend(K::unknown_option, w);
    } else {
      operand(w);
    }
  }
  if (help) {
    OpenResult h;
    h.args.help = true;
    return h;
  }
  if (fault) {
    OpenResult f;
    f.kind = fault->first;
    f.word = fault->second;
    return f;
  }
  return res;
}

// One counter places the operands: name, then value, then a fault. The words behind "--" skip the
// option tests, so a value may begin with "-".
SettingsResult parseSettingsArgs(Args args) {
  SettingsResult res;
  auto& a = res.args;
  std::optional<std::pair<SettingsResult::Kind, std::string_view>> fault;
  unsigned n = 0;
  bool operands_only = false;
  for (auto w : args) {
    if (!operands_only) {
      if (w == "--") {
        operands_only = true;
        continue;
      }
      if (w == "-h" || w == "--help") {
        a.help = true;
        continue;
      }
      if (w == "--global") {
        a.global = true;
        continue;
      }
      if (w == "--changed") {
        a.changed = true;
        continue;
      }
      if (w == "--value") {
        a.value_only = true;
        continue;
      }
      if (optionShaped(w)) {
        if (!fault) fault = std::pair{SettingsResult::Kind::unknown_option, w};
        continue;
      }
    }
    if (n == 0)
      a.name = w;
    else if (n == 1)
      a.value = w;
    else if (!fault)
      fault = std::pair{SettingsResult::Kind::extra_argument, w};
    ++n;
  }
  // With help the kind and word keep their defaults, while the other flags stay in the result.
  if (!a.help && fault) {
    res.kind = fault->first;
    res.word = fault->second;
  }
  return res;
}

// Indexed by a bit set: r adds 1, u adds 2, t adds 4. The order of the entries is therefore part
// of the code below.
const std::array<std::string_view, 8> kCanonicalManifest = {"",  "r",  "u",  "ru",
                                                            "t", "rt", "ut", "rut"};

// Order and repeats of letters do not matter: "tur" gives 4, 2 and 1, so entry 7, "rut"; "rr"
// gives entry 1, "r". An empty text is refused, since it would otherwise select the empty entry.
std::optional<std::string_view> canonicalManifest(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned set = 0;
  for (char c : s) {
    if (c == 'r')
      set |= 1;
    else if (c == 'u')
      set |= 2;
    else if (c == 't')
      set |= 4;
    else
      return std::nullopt;
  }
  return kCanonicalManifest[set];
}

std::optional<ConeFileLens> appendConeFile(Arena& arena, std::string_view path,
                                           std::span<std::string_view, kMaxCone> members,
                                           size_t members_len,
                                           std::span<std::string_view, kMaxCone> not_members,
                                           size_t not_members_len) {
  static constexpr uint64_t kLimit = 1048576;
  auto bytes = io::readFileAt(io::cwd, std::string(path), kLimit);
  if (!bytes) return std::nullopt;
  // The arena has to own the bytes before they are cut, because the caller's arrays receive views
  // into them.
  std::string_view text = arena.keep(std::move(*bytes));
  ConeFileLens lens{members_len, not_members_len};
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // A last line without a line feed is read like the others; the text is then emptied, which
    // ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = textutil::trimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '!') {
      auto rest = line.substr(1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // The count is tested before the store, so the write stays inside the array's 255 places.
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
