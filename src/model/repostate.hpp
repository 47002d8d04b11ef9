// The history model and the artifact stores under it.
//
// An `ArtifactStore` maps artifact names (lower-case hexadecimal digests, 40
// or 64 characters) to dense row ids ("rids", 1-based; 0 names nothing) and
// back, hands out content, and keeps the compressed wire forms the sync
// protocol exchanges. A rid, once given, names the same hash for the life of
// the store.
//
// `RepoState` is the derived history every verb reads: check-in times,
// comments, users and picks, parent and child edges, the tag cross-reference
// (with propagation along primary edges and cancellation), the leaves and,
// through the "branch" tag, the branches. It is built by folding one record
// per check-in (`crosslink`) or control artifact (`ingestControlTags`), in any
// order; entries are decided by time, and of two with the same time the one
// folded first stays. On top of the tables sit the history queries and the
// resolution of check-in names.
//
// Strings that queries hand out are borrowed from the state and live as long
// as it. Names, tag values and hash texts compare byte for byte as unsigned
// bytes, with no case folding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/bytes.hpp"
#include "base/diagcounters.hpp"
#include "base/io.hpp"

namespace yot::repoimage {
// Which amended field a check-in is displayed with (the active value of its
// "comment", "user" or "date" tag).
enum class DisplayOverride : uint8_t { comment = 0, user = 1, date = 2 };
// The columnar image an image-backed model answers from (repoimage.hpp).
class Image;
uint64_t ridCountOf(const Image& img);
std::string_view hashOf(const Image& img, uint64_t rid);
std::span<const uint64_t> leavesOf(const Image& img);
}  // namespace yot::repoimage

namespace yot::repostate {

using Rid = uint64_t;
using TagId = uint32_t;

// ===========================================================================
// Artifact stores

// An artifact in its compressed wire form, as a store hands it out. The views
// belong to the store. Without `delta` the container holds the full content;
// with it, a delta against `src_hash` that rebuilds `target_size` bytes.
struct WireFrame {
  struct Delta {
    std::string_view src_hash;
    uint64_t target_size = 0;
  };
  std::string_view container;
  std::optional<Delta> delta;
};

// A wire form handed to `retain`: a full container, or a compressed delta
// with its source name and the size it rebuilds.
struct WireIngest {
  struct Full {
    std::string_view container;
  };
  struct Delta {
    std::string_view src;
    std::string_view container;
    uint64_t target_size = 0;
  };
  std::variant<Full, Delta> form;
};

// The artifact-store interface; the operations are in their fixed slot order.
// Exhausted memory throws std::bad_alloc. Callers pass rids in 1..count to
// every operation that takes one.
class ArtifactStore {
 public:
  virtual ~ArtifactStore() = default;

  // The rid of `hash`; an unknown hash gets the next rid as a phantom (name
  // known, bytes not).
  virtual Rid intern(std::string_view hash) = 0;
  // Interns `hash` and keeps a copy of `bytes` unless the entry already holds
  // bytes (the first bytes stay; the new ones are not compared).
  virtual Rid put(std::string_view hash, std::string_view bytes) = 0;
  // The full content, owned by the store; nothing when it cannot be produced.
  virtual std::optional<std::string_view> content(Rid rid) = 0;
  // The hash text of a rid in 1..count.
  virtual std::string_view hashOf(Rid rid) = 0;
  // The rid of a known hash; never adds anything.
  virtual std::optional<Rid> lookup(std::string_view hash) = 0;
  // The number of rids (the highest rid).
  virtual uint64_t count() = 0;
  // The retained wire form of a rid.
  virtual std::optional<WireFrame> wire(Rid rid) = 0;
  // Keeps a copy of a wire form for a rid that holds none and is not
  // persisted; otherwise does nothing.
  virtual void retain(Rid rid, const WireIngest& ingest) = 0;
  // The store can serve the artifact (bytes, a wire form, or persisted).
  virtual bool held(Rid rid) = 0;

  // The number of rids in 1..count for which `held` is true.
  uint64_t heldCount();
};

// Everything in memory. Entries are never removed and rids never reused.
class MemStore final : public ArtifactStore {
 public:
  struct WireDelta {
    std::string src_hash;
    uint64_t target_size = 0;
  };
  struct Entry {
    std::string hash;
    std::optional<std::string> bytes;
    std::optional<std::string> wire;
    std::optional<WireDelta> wire_delta;
    // Written to the store log; the in-memory forms are released.
    bool persisted = false;
  };

