// What a power loss or a damaged disk leaves at the end of a log, shape by
// shape, through both opens and then an append, a commit and a read of
// every artifact stored before: a frame cut inside its header or payload
// with zeros after, a damaged last payload and an artifact stored again
// after it, damaged user rows and resets, and a commit whose sync and
// cut-back both fail.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

std::string version(int i) {
  std::string s;
  for (int l = 0; l < 12; ++l)
    s += "line " + std::to_string(l) + (l == i % 12 ? " changed " + std::to_string(i) : " same") + "\n";
  return s;
}

// A committed log of artifacts (zlib and delta frames) and user rows; the
// frame appended last is `last`, at `last_at`.
struct Log {
  MemStorage m;
  std::vector<std::string> stored;  // every artifact before the last frame
  uint64_t last_at = 0;
  std::string last;

  Log() {
    LogStore s = LogStore::open(m, 2).value();
    for (int i = 0; i < 6; ++i) {
      stored.push_back(version(i));
      s.putArtifact(sha3raw(stored.back()), stored.back()).value();
    }
    s.putUser(UserRecord{"amy", "pw-a", "c", "", 1}).value();
    EXPECT_TRUE(s.commit());
  }
  // Appends `bytes` raw (the payload is the bytes) as the last frame.
  void appendLast(std::string bytes) {
    LogStore s = LogStore::open(m, 2).value();
    last_at = s.end;
    last = std::move(bytes);
    s.put(sha3raw(last), last).value();
    EXPECT_TRUE(s.commit());
  }
  uint64_t payloadAt() const { return last_at + 22 + 32; }
};

std::string read(const LogStore& s, std::string_view bytes) {
  auto rid = s.lookup(sha3raw(bytes));
  if (!rid) return "<absent>";
  auto r = s.content(*rid);
  if (!r) return "<error>";
  return r->value_or("<none>");
}

// Every artifact of `want` reads back from `s`.
void expectAll(const LogStore& s, const std::vector<std::string>& want) {
  for (const auto& w : want) EXPECT_EQ(read(s, w), w);
}

// The common tail of every shape: the read-only open sees `want`, the
// append open goes on, an append and a commit work, and a fresh reader
// finds everything. The verifier finds no fault, or exactly the damaged
// frame at `damaged` when it stays.
void openAppendRead(MemStorage& m, std::vector<std::string> want,
                    std::optional<uint64_t> damaged = std::nullopt) {
  {
    MemStorage ro = m.reopened();
    auto r = LogStore::openReadOnly(ro);
    ASSERT_TRUE(r) << static_cast<int>(r.error());
    expectAll(*r, want);
  }
  {
    auto a = LogStore::open(m, 2);
    ASSERT_TRUE(a) << static_cast<int>(a.error());
    expectAll(*a, want);
    const std::string more = "appended after the damage\n";
    a->putArtifact(sha3raw(more), more).value();
    ASSERT_TRUE(a->commit());
    want.push_back(more);
  }
  MemStorage ro = m.reopened();
  auto r = LogStore::openReadOnly(ro);
  ASSERT_TRUE(r);
  expectAll(*r, want);
  auto v = FrameVerifier::init(ro).value();
  std::vector<uint64_t> faults;
  while (auto step = v.next())
    if (auto* f = std::get_if<FrameFault>(&*step)) faults.push_back(f->offset);
  EXPECT_EQ(faults, damaged ? std::vector<uint64_t>{*damaged} : std::vector<uint64_t>{});
  EXPECT_FALSE(v.totals().torn_tail_at);
  EXPECT_TRUE(v.totals().complete);
}

// ---- a frame cut with zeros after the cut ------------------------------------------------

