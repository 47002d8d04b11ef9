// The repository cache's ways of the open sequence (the cache as it stands,
// and the cache extended by the frames appended since it was written), the
// writing of the repository cache and the per-path index, and the warm-up
// after a clone.
#include <new>

#include "base/bytes.hpp"
#include "workspace/checkout.hpp"
#include "model/checkpoint.hpp"
#include "model/fileindex.hpp"
#include "model/forumindex.hpp"
#include "model/repoimage.hpp"
#include "model/repository.hpp"
#include "model/repository/warm_up.hpp"
#include "model/repository/internal.hpp"

namespace yot::repository {

using logstore::LogStore;

namespace {

uint32_t shunFp(const LogStore& log) { return logstore::shunFingerprint(log.shun_entries); }

void storeIndex(int dir, const LogStore& log, const fileindex::Builder& b) {
  auto bytes = fileindex::serialize(log, b, log.entryCount());
  if (bytes && !bytes->empty()) repocache::storeFileIndex(dir, *bytes);
}

// Brings the per-path index `idx` (read as `file`) up to the log's state
// with the change sets of the frames after it: appended as a segment while
// the segments stay a small part of the index, else written afresh whole.
void extendIndex(int dir, const LogStore& log, const repocache::LoadedMember& file, const fileindex::Index& idx,
                 const fileindex::Builder& added) {
  auto seg = fileindex::segment(idx, log, added, log.entryCount());
  if (seg && idx.valid_end - idx.base_len + seg->size() <= repocache::tailLimit(idx.base_len) &&
      repocache::appendFileIndex(dir, file, idx.valid_end, *seg))
    return;
  fileindex::Builder all;
  all.absorb(idx);
  all.absorb(added);
  storeIndex(dir, log, all);
}

// The per-path index carried through an extension: adopted only when it
// describes exactly the state the extension starts from (otherwise the
// extension runs without one and the index is left as it is); the new
// frames' change sets are collected apart, for a segment of their own.
// Not moved once adopted (the parsed index views the loaded bytes).
struct IndexExtension {
  std::optional<repocache::LoadedMember> file;
  std::optional<fileindex::Index> idx;
  std::optional<fileindex::Builder> added;

