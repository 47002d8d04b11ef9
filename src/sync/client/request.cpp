// Building a client request: the version card, the cone pragmas, the login
// where it travels in the body, then the body cards.
#include <algorithm>
#include <array>
#include <cstdint>

#include "sync/client.hpp"
#include "trees/sync_gating.hpp"

namespace yot::sync {

ClientResult<void> Client::buildRequest(repostate::ArtifactStore& store, std::string& out) {
  // A stale cookie must never ride on a request that has none of its own.
  cookie_len = 0;
  login_in_body = false;
  out.reserve(kScratchLine);
  writeClientVersion(out, VersionInfo{announcedVersion(version.version), version.datetime});
  for (const auto& m : cone_members) writeConePragma(out, PragmaName::cone, m);
  for (const auto& m : cone_not_members) writeConePragma(out, PragmaName::cone_not, m);

  std::string scratch_buf(kScratchLine, '\0');
  const std::span<char> scratch(scratch_buf.data(), scratch_buf.size());
  const LoginTransport where =
      loginTransport(Identity::fromLoginName(credential ? &*credential : nullptr), peer, operation, state);
  switch (where) {
    case LoginTransport::none:
      if (auto r = appendBody(store, out, scratch); !r) return r;
      break;
    // The body is built apart because appendBodyLogin needs it complete before the login and body
    // go into out.
    case LoginTransport::body: {
      std::string body;
      if (auto r = appendBody(store, body, scratch); !r) return r;
      if (!appendBodyLogin(out, *credential, body)) return std::unexpected(ClientError::RequestTooLarge);
      login_in_body = true;
      break;
    }
    case LoginTransport::cookie: {
      if (auto r = appendBody(store, out, scratch); !r) return r;
      if (out.size() > kMaxMessage) return std::unexpected(ClientError::RequestTooLarge);
      auto n = cookieLoginFor(*credential, out, cookie_buf);
      if (!n) return std::unexpected(ClientError::RequestTooLarge);
      cookie_len = *n;
      break;
    }
  }
  if (out.size() > kMaxMessage) return std::unexpected(ClientError::RequestTooLarge);
  return {};
}

void Client::appendPushPull(std::string& buf, PushPull dir) const {
  writePushPullCard(buf, dir, self_servercode, project_code);
}

bool Client::gimmeEligible(repostate::ArtifactStore& store, Rid rid) const {
  const std::string_view name = store.hashOf(rid);
  // A pending target is not asked for again, it waits to be completed.
  if (pending.hasTarget(name)) return false;
  if (name.size() == 40 || name.size() == 64) {
    if (shun->contains(name) || elided->contains(name)) return false;
  }
  if (!private_granted) {
    // noteIgot and absorbSubManifestRefs set this mark.
    if (auto it = phantoms.find(rid); it != phantoms.end() && it->second.private_) return false;
  }
  return true;
}

ClientResult<void> Client::appendBody(repostate::ArtifactStore& store, std::string& buf, std::span<char> scratch) {
  switch (operation) {
    case Operation::pull: appendPushPull(buf, PushPull::pull); break;
    case Operation::push: appendPushPull(buf, PushPull::push); break;
    case Operation::sync:
      appendPushPull(buf, PushPull::pull);
      appendPushPull(buf, PushPull::push);
      break;
    case Operation::clone:
      // A clone without a sequence number yet asks for the peer's configuration and shun list
      // instead.
      if (clone_seqno != 0) {
        writeCloneCard(buf, clone_seqno);
      } else {
        if (!writeReqconfig(buf, "/config", scratch)) return std::unexpected(ClientError::RequestTooLarge);
        if (!writeReqconfig(buf, "/shun", scratch)) return std::unexpected(ClientError::RequestTooLarge);
      }
      break;
  }
  if (request_config && operation != Operation::clone) {
    if (!writeReqconfig(buf, config_group, scratch)) return std::unexpected(ClientError::RequestTooLarge);
    // Cleared once the card is written, so it goes out in one request only.
    request_config = false;
  }
  const uint64_t n = store.count();
  if (operation != Operation::clone) {
    for (Rid rid = 1; rid <= n; ++rid) {
      // Members of held clusters are not announced singly. Rids beyond the end of the bitmap are.
      if (clustered && rid < clustered->size() && (*clustered)[rid]) continue;
      if (store.held(rid)) writeIgot(buf, store.hashOf(rid));
    }
  }
  // Under a receive budget the names are taken from the cursor on, so that
  // rounds go through all of them rather than asking the first again.
  uint64_t allowed = gimmeAllowance();
  const uint64_t start = allowed == UINT64_MAX || gimme_cursor > n ? 1 : gimme_cursor;
  gimmes_cut = false;
  for (uint64_t i = 0; i < n; ++i) {
    // Walks all n rids once, wrapping at the end: with n 10 and start 8 the order is 8, 9, 10, 1
    // and so on to 7.
    const Rid rid = (start - 1 + i) % n + 1;
    if (store.held(rid) || !gimmeEligible(store, rid)) continue;
    // Tested after eligibility, so gimmes_cut means that a name worth asking for was left out. The
    // next request starts with that name.
    if (allowed == 0) {
      gimmes_cut = true;
      gimme_cursor = rid;
      break;
    }
    writeGimme(buf, store.hashOf(rid));
    --allowed;
  }
  if (auto r = drainSendQueue(store, buf); !r) return r;
  if (round_comment) appendCard(buf, "# " + *round_comment);
  return {};
}

uint64_t Client::gimmeAllowance() const {
  if (receive_batch_bytes == 0) return UINT64_MAX;
  if (received_cards == 0 || received_card_bytes == 0) return kFirstGimmes;
  // 10 cards with 50000 bytes average 5000, so a budget of 1000000 allows 200 gimmes, or
  // kMinGimmes if that is more. The floor of 1 avoids a division by zero when cards outnumber
  // bytes.
  const uint64_t average = std::max<uint64_t>(1, received_card_bytes / received_cards);
  return std::max(kMinGimmes, receive_batch_bytes / average);
}

ClientResult<void> Client::drainSendQueue(repostate::ArtifactStore& store, std::string& buf) {
  uint64_t batch = 0;
  // The limit is tested before each file, so the last may pass it: with a limit of 100, files of
  // 90 and 50 both go out.
  while (!send_queue.empty() && batch < send_batch_bytes) {
    const Rid rid = *send_queue.begin();
    // Removed before the read, so content that cannot be read is dropped, not retried.
    send_queue.erase(send_queue.begin());
    auto bytes = store.content(rid);
    if (!bytes) continue;
    if (submanifestSendGate() && peer.version <= kSubmanifestGatePeerLimit &&
        repostate::transferGatedArtifact(*bytes)) {
      // Remembered so that queueGimme does not queue it again, and counted once per rid.
      if (submanifests_withheld.insert(rid).second) ++submanifests_refused;
      continue;
    }
    if (!writeFile(buf, store.hashOf(rid), *bytes)) return std::unexpected(ClientError::RequestTooLarge);
    // The driver compares this count across a round, so sending content resets its stall count.
    ++content_sent;
    batch += bytes->size();
  }
  return {};
}

}  // namespace yot::sync
