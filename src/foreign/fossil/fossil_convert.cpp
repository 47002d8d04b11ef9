/*
 * Converts the artifacts of a source repository into a destination log store, giving check-ins new
 * SHA3-256 names. `remint` drives four passes in a fixed order: it classifies artifacts and copies
 * plain content, rewrites the check-ins, carries the remaining structured artifacts, and writes
 * notes pairing old names with new ones. The second pass fills the name map that the later two
 * read, so they cannot run before it. Within that pass parents come first, because a check-in's
 * references go through the map and its tree is edited from its primary parent's tree. A rewritten
 * check-in is read back from the destination and compared with the source's file list before the
 * next one starts.
 */
#include "foreign/fossil/fossil_convert.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <new>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/log_tree_store.hpp"

namespace yot::fossil::fossil_convert {

namespace sme = submanifest_editor;
using artifact::FCard;
using artifact::SCard;
using Rid = repository::Repository::Rid;

namespace {

// The node texts the tree store keeps: the editor holds the nodes it works
// on parsed, so this only serves its misses and the delta chains behind them.
constexpr uint64_t kCacheBytes = 16ull * 1024 * 1024;
constexpr size_t kCacheEntries = 65536;
// The proof walks one tree at a time and its memo grows to 1.25 times the
// last walk, so the floor only needs to cover small trees; a larger floor
// would keep trees no later proof reads.
// The editor's parsed nodes: it reads only the nodes on the paths a
// check-in touches, of its parent's tree.
constexpr size_t kEditorCacheBytes = 16ull * 1024 * 1024;
constexpr uint64_t kProofMemoFloor = 4ull * 1024 * 1024;
constexpr uint8_t kHeightMax = 16;
// A map of 16385 pairs gives two notes, the second with a single pair.
constexpr size_t kPairsPerNote = 16384;
constexpr size_t kInternRebuildMin = 4096;

// Monotonic time, so a clock set during the run cannot turn a measured span negative. The value
// means something only as a difference.
int64_t nowNs() {
  const io::Timespec t = io::monotonic();
  return t.sec * 1000000000 + t.nsec;
}

std::string num(uint64_t n) { return std::to_string(n); }

// The names end up in the diagnostics of `treeErr`. The return after the switch serves a value
// that is no enumerator.
std::string_view editorErrorName(sme::Error e) {
  switch (e) {
    case sme::Error::Cycle: return "Cycle";
    case sme::Error::DuplicatePath: return "DuplicatePath";
    case sme::Error::HeightExceeded: return "HeightExceeded";
    case sme::Error::InvalidCommand: return "InvalidCommand";
    case sme::Error::InvalidFormat: return "InvalidFormat";
    case sme::Error::MalformedNode: return "MalformedNode";
    case sme::Error::MissingNode: return "MissingNode";
    case sme::Error::MissingPath: return "MissingPath";
    case sme::Error::StorageFailure: return "StorageFailure";
    case sme::Error::WrongNodeType: return "WrongNodeType";
  }
  return "Unexpected";
}

std::string_view repositoryErrorName(repository::Error e) {
  using E = repository::Error;
  switch (e) {
    case E::NotARepo: return "NotARepo";
    case E::CannotRead: return "CannotRead";
    case E::Corrupt: return "Corrupt";
    case E::NotManifest: return "NotManifest";
    case E::BaselineUnresolvable: return "BaselineUnresolvable";
    case E::BaselineIsDelta: return "BaselineIsDelta";
    case E::SubUnresolvable: return "SubUnresolvable";
    case E::DepthExceeded: return "DepthExceeded";
    case E::ReferenceCycle: return "ReferenceCycle";
    case E::FirstFilenameMismatch: return "FirstFilenameMismatch";
    case E::OrderViolation: return "OrderViolation";
    case E::InvertedMarks: return "InvertedMarks";
    case E::UnrelatedHistories: return "UnrelatedHistories";
    case E::NotFound: return "NotFound";
    case E::Ambiguous: return "Ambiguous";
  }
  return "Unexpected";
}

// Corrupt data stays distinguishable from a store that failed; the other errors fold into Storage.
// `fromRepo` does the same for repository errors.
Error fromStore(logstore::Error e) { return e == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage; }
Error fromRepo(repository::Error e) { return e == repository::Error::Corrupt ? Error::Corrupt : Error::Storage; }

// Calls `fn` with every line of `text` split at newlines, without the
// newline; a last piece without one counts as a line.
template <typename Fn>
void forEachLine(std::string_view text, Fn fn) {
  // "a\n\nb\n" gives "a", "" and "b": inner empty lines are passed on, the final newline adds no
  // piece, and empty text makes no call.
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    fn(text.substr(at, nl - at));
    at = nl + 1;
  }
}

// The stored bytes go into the new store under their own name, with the
// source's delta base tried first when the new store holds it already.
Result<void> carry(const logstore::LogStore& src, logstore::LogStore& dest, Rid rid, std::string_view bytes) {
  std::optional<logstore::Rid> hint;
  // The base is found again by digest because rids number entries within one store and mean
  // nothing in the other. No base, or one not copied yet, just leaves the hint empty.
  if (auto base = src.deltaBaseHashOf(rid)) hint = dest.lookup(*base);
  const std::string digest(src.hashOf(rid));
  if (auto put = dest.putArtifactPreferring(digest, bytes, hint); !put) return std::unexpected(fromStore(put.error()));
  return {};
}

void renderCensus(cli::Writer& out, const Census& c) {
  out << "census: " << num(c.total) << " artifacts — " << num(c.checkins) << " check-ins to re-mint ("
      << num(c.signed_) << " signed: signatures strip), " << num(c.blobs) << " content blobs carried verbatim\n";
  // Kinds that did not occur print no line, so a plain repository shows the first line alone.
  if (c.controls + c.wikis + c.tickets + c.attachments + c.events + c.forums != 0)
    out << "census: " << num(c.controls) << " control, " << num(c.wikis) << " wiki, " << num(c.tickets)
        << " ticket, " << num(c.attachments) << " attachment, " << num(c.events) << " technote, "
        << num(c.forums) << " forum — carried, re-minting only where a reference remaps\n";
  if (c.clusters != 0) out << "census: " << num(c.clusters) << " cluster(s) dropped (sync housekeeping, not history)\n";
  if (c.submanifests != 0)
    out << "census: " << num(c.submanifests) << " sub-manifest slice(s) already present in the source\n";
}

// ---- the check-in re-mint ------------------------------------------------------------

struct Run {
  // The pointers are borrowed from `remintCheckins` and its caller and stay set for the whole
  // pass.
  repository::Repository* source = nullptr;
  const logstore::LogStore* src = nullptr;
  logstore::LogStore* dest = nullptr;
  sme::TreeEditor* editor = nullptr;
  // Trees kept for check-ins that still have primary children to come, by rid. Their cards are
  // views into the texts of `intern`, so the two must be rebuilt together.
  std::unordered_map<Rid, ParentTree> parents;
  repository::MemoSlot memo;
  Intern intern;
  // When the table holds this many texts it is rebuilt from the parent
  // trees still kept, so that texts only check-ins long done used go.
  size_t intern_rebuild_at = kInternRebuildMin;
  repository::Repository::BaselineMemo baseline;
  // The position of each check-in in the event list by rid, kNotCheckin
  // for every other rid.
  std::vector<uint32_t> position;
  CheckinNames* map = nullptr;
  Remint* r = nullptr;
  cli::Streams* s = nullptr;
};

// No real position may equal this marker, which is why `remintCheckins` refuses an event list that
// long.
constexpr uint32_t kNotCheckin = UINT32_MAX;

// The bound comes first: the table ends at the highest event rid, and a parent's rid may lie
// beyond it.
bool isCheckin(const Run& run, Rid rid) { return rid < run.position.size() && run.position[rid] != kNotCheckin; }

// The first listed parent that is itself a check-in event. This must pick the same parent as the
// `primary` flag in `remintCheckins`; otherwise the pending counts would release a kept tree too
// early or hold it for good.
std::optional<Rid> primaryParent(const Run& run, Rid rid) {
  auto it = run.source->state().parentsOf(rid);
  while (auto e = it.next())
    if (isCheckin(run, e->rid)) return e->rid;
  return std::nullopt;
}

void rebuildIntern(Run& run) {
  rebuildIntern(run.intern, run.parents);
  // Twice the live size keeps rebuilds rare relative to growth: 1000 live texts put the next
  // rebuild at 4096, 5000 put it at 10000.
  run.intern_rebuild_at = std::max(kInternRebuildMin, 2 * run.intern.size());
}

// Rewrites one check-in: list its files, edit the parent's tree into its own, store the new
// manifest, record the name, prove the result, and keep the tree for its children. Its check-in
// parents must have been through here already, or their names would not be in the map yet.
// `primary_children` is how many later check-ins will edit from this one's tree.
Result<void> remintCheckin(Run& run, uint32_t primary_children, Rid rid) {
  Remint& r = *run.r;
  const std::string old_name(run.source->hashOf(rid));

  int64_t t = nowNs();
  auto list = run.source->filesMemo(rid, &run.baseline);
  if (!list) return std::unexpected(fromRepo(list.error()));
  if (!*list) return std::unexpected(Error::BrokenAncestry);
  std::vector<FCard> files;
  {
    // Cards without a hash are left out, which lets the content check below dereference the hash
    // of an upsert without testing it.
    auto walk = (*list)->iterator();
    while (auto c = walk.next())
      if (c->hash) files.push_back(*c);
  }
  r.enum_ns += static_cast<uint64_t>(nowNs() - t);

  const std::optional<Rid> parent = primaryParent(run, rid);
  ParentTree* ptree = nullptr;
  if (parent) {
    auto it = run.parents.find(*parent);
    if (it != run.parents.end()) ptree = &it->second;
  }
  std::vector<sme::TreeCommand> commands;
  // Without a kept parent tree the edit starts from an empty flat root and inserts the whole file
  // list.
  sme::RootView root = sme::RootView::flat({});
  if (ptree) {
    commands = diffCommands(ptree->files, files);
    root = ptree->view();
  } else {
    commands.reserve(files.size());
    for (const auto& f : files) commands.push_back(sme::TreeCommand::upsert(f));
  }

  // A store on disk keeps no phantom entries, so content a check-in names
  // but the source lacks (a sparse store) shows only here: the new project
  // could never fetch it. Unchanged files were checked at the parent.
  for (const auto& c : commands) {
    const auto* up = std::get_if<sme::TreeCommand::Upsert>(&c.value);
    // Removals name no content, so there is nothing to look up for them.
    if (!up) continue;
    auto raw = digest::fromHex(*up->card.hash);
    auto content = raw ? run.src->lookup(*raw) : std::nullopt;
    if (!content || run.src->isPhantom(*content) || run.src->shunned(*raw))
      return std::unexpected(Error::BrokenAncestry);
  }

  t = nowNs();
  // The editor works over a tree store on the destination, so the manifest that points at the tree
  // is written after the edit.
  auto built = run.editor->apply(root, commands);
  r.build_ns += static_cast<uint64_t>(nowNs() - t);
  if (!built) return std::unexpected(treeErr(*run.s, r.verb, old_name, built.error()));

  // With no command the editor hands the old root back.
  std::span<const SCard> new_s;
  if (const auto* tr = built->root.asTree()) new_s = tr->subs;
  // No S cards means the files did not become a tree, and the manifest then lists them itself as F
  // cards.
  const bool flat = new_s.empty();

  // `stripClearsign` returns a view into this string, so it has to live until the rewritten text
  // is built.
  const std::string stored = (*list)->target.bytes;
  const std::string text = rewriteManifest(stripClearsign(stored, r), new_s, files, flat, *run.map);
  const std::string new_name = digest::hex(digest::Algo::sha3_256, text);
  auto put = run.dest->put(digest::raw(digest::Algo::sha3_256, text), text);
  if (!put) return std::unexpected(fromStore(put.error()));
  // The name goes into the map before any child is processed, since the child's P line is
  // rewritten through it.
  run.map->emplace(old_name, *put);

  t = nowNs();
  auto proof = verifyMinted(*run.dest, run.memo, r.verb, old_name, new_name, files, *run.s);
  r.verify_ns += static_cast<uint64_t>(nowNs() - t);
  if (!proof) return proof;
  ++r.verified_pairs;

  // A tree nobody will edit from is not kept. The cards are interned because the file list and the
  // editor's result are gone when this call returns, while the children come later.
  if (primary_children > 0) {
    ParentTree mine;
    mine.files.reserve(files.size());
    for (const auto& f : files) mine.files.push_back(internCard(run.intern, f));
    for (const auto& c : new_s) mine.s.push_back(SCard{run.intern.get(c.filename), run.intern.get(c.hash)});
    mine.pending = primary_children;
    run.parents.insert_or_assign(rid, std::move(mine));
  }
  // `ptree` is still valid after the insertion above, because an unordered_map keeps its elements
  // in place when it rehashes. The parent goes only now, since with no commands `new_s` may be the
  // parent's own cards. The child that brings the count to zero is the last user.
  if (ptree && --ptree->pending == 0) run.parents.erase(*parent);
  // Done at the end of a check-in, when the kept parent trees are the only views into the table
  // still needed.
  if (run.intern.size() >= run.intern_rebuild_at) rebuildIntern(run);
  return {};
}

// The notes go into the store one at a time, as they are made.
Result<void> mintProvenance(Remint& r, repository::Repository& source, logstore::LogStore& dest,
                            const NameMap& map, std::string_view project_code) {
  // Nothing was renamed, so there is nothing to record and the source needs no tip.
  if (map.empty()) return {};
  auto tip = source.resolve("tip");
  if (!tip) return std::unexpected(Error::BrokenAncestry);
  auto m = source.manifest(*tip);
  if (!m) return std::unexpected(Error::Storage);
  if (!*m) return std::unexpected(Error::BrokenAncestry);
  // The date comes from the source's tip rather than from the clock, so converting the same source
  // again yields the same note text. A tip without a date card falls back to the epoch.
  const std::string date = (*m)->manifest.d ? std::string((*m)->manifest.d->timestamp) : "1970-01-01T00:00:00";
  bool failed = false;
  forEachProvenanceNote(map, project_code, date, [&](const std::string& note) {
    // The walk over the pairs cannot be stopped from inside the callback, so after a failed write
    // the remaining notes are passed over.
    if (failed) return;
    if (auto put = dest.put(digest::raw(digest::Algo::sha3_256, note), note); !put) {
      failed = true;
      return;
    }
    ++r.provenance_notes;
  });
  if (failed) return std::unexpected(Error::Storage);
  return {};
}

// The check-ins in Kahn order, parents first; the new names go into `map`.
// The editor, its caches, the parent trees and the order's tables live
// only as long as this pass.
Result<void> remintCheckins(Remint& r, repository::Repository& source, const logstore::LogStore& src,
                            logstore::LogStore& dest, uint8_t k, std::string_view verb, cli::Streams& s,
                            const EditorFactory& editor_factory, CheckinNames& map) {
  log_tree_store::LogTreeStore tree_log(dest, kCacheBytes, kCacheEntries);
  tree_log.cache = logstore::PlaintextCache(kCacheBytes, kCacheEntries, true);
  sme::LogTreeStore tree_store(tree_log);
  sme::TreeFormat format;
  format.hash_algo = artifact::HashAlgo::sha3_256;
  format.shape = sme::TreeFormat::Tree{k, kHeightMax};
  auto editor = editor_factory ? editor_factory(tree_store, format)
                               : sme::TreeEditor::init(tree_store, format, kEditorCacheBytes);
  // No check-in has started at this point, so "-" stands in the place of its name.
  if (!editor) return std::unexpected(treeErr(s, verb, "-", editor.error()));

  Run run;
  run.source = &source;
  run.src = &src;
  run.dest = &dest;
  run.editor = editor->get();
  run.map = &map;
  run.r = &r;
  run.s = &s;
  run.memo.emplace();
  run.memo->floor = kProofMemoFloor;
  run.memo->budget = kProofMemoFloor;
  // The order's tables are arrays over the event list: the children of
  // event i are kids[first[i]] up to kids[first[i + 1]], in the order the
  // parent lists name them.
  const auto events = source.state().events();
  // Positions are 32-bit and the highest value is the marker for rids that are no check-in.
  if (events.size() >= kNotCheckin) throw std::bad_alloc();
  Rid top = 0;
  for (const auto& e : events) top = std::max(top, e.rid);
  run.position.assign(static_cast<size_t>(top) + 1, kNotCheckin);
  for (size_t i = 0; i < events.size(); ++i) run.position[events[i].rid] = static_cast<uint32_t>(i);
  std::vector<uint32_t> indegree(events.size(), 0), primary_count(events.size(), 0), first(events.size() + 1, 0);
  // Calls `fn` for each edge from a check-in to a parent that is also one. It runs twice, to count
  // and then to fill, and both runs must see the same edges. The first such parent is the primary
  // one, as in `primaryParent`.
  const auto eachParent = [&](auto fn) {
    for (size_t i = 0; i < events.size(); ++i) {
      bool primary = true;
      auto it = source.state().parentsOf(events[i].rid);
      while (auto p = it.next()) {
        if (!isCheckin(run, p->rid)) continue;
        fn(i, run.position[p->rid], primary);
        primary = false;
      }
    }
  };
  eachParent([&](size_t child, uint32_t parent, bool primary) {
    // Counting one slot higher lets the running sum below turn the counts into start offsets in
    // place.
    ++first[parent + 1];
    ++indegree[child];
    if (primary) ++primary_count[parent];
  });
  // With child counts 2, 0, 1 the array goes from 0, 2, 0, 1 to 0, 2, 2, 3: event 0 owns kids 0
  // and 1, event 1 owns none, event 2 owns kid 2.
  for (size_t i = 0; i < events.size(); ++i) first[i + 1] += first[i];
  std::vector<uint32_t> kids(first.back());
  {
    // A moving copy of the start offsets, so `first` itself still marks the ranges when the queue
    // is worked off.
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    eachParent([&](size_t child, uint32_t parent, bool) { kids[fill[parent]++] = static_cast<uint32_t>(child); });
  }
  std::deque<uint32_t> queue;
  for (size_t i = 0; i < events.size(); ++i)
    if (indegree[i] == 0) queue.push_back(static_cast<uint32_t>(i));
  size_t taken = 0;
  while (!queue.empty()) {
    const uint32_t at = queue.front();
    queue.pop_front();
    ++taken;
    if (auto m = remintCheckin(run, primary_count[at], events[at].rid); !m) return m;
    // A child is queued when its last check-in parent is done. A parent listed twice counts twice
    // in the indegree and appears twice among the edges, so the count still reaches zero.
    for (uint32_t j = first[at]; j < first[at + 1]; ++j)
      if (--indegree[kids[j]] == 0) queue.push_back(kids[j]);
  }
  // Events on a cycle, or descending from one, never reach indegree zero and are never taken, so a
  // short count means the ancestry has no valid order.
  if (taken != events.size()) return std::unexpected(Error::BrokenAncestry);
  r.checkins = events.size();
  s.err << "import-fossil:   of which source enumeration " << num(r.enum_ns / 1000000000) << "s, tree builds "
        << num(r.build_ns / 1000000000) << "s, pair proofs " << num(r.verify_ns / 1000000000) << "s\n";
  return {};
}

}  // namespace

