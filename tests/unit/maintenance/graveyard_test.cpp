// The graveyard file: a round trip, every refusal of the reader, the
// writer's limits, the deletion of an empty graveyard and the file's mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "maintenance/graveyard.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::graveyard {
namespace {

using testutil::ScratchDir;

// Two events chosen for their edges: names of 20 and of 32 bytes, an artifact with no content, a
// negative time, an empty reason and an event with no artifacts. The ids leave a gap, so that an
// id can't be mistaken for a position.
std::vector<Event> sample() {
  static const std::string a(20, 'a'), b(32, 'b'), content = "bytes\n";
  Event e1{3, 1700000000, "a build tree", {{a, content}, {b, ""}}};
  Event e2{7, -5, "", {}};
  return {e1, e2};
}

// The image with its CRC made right again after a change.
std::string resealed(std::string image) {
  // The last four bytes are the old checksum. They go first, because the new one covers just what
  // stands before it. The image must hold at least four bytes, or the size wraps around.
  image.resize(image.size() - 4);
  bytes::put32(image, crc32::Crc32::hash(image));
  return image;
}

TEST(Graveyard, RoundTripAndNextId) {
  ScratchDir dir;
  const auto events = sample();
  ASSERT_TRUE(write(dir.fd(), events, {}));
  auto back = read(dir.fd());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->events.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Event &w = events[i], &g = back->events[i];
    EXPECT_EQ(g.id, w.id);
    EXPECT_EQ(g.when, w.when);
    EXPECT_EQ(g.reason, w.reason);
    ASSERT_EQ(g.artifacts.size(), w.artifacts.size());
    for (size_t k = 0; k < w.artifacts.size(); ++k) {
      EXPECT_EQ(g.artifacts[k].hash, w.artifacts[k].hash);
      EXPECT_EQ(g.artifacts[k].bytes, w.artifacts[k].bytes);
    }
  }
  // The six bytes of "bytes\n" plus none for the empty artifact; the names don't count.
  EXPECT_EQ(back->events[0].size(), 6u);
  // One past the highest id, 7, and not one past the count, which would give 3.
  EXPECT_EQ(nextId(back->events), 8u);
  EXPECT_EQ(nextId({}), 1u);
}

TEST(Graveyard, ReaderRefusals) {
  const std::string good = encode(sample()).value();
  std::string empty_file = "yotgrave";
  empty_file += char(1);
  bytes::put32(empty_file, 0);
  // Magic 8, version 1, count 4 and checksum 4 make the 17 bytes checked below.
  bytes::put32(empty_file, crc32::Crc32::hash(empty_file));
  ASSERT_EQ(empty_file.size(), 17u);
  // Offset of the first event's reason length: header 13, id 4, when 8.
  constexpr size_t kReasonLen = 13 + 12;
  struct Case {
    const char* name;
    std::string image;
    std::optional<size_t> events;  // none: Corrupt
  };
  // Resealed images carry a right checksum, so their refusal has to come from the field that was
  // changed. Numbers are stored low byte first: 1, 1 at offset 9 reads as 1 + 256 = 257. The first
  // name length sits at 25 + 2 + 12 + 4 = 43, after the reason and the artifact count, so a cut at
  // 60 leaves 16 of the name's 20 bytes. The "1234" put after that cut is only there for resealed
  // to take off.
  std::vector<Case> cases = {
      {"the smallest file", empty_file, 0},
      {"a sample", good, 2},
      {"flipped last byte", [&] { auto s = good; s.back() ^= 1; return s; }(), std::nullopt},
      {"version 2", [&] { auto s = good; s[8] = 2; return resealed(s); }(), std::nullopt},
      {"another magic", [&] { auto s = good; s[0] = 'Y'; return resealed(s); }(), std::nullopt},
      {"count 257", [&] { auto s = good; s[9] = 1, s[10] = 1; return resealed(s); }(), std::nullopt},
      {"count one too many", [&] { auto s = good; s[9] = 3; return resealed(s); }(), std::nullopt},
      {"reason length 257", [&] { auto s = good; s[kReasonLen] = 1, s[kReasonLen + 1] = 1; return resealed(s); }(),
       std::nullopt},
      {"a trailing byte", [&] { auto s = good; s.insert(s.size() - 4, 1, 'x'); return resealed(s); }(), std::nullopt},
      {"a zero name length", [&] { auto s = good; s[kReasonLen + 2 + 12 + 4] = 0; return resealed(s); }(),
       std::nullopt},
      {"cut inside an artifact", [&] { auto s = good.substr(0, 60); s += "1234"; return resealed(s); }(),
       std::nullopt},
  };
  // Each length under the 17 byte minimum except 0, since an empty file reads as a graveyard
  // without events.
  for (size_t n = 1; n <= 16; ++n) cases.push_back({"short file", good.substr(0, n), std::nullopt});
  for (const Case& k : cases) {
    // The size tells the sixteen "short file" cases apart in a failure.
    SCOPED_TRACE(std::string(k.name) + " (" + std::to_string(k.image.size()) + " bytes)");
    auto r = parse(k.image);
    if (k.events) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), *k.events);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), Error::Corrupt);
    }
  }
}

