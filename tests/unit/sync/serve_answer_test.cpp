// The serve answer over a real store directory: when the snapshot is kept,
// extended and rebuilt; what a push lands, and that nothing lands from an
// answer that fails; the memos released after every answer.
#include <gtest/gtest.h>

#include "model/repocache.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "cli/vocab.hpp"
#include "base/digest.hpp"
#include "model/repository_fixture.hpp"
#include "store/container.hpp"
#include "sync/login.hpp"
#include "sync/serve_answer.hpp"
#include "testutil/hex.hpp"

namespace yot::serving {
namespace {

using repository::testing::Repo;
using testutil::sha1hex;
using testutil::sha3hex;

constexpr std::string_view kProject = "9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b";

std::string blob(int i) { return "blob " + std::to_string(i) + "\n" + std::string(200, 'a' + i % 26); }

// A store directory with a configuration record and `n` blobs.
struct Served {
  Repo repo;
  cli::Ambient ambient;
  sync::Server server;
  std::unique_ptr<ServeCtx> ctx;

  explicit Served(int n = 3, bool with_login = false) {
    repo.withLog([](logstore::LogStore& s) {
      logstore::Config c;
      c.project_code = std::string(kProject);
      ASSERT_TRUE(s.putConfig(c).has_value());
    });
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(blob(i));
    repo.append(texts);
    server.self_servercode = "sc";
    server.project_code = std::string(kProject);
    if (with_login) server.credential = sync::Credential{"alice", sync::deriveSharedSecret(kProject, "alice", "hunter2")};
    reopen();
  }
  void reopen() {
    ctx.reset();
    auto f = io::openRegularAt(repo.fd(), ".yot", io::read_only);
    ASSERT_TRUE(f.has_value());
    ctx = std::make_unique<ServeCtx>(repo.fd(), repo.fd(), std::move(*f), server, ambient, nullptr);
  }
  // The reply text to a plain request.
  std::string ask(const std::string& request) {
    auto r = ctx->answer({request, std::nullopt, std::nullopt, false});
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    if (r->content_type == "application/x-fossil") return container::decode(r->body, 1 << 30).value();
    return r->body;
  }
  std::string bytes() const { return repo.dir.get(".yot"); }
};

std::string fileCard(const std::string& text) {
  return "file " + sha3hex(text) + " " + std::to_string(text.size()) + "\n" + text;
}

// The body login of alice (password hunter2) in front of `body`.
std::string signedByAlice(const std::string& body) {
  const std::string secret = sha1hex(std::string(kProject) + "/alice/hunter2");
  const std::string nonce = sha1hex(body);
  return "login alice " + nonce + " " + sha1hex(nonce + secret) + "\n" + body;
}

std::string pushOf(const std::vector<std::string>& texts) {
  std::string m = "push sc " + std::string(kProject) + "\n";
  for (const auto& t : texts) m += fileCard(t);
  return m;
}

// Every name and content of a view, one line per rid.
std::string listing(logindex::LogIndexStore& v) {
  std::string s = std::to_string(v.count()) + " rids\n";
  for (repostate::Rid r = 1; r <= v.count(); ++r) {
    s += std::string(v.hashOf(r)) + (v.held(r) ? " held " : " - ");
    auto c = v.content(r);
    s += c ? sha3hex(*c) : "none";
    s += "\n";
  }
  v.releaseTransient();
  return s;
}

TEST(ServeSnapshot, KeptWhileUnchangedExtendedOnGrowthRebuiltOnReplace) {
  Served s;
  EXPECT_FALSE(repocache::tryMapLogIndex(s.repo.fd()).has_value());
  ASSERT_TRUE(s.ctx->baseSnapshot().has_value());
  // The walk left the index sidecar behind for the persist of a push.
  EXPECT_TRUE(repocache::tryMapLogIndex(s.repo.fd()).has_value());
  const std::string pull = "pull sc " + std::string(kProject) + "\n";
  const std::string first = s.ask(pull);
  EXPECT_EQ(s.ask(pull), first);
  EXPECT_EQ(s.ctx->loads, 1u);
  EXPECT_EQ(s.ctx->extends, 0u);

  // Another process appends: the next request sees it, over an extended
  // view that answers as a fresh one over the same file.
  const std::string name = s.repo.put(blob(40));
  const std::string gimme = "pull sc " + std::string(kProject) + "\ngimme " + name + "\n";
  EXPECT_NE(s.ask(gimme).find("file " + name), std::string::npos);
  EXPECT_EQ(s.ctx->loads, 1u);
  EXPECT_EQ(s.ctx->extends, 1u);
  auto grown = s.ctx->baseSnapshot().value();
  auto f = io::openRegularAt(s.repo.fd(), ".yot", io::read_only).value();
  auto fresh = logindex::LogIndexStore::openFromFile(f.get(), io::fstat(f.get()).value().size).value();
  EXPECT_EQ(listing(*grown), listing(*fresh));
  EXPECT_EQ(grown->shun_rows.size(), fresh->shun_rows.size());

  // A new generation renamed over the path: reopened and rebuilt.
  Served other(5);
  ASSERT_TRUE(io::atomicReplace(s.repo.fd(), ".yot", other.bytes(), 0600, false).has_value());
  auto replaced = s.ctx->baseSnapshot().value();
  EXPECT_EQ(s.ctx->loads, 2u);
  EXPECT_EQ(replaced->count(), 5u);
}

// The answers of a context that carried its snapshot over against those
// of a context built afresh over the same directory, for requests that
// change nothing, and their views and cluster indexes.
void expectAnswersAsFresh(Served& s, const std::vector<std::string>& names) {
  std::vector<std::string> requests = {"pull sc " + std::string(kProject) + "\n", "clone 3 1\n"};
  for (const auto& n : names) requests.push_back("pull sc " + std::string(kProject) + "\ngimme " + n + "\n");
  auto f = io::openRegularAt(s.repo.fd(), ".yot", io::read_only).value();
  ServeCtx fresh(s.repo.fd(), s.repo.fd(), std::move(f), s.server, s.ambient, nullptr);
  for (const auto& request : requests) {
    const std::string before = s.bytes();
    const std::string carried = s.ask(request);
    auto r = fresh.answer({request, std::nullopt, std::nullopt, false});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, s.ctx->answer({request, std::nullopt, std::nullopt, false}).value().body) << request;
    EXPECT_EQ(s.bytes(), before) << request;
    EXPECT_FALSE(carried.empty());
  }
  EXPECT_EQ(fresh.loads, 1u);
  auto a = s.ctx->baseSnapshot().value();
  auto b = fresh.baseSnapshot().value();
  EXPECT_EQ(listing(*a), listing(*b));
  auto g = io::openRegularAt(s.repo.fd(), ".yot", io::read_only).value();
  auto walked = logindex::LogIndexStore::openFromFile(g.get(), io::fstat(g.get()).value().size).value();
  EXPECT_EQ(listing(*a), listing(*walked));
  EXPECT_EQ(a->submanifest_k, b->submanifest_k);
  EXPECT_EQ(a->submanifests_enabled, b->submanifests_enabled);
  ASSERT_NE(s.ctx->clusters(), nullptr);
  ASSERT_NE(fresh.clusters(), nullptr);
  EXPECT_EQ(s.ctx->clusters()->clustered, fresh.clusters()->clustered);
  EXPECT_EQ(s.ctx->clusters()->cluster_names, fresh.clusters()->cluster_names);
  EXPECT_EQ(s.ctx->clusters()->missing, fresh.clusters()->missing);
}

std::string clusterOf(const std::vector<std::string>& members) {
  std::vector<std::string> sorted = members;
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const auto& m : sorted) text += "M " + m + "\n";
  return text + "Z " + digest::hex(digest::Algo::md5, text) + "\n";
}