// ---- small pieces --------------------------------------------------------------------

namespace {
constexpr digest::HexRules kOldNameRules{digest::HexCase::lower, digest::kNameLengths};
constexpr digest::HexRules kNewNameRules{digest::HexCase::lower, digest::HexLengths::exactly(64, 64)};
}  // namespace

// The map is two parallel arrays: `old_` holds sorted source rids and `fresh_` the destination rid
// at the same index, with 0 for not paired yet. The set of old names is fixed here. Names are not
// stored but read from the two stores, which must therefore outlive the map.
CheckinNames::CheckinNames(const logstore::LogStore& src, const logstore::LogStore& dest,
                           std::span<const logstore::Rid> checkins)
    : src_(&src), dest_(&dest) {
  old_.reserve(checkins.size());
  // A digest stored twice is looked up as its last entry, so that entry is
  // the key of either.
  for (const logstore::Rid rid : checkins) old_.push_back(src.lookup(src.hashOf(rid)).value_or(rid));
  std::sort(old_.begin(), old_.end());
  old_.erase(std::unique(old_.begin(), old_.end()), old_.end());
  old_.shrink_to_fit();
  fresh_.assign(old_.size(), 0);
}

std::optional<size_t> CheckinNames::slotOf(std::string_view old_name) const {
  std::array<uint8_t, 32> raw{};
  // Text that is not a lower-case hex name of an accepted length simply has no slot, which lets
  // `appendRemapped` try any token of a line.
  if (!digest::fromHexInto(old_name, kOldNameRules, std::span<uint8_t>(raw))) return std::nullopt;
  // Two hex digits make one byte, so a 40-digit name looks up 20 bytes and a 64-digit one all 32;
  // the rest of the buffer stays unused.
  const auto rid = src_->lookup({reinterpret_cast<const char*>(raw.data()), old_name.size() / 2});
  if (!rid) return std::nullopt;
  const auto it = std::lower_bound(old_.begin(), old_.end(), *rid);
  if (it == old_.end() || *it != *rid) return std::nullopt;
  return static_cast<size_t>(it - old_.begin());
}