TEST(LogStoreDamage, CutFrameWithZerosAfterIsATornTail) {
  struct Case {
    const char* name;
    // Where the written bytes stop, from the frame's start.
    size_t kept;
  };
  const Case cases[] = {
      {"first header byte", 1},      {"fixed part and two digest bytes", 12},
      {"inside the digest", 21},     {"before the header CRC", 40},
      {"whole header", 54},          {"inside the payload", 54 + 300},
  };
  for (const Case& c : cases) {
    for (size_t zeros : {size_t{8}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + " + " + std::to_string(zeros));
      Log log;
      log.appendLast(std::string(1000, 'p') + "end of the last artifact");
      const uint64_t good = log.last_at;
      // The file as a power loss leaves it: the frame's first bytes, then
      // zeros as far as the file had grown.
      log.m.data.resize(good + c.kept);
      log.m.data.append(zeros, '\0');
      {
        MemStorage ro = log.m.reopened();
        LogStore r = LogStore::openReadOnly(ro).value();
        EXPECT_EQ(r.end, good);
        EXPECT_FALSE(r.lookup(sha3raw(log.last)));
        auto v = FrameVerifier::init(ro).value();
        while (auto step = v.next()) EXPECT_FALSE(std::holds_alternative<FrameFault>(*step));
        EXPECT_EQ(v.totals().torn_tail_at, good);
      }
      {
        LogStore a = LogStore::open(log.m, 2).value();
        EXPECT_EQ(log.m.data.size(), good);  // cut
        // The lost artifact can be stored again.
        a.put(sha3raw(log.last), log.last).value();
        ASSERT_TRUE(a.commit());
      }
      std::vector<std::string> want = log.stored;
      want.push_back(log.last);
      openAppendRead(log.m, want);
    }
  }
}

TEST(LogStoreDamage, ZerosAfterAWholeFrameAreNotACut) {
  // Zeros that start after the frame's payload (in its CRC or later) do
  // not make a header failure torn: that is damage, and both opens say so.
  Log log;
  log.appendLast("x");
  log.m.data[log.last_at + 12] ^= 1;  // a digest byte: the header CRC fails
  log.m.data.append(4096, '\0');
  MemStorage ro = log.m.reopened();
  EXPECT_EQ(LogStore::openReadOnly(ro).error(), Error::Corrupt);
  const size_t size = log.m.data.size();
  EXPECT_EQ(LogStore::open(log.m, 2).error(), Error::Corrupt);
  EXPECT_EQ(log.m.data.size(), size);  // nothing cut
}

// ---- a damaged last payload, and the artifact stored again -----------------------------

TEST(LogStoreDamage, ZeroedLastPayloadIsATornTail) {
  for (size_t from : {size_t{0}, size_t{500}, size_t{1023}}) {
    SCOPED_TRACE(from);
    Log log;
    log.appendLast(std::string(1024, 'q'));
    const uint64_t good = log.last_at;
    // The header reached the disk; the payload from `from` on, its CRC and
    // the fill did not.
    std::fill(log.m.data.begin() + static_cast<std::ptrdiff_t>(log.payloadAt() + from), log.m.data.end(), '\0');
    {
      MemStorage ro = log.m.reopened();
      LogStore r = LogStore::openReadOnly(ro).value();
      EXPECT_EQ(r.end, good);
      EXPECT_FALSE(r.lookup(sha3raw(log.last)));
    }
    {
      LogStore a = LogStore::open(log.m, 2).value();
      EXPECT_EQ(log.m.data.size(), good);
      a.put(sha3raw(log.last), log.last).value();
      ASSERT_TRUE(a.commit());
    }
    std::vector<std::string> want = log.stored;
    want.push_back(log.last);
    openAppendRead(log.m, want);
  }
}

