// The serve road's branch resolver over a real repository, and over a
// directory that holds none: a push that reaches a lookup is then refused.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "model/repository_fixture.hpp"
#include "sync/round_branch.hpp"

namespace yot::serving {
namespace {

using repository::testing::checkinText;
using repository::testing::Ci;
using repository::testing::Repo;
using repository::testing::sha3hex;
using repository::testing::stamp;

// The size counts the raw bytes, which follow the newline with nothing after them: "ab" gives
// "file <hash> 2", a newline, then "ab".
std::string fileCard(std::string_view bytes) {
  return "file " + sha3hex(std::string(bytes)) + " " + std::to_string(bytes.size()) + "\n" + std::string(bytes);
}

// Escaping turns each space into \s, so the message stays one token on the card.
std::string errorCard(std::string_view text) { return "error " + artifact::encodeEscapes(text) + "\n"; }

// The in-memory store starts empty on each call, so what is known of a parent's branch comes from
// the repository behind `dir`. A refusal is still a successful reply: it shows as an error card in
// the returned text.
std::string answer(int dir, std::string_view request) {
  RoundBranchResolver resolver(dir, checkout::StoreAt::here);
  sync::Server server;
  server.push_policy.protect_globs = "trunk";
  server.branch_of = &resolver;
  repostate::MemStore store;
  std::string out;
  auto reply = server.respondWithMedia(store, request, std::nullopt, out);
  EXPECT_TRUE(reply.has_value());
  return std::string(out);
}

TEST(RoundBranchResolver, NewCheckinOnATrunkParentIsRefused) {
  Repo repo;
  Ci ci;
  ci.date = stamp(0);
  ci.files = {{"f", sha3hex("f1")}};
  const std::string root = repo.put(checkinText(ci));

  RoundBranchResolver resolver(repo.fd(), checkout::StoreAt::here);
  EXPECT_EQ(resolver.branchOf(root).value(), std::optional<std::string>("trunk"));
  // An unknown hash is a successful lookup with no branch, distinct from a failed one.
  EXPECT_EQ(resolver.branchOf(std::string(64, '9')).value(), std::nullopt);

  ci.date = stamp(1);
  ci.parents = {root};
  const std::string child = checkinText(ci);
  // The child is never put in the repository; it exists only in the push, and its stored parent
  // places it on trunk.
  EXPECT_EQ(answer(repo.fd(), fileCard(child)),
            errorCard("check-in " + sha3hex(child).substr(0, 12) + " would join protected branch 'trunk'"));
  // The parent is still on trunk, but the check-in's own branch tag now takes it elsewhere.
  ci.tags = {"*branch * feature", "*sym-feature *"};
  EXPECT_FALSE(answer(repo.fd(), fileCard(checkinText(ci))).starts_with("error"));
}

TEST(RoundBranchResolver, NoRepositoryRefusesOnlyPushesThatReachALookup) {
  Ci ci;
  ci.date = stamp(0);
  const std::string text = checkinText(ci);
  testutil::ScratchDir empty;  // holds no store
  EXPECT_EQ(answer(empty.fd(), fileCard(text)),
            errorCard("this server cannot resolve branches, so a push against its protected branches is refused"));
  // Neither request carries a check-in, so no branch is needed and the missing repository doesn't
  // matter.
  EXPECT_FALSE(answer(empty.fd(), "pull sc pc\n").starts_with("error"));
  EXPECT_FALSE(answer(empty.fd(), fileCard("not an artifact\n")).starts_with("error"));
}

}  // namespace
}  // namespace yot::serving