bool CheckinNames::emplace(std::string_view old_name, logstore::Rid fresh) {
  const auto at = slotOf(old_name);
  // The first pairing of a name stands and a second is refused. A fresh rid of 0 is refused too,
  // because 0 marks an empty slot.
  if (!at || fresh_[*at] != 0 || fresh == 0) return false;
  fresh_[*at] = fresh;
  ++paired_;
  return true;
}

std::optional<std::string> CheckinNames::find(std::string_view old_name) const {
  const auto at = slotOf(old_name);
  // A check-in that is known but not rewritten yet answers like an unknown name.
  if (!at || fresh_[*at] == 0) return std::nullopt;
  return digest::toHex(dest_->hashOf(fresh_[*at]));
}

void CheckinNames::forEachSorted(const PairFn& fn) const {
  // Sorting 32-bit indexes avoids building the names as strings. `fn` receives raw digests, not
  // hex.
  std::vector<uint32_t> order;
  order.reserve(paired_);
  for (size_t i = 0; i < old_.size(); ++i)
    if (fresh_[i] != 0) order.push_back(static_cast<uint32_t>(i));
  // Lower-case hex keeps the order of the bytes it spells, a proper prefix
  // first, so this is the order of the old names as text.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return sliceLess(src_->hashOf(old_[a]), src_->hashOf(old_[b])); });
  for (const uint32_t i : order) fn(src_->hashOf(old_[i]), dest_->hashOf(fresh_[i]));
}

