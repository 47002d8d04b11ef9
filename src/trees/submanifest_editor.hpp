// The incremental editor of tree-shaped manifests: the node store it reads
// and writes through, its node cache with leases and a byte budget, the
// loading and checking of one node, and single-path lookup with validation
// of the tree.
//
// The editor trusts nothing it loads: every node must hash to its name,
// parse as a sub-manifest, be a leaf (F cards only) or an interior node (S
// cards only) with strictly increasing names; a violation is one of the
// named errors, never repaired. Running out of memory is `std::bad_alloc`.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/submanifest_partition.hpp"
#include "store/log_tree_store.hpp"

namespace yot::submanifest_editor {

enum class Error : uint8_t {
  Cycle,           // a node reached again below itself on one descent
  DuplicatePath,   // an edit renames or copies onto a path the file set holds
  HeightExceeded,  // a descent or a rebuilt tree goes beyond the format's height limit
  InvalidCommand,  // an upsert without a hash
  InvalidFormat,   // a format or root that does not fit
  MalformedNode,   // bad name, bytes that do not hash to it, a parse failure, unsorted names, ranges that do not fit
  MissingNode,     // the store does not hold a node the tree names
  MissingPath,     // an edit names a path the file set does not hold
  StorageFailure,  // the store could not read or write
  WrongNodeType,   // not a sub-manifest, both or neither card kind, the wrong kind for its place
};

template <typename T>
using Result = std::expected<T, Error>;

// Heights in the editor count a leaf as 1: a node whose children are leaves
// has height 2, and a root that lists leaves has tree height 1. The full
// build (`artifact::SubArtifact::height`) counts a leaf as 0; the two only
// meet through `fromBuildHeight`.
struct EditorHeight {
  size_t levels = 0;

  constexpr EditorHeight() = default;
  constexpr explicit EditorHeight(size_t l) : levels(l) {}
  static constexpr EditorHeight fromBuildHeight(uint16_t build_height) { return EditorHeight(size_t{build_height} + 1); }
  auto operator<=>(const EditorHeight&) const = default;
};

// The shape of the trees an editor makes and accepts.
struct TreeFormat {
  struct Flat {};
  struct Tree {
    uint8_t k = 0;           // partition parameter, 1 to 12
    uint8_t height_max = 0;  // node levels a tree may have below its root
  };
  artifact::HashAlgo hash_algo = artifact::HashAlgo::sha3_256;
  std::variant<Flat, Tree> shape;

  const Tree* tree() const { return std::get_if<Tree>(&shape); }
};

// Bytes handed out by a store; the string owns them.
struct LoadedBytes {
  std::string bytes;
};

// One node of a batch put: its hexadecimal name and its text, borrowed.
using StoreBatchNode = log_tree_store::StoreBatchNode;

// Where the editor reads and writes nodes. `load_fn` gives exactly the
// bytes once stored under a name, or MissingNode; every failure is
// MissingNode or StorageFailure.
class TreeStore {
 public:
  virtual ~TreeStore() = default;
  virtual Result<LoadedBytes> load_fn(std::string_view name) = 0;
  virtual Result<void> put_fn(std::string_view name, std::string_view bytes) = 0;
  // Stores every node of the list or none.
  virtual Result<void> put_batch_fn(std::span<const StoreBatchNode> nodes) = 0;
};

// The importers' store over the content log.
class LogTreeStore final : public TreeStore {
 public:
  explicit LogTreeStore(log_tree_store::LogTreeStore& store) : store_(&store) {}
  Result<LoadedBytes> load_fn(std::string_view name) override;
  Result<void> put_fn(std::string_view name, std::string_view bytes) override;
  Result<void> put_batch_fn(std::span<const StoreBatchNode> nodes) override;

