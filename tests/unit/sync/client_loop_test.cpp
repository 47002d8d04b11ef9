// Whole sessions between two stores: the client over its store view, the
// sync server answering in-process over its own. Pull, push, sync and clone
// run to their end, the client's side is persisted into its log, and both
// sides then hold the same names; the sessions that move nothing, or one
// check-in, take the rounds they must.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/repostate.hpp"
#include "store/mem_storage.hpp"
#include "sync/client.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"
#include "sync/server.hpp"
#include "sync/sync_driver.hpp"
#include "client_fixture.hpp"
#include "sync_fixture.hpp"

namespace yot::sync {
namespace {

using synctest::Generated;
using synctest::heldNames;
using synctest::MemLog;

// The server answering each round in-process, as a round transport.
class InProcess final : public sync_driver::RoundTransport {
 public:
  InProcess(const Server& server, repostate::ArtifactStore& store) : server_(server), store_(store) {}
  void setLoginCookie(std::string_view value) override { cookie_ = std::string(value); }
  transport::Result<std::string> exchange(std::string_view request, transport::BodyLogin) override {
    std::string out;
    std::optional<std::string_view> cookie;
    if (!cookie_.empty()) cookie = cookie_;
    auto reply = server_.respondWithMedia(store_, request, cookie, out);
    if (!reply) return std::unexpected(transport::Error::ProtocolError);
    requests.emplace_back(request);
    return std::string(reply->body);
  }
  std::vector<std::string> requests;

 private:
  const Server& server_;
  repostate::ArtifactStore& store_;
  std::string cookie_;
};

// A repository side: a log over memory holding the first `upto` texts of
// the history (and `extra` after them), and the store view over it.
struct Side {
  MemLog log;
  std::unique_ptr<logindex::LogIndexStore> view;

  Side(const Generated& g, size_t upto, const std::vector<std::string>& extra = {}) {
    for (size_t i = 0; i < upto; ++i) log.put(g.texts[i]);
    for (const auto& t : extra) log.put(t);
    log.commit();
    reopen();
  }
  void reopen() {
    view.reset();
    view = logindex::LogIndexStore::open(log.m).value();
  }
  // Writes what the session brought into the log and looks again.
  void persist() {
    auto summary = persist::persistStoreOpen(*log, view->store(), nullptr, view->logRids(), nullptr);
    ASSERT_TRUE(summary.has_value());
    log.commit();
    reopen();
  }
};

Server serverFor() {
  Server s;
  s.self_servercode = "sc";
  s.project_code = "pc";
  s.version = {23100, std::nullopt};
  return s;
}

sync_driver::RunStats session(Operation op, Side& client_side, Side& server_side,
                             uint64_t send_batch_bytes = kSendBatchBytes) {
  Server server = serverFor();
  InProcess wire(server, server_side.view->store());
  Client c;
  synctest::identify(c, op, "client", "pc");
  c.version = {22900, std::nullopt};
  c.send_batch_bytes = send_batch_bytes;
  auto stats = sync_driver::runSyncProgress(c, client_side.view->store(), wire);
  EXPECT_TRUE(stats.has_value()) << (stats ? 0 : static_cast<int>(stats.error().error));
  EXPECT_EQ(c.pending.size(), 0u);
  return stats.value_or(sync_driver::RunStats{});
}

const Generated& history() {
  static const Generated g = synctest::generateHistory(30);
  return g;
}

TEST(ClientLoop, EveryOperationEndsWithBothSidesHoldingTheSameNames) {
  const Generated& g = history();
  const size_t half = g.texts.size() / 2;
  struct Run {
    Operation op;
    size_t client_upto, server_upto;
  };
  for (const Run& r : {Run{Operation::pull, half, g.texts.size()}, Run{Operation::push, g.texts.size(), half},
                       Run{Operation::sync, half, g.texts.size()}, Run{Operation::clone, 0, g.texts.size()}}) {
    SCOPED_TRACE(static_cast<int>(r.op));
    Side client(g, r.client_upto);
    // A sync moves both ways: the server lacks what only the client made.
    Side server(g, r.server_upto);
    std::vector<std::string> client_only;
    if (r.op == Operation::sync) {
      client_only = {synctest::blobText(9001), synctest::blobText(9002)};
      for (const auto& t : client_only) client.log.put(t);
      client.log.commit();
      client.reopen();
    }
    const auto stats = session(r.op, client, server);
    EXPECT_GE(stats.rounds, 1u);
    client.persist();
    EXPECT_EQ(heldNames(client.view->store()), heldNames(server.view->store()));
    EXPECT_EQ(client.view->logRids(), heldNames(server.view->store()).size()) << "all persisted";
    for (const auto& t : client_only) EXPECT_TRUE(server.view->lookup(synctest::sha3hex(t)));
  }
}

TEST(ClientLoop, RoundCountsOfSessionsThatMoveNothingOrOneCheckin) {
  const Generated& g = history();
  const size_t n = g.texts.size();
  // One new check-in: a file and its manifest.
  const std::string blob = synctest::blobText(7001);
  const std::vector<std::string> one{blob, synctest::checkinText({{"new.txt", synctest::sha3hex(blob)}}, 99999,
                                                                 g.checkins.back())};
  const std::vector<std::string> none;
  struct Run {
    const char* name;
    Operation op;
    const std::vector<std::string>& client_extra;
    const std::vector<std::string>& server_extra;
    uint64_t rounds;
  };
  for (const Run& r : {Run{"pull nothing", Operation::pull, none, none, 1}, Run{"push nothing", Operation::push, none, none, 1},
                       Run{"pull one", Operation::pull, none, one, 2}, Run{"push one", Operation::push, one, none, 2}}) {
    SCOPED_TRACE(r.name);
    Side client(g, n, r.client_extra);
    Side server(g, n, r.server_extra);
    const auto stats = session(r.op, client, server);
    EXPECT_EQ(stats.rounds, r.rounds);
    client.persist();
    EXPECT_EQ(heldNames(client.view->store()), heldNames(server.view->store()));
  }
}

// A push whose content takes more requests than the stall limit allows
// (one artifact a request here, as a history far over the batch size
// would take) still runs to its end: every request that carries content
// is progress, though the replies to it bring nothing.
TEST(ClientLoop, APushOverManyBatchesIsNotAStall) {
  const Generated& g = history();
  Side client(g, g.texts.size());
  Side server(g, 0);
  ASSERT_GT(g.texts.size(), 2 * sync_driver::kMaxStalledRounds);
  const auto stats = session(Operation::push, client, server, 1);
  EXPECT_GT(stats.rounds, sync_driver::kMaxStalledRounds);
  EXPECT_EQ(heldNames(client.view->store()), heldNames(server.view->store()));
}

}  // namespace
}  // namespace yot::sync
