// Client sessions run by the round loop against the scripted HTTP peer
// (tests/tools/syncpeer.py), which serves each case's replies round by
// round: the reply dispatch, the reception of deltas, clusters and trees,
// the end-of-round rules, and hostile replies.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/repostate.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "sync/client.hpp"
#include "sync/sync_driver.hpp"
#include "sync/transport.hpp"
#include "testutil/hex.hpp"
#include "testutil/name_set.hpp"
#include "client_fixture.hpp"
#include "peer_harness.hpp"

namespace yot::sync {
namespace {

using sync_driver::Error;
using testutil::sha1hex;

// These go into every client of this file through identify(). P is also the project code that the
// clone replies' push cards carry, and the clone-error-login case hashes it into the expected
// secret.
const std::string S = "5e1f00aa5e1f00aa";
const std::string P = "9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b";

// The content follows its header line raw, with no newline of its own: "ab" gives "file <sha1>
// 2\nab". Cards can be joined directly, because the reader counts bytes to find where the next one
// starts.
std::string fileCard(std::string_view content) {
  return "file " + sha1hex(content) + " " + std::to_string(content.size()) + "\n" + std::string(content);
}
// The size in the header is that of the delta, not of the target it makes, and the target's name
// comes before the base's although the arguments run base first.
std::string deltaFile(std::string_view base, std::string_view target) {
  const std::string d = delta::create(base, target).value();
  return "file " + sha1hex(target) + " " + sha1hex(base) + " " + std::to_string(d.size()) + "\n" + d;
}
// Two sizes go out here: the full size of the target, then the byte count of the container. The
// container is taken as given and not built from `target`, so a case can send a broken one. Unlike
// a file card, this one ends with a newline.
std::string cfileDelta(std::string_view base, std::string_view target, std::string_view container) {
  return "cfile " + sha1hex(target) + " " + sha1hex(base) + " " + std::to_string(target.size()) + " " +
         std::to_string(container.size()) + "\n" + std::string(container) + "\n";
}
// The number is on each of the 30 lines, so texts of different numbers share no line and have
// different names; text(1) is 440 bytes long.
std::string text(int i) {
  std::string s;
  for (int l = 0; l < 30; ++l) s += "text " + std::to_string(i) + " line " + std::to_string(l) + "\n";
  return s;
}
// The Z card goes on after the last M line. Names stay in the caller's order and nothing is sorted
// or dropped here.
std::string clusterOf(const std::vector<std::string>& names) {
  std::string t;
  for (const auto& n : names) t += "M " + n + "\n";
  artifact::appendZCard(t);
  return t;
}
// Each sub-manifest gets its own path by position, d0, d1 and so on, so one name given twice makes
// two S cards. The deferral test relies on that.
std::string treeOf(const std::vector<std::string>& subs) {
  std::string t = "D 2026-01-01T00:00:00\n";
  for (size_t i = 0; i < subs.size(); ++i) t += "S d" + std::to_string(i) + " " + subs[i] + "\n";
  t += "U u\n";
  artifact::appendZCard(t);
  return t;
}
// A name can have a rid while its content is still missing, as a phantom does, so finding the rid
// is not enough and held() decides.
bool holds(repostate::ArtifactStore& store, std::string_view name) {
  auto rid = store.lookup(name);
  return rid && store.held(*rid);
}
// An unknown name and a missing content both give an empty string. The callers compare with
// non-empty texts, so either one fails their check.
std::string contentOf(repostate::ArtifactStore& store, std::string_view name) {
  auto rid = store.lookup(name);
  if (!rid) return {};
  auto c = store.content(*rid);
  return c ? std::string(*c) : std::string();
}

struct Outcome {
  std::expected<sync_driver::RunStats, sync_driver::Failure> result;
  // One entry for each logged request, in order: requests[0] is what the client sent before it had
  // any reply, and requests[1] shows how it reacted to the first.
  std::vector<std::string> requests;  // the plain requests the peer received
};

// One peer for every case of a table; each case has its own script.
class Peer {
 public:
  // Declared before the peer, so it is constructed first and destroyed last.
  testpeer::NoProxy no_proxy;
  testpeer::ScriptedPeer peer;

