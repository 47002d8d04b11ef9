// The verb edge of the program: exit statuses, the two output streams, the
// ambient values fixed at start, verb names and their resolution, usage
// errors, and the shared option scanner and argument parsers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/io.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"

namespace yot::cli {

// The per-run arena: owned strings that live as long as the command and are
// never freed piece by piece. Views into kept strings stay valid.
class Arena {
 public:
  std::string_view keep(std::string s) { return items_.emplace_back(std::move(s)); }

 private:
  std::deque<std::string> items_;
};

// ---- exit statuses -----------------------------------------------------------

enum class Exit : uint8_t {
  ok = 0,
  failure = 1,
  usage = 2,
  no_new = 3,
  cursor_invalid = 4,
  conflicts = 5,
  stale_tip = 6,
};

// ---- buffered writers ----------------------------------------------------------

// A writer with a 4,096-byte buffer over a descriptor, or over a string (for
// tests). A failed write is remembered; later writes are dropped.
class Writer {
 public:
  static constexpr size_t kBufferSize = 4096;
  explicit Writer(int fd) : fd_(fd) {}
  explicit Writer(std::string* sink) : sink_(sink) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  // False once any write to the descriptor has failed.
  bool write(std::string_view bytes);
  bool put(char c) { return write(std::string_view(&c, 1)); }
  bool flush();
  bool failed() const { return failed_; }
  // The failure of the write that failed, once `failed`.
  const io::Error& error() const { return error_; }
  int fd() const { return fd_; }

  Writer& operator<<(std::string_view s) {
    write(s);
    return *this;
  }
  Writer& operator<<(char c) {
    put(c);
    return *this;
  }
  Writer& operator<<(uint64_t n);
  Writer& operator<<(int64_t n);
  Writer& operator<<(unsigned n) { return *this << static_cast<uint64_t>(n); }
  Writer& operator<<(int n) { return *this << static_cast<int64_t>(n); }

 private:
  int fd_ = -1;
  std::string* sink_ = nullptr;
  char buf_[kBufferSize];
  size_t len_ = 0;
  bool failed_ = false;
  io::Error error_{};
};

struct Streams {
  Writer& out;  // results only
  Writer& err;  // diagnostics, notes, progress, counters
};

// ---- ambient values ------------------------------------------------------------

struct Ambient {
  int64_t now_epoch = 0;
  std::optional<std::string> user_env;
  std::optional<std::string> push_password;
  std::vector<std::string> environ;  // "NAME=value" as given at start
  std::optional<std::string> repo_override;
  uint16_t now_ms = 0;

