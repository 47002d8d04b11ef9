// The open sequence: the view is built the cheapest way the sidecars allow
// (the repository cache as it stands, the cache extended by new frames, the
// rebuild checkpoint, or a full derivation), and the sidecars that way
// leaves stale are rewritten. Every sidecar write is best effort.
#include <exception>
#include <new>
#include <thread>

#include "base/digest_prepare.hpp"

#include "workspace/checkout.hpp"
#include "model/checkpoint.hpp"
#include "model/forumindex.hpp"
#include "model/repository.hpp"
#include "model/repository/internal.hpp"

namespace yot::repository {

using logstore::LogStore;

namespace {

Error fromView(repoview::Error e) {
  return e == repoview::Error::Storage ? Error::CannotRead : Error::Corrupt;
}

uint32_t shunFp(const LogStore& log) { return logstore::shunFingerprint(log.shun_entries); }

// The repository cache read for an extension (`loadForExtension`) on a
// thread of its own from construction on; `take` waits for it. Where no
// thread can be started, `take` reads it. Nothing is read when not `wanted`.
class CacheReadAside {
 public:
  CacheReadAside(int dir, bool wanted) : dir_(dir), wanted_(wanted) {
    if (!wanted_) return;
    try {
      thread_ = std::thread([this] { read(); });
    } catch (const std::exception&) {
    }
  }
  CacheReadAside(const CacheReadAside&) = delete;
  CacheReadAside& operator=(const CacheReadAside&) = delete;
  ~CacheReadAside() {
    if (thread_.joinable()) thread_.join();
  }
  std::optional<repocache::RawCache> take() {
    if (thread_.joinable()) thread_.join();
    else if (wanted_ && !done_) read();
    return std::move(raw_);
  }

 private:
  void read() {
    try {
      raw_ = repocache::loadForExtension(dir_);
    } catch (const std::bad_alloc&) {
      // Without the cache the open takes the next way.
    }
    done_ = true;
  }