 private:
  log_tree_store::LogTreeStore* store_;
};

// A node as loaded and its parse; the manifest owns its own copy of what
// it points into.
struct LoadedNode {
  LoadedBytes bytes;
  artifact::Manifest manifest;
};

struct CacheEntry {
  std::string name;  // the key of the cache index
  LoadedNode node;
  size_t leases = 0;
  size_t charge = 0;  // what the entry costs the budget
};

class TreeEditor;

// A loaded node, either borrowed from the cache (the entry cannot be
// evicted while the lease lives) or owned outright. Releasing is the
// destructor's work; a lease must not outlive its editor, nor survive a
// rebind of its store.
class NodeLease {
 public:
  NodeLease() = default;
  explicit NodeLease(CacheEntry* entry) : cached_(entry) {}
  explicit NodeLease(std::unique_ptr<LoadedNode> node) : owned_(std::move(node)) {}
  NodeLease(NodeLease&& o) noexcept : cached_(std::exchange(o.cached_, nullptr)), owned_(std::move(o.owned_)) {}
  NodeLease& operator=(NodeLease&& o) noexcept;
  NodeLease(const NodeLease&) = delete;
  NodeLease& operator=(const NodeLease&) = delete;
  ~NodeLease() { release(); }

  const artifact::Manifest& manifest() const { return cached_ ? cached_->node.manifest : owned_->manifest; }
  bool cached() const { return cached_ != nullptr; }
  void release();

 private:
  CacheEntry* cached_ = nullptr;
  std::unique_ptr<LoadedNode> owned_;
};

// A root as given to the editor: a flat manifest's F cards (sorted) or a
// tree-shaped manifest's S cards. The caller owns what it points into.
struct RootView {
  struct Flat {
    std::span<const artifact::FCard> files;
  };
  struct Tree {
    std::span<const artifact::SCard> subs;
  };
  std::variant<Flat, Tree> value;

  static RootView flat(std::span<const artifact::FCard> files) { return {Flat{files}}; }
  static RootView tree(std::span<const artifact::SCard> subs) { return {Tree{subs}}; }
  const Tree* asTree() const { return std::get_if<Tree>(&value); }
  const Flat* asFlat() const { return std::get_if<Flat>(&value); }
};

// The names of the nodes above the current one on a descent; at most 16.
struct Ancestors {
  static constexpr size_t kMax = 16;
  std::array<std::string_view, kMax> names{};
  size_t n = 0;

  bool contains(std::string_view name) const;
  bool full() const { return n == kMax; }
  Ancestors with(std::string_view name) const;
};

struct BuildResult;
struct TreeCommand;

class TreeEditor {
 public:
  // The budget both importers pass.
  static constexpr size_t kDefaultCacheBytes = 64 * 1024 * 1024;

  // InvalidFormat for a tree shape whose k is 0 or above 12. `store` must
  // outlive the editor (or be replaced by `rebindStore`).
  static Result<std::unique_ptr<TreeEditor>> init(TreeStore& store, TreeFormat format, size_t cache_bytes_max);
  TreeEditor(const TreeEditor&) = delete;
  TreeEditor& operator=(const TreeEditor&) = delete;
  ~TreeEditor();

  // Drops every cached node and the index, sets the charge to 0, reads and
  // writes through `store` from now on and forgets the validated root. The
  // high water mark is kept. No lease may be held.
  void rebindStore(TreeStore& store);
  void invalidateValidatedRoot();

  // A lease on the checked node named `name` (40 or 64 hexadecimal digits
  // of the format's algorithm). MalformedNode, WrongNodeType, MissingNode,
  // StorageFailure.
  Result<NodeLease> loadNode(std::string_view name);

  // The F card of `path` in `root`, copied into the lookup arena (valid
  // until the next lookup on this editor), or nothing when absent. The
  // first lookup in a tree root validates the whole tree and remembers the
  // root; later lookups in the same root only descend.
  Result<std::optional<artifact::FCard>> lookup(const RootView& root, std::string_view path);
  // The lookup of an edit: checks only the nodes on the path's way down and
  // the right edge of each left neighbour passed. Copies into `arena`.
  Result<std::optional<artifact::FCard>> lookupTouchedTree(std::span<const artifact::SCard> cards,
                                                           std::string_view path, size_t depth,
                                                           const Ancestors& ancestors, artifact::Arena& arena);
  // Checks the right edge of one subtree: its first name is `first` and
  // nothing in it reaches `upper`.
  Result<void> validateRightmostRange(std::string_view name, std::string_view first, std::string_view upper,
                                      size_t depth, const Ancestors& ancestors);
  // Checks one whole subtree: first names, ranges, order, cycles, depth.
  Result<void> validateTreeNode(std::string_view name, std::string_view first,
                                std::optional<std::string_view> upper, size_t depth, const Ancestors& ancestors);
  // The descent over a tree already validated.
  Result<std::optional<artifact::FCard>> lookupValidatedTree(std::span<const artifact::SCard> cards,
                                                             std::string_view path, size_t depth,
                                                             artifact::Arena& arena);

