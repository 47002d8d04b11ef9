#include "cli/locate.hpp"
#include "commit/capture.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/manifest.hpp"
#include "settings/resolve.hpp"
#include "text/lookslike.hpp"
#include "text/ignore.hpp"

namespace yot::commit {

std::string_view faultText(ContentFault f) {
  switch (f) {
    case ContentFault::binary: return "contains NUL bytes (it looks binary)";
    case ContentFault::unicode: return "is UTF-16 (Unicode)";
    case ContentFault::invalid_utf8: return "is not valid UTF-8";
    case ContentFault::crlf: return "has CR/LF line endings";
  }
  return "";
}

std::string_view faultSetting(ContentFault f) {
  switch (f) {
    case ContentFault::binary: return "binary-glob";
    case ContentFault::unicode:
    case ContentFault::invalid_utf8: return "encoding-glob";
    case ContentFault::crlf: return "crlf-glob";
  }
  return "";
}

namespace {

// A declared glob list that does not cover `path`.
bool undeclaredFor(const std::string& glob, std::string_view path) {
  return !glob.empty() && !ignore::listMatches(glob, path);
}

}  // namespace

std::optional<ContentFault> ContentPolicy::fault(std::string_view path, std::string_view content) const {
  if (waived) return std::nullopt;
  const lookslike::Look look = lookslike::classify(content);
  if (look.nul) {
    if (undeclaredFor(binary_glob, path)) return ContentFault::binary;
    return std::nullopt;
  }
  if (look.utf16) {
    if (encoding_glob.empty()) {
      if (look.invalid_utf8 || !look.cr) return std::nullopt;
      if (undeclaredFor(crlf_glob, path)) return ContentFault::crlf;
      return std::nullopt;
    }
    if (!ignore::listMatches(encoding_glob, path)) return ContentFault::unicode;
  }
  if (look.invalid_utf8) {
    if (undeclaredFor(encoding_glob, path)) return ContentFault::invalid_utf8;
    return std::nullopt;
  }
  if (look.cr && undeclaredFor(crlf_glob, path)) return ContentFault::crlf;
  return std::nullopt;
}

std::optional<ContentFault> ContentPolicy::undeclared(std::string_view content) const {
  if (waived) return std::nullopt;
  const lookslike::Look look = lookslike::classify(content);
  if (look.nul) {
    if (binary_glob.empty()) return ContentFault::binary;
    return std::nullopt;
  }
  if (look.utf16 && encoding_glob.empty()) return ContentFault::unicode;
  if (look.invalid_utf8) {
    if (encoding_glob.empty()) return ContentFault::invalid_utf8;
    return std::nullopt;
  }
  if (look.cr && crlf_glob.empty()) return ContentFault::crlf;
  return std::nullopt;
}

std::string projectSetting(int root_dir, const cli::Ambient& ambient, const logstore::Config* config,
                           settings::Setting setting) {
  return settings::localSetting(root_dir, ambient, config, setting).value;
}

ContentPolicy buildPolicy(int root_dir, const cli::Ambient& ambient, const logstore::Config* config,
                          bool waived) {
  ContentPolicy p;
  p.binary_glob = projectSetting(root_dir, ambient, config, settings::Setting::binary_glob);
  p.crlf_glob = settings::resolveCrlfGlob(root_dir, ambient, config).value;
  p.encoding_glob = projectSetting(root_dir, ambient, config, settings::Setting::encoding_glob);
  p.waived = waived;
  return p;
}

OperandChoice choosePaths(std::string_view root_abs, std::string_view cwd, std::span<const std::string_view> operands,
                          const managed::ManagedSet& tracked) {
  OperandChoice out;
  std::unordered_set<std::string> seen;
  for (std::string_view op : operands) {
    cli::Resolved r = cli::repoRelative(root_abs, cwd, op);
    if (r.kind != cli::Resolved::Kind::key) {
      out.not_tracked = std::string(op);
      return out;
    }
    if (!tracked.contains(r.key)) {
      out.not_tracked = std::move(r.key);
      return out;
    }
    // A path named twice is captured once: two cards of one name would
    // break the manifest's card order.
    if (seen.insert(r.key).second) out.paths.push_back(std::move(r.key));
  }
  return out;
}

namespace {

tracking::Nanos mtimeOf(const io::Stat& st) { return tracking::Nanos(st.mtime_sec) * 1'000'000'000 + st.mtime_nsec; }

// Whether `hex` is the lower-case hexadecimal spelling of `raw`, as
// digest::toHex writes it, without spelling it out.
bool spellsRaw(std::string_view hex, std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (hex.size() != 2 * raw.size()) return false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (hex[2 * i] != kDigits[b >> 4] || hex[2 * i + 1] != kDigits[b & 15]) return false;
  }
  return true;
}

// The card of a captured file, viewing the strings given.
artifact::FCard cardViewing(std::string_view path, std::string_view hex, const io::Stat& st) {
  artifact::FCard card;
  card.filename = path;
  card.hash = hex;
  if (st.isExecutable()) {
    card.perm = "x";
    card.mode = artifact::FileMode::executable;
  }
  return card;
}

// The same with copies kept in `arena`.
artifact::FCard cardOf(cli::Arena& arena, std::string_view path, std::string hex, const io::Stat& st) {
  return cardViewing(arena.keep(std::string(path)), arena.keep(std::move(hex)), st);
}

// Whether `parent_blob` names a blob the store holds and shows.
bool parentStored(const logstore::LogStore& store, std::optional<logstore::Rid> parent_blob) {
  return parent_blob && *parent_blob >= 1 && *parent_blob <= store.entryCount() && !store.isPhantom(*parent_blob) &&
         !store.shunned(store.hashOf(*parent_blob));
}

// Whether the stat cache row `e` of a regular file whose status is `s`
// vouches that it holds the content of the stored blob `parent_blob`: the
// row is trusted for that size and time and names that blob's content.
bool vouches(const logstore::LogStore& store, const tracking::TreeStat& stat, const tracking::TreeStat::Entry& e,
             const io::Stat& s, logstore::Rid parent_blob) {
  return stat.trusted(e, s.size, mtimeOf(s), 2 * digest::size(digest::Algo::sha3_256)) &&
         spellsRaw(e.hash, store.hashOf(parent_blob));
}

// Whether the vouched card of `path` can view the strings of the base card
// `parent_card` (it names that path and spells the row's name `hash` alike)
// instead of copies.
bool viewsParentCard(const artifact::FCard* parent_card, std::string_view path, std::string_view hash) {
  return parent_card && parent_card->filename == path && parent_card->hash == hash;
}

}  // namespace

Capture captureFile(cli::Arena& arena, int root_dir, logstore::LogStore& store, std::string_view path,
                    const ContentPolicy& policy, std::optional<logstore::Rid> parent_blob,
                    std::vector<ContentNote>& notes, bool dry_run, StreamedChecksum* checksum,
                    CaptureCache* cache, const artifact::FCard* parent_card) {
  try {
    const bool parent_stored = parentStored(store, parent_blob);
    // The quick way, for a regular file found through the cached directory;
    // anything else takes the full way below, which tells the cases apart.
    std::optional<io::Stat> st;
    std::optional<std::string> bytes;
    if (cache) cache->rid = 0;
    if (cache) {
      auto seen = cache->taken ? std::move(*cache->taken) : update::statExistingCached(&cache->parents, root_dir, path);
      cache->taken.reset();
      if (seen && *seen && (*seen)->isRegular() && (*seen)->size <= kCaptureCap) {
        const io::Stat& s = **seen;
        if (cache->stat && parent_stored) {
          const tracking::TreeStat::Entry* e = cache->stat->lookup(path);
          if (e && vouches(store, *cache->stat, *e, s, *parent_blob)) {
            cache->read_all = false;
            cache->rid = *parent_blob;
            if (viewsParentCard(parent_card, path, e->hash))
              return {cardViewing(parent_card->filename, *parent_card->hash, s)};
            return {cardOf(arena, path, std::string(e->hash), s)};
          }
        }
        auto parent = update::openParentCached(cache->parents, root_dir, path, false, nullptr);
        if (!parent) return {Capture::IoError{}};
        auto read = io::readRegularAt(parent->dir, std::string(parent->name), kCaptureCap);
        if (!read) return {Capture::IoError{}};
        st = s;
        bytes = std::move(*read);
      }
    }
    if (!st) {
      auto full = io::statBeneath(root_dir, path);
      if (!full) {
        // A link on the way stands where the file should be; the file
        // behind it is never read.
        if (full.error().kind == io::ErrorKind::symlink) return {Capture::NotRegular{true}};
        return {Capture::Missing{}};
      }
      if (!full->isRegular()) return {Capture::NotRegular{full->isSymlink()}};
      if (full->size > kCaptureCap) return {Capture::TooLarge{full->size}};
      st = *full;

      // The parent directory is reached without following any link; the
      // file itself is opened without following a final link and without
      // waiting, and only a regular file is read.
      auto parent = io::openParentNoFollow(root_dir, path, false);
      if (!parent) return {Capture::IoError{}};
      auto read = io::readRegularAt(parent->fd(root_dir), parent->leaf, kCaptureCap);
      if (!read) return {Capture::IoError{}};
      bytes = std::move(*read);
    }
    const uint64_t size = st->size;

    const std::string raw = digest::raw(digest::Algo::sha3_256, *bytes);
    bool unchanged = false;
    if (parent_blob && *parent_blob >= 1 && *parent_blob <= store.entryCount()) {
      unchanged = store.hashOf(*parent_blob) == raw;
    }
    if (!unchanged) {
      if (auto f = policy.fault(path, *bytes)) return {Capture::ContentClass{*f}};
    }
    if (!dry_run) {
      const size_t known = store.entryCount();
      auto put = store.putArtifact(raw, *bytes, parent_blob);
      if (!put) return {Capture::IoError{}};
      if (cache) cache->rid = *put;
      if (cache && cache->not_cards && *put > known && !artifact::frameNoZ(*bytes))
        cache->not_cards->push_back(*put);
    }
    artifact::FCard card = cardOf(arena, path, digest::toHex(raw), *st);
    if (cache && cache->stat) cache->stat->note(path, mtimeOf(*st), size, *card.hash);
    if (!unchanged) {
      if (auto f = policy.undeclared(*bytes)) notes.push_back({std::string(path), size, *f});
    }
    if (checksum) checksum->feed(card.filename, *card.hash, *bytes);
    return {card};
  } catch (const std::bad_alloc&) {
    return {Capture::Oom{}};
  }
}

unsigned vouchWorkers(size_t paths, size_t min_paths) {
  min_paths = std::max<size_t>(min_paths, 1);
  if (paths < min_paths) return 0;
  const unsigned cpus = std::max(2u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>({cpus - 1, kVouchMaxWorkers, paths / min_paths}));
}

namespace {

// The most paths a thread decides at a time: enough that its cursors run on
// over neighbouring rows and cards; a shorter list is cut finer, so that the
// work is shared evenly.
constexpr size_t kVouchChunk = 1024;

// The pass that decides vouched files on several threads. Each slot of
// `cards` and `rids` is written by the one thread that owns its chunk; a
// decided slot has its rid set (a stored blob's rid is never 0). Everything
// else the threads read stays as it is until they have finished.
struct VouchPass {
  const logstore::LogStore& store;
  const tracking::TreeStat& stat;
  const BlobIndex& blobs;
  const tracking::StatPreload& preload;
  std::span<const std::string> paths;
  std::span<artifact::FCard> cards;
  std::span<logstore::Rid> rids;
  size_t chunk = kVouchChunk;
  std::atomic<size_t> next{0};
  std::atomic<size_t> decided{0};
  std::atomic<bool> unordered{false};

