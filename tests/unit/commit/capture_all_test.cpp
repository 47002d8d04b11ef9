// Capturing a whole list of paths: the files the stat cache vouches for are
// decided on threads beside the caller's, every other one on the caller's
// thread in order. Whatever the threads decide, the outcome must be the one
// thread's: the same cards and blobs, notes, first failure, bytes appended
// to the store and stat cache left to write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <tuple>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/capture.hpp"
#include "commit/manifest.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::commit {
namespace {

using testutil::MemStorage;
using testutil::ScratchDir;
using tracking::Nanos;

constexpr int64_t kOld = 1'600'000'000;  // seconds: long before the cache was loaded
constexpr int64_t kNow = 1'700'000'000;  // seconds: when the cache was loaded

Nanos secs(int64_t s) { return Nanos(s) * 1'000'000'000; }

std::string hexOf(std::string_view bytes) { return digest::hex(digest::Algo::sha3_256, bytes); }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return char(std::toupper(uint8_t(c))); });
  return s;
}

// A checkout, its parent's files and blobs, and the rows of a stat cache.
struct Tree {
  ScratchDir dir;
  std::deque<std::string> held;       // the strings the base cards view
  std::vector<std::string> blobs;     // the parent's contents, stored in this order
  std::vector<artifact::FCard> base;  // sorted by name
  // Rows are recorded by a cache loaded later than the runs' one, so that
  // rows of files changed shortly before (or after) the runs' load exist.
  tracking::TreeStat rows = tracking::TreeStat::fromBytes(std::nullopt, secs(kNow + 1000));