Phase Phase::start(cli::Streams& s) { return Phase{&s, io::realtime().sec}; }

void Phase::done(std::string_view label) {
  const int64_t now = io::realtime().sec;
  streams->err << "import-fossil: " << label << " (" << std::to_string(now - t0) << "s)\n";
  streams->err.flush();  // each phase line is for now, not for the end of the run
  // The next phase is timed from here, so each line shows its own seconds and not the total.
  t0 = now;
}

std::string_view Intern::get(std::string_view text) {
  if (auto it = set_.find(text); it != set_.end()) return *it;
  // The set must hold the arena's copy and never `text` itself, whose owner may be gone by the
  // next lookup.
  const std::string_view kept = arena_.keep(std::string(text));
  set_.insert(kept);
  return kept;
}

// Copies the texts the kept trees still use into a fresh table and points their cards there. The
// old table is replaced last, because the cards are read from it during the loop. A view into the
// old table held anywhere else is invalid afterwards.
void rebuildIntern(Intern& intern, std::unordered_map<Rid, ParentTree>& parents) {
  Intern fresh;
  for (auto& [rid, tree] : parents) {
    for (auto& f : tree.files) f = internCard(fresh, f);
    for (auto& c : tree.s) c = SCard{fresh.get(c.filename), fresh.get(c.hash)};
  }
  intern = std::move(fresh);
}

