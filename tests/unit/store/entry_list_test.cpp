// The chunked entry list against a vector: the same elements after any run
// of appends, removals and resizes across chunk boundaries; elements that
// stay never move; the unused room stays within one chunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "store/logstore/entry_list.hpp"

namespace yot::logstore {
namespace {

struct Item {
  uint64_t a = 0;
  uint32_t b = 0;
};

// Four elements a chunk, so that every few steps cross a boundary.
using Small = ChunkedList<Item, 2>;

void expectSame(const Small& list, const std::vector<Item>& model) {
  ASSERT_EQ(list.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(list[i].a, model[i].a) << i;
    EXPECT_EQ(list[i].b, model[i].b) << i;
  }
  EXPECT_GE(list.capacity(), list.size());
  EXPECT_LE(list.capacity(), list.size() + Small::kChunk);
}

TEST(ChunkedList, AnswersAsAVectorThroughGrowthAndCuts) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Small list;
    std::vector<Item> model;
    uint64_t next = 1;
    for (int step = 0; step < 3000; ++step) {
      const unsigned op = rng() % 10;
      if (op < 6) {
        const Item it{next, static_cast<uint32_t>(next * 7)};
        ++next;
        if (op == 0) list.reserveOne();
        list.push_back(it);
        model.push_back(it);
      } else if (op < 8 && !model.empty()) {
        list.pop_back();
        model.pop_back();
      } else if (op == 8) {
        // Cut back to any length, as a rollback does, or grow by a few.
        const size_t n = model.empty() ? 0 : rng() % (model.size() + 1);
        list.resize(n);
        model.resize(n);
      } else {
        const size_t n = model.size() + rng() % 9;
        list.resize(n);
        model.resize(n);
      }
      if (!model.empty()) {
        const size_t i = rng() % model.size();
        list[i].b += 1;
        model[i].b += 1;
      }
      ASSERT_NO_FATAL_FAILURE(expectSame(list, model));
    }
  }
}

TEST(ChunkedList, ElementsStayWhereTheyAreWhileTheListGrows) {
  Small list;
  std::vector<const Item*> at;
  for (uint64_t i = 0; i < 200; ++i) {
    list.push_back({i, 0});
    at.push_back(&list[i]);
  }
  for (uint64_t i = 0; i < 200; ++i) {
    EXPECT_EQ(at[i], &list[i]);
    EXPECT_EQ(at[i]->a, i);
  }
  // A cut below a chunk boundary keeps the elements before it in place.
  list.resize(9);
  list.push_back({99, 0});
  for (uint64_t i = 0; i < 9; ++i) EXPECT_EQ(at[i], &list[i]);
  EXPECT_EQ(list[9].a, 99u);
}

TEST(ChunkedList, ReservedRoomMakesTheNextAppendAllocateNothing) {
  Small list;
  for (uint64_t i = 0; i < 4 * Small::kChunk; ++i) {
    list.reserveOne();
    const size_t room = list.capacity();
    ASSERT_GT(room, list.size());
    list.push_back({i, 0});
    EXPECT_EQ(list.capacity(), room);
  }
}

TEST(ChunkedList, GrownElementsAreZeroEvenInAReusedChunk) {
  Small list;
  for (uint64_t i = 0; i < 7; ++i) list.push_back({i + 1, 5});
  list.resize(5);  // the chunk of 4 to 7 stays for the next appends
  list.resize(8);
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(list[i].a, 0u);
    EXPECT_EQ(list[i].b, 0u);
  }
}

TEST(ChunkedList, AMovedListLeavesAnEmptyOne) {
  Small a;
  for (uint64_t i = 0; i < 10; ++i) a.push_back({i, 0});
  const Item* third = &a[2];
  Small b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  ASSERT_EQ(b.size(), 10u);
  EXPECT_EQ(&b[2], third);
  a.push_back({42, 0});
  EXPECT_EQ(a[0].a, 42u);
  b = std::move(a);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].a, 42u);
  EXPECT_TRUE(a.empty());
}

TEST(ChunkedList, AClonedListIsEqualAndApart) {
  for (uint64_t n : {0u, 1u, 4u, 5u, 9u}) {
    Small a;
    std::vector<Item> model;
    for (uint64_t i = 0; i < n; ++i) {
      a.push_back({i, uint32_t(i * 3)});
      model.push_back({i, uint32_t(i * 3)});
    }
    Small b = a.clone();
    expectSame(b, model);
    b.push_back({99, 9});
    if (n > 0) b[0].a = 77;
    expectSame(a, model);
  }
}

}  // namespace
}  // namespace yot::logstore