  int dir_;
  bool wanted_;
  bool done_ = false;
  std::optional<repocache::RawCache> raw_;
  std::thread thread_;
};

}  // namespace

Repository::~Repository() { release(); }

void Repository::release() {
  content_.reset();
  shared_ = nullptr;
  handover_ = nullptr;
  opened_key_.reset();
  sub_memo_.reset();
  view_.reset();
  owned_root_ = io::Fd();
  root_dir_ = -1;
}

bool Repository::checkpointAnchorsResolve(const LogStore& log, std::string_view name) {
  auto digest = decodeName(name);
  if (!digest) return false;
  auto rid = log.lookup(*digest);
  if (!rid || log.isPhantom(*rid) || log.shunned(*digest)) return false;
  const auto& e = log.entry(*rid);
  auto bytes = log.contentAtOffset(e.offset, 32, e.hash(), nullptr);
  if (!bytes || !artifact::verify(name, *bytes)) return false;
  auto parsed = artifact::parseForImport(*bytes);
  return parsed && parsed->manifest.kind == artifact::ArtifactType::manifest;
}

Result<void> Repository::locateStore(int root_dir, checkout::StoreAt at) {
  auto loc = checkout::storeDirOf(root_dir, at);
  if (!loc) return std::unexpected(Error::CannotRead);
  if (*loc) {
    owned_root_ = std::move(**loc);
    root_dir_ = owned_root_.get();
  } else {
    root_dir_ = root_dir;
  }
  return {};
}

Result<void> Repository::open(int root_dir, bool bypass_cache, repocache::LoadMode mode,
                              checkout::StoreAt at) {
  release();
  fault.reset();
  current_hint.reset();
  way = Way::none;
  checkout_root_ = at == checkout::StoreAt::here ? -1 : root_dir;
  bypass_cache_ = bypass_cache;
  mode_ = mode;
  if (auto loc = locateStore(root_dir, at); !loc) return loc;
  auto r = openSequence();
  if (!r) release();
  return r;
}

Result<void> Repository::openOver(int root_dir, LogStore& store, repocache::LoadMode mode,
                                  repoview::Handover* handover) {
  release();
  fault.reset();
  current_hint.reset();
  way = Way::none;
  checkout_root_ = root_dir;
  bypass_cache_ = false;
  mode_ = mode;
  if (auto loc = locateStore(root_dir, checkout::StoreAt::location); !loc) return loc;
  shared_ = &store;
  handover_ = handover;
  auto r = openSequence();
  handover_ = nullptr;
  if (!r) {
    release();
    return r;
  }
  if (auto key = store.logKey()) opened_key_ = *key;
  return r;
}

bool Repository::resumeFromCheckpoint(const LogStore& log, std::string_view body, uint64_t prefix_end) {
  std::string sink;
  sink.reserve(body.size() + body.size() / 2 + 128);
  auto v = repoview::RepoView::resumeFrom(log, body, prefix_end, sink, handover_);
  if (!v) return false;
  view_ = std::move(*v);
  storeCache(root_dir_, log, *view_, sink);
  return true;
}

Result<void> Repository::openSequence() {
  const int dir = root_dir_;
  // The content record lives on the heap so that the log's pointer to its
  // storage stays put; it is installed while the sidecar steps need content
  // and released at the end.
  auto c = std::make_unique<Content>();
  if (shared_) {
    c->borrowed = shared_;
  } else {
    auto file = openStoreForRead(dir);
    if (!file) return std::unexpected(file.error());
    c->file = std::move(*file);
  }
  storage::StorageFile& log_file = shared_ ? *shared_->file : c->file.storage;

  if (!bypass_cache_ && tryCache(log_file)) {
    way = Way::cache;
    return {};
  }
  // The cache of an earlier state, which the extension below starts from,
  // is read and checked on a thread of its own while the log is opened.
  CacheReadAside aside(dir, !bypass_cache_);

  // The log index (when it describes the log or a prefix of it) spares the
  // walk over every frame header; only frames after it are walked. A
  // prefix stays a usable index: it is rewritten when the content is first
  // read and the frames after it have grown past a 64th of it, or here
  // after a derivation that had none. A store the caller
  // opened came from the index when it reads entries from it.
  bool had_index = shared_ && (shared_->inPlaceEntries() > 0 || shared_->borrowed_entries > 0);
  if (!bypass_cache_ && !shared_) {
    std::optional<io::Stat> settled;
    if (auto blob = repocache::tryMapLogIndex(dir, &settled)) {
      bool extended = false;
      auto indexed = LogStore::openReadOnlyIndexed(c->file.storage, std::move(*blob), extended,
                                                   settled ? &*settled : nullptr);
      if (indexed && *indexed) {
        c->log.emplace(std::move(**indexed));
        had_index = true;
      }
    }
  }
  if (!shared_ && !c->log) {
    auto scanned = LogStore::openReadOnly(c->file.storage);
    if (!scanned) return std::unexpected(fromLog(scanned.error()));
    c->log.emplace(std::move(*scanned));
  }
  const LogStore& log = c->store();
  // Every way from here on names artifacts by their digests; the set-up of
  // the digests overlaps the cache's check.
  digest::prepare();

  bool built = false;
  if (!bypass_cache_ && tryExtend(log, aside.take())) {
    way = Way::extension;
    built = true;
  }
  if (!built && !bypass_cache_) {
    if (auto cp = checkpoint::tryLoad(dir, log_file)) {
      std::optional<std::string> records;
      if (cp->claim.shun_fp == shunFp(log) && checkpointAnchorsResolve(log, cp->claim.checkin_hash) &&
          (records = checkpoint::unpack(log, cp->body, cp->claim.prefix_key.end)) &&
          resumeFromCheckpoint(log, *records, cp->claim.prefix_key.end)) {
        way = Way::checkpoint;
        built = true;
      }
    }
  }
  if (built) {
    if (!had_index) refreshLogIndex(dir, log);
    content_ = std::move(c);
    checkpoint::advance(*this, dir);
    content_.reset();
    return {};
  }

  // Full derivation. Under --no-cache no sidecar is trusted, not even the
  // dispositions: they are recomputed and rewritten.
  std::optional<std::string> disp_bytes;
  if (!bypass_cache_) disp_bytes = repocache::tryLoadDispositions(dir);
  std::optional<repoview::Dispositions> consume;
  if (disp_bytes) consume = repoview::parseDispositions(*disp_bytes, log);
  std::string sink;
  std::optional<repoview::BuiltDispositions> new_disp;
  FileIndexSink finfo;
  std::vector<forumindex::Noted> posts;
  repoview::Result<std::unique_ptr<repoview::RepoView>> v;
  {
    // The derivation reads every frame in the order the file holds them:
    // through windows read ahead, not one read a frame. A second window
    // serves the delta bases further back.
    LogStore::ReadAheadScope ahead(c->store(), size_t(256) << 10, 2);
    v = repoview::RepoView::loadCapturingDispositions(log, &sink, consume ? &*consume : nullptr, &new_disp,
                                                      finfo.sink(), handover_, &posts);
  }
  if (!v) {
    noteFault();
    return std::unexpected(fromView(v.error()));
  }
  view_ = std::move(*v);
  way = Way::derivation;
  storeCache(dir, log, *view_, sink);
  finfo.store(dir, log);
  // A derivation that skipped frames by the dispositions did not see every
  // post; the member is then left as it is.
  if (!consume) forumindex::store(dir, log, std::move(posts));
  if (new_disp) {
    if (auto bytes = repoview::serializeDispositions(log, *new_disp)) repocache::storeDispositions(dir, *bytes);
  }
  if (!bypass_cache_) {
    if (!had_index) refreshLogIndex(dir, log);
    content_ = std::move(c);
    checkpoint::autoCreate(*this, dir, log, sink, handover_ ? &handover_->memo : nullptr);
    checkpoint::advance(*this, dir);
    content_.reset();
  }
  return {};
}

}  // namespace yot::repository
