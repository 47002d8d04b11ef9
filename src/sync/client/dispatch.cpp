// Applying a reply: every card in turn, then the rules that decide whether
// the session needs another round.
#include <algorithm>

#include "artifact/artifact.hpp"
#include "store/container.hpp"
#include "sync/client.hpp"

namespace yot::sync {

// Applies a peer's reply to the client session and decides whether another round follows.
// consumeReply reads the cards in order and hands each to dispatchCard, which stores artifacts,
// records phantoms, queues contents to send or keeps peer settings. What happened is noted in the
// RoundObservation, and endOfReply turns it into the next state once the last card is applied.
// Cards take effect as they are read, so a failure midway leaves the effects of earlier cards in
// place.
bool continueExchange(const RoundObservation& obs) {
  if (obs.content_queued) return true;
  // A clone round that only discarded private files sets artifact_count_grew alone: with
  // clone_seqno_next at 5 the clone goes on, with 0 this returns false.
  if (obs.operation == Operation::clone)
    return obs.artifact_received_this_round || obs.versioned_content_delivered ||
           (obs.artifact_count_grew && obs.clone_seqno_next != 0);
  const bool stored = obs.versioned_content_delivered || obs.artifact_received_this_round;
  // Progress alone is not enough here, something must still be missing. A pull that stores its
  // last missing artifact has stored true but an empty phantom table, so the result is false.
  return (stored || obs.phantom_created) && obs.phantom_table_nonempty;
}

// The driver resets its stall count on this. A discarded private file counts, through
// artifact_count_grew, while a reply that only creates phantoms does not.
bool roundDeliveredContent(const RoundObservation& obs) {
  return obs.versioned_content_delivered || obs.content_queued || obs.artifact_received_this_round ||
         obs.artifact_count_grew || obs.private_content_delivered;
}

bool admitInbound(artifact::HashPolicy policy, const ShunSet& shun, std::string_view name) {
  // Names of any other length skip both the policy and the shun set.
  if (name.size() != 40 && name.size() != 64) return true;
  // Under this policy a 40-character name is refused even when the shun set does not list it.
  if (name.size() == 40 && policy == artifact::HashPolicy::shun_sha1) return false;
  return !shun.contains(name);
}

bool TargetAdmission::admits(std::string_view name, bool with_container) const {
  if (clone && !with_container) return true;
  // A null shun pointer stands for an empty set, so the hash policy still applies.
  static const NoneShunSet none;
  return admitInbound(policy, shun ? *shun : none, name);
}

ClientResult<void> Client::consumeReply(repostate::ArtifactStore& store, std::string_view reply,
                                        RoundObservation& obs) {
  // A caller may reuse obs, so flags of an earlier round are cleared first. The operation is set
  // after that because continueExchange branches on it.
  obs = RoundObservation{};
  obs.operation = operation;
  size_t cursor = 0;
  while (cursor < reply.size()) {
    auto item = readItem(reply, cursor);
    if (!item) return abort();
    // The cursor moves before the comment test, otherwise a comment card would be read again
    // forever.
    cursor = item->next;
    if (item->comment) continue;
    if (auto r = dispatchCard(store, reply, *item, obs); !r) {
      state = ClientState::aborted;
      return r;
    }
  }
  // Taken after the last card, since files erase phantoms and igot cards add them during the loop.
  obs.phantom_table_nonempty = !phantoms.empty();
  return endOfReply(obs);
}

ClientResult<void> Client::dispatchCard(repostate::ArtifactStore& store, std::string_view, const MessageItem& item,
                                        RoundObservation& obs) {
  const Tokens& t = item.card.tokens;
  switch (*item.card.operator_) {
    case Operator::cookie:
    case Operator::uvgimme: return {};
    // These are cards the client writes in its own requests, so a reply that holds one ends the
    // session.
    case Operator::login:
    case Operator::clone:
    case Operator::reqconfig: return abort();
    case Operator::push:
    case Operator::pull: {
      const auto& card = std::get<PushPullCard>(item.head);
      // A longer code is ignored and the one kept before stays. endOfReply needs the code to turn
      // a pending login into a credential.
      if (card.projectcode.size() <= kPeerProjectCodeMax) {
        card.projectcode.copy(peer_project_code_buf.data(), card.projectcode.size());
        peer_project_code_len = card.projectcode.size();
      }
      return {};
    }
    case Operator::file:
    case Operator::cfile: return receiveFile(store, item, obs);
    case Operator::uvfile: {
      const auto& uv = std::get<UvfileCard>(item.head);
      // The content is checked but not stored, the card is only counted as skipped.
      if (uv.hash != "-" && (uv.flags & 4u) == 0 && !verifyUvContent(uv.hash, item.payload.value_or("")))
        return abort();
      ++uv_skipped;
      return {};
    }
    // The marker speaks of a following file card, and receiveFile picks it up there.
    case Operator::private_: private_pending = true; return {};
    case Operator::igot: noteIgot(store, std::get<IgotCard>(item.head), obs); return {};
    case Operator::uvigot: ++uv_skipped; return {};
    case Operator::gimme: queueGimme(store, std::get<GimmeCard>(item.head).hash, obs); return {};
    case Operator::config:
      latchConfig(std::get<ConfigCard>(item.head).groupname, item.payload.value_or(""));
      return {};
    case Operator::clone_seqno:
      // The driver copies this into clone_seqno, which the next clone request sends if it is not
      // 0. The separate flag lets endOfReply tell that a card came, whatever its number.
      obs.clone_seqno_next = std::get<CloneSeqno>(item.head).seqno;
      obs.clone_seqno_received = true;
      return {};
    case Operator::pragma: {
      if (t.len < 2) return {};
      const auto name = parsePragmaName(t[1]);
      if (!name) return {};
      if (isVersionPragmaName(*name)) {
        if (auto v = parseVersionPragma(t)) {
          // Sub-manifests were withheld because of the old peer version, so a change of version
          // lets later gimme cards queue them again.
          if (v->version != peer.version) submanifests_withheld.clear();
          peer.version = v->version;
          peer.datetime = v->datetime;
        }
      } else if (*name == PragmaName::avoid_submanifests) {
        avoid_submanifests = true;
      }
      return {};
    }
    case Operator::error:
      keepPeerError(t.len >= 2 ? t[1] : std::string_view{});
      obs.error_card_seen = true;
      // In the first clone round the error is only noted, as later cards in the reply count too,
      // and endOfReply decides. In other states the rest of the reply is not read.
      if (state != ClientState::clone_round0) return abort();
      obs.error_card_discarded = true;
      return {};
    case Operator::message: {
      if (!pushActive() || push_cleared) return {};
      const std::string text = artifact::decodeEscapes(t[1]);
      // From here on queueGimme adds nothing more to send_queue.
      if (text.starts_with(kPullOnlyPrefix)) push_cleared = true;
      return {};
    }
  }
  return {};
}

void Client::keepPeerError(std::string_view encoded) {
  const std::string text = artifact::decodeEscapes(encoded);
  // The cut comes after decoding, so it cannot split an escape sequence. Text beyond kPeerErrorMax
  // is dropped.
  peer_error_len = std::min(text.size(), kPeerErrorMax);
  text.copy(peer_error_buf.data(), peer_error_len);
}

ClientResult<void> Client::receiveFile(repostate::ArtifactStore& store, const MessageItem& item,
                                       RoundObservation& obs) {
  // Taken before any return, so that a dropped file does not leave its marker to the next one.
  const bool was_private = takePrivateMarker();
  // Set even for a file that is then discarded, so the round still counts as delivering something.
  obs.artifact_count_grew = true;
  if (was_private && !private_granted) {
    obs.private_content_discarded = true;
    return {};
  }
  const bool cfile = *item.card.operator_ == Operator::cfile;
  std::string_view name;
  std::optional<std::string_view> deltasrc;
  if (cfile) {
    const auto& c = std::get<CfileCard>(item.head);
    name = c.hash;
    deltasrc = c.deltasrc;
  } else {
    const auto& f = std::get<FileCard>(item.head);
    name = f.hash;
    deltasrc = f.deltasrc;
  }
  const std::string_view payload = item.payload.value_or("");
  // gimmeAllowance derives its average from these two counters. For a cfile the size is that of
  // the container as received, and files refused just below are counted too.
  ++received_cards;
  received_card_bytes += payload.size();
  // A refused artifact is skipped without failing the session. A clone does not filter at this
  // point.
  if (operation != Operation::clone && !admitInbound(hash_policy, *shun, name)) return {};

  if (deltasrc) {
    if (!cfile) return receiveDelta(store, obs, was_private, name, *deltasrc, payload, std::nullopt);
    // A delta must inflate before it can be applied, so failure ends the session here, unlike for
    // a full cfile further down.
    auto plain = container::decode(payload, kMaxMessage);
    if (!plain) return abort();
    return receiveDelta(store, obs, was_private, name, *deltasrc, *plain, payload);
  }

  if (!cfile) {
    const Rid rid = store.put(name, payload);
    phantoms.erase(rid);
    // The two absorb calls may add phantoms, which the next request asks for.
    absorbCluster(store, obs, payload);
    absorbSubManifestRefs(store, &obs, name, payload, was_private);
    noteSubManifestArrival(store, obs, name);
    obs.versioned_content_delivered = obs.artifact_received_this_round = true;
    if (was_private) obs.private_content_delivered = true;
    return afterStored(store, obs, name);
  }

  if (payload.size() < 4) return abort();
  // The name gets its rid before it has bytes, and retain then attaches the container to it.
  const Rid rid = store.intern(name);
  phantoms.erase(rid);
  obs.versioned_content_delivered = obs.artifact_received_this_round = true;
  if (was_private) obs.private_content_delivered = true;
  store.retain(rid, {repostate::WireIngest::Full{payload}});
  // Only these operations inflate the container here, to find the artifacts it refers to.
  if (operation == Operation::pull || operation == Operation::sync) {
    // A container that does not inflate is kept as it came; the persist
    // pass refuses it when it writes the store.
    if (auto plain = container::decode(payload, kMaxMessage)) {
      absorbCluster(store, obs, *plain);
      absorbSubManifestRefs(store, &obs, name, *plain, was_private);
    }
  }
  noteSubManifestArrival(store, obs, name);
  return afterStored(store, obs, name);
}

ClientResult<void> Client::afterStored(repostate::ArtifactStore& store, RoundObservation&, std::string_view name) {
  std::vector<Rid> completed;
  auto r = pending.completeFor(store, name, targetAdmission(), &completed);
  // Runs before the error test, so artifacts completed ahead of a failure still leave the phantom
  // table.
  for (Rid rid : completed) phantoms.erase(rid);
  if (!r) return abort();
  return {};
}

void Client::noteIgot(repostate::ArtifactStore& store, const IgotCard& card, RoundObservation& obs) {
  if (card.private_ && !private_granted) {
    // What the peer keeps private is not asked for: a phantom of it is
    // marked so, and the gimme pass skips it.
    if (auto rid = store.lookup(card.hash); rid && !store.held(*rid)) {
      phantoms[*rid].private_ = true;
      obs.phantom_marked_private = true;
    }
    obs.private_igot_peer_has = true;
    return;
  }
  if (operation == Operation::push) return;
  const Rid rid = store.intern(card.hash);
  if (store.held(rid)) return;
  // An existing entry keeps its private mark, and a repeated igot does not count as a new phantom.
  if (phantoms.try_emplace(rid).second) obs.phantom_created = true;
}

void Client::queueGimme(repostate::ArtifactStore& store, std::string_view name, RoundObservation& obs) {
  const auto rid = store.lookup(name);
  if (!rid || !store.held(*rid)) return;
  if (!pushActive() || push_cleared) return;
  if (submanifests_withheld.contains(*rid)) return;
  // The queue holds each rid once, so a repeated gimme neither sends twice nor sets content_queued
  // again.
  if (send_queue.insert(*rid).second) obs.content_queued = true;
}

void Client::latchConfig(std::string_view area, std::string_view payload) {
  if (area == "/config") {
    const SubmanifestConfig c = parseSubmanifestConfigPayload(payload);
    // Fields the payload leaves unset keep their earlier value: one that gives only k changes
    // neither enable nor auto_retune.
    if (c.enable) peer_submanifest.enable = c.enable;
    if (c.k) peer_submanifest.k = c.k;
    if (c.auto_retune) peer_submanifest.auto_retune = c.auto_retune;
  } else if (area == "/shun") {
    // The row is copied into owned strings because bufs ends with this branch.
    ShunPayloadBufs bufs;
    if (auto row = parseShunConfigPayload(payload, bufs))
      peer_shun.push_back(OwnedShunRow{std::string(row->hash), row->epoch, std::string(row->reason)});
    else
      ++peer_shun_unread;
  } else if (area == "/user") {
    if (auto quoted = parseUserConfigPayload(payload)) {
      if (auto row = latchUserRow(*quoted)) peer_users.push_back(std::move(*row));
    }
  }
}

ClientResult<void> Client::endOfReply(RoundObservation& obs) {
  if (state == ClientState::clone_round0) {
    if (obs.error_card_seen && !obs.artifact_count_grew && !obs.clone_seqno_received) {
      // An error with nothing else received is tolerated only if a credential can now be made for
      // a second try.
      if (!pending_login || !peerProjectCode()) return abort();
    }
    if (pending_login) {
      if (auto code = peerProjectCode()) credential = credentialFromPending(*pending_login, *code);
      pending_login.reset();
    }
    // The first clone round leads to another without asking continueExchange.
    state = ClientState::exchange;
    return {};
  }
  // Artifacts the last request had no room for keep the exchange going.
  // A request that asked for only part of what is missing is followed by
  // one for the rest (the stall limit bounds rounds that bring nothing).
  state = transition(continueExchange(obs) || !send_queue.empty() || gimmes_cut);
  return {};
}

}  // namespace yot::sync