FCard internCard(Intern& intern, const FCard& card) {
  FCard out;
  out.filename = intern.get(card.filename);
  if (card.hash) out.hash = intern.get(*card.hash);
  if (card.perm) out.perm = intern.get(*card.perm);
  if (card.old_name) out.old_name = intern.get(*card.old_name);
  out.mode = card.mode;
  return out;
}

bool sliceLess(std::string_view a, std::string_view b) { return artifact::compareBytes(a, b) < 0; }

// Must come when the rest of the artifact is already in `out`: the checksum covers everything
// before the "Z " just added, and the substr cuts those two bytes off again.
void appendZ(std::string& out) {
  out += "Z ";
  out += artifact::selfChecksum(out.substr(0, out.size() - 2));
  out += '\n';
}

// Copies a line token by token and swaps the tokens that are old check-in names. Splitting at
// single spaces gives empty tokens for doubled spaces, and these are written back, so a line
// without a known name comes out byte for byte the same.
void appendRemapped(std::string& out, std::string_view line, const NameMap& map) {
  size_t at = 0;
  bool first = true;
  while (true) {
    size_t sp = line.find(' ', at);
    const std::string_view tok = line.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at);
    if (!first) out += ' ';
    first = false;
    std::optional<std::string> fresh = tok.empty() ? std::nullopt : map.find(tok);
    if (fresh) {
      out += *fresh;
    } else if (tok.size() >= 2 && (tok[0] == '*' || tok[0] == '+' || tok[0] == '-') &&
               (fresh = map.find(tok.substr(1)))) {
      out += tok[0];
      out += *fresh;
    } else {
      out += tok;
    }
    if (sp == std::string_view::npos) break;
    at = sp + 1;
  }
  out += '\n';
}