  // The root of `root` edited by `commands`. With at least one command the
  // result is the canonical tree of the edited file set for the format (or
  // its flat list); every new node reaches the store in one batch, and
  // nothing does when the edit fails.
  Result<BuildResult> apply(const RootView& root, std::span<const TreeCommand> commands);

  const TreeFormat& format() const { return format_; }
  // The format's height limit; 0 for a flat format.
  size_t heightMax() const { return format_.tree() ? format_.tree()->height_max : 0; }
  TreeStore& store() { return *store_; }
  size_t cacheBytes() const { return cache_bytes; }
  // The charge of the index table for `capacity` slots.
  static size_t indexTableBytes(size_t capacity);

  size_t cache_bytes_max = 0;
  size_t cache_bytes = 0;
  size_t cache_high_water = 0;
  size_t touched_search_steps = 0;

 private:
  TreeEditor(TreeStore& store, TreeFormat format, size_t cache_bytes_max);
  Result<LoadedNode> decodeNode(std::string_view name);
  // Index capacity after one more entry (the table grows at 80% load).
  size_t capacityAfterInsert() const;
  bool evictFor(size_t incoming);
  void resetLookupArena();
  bool rootAlreadyValidated(std::span<const artifact::SCard> cards) const;
  Result<void> validateTreeCards(std::span<const artifact::SCard> cards);
  void rememberValidatedRoot(std::span<const artifact::SCard> cards);

  TreeStore* store_;
  TreeFormat format_;

 public:
  // Insertion order, oldest first; hits do not reorder. `cache_bytes` is
  // always the entries' charges plus `indexTableBytes(index_capacity)`.
  std::list<CacheEntry> cache;
  std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cache_index;
  size_t index_capacity = 0;  // slots of the index table as charged

 private:
  std::unique_ptr<artifact::Arena> lookup_arena = std::make_unique<artifact::Arena>();
  std::optional<std::vector<artifact::SCard>> validated_root;
  std::unique_ptr<artifact::Arena> validated_root_arena = std::make_unique<artifact::Arena>();
};

// ---------------------------------------------------------------------------
// The old-tree cursor and the merged stream of an edit.
//
// An edit is a merge of two sorted streams: the file entries of the old tree
// and the edited paths of the overlay. The old-tree cursor walks the old root
// leaf by leaf, loading nodes only when it reaches them; positioned for the
// first edited path it starts at the leaf before it, and describes everything
// left of that leaf as untouched old subtrees (the prefix) without loading
// them. The merged cursor interleaves the old entries with the overlay in
// name order and feeds every old key it passes into a partitioner that shows
// where the old tree was cut.
//
// Every name a descriptor or the known-node set keeps is a copy in the edit's
// arena, so nothing refers into a node once its lease is released. A card
// returned by `next` may point into a leased node: it is valid until the next
// call that moves the cursor.

// One entry of a stream. `origin` names the old leaf the card was read from
// when it comes unchanged from a tree root; absent for a flat root's entries
// and for the overlay's.
struct StreamEntry {
  artifact::FCard card;
  std::optional<std::string_view> origin;
};

// One node of a level under construction: its first file name and its name.
// `origin` is the node's own name when the node is known to exist already.
struct Descriptor {
  artifact::SCard card;
  std::optional<std::string_view> origin;
};

// An old node kept whole, at its own height.
struct NativePrefixDescriptor {
  Descriptor descriptor;
  EditorHeight height;
};

// One open node of the old tree on the cursor's current path. `index` is the
// next card to visit: the next F card of a leaf, or one past the child the
// cursor is inside for an interior node.
struct CursorFrame {
  std::string_view name;  // in the edit's arena
  NodeLease node;
  size_t index = 0;

