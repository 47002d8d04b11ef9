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

Capture captureFile(cli::Arena& arena, int root_dir, logstore::LogStore& store, std::string_view path,
                    const ContentPolicy& policy, std::optional<logstore::Rid> parent_blob,
                    std::vector<ContentNote>& notes, bool dry_run, StreamedChecksum* checksum) {
  try {
    auto st = io::statBeneath(root_dir, path);
    if (!st) {
      // A link on the way stands where the file should be; the file behind
      // it is never read.
      if (st.error().kind == io::ErrorKind::symlink) return {Capture::NotRegular{true}};
      return {Capture::Missing{}};
    }
    if (!st->isRegular()) return {Capture::NotRegular{st->isSymlink()}};
    if (st->size > kCaptureCap) return {Capture::TooLarge{st->size}};
    const uint64_t size = st->size;

    // The parent directory is reached without following any link; the file
    // itself is opened without following a final link and without waiting,
    // and only a regular file is read.
    auto parent = io::openParentNoFollow(root_dir, path, false);
    if (!parent) return {Capture::IoError{}};
    auto bytes = io::readRegularAt(parent->fd(root_dir), parent->leaf, kCaptureCap);
    if (!bytes) return {Capture::IoError{}};

    const std::string raw = digest::raw(digest::Algo::sha3_256, *bytes);
    bool unchanged = false;
    if (parent_blob && *parent_blob >= 1 && *parent_blob <= store.entryCount()) {
      unchanged = store.hashOf(*parent_blob) == raw;
    }
    if (!unchanged) {
      if (auto f = policy.fault(path, *bytes)) return {Capture::ContentClass{*f}};
    }
    if (!dry_run) {
      auto put = store.putArtifact(raw, *bytes, parent_blob);
      if (!put) return {Capture::IoError{}};
    }
    artifact::FCard card;
    card.filename = arena.keep(std::string(path));
    card.hash = arena.keep(digest::toHex(raw));
    if (st->isExecutable()) {
      card.perm = "x";
      card.mode = artifact::FileMode::executable;
    }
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
