#include "sync/serve_answer.hpp"

#include <new>
#include <string>
#include <vector>

#include "model/repocache.hpp"
#include "model/repostate.hpp"
#include "model/storelog.hpp"
#include "settings/configpatch.hpp"
#include "settings/resolve.hpp"
#include "store/container.hpp"
#include "sync/cluster_load.hpp"
#include "sync/delta_sizes.hpp"
#include "sync/media.hpp"
#include "sync/persist.hpp"
#include "sync/round_branch.hpp"

namespace yot::serving {

namespace {

using serve::AnswerError;

int64_t mtimeNs(const io::Stat& st) { return st.mtime_sec * 1'000'000'000 + st.mtime_nsec; }

// Which rids of the overlay the request wrote: those past the base, and
// base rids the base does not hold but the overlay now does.
std::vector<bool> writtenRids(repostate::OverlayStore& overlay, repostate::ArtifactStore& base) {
  const uint64_t n = overlay.count();
  const uint64_t base_n = base.count();
  std::vector<bool> keep(n + 1, false);
  for (repostate::Rid rid = 1; rid <= n; ++rid)
    keep[rid] = rid > base_n ? overlay.held(rid) : overlay.held(rid) && !base.held(rid);
  return keep;
}

}  // namespace

ServeCtx::ServeCtx(int root_dir, int store_dir, io::Fd file, sync::Server& server, const cli::Ambient& ambient,
                   cli::Writer* diag)
    : root_dir_(root_dir),
      store_dir_(store_dir),
      file_(std::move(file)),
      server_(server),
      ambient_(ambient),
      diag_(diag) {}

ServeCtx::~ServeCtx() {
  if (snapshot_) deltasizes::storeIfDue(store_dir_, *snapshot_, true);
  dropSnapshot();
}

void ServeCtx::dropSnapshot() {
  clusters_.reset();
  snapshot_.reset();
  snapshot_log_size_ = 0;
  snapshot_log_mtime_ns_ = 0;
  snapshot_key_.reset();
  persisted_.reset();
}

void ServeCtx::noteSnapshotKey() {
  snapshot_key_.reset();
  if (auto key = snapshot_->log->logKey()) snapshot_key_ = *key;
}

void ServeCtx::installSnapshot(std::unique_ptr<logindex::LogIndexStore> fresh) {
  dropSnapshot();
  snapshot_ = std::move(fresh);
  noteSnapshotKey();
  try {
    clusters_ = clusterload::loadCarried(store_dir_, *snapshot_);
  } catch (const std::bad_alloc&) {
    clusters_.reset();
  }
  snapshot_->releaseTransient();
}

bool ServeCtx::carrySnapshot(uint64_t size) {
  if (!snapshot_ || !snapshot_key_) return false;
  const repostate::Rid first_new = snapshot_->count() + 1;
  auto carried_over = snapshot_->extendInPlace(size, *snapshot_key_);
  if (!carried_over || !*carried_over) {
    dropSnapshot();
    return false;
  }
  noteSnapshotKey();
  try {
    if (!clusters_ || !clusterload::carryOver(*clusters_, store_dir_, *snapshot_->log, snapshot_->store(), first_new))
      clusters_ = clusterload::loadCarried(store_dir_, *snapshot_);
  } catch (const std::bad_alloc&) {
    clusters_.reset();
  }
  snapshot_->releaseTransient();
  return true;
}

std::expected<logindex::LogIndexStore*, AnswerError> ServeCtx::baseSnapshot() {
  auto st = io::fstat(file_.get());
  if (!st) return std::unexpected(AnswerError::ServerStorage);
  // A new generation renamed over the path: follow it.
  if (auto path = io::statAt(store_dir_, ".yot", false); path && (path->ino != st->ino || path->dev != st->dev)) {
    if (auto reopened = io::openRegularAt(store_dir_, ".yot", io::read_only | io::non_block | io::no_follow)) {
      file_ = std::move(*reopened);
      dropSnapshot();
      st = io::fstat(file_.get());
      if (!st) return std::unexpected(AnswerError::ServerStorage);
    }
  }
  if (snapshot_ && st->size == snapshot_log_size_ && mtimeNs(*st) == snapshot_log_mtime_ns_) return snapshot_.get();

  // The file as this context's own persist left it: carried over in place.
  if (snapshot_ && persisted_ && persisted_->first == st->size && persisted_->second == mtimeNs(*st) &&
      st->size > snapshot_log_size_) {
    bool done = false;
    try {
      done = carrySnapshot(st->size);
    } catch (const std::bad_alloc&) {
      dropSnapshot();
    }
    if (done) {
      snapshot_log_size_ = st->size;
      snapshot_log_mtime_ns_ = mtimeNs(*st);
      persisted_.reset();
      ++carried;
      return snapshot_.get();
    }
  }
  persisted_.reset();

  // A store that only grew keeps its older index; one that shrank, or was
  // rewritten in place, is read again from its first frame.
  const bool grown = snapshot_ && st->size > snapshot_log_size_;
  logindex::Result<std::unique_ptr<logindex::LogIndexStore>> fresh = std::unexpected(logindex::Error::Storage);
  try {
    fresh = grown ? logindex::LogIndexStore::openGrown(*snapshot_, file_.get(), st->size)
                  : logindex::LogIndexStore::openFromFileIndexed(file_.get(), st->size,
                                                                 repocache::tryMapLogIndex(store_dir_));
  } catch (const std::bad_alloc&) {
    return std::unexpected(AnswerError::OutOfMemory);
  }
  if (!fresh) return std::unexpected(AnswerError::ServerStorage);
  // A snapshot built by walking leaves the index sidecar behind, as other
  // readers do, so that the persist of a push walks only what came after.
  if (!grown && (*fresh)->log->borrowed_entries < (*fresh)->log->entryCount())
    storelog::refreshSettingLogIndex(store_dir_, *(*fresh)->log);
  if (!grown) deltasizes::adopt(store_dir_, **fresh);
  installSnapshot(std::move(*fresh));
  snapshot_log_size_ = st->size;
  snapshot_log_mtime_ns_ = mtimeNs(*st);
  ++(grown ? extends : loads);
  return snapshot_.get();
}

std::expected<serve::XferReply, AnswerError> ServeCtx::answer(const serve::Request& request) {
  std::expected<serve::XferReply, AnswerError> r = std::unexpected(AnswerError::OutOfMemory);
  try {
    r = answerOnce(request);
  } catch (const std::bad_alloc&) {
    r = std::unexpected(AnswerError::OutOfMemory);
  }
  // Nothing a request read stays memoised after it.
  if (snapshot_) snapshot_->releaseTransient();
  if (!r && diag_) {
    *diag_ << "yot serve: request failed: " << serve::nameOf(r.error()) << "\n";
    diag_->flush();
  }
  return r;
}

std::expected<serve::XferReply, AnswerError> ServeCtx::answerOnce(const serve::Request& request) {
  auto snap = baseSnapshot();
  if (!snap) return std::unexpected(snap.error());
  logindex::LogIndexStore& view = **snap;
  repostate::OverlayStore overlay(view.store());

  // The engine's fields that follow the store.
  sync::Server& server = server_;
  server.shun = &view.shun;
  server.shun_rows = view.shun_rows;
  server.cone_classifier = &view;
  server.clustered.reset();
  server.cluster_names.clear();
  if (clusters_) {
    server.clustered = clusters_->resolved.clustered;
    server.cluster_names = clusters_->resolved.cluster_names;
  }
  server.push_policy.binary_glob =
      settings::resolveSettingWith(root_dir_, ambient_, settings::Setting::binary_glob,
                                   view.policy_binary_glob.empty() ? std::nullopt
                                                                   : std::optional<std::string_view>(view.policy_binary_glob))
          .value;
  server.push_policy.crlf_glob =
      settings::resolveSettingWith(root_dir_, ambient_, settings::Setting::crlf_glob,
                                   view.policy_crlf_glob.empty() ? std::nullopt
                                                                 : std::optional<std::string_view>(view.policy_crlf_glob))
          .value;
  server.push_policy.protect_globs.clear();
  server.origin_cone = repocache::readStoreCone(store_dir_);
  server.hash_policy = view.hash_policy;
  server.submanifests_enabled = view.submanifests_enabled;
  server.seen_submanifest = view.seen_submanifest;
  server.submanifest_k = view.submanifest_k;
  server.submanifest_auto_retune = view.submanifest_auto_retune;
  std::optional<RoundBranchResolver> resolver;
  server.branch_of = nullptr;
  if (request.protect && !request.protect->empty()) {
    server.push_policy.protect_globs = std::string(*request.protect);
    resolver.emplace(root_dir_);
    server.branch_of = &*resolver;
  }

  // The request text.
  if (request.body.size() > serve::kMaxBody) return std::unexpected(AnswerError::RequestTooLarge);
  std::string decoded;
  std::string_view text = request.body;
  if (request.compressed) {
    auto d = container::decode(request.body, serve::kMaxBody);
    if (!d) {
      switch (d.error()) {
        case container::Error::TruncatedHeader:
        case container::Error::InvalidStream: return std::unexpected(AnswerError::RequestMalformed);
        default: return std::unexpected(AnswerError::RequestTooLarge);
      }
    }
    decoded = std::move(*d);
    text = decoded;
  }

  std::string out;
  auto reply = server.respondWithMedia(overlay.store(), text, request.cookie, out);
  if (!reply) return std::unexpected(AnswerError::ResponseTooLarge);
  // A reply built while the store could not be read would leave the peer
  // without what it asked for and no word of it.
  if (view.read_fault) return std::unexpected(AnswerError::ServerStorage);

  serve::XferReply x;
  const sync::MediaTypeProps& media = sync::props(reply->media);
  x.content_type = media.wire;
  if (media.outer_compressed) {
    auto e = container::encode(reply->body);
    if (!e) return std::unexpected(AnswerError::ResponseTooLarge);
    x.body = std::move(*e);
  } else {
    x.body = std::move(out);
  }

  // What the request brought lands before the reply is sent, configuration
  // and artifacts in one commit.
  settings::ConfigPatch patch;
  const sync::SubmanifestConfig& apply = reply->config_apply;
  if (apply.enable) patch.enable_submanifests = *apply.enable;
  if (apply.k) patch.submanifest_k = *apply.k;
  if (apply.auto_retune) patch.submanifest_auto_retune = *apply.auto_retune;
  if (overlay.writtenCount() > 0 || patch.any()) {
    const std::vector<bool> keep = writtenRids(overlay, view.store());
    auto p = persist::persistStoreWithConfig(root_dir_, overlay.store(), &keep, 0, &patch, nullptr,
                                              view.newestLog());
    if (!p) return std::unexpected(AnswerError::ServerStorage);
    // What the commit left, for the next snapshot to be carried over to.
    persisted_.reset();
    if (auto after = io::fstat(file_.get()); after && after->size > snapshot_log_size_)
      persisted_ = std::pair{after->size, mtimeNs(*after)};
  }
  return x;
}

void ServeCtx::maintain() {
  // The repository's own caches are left to the branch lookups of a
  // protected push, whose open brings them up to date itself: opening the
  // repository here would hold up the next request of a session.
  try {
    (void)baseSnapshot();
    if (snapshot_) snapshot_->releaseTransient();
    if (snapshot_) deltasizes::storeIfDue(store_dir_, *snapshot_, false);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::serving