  // Largest content a wire form may inflate to.
  static constexpr uint64_t kMaxContent = uint64_t{1} << 30;
  // Deltas that may be chained below the requested artifact.
  static constexpr unsigned kMaxDepth = 64;

  MemStore() = default;
  MemStore(const MemStore&) = delete;
  MemStore& operator=(const MemStore&) = delete;

  ArtifactStore& store() { return *this; }

  Rid intern(std::string_view hash) override;
  Rid put(std::string_view hash, std::string_view bytes) override;
  std::optional<std::string_view> content(Rid rid) override;
  std::string_view hashOf(Rid rid) override;
  std::optional<Rid> lookup(std::string_view hash) override;
  uint64_t count() override;
  std::optional<WireFrame> wire(Rid rid) override;
  void retain(Rid rid, const WireIngest& ingest) override;
  bool held(Rid rid) override;

  // The content of a rid, inflating a full wire form or applying a delta to
  // its source (looked up in this store only) while `depth` is above zero.
  // Every entry on the way keeps its rebuilt bytes.
  std::optional<std::string_view> materializeDepth(Rid rid, unsigned depth);
  // Frees the entry's bytes, wire container and delta source and marks it
  // persisted: `held` stays true, `content` and `wire` answer nothing.
  void releasePersisted(Rid rid);

  const Entry& entry(Rid rid) const { return entries_[rid - 1]; }
  // Bytes produced by inflating or applying wire forms; never reset.
  uint64_t inflated_bytes = 0;

 private:
  std::unordered_map<std::string_view, Rid> by_hash_;  // keys view entries' hashes
  std::deque<Entry> entries_;                          // rid = index + 1; never moves
};

// Writes layered over a read-only base for one sync request. Rids 1..base
// count are the base's (they keep their numbers even when the overlay
// supplies their content); rid base_count + r is rid r of `added`. The base
// must not change while the overlay lives.
class OverlayStore final : public ArtifactStore {
 public:
  explicit OverlayStore(ArtifactStore& base);
  OverlayStore(const OverlayStore&) = delete;
  OverlayStore& operator=(const OverlayStore&) = delete;

  ArtifactStore& store() { return *this; }

  Rid intern(std::string_view hash) override;
  Rid put(std::string_view hash, std::string_view bytes) override;
  std::optional<std::string_view> content(Rid rid) override;
  std::string_view hashOf(Rid rid) override;
  std::optional<Rid> lookup(std::string_view hash) override;
  uint64_t count() override;
  std::optional<WireFrame> wire(Rid rid) override;
  void retain(Rid rid, const WireIngest& ingest) override;
  bool held(Rid rid) override;

  // Held entries of `added` plus those of `upgraded`: what the request stored.
  uint64_t writtenCount();
  // The rid inside `upgraded` that shadows base rid `b`, made on first use.
  Rid shadowFor(Rid b);

  MemStore& added() { return added_; }
  MemStore& upgraded() { return upgraded_; }

 private:
  ArtifactStore& base_;
  uint64_t base_count_;
  MemStore added_;     // hashes the base does not know
  MemStore upgraded_;  // shadows of base rids whose content the overlay supplies
  std::unordered_map<Rid, Rid> shadow_of_;
};

// The store under a history model read from the columnar image. Nothing may
// ever ask it anything: every operation stops the process.
class TrapStore final : public ArtifactStore {
 public:
  ArtifactStore& store() { return *this; }

  Rid intern(std::string_view hash) override;
  Rid put(std::string_view hash, std::string_view bytes) override;
  std::optional<std::string_view> content(Rid rid) override;
  std::string_view hashOf(Rid rid) override;
  std::optional<Rid> lookup(std::string_view hash) override;
  uint64_t count() override;
  std::optional<WireFrame> wire(Rid rid) override;
  void retain(Rid rid, const WireIngest& ingest) override;
  bool held(Rid rid) override;
};

// The sync client's record of tree manifests waiting for sub-manifests.
class TreeDeferrals {
 public:
  explicit TreeDeferrals(ArtifactStore& store) : store_(store) {}