TEST(LogStoreDamage, DamagedFrameIsStoredAfreshNotDeduplicated) {
  // A flipped payload byte is damage, not a cut: the frame stays (and
  // reads as damaged), and storing the artifact again writes a new frame
  // that every later open finds, by every kind of put.
  using Put = std::function<Result<Rid>(LogStore&, const std::string&)>;
  const std::vector<std::pair<const char*, Put>> puts = {
      {"put", [](LogStore& s, const std::string& b) { return s.put(sha3raw(b), b); }},
      {"putZlib", [](LogStore& s, const std::string& b) { return s.putZlib(sha3raw(b), b); }},
      {"putArtifact", [](LogStore& s, const std::string& b) { return s.putArtifact(sha3raw(b), b); }},
      {"batch", [](LogStore& s, const std::string& b) -> Result<Rid> {
         s.batch_workers = 2;
         s.batch_pipeline_min_bytes = 0;
         const std::string other = "another item of the batch\n";
         const std::string h1 = sha3raw(b), h2 = sha3raw(other);
         std::vector<LogStore::ArtifactBatchItem> items{{h1, b, std::nullopt}, {h2, other, std::nullopt}};
         auto rids = s.putArtifactBatch(items);
         if (!rids) return std::unexpected(rids.error());
         return (*rids)[0];
       }},
  };
  for (const auto& [name, put] : puts) {
    for (bool last : {true, false}) {
      SCOPED_TRACE(std::string(name) + (last ? " last" : " inside"));
      Log log;
      log.appendLast(std::string(700, 'r') + "damaged artifact");
      if (!last) {
        LogStore s = LogStore::open(log.m, 2).value();
        s.putArtifact(sha3raw("after it"), "after it").value();
        ASSERT_TRUE(s.commit());
      }
      log.m.data[log.payloadAt() + 100] ^= 0x10;
      {
        MemStorage ro = log.m.reopened();
        LogStore r = LogStore::openReadOnly(ro).value();
        EXPECT_EQ(read(r, log.last), "<error>");
      }
      LogStore a = LogStore::open(log.m, 2).value();
      const Rid old = a.lookup(sha3raw(log.last)).value();
      const uint64_t frames = a.frame_count;
      const Rid fresh = put(a, log.last).value();
      EXPECT_NE(fresh, old);
      EXPECT_GT(a.frame_count, frames);
      EXPECT_EQ(read(a, log.last), log.last);
      // An intact artifact is still deduplicated.
      EXPECT_EQ(put(a, log.stored[0]).value(), a.lookup(sha3raw(log.stored[0])).value());
      ASSERT_TRUE(a.commit());
      std::vector<std::string> want = log.stored;
      want.push_back(log.last);
      MemStorage ro = log.m.reopened();
      LogStore r = LogStore::openReadOnly(ro).value();
      expectAll(r, want);
    }
  }
}

// ---- damaged user rows and resets -------------------------------------------------------

// The user table as text: "login:pw" per row, "login:damaged" for a
// damaged one.
std::string users(const LogStore& s) {
  std::string out;
  for (const UserRecord* u : s.userTable()) {
    if (!out.empty()) out += ' ';
    out += u->login + ":" + (u->damaged ? std::string("damaged") : u->pw);
  }
  return out;
}

