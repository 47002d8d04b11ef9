// The delta target-size cache: its bytes round-trip; a member that is
// damaged, cut short, keyed to another log or listing another number of
// deltas is not used; one that fits gives the store view the sizes it would
// read from the deltas, and a clone answered with it is byte for byte the
// clone answered without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/sidecar.hpp"
#include "sync/delta_sizes.hpp"
#include "sync/logindex_store.hpp"
#include "sync/server.hpp"
#include "sync/sync_fixture.hpp"

namespace yot::deltasizes {
namespace {

using namespace synctest;
using logindex::LogIndexStore;

// A history of `n` revisions of a few files, most stored as deltas.
void fill(MemLog& l, int from, int to) {
  std::optional<logstore::Rid> prev;
  if (from > 0) prev = l->entryCount();
  for (int i = from; i < to; ++i) {
    const std::string text = blobText(i / 50, 40) + "revision " + std::to_string(i) + "\n";
    const std::string name = l.put(text, i % 7 == 0 ? std::nullopt : prev);
    prev = l.rid(name);
  }
  l.commit();
}

std::unique_ptr<LogIndexStore> viewOf(storage::StorageFile& m) { return LogIndexStore::open(m).value(); }

// Every wire form of a view, one line per rid: container, base, size.
std::string wires(LogIndexStore& v) {
  std::string s;
  for (repostate::Rid r = 1; r <= v.count(); ++r) {
    auto w = v.wire(r);
    if (!w) {
      s += "-\n";
      continue;
    }
    s += std::string(w->container);
    if (w->delta) s += "|" + std::string(w->delta->src_hash) + "|" + std::to_string(w->delta->target_size);
    s += "\n";
  }
  EXPECT_FALSE(v.read_fault);
  return s;
}

// Every batch of a clone, back to back, with small batches.
std::string cloneOf(LogIndexStore& v) {
  sync::Server server;
  server.self_servercode = "sc";
  server.project_code = "pc";
  server.shun = &v.shun;
  server.clone_batch_bytes = 8192;
  std::string all, out;
  for (uint64_t seq = 1;;) {
    auto reply = server.respondWithMedia(v, "clone 3 " + std::to_string(seq) + "\n", std::nullopt, out);
    EXPECT_TRUE(reply.has_value());
    if (!reply) break;
    all += std::string(reply->body) + "\n----\n";
    const size_t at = std::string_view(reply->body).rfind("\nclone_seqno ");
    EXPECT_NE(at, std::string_view::npos);
    if (at == std::string_view::npos) break;
    const uint64_t next = std::stoull(std::string(reply->body.substr(at + 13)));
    if (next == 0 || next <= seq) break;
    seq = next;
    v.releaseTransient();
  }
  return all;
}

// The member's sizes as numbers.
std::vector<uint32_t> sizesOf(const Member& m) {
  std::vector<uint32_t> out;
  for (uint64_t i = 0; i < m.count; ++i) out.push_back(m.at(i));
  return out;
}

TEST(DeltaSizes, MemberBytesRoundTrip) {
  const logstore::LogStore::LogKey key{4096, 17, 4000, 0xDEADBEEF};
  const std::vector<uint32_t> sizes{0, 1, 70000, kUnknown, 12};
  const std::string b = encode(key, sizes);
  EXPECT_EQ(b.size(), kFixed + 4 * sizes.size() + 4);
  auto m = decode(b);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->key, key);
  EXPECT_EQ(sizesOf(*m), sizes);
  auto empty = decode(encode(key, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->count, 0u);
}

TEST(DeltaSizes, CutShortDamagedOrMiscountedBytesAreNoMember) {
  const std::string b = encode({4096, 17, 4000, 7}, std::vector<uint32_t>{5, 6, 7});
  for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(decode(b.substr(0, n))) << n;
  for (size_t i = 0; i < b.size(); ++i) {
    std::string d = b;
    d[i] ^= 0x20;
    EXPECT_FALSE(decode(d)) << i;
  }
  EXPECT_FALSE(decode(b + "x"));
  // A count that does not match the length, under a CRC that holds.
  std::string wrong = b.substr(0, b.size() - 4);
  bytes::store64(wrong.data() + 38, 4);
  sidecar::seal(wrong);
  EXPECT_FALSE(decode(wrong));
}

// A view that read every delta once hands its sizes on: the next view
// adopts one for every delta and answers every wire read as before.
TEST(DeltaSizes, AdoptedSizesAnswerAsReadOnes) {
  MemLog l;
  fill(l, 0, 300);
  auto first = viewOf(l.m);
  ASSERT_GT(first->logDeltas(), 200u);
  const std::string expected = wires(*first);
  EXPECT_EQ(first->targetSizesUnsaved(), first->logDeltas());
  auto bytes = first->targetSizesMember();
  ASSERT_TRUE(bytes.has_value());
  auto m = decode(*bytes);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->count, first->logDeltas());

