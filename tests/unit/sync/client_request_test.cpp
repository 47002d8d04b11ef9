// Requests the client session builds, against hand-made fixtures byte for
// byte (tests/fixtures/sync/client and the writers' own messages).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "model/repostate.hpp"
#include "sync/client.hpp"
#include "sync/login.hpp"
#include "client_fixture.hpp"
#include "testutil/name_set.hpp"
#include "testutil/sync_corpus.hpp"

namespace yot::sync {
namespace {

const std::string kDir = std::string(YOT_FIXTURES) + "/sync/";
const std::string S = "5e1f00aa5e1f00aa";
const std::string P = "9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b";
const std::string A = "1111111111222222222233333333334444444444";
const std::string B = "2222222222333333333344444444445555555555";
const std::string C = "3333333333444444444455555555556666666666";
const std::string D = "4444444444555555555566666666667777777777";
const std::string E = "5555555555666666666677777777778888888888";
const std::string F = "6666666666777777777788888888889999999999";

void identify(Client& c, Operation op) { synctest::identify(c, op, S, P); }

std::string request(Client& c, repostate::ArtifactStore& store) {
  std::string out;
  EXPECT_TRUE(c.buildRequest(store, out).has_value());
  return out;
}

TEST(ClientRequest, CloneRoundsAndVersions) {
  repostate::MemStore store;
  {
    // The first clone request: the clone card and no login, even when a
    // login waits for the project code.
    Client c;
    identify(c, Operation::clone);
    c.clone_seqno = 1;
    c.pending_login = PendingLogin{"alice", secret::SecretBuffer(std::string_view("pw"))};
    const std::string first = readFixture(kDir + "messages/write-clone.msg");
    EXPECT_EQ(request(c, store), first.substr(0, first.find("clone 3 1\n") + 10));
    EXPECT_FALSE(c.loginCookie());
    // Once a reply gave no sequence number: the configuration areas.
    c.state = ClientState::exchange;
    c.clone_seqno = 0;
    EXPECT_EQ(request(c, store), readFixture(kDir + "client/clone-config.req"));
  }
  for (auto [own, fixture] : {std::pair{22000u, "version-22000.req"}, std::pair{23100u, "version-23100.req"},
                              std::pair{0u, "version-22000.req"}}) {
    Client c;
    identify(c, Operation::pull);
    c.version.version = own;
    EXPECT_EQ(request(c, store), readFixture(kDir + "client/" + fixture)) << own;
  }
}

TEST(ClientRequest, ConfigurationIsAskedForOncePerSession) {
  repostate::MemStore store;
  Client c;
  identify(c, Operation::pull);
  c.config_group = "/shun";
  c.request_config = true;
  EXPECT_EQ(request(c, store), readFixture(kDir + "client/reqconfig-first.req"));
  EXPECT_EQ(request(c, store), readFixture(kDir + "client/version-22000.req"));
}

TEST(ClientRequest, SyncWithConesAnnouncementsRequestsAndSendQueue) {
  // messages/write-request.msg: pull before push, the cones escaped, the
  // configuration asked for, an igot for the held unclustered artifact, a
  // gimme for the missing one, the queued artifact sent whole.
  const std::string L = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string K = "0123456789abcdef0123456789abcdef01234567";
  repostate::MemStore store;
  store.put(A, "a");
  store.intern(L);
  const Rid k = store.put(K, "hello");
  const std::vector<bool> clustered{false, false, false, true};
  Client c;
  identify(c, Operation::sync);
  c.version = {22900, DateTime{20250801, 93000}};
  c.cone_members = {"src/lib"};
  c.cone_not_members = {"src/lib gen\\x"};
  c.config_group = "/config";
  c.request_config = true;
  c.clustered = &clustered;
  c.send_queue.insert(k);
  EXPECT_EQ(request(c, store), readFixture(kDir + "messages/write-request.msg"));
  EXPECT_TRUE(c.send_queue.empty());
  EXPECT_EQ(c.content_sent, 1u);

  // Another round comment and no clone work: a push announces and asks.
  repostate::MemStore one;
  one.put(A, "a");
  Client p;
  identify(p, Operation::push);
  p.round_comment = "round two";
  EXPECT_EQ(request(p, one), readFixture(kDir + "client/push-comment.req"));
}

TEST(ClientRequest, GimmeEligibility) {
  repostate::MemStore store;
  store.put(A, "a");
  store.intern(B);
  store.intern(C);
  store.intern(D);
  const Rid e = store.intern(E);
  store.intern(F);
  testutil::NameSet shun, elided;
  shun.names = {C};
  elided.names = {D};
  for (bool granted : {false, true}) {
    Client c;
    identify(c, Operation::pull);
    c.shun = &shun;
    c.elided = &elided;
    c.private_granted = granted;
    c.phantoms[e].private_ = true;
    ASSERT_TRUE(c.pending.retain(F, A, "delta", false));
    EXPECT_EQ(request(c, store),
              readFixture(kDir + (granted ? "client/gimme-private-granted.req" : "client/gimme-eligible.req")));
  }
}

// The names asked for in a request, in order.
std::vector<std::string> gimmesOf(const std::string& req) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = req.find("gimme ", at)) != std::string::npos; at += 6)
    out.push_back(req.substr(at + 6, 40));
  return out;
}

