// The client side of one sync session (pull, push, sync or clone): what the
// caller set up before the first round, what the session has learnt from
// the peer, and the sets that decide what the next request announces, asks
// for and sends.
//
// The client reads and writes the repository only through the
// `repostate::ArtifactStore` it is handed for each call (the session's store
// view); received artifacts go into that store and are written to the log
// by the persist pass afterwards, where each is verified against its name.
//
// Every byte of a reply is untrusted: a reply that does not follow the
// grammar, or that asks the client to do what a server never asks, aborts
// the session (`ClientError::FatalProtocolError`, state aborted). Nothing
// is sized from a peer's number before the number is checked against the
// reply that carries it. Exhausted memory throws std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/repostate.hpp"
#include "sync/cards.hpp"
#include "sync/config_rows.hpp"
#include "sync/login.hpp"
#include "sync/session.hpp"
#include "sync/sets.hpp"

namespace yot::sync {

enum class ClientError : uint8_t {
  FatalProtocolError,  // the reply broke the protocol; the session is aborted
  RequestTooLarge,     // a request line, login body, cookie or request over its limit
};

template <typename T>
using ClientResult = std::expected<T, ClientError>;

using Rid = repostate::Rid;

// Every client announces at least this version: the one from which a peer
// may send it sub-manifest-bearing artifacts.
inline constexpr uint32_t kAnnouncedVersionFloor = 22'900;
// Peers at or below this version are not sent sub-manifest-bearing artifacts.
inline constexpr uint32_t kSubmanifestGatePeerLimit = 22'899;
inline constexpr size_t kScratchLine = 65'535;
inline constexpr size_t kPeerErrorMax = 256;
inline constexpr size_t kPeerProjectCodeMax = 64;
inline constexpr size_t kPendingDeltaCap = 5'965'232;
// Content one request carries from the send queue: artifacts are written
// until this much is in the request (the one that crosses it included);
// the rest waits for the next round.
inline constexpr uint64_t kSendBatchBytes = uint64_t{4} << 20;
inline constexpr std::string_view kPullOnlyPrefix = "pull only ";

// The larger of the client's own version and the floor.
constexpr uint32_t announcedVersion(uint32_t own) { return own > kAnnouncedVersionFloor ? own : kAnnouncedVersionFloor; }

// Push and sync send content.
constexpr bool clientSendsContent(Operation op) { return op == Operation::push || op == Operation::sync; }

// ---- what one reply showed -----------------------------------------------------

struct RoundObservation {
  int64_t clone_seqno_next = 0;
  bool clone_seqno_received = false;
  Operation operation = Operation::pull;
  bool versioned_content_delivered = false;  // an artifact was stored
  bool artifact_received_this_round = false;  // an artifact was stored or its wire form kept
  bool artifact_count_grew = false;           // a file or cfile card was read
  bool phantom_created = false;
  bool phantom_table_nonempty = false;
  bool content_queued = false;  // a gimme added an artifact to the send queue
  bool private_content_delivered = false;
  bool private_content_discarded = false;
  bool phantom_marked_private = false;
  bool private_igot_peer_has = false;
  bool error_card_discarded = false;  // an error card in the first clone round
  bool error_card_seen = false;
};

// Another round: content was queued, or (pull, push, sync) the round stored
// content or made phantoms and phantoms remain, or (clone) an artifact came
// or a file card came with a non-zero sequence number.
bool continueExchange(const RoundObservation& obs);
// exchange when `more`, terminated otherwise.
constexpr ClientState transition(bool more) { return more ? ClientState::exchange : ClientState::terminated; }
// The round counts as progress.
bool roundDeliveredContent(const RoundObservation& obs);

// ---- admission of received names -----------------------------------------------

// Refused: a 40-byte name under the policy that shuns SHA-1, or a 40- or
// 64-byte name in `shun`; names of other lengths pass (the store judges them).
bool admitInbound(artifact::HashPolicy policy, const ShunSet& shun, std::string_view name);

struct TargetAdmission {
  const ShunSet* shun = nullptr;
  artifact::HashPolicy policy = artifact::HashPolicy::auto_;
  bool clone = false;
  // A clone admits a delta that came without its container untested;
  // anything else is judged by `admitInbound`.
  bool admits(std::string_view name, bool with_container) const;
};

// ---- deltas waiting for their bases ----------------------------------------------

struct PendingDelta {
  struct Container {
    std::string bytes;  // the cfile payload as received
  };
  struct Raw {
    std::string bytes;  // the plain delta of a file card
  };
  std::string hash;
  std::string deltasrc;
  std::variant<Container, Raw> payload;
};

enum class DeltaError : uint8_t { MalformedDelta, ChecksumMismatch };

class PendingDeltaQueue {
 public:
  // Whether a waiting delta produces `name`.
  bool hasTarget(std::string_view name) const { return by_target.find(name) != by_target.end(); }
  size_t size() const { return live; }