  auto second = viewOf(l.m);
  EXPECT_EQ(second->adoptTargetSizes(*m), first->logDeltas());
  EXPECT_EQ(second->targetSizesSaved(), first->logDeltas());
  EXPECT_EQ(wires(*second), expected);
  EXPECT_EQ(second->targetSizesUnsaved(), 0u);  // nothing was read again
  // Adopted sizes are taken as they stand: a member that fits is used.
  std::vector<uint32_t> off = sizesOf(*m);
  for (auto& v : off) ++v;
  auto third = viewOf(l.m);
  const std::string shifted = encode(m->key, off);
  ASSERT_EQ(third->adoptTargetSizes(*decode(shifted)), off.size());
  EXPECT_NE(wires(*third), expected);
}

// Members that do not fit the view's log are not used, and the sizes come
// from the deltas.
TEST(DeltaSizes, MembersOfOtherLogsAreNotUsed) {
  MemLog l;
  fill(l, 0, 150);
  const std::string prefix = l.m.data;
  auto short_view = viewOf(l.m);
  (void)wires(*short_view);
  const std::string short_member = short_view->targetSizesMember().value();
  fill(l, 150, 300);
  auto full_view = viewOf(l.m);
  const std::string expected = wires(*full_view);
  const std::string full_member = full_view->targetSizesMember().value();
  const Member full = *decode(full_member);
  std::vector<uint32_t> sizes = sizesOf(full);
  // Wrong sizes throughout, so that a member used by mistake shows.
  for (auto& v : sizes) v += 3;

  struct Case {
    const char* name;
    logstore::LogStore::LogKey key;
    std::vector<uint32_t> sizes;
  };
  auto with = [&](auto edit) {
    logstore::LogStore::LogKey k = full.key;
    edit(k);
    return k;
  };
  std::vector<uint32_t> fewer(sizes.begin(), sizes.end() - 1), more = sizes;
  more.push_back(9);
  const std::vector<Case> cases = {
      {"other last header", with([](auto& k) { k.last_header_crc ^= 1; }), sizes},
      {"other end", with([](auto& k) { k.end += 1; }), sizes},
      {"other frame count", with([](auto& k) { k.frame_count += 1; }), sizes},
      {"other last frame", with([](auto& k) { k.last_frame_offset -= 1; }), sizes},
      {"one delta fewer", full.key, fewer},
      {"one delta more", full.key, more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = viewOf(l.m);
    EXPECT_EQ(v->adoptTargetSizes(*decode(encode(c.key, c.sizes))), 0u);
    EXPECT_EQ(wires(*v), expected);
  }

  // A member of the longer log over the shorter one: not used.
  MemStorage shorter(prefix);
  auto v = viewOf(shorter);
  EXPECT_EQ(v->adoptTargetSizes(*decode(encode(full.key, sizes))), 0u);
  auto fresh = viewOf(shorter);
  EXPECT_EQ(wires(*v), wires(*fresh));

  // A member of the shorter log over the longer one covers its prefix: the
  // sizes of the deltas written since are read from them.
  auto grown = viewOf(l.m);
  const Member sm = *decode(short_member);
  EXPECT_EQ(grown->adoptTargetSizes(sm), sm.count);
  EXPECT_LT(sm.count, grown->logDeltas());
  EXPECT_EQ(wires(*grown), expected);
  EXPECT_EQ(grown->targetSizesUnsaved(), grown->logDeltas() - sm.count);
}

// The clone the server answers is the same with and without a member, and
// with members that are not used.
TEST(DeltaSizes, CloneRepliesAreTheSameWithAndWithoutAMember) {
  MemLog l;
  fill(l, 0, 300);
  auto cold = viewOf(l.m);
  const std::string expected = cloneOf(*cold);
  EXPECT_GT(std::count(expected.begin(), expected.end(), '-'), 8);  // several batches
  const std::string member = cold->targetSizesMember().value();
  std::string damaged = member;
  damaged[kFixed + 5] ^= 1;
  const std::vector<std::pair<const char*, std::string>> members = {
      {"whole", member},
      {"cut short", member.substr(0, member.size() - 6)},
      {"damaged", damaged},
  };
  for (const auto& [name, bytes] : members) {
    SCOPED_TRACE(name);
    auto v = viewOf(l.m);
    if (auto m = decode(bytes)) {
      EXPECT_EQ(v->adoptTargetSizes(*m), v->logDeltas());
    }
    EXPECT_EQ(cloneOf(*v), expected);
    // The same view answers a second clone from what it kept.
    EXPECT_EQ(cloneOf(*v), expected);
  }
}

}  // namespace
}  // namespace yot::deltasizes