// Pushes carry the snapshot and the cluster index over in place, and the
// context then answers exactly as one built afresh: after plain pushes,
// after a pull that minted clusters, after a pushed cluster naming what the
// store lacks, after the push that brings it, and after a configuration.
TEST(ServeSnapshot, CarriedOverAfterOwnPushesAnswersAsFresh) {
  Served s(120, true);
  std::vector<std::string> names;
  auto push = [&](const std::string& body) {
    const std::string reply = s.ask(signedByAlice(body));
    EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
  };
  ASSERT_TRUE(s.ctx->baseSnapshot().has_value());
  // The pull mints clusters over the 120 blobs and lands them.
  const uint64_t before_mint = s.repo.size();
  (void)s.ask("pull sc " + std::string(kProject) + "\n");
  ASSERT_GT(s.repo.size(), before_mint);
  ASSERT_TRUE(s.ctx->baseSnapshot().has_value());
  EXPECT_EQ(s.ctx->carried, 1u);
  ASSERT_FALSE(s.ctx->clusters()->cluster_names.empty());

  push(pushOf({blob(200), blob(201)}));
  names.push_back(sha3hex(blob(200)));
  expectAnswersAsFresh(s, names);
  EXPECT_EQ(s.ctx->carried, 2u);
  EXPECT_EQ(s.ctx->loads, 1u);

  // A cluster naming a blob the store lacks, then that blob.
  const std::string absent = blob(300);
  push(pushOf({clusterOf({sha3hex(absent), sha3hex(blob(200))})}));
  expectAnswersAsFresh(s, names);
  ASSERT_FALSE(s.ctx->clusters()->missing.empty());
  push(pushOf({absent}));
  names.push_back(sha3hex(absent));
  expectAnswersAsFresh(s, names);
  EXPECT_TRUE(s.ctx->clusters()->missing.empty());

  const std::string cfg = "0 'submanifest-k' value '7'";
  push(pushOf({blob(202)}) + "config /config " + std::to_string(cfg.size()) + "\n" + cfg + "\n");
  names.push_back(sha3hex(blob(202)));
  expectAnswersAsFresh(s, names);
  EXPECT_EQ(s.ctx->baseSnapshot().value()->submanifest_k, 7);
  EXPECT_EQ(s.ctx->carried, 5u);
  EXPECT_EQ(s.ctx->loads, 1u);
  EXPECT_EQ(s.ctx->extends, 0u);
}