  void mkdir(const std::string& rel) { ASSERT_TRUE(io::mkdirAt(dir.fd(), rel, 0755).has_value()); }
  void touch(const std::string& rel, int64_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(dir.fd(), rel.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  // The parent has `content` at `path`; its card spells the name in
  // `hash` when given.
  void parent(const std::string& path, const std::string& content, std::optional<std::string> hash = std::nullopt,
              bool executable = false) {
    blobs.push_back(content);
    artifact::FCard c;
    c.filename = held.emplace_back(path);
    c.hash = held.emplace_back(hash ? *hash : hexOf(content));
    if (executable) {
      c.perm = "x";
      c.mode = artifact::FileMode::executable;
    }
    base.push_back(c);
  }
  // The working file, with its time.
  void work(const std::string& path, const std::string& content, int64_t sec = kOld) {
    dir.put(path, content);
    touch(path, sec);
  }
  // A stat cache row for the working file as it stands, naming `content`.
  void row(const std::string& path, const std::string& content) {
    auto st = io::statAt(dir.fd(), path, false);
    ASSERT_TRUE(st.has_value()) << path;
    rows.note(path, Nanos(st->mtime_sec) * 1'000'000'000 + st->mtime_nsec, st->size, hexOf(content));
  }
  // A file the parent has, unchanged, with its row.
  void vouched(const std::string& path, const std::string& content, int64_t sec = kOld) {
    parent(path, content);
    work(path, content, sec);
    row(path, content);
  }
  void sortBase() {
    std::sort(base.begin(), base.end(),
              [](const artifact::FCard& x, const artifact::FCard& y) { return x.filename < y.filename; });
  }
};

// Everything one capture of a list leaves behind.
struct Outcome {
  std::vector<std::tuple<std::string, std::string, std::string, int>> cards;  // name, hash, perm, mode
  std::vector<logstore::Rid> rids;
  std::vector<std::tuple<std::string, uint64_t, int>> notes;
  std::optional<size_t> failed_at;
  size_t failure = 0;     // the variant's index
  bool symlink = false;   // for a file that is not regular
  std::string appended;   // the store's bytes
  std::string stat_file;  // the stat cache as it would be written
  bool stat_dirty = false;
  bool read_all = true;
  std::vector<logstore::Rid> not_cards;
  std::optional<std::string> checksum;
  size_t decided_apart = 0;  // compared apart

  bool operator==(const Outcome& o) const {
    return std::tie(cards, rids, notes, failed_at, failure, symlink, appended, stat_file, stat_dirty, read_all,
                    not_cards, checksum) == std::tie(o.cards, o.rids, o.notes, o.failed_at, o.failure, o.symlink,
                                                     o.appended, o.stat_file, o.stat_dirty, o.read_all, o.not_cards,
                                                     o.checksum);
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "cards:";
  for (auto& [n, h, p, m] : o.cards) os << " " << n << "=" << h.substr(0, 8) << p << m;
  os << "\nrids:";
  for (auto r : o.rids) os << " " << r;
  os << "\nnotes:";
  for (auto& [p, s, f] : o.notes) os << " " << p << "/" << s << "/" << f;
  os << "\nfailed at " << (o.failed_at ? std::to_string(*o.failed_at) : "-") << " kind " << o.failure
     << "\nstore " << o.appended.size() << " bytes, stat " << o.stat_file.size() << " bytes, read_all "
     << o.read_all << "\n";
  return os;
}

// Captures `paths` from a store holding the parent's blobs, as a commit
// does: the statuses preloaded, the stat cache loaded at kNow.
Outcome capture(const Tree& t, const std::vector<std::string>& paths, unsigned workers,
                const ContentPolicy& policy = {}, bool dry_run = false, CaptureRoom* room = nullptr) {
  Outcome out;
  MemStorage mem;
  logstore::LogStore store = std::move(*logstore::LogStore::open(mem, 2));
  for (const std::string& b : t.blobs) EXPECT_TRUE(store.putArtifact(digest::raw(digest::Algo::sha3_256, b), b));
  tracking::TreeStat stat = tracking::TreeStat::fromBytes(t.rows.encode(), secs(kNow));
  tracking::StatPreload preload;
  preload.start(t.dir.fd(), paths, 2);
  preload.wait();
  BlobIndex blobs(store, t.base);
  cli::Arena arena;
  std::vector<ContentNote> notes;
  StreamedChecksum sum;
  CaptureCache cache;
  cache.stat = &stat;
  cache.not_cards = &out.not_cards;
  CapturedList got = captureAll(arena, t.dir.fd(), store, paths, policy, blobs, notes, dry_run,
                                dry_run ? nullptr : &sum, cache, &preload, workers, room, 1);
  out.failed_at = got.failed_at;
  out.decided_apart = got.decided_apart;
  if (got.failed_at) {
    out.failure = got.failure.v.index();
    if (auto* nr = std::get_if<Capture::NotRegular>(&got.failure.v)) out.symlink = nr->symlink;
  } else {
    for (const auto& c : got.cards)
      out.cards.emplace_back(std::string(c.filename), std::string(c.hash.value_or("")),
                             std::string(c.perm.value_or("")), int(c.mode));
    out.rids = got.rids;
    out.checksum = sum.finalFor(got.cards);
  }
  for (const auto& n : notes) out.notes.emplace_back(n.path, n.size, int(n.fault));
  out.appended = mem.data;
  out.stat_file = stat.encode();
  out.stat_dirty = stat.dirty();
  out.read_all = cache.read_all;
  return out;
}

// The checkout every case below captures from: vouched files in a few
// directories, and one of each kind of file the threads must leave alone.
struct Checkout : Tree {
  std::vector<std::string> paths;  // the tracked paths of a commit, sorted

  Checkout() {
    for (auto d : {"a", "a/b", "c", "d", "d/dir"}) mkdir(d);
    for (int i = 0; i < 40; ++i) {
      const std::string dirname = i < 15 ? "a/" : i < 25 ? "a/b/" : "c/";
      vouched(dirname + "v" + std::to_string(100 + i), "vouched " + std::to_string(i) + "\n");
    }
    // Changed, with a different size; its row is of the old file.
    parent("a/changed", "old\n");
    work("a/changed", "old\n");
    row("a/changed", "old\n");
    work("a/changed", "changed!\n", kOld + 5);
    // Changed to CR/LF line ends, same size, same time: only the row's
    // time differs.
    parent("a/crlf", "x\ny\n");
    work("a/crlf", "x\ny\n", kOld);
    row("a/crlf", "x\ny\n");
    work("a/crlf", "x\r\ny", kOld + 1);
    // Only the execute bits changed: vouched, with an executable card.
    vouched("a/exec", "#!/bin/sh\n");
    EXPECT_EQ(::fchmodat(dir.fd(), "a/exec", 0755, 0), 0);
    // The executable bit dropped.
    parent("a/unexec", "run\n", std::nullopt, true);
    work("a/unexec", "run\n");
    row("a/unexec", "run\n");
    // The base card spells its name in capitals: vouched, with a copy of
    // the name in lower case.
    parent("a/upper", "upper\n", upper(hexOf("upper\n")));
    work("a/upper", "upper\n");
    row("a/upper", "upper\n");
    // Changed within the margin before the load: read, and not recorded.
    parent("c/margin", "m\n");
    work("c/margin", "mm\n", kNow - 1);
    // Unchanged but dated after the load: its row is not trusted.
    vouched("c/future", "future\n", kNow + 5);
    // Unchanged shortly before the load, with its row: vouched.
    vouched("c/recent", "recent\n", kNow - 1);
    // New content at a new path, and a file renamed from an old path
    // (its content is stored already, under the old path's card).
    work("c/new", "brand new\n");
    parent("c/oldname", "moved\n");
    work("c/renamed", "moved\n");
    row("c/renamed", "moved\n");
    // Binary content that changed; a row that names other content than
    // the parent's.
    parent("c/bin", "text\n");
    work("c/bin", std::string("b\0n", 3));
    parent("c/other", "parent's\n");
    work("c/other", "working\n");
    row("c/other", "working\n");
    // Entries that cannot be captured.
    parent("d/missing", "was here\n");
    parent("d/dir", "a file once\n");
    parent("d/link", "a file once\n");
    EXPECT_EQ(::symlinkat("../c/new", dir.fd(), "d/link"), 0);
    parent("d/fifo", "a file once\n");
    EXPECT_EQ(::mkfifoat(dir.fd(), "d/fifo", 0644), 0);
    sortBase();
    for (const auto& c : base) paths.emplace_back(c.filename);
    paths.emplace_back("c/new");
    paths.emplace_back("c/renamed");
    std::erase(paths, "c/oldname");
    std::sort(paths.begin(), paths.end());
  }

  // The tracked paths without the ones that cannot be captured.
  std::vector<std::string> capturable() const {
    std::vector<std::string> out;
    for (const auto& p : paths)
      if (!p.starts_with("d/")) out.push_back(p);
    return out;
  }
};

TEST(CaptureAll, ThreadsDecideTheVouchedFilesAndTheOutcomeIsOneThreads) {
  Checkout t;
  const std::vector<std::string> paths = t.capturable();
  const Outcome one = capture(t, paths, 0);
  ASSERT_FALSE(one.failed_at) << one;
  EXPECT_EQ(one.decided_apart, 0u);
  for (unsigned workers : {1u, 3u, 7u}) {
    const Outcome many = capture(t, paths, workers);
    EXPECT_EQ(many, one) << workers << " workers\n" << many << "one thread:\n" << one;
    // The 40 vouched files, the two whose execute bits changed and the one
    // vouched close to the load; the capitals, changed and new ones are
    // left to the caller's thread.
    EXPECT_EQ(many.decided_apart, 43u) << workers;
  }

  // What both found, where a fault in the shared rule would show.
  auto card = [&](std::string_view path) {
    for (const auto& c : one.cards)
      if (std::get<0>(c) == path) return c;
    ADD_FAILURE() << path;
    return one.cards.front();
  };
  EXPECT_EQ(std::get<2>(card("a/exec")), "x");
  EXPECT_EQ(std::get<2>(card("a/unexec")), "");
  EXPECT_EQ(std::get<1>(card("a/upper")), hexOf("upper\n"));
  EXPECT_EQ(std::get<1>(card("a/changed")), hexOf("changed!\n"));
  EXPECT_EQ(std::get<1>(card("c/other")), hexOf("working\n"));
  EXPECT_FALSE(one.read_all);
  // The notes of changed content, in path order: CR/LF, then binary.
  ASSERT_EQ(one.notes.size(), 2u) << one;
  EXPECT_EQ(std::get<0>(one.notes[0]), "a/crlf");
  EXPECT_EQ(std::get<0>(one.notes[1]), "c/bin");
  EXPECT_TRUE(one.stat_dirty);

  // Dry runs store nothing, through the threads or not.
  const Outcome dry = capture(t, paths, 3, {}, true);
  EXPECT_EQ(dry, capture(t, paths, 0, {}, true));
  EXPECT_GT(dry.decided_apart, 0u);

  // Without a stat cache every file is read, and the checksum is streamed.
  Checkout bare;
  bare.rows = tracking::TreeStat::fromBytes(std::nullopt, secs(kNow + 1000));
  const Outcome read_one = capture(bare, bare.capturable(), 0);
  const Outcome read_many = capture(bare, bare.capturable(), 3);
  EXPECT_EQ(read_many, read_one) << read_many << read_one;
  EXPECT_EQ(read_many.decided_apart, 0u);
  EXPECT_TRUE(read_one.checksum.has_value());
}

// A failure stops the capture at that path as with one thread: what came
// before it is stored and noted, what comes after is not, even where the
// threads have decided it already.
TEST(CaptureAll, TheFirstFailureStopsAtTheSamePath) {
  Checkout t;
  struct Case {
    const char* path;
    size_t kind;
    bool symlink;
  };
  const Case cases[] = {
      {"d/missing", Capture{Capture::Missing{}}.v.index(), false},
      {"d/dir", Capture{Capture::NotRegular{}}.v.index(), false},
      {"d/link", Capture{Capture::NotRegular{}}.v.index(), true},
      {"d/fifo", Capture{Capture::NotRegular{}}.v.index(), false},
      {"a/v100/under-a-file", Capture{Capture::Missing{}}.v.index(), false},
  };
  for (const Case& c : cases) {
    // The failing path in the middle of the list, after changed files and
    // before vouched ones.
    std::vector<std::string> paths = t.capturable();
    paths.push_back(c.path);
    std::sort(paths.begin(), paths.end());
    const Outcome one = capture(t, paths, 0);
    const Outcome many = capture(t, paths, 3);
    EXPECT_EQ(many, one) << c.path << "\n" << many << one;
    ASSERT_TRUE(one.failed_at) << c.path;
    EXPECT_EQ(paths[*one.failed_at], c.path);
    EXPECT_EQ(one.failure, c.kind) << c.path;
    EXPECT_EQ(one.symlink, c.symlink) << c.path;
  }

  // The content gate refuses the changed binary file; the CR/LF note
  // before it stays, nothing after it is stored.
  const ContentPolicy strict{"*.png", "", "", false};
  const Outcome one = capture(t, t.capturable(), 0, strict);
  EXPECT_EQ(capture(t, t.capturable(), 3, strict), one);
  ASSERT_TRUE(one.failed_at);
  EXPECT_EQ(t.capturable()[*one.failed_at], "c/bin");
  EXPECT_EQ(one.failure, Capture{Capture::ContentClass{}}.v.index());
  EXPECT_EQ(one.notes.size(), 1u);
}

// The lists made beforehand are taken when they are as long as the list of
// paths, and made afresh otherwise.
TEST(CaptureAll, ListsMadeBeforehand) {
  {
    CaptureRoom room;
    room.start(kVouchMinPaths);
    auto [cards, rids] = room.take();
    EXPECT_EQ(cards.size(), kVouchMinPaths);
    EXPECT_EQ(rids, std::vector<logstore::Rid>(kVouchMinPaths, 0));
    EXPECT_TRUE(std::all_of(cards.begin(), cards.end(), [](const artifact::FCard& c) { return c.filename.empty(); }));
  }
  {
    CaptureRoom small;
    small.start(kVouchMinPaths - 1);
    EXPECT_TRUE(small.take().first.empty());
  }
  {
    CaptureRoom left;  // started, never taken: the maker is waited for
    left.start(kVouchMinPaths);
  }
  Checkout t;
  const std::vector<std::string> paths = t.capturable();
  const Outcome one = capture(t, paths, 0);
  CaptureRoom wrong;
  wrong.start(kVouchMinPaths);
  EXPECT_EQ(capture(t, paths, 3, {}, false, &wrong), one);
}

// A list that is not strictly ascending is captured by the caller's thread
// alone: a path given twice is decided by what the first capture noted.
TEST(CaptureAll, AListOutOfOrderIsLeftToOneThread) {
  Checkout t;
  for (auto paths : {std::vector<std::string>{"a/changed", "a/changed", "a/v100", "a/v101"},
                     std::vector<std::string>{"a/v101", "a/v100", "c/new"},
                     std::vector<std::string>{"a/v100", "a/v101", "a/v101"}}) {
    const Outcome one = capture(t, paths, 0);
    const Outcome many = capture(t, paths, 3);
    EXPECT_EQ(many, one) << many << one;
    EXPECT_EQ(many.decided_apart, 0u);
  }
}

}  // namespace
}  // namespace yot::commit
