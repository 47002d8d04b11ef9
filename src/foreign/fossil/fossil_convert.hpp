// The re-mint of a flat store as sub-manifest trees: every check-in of the
// source is rebuilt as a tree-shaped manifest under a new SHA3-256 name and
// proven, by reading the new store back, to describe exactly the files of
// the source check-in. Content that is not an artifact and the structural
// artifacts (controls, wiki pages, tickets, attachments, technotes, forum
// posts) are carried byte for byte; a structural artifact whose T cards name
// a re-minted check-in is rewritten with the new names. Clusters are dropped.
// Provenance technotes list every old check-in name beside its new one.
//
// The new store is written only; it is not rolled back on failure (the
// caller builds it in a staging directory and discards that).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::fossil::fossil_convert {

enum class Error : uint8_t {
  BrokenAncestry,  // a phantom, an entry without content, a check-in cycle, no tip for the notes
  Corrupt,         // a tree build the editor refused (its line written), unreadable stored bytes
  Diverged,        // a proof failed; its line was written
  Storage,         // reading the source or writing the new store failed
};

template <typename T>
using Result = std::expected<T, Error>;

// Counts of the source corpus.
struct Census {
  uint64_t total = 0;
  uint64_t phantoms = 0;
  uint64_t blobs = 0;
  uint64_t checkins = 0;
  uint64_t submanifests = 0;
  uint64_t controls = 0;
  uint64_t wikis = 0;
  uint64_t tickets = 0;
  uint64_t attachments = 0;
  uint64_t events = 0;
  uint64_t forums = 0;
  uint64_t clusters = 0;
  uint64_t signed_ = 0;  // check-ins stored with a clear-signature wrapper
};

struct Remint {
  uint64_t provenance_notes = 0;
  uint64_t checkins = 0;
  uint64_t blobs = 0;
  uint64_t carried = 0;
  uint64_t controls_remapped = 0;
  uint64_t signatures_stripped = 0;
  uint64_t clusters_dropped = 0;
  uint64_t verified_pairs = 0;
  Census census;
  uint64_t build_ns = 0;
  uint64_t verify_ns = 0;
  uint64_t enum_ns = 0;
  std::string verb;
};

// The phase timer: each `done` writes "import-fossil: LABEL (Ns)" on
// standard error with the whole seconds since the last start, and restarts.
struct Phase {
  cli::Streams* streams = nullptr;
  int64_t t0 = 0;

  static Phase start(cli::Streams& s);
  void done(std::string_view label);
};

// Old check-in name (40 or 64 lower-case hex digits) to new name (64
// lower-case hex digits); text that is no such name is never a key.
class NameMap {
 public:
  // A pair as raw digests: the old name's 20 or 32 bytes, the new name's 32.
  using PairFn = std::function<void(std::string_view old_digest, std::string_view new_digest)>;

  virtual ~NameMap() = default;
  // The new name of `old_name`, none when it is no key.
  virtual std::optional<std::string> find(std::string_view old_name) const = 0;
  virtual size_t size() const = 0;
  bool empty() const { return size() == 0; }
  // Calls `fn` with every pair, old names in byte order (the order of their
  // hex spellings, a name that begins another first).
  virtual void forEachSorted(const PairFn& fn) const = 0;
};

// The names of one conversion, read from the entries of the two stores: a
// pair is the source's rid and the new store's, 8 bytes a check-in. The
// check-ins that may be paired are given at the start; a key is the rid the
// source store gives the old name's digest. Both stores must outlive the
// map and keep the entries of every paired rid.
class CheckinNames final : public NameMap {
 public:
  CheckinNames(const logstore::LogStore& src, const logstore::LogStore& dest, std::span<const logstore::Rid> checkins);

  // Pairs `old_name` with the new store's entry `fresh` unless it is paired
  // already; false when it names none of the check-ins given or is paired.
  bool emplace(std::string_view old_name, logstore::Rid fresh);
  std::optional<std::string> find(std::string_view old_name) const override;
  size_t size() const override { return paired_; }
  void forEachSorted(const PairFn& fn) const override;

 private:
  // The position of `old_name`'s key in `old_`, none when it has none.
  std::optional<size_t> slotOf(std::string_view old_name) const;

  const logstore::LogStore* src_;
  const logstore::LogStore* dest_;
  std::vector<logstore::Rid> old_;    // the keys, ascending
  std::vector<logstore::Rid> fresh_;  // beside each key its new rid, 0 while unpaired
  size_t paired_ = 0;
};

// The string intern table of one conversion: one copy of each distinct
// text, shared by every parent tree.
class Intern {
 public:
  std::string_view get(std::string_view text);
  size_t size() const { return set_.size(); }

 private:
  artifact::Arena arena_;
  std::unordered_set<std::string_view> set_;
};
artifact::FCard internCard(Intern& intern, const artifact::FCard& card);