TEST(Graveyard, MissingEmptyAndUnreadableFiles) {
  ScratchDir dir;
  auto none = read(dir.fd());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->events.empty());
  dir.put(std::string(filename), "");
  auto empty = read(dir.fd());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->events.empty());
  dir.put(std::string(filename), "yotgr");
  ASSERT_FALSE(read(dir.fd()));
  EXPECT_EQ(read(dir.fd()).error(), Error::Corrupt);
  // The file has to go before a directory can take its name. A directory there is a Storage error,
  // as its bytes can't be read at all, while the five bytes above were read and found Corrupt.
  ASSERT_TRUE(io::unlinkAt(dir.fd(), std::string(filename)));
  ASSERT_TRUE(io::mkdirAt(dir.fd(), std::string(filename), 0700));
  ASSERT_FALSE(read(dir.fd()));
  EXPECT_EQ(read(dir.fd()).error(), Error::Storage);
}

TEST(Graveyard, WriterLimitsAndDeletion) {
  ScratchDir dir;
  // A reason over 256 bytes is cut to its first 256.
  const std::string long_reason(300, 'r');
  std::vector<Event> one = {{1, 0, long_reason, {}}};
  ASSERT_TRUE(write(dir.fd(), one, {}));
  EXPECT_EQ(read(dir.fd()).value().events.at(0).reason, long_reason.substr(0, 256));
  // 257 events: Full, and the file stays as it was.
  const std::string before = dir.get(std::string(filename));
  std::vector<Event> many(257);
  for (uint32_t i = 0; i < many.size(); ++i) many[i].id = i + 1;
  auto full = write(dir.fd(), many, {});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), Error::Full);
  EXPECT_EQ(dir.get(std::string(filename)), before);
  // Leaves 256 events, the largest count the writer takes.
  many.pop_back();
  EXPECT_TRUE(write(dir.fd(), many, {}));
  EXPECT_EQ(read(dir.fd()).value().events.size(), 256u);
  // No events: the file goes, also when it is not there.
  EXPECT_TRUE(write(dir.fd(), {}, {}));
  EXPECT_FALSE(dir.exists(std::string(filename)));
  EXPECT_TRUE(write(dir.fd(), {}, {}));
}

TEST(Graveyard, TakesTheModeGiven) {
  ScratchDir dir;
  const auto events = sample();
  for (uint32_t mode : {0600u, 0640u}) {
    // The second pass writes over the file the first one left with 0600, so finding 0640 shows
    // that the mode given wins over the mode of the file replaced.
    ASSERT_TRUE(write(dir.fd(), events, {mode, std::nullopt}));
    EXPECT_EQ(io::statAt(dir.fd(), std::string(filename), false).value().mode & 07777, mode);
  }
}

}  // namespace
}  // namespace yot::graveyard
