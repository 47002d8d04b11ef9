// The parent of a new check-in: its manifest read back from the store (a
// delta manifest with its baseline, a tree-shaped one flattened), its
// effective file list, the base list that a pending merge's overlay makes of
// it, and the index of the base list's blobs by path.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "store/logstore.hpp"
#include "worktree/update.hpp"

namespace yot::commit {

// Why the parent could not be loaded. `storage`: its stored bytes could not
// be read; `unreadable`: reading them failed another way; `defect`: the
// parent, its baseline or the overlay is not what a check-in needs, with
// the words in `detail`.
struct ParentError {
  enum class Kind : uint8_t { storage, unreadable, defect } kind = Kind::defect;
  std::string detail;
};

template <typename T>
using ParentResult = std::expected<T, ParentError>;

// The loaded parent. The card views point into the manifests' own arenas,
// which move with them.
struct Parent {
  std::string name;  // the full name the checkout record gives
  logstore::Rid rid = 0;
  artifact::Manifest manifest;
  std::optional<artifact::Manifest> baseline;  // for a delta manifest
  // A delta manifest's cards merged with its baseline's; empty otherwise.
  std::vector<artifact::FCard> merged;
  // The length of the bytes the store holds for the parent.
  size_t stored_size = 0;

  bool isDelta() const { return manifest.b.has_value(); }
  bool hasTree() const { return !manifest.s.empty(); }
  // Its own cards: the flattened ones of a tree, else its F cards.
  std::span<const artifact::FCard> ownFiles() const;
  // The effective file list, sorted by file name: the merged cards of a
  // delta manifest, else its own cards (not copied).
  std::span<const artifact::FCard> effective() const { return isDelta() ? std::span(merged) : ownFiles(); }
  // The parent's stored bytes as its manifest holds them (a copy of its
  // own, in its arena, which nobody writes): empty when the manifest's text
  // is not all of them (a clear-signed parent, or one repaired on reading).
  std::string_view storedText() const;
};

// The raw digest of a full artifact name (40 or 64 hexadecimal digits,
// either case); none for anything else.
std::optional<std::string> fullNameDigest(std::string_view name);

// Loads the check-in `name` from `log`, whose base memo then holds its
// bytes (the delta base of the new manifest). Running out of memory throws.
ParentResult<Parent> loadParent(logstore::LogStore& log, std::string_view name);

// The decoded pending-merge overlay of the checkout at `root_dir` (empty
// without one). The entries view `payload`, which stays where it is when
// the value moves.
struct Overlay {
  std::unique_ptr<const std::string> payload;
  std::vector<update::OverlayEntry> entries;
};
// `storage` when the section cannot be read, `defect` when it does not
// decode.
ParentResult<Overlay> readOverlay(int root_dir);

// The base list: the parent's effective cards with the pending merge's
// overlay applied. The overlay section is read only while a merge is
// pending; a stale section left without one changes nothing. Without
// overlay entries `cards` is the `effective` list given, not a copy;
// otherwise it views `merged`, which a move of the value leaves in place.
struct BaseList {
  Overlay overlay;
  std::vector<artifact::FCard> merged;
  std::span<const artifact::FCard> cards;  // sorted by file name
};
ParentResult<BaseList> baseList(int root_dir, std::span<const artifact::FCard> effective, bool merge_pending);

// The raw digest of a full artifact name written into `out`, returning its
// length (20 or 32); 0 for anything else. Nothing is allocated.
size_t fullNameDigestInto(std::string_view name, std::array<char, 32>& out);

// The base list's cards and blobs by path. A path is looked up by binary
// search over the sorted list, starting where the previous lookup ended, so
// that paths taken in sorted order cost a comparison or two each; among
// cards of one name the last wins.
class BlobIndex {
 public:
  BlobIndex(const logstore::LogStore& log, std::span<const artifact::FCard> base) : log_(log), base_(base) {}

  struct Hit {
    const artifact::FCard* card = nullptr;  // the base card of the path, if any
    std::optional<logstore::Rid> rid;       // its blob, when its hash names one the store holds
  };
  Hit find(std::string_view path) { return find(path, cursor_); }
  // Where a caller's lookups in sorted order stand.
  struct Cursor {
    size_t next = 0;  // where the previous lookup ended
  };
  // The same for a caller that keeps its own cursor: several threads may
  // find at once, each with its own, while `lookupAll` does not run.
  Hit find(std::string_view path, Cursor& at) const;
  // Looks the blob of every card up at once, on up to `workers` threads
  // beside the caller's, so that `find` answers from what they found
  // (lists too short to be worth it are left to `find`). The store must
  // not change while this runs; it returns when every lookup is done.
  void lookupAll(unsigned workers);

 private:
  std::optional<logstore::Rid> lookupCard(const artifact::FCard& card) const;

  const logstore::LogStore& log_;
  std::span<const artifact::FCard> base_;
  Cursor cursor_;
  std::vector<logstore::Rid> rids_;  // by card, 0 for none, once all are looked up
};

}  // namespace yot::commit
