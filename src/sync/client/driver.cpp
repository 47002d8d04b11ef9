#include "sync/logindex_store.hpp"
#include "sync/sync_driver.hpp"

namespace yot::sync_driver {

std::expected<RunStats, Failure> runSyncProgress(sync::Client& client, repostate::ArtifactStore& store,
                                                 RoundTransport& transport, unsigned max_stalled_rounds,
                                                 const RoundSink& sink, const RoundDrain& drain) {
  RunStats stats;
  uint64_t stalled = 0;
  auto* view = dynamic_cast<logindex::LogIndexStore*>(&store);
  do {
    if (stalled >= max_stalled_rounds) return std::unexpected(Failure{Error::RoundLimitExceeded, {}});
    std::string request;
    const uint64_t sent_before = client.content_sent;
    if (auto r = client.buildRequest(store, request); !r) {
      if (r.error() == sync::ClientError::RequestTooLarge) return std::unexpected(Failure{Error::RequestTooLarge, {}});
      return std::unexpected(Failure{Error::FatalProtocolError, {}});
    }
    transport.setLoginCookie(client.loginCookie().value_or(""));
    ++stats.rounds;
    const bool body_login = client.login_in_body;
    auto reply = transport.exchange(
        request, body_login ? transport::BodyLogin::present : transport::BodyLogin::absent);
    if (!reply) return std::unexpected(Failure{Error::Transport, reply.error()});
    stats.sent_bytes += request.size();
    stats.received_bytes += reply->size();
    // The request is sent: the contents the view read for it are not needed
    // any more, so one round's worth is the most a long push holds.
    std::string().swap(request);
    if (view) view->releaseTransient();

    sync::RoundObservation obs;
    if (auto r = client.consumeReply(store, *reply, obs); !r) return std::unexpected(Failure{Error::FatalProtocolError, {}});
    if (client.operation == sync::Operation::clone) client.clone_seqno = obs.clone_seqno_next;
    const bool delivered = sync::roundDeliveredContent(obs);
    // A long push sends what the peer asked for over many requests, and
    // the replies to them show nothing new: a request that carried
    // content moved the session on all the same.
    if (delivered || client.content_sent > sent_before) {
      stalled = 0;
    } else {
      ++stalled;
      if (stalled > stats.stalled_peak) stats.stalled_peak = stalled;
    }
    if (sink) sink(RoundInfo{stats.rounds, reply->size(), stats.sent_bytes, stats.received_bytes, delivered});
    if (drain) {
      if (auto d = drain(); !d)
        return std::unexpected(Failure{d.error() == DrainError::Corrupt ? Error::Corrupt : Error::Storage, {}});
    }
  } while (client.state == sync::ClientState::clone_round0 || client.state == sync::ClientState::exchange);
  return stats;
}

}  // namespace yot::sync_driver