// A store changed by another process after this context's own push is not
// carried over: appended to, it is extended from its older index; with a
// shun row, or replaced, built anew; each answers as a fresh context.
TEST(ServeSnapshot, ChangedByAnotherProcessIsNotCarriedOver) {
  Served s(3, true);
  std::vector<std::string> names = {sha3hex(blob(0))};
  ASSERT_TRUE(s.ctx->baseSnapshot().has_value());
  auto push = [&](int i) {
    const std::string reply = s.ask(signedByAlice(pushOf({blob(i)})));
    EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
    names.push_back(sha3hex(blob(i)));
  };

  push(10);
  names.push_back(s.repo.put(blob(11)));
  expectAnswersAsFresh(s, names);
  EXPECT_EQ(s.ctx->carried, 0u);
  EXPECT_EQ(s.ctx->extends, 1u);

  push(12);
  s.repo.withLog([&](logstore::LogStore& log) {
    ASSERT_TRUE(log.putShun(testutil::sha3raw(blob(10)), 1, "gone").has_value());
  });
  expectAnswersAsFresh(s, names);
  EXPECT_FALSE(s.ctx->baseSnapshot().value()->lookup(sha3hex(blob(10))).has_value());
  EXPECT_EQ(s.ctx->carried, 0u);

  push(13);
  const uint64_t loads = s.ctx->loads;
  Served other(6);
  ASSERT_TRUE(io::atomicReplace(s.repo.fd(), ".yot", other.bytes(), 0600, false).has_value());
  names = {sha3hex(blob(5))};
  expectAnswersAsFresh(s, names);
  EXPECT_EQ(s.ctx->loads, loads + 1);
  EXPECT_EQ(s.ctx->carried, 0u);
  EXPECT_EQ(s.ctx->baseSnapshot().value()->count(), 6u);
}

