// The info verb: the checkout block, or a description of named check-ins
// as text blocks or JSON Lines.
#include <algorithm>
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/tracking/verbs.hpp"
#include "model/repository.hpp"
#include "workspace/checkout.hpp"

namespace yot::cmd::history {

// What "yot info --help" and "yot help info" print.
extern const std::string_view kInfoHelp = R"yot(usage: yot info [NAME...] [-F text|json] [--no-cache]
                [-R <path>] [-h|--help]

Describe check-ins. Without NAME, describe the checkout the working tree
is on: the checkout block that 'yot status' prints, then the number of
check-ins in the repository.

With NAMEs, resolve each to one check-in and describe it. A NAME takes
every form that 'yot help names' lists; resolution follows recency, not
open-leaf status. A NAME of "-" reads names from standard input, one per
line. A name that does not resolve is reported and the rest are still
described. The text block gives the artifact name, then branch:, leaf:
(open, closed or no), parent:, merge:, cherrypick:, backout: and any
amended comment:, user: and date:.

With -F json each NAME gives one object per line, with the keys "name",
"hash", "branch", "leaf", "parent" (null for a root), "merge",
"cherrypick", "backout", and "comment", "user", "date" when amended; a
name that does not resolve gives {"name":NAME,"error":REASON}.

options:
  -F, --format FMT     text (the default) or json, for named check-ins
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  a name did not resolve, or operational failure (not a repository,
     unreadable state) — the diagnostic names it
  2  usage error (an unknown option, or no name given)
)yot";

// The options of info.
InfoResult parseInfoArgs(cli::Args args) {
  InfoResult res;
  InfoArgs& a = res.args;
  std::optional<std::string_view> format;
  const cli::FlagSpec specs[] = {
      {"--help", "-h", &a.help},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--format", "-F", &format},
  };
  // Fills the targets named in specs and leaves the other words in c.paths. Unknown options come
  // back as data, so the order of the checks below decides which outcome wins.
  cli::Collected c = cli::collectPositionals(args, specs);
  // Tested before unknown_option, so a recorded --help prints the help even when the same command
  // line also holds a bad option.
  if (a.help) return InfoResult{InfoResult::Kind::ok, helpOnly<InfoArgs>(), {}};
  if (c.unknown_option) return InfoResult{InfoResult::Kind::unknown_option, {}, *c.unknown_option};
  // The comparison is exact, so "JSON" is refused. A refused value shares the kind unknown_option,
  // and the word handed to runInfo's usage error is the value itself, not "--format".
  if (format) {
    if (*format == "text") a.format = InfoFormat::text;
    else if (*format == "json") a.format = InfoFormat::json;
    else return InfoResult{InfoResult::Kind::unknown_option, {}, *format};
  }
  // A "-" is still an ordinary word here; runInfo replaces it with the lines of standard input.
  a.names = std::move(c.paths);
  return res;
}

namespace {

constexpr std::string_view kVerb = "info";
// 8 MiB (8 * 1024 * 1024). The error text in runInfo spells the same number out, so the two must
// change together.
constexpr uint64_t kStdinLimit = 8388608;
using Rid = repostate::Rid;

// A JSON string: the quotation mark, the reverse solidus and control
// characters escaped, every other byte as it is.
void jsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the test below 0x20 and
    // index kHex out of range. As unsigned it is 195 and is copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string_view leafWord(const repostate::RepoState& state, Rid rid) {
  // Leaf status is asked first, so a check-in that is not a leaf reads "no" even if it carries an
  // active closed mark.
  if (!state.isLeaf(rid)) return "no";
  return state.hasActiveClosed(rid) ? "closed" : "open";
}