  // Registers the replies under `name`, runs one whole session against them and collects what the
  // client sent. The name is part of the URL, so it tells the cases of one peer apart. With `raw`
  // the /raw/ path is used, where a reply is the HTTP body as it stands.
  Outcome run(const std::string& name, Client& client, repostate::ArtifactStore& store,
          const std::vector<std::string>& replies, bool raw = false,
          const std::function<void(transport::Transport&)>& tune = {}) {
    EXPECT_TRUE(peer.script(name, replies));
    // The peer outlives a single case. Without emptying the log here, requests of earlier cases
    // would be counted as this session's.
    peer.clear();
    auto t = transport::Transport::open(peer.base() + (raw ? "/raw/" : "/rounds/") + name);
    EXPECT_TRUE(t.has_value());
    // Runs after the transport is open and before the first round, so a changed limit already
    // holds for the first reply. The default is an empty function, which must not be called.
    if (tune) tune(*t);
    sync_driver::HttpRounds rounds(*t);
    Outcome r{sync_driver::runSyncProgress(client, store, rounds), {}};
    for (const auto& rec : peer.log()) {
      std::string plain;
      // The log holds the body as hex. A record without one still adds an empty string, so the
      // number of entries stays the number of requests.
      if (rec["body_plain"].is_string()) plain = testutil::unhex(rec["body_plain"].get<std::string>());
      r.requests.push_back(plain);
    }
    return r;
  }
};

void identify(Client& c, Operation op) { synctest::identify(c, op, S, P); }

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// One row of the table: how the client and store start, what the peer answers, and how the session
// must end. The test runs `setup` after identify(), so a row can override what that has set.
struct Case {
  std::string name;
  Operation op;
  std::function<void(Client&, repostate::MemStore&)> setup;
  std::vector<std::string> replies;
  std::optional<Error> error;  // none: the session ends normally
  // For a session that ends normally this is also the number of rounds the driver must report.
  size_t requests;             // requests the peer received
  // May be empty. It is called only if the request count was right, so it can index `requests` up
  // to that count without a test of its own.
  std::function<void(const Client&, repostate::MemStore&, const Outcome&)> check;
};

// X, Y and Z are unrelated texts. A, B and C grow from one another by a line each, which makes B a
// natural delta on A and C one on B.
const std::string X = text(1), Y = text(2), Z = text(3);
const std::string A = text(10), B = text(10) + "b\n", C = text(10) + "b\nc\n";

// The rows outlive this function, so their lambdas capture local trees by value; a reference would
// dangle once the vector is returned.
std::vector<Case> dispatchCases() {
  const auto nothing = [](Client&, repostate::MemStore&) {};
  const auto holdXYZ = [](Client&, repostate::MemStore& s) {
    for (auto* t : {&X, &Y, &Z}) s.put(sha1hex(*t), *t);
  };
  std::vector<Case> cases;
  // An empty reply is a valid one: it offers and asks for nothing, so the pull ends after a single
  // request.
  cases.push_back({"zero-byte", Operation::pull, nothing, {""}, std::nullopt, 1,
                   [](const Client& c, repostate::MemStore&, const Outcome&) {
                     EXPECT_EQ(c.state, ClientState::terminated);
                   }});
  // The igot makes X a phantom, the second request asks for it, and the file card fills it. With
  // no phantom left there is no reason for a third request.
  cases.push_back({"igot-gimme-stored", Operation::pull, nothing, {"igot " + sha1hex(X) + "\n", fileCard(X)},
                   std::nullopt, 2, [](const Client& c, repostate::MemStore& s, const Outcome& r) {
                     EXPECT_TRUE(has(r.requests[1], "gimme " + sha1hex(X) + "\n"));
                     EXPECT_TRUE(holds(s, sha1hex(X)));
                     EXPECT_TRUE(c.phantoms.empty());
                   }});
  // The three gimmes are answered together in the second request. The empty second reply asks for
  // nothing more and ends the session.
  cases.push_back({"push-three", Operation::push, holdXYZ,
                   {"gimme " + sha1hex(X) + "\ngimme " + sha1hex(Y) + "\ngimme " + sha1hex(Z) + "\n", ""},
                   std::nullopt, 2, [](const Client& c, repostate::MemStore&, const Outcome& r) {
                     for (auto* t : {&X, &Y, &Z}) EXPECT_TRUE(has(r.requests[1], fileCard(*t)));
                     EXPECT_EQ(c.content_sent, 3u);
                   }});
  // X goes out in the second request. The reply to it clears the push before its own gimme for Y
  // is reached, so Y is not sent, the count stays at 1, and the third scripted reply is never
  // fetched.
  cases.push_back({"pull-only", Operation::push, holdXYZ,
                   {"gimme " + sha1hex(X) + "\n", "message pull\\sonly\\shere\ngimme " + sha1hex(Y) + "\n",
                    "gimme " + sha1hex(Z) + "\n"},
                   std::nullopt, 2, [](const Client& c, repostate::MemStore&, const Outcome& r) {
                     EXPECT_TRUE(has(r.requests[1], fileCard(X)));
                     EXPECT_TRUE(c.push_cleared);
                     EXPECT_EQ(c.content_sent, 1u);
                   }});
  // Without the grant the file after a private card is dropped quietly: the session still ends
  // normally, and X is not held.
  cases.push_back({"private-dropped", Operation::pull, nothing, {"private\n" + fileCard(X)}, std::nullopt, 1,
                   [](const Client&, repostate::MemStore& s, const Outcome&) { EXPECT_FALSE(holds(s, sha1hex(X))); }});
  // The same reply as in the case before; the grant alone makes the difference.
  cases.push_back({"private-granted", Operation::pull, [](Client& c, repostate::MemStore&) { c.private_granted = true; },
                   {"private\n" + fileCard(X)}, std::nullopt, 1,
                   [](const Client&, repostate::MemStore& s, const Outcome&) { EXPECT_TRUE(holds(s, sha1hex(X))); }});
  // The client keeps a pointer to the set, which must therefore outlive this call; hence the
  // static.
  const auto shunX = [](Client& c, repostate::MemStore&) {
    static testutil::NameSet shun;
    shun.names = {sha1hex(X)};
    c.shun = &shun;
  };
  // A pull drops a shunned file without an error, while the clone in the next case stores the same
  // file in spite of the same list.
  cases.push_back({"shunned-pull", Operation::pull, shunX, {fileCard(X)}, std::nullopt, 1,
                   [](const Client&, repostate::MemStore& s, const Outcome&) { EXPECT_FALSE(holds(s, sha1hex(X))); }});
  // The count is 2 with only one scripted reply, because a clone makes one more request after the
  // reply that carries clone_seqno 0.
  cases.push_back({"shunned-clone", Operation::clone, shunX, {fileCard(X) + "clone_seqno 0\n"}, std::nullopt, 2,
                   [](const Client&, repostate::MemStore& s, const Outcome&) { EXPECT_TRUE(holds(s, sha1hex(X))); }});
  // The first request has no login card. The push card then brings the project code, which is part
  // of the hashed secret, and the waiting login becomes a credential. While a login is waiting,
  // "not authorized" does not end the clone; the second request is signed and also asks for the
  // configuration.
  cases.push_back({"clone-error-login", Operation::clone,
                   [](Client& c, repostate::MemStore&) {
                     c.pending_login = PendingLogin{"alice", secret::SecretBuffer(std::string_view("hunter2"))};
                   },
                   {"push sc " + P + "\nerror not\\sauthorized\n", ""}, std::nullopt, 2,
                   [](const Client& c, repostate::MemStore&, const Outcome& r) {
                     EXPECT_FALSE(has(r.requests[0], "login "));
                     EXPECT_TRUE(has(r.requests[1], "\nlogin alice "));
                     EXPECT_TRUE(has(r.requests[1], "reqconfig /config\nreqconfig /shun\n"));
                     ASSERT_TRUE(c.credential);
                     EXPECT_EQ(c.credential->secret_hex.view(), sha1hex(P + "/alice/hunter2"));
                     EXPECT_FALSE(c.pending_login);
                   }});
  // The same reply as above, but with no login waiting there is nothing left to try, so the error
  // card is fatal in the first round.
  cases.push_back({"clone-error-no-login", Operation::clone, nothing, {"push sc " + P + "\nerror not\\sauthorized\n"},
                   Error::FatalProtocolError, 1, [](const Client& c, repostate::MemStore&, const Outcome&) {
                     EXPECT_EQ(c.peerErrorText(), "not authorized");
                     EXPECT_EQ(c.state, ClientState::aborted);
                   }});
  // The decoded error text is 307 bytes long, "go away" and 300 x's, and the client keeps the
  // first 256: 7 + 249.
  cases.push_back({"error-later", Operation::pull, nothing,
                   {"igot " + sha1hex(X) + "\n", "error go\\saway" + std::string(300, 'x') + "\n"},
                   Error::FatalProtocolError, 2, [](const Client& c, repostate::MemStore&, const Outcome&) {
                     EXPECT_EQ(c.peerErrorText(), "go away" + std::string(249, 'x'));
                   }});
  {
    // Each reply announces a new name whose content never comes. There are 20 replies for 16
    // expected requests, so it is the round limit that stops the session and not the end of the
    // script.
    std::vector<std::string> igots;
    for (int i = 0; i < 20; ++i) igots.push_back("igot " + sha1hex("never " + std::to_string(i)) + "\n");
    cases.push_back({"round-limit", Operation::pull, nothing, igots, Error::RoundLimitExceeded, 16, {}});
  }
  const std::string tree = treeOf({sha1hex(X)});
  // A server that reports 22800 asks for the tree and gets no file card; the refusal is counted
  // once. After it reports 22900 the same gimme is answered, and the count stays at 1.
  cases.push_back({"server-version", Operation::push,
                   [tree](Client& c, repostate::MemStore& s) {
                     s.put(sha1hex(tree), tree);
                     c.submanifests_enabled = true;
                   },
                   {"pragma server-version 22800\ngimme " + sha1hex(tree) + "\n",
                    "pragma server-version 22900\ngimme " + sha1hex(tree) + "\n", ""},
                   std::nullopt, 3, [tree](const Client& c, repostate::MemStore&, const Outcome& r) {
                     EXPECT_FALSE(has(r.requests[1], "file "));
                     EXPECT_TRUE(has(r.requests[2], fileCard(tree)));
                     EXPECT_EQ(c.submanifests_refused, 1u);
                   }});
  // The deltas arrive in the reverse of the order they can be applied in. C waits for B and B
  // waits for A; when A comes whole it completes B, which in turn completes C, all within one
  // reply.
  cases.push_back({"chain-cba", Operation::pull, nothing, {deltaFile(B, C) + deltaFile(A, B) + fileCard(A)},
                   std::nullopt, 1, [](const Client& c, repostate::MemStore& s, const Outcome&) {
                     EXPECT_EQ(contentOf(s, sha1hex(C)), C);
                     EXPECT_EQ(contentOf(s, sha1hex(B)), B);
                     EXPECT_EQ(c.pending.size(), 0u);
                     EXPECT_TRUE(c.phantoms.empty());
                   }});
  // The same chain over three replies. A target whose delta is already waiting is not asked for
  // again; only its missing base is: first B, then A once B's own delta is queued.
  cases.push_back({"chain-later-rounds", Operation::pull, nothing,
                   {deltaFile(B, C), deltaFile(A, B), fileCard(A)}, std::nullopt, 3,
                   [](const Client& c, repostate::MemStore& s, const Outcome& r) {
                     EXPECT_TRUE(has(r.requests[1], "gimme " + sha1hex(B) + "\n"));
                     EXPECT_FALSE(has(r.requests[1], "gimme " + sha1hex(C) + "\n"));
                     EXPECT_TRUE(has(r.requests[2], "gimme " + sha1hex(A) + "\n"));
                     EXPECT_EQ(contentOf(s, sha1hex(C)), C);
                     EXPECT_TRUE(c.phantoms.empty());
                   }});
  // B is already held, so the card is passed over: its missing base A is not requested, nothing is
  // queued, and the session ends in one round.
  cases.push_back({"held-target", Operation::pull,
                   [](Client&, repostate::MemStore& s) { s.put(sha1hex(B), B); },
                   {"file " + sha1hex(B) + " " + sha1hex(A) + " 3\nxyz"}, std::nullopt, 1,
                   [](const Client& c, repostate::MemStore&, const Outcome&) { EXPECT_EQ(c.pending.size(), 0u); }});
  // Cutting one digit leaves a base name of 39 characters, which is refused as a protocol error
  // and not taken for an unknown base.
  cases.push_back({"deltasrc-39", Operation::pull, nothing,
                   {"file " + sha1hex(B) + " " + sha1hex(A).substr(1) + " 3\nxyz"}, Error::FatalProtocolError, 1, {}});
  // The delta itself is good and turns A into B, but the card claims the result is Y. Only
  // comparing the result's hash with the claimed name can show that.
  const std::string wrong = "file " + sha1hex(Y) + " " + sha1hex(A) + " " +
                            std::to_string(delta::create(A, B).value().size()) + "\n" + delta::create(A, B).value();
  // A is sent first in the same reply, so the delta is applied at once and a pull fails on the
  // name.
  cases.push_back({"wrong-name-pull", Operation::pull, nothing, {fileCard(A) + wrong}, Error::FatalProtocolError, 1, {}});
  // A clone does not compare the name: the bytes of B are stored under the name of Y, and the
  // session ends normally.
  cases.push_back({"wrong-name-clone", Operation::clone, nothing, {fileCard(A) + wrong + "clone_seqno 0\n"},
                   std::nullopt, 2, [](const Client&, repostate::MemStore& s, const Outcome&) {
                     EXPECT_EQ(contentOf(s, sha1hex(Y)), B);
                   }});
  // Neither base is held, so both deltas have to wait. The first fills the queue of one, and the
  // second ends the session.
  cases.push_back({"queue-cap", Operation::pull, [](Client& c, repostate::MemStore&) { c.pending.cap = 1; },
                   {deltaFile(A, B) + deltaFile(X, Y)}, Error::FatalProtocolError, 1, {}});
  // The base is missing here too, yet the session fails in the first round instead of waiting for
  // it: a bad stream is refused on arrival. The explicit length is needed because the bytes begin
  // with a NUL.
  cases.push_back({"cfile-bad-stream", Operation::pull, nothing,
                   {cfileDelta(A, B, std::string("\0\0\0\x10garbage!", 11))}, Error::FatalProtocolError, 1, {}});
  {
    const std::string members = clusterOf({sha1hex(X), sha1hex(Y)});
    // fileCard() hashes the shortened text, so name and content agree. What is tested is only
    // whether the text still counts as a cluster; it must not, or X and Y would become phantoms.
    std::string no_newline = members;
    no_newline.pop_back();
    // The Z card is added after the F line and covers it, so the F card alone keeps this text from
    // being read as a cluster.
    std::string with_f = "M " + sha1hex(X) + "\nF a " + sha1hex(Y) + "\n";
    artifact::appendZCard(with_f);
    cases.push_back({"cluster-no-newline", Operation::pull, nothing, {fileCard(no_newline)}, std::nullopt, 1,
                     [](const Client& c, repostate::MemStore&, const Outcome&) { EXPECT_TRUE(c.phantoms.empty()); }});
    cases.push_back({"cluster-f-card", Operation::pull, nothing, {fileCard(with_f)}, std::nullopt, 1,
                     [](const Client& c, repostate::MemStore&, const Outcome&) { EXPECT_TRUE(c.phantoms.empty()); }});
    // Y is held beforehand, so of the two members only X becomes a phantom and is requested;
    // filling it ends the session.
    cases.push_back({"cluster-members", Operation::pull,
                     [](Client&, repostate::MemStore& s) { s.put(sha1hex(Y), Y); },
                     {fileCard(members), fileCard(X)}, std::nullopt, 2,
                     [](const Client& c, repostate::MemStore& s, const Outcome& r) {
                       EXPECT_TRUE(has(r.requests[1], "gimme " + sha1hex(X) + "\n"));
                       EXPECT_FALSE(has(r.requests[1], "gimme " + sha1hex(Y) + "\n"));
                       EXPECT_TRUE(holds(s, sha1hex(X)));
                       EXPECT_TRUE(c.phantoms.empty());
                     }});
    // An igot, a cluster and a tree would each create phantoms in a pull. A push wants no content,
    // so all three leave the set empty and one round is enough.
    cases.push_back({"push-learns-nothing", Operation::push, nothing,
                     {"igot " + sha1hex(Z) + "\n" + fileCard(members) + fileCard(treeOf({sha1hex(Z)}))}, std::nullopt,
                     1, [](const Client& c, repostate::MemStore&, const Outcome&) { EXPECT_TRUE(c.phantoms.empty()); }});
  }
  {
    const std::string t2 = treeOf({sha1hex(X), sha1hex(Y)});
    // Both sub-manifests are requested after the first reply but arrive one per round, so the tree
    // stays deferred over two rounds. Each reply needs its own private card before the file.
    cases.push_back({"private-tree", Operation::pull, [](Client& c, repostate::MemStore&) { c.private_granted = true; },
                     {"private\n" + fileCard(t2), "private\n" + fileCard(X), "private\n" + fileCard(Y)}, std::nullopt, 3,
                     [t2](const Client& c, repostate::MemStore& s, const Outcome& r) {
                       EXPECT_TRUE(has(r.requests[1], "gimme " + sha1hex(X) + "\n"));
                       EXPECT_TRUE(has(r.requests[1], "gimme " + sha1hex(Y) + "\n"));
                       EXPECT_EQ(c.deferredTrees(), 0u);
                       EXPECT_TRUE(holds(s, sha1hex(Y)));
                     }});
  }
  return cases;
}

TEST(ClientSession, ReplyDispatchRoundByRound) {
  Peer peer;
  ASSERT_TRUE(peer.peer.ok());
  // Store and client are new for each row, while the peer is shared. A failed ASSERT leaves the
  // whole test, so the rows after it are not run.
  for (auto& c : dispatchCases()) {
    SCOPED_TRACE(c.name);
    repostate::MemStore store;
    Client client;
    identify(client, c.op);
    c.setup(client, store);
    const Outcome r = peer.run(c.name, client, store, c.replies);
    if (c.error) {
      ASSERT_FALSE(r.result.has_value());
      EXPECT_EQ(r.result.error().error, *c.error);
    } else {
      ASSERT_TRUE(r.result.has_value()) << static_cast<int>(r.result.error().error);
      // Checked against the driver's own count here and against the peer's log below, so the two
      // views of the session must agree.
      EXPECT_EQ(r.result->rounds, c.requests);
    }
    EXPECT_EQ(r.requests.size(), c.requests);
    if (c.check && r.requests.size() == c.requests) c.check(client, store, r);
  }
}

TEST(ClientSession, PrivateTreeDefersUntilItsLastSubManifest) {
  // The same tree as the table's, one reply at a time, the deferral looked
  // at between them.
  const std::string t2 = treeOf({sha1hex(X), sha1hex(Y)});
  repostate::MemStore store;
  Client c;
  identify(c, Operation::pull);
  c.private_granted = true;
  RoundObservation obs;
  ASSERT_TRUE(c.consumeReply(store, "private\n" + fileCard(t2), obs));
  ASSERT_EQ(c.phantoms.size(), 2u);
  // The phantoms take over the privacy of the tree that names them.
  for (const auto& [rid, st] : c.phantoms) EXPECT_TRUE(st.private_);
  // Trees are counted here, not missing parts: it is 1 with two sub-manifests outstanding, still 1
  // after X, and 0 once Y is in.
  EXPECT_EQ(c.deferredTrees(), 1u);
  ASSERT_TRUE(c.consumeReply(store, "private\n" + fileCard(X), obs));
  EXPECT_EQ(c.deferredTrees(), 1u);
  ASSERT_TRUE(c.consumeReply(store, "private\n" + fileCard(Y), obs));
  EXPECT_EQ(c.deferredTrees(), 0u);
  // A tree naming one sub-manifest twice waits for it once.
  const std::string twice = treeOf({sha1hex(Z), sha1hex(Z)});
  ASSERT_TRUE(c.consumeReply(store, fileCard(twice), obs));
  ASSERT_TRUE(c.tree_deferrals);
  // The first tree is finished, so the only entry left is this one. Its count is 1 although the
  // tree has two S cards; a count of 2 could never reach zero, since Z arrives once.
  EXPECT_EQ(c.tree_deferrals->waiting().begin()->second, 1u);
}

TEST(ClientSession, SeededPhantomsAndClusters) {
  repostate::MemStore store;
  store.put(sha1hex(Y), Y);
  Client c;
  identify(c, Operation::pull);
  const std::vector<std::string> names{sha1hex(X), sha1hex(Y), sha1hex(Z)};
  // Y is held and needs no phantom, so three names give two: X and Z.
  c.seedClusterPhantoms(store, names);
  EXPECT_EQ(c.phantoms.size(), 2u);
  EXPECT_EQ(c.seeded.size(), 2u);
  RoundObservation obs;
  ASSERT_TRUE(c.consumeReply(store, fileCard(clusterOf({sha1hex(X)})), obs));
  // A received cluster now names X, so X is no longer merely seeded, although it is still missing
  // and stays a phantom.
  EXPECT_EQ(c.seeded.size(), 1u);
  EXPECT_TRUE(c.phantoms.contains(*store.lookup(sha1hex(X))));
  // The two missing names are split by origin: Z, still only seeded, is the cluster gap, and X is
  // the unresolved phantom.
  EXPECT_EQ(c.clusterGaps(store), 1u);
  EXPECT_EQ(c.unresolvedPhantoms(store), 1u);

  // Push and clone sessions are not seeded.
  for (Operation op : {Operation::push, Operation::clone}) {
    Client o;
    identify(o, op);
    o.seedClusterPhantoms(store, names);
    EXPECT_TRUE(o.phantoms.empty());
  }
}

TEST(ClientSession, WaitingContainerWithAnInvalidStreamFailsWhenItsBaseArrives) {
  repostate::MemStore store;
  PendingDeltaQueue q;
  // The container is put into the queue directly, since a session would refuse this stream on
  // arrival and never let it wait.
  ASSERT_TRUE(q.retain(sha1hex(B), sha1hex(A), std::string("\0\0\0\x10garbage!", 11), true));
  // The base has to be in the store before completeFor() is called with its name, or the waiting
  // delta could not be applied.
  store.put(sha1hex(A), A);
  const TargetAdmission admission{};
  auto r = q.completeFor(store, sha1hex(A), admission, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DeltaError::MalformedDelta);
  EXPECT_EQ(q.size(), 1u);  // put back
  // The failed entry must be found both by its target and by its base; if either index lost it,
  // the queue's two views would disagree.
  EXPECT_TRUE(q.hasTarget(sha1hex(B)));
  ASSERT_EQ(q.by_src.count(sha1hex(A)), 1u);
}

// ---- hostile replies ----------------------------------------------------------------

TEST(ClientSession, GarbageEndsTheSessionWithItsErrorAndThePeerTextKept) {
  // Every case is a clone's first round that begins with an error card (so
  // the peer's text is kept) and then breaks the protocol.
  const std::string err = "error peer\\ssays\\sno\n";
  struct Garbage {
    std::string name;
    std::string reply;
    bool raw;  // the reply is the HTTP body as it stands
    Error error;
    std::optional<transport::Error> transport_error;
  };
  // Four times the limit of 1024 that the at-limit case sets, so that the reply is too large
  // whatever else it contains.
  const std::string big(4096, 'x');
  // The raw rows fail in the transport, before any card is read. The others arrive in a sound
  // container and break one rule each: file-past-end, for instance, claims 100 bytes where 4
  // follow, and uvfile-mismatch gives the hash of another text.
  const std::vector<Garbage> table{
      {"no-container", std::string("\0\0\0\x05hello", 9), true, Error::Transport, transport::Error::ReplyMalformed},
      {"under-header", "ab", true, Error::Transport, transport::Error::ReplyTruncated},
      {"truncated", container::encode(err + "igot " + sha1hex(X) + "\n").value().substr(0, 12), true,
       Error::Transport, transport::Error::ReplyMalformed},
      {"no-newline", err + "igot " + sha1hex(X), false, Error::FatalProtocolError, std::nullopt},
      {"unknown-operator", err + "frobnicate now\n", false, Error::FatalProtocolError, std::nullopt},
      {"login-card", err + "login a b c\n", false, Error::FatalProtocolError, std::nullopt},
      {"clone-card", err + "clone 3 1\n", false, Error::FatalProtocolError, std::nullopt},
      {"reqconfig-card", err + "reqconfig /shun\n", false, Error::FatalProtocolError, std::nullopt},
      {"file-past-end", err + "file " + sha1hex(X) + " 100\nabc\n", false, Error::FatalProtocolError, std::nullopt},
      {"cfile-under-4", err + "cfile " + sha1hex(X) + " 3 3\nabc\n", false, Error::FatalProtocolError, std::nullopt},
      {"uvfile-mismatch", err + "uvfile a.txt 1 " + sha1hex("other") + " 3 0\nabc", false,
       Error::FatalProtocolError, std::nullopt},
      {"at-limit", err + "# " + big + "\n", false, Error::Transport, transport::Error::ReplyTooLarge},
  };
  Peer peer;
  ASSERT_TRUE(peer.peer.ok());
  for (const auto& g : table) {
    SCOPED_TRACE(g.name);
    repostate::MemStore store;
    Client client;
    identify(client, Operation::clone);
    const auto tune = [&](transport::Transport& t) {
      // Only this row gets the lower limit; under it the others could fail for their size and not
      // for the rule they test.
      if (g.name == "at-limit") t.lowerReplyLimitForTest(1024);
    };
    const Outcome r = peer.run(g.name, client, store, {g.reply}, g.raw, tune);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().error, g.error);
    EXPECT_EQ(r.result.error().transport, g.transport_error);
    // A broken reply ends the session at once, with no second attempt.
    EXPECT_EQ(r.requests.size(), 1u);
    // Only a protocol error is certain to come after the error card was read, so the kept text and
    // the aborted state are checked for those rows alone.
    if (g.error == Error::FatalProtocolError) {
      EXPECT_EQ(client.peerErrorText(), "peer says no");
      EXPECT_EQ(client.state, ClientState::aborted);
    }
    // Holds for every row, so a failed first round leaves nothing behind in the store.
    EXPECT_EQ(store.count(), 0u);
  }
}

}  // namespace
}  // namespace yot::sync