TEST(ServeAnswer, PushLandsAndTheNextPullSeesItMemosReleased) {
  Served s;
  const std::string text = blob(77);
  const std::string reply = s.ask(pushOf({text}));
  EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
  const std::string gimme = "pull sc " + std::string(kProject) + "\ngimme " + sha3hex(text) + "\n";
  EXPECT_NE(s.ask(gimme).find("file " + sha3hex(text)), std::string::npos);
  // A clone of everything reads every artifact; no plaintext stays memoised
  // (wire forms are never memoised).
  EXPECT_NE(s.ask("clone 3 1\n").find("cfile"), std::string::npos);
  auto view = s.ctx->baseSnapshot().value();
  for (const auto& m : view->content_memo) EXPECT_EQ(m, nullptr);
}

TEST(ServeAnswer, ReadOnlyRefusesPushesAndAnswersPulls) {
  Served s;
  s.server.read_only = true;
  const std::string before = s.bytes();
  EXPECT_EQ(s.ask(pushOf({blob(9)})), "error not\\sauthorized\n");
  EXPECT_EQ(s.ask(signedByAlice(pushOf({blob(9)}))), "error not\\sauthorized\n");
  EXPECT_EQ(s.bytes(), before);
  EXPECT_EQ(s.ask("pull sc " + std::string(kProject) + "\n").find("error"), std::string::npos);
}

TEST(ServeAnswer, LoginsAndConfigurationWithACredential) {
  Served s(3, true);
  const std::string before = s.bytes();
  // Unsigned, and signed with another secret: refused, nothing lands.
  EXPECT_EQ(s.ask(pushOf({blob(9)})), "error not\\sauthorized\n");
  std::string forged = signedByAlice(pushOf({blob(9)}));
  forged[forged.find('\n') - 1] ^= 1;
  EXPECT_EQ(s.ask(forged), "error not\\sauthorized\n");
  EXPECT_EQ(s.bytes(), before);
  // Signed: the file and a sub-manifest configuration land together.
  const std::string cfg = "0 'submanifest-k' value '6'";
  const std::string body = pushOf({blob(9)}) + "config /config " + std::to_string(cfg.size()) + "\n" + cfg + "\n";
  EXPECT_EQ(s.ask(signedByAlice(body)).find("error"), std::string::npos);
  auto view = s.ctx->baseSnapshot().value();
  EXPECT_EQ(view->submanifest_k, 6);
  EXPECT_TRUE(view->lookup(sha3hex(blob(9))).has_value());
}

// An io fault at each write of the persist (full disk included): the
// answer fails as ServerStorage and the store is byte for byte as it was;
// once the faults stop, the same push lands.
TEST(ServeAnswer, NothingLandsFromAFailedPersist) {
  for (const int code : {EIO, ENOSPC}) {
    for (const bool sticky : {false, true}) {
      Served s(3, true);
      const std::string cfg = "0 'submanifest-k' value '5'";
      const std::string body = signedByAlice(pushOf({blob(20), blob(21)}) + "config /config " +
                                             std::to_string(cfg.size()) + "\n" + cfg + "\n");
      const std::string before = s.bytes();
      int failures = 0;
      for (uint64_t at = 1;; ++at) {
        ASSERT_TRUE(s.ctx->baseSnapshot().has_value());
        io::injectMutationFault(at, sticky, code);
        auto r = s.ctx->answer({body, std::nullopt, std::nullopt, false});
        io::injectMutationFault(0);
        // Success despite a fault only once the commit is behind (the
        // cluster cache beside the store may then fail unseen).
        if (r) break;
        ++failures;
        EXPECT_EQ(r.error(), serve::AnswerError::ServerStorage) << at;
        // One failed write is undone in full, and the next request sees
        // nothing of it. A disk that refuses every later write refuses the
        // undo too (the store's own limit): then only what was there
        // before must still read.
        auto view = s.ctx->baseSnapshot().value();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(view->content(*view->lookup(sha3hex(blob(i)))).has_value());
        if (!sticky) {
          ASSERT_EQ(s.bytes(), before) << "fault at write " << at << " (errno " << code << ")";
          EXPECT_FALSE(view->lookup(sha3hex(blob(20))).has_value());
          EXPECT_EQ(view->submanifest_k, 0);
        }
        ASSERT_LT(at, 200u);
        // A fresh context: the answer above may have been cut anywhere.
        s.reopen();
      }
      EXPECT_GT(failures, 0);
      auto view = s.ctx->baseSnapshot().value();
      EXPECT_TRUE(view->lookup(sha3hex(blob(20))).has_value());
      EXPECT_TRUE(view->lookup(sha3hex(blob(21))).has_value());
      EXPECT_EQ(view->submanifest_k, 5);
    }
  }
}