// Returns the rewritten artifact, or none when the caller should carry the stored bytes as they
// are: no reference changed, or a W payload does not match its count. `stripped` is set only when
// a changed artifact had a signature wrapper, since the signature would not cover the new text.
std::optional<std::string> remapReferences(std::string_view bytes, const NameMap& map, bool& stripped) {
  stripped = false;
  const std::string_view text = artifact::stripSignatureWrapper(bytes);
  const bool wrapped = text.size() != bytes.size();
  std::string out;
  out.reserve(text.size() + 64);
  bool changed = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) continue;
    if (line[0] == 'W' && (line.size() == 1 || line[1] == ' ')) {
      // The payload is skipped by its byte count and kept whole: its lines
      // are text, not cards, however they begin.
      const std::string_view count = line.size() > 2 ? line.substr(2) : std::string_view{};
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
      // The count must be a number from its first character to its last; an overflowing one is
      // reported in `ec` and refused too.
      if (count.empty() || ec != std::errc{} || p != count.data() + count.size()) return std::nullopt;
      // The order of the tests keeps the unsigned arithmetic from wrapping: `at` is one past the
      // end when the W line had no newline, and the largest `n` is refused before 1 is added to
      // it. For "W 5\nhello\n", `at` is 4, six bytes remain, and the byte at 9 is the closing
      // newline.
      if (at > text.size() || n > text.size() - at || n + 1 > text.size() - at || text[at + n] != '\n')
        return std::nullopt;
      out += line;
      out += '\n';
      out += text.substr(at, n + 1);
      at += n + 1;
      continue;
    }
    if (line[0] == 'T') {
      const size_t before = out.size();
      appendRemapped(out, line, map);
      // Compares what was just appended, less its newline, with the source line.
      if (std::string_view(out).substr(before, out.size() - before - 1) != line) changed = true;
    } else if (line[0] == 'Z') {
      // The old checksum is dropped and computed again over the text written so far, which may
      // differ from the source.
      appendZ(out);
    } else {
      out += line;
      out += '\n';
    }
  }
  if (!changed) return std::nullopt;
  if (wrapped) stripped = true;
  return out;
}

// The id depends on the project code and the note's index alone: a repeated conversion gives the
// same ids, and the notes of one run differ from each other.
std::string provenanceNoteId(std::string_view project_code, size_t i) {
  std::string id_text = "import-fossil-provenance:";
  id_text += project_code;
  id_text += ':';
  id_text += std::to_string(i);
  return digest::hex(digest::Algo::sha3_256, id_text);
}

void forEachProvenanceNote(const NameMap& map, std::string_view project_code, std::string_view date,
                           const std::function<void(const std::string&)>& fn) {
  constexpr std::string_view kHead = "import-fossil provenance: OLD-check-in-hash NEW-check-in-hash, one pair per line.\n";
  std::string body, note;
  size_t i = 0, in_body = 0;
  // Wraps the collected body in one event artifact and hands it to `fn`. The buffer is used again
  // for the next note, so a receiver that wants to keep the text must copy it.
  const auto emit = [&] {
    const std::string id = provenanceNoteId(project_code, i++);
    note.clear();
    note += "D ";
    note += date;
    note += "\nE ";
    note += date;
    note += ' ';
    note += id;
    note += "\nU import-fossil\nW ";
    // The count covers the heading and the pairs; the newline added after the body closes the
    // payload and is not counted.
    note += std::to_string(body.size());
    note += '\n';
    note += body;
    note += '\n';
    appendZ(note);
    fn(note);
    in_body = 0;
  };
  map.forEachSorted([&](std::string_view old_digest, std::string_view new_digest) {
    // The first pair of a note resets the body to the heading, which also discards the previous
    // note's pairs.
    if (in_body == 0) body = kHead;
    body += digest::toHex(old_digest);
    body += ' ';
    body += digest::toHex(new_digest);
    body += '\n';
    if (++in_body == kPairsPerNote) emit();
  });
  // The last, partly filled note. After an exact multiple of the limit, or with an empty map,
  // nothing is left to write.
  if (in_body != 0) emit();
}

std::vector<std::string> provenanceNotes(const NameMap& map, std::string_view project_code,
                                         std::string_view date) {
  std::vector<std::string> notes;
  forEachProvenanceNote(map, project_code, date, [&](const std::string& note) { notes.push_back(note); });
  return notes;
}

// ---- the check-in re-mint: pieces ----------------------------------------------------

bool sameOpt(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// File names are not compared: `diffCommands` asks only about cards whose names already match.
bool sameCard(const FCard& a, const FCard& b) {
  return sameOpt(a.hash, b.hash) && sameOpt(a.perm, b.perm) && sameOpt(a.old_name, b.old_name);
}

// Merges two lists that must both be sorted by `compareBytes`, in one pass. From a, b, c to a
// changed a, c, d it yields upsert a, remove b, upsert d. A renamed file appears as a removal and
// an upsert.
std::vector<sme::TreeCommand> diffCommands(std::span<const FCard> parent, std::span<const FCard> child) {
  std::vector<sme::TreeCommand> out;
  size_t i = 0, j = 0;
  while (i < parent.size() || j < child.size()) {
    if (j == child.size()) {
      out.push_back(sme::TreeCommand::remove(parent[i++].filename));
    } else if (i == parent.size()) {
      out.push_back(sme::TreeCommand::upsert(child[j++]));
    } else {
      const auto c = artifact::compareBytes(parent[i].filename, child[j].filename);
      if (c == 0) {
        if (!sameCard(parent[i], child[j])) out.push_back(sme::TreeCommand::upsert(child[j]));
        ++i;
        ++j;
      } else if (c < 0) {
        out.push_back(sme::TreeCommand::remove(parent[i++].filename));
      } else {
        out.push_back(sme::TreeCommand::upsert(child[j++]));
      }
    }
  }
  return out;
}

std::string_view stripClearsign(std::string_view bytes, Remint& r) {
  // The result is a view into `bytes`. A shorter result means a wrapper was there, and that is
  // what the counter records.
  const std::string_view inner = artifact::stripSignatureWrapper(bytes);
  if (inner.size() != bytes.size()) ++r.signatures_stripped;
  return inner;
}

void appendRun(std::string& out, std::span<const SCard> s, std::span<const FCard> f, bool flat) {
  if (flat) {
    for (const auto& c : f) artifact::appendFCard(out, c);
    return;
  }
  for (const auto& c : s) {
    out += "S ";
    // The name is escaped so that a space in it cannot be read as the separator before the hash.
    artifact::encodeEscapes(out, c.filename);
    out += ' ';
    out += c.hash;
    out += '\n';
  }
}

// Copies the manifest line by line, drops its own file cards and puts the new run where its letter
// belongs in the card order. P, Q and T lines go through the map, so the names they refer to must
// be in it already.
std::string rewriteManifest(std::string_view text, std::span<const SCard> s, std::span<const FCard> f, bool flat,
                            const NameMap& map) {
  const char run_letter = flat ? 'F' : 'S';
  std::string out;
  out.reserve(text.size() + 128);
  bool run_written = false;
  forEachLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    const char c = line[0];
    // The run goes before the first line whose letter sorts after it. For cards C, D, F, P, U, Z a
    // flat run is written before P and a tree run before U. Since Z sorts after both letters, the
    // run is in place when the checksum is computed.
    if (!run_written && static_cast<unsigned char>(c) > static_cast<unsigned char>(run_letter)) {
      appendRun(out, s, f, flat);
      run_written = true;
    }
    switch (c) {
      // The new manifest is complete: no baseline, and the source's own
      // file or node cards give way to the run.
      case 'B':
      case 'F':
      case 'S': return;
      case 'P':
      case 'Q':
      case 'T': appendRemapped(out, line, map); return;
      case 'Z': appendZ(out); return;
      default:
        out += line;
        out += '\n';
    }
  });
  // Reached without a run only when no line sorted after it, as in a text without a Z line.
  if (!run_written) appendRun(out, s, f, flat);
  return out;
}