  void adopt(int dir, const LogStore& log, uint64_t frame_count) {
    file = repocache::tryLoadFileIndexForAppend(dir);
    if (!file) return;
    auto parsed = fileindex::parse(file->base.bytes(), file->rest, log);
    if (parsed && parsed->key_frame_count == frame_count && parsed->key_entries == parsed->n_rids) {
      idx = std::move(*parsed);
      added.emplace();
    }
  }
  repoview::ChangeSetSink* sink() { return added ? &*added : nullptr; }
  void store(int dir, const LogStore& log) {
    if (added) extendIndex(dir, log, *file, *idx, *added);
  }
};

// Writes what extending the cache `raw` by the frames after it leaves:
// the new records `added` as a tail segment while the tail stays small
// and the cache was extended onto its image, else the cache afresh from
// `view`; then the per-path index and the forum posts.
void storeExtension(int dir, const LogStore& log, const repocache::RawCache& raw, const repoview::RepoView& view,
                    bool onto_image, std::string_view added, IndexExtension& index,
                    forumindex::Extension& posts) {
  const auto key = log.logKey();
  const bool fits = onto_image && key &&
                    raw.valid_end - raw.base_len + repocache::kTailHeader + added.size() <=
                        repocache::tailLimit(raw.image_len);
  if (!fits) {
    Repository::storeCache(dir, log, view, {});
  } else if (!repocache::appendTail(dir, raw, *key, added)) {
    // Another command wrote the cache since it was read: when that is a
    // state at least as new as this one, it stays.
    auto theirs = repocache::peekKey(dir);
    if (!theirs || theirs->end < key->end) Repository::storeCache(dir, log, view, {});
  }
  index.store(dir, log);
  posts.store(dir, log);
}

}  // namespace

struct FileIndexSink::Impl {
  fileindex::Builder builder;
};
FileIndexSink::FileIndexSink() : impl_(std::make_unique<Impl>()) {}
FileIndexSink::~FileIndexSink() = default;
repoview::ChangeSetSink* FileIndexSink::sink() { return &impl_->builder; }
void FileIndexSink::store(int dir, const LogStore& log) {
  try {
    storeIndex(dir, log, impl_->builder);
  } catch (const std::bad_alloc&) {
  }
}

void Repository::storeCache(int root_dir, const LogStore& log, const repoview::RepoView& view,
                            std::string_view body, bool body_dropped) {
  try {
    // For a log without frames the key is the log's end with no frame.
    auto key = log.logKey();
    if (!key) return;
    // Another process may have appended and cached the longer state since
    // this log was scanned; replacing that cache would only make the next
    // open redo the work. Checked against the file as it is now.
    if (auto theirs = repocache::peekKey(root_dir); theirs && theirs->end > key->end) {
      auto live = openStoreForRead(root_dir);
      if (live && LogStore::validatePrefix(live->storage, *theirs)) return;
    }
    // The image answers every query and takes further folds, so the record
    // body is kept only when there is no image.
    if (repocache::storeImage(root_dir, *key, shunFp(log), view.main_branch(), [&](std::string& out) {
          return repoimage::serialize(view.state, view.main_branch(), out);
        }))
      return;
    // Without an image the body is kept; without either the cache would
    // describe an empty history. A caller that let its body go has it
    // captured again here (only a history whose image would reach 4 GiB).
    std::string captured;
    if (body_dropped) {
      if (!repoview::captureRecords(log, logstore::kFileHeaderSize, key->end, captured)) return;
      body = captured;
    }
    if (body.empty() && view.state.ridCount() != 0) return;
    repocache::store(root_dir, *key, shunFp(log), view.main_branch(), body, {});
  } catch (const std::bad_alloc&) {
  }
}

bool Repository::tryCache(storage::StorageFile& log_file) {
  // The cache's header and tail tell the state it describes; the image is
  // read only when that is the log's tail (a cache for an earlier state,
  // the usual case after a commit, is read once, for the extension).
  auto v = repocache::tryLoad(root_dir_, log_file, mode_);
  if (!v) return false;
  view_ = std::move(v);
  return true;
}

bool Repository::tryExtend(const LogStore& log, std::optional<repocache::RawCache> raw) {
  if (!raw) return false;
  if (raw->shun_fp != shunFp(log)) return false;
  if (!LogStore::validatePrefix(*log.file, raw->key)) return false;

  auto config = log.readConfig();
  if (!config) return false;
  std::string_view main = raw->main_branch;
  if (*config && !(**config).config.default_branch.empty()) main = (**config).config.default_branch;
  // The new records are folded onto the cache's image when it can take
  // them (same main branch); else the record body is replayed first. The
  // tail goes on top either way.
  std::unique_ptr<repoview::RepoView> view;
  bool onto_image = false;
  if (main == raw->main_branch && !raw->image.empty() && raw->image_version == repoimage::kImageVersion) {
    if (auto img = repoimage::Image::load(raw->buf, raw->image)) {
      view = repoview::RepoView::fromImage(std::move(*img), main);
      onto_image = true;
    }
  }
  if (!view) {
    if (raw->body.empty() && !raw->image.empty()) return false;  // the body was left out
    auto replayed = repoview::RepoView::buildFromRecordBody(raw->body, main);
    if (!replayed) return false;
    view = std::move(*replayed);
  }
  if (!raw->tail.empty() && !view->foldRecordBody(raw->tail)) return false;

  IndexExtension index;
  index.adopt(root_dir_, log, raw->key.frame_count);
  forumindex::Extension posts;
  posts.adopt(root_dir_, log, raw->key);

  // Onto an image the new records go to the cache's tail, which needs no
  // change sets of its own: they are computed only for the per-path index.
  std::string added;
  // Over the caller's store, what is rebuilt here is left in its base memo.
  if (!view->extendCapturing(log, raw->key.end, onto_image ? &added : nullptr, index.sink(), false,
                             shared_ ? &shared_->base_memo : nullptr, handover_, posts.sink()))
    return false;
  storeExtension(root_dir_, log, *raw, *view, onto_image, added, index, posts);
  view_ = std::move(view);
  return true;
}

void Repository::catchUp(int root_dir, LogStore& store, repoview::Handover& handover) {
  try {
    if (shared_ == &store && view_ && opened_key_ && extendOpenView(store, handover)) return;
    (void)openOver(root_dir, store, repocache::LoadMode::full, &handover);
  } catch (const std::bad_alloc&) {
    release();
  }
}

bool Repository::extendOpenView(LogStore& log, repoview::Handover& handover) {
  // Only onto a cache of the state the view was opened at (the one it was
  // read from or wrote, or another command's of that same state), and
  // while the main branch is still the view's.
  auto raw = repocache::peekForTail(root_dir_);
  if (!raw || raw->key != *opened_key_ || raw->shun_fp != shunFp(log)) return false;
  auto config = log.readConfig();
  if (!config) return false;
  if (*config && !(**config).config.default_branch.empty() &&
      (**config).config.default_branch != view_->main_branch())
    return false;
  const bool onto_image = raw->image_len != 0 && raw->image_version == repoimage::kImageVersion;
  IndexExtension index;
  index.adopt(root_dir_, log, raw->key.frame_count);
  forumindex::Extension posts;
  posts.adopt(root_dir_, log, raw->key);
  std::string added;
  const uint64_t from = opened_key_->end;
  opened_key_.reset();
  if (!view_->extendCapturing(log, from, onto_image ? &added : nullptr, index.sink(), false, &log.base_memo,
                              &handover, posts.sink())) {
    view_.reset();
    return false;
  }
  storeExtension(root_dir_, log, *raw, *view_, onto_image, added, index, posts);
  if (auto key = log.logKey()) opened_key_ = *key;
  way = Way::extension;
  auto c = std::make_unique<Content>();
  c->borrowed = &log;
  content_ = std::move(c);
  checkpoint::advance(*this, root_dir_);
  content_.reset();
  return true;
}

void Repository::noteFault() {
  // The view reports only that a derivation stopped (Corrupt); it keeps no
  // record of the artifact, so there is nothing to copy.
}

namespace {

// The warm-up of a log the caller has open, with what the caller knows of
// its frames when it knows anything.
void warmUp(int checkout_root, const LogStore& given, repoview::Handover* handover) {
  try {
    auto loc = checkout::storeDirOf(checkout_root);
    if (!loc) return;
    const int dir = *loc ? (*loc)->get() : checkout_root;
    // A clone's store holds the names it asked for as phantoms, filled as
    // their artifacts came in, so its rids are not those of the next open;
    // the sidecars that record rids are then derived from the file opened
    // afresh.
    std::optional<logstore::StoreFile> file;
    std::optional<LogStore> reopened;
    if (!repoview::ridsFollowFrames(given)) {
      auto f = openStoreForRead(dir);
      if (!f) return;
      file.emplace(std::move(*f));
      auto l = LogStore::openReadOnly(file->storage);
      if (!l) return;
      reopened.emplace(std::move(*l));
    }
    const LogStore& log = reopened ? *reopened : given;
    std::string sink;
    std::optional<repoview::BuiltDispositions> disp;
    FileIndexSink finfo;
    std::vector<forumindex::Noted> posts;
    std::string anchor;  // the newest check-in derived, where the checkpoint goes
    std::optional<checkpoint::Packed> packed;
    {
      // The caller's handover names rids of the log it gave, not of one
      // opened afresh.
      auto v = repoview::RepoView::loadCapturingDispositions(log, &sink, nullptr, &disp, finfo.sink(),
                                                             reopened ? nullptr : handover, &posts);
      if (!v) return;
      // The record body is only the checkpoint's source here: it is packed
      // now and let go, since beside the model and the image being written
      // it is the largest thing a clone holds (some 300 bytes a check-in).
      if (auto newest = (**v).state.newestCheckin()) {
        anchor = std::string((**v).hashOf(*newest));
        packed = checkpoint::packAhead(dir, log, anchor, sink);
      }
      std::string().swap(sink);
      Repository::storeCache(dir, log, **v, {}, true);
      finfo.store(dir, log);
      forumindex::store(dir, log, std::move(posts));
      if (disp) {
        if (auto bytes = repoview::serializeDispositions(log, *disp)) repocache::storeDispositions(dir, *bytes);
      }
    }
    Repository repo;
    if (!repo.open(checkout_root, false, repocache::LoadMode::full)) return;
    auto newest = repo.state().newestCheckin();
    if (!newest) return;
    if (repo.hashOf(*newest) == anchor) {
      if (packed) checkpoint::plantPacked(repo, dir, log, *packed);
      return;
    }
    // The repository opened on another state than the one derived: its
    // checkpoint is taken from the records captured again.
    auto key = log.logKey();
    if (!key || !repoview::captureRecords(log, logstore::kFileHeaderSize, key->end, sink)) return;
    checkpoint::autoCreate(repo, dir, log, sink);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void Repository::warmCacheFromLog(int checkout_root, const LogStore& log) { warmUp(checkout_root, log, nullptr); }

void warmCacheFromLogKnowing(int checkout_root, const LogStore& log, repoview::Handover& handover) {
  warmUp(checkout_root, log, &handover);
}

}  // namespace yot::repository