TEST(LogStoreDamage, UserRowsAndResets) {
  struct Case {
    const char* name;
    // Writes the rows; returns the offset of the frame to damage.
    std::function<uint64_t(LogStore&)> write;
    std::string want;  // the user table after the damage, by both opens
  };
  auto row = [](LogStore& s, const char* login, const char* pw, int64_t mtime) {
    s.putUser(UserRecord{login, pw, "c", "", mtime}).value();
  };
  const Case cases[] = {
      {"a flipped reset still resets",
       [&](LogStore& s) {
         row(s, "bob", "pw-b", 1);
         const uint64_t at = s.end;
         s.putUserReset().value();
         row(s, "carol", "pw-c", 2);
         return at;
       },
       "carol:pw-c"},
      {"a flipped reset as the last frame still resets",
       [&](LogStore& s) {
         row(s, "bob", "pw-b", 1);
         const uint64_t at = s.end;
         s.putUserReset().value();
         return at;
       },
       ""},
      {"a flipped newest row voids its login",
       [&](LogStore& s) {
         row(s, "bob", "old", 1);
         const uint64_t at = s.end;
         row(s, "bob", "new", 2);
         s.putArtifact(sha3raw("x"), "x").value();
         return at;
       },
       "amy:pw-a bob:damaged"},
      {"an older row written after the damage does not revive",
       [&](LogStore& s) {
         row(s, "bob", "old", 5);
         const uint64_t at = s.end;
         row(s, "bob", "new", 6);
         row(s, "bob", "old", 5);
         return at;
       },
       "amy:pw-a bob:damaged"},
      {"a newer row after the damage replaces it",
       [&](LogStore& s) {
         row(s, "bob", "old", 5);
         const uint64_t at = s.end;
         row(s, "bob", "new", 6);
         row(s, "bob", "newer", 7);
         return at;
       },
       "amy:pw-a bob:newer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    uint64_t at = 0;
    {
      LogStore s = LogStore::open(log.m, 2).value();
      at = c.write(s);
      ASSERT_TRUE(s.commit());
    }
    // The payload's first byte after the tag: the CRC fails, the checked
    // header still says which login (or a reset) the frame was.
    const size_t h = static_cast<unsigned char>(log.m.data[at + 5]);
    log.m.data[at + 22 + h + 1] ^= 0x40;
    {
      MemStorage ro = log.m.reopened();
      LogStore r = LogStore::openReadOnly(ro).value();
      EXPECT_EQ(users(r), c.want);
      // No sidecar can carry a damaged row for a later reader.
      if (c.want.find("damaged") != std::string::npos) {
        EXPECT_FALSE(r.serializeIndex());
      }
    }
    {
      LogStore a = LogStore::open(log.m, 2).value();
      EXPECT_EQ(users(a), c.want);
    }
    openAppendRead(log.m, log.stored, at);
    MemStorage ro = log.m.reopened();
    EXPECT_EQ(users(LogStore::openReadOnly(ro).value()), c.want);
  }
}

// ---- a commit whose sync and cut-back both fail -----------------------------------------

TEST(LogStoreDamage, FailedSyncAndCutLeaveNothingReadableAsCommitted) {
  Log log;
  const uint64_t good = log.m.data.size();
  {
    LogStore s = LogStore::open(log.m, 2).value();
    s.putArtifact(sha3raw("uncommitted one"), "uncommitted one").value();
    s.putUser(UserRecord{"mallory", "pw-m", "s", "", 9}).value();
    s.putArtifact(sha3raw("uncommitted two"), "uncommitted two").value();
    log.m.fail_sync = true;
    log.m.fail_truncate = true;
    EXPECT_EQ(s.commit().error(), Error::Storage);
    ASSERT_TRUE(s.commit_failure);
    EXPECT_TRUE(s.commit_failure->sync_failed);
    EXPECT_TRUE(s.commit_failure->cut_failed);
    EXPECT_FALSE(s.commit_failure->zero_failed);
    EXPECT_TRUE(s.poisoned);
    // The batch's bytes are zeros now: both opens end the log before them.
    ASSERT_GT(log.m.data.size(), good);
    EXPECT_EQ(log.m.data.find_first_not_of('\0', good), std::string::npos);
    {
      MemStorage ro = log.m.reopened();
      LogStore r = LogStore::openReadOnly(ro).value();
      EXPECT_EQ(r.end, good);
      EXPECT_EQ(read(r, "uncommitted one"), "<absent>");
      EXPECT_EQ(users(r), "amy:pw-a");
    }
    // A poisoned handle never commits, even once the disk is back.
    log.m.fail_sync = false;
    log.m.fail_truncate = false;
    EXPECT_EQ(s.commit().error(), Error::Storage);
    EXPECT_FALSE(s.commit_failure->sync_failed);
  }
  openAppendRead(log.m, log.stored);
  MemStorage ro = log.m.reopened();
  LogStore r = LogStore::openReadOnly(ro).value();
  EXPECT_EQ(read(r, "uncommitted two"), "<absent>");
  EXPECT_EQ(users(r), "amy:pw-a");
}

TEST(LogStoreDamage, PoisonedByAFailedAppendNeverCommits) {
  Log log;
  const uint64_t good = log.m.data.size();
  LogStore s = LogStore::open(log.m, 2).value();
  s.putArtifact(sha3raw("before the failure"), "before the failure").value();
  log.m.fail_append_after = 7;  // the next append writes 7 bytes, then fails
  log.m.fail_truncate = true;
  EXPECT_EQ(s.put(sha3raw("fails"), "fails").error(), Error::Storage);
  EXPECT_TRUE(s.poisoned);
  log.m.fail_truncate = false;
  EXPECT_EQ(s.commit().error(), Error::Storage);
  EXPECT_EQ(log.m.data.size(), good);  // the batch is cut back now
  openAppendRead(log.m, log.stored);
}

TEST(LogStoreDamage, WhenEvenTheZerosFailTheCommitSaysSo) {
  Log log;
  LogStore s = LogStore::open(log.m, 2).value();
  s.putArtifact(sha3raw("stays"), "stays").value();
  log.m.fail_sync = log.m.fail_truncate = log.m.fail_zero = true;
  EXPECT_EQ(s.commit().error(), Error::Storage);
  ASSERT_TRUE(s.commit_failure);
  EXPECT_TRUE(s.commit_failure->zero_failed);
}

}  // namespace
}  // namespace yot::logstore