  // Interns both names and records that `tree` waits for `sub`, once.
  void deferProcessing(std::string_view tree, std::string_view sub);
  // The trees whose last missing sub-manifest is `name`, in the order they
  // were deferred on it; they are forgotten. An unknown name gives none.
  std::vector<Rid> onArrival(std::string_view name);

  // Tree rid -> number of distinct sub-manifests it still waits for.
  const std::unordered_map<Rid, uint64_t>& waiting() const { return waiting_; }

 private:
  ArtifactStore& store_;
  // Missing sub-manifest rid -> trees waiting for it (insertion order).
  std::unordered_map<Rid, std::vector<Rid>> gaps_;
  std::unordered_map<Rid, uint64_t> waiting_;
};

// True when, reading the card lines of `bytes` in order (a card line starts
// with a card letter followed by a space or a newline), a B card comes before
// any card whose letter sorts after B: the artifact is a delta manifest.
bool deltaManifestArtifact(std::string_view bytes);

// ===========================================================================
// Records folded into the model

enum class TagType : uint8_t { cancel = 0, singleton = 1, propagate = 2 };

// One T card as the model applies it. `name` is the full tag name ("branch",
// "closed", "sym-..."); no `target` means the carrying artifact itself.
struct TagOp {
  std::string_view name;
  std::optional<std::string_view> target;
  std::optional<std::string_view> value;
  TagType type = TagType::singleton;
};

// One Q card: the picked check-in and whether it was cherry-picked or backed
// out.
struct Pick {
  std::string_view target;
  artifact::QSign sign = artifact::QSign::cherrypick;
};

// What one check-in contributes. Everything is borrowed for the call; the
// state copies what it keeps.
struct Record {
  std::string_view hash;
  uint64_t mtime = 0;
  std::span<const std::string_view> parents;  // primary first
  std::span<const TagOp> tags;
  std::string_view comment;
  std::string_view user;
  std::span<const Pick> picks;
};

// ===========================================================================
// Time stamps

enum class TimestampMode : uint8_t { upper_bound = 0, direct = 1 };
enum class DatePrecision : uint8_t { date_only, minute, second, fraction };

// Milliseconds since 1970-01-01 00:00:00 UTC of "YYYY-MM-DD", "YYYY-MM-DD
// HH:MM", "YYYY-MM-DD HH:MM:SS" or the latter with "." and one to three
// fraction digits. `direct` fills omitted parts with zero; `upper_bound` reads
// the last moment the text covers. Nothing for any other text, an invalid
// date or time, or a moment before 1970.
std::optional<uint64_t> expandTimestamp(std::string_view text, TimestampMode mode);

// The D-card time: a text longer than 10 characters with "T" as its eleventh
// must be 19 to 23 characters long and is read with the "T" as a blank; any
// other text is read as it is; both exactly (`direct`). The card forms the
// model cannot read (a zone suffix, "now", Julian day numbers, a time alone,
// dates before 1970) give nothing.
std::optional<uint64_t> parseMtime(std::string_view text);

// Day of the week of an mtime, 0 = Sunday; and its three-letter name.
unsigned weekdayOf(uint64_t mtime);
std::string_view weekdayName(unsigned weekday);

// ===========================================================================
// Name resolution values

enum class Error : uint8_t {
  NotFound,   // no check-in answers the name
  Ambiguous,  // a hexadecimal prefix matches two or more check-ins
};

template <typename T>
using Result = std::expected<T, Error>;

// A BRANCH:TIMESTAMP text split at its first usable ":".
struct CompoundSplit {
  std::string_view name;
  uint64_t bound_ms = 0;
};

// Splits BRANCH:TIMESTAMP: the first ":" (from the left, with text on both
// sides) after which an upper-bound time stamp reads.
std::optional<CompoundSplit> compoundSplit(std::string_view text);

// ===========================================================================
// The history model

class RepoState {
 public:
  enum class Backing : uint8_t { derived = 0, image = 1 };
  enum class NameType : uint8_t { checkin = 0, branch = 1 };
  enum class WalkVariant : uint8_t { earliest_on_branch = 0, first_off_branch = 1 };
  enum class EdgeDir : uint8_t { parents = 0, children = 1 };
  using TimestampMode = repostate::TimestampMode;

  static constexpr TagId kBranchTag = 8;
  static constexpr TagId kClosedTag = 9;
  static constexpr TagId kFirstFreeTag = 10;

