// The replacement split in two: what a prepared temporary becomes when it is
// dropped, when its finish fails, when it succeeds, and a directory that
// refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/io.hpp"
#include "workspace/checkout_testutil.hpp"

namespace io = yot::io;
using yot::testutil::ScratchDir;

namespace {

std::vector<std::string> names(const ScratchDir& d) {
  auto n = io::listDir(d.fd());
  if (!n) return {};
  std::vector<std::string> out(n->begin(), n->end());
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t modeOf(const ScratchDir& d, const std::string& name) {
  auto st = io::statAt(d.fd(), name, false);
  return st ? st->mode & 07777 : 0;
}

// Faults off again whatever the test's outcome.
struct FaultsOff {
  ~FaultsOff() { io::injectMutationFault(0); }
};

}  // namespace

// Every way a prepared replacement ends without its rename: the temporary
// goes, the old file stays as it was.
TEST(IoPreparedReplace, AnUnfinishedReplacementLeavesTheOldFileAndNoTemporary) {
  enum class End { dropped, moved_then_dropped, writer_fails, write_fault, sync_fault, rename_fault };
  for (End end : {End::dropped, End::moved_then_dropped, End::writer_fails, End::write_fault, End::sync_fault,
                  End::rename_fault}) {
    SCOPED_TRACE(static_cast<int>(end));
    FaultsOff off;
    ScratchDir d;
    d.put("f", "old");
    io::ReplaceOps ops;
    {
      auto p = io::prepareReplace(d.fd(), "f", io::ReplaceOptions{}, ops);
      ASSERT_TRUE(p);
      EXPECT_TRUE(p->pending());
      EXPECT_EQ(names(d).size(), 2u) << "the temporary is there once prepared";
      std::optional<io::PreparedReplace> moved;
      io::Result<void> r;
      const auto write_new = [](int fd) { return io::writeAll(fd, "new"); };
      switch (end) {
        case End::dropped:
          break;
        case End::moved_then_dropped:
          moved.emplace(std::move(*p));
          EXPECT_FALSE(p->pending());
          EXPECT_TRUE(moved->pending());
          break;
        case End::writer_fails:
          r = io::finishReplace(*p, [](int fd) -> io::Result<void> {
            if (auto w = io::writeAll(fd, "part"); !w) return w;
            return std::unexpected(io::fromErrno(ENOSPC));
          });
          break;
        case End::write_fault:
          io::injectMutationFault(1, false, ENOSPC);
          r = io::finishReplace(*p, write_new);
          break;
        case End::sync_fault:
          io::injectMutationFault(2, false, EIO);  // the write, then the sync
          r = io::finishReplace(*p, write_new);
          break;
        case End::rename_fault:
          io::injectMutationFault(3, false, EXDEV);  // the write, the sync, then the rename
          r = io::finishReplace(*p, write_new);
          break;
      }
      if (end != End::dropped && end != End::moved_then_dropped) {
        EXPECT_FALSE(r.has_value());
        EXPECT_FALSE(p->pending()) << "a failed finish spends the replacement";
        EXPECT_FALSE(io::finishReplace(*p, write_new).has_value()) << "and it cannot be finished again";
      }
      io::injectMutationFault(0);
    }
    EXPECT_EQ(names(d), std::vector<std::string>{"f"}) << "a temporary was left behind";
    EXPECT_EQ(d.get("f"), "old");
  }
}

// A finished replacement puts the new bytes in place under the mode asked:
// the exact mode when asked for, else the old file's, else the mode given
// (under the umask) for a new file.
TEST(IoPreparedReplace, AFinishedReplacementTakesTheModeAsked) {
  struct Case {
    const char* what;
    std::optional<uint32_t> old_mode;  // absent: no old file
    uint32_t mode;
    bool exact;
    uint32_t want;
  };
  const Case cases[] = {
      {"exact over an old file", 0600, 0751, true, 0751},
      {"exact for a new file", std::nullopt, 0640, true, 0640},
      {"exact with bits a umask clears", std::nullopt, 0666, true, 0666},
      {"the old file's bits survive", 0600, 0644, false, 0600},
      {"the old file's odd bits survive", 0705, 0644, false, 0705},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    if (c.old_mode) {
      d.put("f", "old");
      auto fd = io::openAt(d.fd(), "f", io::read_only);
      ASSERT_TRUE(fd);
      ASSERT_TRUE(io::chmodFd(fd->get(), *c.old_mode));
    }
    io::ReplaceOps ops;
    io::ReplaceOptions options;
    options.mode = c.mode;
    options.exact_mode = c.exact;
    auto p = io::prepareReplace(d.fd(), "f", options, ops);
    ASSERT_TRUE(p);
    // Until the rename the target is the old file (or none).
    if (c.old_mode) {
      EXPECT_EQ(d.get("f"), "old");
    }
    ASSERT_TRUE(io::finishReplace(*p, [](int fd) { return io::writeAll(fd, "new"); }));
    EXPECT_FALSE(p->pending());
    EXPECT_EQ(d.get("f"), "new");
    EXPECT_EQ(modeOf(d, "f"), c.want);
    EXPECT_EQ(names(d), std::vector<std::string>{"f"});
  }
}

// A directory that refuses the temporary fails the preparation itself,
// before anything is written, and leaves nothing behind; so does a
// temporary name already taken, which is never written over.
TEST(IoPreparedReplace, ADirectoryThatRefusesTheTemporaryFailsAtPrepare) {
  for (int error : {EACCES, EROFS, ENOSPC}) {
    SCOPED_TRACE(error);
    FaultsOff off;
    ScratchDir d;
    d.put("f", "old");
    io::ReplaceOps ops;
    io::injectMutationFault(1, true, error);
    auto p = io::prepareReplace(d.fd(), "f", io::ReplaceOptions{}, ops);
    io::injectMutationFault(0);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().code, error);
    EXPECT_EQ(names(d), std::vector<std::string>{"f"});
    EXPECT_EQ(d.get("f"), "old");
  }
  ScratchDir d;
  d.put("f", "old");
  d.put("f.tmp", "someone else's");
  io::ReplaceOps ops;
  io::ReplaceOptions options;
  options.temp_name = "f.tmp";
  auto p = io::prepareReplace(d.fd(), "f", options, ops);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, EEXIST);
  EXPECT_EQ(d.get("f.tmp"), "someone else's");
  EXPECT_EQ(d.get("f"), "old");
}