TEST(ClientRequest, AReceiveBudgetAsksForTheMissingNamesInTurns) {
  repostate::MemStore store;
  store.put(A, "a");
  std::vector<std::string> missing;
  for (int i = 0; i < 250; ++i) {
    char name[41];
    std::snprintf(name, sizeof name, "%040d", i);
    missing.emplace_back(name);
    store.intern(missing.back());
  }
  {
    // No budget: every missing name at once.
    Client c;
    identify(c, Operation::pull);
    EXPECT_EQ(gimmesOf(request(c, store)), missing);
    EXPECT_FALSE(c.gimmes_cut);
  }
  Client c;
  identify(c, Operation::pull);
  c.receive_batch_bytes = 1000;
  EXPECT_EQ(c.gimmeAllowance(), Client::kFirstGimmes);
  c.received_cards = 2;
  c.received_card_bytes = 10'000;  // 5,000 a card: 1000 / 5000 names, at least kMinGimmes
  ASSERT_EQ(c.gimmeAllowance(), 100u);
  c.received_card_bytes = 10;  // 5 a card: 200 names
  EXPECT_EQ(c.gimmeAllowance(), 200u);
  c.received_card_bytes = 10'000;
  // 100, 100, then the last 50; one of the first hundred arrives meanwhile
  // and the wrap asks for the rest of them again.
  std::vector<std::string> asked = gimmesOf(request(c, store));
  EXPECT_EQ(asked, std::vector<std::string>(missing.begin(), missing.begin() + 100));
  EXPECT_TRUE(c.gimmes_cut);
  asked = gimmesOf(request(c, store));
  EXPECT_EQ(asked, std::vector<std::string>(missing.begin() + 100, missing.begin() + 200));
  store.put(missing[0], "arrived");
  asked = gimmesOf(request(c, store));
  ASSERT_EQ(asked.size(), 100u);
  EXPECT_EQ(asked.front(), missing[200]);
  EXPECT_EQ(asked[49], missing[249]);
  EXPECT_EQ(asked[50], missing[1]);
  EXPECT_TRUE(c.gimmes_cut);
}

TEST(ClientRequest, BodyAndCookieLoginsMatchTheirKnownAnswers) {
  auto ka = loginKnownAnswers();
  {
    repostate::MemStore store;
    store.put(A, "a");
    Client c;
    identify(c, Operation::pull);
    c.version = {22900, DateTime{20250801, 120000}};
    c.credential = Credential{ka["body_user"], deriveSharedSecret(P, ka["body_user"], ka["body_password"])};
    EXPECT_EQ(request(c, store), readFixture(kDir + "messages/write-login-body.msg"));
    EXPECT_FALSE(c.loginCookie());
    EXPECT_TRUE(c.login_in_body);
  }
  {
    // A peer new enough for the cookie: the request is the plain body, the
    // login is the cookie over all of it.
    repostate::MemStore store;
    Client c;
    identify(c, Operation::pull);
    c.version = {22900, DateTime{20250801, 120000}};
    c.peer = Peer{22900, DateTime{20250801, 120000}};
    c.credential = credentialFromPending(
        PendingLogin{ka["cookie_user"], secret::SecretBuffer(std::string_view(ka["cookie_password"]))}, P);
    EXPECT_EQ(request(c, store), readFixture(kDir + "messages/write-cookie-request.msg"));
    ASSERT_TRUE(c.loginCookie());
    EXPECT_EQ(*c.loginCookie(), readFixture(kDir + "login/cookie-value.txt"));
    EXPECT_FALSE(c.login_in_body);
    // The next request to an older peer carries the login in the body and
    // no stale cookie.
    c.peer = Peer{};
    const std::string body = request(c, store);
    EXPECT_FALSE(c.loginCookie());
    EXPECT_NE(body.find("\nlogin a b+c "), std::string::npos);
  }
}

TEST(ClientRequest, SubmanifestBearingArtifactsAreWithheldFromOldPeers) {
  // A tree manifest (an S card) is withheld from a peer that announced
  // 22800 and counted once however often it is asked for; at 22900 it goes.
  const std::string tree = "D 2026-01-01T00:00:00\nS d0 " + A + "\nU u\nZ 0123456789abcdef0123456789abcdef\n";
  const std::string T = "7777777777888888888899999999990000000000";
  repostate::MemStore store;
  const Rid t = store.put(T, tree);
  Client c;
  identify(c, Operation::push);
  c.submanifests_enabled = true;
  c.peer.version = 22800;
  for (int i = 0; i < 2; ++i) {
    c.send_queue.insert(t);
    const std::string r = request(c, store);
    EXPECT_EQ(r.find("file "), std::string::npos);
  }
  EXPECT_EQ(c.submanifests_refused, 1u);
  EXPECT_TRUE(c.submanifests_withheld.contains(t));
  c.peer.version = 22900;
  c.submanifests_withheld.clear();
  c.send_queue.insert(t);
  EXPECT_NE(request(c, store).find("file " + T + " "), std::string::npos);
}

TEST(ClientRequest, SendQueueCarriesAboutFourMiBPerRequest) {
  // Three artifacts of 3 MiB: the first two go (the second crosses the
  // mark), the third waits for the next request.
  repostate::MemStore store;
  std::vector<Rid> rids;
  for (char ch : {'a', 'b', 'c'}) rids.push_back(store.put(std::string(40, ch), std::string(3 << 20, ch)));
  Client c;
  identify(c, Operation::push);
  for (Rid r : rids) c.send_queue.insert(r);
  request(c, store);
  EXPECT_EQ(c.content_sent, 2u);
  EXPECT_EQ(c.send_queue.size(), 1u);
  request(c, store);
  EXPECT_EQ(c.content_sent, 3u);
  EXPECT_TRUE(c.send_queue.empty());
}

}  // namespace
}  // namespace yot::sync