  // +1 per primary child examined by propagation; process-wide.
  static inline Counter propagate_visits{0};

  // One cross-reference entry. A cancel entry stays (it records that and when
  // the tag was cancelled) but is not active.
  struct Xref {
    Rid srcid = 0;   // artifact whose T card set it directly; 0 when propagated
    Rid origid = 0;  // where the tag was first set
    // None for a cancel. The text lives in the state's value pool, so it
    // stays valid as long as the state, however the tables change.
    std::optional<std::string_view> value;
    uint64_t mtime = 0;                // time of the setting artifact
    TagType tagtype = TagType::singleton;
  };
  struct PlinkRow {
    uint64_t mtime = 0;  // of the child
    uint64_t baseline = 0;
    bool is_primary = false;
  };
  struct EdgeRef {
    Rid rid = 0;
    bool is_primary = false;
  };
  using Edge = EdgeRef;
  struct EventRef {
    Rid rid = 0;
    uint64_t mtime = 0;
  };
  struct TagEntry {
    std::string_view name;
    std::optional<std::string_view> value;
    TagType tagtype = TagType::singleton;
  };
  struct BranchEntry {
    std::string_view name;
    Rid tip = 0;
    uint64_t mtime = 0;
    uint64_t count = 0;
    bool closed = false;
  };
  struct ResolvedSymbol {
    std::string_view name;  // the "sym-" tag name without "sym-"
    Rid rid = 0;
  };
  struct BisectOutcome {
    Rid culprit = 0;
    uint64_t untested = 0;
    std::optional<Rid> probe;
  };

  // Over a derived edge list, or over one row of an image's edge columns
  // (`n` little-endian u32 rids and `n` primary bytes, read in place).
  class EdgeIterator {
   public:
    explicit EdgeIterator(std::span<const EdgeRef> edges) : edges_(edges), n_(edges.size()) {}
    EdgeIterator(const char* image_rids, const char* image_primary, size_t n)
        : img_rids_(reinterpret_cast<const unsigned char*>(image_rids)),
          img_primary_(reinterpret_cast<const unsigned char*>(image_primary)),
          n_(n) {}
    std::optional<EdgeRef> next() {
      if (i_ >= n_) return std::nullopt;
      if (!img_rids_) return edges_[i_++];
      const auto* p = reinterpret_cast<const char*>(img_rids_ + 4 * i_);
      EdgeRef e{static_cast<Rid>(yot::bytes::load32(p)), img_primary_[i_] != 0};
      ++i_;
      return e;
    }
    size_t size() const { return n_; }

   private:
    std::span<const EdgeRef> edges_;
    const unsigned char* img_rids_ = nullptr;
    const unsigned char* img_primary_ = nullptr;
    size_t n_ = 0;
    size_t i_ = 0;
  };
  class ParentIterator {
   public:
    explicit ParentIterator(EdgeIterator it) : it_(it) {}
    std::optional<EdgeRef> next() { return it_.next(); }

   private:
    EdgeIterator it_;
  };
  // Every check-in in ascending rid order.
  class EventIterator {
   public:
    EventIterator(const RepoState& rs, uint64_t n) : rs_(&rs), n_(n) {}
    std::optional<EventRef> next();

   private:
    const RepoState* rs_;
    Rid rid_ = 0;
    uint64_t n_;
  };

  // The newest-check-in selector: the greatest time wins; among equal times
  // the candidates that are ancestors of another tied candidate drop out and
  // the smallest hash text wins.
  class MtimeMaxPick {
   public:
    explicit MtimeMaxPick(const RepoState& rs) : rs_(&rs) {}
    void offer(Rid rid, uint64_t mtime);
    std::optional<Rid> winner() const;

   private:
    const RepoState* rs_;
    std::optional<Rid> best_;
    uint64_t best_mtime_ = 0;
    std::vector<Rid> tied_;
  };

  // `main_branch` is the branch of every check-in without a "branch" value.
  RepoState(ArtifactStore& store, std::string main_branch = "trunk");
  RepoState(const RepoState&) = delete;
  RepoState& operator=(const RepoState&) = delete;

  // ---- folding --------------------------------------------------------------