  // Decides one path as `captureFile` would through the cache; false leaves
  // it to the caller's loop.
  bool decide(size_t i, BlobIndex::Cursor& in_base, tracking::TreeStat::Cursor& in_stat) {
    const std::string& path = paths[i];
    const auto taken = preload.at(i);
    if (!taken || !*taken || !**taken) return false;
    const io::Stat& s = ***taken;
    if (!s.isRegular() || s.size > kCaptureCap) return false;
    const BlobIndex::Hit hit = blobs.find(path, in_base);
    if (!parentStored(store, hit.rid)) return false;
    const auto e = stat.lookup(path, in_stat);
    if (!e || !vouches(store, stat, *e, s, *hit.rid)) return false;
    // A card that needs copies of its strings is made by the caller, who
    // holds the arena.
    if (!viewsParentCard(hit.card, path, e->hash)) return false;
    cards[i] = cardViewing(hit.card->filename, *hit.card->hash, s);
    rids[i] = *hit.rid;
    return true;
  }

  void work() noexcept {
    size_t count = 0;
    try {
      for (;;) {
        const size_t from = next.fetch_add(chunk, std::memory_order_relaxed);
        if (from >= paths.size()) break;
        const size_t to = std::min(paths.size(), from + chunk);
        BlobIndex::Cursor in_base;
        tracking::TreeStat::Cursor in_stat;
        for (size_t i = from; i < to; ++i) {
          // Decisions hold only for a list of distinct paths in order, as
          // the caller's loop then never notes a path before deciding it.
          if (i > 0 && !(paths[i - 1] < paths[i])) {
            unordered.store(true, std::memory_order_relaxed);
            break;
          }
          if (decide(i, in_base, in_stat)) ++count;
        }
        if (unordered.load(std::memory_order_relaxed)) break;
      }
    } catch (...) {
      // Nothing here allocates; should anything throw, the paths left
      // undecided are captured by the caller's loop.
    }
    decided.fetch_add(count, std::memory_order_relaxed);
  }
};

// Runs `pass` on `workers` threads beside the caller's, which all have
// finished when it returns.
void runVouchPass(VouchPass& pass, unsigned workers) {
  std::vector<std::thread> pool;
  struct Joiner {
    std::vector<std::thread>& pool;
    ~Joiner() {
      for (auto& t : pool) t.join();
    }
  } joiner{pool};
  try {
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) pool.emplace_back([&pass] { pass.work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones started and the caller share
    // the work.
  } catch (const std::bad_alloc&) {
  }
  pass.work();
}

}  // namespace

CaptureRoom::~CaptureRoom() {
  if (maker_.joinable()) maker_.join();
}

void CaptureRoom::start(size_t n) {
  if (maker_.joinable() || n < kVouchMinPaths) return;
  try {
    maker_ = std::thread([this, n] {
      try {
        cards_.resize(n);
        rids_.assign(n, 0);
      } catch (const std::bad_alloc&) {
        cards_ = {};
        rids_ = {};
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the capture makes its lists itself.
  }
}

std::pair<std::vector<artifact::FCard>, std::vector<logstore::Rid>> CaptureRoom::take() {
  if (maker_.joinable()) maker_.join();
  return {std::move(cards_), std::move(rids_)};
}

CapturedList captureAll(cli::Arena& arena, int root_dir, logstore::LogStore& store,
                        std::span<const std::string> paths, const ContentPolicy& policy, BlobIndex& blobs,
                        std::vector<ContentNote>& notes, bool dry_run, StreamedChecksum* checksum,
                        CaptureCache& cache, const tracking::StatPreload* preload, unsigned workers,
                        CaptureRoom* room, size_t min_paths) {
  CapturedList out;
  if (preload && !preload->covers(paths)) preload = nullptr;
  if (room) std::tie(out.cards, out.rids) = room->take();
  if (out.cards.size() != paths.size() || out.rids.size() != paths.size()) {
    out.cards.assign(paths.size(), artifact::FCard());
    out.rids.assign(paths.size(), 0);
  }
  const unsigned threads = std::min(workers, vouchWorkers(paths.size(), min_paths));
  if (threads > 0 && preload && cache.stat) {
    VouchPass pass{store, *cache.stat, blobs, *preload, paths, out.cards, out.rids};
    pass.chunk = std::clamp<size_t>(paths.size() / (8 * (threads + 1)), 1, kVouchChunk);
    runVouchPass(pass, threads);
    if (pass.unordered.load()) {
      std::fill(out.rids.begin(), out.rids.end(), logstore::Rid(0));
    } else {
      out.decided_apart = pass.decided.load();
    }
  } else if (workers > 0) {
    blobs.lookupAll(std::min(workers, 3u));
  }
  // What the threads left, in order: the files that changed, appeared or
  // went, and those the stat cache does not vouch for.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (out.rids[i] != 0) continue;
    const std::string& path = paths[i];
    if (preload) cache.taken = preload->at(i);
    const BlobIndex::Hit in_base = blobs.find(path);
    const bool failed = out.failed_at.has_value();
    Capture c = captureFile(arena, root_dir, store, path, policy, in_base.rid, notes, dry_run || failed,
                            failed ? nullptr : checksum, &cache, in_base.card);
    if (!c.ok()) {
      const bool oom = std::holds_alternative<Capture::Oom>(c.v);
      if (failed) {
        out.later_failures.emplace_back(i, std::move(c));
      } else {
        out.failed_at = i;
        out.failure = std::move(c);
      }
      if (oom) return out;
      continue;
    }
    out.cards[i] = c.card();
    out.rids[i] = cache.rid;
  }
  if (out.decided_apart > 0 || out.failed_at) cache.read_all = false;
  return out;
}

bool hasConflictMarker(std::string_view content) {
  static constexpr std::string_view kMarker = "<<<<<<< ";
  if (content.starts_with(kMarker)) return true;
  size_t at = 0;
  while ((at = content.find('\n', at)) != std::string_view::npos) {
    ++at;
    if (content.substr(at).starts_with(kMarker)) return true;
  }
  return false;
}

uint64_t fCardCost(const artifact::FCard& card) {
  uint64_t n = card.filename.size() + (card.hash ? card.hash->size() + 4 : 3);
  if (card.perm) n += card.perm->size() + 1;
  if (card.old_name) n += card.old_name->size() + 1;
  return n;
}

std::vector<std::string_view> selectInheritedSyms(cli::Arena& arena,
                                                  std::span<const repostate::RepoState::TagEntry> tags,
                                                  std::string_view own_symbol) {
  std::vector<std::string_view> out;
  for (const auto& t : tags) {
    if (t.tagtype != repostate::TagType::propagate) continue;
    if (t.name.size() < 4 || !t.name.starts_with("sym-") || t.name == own_symbol) continue;
    out.push_back(arena.keep(std::string(t.name)));
  }
  return out;
}

}  // namespace yot::commit