// The finish in its two steps: a written temporary waits beside the old
// file until it is committed, and one dropped uncommitted goes; a commit
// needs a written temporary and is made once.
TEST(IoPreparedReplace, AWrittenReplacementTakesThePlaceOnlyWhenCommitted) {
  const auto write_new = [](int fd) { return io::writeAll(fd, "new"); };
  ScratchDir d;
  d.put("f", "old");
  io::ReplaceOps ops;
  {
    auto p = io::prepareReplace(d.fd(), "f", io::ReplaceOptions{}, ops);
    ASSERT_TRUE(p);
    EXPECT_FALSE(io::commitPrepared(*p).has_value()) << "nothing written yet";
    ASSERT_TRUE(io::writePrepared(*p, write_new));
    EXPECT_TRUE(p->pending());
    EXPECT_EQ(d.get("f"), "old");
    EXPECT_EQ(names(d).size(), 2u);
    std::optional<io::PreparedReplace> moved;
    moved.emplace(std::move(*p));
    EXPECT_FALSE(p->pending());
    EXPECT_TRUE(moved->pending());
  }
  EXPECT_EQ(names(d), std::vector<std::string>{"f"}) << "a written temporary was left behind";
  EXPECT_EQ(d.get("f"), "old");

  auto p = io::prepareReplace(d.fd(), "f", io::ReplaceOptions{}, ops);
  ASSERT_TRUE(p);
  ASSERT_TRUE(io::writePrepared(*p, write_new));
  ASSERT_TRUE(io::commitPrepared(*p));
  EXPECT_FALSE(p->pending());
  EXPECT_EQ(d.get("f"), "new");
  EXPECT_EQ(names(d), std::vector<std::string>{"f"});
  EXPECT_FALSE(io::commitPrepared(*p).has_value()) << "a commit is made once";
  EXPECT_FALSE(io::writePrepared(*p, write_new).has_value());
}
