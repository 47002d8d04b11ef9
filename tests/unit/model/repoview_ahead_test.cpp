// Entries read ahead on worker threads: a capture that takes them gives the
// records the linking thread's own reads give, and stops at the same entry
// with the same error and the same records before it, wherever a damaged
// or unreadable frame lies (first, last, inside a worker's window), also
// for content that is no card text, and however the workers are set
// (runs, window, budget).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "model/repository_fixture.hpp"
#include "model/repoview.hpp"
#include "model/repoview/ahead.hpp"
#include "store/logstore.hpp"
#include "store/logstore/frame.hpp"
#include "store/mem_storage.hpp"

namespace yot::repoview {
namespace {

using logstore::LogStore;
using logstore::Rid;
using repository::testing::checkinText;
using repository::testing::Ci;
using repository::testing::controlText;
using repository::testing::sha3hex;
using repository::testing::sha3raw;
using repository::testing::stamp;
using testutil::MemStorage;

std::string post(int i) {
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::forum;
  m.d = artifact::DCard{m.keep(stamp(i))};
  m.h = artifact::HCard{m.keep("title " + std::to_string(i))};
  m.u = artifact::UCard{"ann"};
  m.w = m.keep("body " + std::to_string(i) + "\n");
  return artifact::create(m);
}

// A history of check-ins (full and delta manifests), file versions stored
// as deltas on each other, control artifacts, a forum post, a shunned
// check-in, blobs that look like cards ("X " that does not parse, a dash
// that is no signature, an "A " text) and tiny ones.
struct History {
  MemStorage mem;
  std::optional<LogStore> log;
  std::vector<Rid> rids;