  // The value of an environment variable of `environ`, when present.
  std::optional<std::string_view> env(std::string_view name) const;
};

// The environment for a child process that is not this program: the
// ambient environment without YOT_PASSWORD, which stays with this process.
std::vector<std::string> childEnvironment(const Ambient& ambient);

// The argument list a verb receives: the words after the verb, without "-R"
// and its value. The words live as long as the process.
using Args = std::span<const std::string_view>;

// ---- verbs -------------------------------------------------------------------

enum class Verb : uint8_t {
  ui, init, add, rm, mv, status, stat, diff, extras, clean, addremove, commit, log, open,
  update, merge, revert, undo, redo, leaves, timeline, branch, tag, amend, info, ls, cat,
  artifact, annotate, grep, frames, bisect, serve, clone, pull, push, sync, remote, settings,
  pack, submanifest, checkpoint, cone, worktrees, import_git, import_fossil, export_git, shun,
  purge, stash, precedent, verify, crosslink, wiki, ticket, forum, technote, attach, trust,
  config, users, tarball, zip, landing,
  version,  // 64
  help,     // 65
  unknown,  // 66
};

inline constexpr size_t kVerbNameCount = 66;
// The verb names in `Verb` order ("import-git" for import_git and so on).
extern const std::array<std::string_view, kVerbNameCount> kVerbNames;

struct Alias {
  std::string_view alias;
  Verb verb;
};
extern const std::array<Alias, 13> kAliases;

std::string_view verbName(Verb v);  // "" for unknown

struct Ambiguity {
  std::array<std::string_view, 8> names{};
  unsigned n = 0;
  bool more = false;
};

using VerbMatch = std::variant<Verb, Ambiguity, std::monostate /* unknown */>;

Verb verbOf(std::string_view word);
VerbMatch resolveVerb(std::string_view word);
std::optional<std::string_view> reflexLesson(std::string_view word);
std::optional<std::string_view> didYouMean(std::string_view word);

// True for the verbs that accept the repository override.
bool acceptsRepoOverride(Verb v);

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

// ---- usage errors ------------------------------------------------------------------

enum class UsageKind : uint8_t {
  unknown_option = 0,
  extra_argument = 1,
  no_paths = 2,
  no_checkin = 3,
  no_name = 4,
  no_file = 5,
  no_hash = 6,
  no_url = 7,
  no_dir = 8,
  bad_subcommand = 9,
  no_override = 10,
  repeated_option = 11,
  empty_value = 12,
  bad_date = 13,
  bad_manifest = 14,
  bad_limit = 15,
  repo_unsupported = 16,
  too_many_cones = 17,
  cone_and_dense = 18,
  option_not_for_subcommand = 19,
};

// One recorded usage fault: its kind and the offending word.
struct UsageFault {
  UsageKind kind = UsageKind::unknown_option;
  std::string_view word;
};

// Writes "yot VERB..." with the kind's text and the "try" line; returns usage.
Exit usageError(Writer& w, std::string_view verb, UsageKind kind, std::string_view word = {});

// ---- time stamps -------------------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SS" (UTC), the seconds clamped to years 1970 to 9999.
std::string formatWriterTimestamp(int64_t secs);
// The same followed by "." and exactly three digits of milliseconds.
std::string formatWriterTimestampMs(int64_t secs, uint16_t ms);
// "Thu 1970-01-01 00:00:00 UTC": weekday, date, time, UTC (27 characters).
std::string humanTime(uint64_t ms);

// ---- locating the checkout and the store ----------------------------------------

// A located checkout root or store directory.
struct Root {
  std::string abs;  // absolute path, no trailing "/"
  io::Fd dir;       // open directory handle on it
  // `here` for a directory named with -R: its own ".yot" is the store.
  checkout::StoreAt store_at = checkout::StoreAt::location;
};

// An operand resolved against the root.
struct Resolved {
  enum class Kind : uint8_t { key, root, outside } kind = Kind::key;
  std::string key;  // repository-relative, "/"-separated, for `key`
};

// The absolute path of the working directory, or none.
std::optional<std::string> currentPathAlloc();
// `path` resolved lexically against `cwd`: "." and empty components drop
// out, ".." removes the one before (staying at "/"). No link is read.
std::string lexicalAbsolute(std::string_view cwd, std::string_view path);
// With no value, the nearest checkout root (discoverRoot); with a value, the
// directory it names when that directory holds ".yot", as a store directory
// (`StoreAt::here`).
std::optional<Root> resolveRoot(std::optional<std::string_view> repo_value);
Resolved repoRelative(std::string_view root, std::string_view cwd, std::string_view operand);
// Whether `dir` has an entry `name` of any kind (links not followed).
bool hasEntry(int dir, const std::string& name);
// The nearest checkout root at or above the working directory: the first
// directory with ".yot-checkout", whether or not its store can be opened
// (the verb that opens it says what is wrong). At most 256 directories are
// examined.
std::optional<Root> discoverRoot();
std::optional<Root> discoverRootFrom(std::string_view cwd);

// Errors of opening the store file for a root: the store location in the
// checkout file is damaged (`Corrupt`) or unreadable (`Storage`), or the
// store's directory or ".yot" did not open (`Open`).
struct StoreOpenError {
  enum class Kind : uint8_t { Corrupt, Storage, Open } kind = Kind::Storage;
  io::Error io;     // for Open: the failure of opening the directory or ".yot"
  std::string dir;  // for Open: the recorded store directory; empty for the root
};
// The root's store directory: the one the checkout's control file names
// (held open by `held`), else the root itself. None when the recorded
// location cannot be read or its directory does not open.
std::optional<int> storeDirOfRoot(int root_dir, io::Fd& held,
                                  checkout::StoreAt at = checkout::StoreAt::location);
// ".yot" of the root's store directory, read-only and without a lock.
std::expected<logstore::StoreFile, StoreOpenError> openStoreRead(
    int root_dir, checkout::StoreAt at = checkout::StoreAt::location);
// The same for reading and writing, under the exclusive store lock, waiting
// until it is free.
std::expected<logstore::StoreFile, StoreOpenError> openStoreAppend(
    int root_dir, checkout::StoreAt at = checkout::StoreAt::location);

// What went wrong with a verb's store, in enough detail for its words.
struct StoreFault {
  enum class Kind : uint8_t {
    checkout_corrupt,     // the checkout file holding the store location is damaged
    checkout_unreadable,  // that file could not be read
    open,                 // the store (or its directory) did not open: `cause`, `dir`
    corrupt,              // stored bytes fail a check, or the file is no store
    io,                   // reading or writing the store failed: `cause` when known
  } kind = Kind::io;
  io::Error cause{};
  std::string dir;  // open: the recorded store directory; empty for the root's own
  static StoreFault of(const StoreOpenError& e);
};

// ---- help texts ----------------------------------------------------------------------

// The main usage text.
std::string_view mainUsage();
// A help topic by exact name.
std::optional<std::string_view> topicText(std::string_view name);
// The help text of a verb from ui to landing; empty for version, help, unknown.
std::string_view verbHelp(Verb v);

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

// ---- submanifest -----------------------------------------------------------------

enum class SubmanifestAction : uint8_t { show = 0, enable, disable, retune, analyze, convert };

struct SubmanifestArgs {
  std::optional<std::string_view> names_path;
  std::optional<std::string_view> src;
  std::optional<std::string_view> dest;
  SubmanifestAction action = SubmanifestAction::show;
  std::optional<uint8_t> k;
  bool replay_all = false;
  bool help = false;
};

struct SubmanifestResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_k, missing_value } kind =
      Kind::ok;
  SubmanifestArgs args;
  std::string_view word;
};
SubmanifestResult parseSubmanifestArgs(Args args);

