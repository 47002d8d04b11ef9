// The grep verb's pieces: the argument scan, the per-version report and
// the pickaxes' counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cli/cli.hpp"
#include "history/logwalk.hpp"
#include "model/proofset.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"

namespace yot::cmd::history {

inline constexpr size_t kGrepMaxPaths = 64;

struct GrepArgs {
  std::optional<std::string_view> pattern;
  std::array<std::string_view, kGrepMaxPaths> paths{};
  size_t path_count = 0;
  std::optional<uint64_t> limit;  // none: all (a limit of 0 too)
  bool pickaxe = false;
  bool diff_match = false;
  bool no_cache = false;
  bool help = false;
  bool ignore_case = false;
  bool count_only = false;
  bool files_only = false;
  bool invert = false;
  bool once = false;
};

struct GrepResult {
  GrepArgs args;
  // unknown_option, extra_argument (a 65th PATH) or bad_limit: the first met.
  std::optional<cli::UsageFault> fault;
};

// One pass over the words; every problem after the first is ignored.
GrepResult parseGrepArgs(cli::Args args);

// The per-version report options.
struct GrepMode {
  bool ignore_case = false;
  bool count_only = false;
  bool files_only = false;
  bool invert = false;
  bool once = false;
};

// Whether `line` holds `pattern` as bytes; with `ignore_case` after folding
// ASCII capitals to lower case (no other byte is folded).
bool grepLineMatches(std::string_view line, std::string_view pattern, bool ignore_case);
// Writes the report of one version of PATH under the check-in name
// `checkin` (cut to 12 characters); true when a line was selected.
bool grepReport(cli::Writer& out, std::string_view checkin, std::string_view path, std::string_view content,
                std::string_view pattern, const GrepMode& mode);
// The bytes of the blob `hash`; none when the store cannot produce them
// (unknown, phantom, shunned, or a failed or mismatching read).
std::optional<std::string> grepBlobBytes(repository::Repository& repo, logstore::PlaintextCache& cache,
                                         std::string_view hash);
// True without PATHs; else when `path` is a PATH or lies below one.
bool pathWanted(const GrepArgs& a, std::string_view path);

// ".yot-cache/gproof" in the store directory: the check-ins whose file list
// a checked read of grep has found to agree with what the per-path change
// index records of their changed paths, magic "yotgproof". From then on
// grep takes the content names of those check-ins' changes from the index.
// It holds as many names as a whole history's pickaxe proves; a missing or
// damaged member only costs the reads again.
struct GrepProofKind {
  static constexpr std::string_view kFile = "gproof";
  static constexpr std::string_view kMagic = "yotgproof";
  static constexpr uint16_t kVersion = 1;
  static constexpr size_t kMax = size_t{1} << 20;
  static std::optional<std::string> loadBytes(int dir, uint64_t limit);
  static void storeBytes(int dir, std::string_view bytes);
};
using GrepProofs = repocache::ProofSet<GrepProofKind>;

// What the pickaxes read through: the run's plaintext cache (which keeps
// every blob read, within its budgets), a baseline memo for the file lists,
// and the occurrence count of every content counted so far.
struct PickaxeReader {
  explicit PickaxeReader(repository::Repository& r) : repo(r) {}
  repository::Repository& repo;
  logstore::PlaintextCache cache{yot::history::kWalkCacheBytes, yot::history::kWalkCacheEntries, true};
  repository::Repository::BaselineMemo memo;
  std::unordered_map<std::string, std::optional<uint64_t>> counts;
};

// Non-overlapping occurrences of `pattern` in the blob (0 for content
// holding a NUL); none when the blob cannot be read.
std::optional<uint64_t> pickaxeCount(PickaxeReader& r, std::string_view hash, std::string_view pattern);
// Removed and added lines of the line diff from the old blob to the new
// (none: empty text) that mention `pattern` after their first byte; 0 when
// either side holds a NUL; none when a side cannot be read.
std::optional<uint64_t> diffMentions(PickaxeReader& r, std::optional<std::string_view> old_hash,
                                     std::optional<std::string_view> new_hash, std::string_view pattern);
// Whether a check-in's own files hold `path`.
bool listHolds(const std::unordered_set<std::string_view>& own, std::string_view path);

// The -S and -G modes over an open repository.
cli::Exit runPickaxe(repository::Repository& repo, const GrepArgs& a, cli::Streams& s);

}  // namespace yot::cmd::history