  // Folds one check-in. A check-in folded again only re-applies its tags, the
  // inheritance from its parent and the leaf checks.
  void crosslink(const Record& record);
  // Folds one control artifact: its T cards applied at its own time.
  void ingestControlTags(std::string_view hash, uint64_t mtime, std::span<const TagOp> tags);
  // Applies T cards carried by `carrier` at `mtime`.
  void applyTagOps(Rid carrier, uint64_t mtime, std::span<const TagOp> tags);
  // Pushes a tag (or its cancellation) down the primary edges below `start`.
  void propagate(Rid start, TagId tag, TagType type, std::optional<std::string_view> value,
                 Rid origid, uint64_t mtime);
  TagId internTag(std::string_view name);
  void addRidTag(Rid rid, TagId tag);
  // Marks the rid and all its parents for a leaf recheck.
  void scheduleLeafRecheck(Rid rid);
  void applyPendingLeafChecks();

  const std::string& mainBranch() const { return main_branch_; }
  void setMainBranch(std::string name) { main_branch_ = std::move(name); }
  ArtifactStore& store() const { return *store_; }
  Backing backing() const { return backing_; }

  // Makes this empty state image-backed: from now on every query answers
  // from `img`. `store` becomes `names`, which answers nothing while nothing
  // is folded (the image gives rid counts, names and lookups). Records may
  // still be folded onto an image-backed state: `names` must then give the
  // image's rids to the image's names and number new names after them
  // (`repoimage::ImageNames`). A fold copies only the rows it touches out
  // of the image; every query answers from the copied rows where there are
  // some and from the image elsewhere, exactly as the state replayed from
  // scratch would.
  void adoptImage(ArtifactStore& names, std::shared_ptr<const repoimage::Image> img);
  const repoimage::Image* image() const { return img_.get(); }
  // Something was folded onto the image.
  bool foldedOntoImage() const { return folding_; }
  // The rid has a row of its own (a derived rid, or an image rid a fold
  // touched); an image rid without one answers from the image.
  bool hasRow(Rid rid) const { return find(rid) != nullptr; }
  // The tag id of the image's tag-name index `i`.
  TagId imageTagId(uint64_t i) const { return folding_ ? img_tag_id_[i] : TagId(kBranchTag + i); }

  // One cross-reference entry of a rid with its tag (cancels included), as
  // the image keeps them.
  struct SlotRow {
    TagId tag = 0;
    Xref xref;
  };
  // Every entry of a rid, in no particular order.
  std::vector<SlotRow> slotsOf(Rid rid) const;
  // The tag names by id from kBranchTag on: "branch", "closed", then every
  // interned name in the order it was first seen.
  std::vector<std::string_view> tagTable() const;

  // ---- facts of one rid ------------------------------------------------------

  uint64_t ridCount() const {
    return img_ && !folding_ ? repoimage::ridCountOf(*img_) : store_->count();
  }
  std::string_view hashOf(Rid rid) const {
    return img_ && rid <= repoimage::ridCountOf(*img_) ? repoimage::hashOf(*img_, rid) : store_->hashOf(rid);
  }
  bool hasEvent(Rid rid) const;
  std::optional<uint64_t> mtimeOf(Rid rid) const;
  std::optional<std::string_view> commentOf(Rid rid) const;
  std::optional<std::string_view> userOf(Rid rid) const;
  std::vector<Pick> picksOf(Rid rid) const;
  EdgeIterator edgesOf(EdgeDir dir, Rid rid) const;
  ParentIterator parentsOf(Rid rid) const { return ParentIterator(edgesOf(EdgeDir::parents, rid)); }
  size_t parentCount(Rid rid) const { return edgesOf(EdgeDir::parents, rid).size(); }
  std::optional<Rid> primaryParentOf(Rid rid) const;
  EventIterator eventsIter() const { return EventIterator(*this, ridCount()); }
  // The check-ins in the order they were first folded (image-backed: the
  // image's order, then the check-ins folded onto it).
  std::span<const EventRef> events() const;
  // The check-in folded last.
  std::optional<Rid> newestCheckin() const;
  // The recorded edge row of (parent, child).
  std::optional<PlinkRow> plinkOf(Rid parent, Rid child) const;

  // ---- tags and branches -----------------------------------------------------