  // Keeps a copy of a delta for target `hash` over `deltasrc`; false when
  // the queue holds `cap` deltas already (nothing is kept).
  bool retain(std::string_view hash, std::string_view deltasrc, std::string_view bytes, bool container);

  // Completes every delta waiting, directly or through other waiting
  // deltas, for `name`, which has just become available in `store`. A
  // plain delta is applied to its base and stored; a container is kept as
  // the target's wire form (only its first 16 bytes are inflated, for the
  // target size). The rids completed are appended to `completed`. On a
  // failure the deltas not yet handled are put back.
  std::expected<void, DeltaError> completeFor(repostate::ArtifactStore& store, std::string_view name,
                                              const TargetAdmission& admission, std::vector<Rid>* completed);

  // One waiting delta for `name` is gone.
  void releaseTarget(std::string_view name);
  // Puts `list[j..]` back under the base of slot list[j].
  void rehomeTail(const std::vector<uint32_t>& list, size_t j);

  std::vector<std::optional<PendingDelta>> items;
  std::vector<uint32_t> free_slots;
  size_t live = 0;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> by_target;
  std::unordered_map<std::string, std::vector<uint32_t>, NameHash, std::equal_to<>> by_src;
  size_t cap = kPendingDeltaCap;

 private:
  void freeEntry(uint32_t slot);
};

// ---- the session -----------------------------------------------------------------

class Client {
 public:
  struct PhantomState {
    bool private_ = false;
  };

  // ---- set by the caller before the first round
  Operation operation = Operation::pull;
  ClientState state = ClientState::exchange;
  std::string self_servercode;
  std::string project_code;
  std::optional<Credential> credential;
  std::optional<PendingLogin> pending_login;
  std::vector<std::string> cone_members;
  std::vector<std::string> cone_not_members;
  VersionInfo version;
  artifact::HashPolicy hash_policy = artifact::HashPolicy::auto_;
  const ShunSet* shun = &kNone;    // borrowed; outlives the client
  const ShunSet* elided = &kNone;  // borrowed; outlives the client
  const std::vector<bool>* clustered = nullptr;  // by rid; borrowed
  std::string config_group;
  bool request_config = false;
  int64_t clone_seqno = 0;
  bool private_granted = false;
  bool submanifests_enabled = false;
  bool seen_submanifest = false;
  std::optional<std::string> round_comment;

  // ---- session state
  std::unordered_map<Rid, PhantomState> phantoms;
  std::set<Rid> send_queue;  // ordered, so a request is the same for the same state
  std::unordered_set<Rid> seeded;
  PendingDeltaQueue pending;
  std::optional<repostate::TreeDeferrals> tree_deferrals;
  bool private_pending = false;
  bool push_cleared = false;
  std::unordered_set<Rid> submanifests_withheld;
  std::array<char, kCookieBufferSize> cookie_buf{};
  size_t cookie_len = 0;
  bool login_in_body = false;  // the request just built carries a login card

  // ---- learnt from the peer
  Peer peer;
  std::array<char, kPeerProjectCodeMax> peer_project_code_buf{};
  size_t peer_project_code_len = 0;
  std::array<char, kPeerErrorMax> peer_error_buf{};
  size_t peer_error_len = 0;
  std::vector<OwnedShunRow> peer_shun;
  // /shun rows the peer sent that did not read (a hash that is no artifact
  // name, a reason over the limit, broken quoting): counted, never latched.
  uint64_t peer_shun_unread = 0;
  std::vector<OwnedUserRow> peer_users;
  SubmanifestConfig peer_submanifest;
  bool avoid_submanifests = false;
  uint64_t uv_skipped = 0;
  uint64_t content_sent = 0;
  // Content one request carries from the send queue (lowered by tests).
  uint64_t send_batch_bytes = kSendBatchBytes;
  // When not 0, about how much content one reply may bring: a request asks
  // for as many names as the artifacts received so far say fit in it (at
  // first kFirstGimmes, never fewer than kMinGimmes); the rest are asked
  // for by later rounds. 0 asks for every missing name at once.
  uint64_t receive_batch_bytes = 0;
  static constexpr uint64_t kFirstGimmes = 1000;
  static constexpr uint64_t kMinGimmes = 100;
  // Artifacts received from file and cfile cards, and their payload bytes.
  uint64_t received_cards = 0;
  uint64_t received_card_bytes = 0;
  // The names the next request may ask for under `receive_batch_bytes`.
  uint64_t gimmeAllowance() const;
  // Where the next request's gimme cards start (the rids after the last
  // one asked for, wrapping), and whether the last request left names out.
  uint64_t gimme_cursor = 1;
  bool gimmes_cut = false;
  uint64_t submanifests_refused = 0;

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string_view peerErrorText() const { return {peer_error_buf.data(), peer_error_len}; }
  std::optional<std::string_view> peerProjectCode() const {
    if (peer_project_code_len == 0) return std::nullopt;
    return std::string_view(peer_project_code_buf.data(), peer_project_code_len);
  }
  const SubmanifestConfig& peerSubmanifestConfig() const { return peer_submanifest; }
  // The login cookie of the request just built; none when the login is in
  // the body or there is none.
  std::optional<std::string_view> loginCookie() const {
    if (cookie_len == 0) return std::nullopt;
    return std::string_view(cookie_buf.data(), cookie_len);
  }
  bool pushActive() const { return clientSendsContent(operation); }
  TargetAdmission targetAdmission() const { return {shun, hash_policy, operation == Operation::clone}; }

