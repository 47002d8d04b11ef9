// The repository cache's ways of the open sequence (the cache as it stands,
// and the cache extended by the frames appended since it was written), the
// writing of the repository cache and the per-path index, and the warm-up
// after a clone.
#include <new>

#include "base/bytes.hpp"
#include "workspace/checkout.hpp"
#include "model/checkpoint.hpp"
#include "model/fileindex.hpp"
#include "model/repoimage.hpp"
#include "model/repository.hpp"
#include "model/repository/internal.hpp"

namespace yot::repository {

using logstore::LogStore;

namespace {

uint32_t shunFp(const LogStore& log) { return logstore::shunFingerprint(log.shun_entries); }

void storeIndex(int dir, const LogStore& log, const fileindex::Builder& b) {
  auto bytes = fileindex::serialize(log, b, log.entryCount());
  if (bytes && !bytes->empty()) repocache::storeFileIndex(dir, *bytes);
}

// The log key recorded in the repository cache's header, read without the
// rest of the file; nothing when the header is not one of this version.
std::optional<LogStore::LogKey> peekCacheKey(int dir) {
  auto fd = io::openRegularAt(dir, std::string(repocache::kCacheDir) + "/repo",
                              io::read_only | io::no_follow);
  if (!fd) return std::nullopt;
  char hdr[repocache::kRepoFixed];
  auto n = io::pread(fd->get(), hdr, 0);
  if (!n || *n != sizeof hdr) return std::nullopt;
  const std::string_view b(hdr, sizeof hdr);
  auto le = [&](size_t at, size_t w) { return bytes::getLe(b, at, w); };
  if (b.substr(0, 8) != repocache::kRepoMagic || le(8, 2) != repocache::kRepoVersion) return std::nullopt;
  return LogStore::LogKey{le(12, 8), le(20, 8), le(28, 8), static_cast<uint32_t>(le(36, 4))};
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
                            std::string_view body) {
  try {
    // For a log without frames the key is the log's end with no frame.
    auto key = log.logKey();
    if (!key) return;
    // Another process may have appended and cached the longer state since
    // this log was scanned; replacing that cache would only make the next
    // open redo the work. Checked against the file as it is now.
    if (auto theirs = peekCacheKey(root_dir); theirs && theirs->end > key->end) {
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
    // describe an empty history.
    if (body.empty() && view.state.ridCount() != 0) return;
    repocache::store(root_dir, *key, shunFp(log), view.main_branch(), body, {});
  } catch (const std::bad_alloc&) {
  }
}

bool Repository::tryCache(storage::StorageFile& log_file) {
  // The whole cache is read and checked only when its header's key is the
  // log's tail: a cache for an earlier state (the usual case after a commit)
  // would be refused after reading all of it, and is read once more for the
  // extension anyway.
  auto key = peekCacheKey(root_dir_);
  if (!key || !LogStore::validateTail(log_file, *key)) return false;
  auto v = repocache::tryLoad(root_dir_, log_file, mode_);
  if (!v) return false;
  view_ = std::move(v);
  return true;
}

bool Repository::tryExtend(const LogStore& log) {
  auto raw = repocache::loadForExtension(root_dir_);
  if (!raw) return false;
  if (raw->shun_fp != shunFp(log)) return false;
  if (!LogStore::validatePrefix(*log.file, raw->key)) return false;

  auto config = log.readConfig();
  if (!config) return false;
  std::string_view main = raw->main_branch;
  if (*config && !(**config).config.default_branch.empty()) main = (**config).config.default_branch;
  // The new records are folded onto the cache's image when it can take
  // them (same main branch); else the record body is replayed first.
  std::unique_ptr<repoview::RepoView> view;
  if (main == raw->main_branch && !raw->image.empty() && raw->image_version == repoimage::kImageVersion) {
    if (auto img = repoimage::Image::load(raw->buf, raw->image)) view = repoview::RepoView::fromImage(std::move(*img), main);
  }
  if (!view) {
    if (raw->body.empty() && !raw->image.empty()) return false;  // the body was left out
    auto replayed = repoview::RepoView::buildFromRecordBody(raw->body, main);
    if (!replayed) return false;
    view = std::move(*replayed);
  }
  auto* v = &view;

  // The per-path index is carried on only when it describes exactly the
  // cache's prefix; otherwise the extension runs without one.
  std::optional<fileindex::Builder> finfo;
  if (auto bytes = repocache::tryLoadFileIndex(root_dir_)) {
    auto idx = fileindex::parse(*bytes, log);
    if (idx && idx->key_frame_count == raw->key.frame_count && idx->key_entries == idx->n_rids) {
      finfo.emplace();
      finfo->absorb(*idx);
    }
  }

  // The records of the new frames are captured only for a cache that
  // has to keep its body.
  std::string added;
  if (!(*v)->extendCapturing(log, raw->key.end, nullptr, finfo ? &*finfo : nullptr)) return false;
  storeCache(root_dir_, log, **v, {});
  if (finfo) storeIndex(root_dir_, log, *finfo);
  view_ = std::move(*v);
  return true;
}

void Repository::noteFault() {
  // The view reports only that a derivation stopped (Corrupt); it keeps no
  // record of the artifact, so there is nothing to copy.
}

void Repository::warmCacheFromLog(int checkout_root, const LogStore& log) {
  try {
    auto loc = checkout::storeDirOf(checkout_root);
    if (!loc) return;
    const int dir = *loc ? (*loc)->get() : checkout_root;
    std::string sink;
    std::optional<repoview::BuiltDispositions> disp;
    FileIndexSink finfo;
    {
      auto v = repoview::RepoView::loadCapturingDispositions(log, &sink, nullptr, &disp, finfo.sink());
      if (!v) return;
      storeCache(dir, log, **v, sink);
      finfo.store(dir, log);
      if (disp) {
        if (auto bytes = repoview::serializeDispositions(log, *disp)) repocache::storeDispositions(dir, *bytes);
      }
    }
    Repository repo;
    if (!repo.open(checkout_root, false, repocache::LoadMode::full)) return;
    checkpoint::autoCreate(repo, dir, log, sink);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::repository