TEST(ServeAnswer, BodyFaults) {
  Served s;
  const std::string cut = container::encode("pull sc x\n").value().substr(0, 2);
  auto r = s.ctx->answer({cut, std::nullopt, std::nullopt, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), serve::AnswerError::RequestMalformed);
  std::string broken = container::encode("pull sc x\n").value();
  broken[6] ^= 0x55;
  r = s.ctx->answer({broken, std::nullopt, std::nullopt, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), serve::AnswerError::RequestMalformed);
  // A container declaring more than the limit.
  std::string huge = container::encode("x").value();
  huge[0] = '\x7f';
  r = s.ctx->answer({huge, std::nullopt, std::nullopt, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), serve::AnswerError::RequestTooLarge);
}

// The delta sizes a clone read are written beside the store between
// requests and taken by the next serve's snapshot; replies stay the same,
// and a damaged member is not used (and is written afresh at the end).
TEST(ServeAnswer, DeltaSizesCarryToTheNextStart) {
  Served s(0);
  s.repo.withLog([](logstore::LogStore& log) {
    std::optional<logstore::Rid> prev;
    for (int i = 0; i < 40; ++i) {
      const std::string t = blob(1) + blob(2) + "revision " + std::to_string(i) + "\n";
      auto r = log.putArtifact(testutil::sha3raw(t), t, prev);
      ASSERT_TRUE(r.has_value());
      prev = *r;
    }
  });
  s.reopen();
  const std::string clone = "clone 3 1\n";
  const std::string first = s.ask(clone);
  ASSERT_NE(first.find("cfile"), std::string::npos);
  const uint64_t deltas = s.ctx->baseSnapshot().value()->logDeltas();
  ASSERT_GT(deltas, 20u);
  EXPECT_FALSE(repocache::tryLoadMember(s.repo.fd(), deltasizes::kMember).has_value());
  s.ctx->maintain();
  auto member = repocache::tryLoadMember(s.repo.fd(), deltasizes::kMember);
  ASSERT_TRUE(member.has_value());
  ASSERT_TRUE(deltasizes::decode(*member).has_value());
  EXPECT_EQ(deltasizes::decode(*member)->count, deltas);

  s.reopen();
  EXPECT_EQ(s.ctx->baseSnapshot().value()->targetSizesSaved(), deltas);
  EXPECT_EQ(s.ask(clone), first);
  EXPECT_EQ(s.ctx->baseSnapshot().value()->targetSizesUnsaved(), 0u);

  std::string damaged = *member;
  damaged[deltasizes::kFixed] ^= 1;
  repocache::storeMember(s.repo.fd(), deltasizes::kMember, damaged);
  s.reopen();
  EXPECT_EQ(s.ctx->baseSnapshot().value()->targetSizesSaved(), 0u);
  EXPECT_EQ(s.ask(clone), first);
  s.ctx.reset();
  EXPECT_EQ(repocache::tryLoadMember(s.repo.fd(), deltasizes::kMember), member);
}

}  // namespace
}  // namespace yot::serving
