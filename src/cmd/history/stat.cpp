// The stat verb: an exact accounting of the store file's bytes by frame
// kind, read from the frames themselves, or the list of stored names.
#include <algorithm>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "cmd/history/store_report.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/report.hpp"
#include "store/storestat.hpp"

namespace yot::cmd::history {

// What "yot stat --help" and "yot help stat" print.
extern const std::string_view kStatHelp = R"yot(usage: yot stat [--artifacts] [--type=full|delta] [-R <path>] [-h|--help]

Report what the store file holds: the project code and hash policy, then
an exact accounting of the file's bytes by frame kind, every number read
from the frames themselves. store-bytes is header-bytes plus
content-bytes, frame-overhead-bytes, config-bytes, shun-bytes and
user-bytes; full-form-bytes plus delta-bytes is content-bytes.

With --artifacts the stored artifact names are listed instead, one per
line, in ascending order. No working tree is needed with -R.

options:
      --artifacts      list the stored artifact names instead of the report
      --type=KIND      with --artifacts: full (stored whole) or delta only
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The --type filter.
enum class StatType : uint8_t { all = 0, full = 1, delta = 2 };

namespace {

constexpr std::string_view kVerb = "stat";

// The parsed command line. The type value "all" means that no filter was given; it cannot be asked
// for by name, since "--type=all" is refused as unknown.
struct StatArgs {
  bool artifacts = false;
  StatType type = StatType::all;
  bool type_given = false;
  bool help = false;
};

// Arguments in order; the first that decides ends the scan (a help request
// after a fault does not win).
std::optional<cli::UsageFault> parseStatArgs(cli::Args args, StatArgs& a) {
  constexpr std::string_view kType = "--type=";
  for (std::string_view w : args) {
    if (w == "-h" || w == "--help") {
      // Returns at once, so words after a help request are not checked: "--help --bogus" prints
      // the help, whereas "--bogus --help" is a usage error.
      a.help = true;
      return std::nullopt;
    }
    if (w == "--artifacts") {
      a.artifacts = true;
    } else if (w.starts_with(kType)) {
      // Any second --type is refused, even one with the same value, rather than letting the last
      // one win.
      if (a.type_given) return cli::UsageFault{cli::UsageKind::repeated_option, "--type"};
      const std::string_view v = w.substr(kType.size());
      if (v == "full") a.type = StatType::full;
      else if (v == "delta") a.type = StatType::delta;
      else return cli::UsageFault{cli::UsageKind::unknown_option, w};
      // Set only after the value was accepted. runStat reads it to refuse --type without
      // --artifacts, a check that must wait until all words are seen because either may come
      // first.
      a.type_given = true;
    } else if (w.size() >= 2 && w[0] == '-') {
      // The length test sends a lone "-" and an empty word to the branch below, where they count
      // as extra arguments, and it keeps the index in range.
      return cli::UsageFault{cli::UsageKind::unknown_option, w};
    } else {
      return cli::UsageFault{cli::UsageKind::extra_argument, w};
    }
  }
  return std::nullopt;
}

// Raw and zlib frames both hold an artifact whole, the second one compressed, so both count as
// full; a delta frame needs another artifact to rebuild it.
bool passes(logstore::FrameKind k, StatType t) {
  switch (t) {
    case StatType::all: return true;
    case StatType::full: return k == logstore::FrameKind::raw || k == logstore::FrameKind::zlib;
    case StatType::delta: return k == logstore::FrameKind::delta;
  }
  return false;
}

// Sorts the raw hash bytes and converts to hex only when printing. The order is the same either
// way, because hex digits rise with the value of each byte. The names are views, so the log must
// stay open until the loop ends.
cli::Exit listArtifacts(const logstore::LogStore& log, cli::Writer& out, StatType type) {
  std::vector<std::string_view> names;
  for (logstore::Rid rid : log.ridsInPersistedOrder())
    if (passes(log.kindOf(rid), type)) names.push_back(log.hashOf(rid));
  std::sort(names.begin(), names.end());
  // unique drops adjacent equals only, which is why the sort must come first. A name stored in
  // several frames is then listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string_view raw : names) out << digest::toHex(raw) << '\n';
  return cli::Exit::ok;
}

// Policy 1 gives "auto"; a number past the table, such as 7, is written as digits into buf. The
// result may point into buf, so the caller must keep buf alive and unchanged while it uses the
// view.
std::string_view policyName(uint8_t p, std::string& buf) {
  static constexpr std::string_view kNames[] = {"sha1", "auto", "sha3", "sha3_only", "shun_sha1"};
  if (p < std::size(kNames)) return kNames[p];
  buf = std::to_string(p);
  return buf;
}

// Walks all frames and checks the totals before the first line is printed, so a store that fails
// the check yields a diagnostic and no partial report.
cli::Exit report(logstore::LogStore& log, storage::StorageFile& file, uint64_t size, cli::Streams& s) {
  auto b = storestat::walk(file, size);
  using K = logstore::FrameKind;
  // The tallies are arrays of six, indexed by the numeric value of the frame kind; a new kind
  // would need the arrays widened along with the sums below.
  auto at = [](const std::array<uint64_t, 6>& a, K k) { return a[static_cast<size_t>(k)]; };
  // Adds up the three kinds that carry artifacts. Config, shun and user frames are left out and
  // get lines of their own.
  auto sum3 = [&](const std::array<uint64_t, 6>& a) { return at(a, K::raw) + at(a, K::zlib) + at(a, K::delta); };
  // The walk stops at a tail of zeros; the accounting promises to cover the
  // whole file, so a store whose frames end short of it is reported as
  // corrupt rather than with numbers that do not add up.
  if (b) {
    const uint64_t covered = logstore::kFileHeaderSize + sum3(b->on_disk) + at(b->on_disk, K::config) +
                             at(b->on_disk, K::shun) + at(b->on_disk, K::user);
    // A store of 1000 bytes whose header and frames come to 900 fails here. Overwriting the result
    // with an error sends it through the same failure branch as a walk that failed by itself.
    if (covered != size) b = std::unexpected(storestat::Error::Corrupt);
  }
  if (!b) {
    s.err << "yot stat: cannot read repository: "
          << (b.error() == storestat::Error::Corrupt ? "repository is corrupt" : "input/output error") << "\n";
    return cli::Exit::failure;
  }
  std::string project_code, policy, buf;
  // A config that is missing or unreadable does not stop the report: the two lines are still
  // printed, with nothing after the name.
  if (auto c = log.readConfig(); c && *c) {
    project_code = (*c)->config.project_code;
    policy = policyName((*c)->config.hash_policy, buf);
  }
  auto line = [&](std::string_view name, uint64_t v) { s.out << name << ' ' << v << '\n'; };
  s.out << "project-code " << project_code << '\n';
  s.out << "hash-policy " << policy << '\n';
  line("store-bytes", size);
  line("header-bytes", logstore::kFileHeaderSize);
  // Artifact frames are split into payload and overhead, while the config, shun and user lines
  // give whole frames from on_disk. Their overhead is therefore already inside those lines and not
  // in frame-overhead-bytes.
  line("content-bytes", sum3(b->payload));
  line("frame-overhead-bytes", sum3(b->overhead));
  line("config-bytes", at(b->on_disk, K::config));
  line("shun-bytes", at(b->on_disk, K::shun));
  line("shun-rows", at(b->count, K::shun));
  line("user-bytes", at(b->on_disk, K::user));
  line("user-frames", at(b->count, K::user));
  line("artifacts", sum3(b->count));
  // Full and delta counts together make up the artifacts line, just as their payload bytes
  // together make up content-bytes.
  line("full-form", at(b->count, K::raw) + at(b->count, K::zlib));
  line("full-form-bytes", at(b->payload, K::raw) + at(b->payload, K::zlib));
  line("deltas", at(b->count, K::delta));
  line("delta-bytes", at(b->payload, K::delta));
  return cli::Exit::ok;
}

}  // namespace

// Settles all usage errors and help before the store is opened, so these work outside a repository
// too.
cli::Exit runStat(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  StatArgs a;
  if (auto fault = parseStatArgs(args, a)) return cli::usageError(s.err, kVerb, fault->kind, fault->word);
  if (a.help) {
    s.out << kStatHelp;
    return cli::Exit::ok;
  }
  if (a.type_given && !a.artifacts) {
    s.err << "yot stat: --type needs --artifacts\n";
    return cli::Exit::usage;
  }
  // The walk argument is left at its default of false, so the log may come from the index sidecar,
  // which can be refreshed on the way.
  auto store = openReportStore(s.err, kVerb, ambient.repo());
  if (!store) return cli::Exit::failure;
  if (a.artifacts) {
    cli::Exit e = cli::Exit::failure;
    // The listing builds a vector of names that grows with the store, so running out of memory is
    // turned into a diagnostic. The status is assigned inside the lambda and counts only if the
    // lambda ran to its end.
    if (!cmd::ranWithinMemory([&] { e = listArtifacts(*store->log, s.out, a.type); })) {
      cmd::stateOom(s.err, kVerb);
      return cli::Exit::failure;
    }
    return e;
  }
  return report(*store->log, store->file.storage, store->size, s);
}

}  // namespace yot::cmd::history