// ---- clone and open ----------------------------------------------------------------

inline constexpr size_t kMaxCone = 255;

struct CloneArgs {
  std::string_view url;
  std::string_view dir;
  std::optional<std::string_view> user;
  std::optional<std::string_view> password;
  std::array<std::string_view, kMaxCone> cone_members{};
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;
  std::array<std::string_view, kMaxCone> cone_not_members{};
  size_t cone_not_len = 0;
  bool help = false;
  bool open = true;
  bool once = false;
};

struct CloneResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, no_url, no_dir, empty_value, too_many_cones
  } kind = Kind::ok;
  CloneArgs args;
  std::string_view word;
};
CloneResult parseCloneArgs(Args args);

struct OpenArgs {
  std::optional<std::string_view> manifest;
  std::optional<std::string_view> checkin;
  std::optional<std::string_view> store;
  std::array<std::string_view, kMaxCone> cone_members{};
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;
  std::array<std::string_view, kMaxCone> cone_not_members{};
  size_t cone_not_len = 0;
  bool help = false;
};

struct OpenResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, repeated_option, empty_value, bad_manifest, too_many_cones
  } kind = Kind::ok;
  OpenArgs args;
  std::string_view word;
};
OpenResult parseOpenArgs(Args args);

// ---- settings ------------------------------------------------------------------

struct SettingsArgs {
  std::optional<std::string_view> name, value;
  bool help = false, global = false, changed = false, value_only = false;
};
struct SettingsResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  SettingsArgs args;
  std::string_view word;
};
SettingsResult parseSettingsArgs(Args args);

// The eight canonical build-stamp letter sets, indexed by r=1, u=2, t=4.
extern const std::array<std::string_view, 8> kCanonicalManifest;
std::optional<std::string_view> canonicalManifest(std::string_view s);

struct ConeFileLens {
  size_t members = 0;
  size_t not_members = 0;
};

// Reads a cone file (at most 1 MiB) and appends its members and exclusions
// to the caller's arrays. The arena keeps the file's bytes alive for the
// views appended. Absent on any failure; entries appended before it stay.
std::optional<ConeFileLens> appendConeFile(Arena& arena, std::string_view path,
                                           std::span<std::string_view, kMaxCone> members,
                                           size_t members_len,
                                           std::span<std::string_view, kMaxCone> not_members,
                                           size_t not_members_len);

}  // namespace yot::cli
