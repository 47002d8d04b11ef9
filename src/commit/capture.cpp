#include "commit/capture.hpp"

#include <new>
#include <unordered_set>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/manifest.hpp"
#include "settings/resolve.hpp"
#include "text/lookslike.hpp"
#include "tracking/ignore.hpp"

namespace yot::cmd::checkout {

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
  return sync::localSetting(root_dir, ambient, config, setting).value;
}

ContentPolicy buildPolicy(int root_dir, const cli::Ambient& ambient, const logstore::Config* config,
                          bool waived) {
  ContentPolicy p;
  p.binary_glob = projectSetting(root_dir, ambient, config, settings::Setting::binary_glob);
  p.crlf_glob = sync::resolveCrlfGlob(root_dir, ambient, config).value;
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

}  // namespace

Capture captureFile(cli::Arena& arena, int root_dir, logstore::LogStore& store, std::string_view path,
                    const ContentPolicy& policy, std::optional<logstore::Rid> parent_blob,
                    std::vector<ContentNote>& notes, bool dry_run, StreamedChecksum* checksum,
                    CaptureCache* cache, const artifact::FCard* parent_card) {
  try {
    const bool parent_stored =
        parent_blob && *parent_blob >= 1 && *parent_blob <= store.entryCount() && !store.isPhantom(*parent_blob) &&
        !store.shunned(store.hashOf(*parent_blob));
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
          if (e && cache->stat->trusted(*e, s.size, mtimeOf(s), 2 * digest::size(digest::Algo::sha3_256)) &&
              spellsRaw(e->hash, store.hashOf(*parent_blob))) {
            cache->read_all = false;
            cache->rid = *parent_blob;
            if (parent_card && parent_card->filename == path && parent_card->hash == e->hash)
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

}  // namespace yot::cmd::checkout