  std::optional<std::string_view> activeTagValue(Rid rid, std::string_view name) const;
  std::optional<std::string_view> activeBranchValue(Rid rid) const {
    return activeTagValue(rid, "branch");
  }
  std::string_view branchOf(Rid rid, std::string_view main) const;
  std::string_view branchValueOf(Rid rid) const { return branchOf(rid, main_branch_); }
  bool hasActiveClosed(Rid rid) const;
  std::optional<std::string_view> displayOverride(Rid rid, repoimage::DisplayOverride field) const;
  // The active tags of a rid, sorted by name.
  std::vector<TagEntry> tagsOf(Rid rid) const;
  // The names of all tags with an active entry on some check-in (of one type
  // when a filter is given), each once, sorted.
  std::vector<std::string_view> tagNamesMatching(std::optional<TagType> filter) const;
  std::vector<std::string_view> tagNames() const { return tagNamesMatching(std::nullopt); }
  std::vector<std::string_view> tagNamesOfType(TagType t) const { return tagNamesMatching(t); }
  std::optional<TagId> tagIdOf(std::string_view name) const;
  std::optional<std::string_view> tagNameOf(TagId tag) const;
  // The tag id of "sym-" + name.
  std::optional<TagId> symTagId(std::string_view name) const;
  std::vector<ResolvedSymbol> resolvedSymbols() const;
  // One row per active "branch" value, sorted by name.
  std::vector<BranchEntry> branches() const;
  // The entry of (rid, tag), active or not.
  const Xref* xrefOf(Rid rid, TagId tag) const;
  // The rids that carry an entry of the tag (active or not).
  std::span<const Rid> ridsOfTag(TagId tag) const;

  // ---- leaves ----------------------------------------------------------------

  class LeafIterator {
   public:
    explicit LeafIterator(std::span<const Rid> rids) : rids_(rids) {}
    std::optional<Rid> next() {
      if (index_ >= rids_.size()) return std::nullopt;
      return rids_[index_++];
    }

   private:
    std::span<const Rid> rids_;
    size_t index_ = 0;
  };
  bool isLeaf(Rid rid) const;
  bool isOpenLeaf(Rid rid) const { return isLeaf(rid) && !hasActiveClosed(rid); }
  LeafIterator leaves() const {
    return img_ && !folding_ ? LeafIterator(repoimage::leavesOf(*img_)) : LeafIterator(leaf_table_);
  }
  // Open leaves whose active "branch" value is `branch`, newest first.
  std::vector<Rid> openLeavesOf(std::string_view branch) const;

  // ---- order and ancestry ----------------------------------------------------

  // Every check-in, newest first; equal times descendants first, then by hash.
  std::vector<Rid> checkinsByMtime() const;
  // The check-ins `keep` accepts, in the order above: only those are
  // sorted, so a caller that wants a few of a long history pays for a few.
  std::vector<Rid> checkinsByMtime(const std::function<bool(Rid)>& keep) const;
  // Adds `start` and every rid reachable over parent edges to `set`.
  void collectAncestors(Rid start, std::unordered_set<Rid>& set) const;
  bool isAncestorOf(Rid ancestor, Rid descendant) const;
  // The newest common ancestor; nothing when none is a check-in.
  std::optional<Rid> mergeBaseOf(Rid a, Rid b) const;
  // The walk key of a check-in: its time, raised to one more than the
  // largest key among its check-in parents; so a key is at least the
  // check-in's time and greater than every ancestor's. Visiting check-ins in
  // descending key order meets every descendant before its ancestors, and a
  // walk looking for times at or above T may stop at the first key below T.
  // 0 for a rid that is no check-in.
  uint64_t walkKeyOf(Rid rid) const;
  // The walk key of every rid (index = rid).
  std::vector<uint64_t> walkKeys() const;
  // Older first (a rid that is no check-in counts as time 0), then by hash.
  bool bisectLess(Rid a, Rid b) const;

  // ---- name resolution -------------------------------------------------------