  bool leaf() const { return !node.manifest().f.empty(); }
};

// Where the builder can take over the old tree's structure again.
struct CheckpointState {
  struct Continuation {
    size_t group_depth = 0;  // old frames still open above the resume point
  };
  struct Root {
    EditorHeight height;  // of the old root's children
  };
  std::variant<Continuation, Root> value;
};

// Node names known to be present in the store already; each copied into the
// edit's arena once.
class KnownNodes {
 public:
  // The arena's copy of `name`, made on the first call for that name.
  std::string_view remember(std::string_view name, artifact::Arena& arena);
  bool contains(std::string_view name) const { return index.contains(name); }
  size_t size() const { return index.size(); }

  std::unordered_set<std::string_view> index;
};

// One edit of a file set. Commands apply in list order, each seeing the
// effect of the earlier ones.
struct TreeCommand {
  struct Upsert {
    artifact::FCard card;  // sets the card of its file name
  };
  struct Delete {
    std::string_view path;  // must be held
  };
  struct Rename {
    std::string_view old_path;  // must be held
    std::string_view new_path;  // must not be held; every field but the name is kept
  };
  struct Copy {
    std::string_view old_path;
    std::string_view new_path;
  };
  struct DeleteAll {};
  std::variant<Upsert, Delete, Rename, Copy, DeleteAll> value;

  static TreeCommand upsert(const artifact::FCard& card) { return {Upsert{card}}; }
  static TreeCommand remove(std::string_view path) { return {Delete{path}}; }
  static TreeCommand rename(std::string_view from, std::string_view to) { return {Rename{from, to}}; }
  static TreeCommand copy(std::string_view from, std::string_view to) { return {Copy{from, to}}; }
  static TreeCommand deleteAll() { return {DeleteAll{}}; }
};

// One touched path of an edit: what the old root held there when the entry
// was made (`original`) and what it holds after the edits (`value`; absent
// for a deletion).
struct OverlayEntry {
  std::string_view path;
  std::optional<artifact::FCard> original;
  std::optional<artifact::FCard> value;
};

// The touched paths in unsigned byte order, one entry per path. `clear`: every
// old path no entry names is gone.
struct Overlay {
  std::vector<OverlayEntry> entries;
  bool clear = false;

  // The first entry whose path is not less than `path`.
  size_t lowerBound(std::string_view path) const;
  // The path's current card: its entry's value, else nothing after a
  // delete-all, else the old root's card (copied into `arena`).
  Result<std::optional<artifact::FCard>> get(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                                             std::string_view path);
  // Records `value` (nothing: deleted) for the path; a new entry remembers
  // what the old root held there.
  Result<void> put(TreeEditor& editor, const RootView& root, artifact::Arena& arena, std::string_view path,
                   const std::optional<artifact::FCard>& value);
  // Applies the commands in order. MissingPath, DuplicatePath,
  // InvalidCommand, and the old tree's errors of the lookups.
  Result<void> apply(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                     std::span<const TreeCommand> commands);
  // Entries whose value differs from what the old root held (no delete-all).
  size_t touchedChangedPaths() const;
  // The changed paths after a delete-all: walks the whole old root.
  Result<size_t> netChangedPaths(TreeEditor& editor, const RootView& root, artifact::Arena& arena) const;
};

class OldTreeCursor {
 public:
  // A cursor at the start of `root`; for a tree root and a `seek_path`,
  // positioned at the leaf before the one that holds the path, with the
  // untouched subtrees left of it in `prefix`. The editor, the root's cards,
  // the arena and the known set must outlive the cursor.
  static Result<OldTreeCursor> init(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                                    KnownNodes& known_nodes, std::optional<std::string_view> seek_path);
  OldTreeCursor(OldTreeCursor&&) noexcept = default;
  OldTreeCursor& operator=(OldTreeCursor&&) noexcept = default;

  // The next old entry, or nothing at the end. The whole stream is strictly
  // increasing across node boundaries; an entry that is not is MalformedNode.
  Result<std::optional<StreamEntry>> next();
  // Opens the node `name` below the current path; its first name must be
  // `first` when given.
  Result<void> descend(std::string_view name, std::optional<std::string_view> first);
  void discardLastFrame();

