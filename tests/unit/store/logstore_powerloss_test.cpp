// A power loss, modelled as a file system would have it: the store file
// forgets what was written since the last sync, or keeps the grown length
// with zeros from a random point on, or ends at a random point. After each
// such crash both opens must give every committed artifact back byte for
// byte, and no uncommitted artifact may be visible unless its whole frame
// reached the disk. The seed is printed, so that a failure can be replayed
// with YOT_POWERLOSS_SEED.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

// The in-memory file and what a sync made durable.
class PowerLossStorage final : public storage::StorageFile {
 public:
  explicit PowerLossStorage(std::string bytes) : file_(bytes), durable_(std::move(bytes)) {}

  storage::Result<void> append(std::string_view b) override { return file_.append(b); }
  storage::Result<size_t> pread(uint64_t off, std::span<char> d) override { return file_.pread(off, d); }
  storage::Result<void> sync() override {
    durable_ = file_.data;
    return {};
  }
  storage::Result<uint64_t> size() override { return file_.size(); }
  storage::Result<void> truncate(uint64_t n) override { return file_.truncate(n); }

  const std::string& durable() const { return durable_; }
  const std::string& written() const { return file_.data; }

 private:
  MemStorage file_;
  std::string durable_;
};

enum class Crash { forget, zeros_after, ends_at };

std::string artifact(uint64_t i, std::mt19937_64& rng) {
  std::string s = "artifact " + std::to_string(i) + "\n";
  const size_t lines = 2 + rng() % 200;
  for (size_t l = 0; l < lines; ++l) s += "line " + std::to_string(l) + (l == i % lines ? " new\n" : "\n");
  return s;
}

TEST(LogStorePowerLoss, CommittedSurvivesAndUncommittedStaysInvisible) {
  uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("YOT_POWERLOSS_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("power-loss seed %llu\n", static_cast<unsigned long long>(seed));
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);

  std::string image;  // the file as the last crash left it
  std::vector<std::string> committed;
  uint64_t next = 0;
  int cuts = 0, kept_whole = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    PowerLossStorage file(image);
    struct Pending {
      std::string bytes;
      uint64_t start = 0, end = 0;  // the frame's span
    };
    std::vector<Pending> pending;
    uint64_t synced_end = 0;
    {
      LogStore s = LogStore::open(file, 2).value();
      ASSERT_TRUE(s.commit());
      for (const auto& c : committed) ASSERT_EQ(s.content(s.lookup(sha3raw(c)).value()).value().value_or(""), c);
      const int batches = 1 + static_cast<int>(rng() % 3);
      for (int b = 0; b < batches; ++b) {
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) {
          std::string bytes = artifact(next++, rng);
          const uint64_t start = s.end;
          s.putArtifact(sha3raw(bytes), bytes).value();
          pending.push_back({std::move(bytes), start, s.end});
        }
        // The last batch is never committed: the power goes first.
        if (b + 1 < batches) {
          ASSERT_TRUE(s.commit());
          for (auto& p : pending) committed.push_back(std::move(p.bytes));
          pending.clear();
        }
      }
      synced_end = file.durable().size();
    }
    // The crash.
    const std::string& w = file.written();
    const uint64_t at = synced_end + rng() % (w.size() - synced_end + 1);
    std::string after;
    const auto mode = static_cast<Crash>(rng() % 3);
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + " at " + std::to_string(at) + " of " +
                 std::to_string(synced_end) + ".." + std::to_string(w.size()));
    switch (mode) {
      case Crash::forget: after = file.durable(); break;
      case Crash::zeros_after:
        after = w;
        std::fill(after.begin() + static_cast<std::ptrdiff_t>(at), after.end(), '\0');
        break;
      case Crash::ends_at: after = w.substr(0, at); break;
    }
    // What may be seen: the committed artifacts, and of the batch only
    // those whose whole frame reached the disk.
    auto whole = [&](const Pending& p) {
      return p.end <= after.size() && after.compare(p.start, p.end - p.start, w, p.start, p.end - p.start) == 0;
    };
    std::vector<std::string> may_see;
    for (const auto& p : pending)
      if (whole(p)) may_see.push_back(p.bytes);

    auto check = [&](const LogStore& s) {
      for (const auto& c : committed) {
        auto rid = s.lookup(sha3raw(c));
        ASSERT_TRUE(rid) << "a committed artifact is gone";
        ASSERT_EQ(s.content(*rid).value().value_or("<none>"), c);
      }
      for (const auto& p : pending) {
        if (!whole(p)) {
          EXPECT_FALSE(s.lookup(sha3raw(p.bytes))) << "an uncommitted artifact past the loss is visible";
        } else if (auto rid = s.lookup(sha3raw(p.bytes))) {
          EXPECT_EQ(s.content(*rid).value().value_or("<none>"), p.bytes);
        }
      }
      EXPECT_EQ(s.entryCount(), committed.size() + may_see.size());
    };
    {
      MemStorage ro(after);
      auto r = LogStore::openReadOnly(ro);
      ASSERT_TRUE(r) << "the reader refuses the file after the crash";
      check(*r);
    }
    MemStorage repaired(after);
    {
      auto a = LogStore::open(repaired, 2);
      ASSERT_TRUE(a) << "the appender refuses the file after the crash";
      check(*a);
      // A tail that was not whole frames is cut.
      EXPECT_EQ(a->end, repaired.data.size());
      if (repaired.data.size() < after.size()) ++cuts;
      kept_whole += static_cast<int>(may_see.size());
    }
    image = repaired.data;
    for (auto& m : may_see) committed.push_back(std::move(m));
  }
  // Both kinds of outcome happen in this many rounds, whatever the seed.
  EXPECT_GT(cuts, 0);
  EXPECT_GT(kept_whole, 0);
}

}  // namespace
}  // namespace yot::logstore
