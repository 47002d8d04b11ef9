// Blobs too large to hold go to fast-import in pieces read from the store:
// the stream is byte for byte the one written with every blob held whole,
// and a blob that no longer reads back as it was checked stops the stream
// as an unreadable blob, naming its path.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "artifact/wirename.hpp"
#include "base/io.hpp"
#include "foreign/git/git_export_impl.hpp"
#include "foreign/git/git_fast_import.hpp"
#include "model/repository_fixture.hpp"

namespace yot::git::git_export_impl {
namespace {

namespace fi = git_fast_import;
using repository::testing::checkinText;
using repository::testing::Ci;
using repository::testing::Repo;
using repository::testing::sha3hex;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class ExportTranslate : public ::testing::Test {
 protected:
  void SetUp() override {
    big = randomBytes(300000, 1);
    const std::string big2 = randomBytes(200000, 2);
    store.append({big, big2, "small\n"});
    Ci root;
    root.date = "2024-01-01T00:00:00";
    root.files["big.bin"] = sha3hex(big);
    root.files["small"] = sha3hex("small\n");
    root.tags = {"*branch * trunk", "*sym-trunk *"};
    const std::string r = store.put(checkinText(root));
    Ci next;
    next.date = "2024-01-02T00:00:00";
    next.parents = {r};
    next.files["big.bin"] = sha3hex(big2);
    next.files["small"] = sha3hex("small\n");
    next.files["also"] = sha3hex(big);
    store.put(checkinText(next));
    ASSERT_TRUE(repo.open(store.fd(), false, repocache::LoadMode::full, checkout::StoreAt::here));
  }

  // The stream of every check-in in plan order, blobs over `limit` bytes
  // sent in pieces; how many went so.
  std::string streamWith(uint64_t limit, size_t& in_pieces) {
    Translator t("example.org");
    t.setWholeBlobLimit(limit);
    std::string stream;
    fi::StringOut out(stream);
    fi::Writer w;
    in_pieces = 0;
    for (Rid rid : plan(repo.state(), [](std::string_view) { return false; })) {
      auto tc = t.translateCommit(repo, rid);
      EXPECT_TRUE(tc);
      if (!tc) return stream;
      in_pieces += tc->in_pieces.size();
      for (size_t i = 0; i < tc->events.size(); ++i) EXPECT_TRUE(t.writeEventOf(repo, w, out, *tc, i));
    }
    return stream;
  }

  Repo store;
  repository::Repository repo;
  std::string big;
};

TEST_F(ExportTranslate, BlobsInPiecesGiveTheStreamOfWholeBlobs) {
  size_t whole_count = 0, pieces_count = 0;
  const std::string whole = streamWith(uint64_t{1} << 20, whole_count);
  const std::string pieces = streamWith(1000, pieces_count);
  EXPECT_EQ(whole_count, 0u);
  EXPECT_EQ(pieces_count, 2u);  // the same content under two paths is sent once
  EXPECT_EQ(pieces, whole);
  EXPECT_NE(whole.find(big), std::string::npos);
}

TEST_F(ExportTranslate, ABlobThatNoLongerReadsBackStopsTheStream) {
  Translator t("example.org");
  t.setWholeBlobLimit(1000);
  const std::vector<Rid> todo = plan(repo.state(), [](std::string_view) { return false; });
  ASSERT_EQ(todo.size(), 2u);
  auto tc = t.translateCommit(repo, todo.front());
  ASSERT_TRUE(tc);
  ASSERT_EQ(tc->in_pieces.size(), 1u);
  // The checked blob's frame is damaged before it is sent.
  auto log = repo.logStore();
  ASSERT_TRUE(log);
  std::array<char, 32> buffer;
  const auto rid = (*log)->lookup(*artifact::decodeWireName(sha3hex(big), buffer));
  ASSERT_TRUE(rid);
  const uint64_t at = (*log)->entry(*rid).offset + 100;
  auto f = io::openAt(store.fd(), ".yot", io::read_write);
  ASSERT_TRUE(f);
  std::string b(1, '\0');
  ASSERT_TRUE(io::pread(f->get(), b, at));
  b[0] = static_cast<char>(b[0] ^ 1);
  ASSERT_TRUE(io::pwriteAll(f->get(), b, at));

  std::string stream;
  fi::StringOut out(stream);
  fi::Writer w;
  bool stopped = false;
  for (size_t i = 0; i < tc->events.size() && !stopped; ++i) {
    auto r = t.writeEventOf(repo, w, out, *tc, i);
    if (!r) {
      EXPECT_EQ(r.error(), std::nullopt);
      stopped = true;
    }
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(t.fault().path, "big.bin");
}

}  // namespace
}  // namespace yot::git::git_export_impl
