// The checkpoint verification with memory running out at each allocation in
// turn: the only outcomes are the exhausted memory reaching the caller and a
// sound verdict. A step that caught it and carried on, the tree check's
// build among them, would turn a check that could not finish into "ok" or a
// verdict against the sidecar.
#include <gtest/gtest.h>

// The replaced global operator new and delete below are malloc and free;
// once inlined, the compiler pairs a library `new` with this file's `free`
// and warns, although both are the same replaced pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/checkpoint.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"

namespace {

// Armed only on the thread that runs the check, so that no other thread of
// the binary sees a failure it was not written to expect.
thread_local bool armed = false;
thread_local uint64_t allocations = 0, fail_at = 0;

}  // namespace

void* operator new(std::size_t n) {
  if (armed && ++allocations == fail_at) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// An allocation that may fail without throwing (a sort's scratch buffer)
// is never made to fail: its caller carries on by design.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace yot::checkpoint {
namespace {

using repository::testing::Ci;
using repository::testing::checkinText;
using repository::testing::Repo;
using repository::testing::sha3hex;
using repository::testing::stamp;

TEST(CheckpointVerifyMemory, EveryExhaustedAllocationReachesTheCaller) {
  Repo r;
  // Enough files that the anchor's set builds into a tree of several levels.
  Ci c;
  c.date = stamp(1);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "dir" + std::to_string(i % 5) + "/file" + std::to_string(i);
    c.files[name] = sha3hex(name);
  }
  r.put(checkinText(c));
  {
    repository::Repository repo;
    ASSERT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full));
    ASSERT_TRUE(build(repo, r.fd(), std::nullopt));
  }
  const std::string sidecar = r.member("checkpoint");
  auto counted = [](auto&& step) {
    allocations = 0;
    fail_at = 0;
    armed = true;
    step();
    armed = false;
    return allocations;
  };
  // The allocations of a whole check, and of its last step: the tree built
  // from the anchor's files, which nothing allocates after.
  const uint64_t total = counted([&] {
    auto ok = verify(r.fd());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(std::holds_alternative<BuildReport>(*ok));
    EXPECT_EQ(std::get<BuildReport>(*ok).files, 40u);
  });
  std::vector<artifact::FCard> cards;
  for (const auto& [name, hash] : c.files) cards.push_back(artifact::FCard{name, *hash, {}, {}, {}});
  const uint64_t tree = counted([&] {
    const auto built = artifact::buildTree(cards, 1, artifact::HashAlgo::sha3_256);
    EXPECT_FALSE(built.flat());
  });
  ASSERT_GT(tree, 0u);
  ASSERT_GT(total, tree);

  // Steps that only save later work (the caches a derivation leaves) may
  // give up quietly; every other one hands the exhaustion on, and none
  // turns it into a verdict against the sidecar.
  for (uint64_t n = 1; n <= total; ++n) {
    allocations = 0;
    fail_at = n;
    armed = true;
    bool exhausted = false;
    std::optional<Result<Verdict>> got;
    try {
      got = verify(r.fd());
    } catch (const std::bad_alloc&) {
      exhausted = true;
    }
    armed = false;
    if (exhausted) continue;
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got && std::holds_alternative<BuildReport>(**got))
        << "allocation " << n << " failed and the check gave "
        << (*got ? "verdict " + std::to_string((*got)->index()) : std::string("an error"));
    EXPECT_LE(n, total - tree) << "allocation " << n << " of the tree check failed and the check said ok";
  }
  EXPECT_EQ(r.member("checkpoint"), sidecar);  // the check writes no checkpoint
}

}  // namespace
}  // namespace yot::checkpoint