// The re-minted tree of a check-in, kept while check-ins that have it as
// primary parent remain to be re-minted. Its strings live in the intern table.
struct ParentTree {
  std::vector<artifact::FCard> files;  // effective files in name order
  std::vector<artifact::SCard> s;      // the new root's S cards; empty when flat
  uint32_t pending = 0;

  submanifest_editor::RootView view() const {
    return s.empty() ? submanifest_editor::RootView::flat(files) : submanifest_editor::RootView::tree(s);
  }
};
// Replaces `intern` by a table of only the texts `parents` use, and points
// their views into it; the texts of trees already let go are freed.
void rebuildIntern(Intern& intern, std::unordered_map<repository::Repository::Rid, ParentTree>& parents);

// How the tree editor is made for a run; tests pass their own to inject
// faults into the node store.
using EditorFactory = std::function<submanifest_editor::Result<std::unique_ptr<submanifest_editor::TreeEditor>>(
    submanifest_editor::TreeStore& store, submanifest_editor::TreeFormat format)>;

// The whole conversion. `dest` holds only its first configuration record.
Result<void> remint(Remint& out, repository::Repository& source, logstore::LogStore& dest, uint8_t k,
                    std::string_view project_code, std::string_view verb, cli::Streams& s,
                    const EditorFactory& editor_factory = {});

// The phantom entries of the repository's content store; Storage when it
// cannot be opened.
Result<uint64_t> phantomCount(repository::Repository& repo);

// The rewrite of a structural artifact: nothing when no T card names a key
// of `map` (or the text is no card text this walk can follow), otherwise the
// rebuilt text: W payloads byte for byte, empty lines outside them dropped,
// T cards remapped, a new Z card. A clear-signature wrapper is dropped from
// a rewritten text, and `stripped` is set.
std::optional<std::string> remapReferences(std::string_view bytes, const NameMap& map, bool& stripped);
// Appends the card line `line` (without its newline) with every token that
// is a key of `map`, or "*", "+" or "-" followed by one, replaced by the new
// name; single spaces separate tokens, so spacing survives. Ends in "\n".
void appendRemapped(std::string& out, std::string_view line, const NameMap& map);
// Appends "Z " and the MD5 of everything in `out`, and a newline.
void appendZ(std::string& out);
// Byte-wise order, a proper prefix first.
bool sliceLess(std::string_view a, std::string_view b);

// The technote id of provenance note `i` (counted from 0) of a project:
// distinct for every note number.
std::string provenanceNoteId(std::string_view project_code, size_t i);
// The provenance technote texts for the pairs of `map` (16,384 pairs a
// note, old names in byte order), dated `date`.
std::vector<std::string> provenanceNotes(const NameMap& map, std::string_view project_code,
                                         std::string_view date);
// The same notes handed to `fn` one at a time, in order.
void forEachProvenanceNote(const NameMap& map, std::string_view project_code, std::string_view date,
                           const std::function<void(const std::string&)>& fn);

// ---- the check-in re-mint and its proof ------------------------------------------

// Deletes and upserts that turn `parent` into `child` (both in name order).
std::vector<submanifest_editor::TreeCommand> diffCommands(std::span<const artifact::FCard> parent,
                                                          std::span<const artifact::FCard> child);
bool sameOpt(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);
bool sameCard(const artifact::FCard& a, const artifact::FCard& b);
// The card text inside a clear-signature wrapper (counted in `r`), or the
// bytes as they are.
std::string_view stripClearsign(std::string_view bytes, Remint& r);
// Appends the run of the new root: S cards (full escapes) or F cards.
void appendRun(std::string& out, std::span<const artifact::SCard> s, std::span<const artifact::FCard> f,
               bool flat);
// The check-in text with its B, F and S cards replaced by the run, its P, Q
// and T cards remapped and a new Z card.
std::string rewriteManifest(std::string_view text, std::span<const artifact::SCard> s,
                            std::span<const artifact::FCard> f, bool flat, const NameMap& map);
// Proves that `new_name` in `dest` flattens to `files` (names and hashes,
// position by position); Diverged after writing its line.
Result<void> verifyMinted(const logstore::LogStore& dest, repository::MemoSlot& memo, std::string_view verb,
                          std::string_view old_name, std::string_view new_name,
                          std::span<const artifact::FCard> files, cli::Streams& s);
void divergedAt(cli::Writer& err, std::string_view verb, std::string_view old_name, std::string_view path);
void divergedWhy(cli::Writer& err, std::string_view verb, std::string_view old_name, std::string_view why);
Error treeErr(cli::Streams& s, std::string_view verb, std::string_view old_name, submanifest_editor::Error e);

}  // namespace yot::fossil::fossil_convert