void divergedAt(cli::Writer& err, std::string_view verb, std::string_view old_name, std::string_view path) {
  err << "yot " << verb << ": VERIFY DIVERGENCE at source check-in " << old_name << ", path '" << path
      << "' — nothing was published\n";
}

void divergedWhy(cli::Writer& err, std::string_view verb, std::string_view old_name, std::string_view why) {
  err << "yot " << verb << ": VERIFY FAILURE at source check-in " << old_name << ": " << why
      << " — nothing was published\n";
}

Error treeErr(cli::Streams& s, std::string_view verb, std::string_view old_name, sme::Error e) {
  // A storage failure is returned without a line here; the other editor errors name the check-in
  // they happened at and count as corrupt data.
  if (e == sme::Error::StorageFailure) return Error::Storage;
  s.err << "yot " << verb << ": tree build failed at source check-in " << old_name << ": " << editorErrorName(e)
        << "\n";
  return Error::Corrupt;
}

// Proves a rewritten check-in by reading it back from the destination instead of trusting the text
// in memory, so the stored bytes, the parse and the tree nodes are all exercised. `files` is the
// source's list in sorted order, and names and hashes are compared against it. `memo` carries tree
// data from one proof to the next.
Result<void> verifyMinted(const logstore::LogStore& dest, repository::MemoSlot& memo, std::string_view verb,
                          std::string_view old_name, std::string_view new_name, std::span<const FCard> files,
                          cli::Streams& s) {
  auto raw = digest::fromHex(new_name);
  if (!raw || new_name.size() % 2 != 0) return std::unexpected(Error::Corrupt);
  auto rid = dest.lookup(*raw);
  if (!rid) {
    divergedWhy(s.err, verb, old_name, "the converted manifest is not in the destination store");
    return std::unexpected(Error::Diverged);
  }
  auto bytes = dest.content(*rid);
  if (!bytes) return std::unexpected(fromStore(bytes.error()));
  if (dest.isPhantom(*rid) || !*bytes) {
    divergedWhy(s.err, verb, old_name, "the converted manifest has no content");
    return std::unexpected(Error::Diverged);
  }
  auto m = artifact::parse(**bytes);
  if (!m) {
    divergedWhy(s.err, verb, old_name, artifact::errorName(m.error()));
    return std::unexpected(Error::Diverged);
  }
  if (auto fl = repository::Repository::flattenTreeFromLogMemo(dest, *m, memo); !fl) {
    divergedWhy(s.err, verb, old_name, repositoryErrorName(fl.error()));
    return std::unexpected(Error::Diverged);
  }
  // A manifest with a tree yields the list expanded from its nodes; a flat one is compared by its
  // own F cards.
  const std::vector<FCard>& got = m->flattened ? *m->flattened : m->f;
  for (size_t i = 0; i < files.size(); ++i) {
    // Both lists are in the same order, so position i must hold the same file. A list that ends
    // early fails here as well and names the first file missing.
    if (i >= got.size() || got[i].filename != files[i].filename || !got[i].hash || !files[i].hash ||
        *got[i].hash != *files[i].hash) {
      divergedAt(s.err, verb, old_name, files[i].filename);
      return std::unexpected(Error::Diverged);
    }
  }
  // The source's files all matched by now, so anything further is an entry the source does not
  // have.
  if (got.size() > files.size()) {
    divergedAt(s.err, verb, old_name, "(extra converted entries)");
    return std::unexpected(Error::Diverged);
  }
  return {};
}

Result<uint64_t> phantomCount(repository::Repository& repo) {
  auto log = repo.logStore();
  if (!log) return std::unexpected(Error::Storage);
  uint64_t n = 0;
  // Rids start at 1, so the last entry's rid equals the entry count and the bound is inclusive.
  for (logstore::Rid rid = 1; rid <= (*log)->entryCount(); ++rid)
    if ((*log)->isPhantom(rid)) ++n;
  return n;
}

