// The full derivation, the linking of one artifact, extension by frames
// appended later, record capture without a model, and the dispositions
// sidecar.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "artifact/wirename.hpp"
#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/sidecar.hpp"
#include "base/digest.hpp"
#include "model/repoimage.hpp"
#include "model/repoview.hpp"
#include "model/repoview/ahead.hpp"

namespace yot::repoview {

namespace {

using artifact::Manifest;
using logstore::LogStore;

constexpr uint64_t kCacheBytes = 64ull << 20;
constexpr size_t kCacheEntries = 65536;

logstore::PlaintextCache derivationCache() { return logstore::PlaintextCache(kCacheBytes, kCacheEntries, false); }

// What linking one artifact contributes, ready to be folded and recorded.
struct Prepared {
  repostate::LinkedArtifact la;
  bool determined = false;
  std::vector<ChangedFile> files;
};

// Reads a parsed check-in or control artifact for linking; nothing when the
// model cannot take it. With `changes` the check-in's change set is computed.
std::optional<Prepared> prepare(const LogStore& log, logstore::PlaintextCache& cache, ListMemo& memo,
                                Manifest& m, std::string_view name, bool changes) {
  auto la = repostate::readForLink(m);
  if (!la) return std::nullopt;
  Prepared p;
  p.la = std::move(*la);
  if (!recordFits(name, p.la.parents, p.la.tags, p.la.comment, p.la.user, p.la.picks)) return std::nullopt;
  if (p.la.kind == artifact::ArtifactType::manifest && changes) {
    p.determined = captureChangeSet(log, &cache, memo, m, p.la.parents, p.files);
    if (p.determined && !filesFit(p.files)) {
      p.determined = false;
      p.files.clear();
    }
  }
  return p;
}

void encodePrepared(std::string& sink, std::string_view name, const Prepared& p) {
  if (p.la.kind == artifact::ArtifactType::control) {
    encodeRecord(sink, RecordKind::control, name, p.la.mtime, {}, p.la.tags, {}, {}, {}, nullptr);
  } else {
    encodeRecord(sink, RecordKind::manifest, name, p.la.mtime, p.la.parents, p.la.tags, p.la.comment,
                 p.la.user, p.la.picks, p.determined ? &p.files : nullptr);
  }
}

// The parsed artifact of a log entry for linking or capture: the memo's
// when it holds the name, else read and parsed into `local`. Nothing for a
// phantom, absent bytes, an unparsable artifact or any kind but check-in
// and control. With `posts` the note of an entry that parses as a forum
// post is appended to it. With `ahead` the entry as a worker prepared it
// stands in for the read and the parse (the memo is still asked first).
Result<Manifest*> readEntry(const LogStore& log, logstore::Rid rid, std::string_view name,
                            logstore::PlaintextCache& cache, ListMemo& memo,
                            std::optional<artifact::ImportedManifest>& local,
                            std::vector<forumindex::Noted>* posts = nullptr, PreparedEntry* ahead = nullptr) {
  // Each artifact linked is a step of the memo: what earlier ones used may
  // go. Without this a pass that computes no change sets (which would begin
  // steps of their own) never evicts, and keeps every check-in it reads.
  memo.beginStep();
  if (ParsedEntry* e = memo.find(name)) {
    memo.touch(*e);
    if (ahead) ahead->parsed.reset();
    return &e->im.manifest;
  }
  if (log.isPhantom(rid)) return nullptr;
  std::optional<artifact::ImportedManifest> parsed;
  uint64_t len = 0;
  if (ahead) {
    switch (ahead->state) {
      case PreparedEntry::State::absent:
        return nullptr;
      case PreparedEntry::State::failed:
        return std::unexpected(fromLog(ahead->error));
      case PreparedEntry::State::out_of_memory:
        throw std::bad_alloc();
      case PreparedEntry::State::parsed:
        break;
    }
    parsed = std::move(ahead->parsed);
    ahead->parsed.reset();
    len = ahead->len;
  } else {
    auto bytes = log.contentOfEntry(log.entry(rid), LogStore::ReadMask::masked, &cache);
    if (!bytes) return std::unexpected(fromLog(bytes.error()));
    if (!*bytes) return nullptr;
    len = (*bytes)->size();
    // The parse takes the bytes over, without a copy of a large manifest.
    auto p = artifact::parseForImportOwned(**bytes);
    if (!p) return nullptr;
    parsed = std::move(*p);
  }
  const auto kind = parsed->manifest.kind;
  if (posts && kind == artifact::ArtifactType::forum) {
    const auto& m = parsed->manifest;
    posts->push_back(forumindex::noteOf(log.offsetOf(rid), m.g ? std::optional(m.g->hash) : std::nullopt,
                                        m.w.value_or(std::string_view())));
  }
  if (kind != artifact::ArtifactType::manifest && kind != artifact::ArtifactType::control) return nullptr;
  // A check-in is kept by the memo: it is the parent the next check-in's
  // change set compares with, and is then not read and parsed again.
  if (kind == artifact::ArtifactType::manifest) return memo.adopt(name, std::move(*parsed), len);
  local = std::move(*parsed);
  return &local->manifest;
}

using bytes::getLe;
using bytes::putLe;

// Clears the view's sinks however the scope is left.
struct SinkScope {
  RepoView& v;
  SinkScope(RepoView& view, ChangeSetSink* sink, std::vector<forumindex::Noted>* posts) : v(view) {
    v.finfo_sink = sink;
    v.post_sink = posts;
  }
  ~SinkScope() {
    v.finfo_sink = nullptr;
    v.post_sink = nullptr;
  }
};

// The non-phantom rids whose frames lie in [from, below), in frame order:
// what a pass over part of the log links. Only those are sorted, so a pass
// over the few frames appended since a cache was written does not sort the
// whole history. The entries read in place from the log index hold
// frames in file order, at ascending offsets (the open checked both): the
// ones before `from` are passed over by a bisection, so that such a pass
// does not look at every entry either.
std::vector<logstore::Rid> ridsBetween(const LogStore& log, uint64_t from, uint64_t below) {
  std::vector<logstore::Rid> rids;
  size_t first = 1;
  for (size_t hi = log.inPlaceEntries() + 1; first < hi;) {
    const size_t mid = first + (hi - first) / 2;
    if (log.offsetOf(static_cast<logstore::Rid>(mid)) < from)
      first = mid + 1;
    else
      hi = mid;
  }
  for (size_t i = first, n = log.entryCount(); i <= n; ++i) {
    if (log.isPhantom(i)) continue;
    const uint64_t off = log.offsetOf(i);
    if (off >= from && off < below) rids.push_back(static_cast<logstore::Rid>(i));
  }
  std::stable_sort(rids.begin(), rids.end(),
                   [&](logstore::Rid a, logstore::Rid b) { return log.offsetOf(a) < log.offsetOf(b); });
  return rids;
}

}  // namespace

bool Handover::isNotCard(logstore::Rid rid) const {
  return std::binary_search(not_cards.begin(), not_cards.end(), rid);
}

Error fromLog(logstore::Error e) { return e == logstore::Error::Storage ? Error::Storage : Error::Corrupt; }

bool ridsFollowFrames(const LogStore& log, uint64_t from) {
  const size_t n = log.entryCount();
  if (from < 1) from = 1;
  if (from > n) return true;
  uint64_t prev = from > 1 ? log.offsetOf(static_cast<logstore::Rid>(from - 1)) : 0;
  for (size_t i = from; i <= n; ++i) {
    const auto rid = static_cast<logstore::Rid>(i);
    if (log.isPhantom(rid)) return false;
    const uint64_t off = log.offsetOf(rid);
    if (off <= prev) return false;
    prev = off;
  }
  return true;
}

std::optional<std::string> decodeHexName(std::string_view name) {
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(name, buffer);
  if (!digest) return std::nullopt;
  return std::string(*digest);
}

std::vector<std::string_view> parentNames(const Manifest& m) {
  std::vector<std::string_view> out;
  for (const artifact::PCard& p : m.p) {
    if (!p.parents) continue;
    artifact::TokenIterator it(*p.parents);
    while (auto tok = it.next()) {
      if (!tok->empty()) out.push_back(*tok);
    }
  }
  return out;
}

std::unique_ptr<RepoView> RepoView::fromImage(std::shared_ptr<const repoimage::Image> img,
                                              std::string_view main_branch) {
  std::unique_ptr<RepoView> view(new RepoView());
  view->state.setMainBranch(std::string(main_branch));
  view->image_names = std::make_unique<repoimage::ImageNames>(img);
  view->state.adoptImage(*view->image_names, std::move(img));
  return view;
}

std::optional<RepoView::Rid> RepoView::lookup(std::string_view hash) {
  if (const repoimage::Image* img = state.image()) {
    if (!state.foldedOntoImage()) return img->lookup(hash);
  }
  return state.store().lookup(hash);
}

// ---------------------------------------------------------------------------
// Linking

bool RepoView::link(const LogStore& log, logstore::Rid rid, Manifest& m, logstore::PlaintextCache& cache,
                    ListMemo& memo, std::string* sink) {
  const std::string name = digest::toHex(log.hashOf(rid));
  auto p = prepare(log, cache, memo, m, name, (sink && sink_changes) || finfo_sink);
  if (!p) return false;
  if (sink) encodePrepared(*sink, name, *p);
  if (p->la.kind == artifact::ArtifactType::control) {
    const Rid carrier = state.store().intern(name);
    state.applyTagOps(carrier, p->la.mtime, p->la.tags);
    state.applyPendingLeafChecks();
    return true;
  }
  if (finfo_sink) finfo_sink->emit(rid, p->determined ? &p->files : nullptr);
  state.crosslink(p->la.record(name));
  return true;
}

Result<bool> RepoView::linkOne(const LogStore& log, logstore::Rid rid, logstore::PlaintextCache& cache,
                               ListMemo& memo, std::string* sink) {
  const std::string name = digest::toHex(log.hashOf(rid));
  std::optional<artifact::ImportedManifest> local;
  auto m = readEntry(log, rid, name, cache, memo, local, post_sink);
  if (!m) return std::unexpected(m.error());
  if (!*m) return false;
  return link(log, rid, **m, cache, memo, sink);
}

Result<std::unique_ptr<RepoView>> RepoView::loadInner(const LogStore& log, std::string* sink,
                                                      const Dispositions* consume,
                                                      std::optional<BuiltDispositions>* build,
                                                      ChangeSetSink* finfo, Handover* handover,
                                                      std::vector<forumindex::Noted>* posts) {
  std::unique_ptr<RepoView> view(new RepoView());
  // Frames the dispositions skip are not read: no posts are noted then.
  SinkScope scope(*view, finfo, consume ? nullptr : posts);
  auto config = log.readConfig();
  if (!config) return std::unexpected(fromLog(config.error()));
  if (*config) {
    view->owned_config = std::move(**config);
    if (!view->owned_config->config.default_branch.empty())
      view->state.setMainBranch(view->owned_config->config.default_branch);
  }
  const std::vector<logstore::Rid> rids = log.ridsInPersistedOrder();
  auto cache = derivationCache();
  ListMemo own_memo;
  ListMemo& memo = handover ? handover->memo : own_memo;
  BuiltDispositions built;
  if (build) {
    uint64_t m = 0;
    for (auto r : rids) m = std::max<uint64_t>(m, r);
    built.n_rids = m;
    built.bits.assign((m + 7) / 8, '\0');
  }
  for (logstore::Rid rid : rids) {
    if (consume && consume->covers(rid) && !consume->isRelevant(rid)) continue;
    if (handover && handover->isNotCard(rid)) continue;
    auto relevant = view->linkOne(log, rid, cache, memo, sink);
    if (!relevant) return std::unexpected(relevant.error());
    if (build && *relevant) built.set(rid);
  }
  if (build) *build = std::move(built);
  return view;
}

Result<void> RepoView::extendCapturing(const LogStore& log, uint64_t from_offset, std::string* sink,
                                       ChangeSetSink* finfo, bool with_changes,
                                       logstore::PlaintextCache* shared_cache, Handover* handover,
                                       std::vector<forumindex::Noted>* posts) {
  SinkScope scope(*this, finfo, posts);
  sink_changes = with_changes;
  struct Restore {
    bool& flag;
    ~Restore() { flag = true; }
  } restore{sink_changes};
  const std::vector<logstore::Rid> rids = ridsBetween(log, from_offset, UINT64_MAX);
  std::optional<logstore::PlaintextCache> own;
  if (!shared_cache) own.emplace(derivationCache());
  logstore::PlaintextCache& cache = shared_cache ? *shared_cache : *own;
  ListMemo own_memo;
  ListMemo& memo = handover ? handover->memo : own_memo;
  for (logstore::Rid rid : rids) {
    if (handover && handover->isNotCard(rid)) continue;
    auto relevant = linkOne(log, rid, cache, memo, sink);
    if (!relevant) return std::unexpected(relevant.error());
  }
  return {};
}

Result<std::unique_ptr<RepoView>> RepoView::resumeFrom(const LogStore& log, std::string_view body,
                                                       uint64_t from_offset, std::string& sink,
                                                       Handover* handover) {
  auto config = log.readConfig();
  if (!config) return std::unexpected(fromLog(config.error()));
  std::string main = "trunk";
  if (*config && !(*config)->config.default_branch.empty()) main = (*config)->config.default_branch;
  auto view = buildFromRecordBody(body, main);
  if (!view) return std::unexpected(view.error());
  if (*config) (*view)->owned_config = std::move(**config);
  sink.assign(body);
  if (auto ok = (*view)->extendCapturing(log, from_offset, &sink, nullptr, true, nullptr, handover); !ok) {
    sink.clear();
    sink.shrink_to_fit();
    return std::unexpected(ok.error());
  }
  return view;
}

Result<void> captureRecords(const LogStore& log, uint64_t from_offset, uint64_t below_offset,
                            std::string& sink) {
  return captureRecordsOf(log, ridsBetween(log, from_offset, below_offset), sink);
}

namespace {

// The records of `rids`, each entry taken from `ahead` when it prepared it.
Result<void> captureWith(const LogStore& log, std::span<const logstore::Rid> rids, std::string& sink,
                         EntriesAhead* ahead) {
  auto cache = derivationCache();
  ListMemo memo;
  for (size_t i = 0; i < rids.size(); ++i) {
    const logstore::Rid rid = rids[i];
    const std::string name = digest::toHex(log.hashOf(rid));
    std::optional<artifact::ImportedManifest> local;
    auto m = readEntry(log, rid, name, cache, memo, local, nullptr, ahead ? ahead->take(i) : nullptr);
    if (!m) return std::unexpected(m.error());
    if (!*m) continue;
    auto p = prepare(log, cache, memo, **m, name, true);
    if (p) encodePrepared(sink, name, *p);
  }
  return {};
}

}  // namespace

Result<void> captureRecordsOf(const LogStore& log, std::span<const logstore::Rid> rids, std::string& sink) {
  return captureWith(log, rids, sink, nullptr);
}

Result<void> captureRecordsAhead(const LogStore& log, uint64_t from_offset, uint64_t below_offset,
                                 std::string& sink) {
  const std::vector<logstore::Rid> rids = ridsBetween(log, from_offset, below_offset);
  EntriesAhead ahead(log, rids, pass_ahead);
  return captureWith(log, rids, sink, &ahead);
}

std::optional<size_t> recordPrefixBelow(const LogStore& log, std::string_view body, uint64_t below_offset) {
  RecordIter it(body);
  for (;;) {
    const size_t start = it.r.pos;
    auto rec = it.next();
    if (!rec) return std::nullopt;
    if (!*rec) return body.size();
    const std::string_view name = (*rec)->hash;
    if (name.size() % 2 != 0 || name.size() > 64) return std::nullopt;
    std::array<char, 32> buffer;
    const auto digest = artifact::decodeWireName(name, buffer);
    if (!digest) return std::nullopt;
    auto rid = log.lookup(*digest);
    if (!rid || log.isPhantom(*rid)) return std::nullopt;
    if (log.offsetOf(*rid) >= below_offset) return start;
  }
}

// ---------------------------------------------------------------------------
// Dispositions

namespace {
constexpr std::string_view kDispMagic = "yotD";
constexpr size_t kDispHeader = 46;
}  // namespace

std::optional<std::string> serializeDispositions(const LogStore& log, const BuiltDispositions& built) {
  if (!ridsFollowFrames(log)) return std::nullopt;
  auto key = log.logKey();
  if (!key) return std::nullopt;
  std::string out;
  out.reserve(kDispHeader + built.bits.size() + 4);
  sidecar::begin(out, kDispMagic, 1);
  logstore::putLogKey(out, *key);
  putLe(out, logstore::shunFingerprint(log.shun_entries), 4);
  putLe(out, built.n_rids, 8);
  out.append(built.bits);
  sidecar::seal(out);
  return out;
}

std::optional<Dispositions> parseDispositions(std::string_view bytes, const LogStore& log) {
  auto framed = sidecar::open(bytes, kDispMagic, 1, kDispHeader + 4);
  if (!framed) return std::nullopt;
  const size_t body = framed->size();
  const LogStore::LogKey key = logstore::getLogKey(bytes, 6);
  if (!log.file || !LogStore::validatePrefix(*log.file, key)) return std::nullopt;
  if (getLe(bytes, 34, 4) != logstore::shunFingerprint(log.shun_entries)) return std::nullopt;
  Dispositions d;
  d.n_rids = getLe(bytes, 38, 8);
  if (d.n_rids > key.frame_count || d.n_rids / 8 > body) return std::nullopt;
  if (body - kDispHeader != (d.n_rids + 7) / 8) return std::nullopt;
  d.bits = bytes.substr(kDispHeader, body - kDispHeader);
  return d;
}

}  // namespace yot::repoview