// The parents other than `primary`. Without a primary the comparison with an empty optional is
// true for each parent, so they are all listed.
std::vector<std::string_view> mergeParentsSorted(const repository::Repository& repo, Rid rid,
                                                 std::optional<Rid> primary) {
  std::vector<std::string_view> out;
  for (auto it = repo.state().parentsOf(rid); auto e = it.next();)
    if (e->rid != primary) out.push_back(repo.hashOf(e->rid));
  // Sorting by unsigned bytes makes the output independent of the order in which parentsOf yields
  // the parents.
  std::sort(out.begin(), out.end(), [](std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return out;
}

// Each word serves as tag name, text label and JSON key, and both renderers print them in this
// order.
constexpr std::string_view kOverrides[] = {"comment", "user", "date"};

void renderInfo(repository::Repository& repo, Rid rid, cli::Streams& s) {
  const auto& state = repo.state();
  // Pads the label to nine columns: "leaf:" has 5 characters and gets 4 spaces. The size test
  // keeps the unsigned subtraction from wrapping on a longer label, which gets no padding.
  auto label = [&](std::string_view l, std::string_view v) {
    s.out << l << std::string(l.size() < 9 ? 9 - l.size() : 0, ' ') << textutil::escapeControlsKeepingLines(v)
          << '\n';
  };
  s.out << repo.hashOf(rid) << '\n';
  label("branch:", repo.branchOf(rid));
  label("leaf:", leafWord(state, rid));
  const auto primary = state.primaryParentOf(rid);
  if (primary) label("parent:", repo.hashOf(*primary));
  for (auto m : mergeParentsSorted(repo, rid, primary)) label("merge:", m);
  // Picks stay in the order picksOf gives, with both signs mixed, and the target is printed as
  // recorded rather than resolved. "cherrypick:" is wider than label's column, so both prefixes
  // are padded to 12 by hand.
  for (const auto& p : state.picksOf(rid))
    s.out << (p.sign == artifact::QSign::cherrypick ? "cherrypick: " : "backout:    ")
          << textutil::escapeControls(p.target) << '\n';
  for (auto name : kOverrides) {
    if (auto v = state.activeTagValue(rid, name)) label(std::string(name) + ":", *v);
  }
}

// Builds the whole object in one string and writes it at the end. `given` is the NAME as it was
// asked for, so a reader can match the object to its request.
void renderInfoJson(repository::Repository& repo, std::string_view given, Rid rid, cli::Streams& s) {
  const auto& state = repo.state();
  std::string o = "{\"name\":";
  jsonString(o, given);
  o += ",\"hash\":";
  jsonString(o, repo.hashOf(rid));
  o += ",\"branch\":";
  jsonString(o, repo.branchOf(rid));
  o += ",\"leaf\":";
  jsonString(o, leafWord(state, rid));
  o += ",\"parent\":";
  const auto primary = state.primaryParentOf(rid);
  if (primary) jsonString(o, repo.hashOf(*primary));
  else o += "null";
  // The key is written even when the list is empty, giving "merge":[], so readers can rely on the
  // three array keys.
  auto array = [&](std::string_view key, const std::vector<std::string_view>& items) {
    o += ",\"";
    o += key;
    o += "\":[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) o.push_back(',');
      jsonString(o, items[i]);
    }
    o.push_back(']');
  };
  array("merge", mergeParentsSorted(repo, rid, primary));
  const auto picks = state.picksOf(rid);
  // One pass over the picks per sign, since JSON separates what the text block prints as one mixed
  // list.
  for (auto sign : {artifact::QSign::cherrypick, artifact::QSign::backout}) {
    std::vector<std::string_view> targets;
    for (const auto& p : picks)
      if (p.sign == sign) targets.push_back(p.target);
    array(sign == artifact::QSign::cherrypick ? "cherrypick" : "backout", targets);
  }
  for (auto name : kOverrides) {
    // Unlike the arrays, a key without an active value is left out altogether.
    if (auto v = state.activeTagValue(rid, name)) {
      o += ",\"";
      o += name;
      o += "\":";
      jsonString(o, *v);
    }
  }
  o += "}\n";
  s.out << o;
}

void renderInfoJsonError(cli::Writer& out, std::string_view name, std::string_view reason) {
  std::string o = "{\"name\":";
  jsonString(o, name);
  o += ",\"error\":";
  jsonString(o, reason);
  o += "}\n";
  // The limit covers the escaped line with its newline. Both reasons used by runInfo have nine
  // letters, which makes 32 bytes around the name, so 224 plain characters still fit. Beyond that
  // the fixed line replaces name and reason alike.
  if (o.size() > 256) o = "{\"name\":null,\"error\":\"name too long\"}\n";
  out << o;
}

// Without NAME: the checkout block and the number of check-ins.
cli::Exit describeCheckout(cli::Streams& s, bool no_cache) {
  std::optional<cli::Root> root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  auto ck = checkout::read(root->dir.get());
  // A failed read and an absent checkout end in the same message.
  if (!ck || !*ck) {
    s.err << "yot info: not an open checkout; name a check-in\n";
    return cli::Exit::failure;
  }
  const int rd = root->dir.get();
  cmd::noteInterrupted(s.err, kVerb, **ck);
  // With no version recorded there is nothing to look up, so this block is printed with a count of
  // 0 and the repository is never opened.
  if ((*ck)->version.empty()) {
    // The conditional yields a temporary string in both cases; binding it to a const reference
    // keeps it alive to the end of this block.
    const std::string& branch = (*ck)->branch.empty() ? std::string("trunk") : (*ck)->branch;
    s.out << "repository:   " << cmd::tracking::storePathOf(rd, root->abs) << "\n"
          << "local-root:   " << root->abs << "/\n"
          << "checkout:     none yet\n"
          << "tags:         " << textutil::escapeControls(branch) << "\n"
          << "check-ins:    0\n";
    return cli::Exit::ok;
  }
  // The text is gathered here and written only after openRepo succeeds, so a failure leaves no
  // partial block on standard output.
  std::string block;
  cmd::tracking::statusHeader(s.err, rd, root->abs, (*ck)->version, block);
  repository::Repository repo;
  cli::Root located;
  if (cmd::openRepo(s, kVerb, std::nullopt, no_cache, true, repo, located) != cli::Exit::ok)
    return cli::Exit::failure;
  block += "check-ins:    " + std::to_string(repo.state().checkinsByMtime().size()) + "\n";
  s.out << block;
  return cli::Exit::ok;
}

}  // namespace