  // ---- requests
  // One whole request appended to the empty `out`.
  ClientResult<void> buildRequest(repostate::ArtifactStore& store, std::string& out);
  // The body cards (everything after the login), each line formatted in
  // `scratch` where it needs one.
  ClientResult<void> appendBody(repostate::ArtifactStore& store, std::string& buf, std::span<char> scratch);
  void appendPushPull(std::string& buf, PushPull dir) const;
  // Takes artifacts out of the send queue into file cards (up to
  // send_batch_bytes of content), withholding sub-manifest-bearing ones from
  // peers that cannot read them.
  ClientResult<void> drainSendQueue(repostate::ArtifactStore& store, std::string& buf);
  bool gimmeEligible(repostate::ArtifactStore& store, Rid rid) const;
  bool submanifestSendGate() const { return submanifests_enabled || seen_submanifest; }

  // ---- replies
  // Applies a whole reply and sets the next state.
  ClientResult<void> consumeReply(repostate::ArtifactStore& store, std::string_view reply, RoundObservation& obs);
  ClientResult<void> abort() {
    state = ClientState::aborted;
    return std::unexpected(ClientError::FatalProtocolError);
  }

  // ---- reception of deltas, clusters and sub-manifests
  ClientResult<void> receiveDelta(repostate::ArtifactStore& store, RoundObservation& obs, bool was_private,
                                  std::string_view hash, std::string_view deltasrc, std::string_view delta,
                                  std::optional<std::string_view> container);
  void absorbCluster(repostate::ArtifactStore& store, RoundObservation& obs, std::string_view bytes);
  void absorbSubManifestRefs(repostate::ArtifactStore& store, RoundObservation* obs,
                             std::optional<std::string_view> name, std::string_view bytes, bool was_private);
  void noteSubManifestArrival(repostate::ArtifactStore& store, RoundObservation& obs, std::string_view name);
  // Before the first round of a pull or sync: the names the store's own
  // clusters list and the store lacks become phantoms.
  void seedClusterPhantoms(repostate::ArtifactStore& store, std::span<const std::string> names);

  // ---- after the session
  // Phantoms still lacking content, counting neither shunned names nor
  // phantoms only seeding made.
  uint64_t unresolvedPhantoms(repostate::ArtifactStore& store) const;
  // Seeded phantoms the peer never supplied, shunned names not counted.
  uint64_t clusterGaps(repostate::ArtifactStore& store) const;
  // Trees still waiting for sub-manifests.
  uint64_t deferredTrees() const { return tree_deferrals ? tree_deferrals->waiting().size() : 0; }

 private:
  static inline const NoneShunSet kNone{};

  ClientResult<void> dispatchCard(repostate::ArtifactStore& store, std::string_view reply, const MessageItem& item,
                                  RoundObservation& obs);
  ClientResult<void> receiveFile(repostate::ArtifactStore& store, const MessageItem& item, RoundObservation& obs);
  ClientResult<void> afterStored(repostate::ArtifactStore& store, RoundObservation& obs, std::string_view name);
  void noteIgot(repostate::ArtifactStore& store, const IgotCard& card, RoundObservation& obs);
  void queueGimme(repostate::ArtifactStore& store, std::string_view name, RoundObservation& obs);
  void latchConfig(std::string_view area, std::string_view payload);
  void keepPeerError(std::string_view encoded);
  ClientResult<void> endOfReply(RoundObservation& obs);
  // Makes a phantom of `rid` unless it is held or the session pushes.
  bool makePhantom(repostate::ArtifactStore& store, RoundObservation* obs, Rid rid);
  bool takePrivateMarker() {
    const bool p = private_pending;
    private_pending = false;
    return p;
  }
};

}  // namespace yot::sync