  Result<Rid> resolve(std::string_view name) const { return dispatchWithRetry(name); }
  // The fixed sequence of name forms, retried without trailing punctuation.
  Result<Rid> dispatchWithRetry(std::string_view name) const;
  // The newest check-in carrying an active "sym-" + name tag.
  Result<Rid> resolveName(std::string_view name) const;
  Result<Rid> currentTrunk(std::string_view branch) const { return resolveName(branch); }
  // The one check-in whose hash begins with `prefix`; Ambiguous for several.
  Result<std::optional<Rid>> hashPrefixMatch(std::string_view prefix) const;
  // The newest check-in at or before `bound`.
  std::optional<Rid> dateResolve(uint64_t bound) const;
  Result<Rid> dateForm(std::string_view text, TimestampMode mode) const;
  Result<Rid> dateResolveScoped(std::string_view name, uint64_t bound) const;
  Result<Rid> branchDerivedForm(std::string_view text, WalkVariant variant) const;
  // Follows primary parents while they stay on the start's branch.
  Rid branchWalk(Rid start, WalkVariant variant) const;

 private:
  struct TagSlot {
    TagId tag = 0;
    uint32_t pos = 0;  // index of this rid in tag_rids_[tag]
    Xref xref;
  };
  struct RidInfo {
    bool is_event = false;
    bool pending = false;
    uint64_t mtime = 0;
    std::string comment;
    std::string user;
    std::vector<std::pair<std::string, artifact::QSign>> picks;
    std::vector<EdgeRef> parents;   // record order
    std::vector<EdgeRef> children;  // folding order
    std::vector<TagSlot> tags;      // rid_tags, with the entries themselves
  };
  // Hash and equality over names that also take string views, so that
  // lookups need no copy.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  struct PairHash {
    size_t operator()(const std::pair<Rid, Rid>& p) const noexcept {
      return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
  };

  // The row of a rid, made on first use (copied from the image for an
  // image rid, which first starts folding onto the image).
  RidInfo& info(Rid rid);
  // The row of a rid when it has one; null for a rid of the image that no
  // fold has touched.
  const RidInfo* find(Rid rid) const {
    if (rid >= slot_.size() || slot_[rid] == 0) return nullptr;
    return &rows_[slot_[rid] - 1];
  }
  // Before the first fold onto an image: the tag table and the leaf table
  // taken over from the image.
  void beginFolding() {
    if (img_ && !folding_) startFoldingOntoImage();
  }
  void startFoldingOntoImage();
  void thaw(Rid rid, RidInfo& ri);
  bool isImageRid(Rid rid) const { return img_ && rid >= 1 && rid <= repoimage::ridCountOf(*img_); }
  TagSlot* slotOf(Rid rid, TagId tag);
  const TagSlot* slotOf(Rid rid, TagId tag) const;
  void removeRidTag(Rid rid, TagId tag);
  std::string_view keepValue(std::string_view v);
  void leafAdd(Rid rid);
  void leafRemove(Rid rid);
  std::vector<uint64_t> generations() const;
  // Folds every check-in after its check-in parents (a post-order walk):
  // value(rid) = finish(rid, largest value among its check-in parents, or
  // nothing without one). A parent still in progress can only be reached
  // through a cycle; it counts as absent.
  //
  // With `preset`, the rids 1..preset_upto count as done with those values
  // (only the rids above are walked).
  template <typename Finish>
  std::vector<uint64_t> foldParents(Finish finish, const std::vector<uint64_t>* preset = nullptr,
                                    Rid preset_upto = 0) const;
  // Drops from `tied` (check-ins of time `mtime`) those that are ancestors of
  // another, walking only keys at or above `mtime`; the smallest hash of the
  // rest, else the first of `tied`.
  Rid breakTie(std::span<const Rid> tied, uint64_t mtime) const;
  Result<Rid> dispatchOnce(std::string_view name) const;
  // The rid carries an entry of the tag `name` that is not a cancel.
  bool activeEntry(Rid rid, std::string_view name) const;
  // The newest check-in at or before `bound` carrying an active "sym-" +
  // name entry, over every check-in.
  Result<Rid> symbolScan(std::string_view name, uint64_t bound) const;