cli::Exit runInfo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const InfoResult parsed = parseInfoArgs(args);
  if (parsed.kind == InfoResult::Kind::unknown_option)
    return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.word);
  const InfoArgs& a = parsed.args;
  if (a.help) {
    s.out << kInfoHelp;
    return cli::Exit::ok;
  }
  // Only a command line without any NAME gets here; a "-" that yields no names is a usage error
  // further down.
  if (a.names.empty()) return describeCheckout(s, a.no_cache);

  // Owned strings, because the buffer read from standard input dies with its loop iteration and
  // views into it would dangle.
  std::vector<std::string> names;
  for (std::string_view w : a.names) {
    if (w != "-") {
      names.emplace_back(w);
      continue;
    }
    // Asking for one byte more than the limit tells a full input from an oversized one: 8388608
    // bytes pass, 8388609 are refused.
    auto in = io::readToEnd(0, kStdinLimit + 1);
    if (!in || in->size() > kStdinLimit) {
      s.err << "yot info: cannot read names from stdin, or more than 8388608 bytes were given\n";
      return cli::Exit::failure;
    }
    for (textutil::Lines lines(*in); auto raw = lines.next();) {
      const std::string_view line = textutil::withoutTrailingCr(*raw);
      // Blank lines are skipped. The names land at the position of the "-" among the other words,
      // and a line holding just "-" is taken as a name, not as another read.
      if (!line.empty()) names.emplace_back(line);
    }
  }
  if (names.empty()) return cli::usageError(s.err, kVerb, cli::UsageKind::no_name);

  // Opened once for all names, and only after they are gathered, so usage and input errors are
  // reported without touching the repository.
  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  const bool json = a.format == InfoFormat::json;
  bool failed = false;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    auto rid = repo.resolve(name);
    if (!rid) {
      failed = true;
      // Any resolve error other than Ambiguous is reported as not found.
      const bool ambiguous = rid.error() == repository::Error::Ambiguous;
      // In JSON mode the error goes to standard output in the place of the object, so there is
      // still one line per name, in order. Text mode keeps it on standard error.
      if (json) {
        renderInfoJsonError(s.out, name, ambiguous ? "ambiguous" : "not found");
      } else if (ambiguous) {
        s.err << "yot info: name '" << textutil::escapeControls(name) << "' is ambiguous\n";
      } else {
        s.err << "yot info: check-in '" << textutil::escapeControls(name) << "' not found\n";
      }
      continue;
    }
    if (json) {
      renderInfoJson(repo, name, *rid, s);
    } else {
      if (i > 0) s.out << '\n';
      renderInfo(repo, *rid, s);
    }
  }
  // One unresolved name is enough for the failure status, though the others have been described.
  return failed ? cli::Exit::failure : cli::Exit::ok;
}



}  // namespace yot::cmd::history