  std::string_view remember(std::string_view name) { return known_nodes_->remember(name, *arena_); }
  // The order check of a returned card, then its record as the last one.
  Result<void> returned(const artifact::FCard& card);
  void setPreviousCard(std::string_view name);

  void appendDescriptor(const artifact::SCard& card, std::vector<Descriptor>& out);
  NativePrefixDescriptor nativeDescriptor(const artifact::SCard& card, EditorHeight height);
  void appendNativePrefix(const artifact::SCard& card, EditorHeight height);
  void appendNativeSuffix(const artifact::SCard& card, EditorHeight height);
  // Makes sure `suffix` holds something, taking the next root card when it
  // is empty; false when nothing is left to the right.
  Result<bool> fillSuffixFromRoot(EditorHeight root_height);
  // Moves the prefix entries of `height` to the end of `out`, in order; the
  // number moved.
  size_t appendPrefixAtHeight(EditorHeight height, std::vector<Descriptor>& out);
  bool hasPrefixAtHeight(EditorHeight height) const;
  // Removes and returns the last prefix entry of `height`; there must be one.
  NativePrefixDescriptor takePrefixAtHeight(EditorHeight height);
  // Removes and returns the entry of the smallest height above `height` (the
  // last of equals), or nothing.
  std::optional<NativePrefixDescriptor> takePrefixAboveHeight(EditorHeight height);
  // Appends the children of the group's node to `out`.
  Result<void> reopenPrefixGroup(const NativePrefixDescriptor& group, EditorHeight child_height,
                                 std::vector<Descriptor>& out);
  // Opens the group's rightmost path down to the level above `child_height`:
  // the left siblings met return to `prefix` at their heights, the children
  // of the lowest opened node go to `out`.
  Result<void> reopenRightmostPrefixAtHeight(const NativePrefixDescriptor& group, EditorHeight child_height,
                                             std::vector<Descriptor>& out);
  // With exactly one frame open: the root checkpoint at that node's height.
  Result<void> recordRootCheckpoint();
  Result<void> finishCheckpointFrame();

  TreeEditor& editor() { return *editor_; }
  bool treeRoot() const { return root.asTree() != nullptr; }

  TreeEditor* editor_;
  RootView root;
  artifact::Arena* arena_;
  KnownNodes* known_nodes_;
  size_t flat_index = 0;
  size_t root_index = 0;
  std::optional<std::string_view> previous_root;  // borrowed from the root's cards
  std::optional<std::string_view> previous_card;  // in previous_card_buf
  std::string previous_card_buf;
  std::string saved_previous_card_buf;
  std::vector<CursorFrame> frames;
  std::optional<CheckpointState> checkpoint;
  std::vector<NativePrefixDescriptor> prefix;
  std::vector<NativePrefixDescriptor> suffix;

 private:
  OldTreeCursor(TreeEditor& editor, const RootView& root, artifact::Arena& arena, KnownNodes& known_nodes)
      : editor_(&editor), root(root), arena_(&arena), known_nodes_(&known_nodes) {}
  Result<void> seek(std::string_view path);
  Result<void> rewindToPredecessorLeaf();
  Result<void> descendRightmostLeaf();
  // A checked interior node to reopen: S cards only, at most 4 * 2^k.
  Result<NodeLease> loadGroup(std::string_view name);
};

class MergedCursor {
 public:
  // `old`, `overlay` and `arena` must outlive the cursor.
  MergedCursor(OldTreeCursor& old, const Overlay& overlay, artifact::Arena& arena);

  // The next entry of the edited file set, or nothing at the end.
  Result<std::optional<StreamEntry>> next();

  OldTreeCursor* old;
  const Overlay* overlay;
  std::optional<StreamEntry> old_next;
  size_t overlay_index = 0;
  // Cuts the old keys with the leaf parameters; absent for a flat format.
  std::optional<submanifest_partition::CanonicalPartitioner> old_partitioner;
  bool last_was_old = false;