  ArtifactStore* store_;
  std::string main_branch_;
  Backing backing_ = Backing::derived;
  std::shared_ptr<const repoimage::Image> img_;  // set exactly when image-backed
  bool folding_ = false;          // records were folded onto the image
  bool old_event_added_ = false;  // ... and one made an image rid a check-in
  // The image's tag-name index -> tag id, while folding onto an image.
  std::vector<TagId> img_tag_id_;
  // Rid -> 1 + position of its row in `rows_`, 0 without one. The rows are
  // a deque, so that they (and the comments and users they hold) never move.
  // A table of u32 that grows with zeros: what lies past its size up to its
  // capacity is kept zero, and the capacity is pages the kernel zeroes on
  // first touch (not memory an allocator clears up front). So room for
  // every rid of a large image costs only the pages a fold touches.
  class SlotTable {
   public:
    SlotTable() = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
    size_t size() const { return size_; }
    uint32_t& operator[](size_t i) { return data_[i]; }
    uint32_t operator[](size_t i) const { return data_[i]; }
    void reserve(size_t n);
    // Grows to `n` elements (new ones zero); never shrinks.
    void grow(size_t n) {
      if (n > cap_) reserve(std::max(n, cap_ + cap_ / 2 + 64));
      if (n > size_) size_ = n;
    }

   private:
    io::ZeroedPages pages_;
    uint32_t* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
  };
  SlotTable slot_;
  // Rid -> 1 + its position in `leaf_table_`, 0 for a rid that is no leaf:
  // a table for the derived rids, and for the rids of an image a map, so
  // that taking over a large image's leaves, which lie scattered over all
  // its rids, touches no page of a table the size of the image.
  SlotTable leaf_slot_;
  std::unordered_map<Rid, uint32_t> image_leaf_slot_;
  uint32_t leafSlot(Rid rid) const;
  void setLeafSlot(Rid rid, uint32_t slot);
  std::deque<RidInfo> rows_;
  // Every tag value ever written, once each; Xref values view into it.
  std::deque<std::string> value_pool_;
  std::unordered_set<std::string_view> value_index_;
  std::vector<EventRef> events_;
  std::unordered_map<std::pair<Rid, Rid>, PlinkRow, PairHash> plinks_;
  std::vector<Rid> leaf_table_;
  std::vector<Rid> pending_leaf_;
  std::unordered_map<std::string, TagId, NameHash, std::equal_to<>> tag_names_;
  std::vector<std::string_view> tag_name_of_;  // id - 10 -> name (views tag_names_ keys)
  std::vector<std::vector<Rid>> tag_rids_;     // indexed by tag id
  TagId next_tag_ = kFirstFreeTag;

  // Scratch lists reused across folds: the snapshot of a parent's entries
  // and the work list of one propagation (never nested in itself).
  struct Inherit {
    TagId tag;
    TagType type;
    std::optional<std::string_view> value;  // pooled: stays valid
    Rid origid;
    uint64_t mtime;
  };
  std::vector<Inherit> inherit_scratch_;
  std::vector<Rid> work_scratch_;
  // `events` of an image-backed model, made on first use and dropped by a
  // fold.
  mutable std::vector<EventRef> image_events_;
  mutable bool image_events_valid_ = false;
  // Walk keys of a derived model, made on first use and dropped by a fold.
  mutable std::vector<uint64_t> walk_keys_;
  mutable bool walk_keys_valid_ = false;
};

using LeafIterator = RepoState::LeafIterator;

// ===========================================================================
// Folding parsed artifacts

enum class LinkError : uint8_t {
  MissingTimestamp,     // no D card
  UnparsableTimestamp,  // a D card the model cannot read
  NotLinkable,          // neither a check-in manifest nor a control artifact
};

// The parts of a parsed artifact the model folds, with the storage the
// record's views point into (owned here or borrowed from the manifest).
struct LinkedArtifact {
  artifact::ArtifactType kind = artifact::ArtifactType::manifest;
  uint64_t mtime = 0;
  std::vector<std::string_view> parents;
  std::vector<TagOp> tags;
  std::vector<Pick> picks;
  std::string_view comment;
  std::string_view user;

  // The check-in record named `hash` (views into this and the manifest).
  Record record(std::string_view hash) const;
};

// Reads a parsed check-in manifest or control artifact into the values the
// model folds: the D-card time (`parseMtime`), T cards as tag operations
// (add singleton, cancel cancel, propagate propagate), and for a check-in the
// P card names split at single blanks (primary first), the C comment, the U
// user and the Q picks. The result borrows from `m`, which must outlive it.
std::expected<LinkedArtifact, LinkError> readForLink(const artifact::Manifest& m);

// Folds a parsed check-in manifest or control artifact named `hash`.
std::expected<void, LinkError> link(RepoState& state, std::string_view hash,
                                    const artifact::Manifest& m);

}  // namespace yot::repostate