// ---- the whole conversion --------------------------------------------------------------

Result<void> remint(Remint& out, repository::Repository& source, logstore::LogStore& dest, uint8_t k,
                    std::string_view project_code, std::string_view verb, cli::Streams& s,
                    const EditorFactory& editor_factory) {
  // Results gather in a local and reach `out` only when all passes succeeded; a failed run leaves
  // `out` as it was, though the destination may already hold artifacts.
  Remint r;
  r.verb = std::string(verb);
  Phase phase = Phase::start(s);
  // The new store's memo of delta bases: a base here is the artifact's
  // predecessor, written shortly before, so a small memo serves it.
  dest.base_memo = logstore::PlaintextCache(kCacheBytes, kCacheEntries, false);

  // Pass 1: the census.
  auto srcp = source.logStore();
  if (!srcp) return std::unexpected(Error::Storage);
  const logstore::LogStore& src = **srcp;
  std::vector<Rid> structural;
  const size_t count = src.entryCount();
  for (logstore::Rid rid = 1; rid <= count; ++rid) {
    // One phantom or shunned entry ends the conversion, as does one without content.
    if (src.isPhantom(rid)) return std::unexpected(Error::BrokenAncestry);
    if (src.shunned(src.hashOf(rid))) return std::unexpected(Error::BrokenAncestry);
    auto bytes = src.content(rid);
    if (!bytes) return std::unexpected(fromStore(bytes.error()));
    if (!*bytes) return std::unexpected(Error::BrokenAncestry);
    const std::string_view inner = artifact::stripSignatureWrapper(**bytes);
    std::optional<artifact::ArtifactType> kind;
    if (auto framed = artifact::frameNoZ(inner))
      if (auto m = artifact::assemble(*framed)) kind = m->kind;
    // What does not assemble into a structured artifact is file content. It is copied right away,
    // so the check-ins of the next pass find it in the destination.
    if (!kind) {
      if (auto c = carry(src, dest, rid, **bytes); !c) return c;
      ++r.census.blobs;
      ++r.blobs;
      continue;
    }
    switch (*kind) {
      case artifact::ArtifactType::manifest:
        ++r.census.checkins;
        if (inner.size() != (*bytes)->size()) ++r.census.signed_;
        // `continue` keeps check-ins and clusters off the structural list, while the kinds that
        // `break` reach the push below the switch and are handled in the third pass.
        continue;
      case artifact::ArtifactType::cluster:
        ++r.census.clusters;
        ++r.clusters_dropped;
        continue;
      case artifact::ArtifactType::control: ++r.census.controls; break;
      case artifact::ArtifactType::wiki: ++r.census.wikis; break;
      case artifact::ArtifactType::ticket: ++r.census.tickets; break;
      case artifact::ArtifactType::attachment: ++r.census.attachments; break;
      case artifact::ArtifactType::event: ++r.census.events; break;
      case artifact::ArtifactType::forum: ++r.census.forums; break;
      case artifact::ArtifactType::submanifest: ++r.census.submanifests; break;
    }
    structural.push_back(rid);
  }
  r.census.total = count;
  // A phantom would have ended the loop above, so the count is known to be zero here.
  r.census.phantoms = 0;
  renderCensus(s.out, r.census);
  phase.done("classified and carried content blobs");

  // Pass 2: the check-ins, parents first. Everything but the name map is
  // gone when it returns, before the passes that need only the map.
  // The repository numbers its artifacts apart from the store: the
  // check-ins are found in the store by name.
  std::vector<logstore::Rid> checkins;
  checkins.reserve(source.state().events().size());
  for (const auto& e : source.state().events())
    if (auto raw = digest::fromHex(source.hashOf(e.rid)))
      if (auto rid = src.lookup(*raw)) checkins.push_back(*rid);
  CheckinNames map(src, dest, checkins);
  // Swapping with an empty vector gives the memory back before the long pass; the map has made its
  // own list.
  std::vector<logstore::Rid>().swap(checkins);
  if (auto m = remintCheckins(r, source, src, dest, k, verb, s, editor_factory, map); !m) return m;
  phase.done("re-minted and verified check-ins");

  // Pass 3: the structural artifacts.
  for (Rid rid : structural) {
    // Read again rather than kept since the first pass, so one artifact at a time is in memory.
    auto bytes = src.content(rid);
    if (!bytes) return std::unexpected(fromStore(bytes.error()));
    if (!*bytes) return std::unexpected(Error::BrokenAncestry);
    bool stripped = false;
    // A changed artifact is stored under the digest of its new text. An unchanged one keeps its
    // bytes, and with them its name and any signature.
    if (auto fresh = remapReferences(**bytes, map, stripped)) {
      if (auto put = dest.putArtifact(digest::raw(digest::Algo::sha3_256, *fresh), *fresh); !put)
        return std::unexpected(fromStore(put.error()));
      ++r.controls_remapped;
      if (stripped) ++r.signatures_stripped;
    } else {
      if (auto c = carry(src, dest, rid, **bytes); !c) return c;
      ++r.carried;
    }
  }
  phase.done("carried structural artifacts");

  // Pass 4: the provenance notes.
  if (auto p = mintProvenance(r, source, dest, map, project_code); !p) return p;
  phase.done("minted provenance");
  out = std::move(r);
  return {};
}

}  // namespace yot::fossil::fossil_convert