 private:
  StreamEntry consumeOld();
  artifact::Arena* arena_;
};

// ---------------------------------------------------------------------------
// Tree edits and the streaming rebuild.

// The root an edit produces: flat F cards or the S cards of a tree, in the
// result's arena.
struct RootRun {
  struct Flat {
    std::vector<artifact::FCard> files;
  };
  struct Tree {
    std::vector<artifact::SCard> subs;
  };
  std::variant<Flat, Tree> value;

  const Tree* asTree() const { return std::get_if<Tree>(&value); }
  const Flat* asFlat() const { return std::get_if<Flat>(&value); }
  // The root as the next edit takes it; valid while this run lives.
  RootView view() const;
};

// What an edit gives back. `root` and every byte the edit made live in
// `arena_state`. `tree_height` is the height of the nodes the root lists (1
// for leaves), 0 for a flat result, absent only when no command was given
// and the root is a tree.
struct BuildResult {
  RootRun root;
  size_t changed_paths = 0;
  size_t reused_nodes = 0;
  size_t emitted_nodes = 0;
  std::unique_ptr<artifact::Arena> arena_state;
  std::optional<uint8_t> tree_height;
};

// What the streaming builder makes: the new root, its counters and the
// height of the level the root lists (0 when flat).
struct StreamBuild {
  RootRun root;
  size_t reused_nodes = 0;
  size_t emitted_nodes = 0;
  uint8_t tree_height = 0;
};

// Re-cuts the merged stream of an edit with the partition rules, writes new
// nodes only where the cut changed, takes over old nodes where the cut is
// provably the old one, and hands every new node to the store in one batch.
// The nodes it makes are exactly those the full build makes for the edited
// file set.
class StreamBuilder {
 public:
  StreamBuilder(TreeEditor& editor, artifact::Arena& arena, const KnownNodes& known_nodes)
      : editor_(&editor), arena(&arena), known_nodes(&known_nodes) {}

  // `buildUnpublished`, then `publishStaged`.
  Result<StreamBuild> build(MergedCursor& merged);
  // The whole rebuild; the new nodes wait in `staged`, children first.
  Result<StreamBuild> buildUnpublished(MergedCursor& merged);
  // One batch put of everything staged.
  Result<void> publishStaged();
  // A leaf of a non-empty run of entries; its descriptor goes to `out`.
  Result<void> emitLeaf(std::span<const StreamEntry> entries, std::vector<Descriptor>& out);
  // An interior node of a non-empty run of children.
  Result<void> emitInterior(std::span<const Descriptor> children, std::vector<Descriptor>& out);
  // Whether a node of this name already exists (known to the edit, or in the
  // store with the same bytes). Other bytes under the name: MalformedNode.
  Result<bool> known(std::string_view name, std::string_view bytes);
  // Groups a whole level into the next one; false when the cut makes fewer
  // than two groups or merges nothing (the tree stops at this level).
  Result<bool> buildInteriorLevel(std::span<const Descriptor> level, EditorHeight height,
                                  std::vector<Descriptor>& out);
  static std::vector<artifact::SCard> descriptorCards(std::span<const Descriptor> level);

  TreeEditor* editor_;
  artifact::Arena* arena;
  const KnownNodes* known_nodes;
  size_t reused_nodes = 0;
  size_t emitted_nodes = 0;
  std::vector<StoreBatchNode> staged;

 private:
  Result<StreamBuild> buildFlat(MergedCursor& merged);
  Result<StreamBuild> finishTree(std::vector<Descriptor> leaves, OldTreeCursor& old, size_t old_root_height,
                                 bool suffix);
  Result<void> emitNode(std::string text, std::string_view first, std::vector<Descriptor>& out);
};

// Binary search of a sorted F-card list for `path`; the card (borrowed) or
// nothing.
const artifact::FCard* lookupFlat(std::span<const artifact::FCard> cards, std::string_view path);
// Copies of cards whose bytes live in `arena`.
artifact::FCard cloneFCard(artifact::Arena& arena, const artifact::FCard& card);
std::vector<artifact::SCard> cloneSCards(artifact::Arena& arena, std::span<const artifact::SCard> cards);
bool sameOptionalBytes(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);
bool sameFCard(const artifact::FCard& a, const artifact::FCard& b);

}  // namespace yot::submanifest_editor