  History() {
    log.emplace(std::move(*LogStore::open(mem, 2)));
    std::vector<std::string> names;
    std::map<std::string, std::string> files;
    std::map<std::string, Rid> last_version;
    std::string body;
    for (int l = 0; l < 60; ++l) body += "static int v" + std::to_string(l) + " = " + std::to_string(l) + ";\n";
    auto put = [&](const std::string& t, std::optional<Rid> hint = std::nullopt) {
      const Rid r = *log->putArtifact(sha3raw(t), t, hint);
      rids.push_back(r);
      return r;
    };
    for (int i = 0; i < 48; ++i) {
      const std::string path = "src/f" + std::to_string(i % 5) + ".c";
      std::string v = body;
      v.insert(v.size() / 2, "// edit " + std::to_string(i) + "\n");
      if (i % 6 == 2) v = "/* head " + std::to_string(i) + " */\n" + v;
      const auto prev = last_version.find(path);
      last_version[path] = put(v, prev == last_version.end() ? std::nullopt : std::optional(prev->second));
      files[path] = sha3hex(v);
      Ci c;
      c.date = stamp(i);
      c.comment = "check-in " + std::to_string(i);
      if (!names.empty()) c.parents = {names.back()};
      if (i % 9 == 4 && names.size() > 2) c.parents.push_back(names[names.size() - 3]);
      for (const auto& [p, h] : files) c.files[p] = h;
      if (i % 10 == 7) c.tags = {"*branch b" + std::to_string(i), "*sym-b" + std::to_string(i)};
      const std::string t = checkinText(c);
      names.push_back(sha3hex(t));
      put(t, rids.size() > 1 ? std::optional(rids[rids.size() - 2]) : std::nullopt);
      if (i % 8 == 3) put(controlText(stamp(i), {"+closed " + names[names.size() / 2]}));
      if (i == 11) put(post(i));
      if (i == 13) put("X not a card " + std::to_string(i) + "\n");
      if (i == 17) put("- not a signature\n");
      if (i == 19) put("A b c\n");
      if (i == 23) put("Q");
      if (i == 29) put("");
    }
    EXPECT_TRUE(log->putShun(sha3raw(checkinText([&] {
                                Ci c;
                                c.date = stamp(40);
                                c.comment = "check-in 40";
                                c.parents = {names[39]};
                                return c;
                              }())),
                             1, "never stored"));
    EXPECT_TRUE(log->putShun(log->hashOf(rids[rids.size() / 3]), 1, "gone"));
    EXPECT_TRUE(log->commit());
  }
};

struct Captured {
  std::optional<Error> error;
  std::string sink;
  bool operator==(const Captured&) const = default;
};

Captured capture(const LogStore& log, const AheadOptions& opt) {
  const AheadOptions saved = pass_ahead;
  pass_ahead = opt;
  Captured c;
  if (auto ok = captureRecordsAhead(log, 0, log.end, c.sink); !ok) c.error = ok.error();
  pass_ahead = saved;
  return c;
}

// The linking thread's own capture.
Captured captureAlone(const LogStore& log) {
  Captured c;
  if (auto ok = captureRecords(log, 0, log.end, c.sink); !ok) c.error = ok.error();
  return c;
}

const AheadOptions kAlone{.min_entries = std::numeric_limits<size_t>::max()};

std::vector<AheadOptions> workerSettings() {
  return {
      {.workers = 1, .min_entries = 0, .run = 1, .window = 1},
      {.workers = 3, .min_entries = 0, .run = 2, .window = 8},
      {.workers = 4, .min_entries = 0, .run = 7, .window = 16, .held_bytes = 1},
      {.workers = 7, .min_entries = 0},
  };
}

TEST(EntriesAhead, RecordsAreTheLinkingThreadsOwn) {
  History h;
  const Captured alone = captureAlone(*h.log);
  EXPECT_EQ(capture(*h.log, kAlone), alone);
  ASSERT_FALSE(alone.error);
  ASSERT_GT(alone.sink.size(), 1000u);
  for (const AheadOptions& opt : workerSettings()) {
    EntriesAhead probe(*h.log, h.rids, opt);
    EXPECT_EQ(probe.running(), opt.workers);
    EXPECT_EQ(capture(*h.log, opt), alone) << opt.workers << " workers, runs of " << opt.run;
  }
  // Without shared reads nothing runs ahead, and the records are the same.
  h.mem.shared_reads = false;
  EntriesAhead none(*h.log, h.rids, workerSettings()[1]);
  EXPECT_EQ(none.running(), 0u);
  EXPECT_EQ(capture(*h.log, workerSettings()[1]), alone);
}

TEST(EntriesAhead, StopsWhereTheLinkingThreadStops) {
  History h;
  const std::vector<Rid> order = h.log->ridsInPersistedOrder();
  size_t failures = 0;
  const std::vector<AheadOptions> settings = workerSettings();
  // Every setting, or (`one`) the one a position's turn picks.
  auto check = [&](const std::string& what, std::optional<size_t> one = std::nullopt) {
    const Captured alone = captureAlone(*h.log);
    failures += alone.error.has_value();
    for (size_t j = 0; j < settings.size(); ++j) {
      if (one && *one % settings.size() != j) continue;
      EXPECT_EQ(capture(*h.log, settings[j]), alone) << what << ", " << settings[j].workers << " workers";
    }
  };
  // One damaged frame at each position: first, last and every one between,
  // so some lie inside a worker's window while earlier ones are linked.
  // The first and last two positions go through every setting, the others
  // through the settings in turn.
  for (size_t k = 0; k < order.size(); ++k) {
    const uint64_t at = h.log->offsetOf(order[k]) + 22 + 32 + 1;
    h.mem.data[at] ^= 0x40;
    const bool edge = k < 2 || k + 2 >= order.size();
    check("damaged entry " + std::to_string(k), edge ? std::nullopt : std::optional(k));
    h.mem.data[at] ^= 0x40;
  }
  EXPECT_GT(failures, order.size() / 2);
  // A damaged frame and an unreadable one: whichever comes first decides.
  for (size_t k : {size_t{3}, order.size() / 2, order.size() - 4}) {
    const uint64_t damaged = h.log->offsetOf(order[k]) + 22 + 32 + 1;
    h.mem.data[damaged] ^= 0x40;
    h.mem.fail_read_at = h.log->offsetOf(order[k + 2]) + 3;
    check("damaged " + std::to_string(k) + ", unreadable after");
    h.mem.fail_read_at = h.log->offsetOf(order[k - 2]) + 3;
    check("unreadable " + std::to_string(k - 2) + ", damaged after");
    h.mem.fail_read_at.reset();
    h.mem.data[damaged] ^= 0x40;
  }
  check("intact");
}

// A frame whose CRCs hold but whose payload does not decode, or whose
// delta does not apply, fails the read of its entry, card text or not: the
// capture stops there with or without workers.
TEST(EntriesAhead, PayloadsThatDoNotDecodeStopTheCapture) {
  History h;
  size_t tried = 0, failures = 0, seen = 0;
  for (Rid r : h.log->ridsInPersistedOrder()) {
    const auto kind = h.log->kindOf(r);
    if (kind != logstore::FrameKind::zlib && kind != logstore::FrameKind::delta) continue;
    // Every other one: blobs and cards, full and delta frames alike.
    if (seen++ % 2 != 0) continue;
    const uint64_t at = h.log->offsetOf(r);
    auto fv = logstore::readFrame(h.mem, at);
    ASSERT_TRUE(fv);
    const std::string intact = h.mem.data.substr(at, fv->payload.size() + 256);
    std::string payload = fv->payload;
    payload[payload.size() / 2] ^= 0x55;
    payload[payload.size() - 1] ^= 0x0f;
    const std::string f = logstore::encodeFrame(fv->digest(), payload, fv->kind, fv->delta_of);
    h.mem.data.replace(at, f.size(), f);
    const Captured alone = captureAlone(*h.log);
    ++tried;
    failures += alone.error.has_value();
    // The settings in turn, position by position.
    const AheadOptions opt = workerSettings()[tried % workerSettings().size()];
    EXPECT_EQ(capture(*h.log, opt), alone) << "entry at " << at << ", " << opt.workers << " workers";
    h.mem.data.replace(at, intact.size(), intact);
  }
  EXPECT_GT(tried, 40u);
  EXPECT_GT(failures, tried / 2);
  EXPECT_FALSE(captureAlone(*h.log).error);
}

// The derivation of a view with posts and dispositions, as a repository's
// first open makes it: the linking thread reads alone.
struct Derived {
  std::optional<Error> error;
  std::string sink;
  std::vector<uint64_t> posts;
  std::string bits;
};

Derived derive(const LogStore& log) {
  Derived d;
  std::vector<forumindex::Noted> posts;
  std::optional<BuiltDispositions> built;
  auto v = RepoView::loadInner(log, &d.sink, nullptr, &built, nullptr, nullptr, &posts);
  if (!v) d.error = v.error();
  for (const auto& p : posts) d.posts.push_back(p.offset);
  if (built) d.bits = built->bits;
  return d;
}

// The crosslink feed's records, captured with workers, are the ones the
// derivation of a first open records, and a damaged entry stops both.
TEST(EntriesAhead, CaptureIsTheDerivationsRecords) {
  History h;
  const Derived whole = derive(*h.log);
  ASSERT_FALSE(whole.error);
  EXPECT_EQ(whole.posts.size(), 1u);
  for (const AheadOptions& opt : workerSettings()) {
    const Captured c = capture(*h.log, opt);
    EXPECT_FALSE(c.error) << opt.workers;
    EXPECT_EQ(c.sink, whole.sink) << opt.workers;
  }
  const uint64_t at = h.log->offsetOf(h.rids[h.rids.size() / 2]) + 22 + 32 + 1;
  h.mem.data[at] ^= 0x40;
  const Derived broken = derive(*h.log);
  ASSERT_TRUE(broken.error);
  for (const AheadOptions& opt : workerSettings()) EXPECT_EQ(capture(*h.log, opt).error, broken.error) << opt.workers;
}

// Two whole file lists compared in one merge give what the two walks give,
// cards without a hash, changed modes and names on one side only included.
TEST(ChangeSets, WholeListsMergeAsTheirWalks) {
  uint64_t seed = 7;
  auto rnd = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  std::vector<std::string> names, hashes;
  for (int i = 0; i < 40; ++i) names.push_back("p/" + std::string(1, char('a' + i % 26)) + std::to_string(i / 26));
  std::sort(names.begin(), names.end());
  for (int i = 0; i < 4; ++i) hashes.push_back(sha3hex("h" + std::to_string(i)));
  auto list = [&] {
    std::vector<artifact::FCard> out;
    for (const std::string& n : names) {
      if (rnd(3) == 0) continue;
      artifact::FCard f;
      f.filename = n;
      if (rnd(6) != 0) f.hash = hashes[rnd(hashes.size())];
      if (rnd(5) == 0) f.mode = artifact::FileMode::executable;
      out.push_back(f);
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    const std::vector<artifact::FCard> parent = list(), child = list();
    artifact::MergeWalk pw, cw;
    pw.baseline = parent;
    cw.baseline = child;
    std::vector<ChangedFile> walked, merged;
    diffWalks(&pw, cw, walked);
    deltaDiff(child, parent, {}, merged);
    ASSERT_EQ(merged.size(), walked.size()) << round;
    for (size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(merged[i].path, walked[i].path);
      EXPECT_EQ(merged[i].hash, walked[i].hash);
      EXPECT_EQ(merged[i].disp, walked[i].disp);
    }
  }
}

}  // namespace
}  // namespace yot::repoview
