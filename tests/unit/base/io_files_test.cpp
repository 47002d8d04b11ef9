// Whole-file replacement under injected faults, the regular-file open, link
// resolution and the search path of children.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io.hpp"
#include "workspace/checkout_testutil.hpp"

namespace io = yot::io;
using yot::testutil::ScratchDir;

namespace {

// Fails the chosen step once; every other call goes to the system.
class FaultyOps final : public io::ReplaceOps {
 public:
  enum class Step { none, write, file_sync, dir_open, dir_sync, rename };
  explicit FaultyOps(Step s) : step_(s) {}
  int unlinks = 0;

  io::Result<void> write(int fd, std::string_view bytes) override {
    if (step_ == Step::write) return failure(ENOSPC);
    return ReplaceOps::write(fd, bytes);
  }
  io::Result<void> fsync(int fd) override {
    auto st = io::fstat(fd);
    const bool is_dir = st && st->isDirectory();
    if (step_ == (is_dir ? Step::dir_sync : Step::file_sync)) return failure(EIO);
    return ReplaceOps::fsync(fd);
  }
  io::Result<void> rename(int dir, const std::string& from, const std::string& to) override {
    if (step_ == Step::rename) return failure(EXDEV);
    return ReplaceOps::rename(dir, from, to);
  }
  io::Result<io::Fd> openDir(int dir, const std::string& name) override {
    if (step_ == Step::dir_open) return std::unexpected(io::fromErrno(EMFILE));
    return ReplaceOps::openDir(dir, name);
  }
  io::Result<void> unlink(int dir, const std::string& name) override {
    ++unlinks;
    return ReplaceOps::unlink(dir, name);
  }

 private:
  static std::unexpected<io::Error> failure(int e) { return std::unexpected(io::fromErrno(e)); }
  Step step_;
};

size_t entries(const ScratchDir& d) {
  auto names = io::listDir(d.fd());
  return names ? names->size() : 0;
}

}  // namespace

// A failure before the rename leaves the old file and no temporary; one
// after it (the directory sync) is reported although the new bytes stand.
TEST(IoAtomicReplace, EveryFailingStepIsReportedAndCleansUp) {
  using S = FaultyOps::Step;
  struct Case {
    S step;
    bool new_content_in_place;
  };
  for (Case c : {Case{S::write, false}, Case{S::file_sync, false}, Case{S::rename, false},
                 Case{S::dir_open, true}, Case{S::dir_sync, true}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    ScratchDir d;
    d.put("f", "old");
    FaultyOps ops(c.step);
    auto r = io::atomicReplace(d.fd(), "f", "new", 0644, true, false, ops);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(d.get("f"), c.new_content_in_place ? "new" : "old");
    EXPECT_EQ(entries(d), 1u) << "a temporary file was left behind";
    EXPECT_EQ(ops.unlinks, c.new_content_in_place ? 0 : 1);
  }
}

TEST(IoAtomicReplace, WithoutFaultsReplacesAndKeepsTheMode) {
  ScratchDir d;
  d.put("f", "old");
  auto fd = io::openAt(d.fd(), "f", io::read_only);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(io::chmodFd(fd->get(), 0600));
  FaultyOps ops(FaultyOps::Step::none);
  ASSERT_TRUE(io::atomicReplace(d.fd(), "f", "new", 0666, true, false, ops));
  EXPECT_EQ(d.get("f"), "new");
  auto st = io::statAt(d.fd(), "f", false);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode & 07777, 0600u);
  EXPECT_EQ(entries(d), 1u);
}

// A FIFO, a directory or a link where a file belongs is refused at once.
TEST(IoOpenRegular, RefusesWhatIsNoRegularFileWithoutBlocking) {
  ScratchDir d;
  d.put("plain", "x");
  ASSERT_EQ(::mkfifoat(d.fd(), "fifo", 0644), 0);
  ASSERT_TRUE(io::mkdirAt(d.fd(), "dir"));
  ASSERT_TRUE(io::symlinkAt("plain", d.fd(), "link"));
  EXPECT_TRUE(io::openRegularAt(d.fd(), "plain", io::read_only));
  EXPECT_TRUE(io::openRegularAt(d.fd(), "link", io::read_only));
  EXPECT_EQ(io::openRegularAt(d.fd(), "link", io::no_follow).error().kind, io::ErrorKind::symlink);
  for (const char* name : {"fifo", "dir"}) {
    EXPECT_EQ(io::openRegularAt(d.fd(), name, io::read_only).error().kind,
              io::ErrorKind::not_regular)
        << name;
    EXPECT_EQ(io::readFileAt(d.fd(), name).error().kind, io::ErrorKind::not_regular) << name;
  }
  EXPECT_EQ(io::openRegularAt(d.fd(), "fifo", io::read_write).error().kind,
            io::ErrorKind::not_regular);
  EXPECT_EQ(io::openRegularAt(d.fd(), "fifo", io::write_only).error().kind,
            io::ErrorKind::not_regular);
}

// The descriptor of a regular file blocks again and keeps exactly the status
// flags asked for: an append stays an append, nothing else is left on.
TEST(IoOpenRegular, TheDescriptorBlocksAgainWithTheFlagsAskedFor) {
  ScratchDir d;
  d.put("plain", "x");
  struct Case {
    uint32_t flags;
    int want;
  };
  for (const Case c : {Case{io::read_only, 0}, Case{io::no_follow, 0}, Case{io::read_write, 0},
                       Case{io::write_only | io::append, O_APPEND}, Case{io::read_write | io::append, O_APPEND},
                       Case{io::read_only | io::non_block, 0}}) {
    auto fd = io::openRegularAt(d.fd(), "plain", c.flags);
    ASSERT_TRUE(fd) << c.flags;
    const int fl = ::fcntl(fd->get(), F_GETFL);
    ASSERT_GE(fl, 0);
    EXPECT_EQ(fl & (O_NONBLOCK | O_APPEND | O_DIRECT | O_NOATIME), c.want) << c.flags;
  }
  // An append really lands at the end.
  auto fd = io::openRegularAt(d.fd(), "plain", io::write_only | io::append);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::pwrite(fd->get(), "y", 1, 0), 1);
  EXPECT_EQ(*io::readFileAt(d.fd(), "plain"), "xy");
}

// A whole file comes back byte for byte at every size around the short
// string's room and the read sizes, and one over the limit is refused.
TEST(IoReadFile, ReadsWholeFilesOfEverySizeAndHonoursTheLimit) {
  ScratchDir d;
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(20), size_t(4095), size_t(4096),
                      size_t(65536), size_t(65537), size_t(300001)}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 251);
    const std::string name = "f" + std::to_string(size);
    d.put(name, bytes);
    auto got = io::readFileAt(d.fd(), name);
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, bytes) << size;
    auto regular = io::readRegularAt(d.fd(), name, size);
    ASSERT_TRUE(regular) << size;
    EXPECT_EQ(*regular, bytes) << size;
    if (size > 0) {
      EXPECT_EQ(io::readRegularAt(d.fd(), name, size - 1).error().code, EFBIG) << size;
    }
  }
}

TEST(IoFinalLinkTarget, FollowsChainsRelativeToEachLink) {
  ScratchDir d;
  ASSERT_TRUE(io::mkdirAt(d.fd(), "real"));
  d.put("real/settings", "x");
  ASSERT_TRUE(io::symlinkAt("real/settings", d.fd(), "hop"));
  ASSERT_TRUE(io::symlinkAt(d.path() + "/hop", d.fd(), "start"));
  ASSERT_TRUE(io::symlinkAt("loop", d.fd(), "loop"));
  EXPECT_EQ(io::finalLinkTarget(d.path() + "/start").value(), d.path() + "/real/settings");
  EXPECT_EQ(io::finalLinkTarget(d.path() + "/absent").value(), d.path() + "/absent");
  EXPECT_EQ(io::finalLinkTarget(d.path() + "/loop").error().kind, io::ErrorKind::symlink);
}

// With PATH unset a bare name is looked up on the system's default path,
// never in the working directory.
TEST(IoFindOnPath, UnsetPathUsesTheDefaultSearchPath) {
  const std::string def = io::defaultSearchPath();
  EXPECT_FALSE(def.empty());
  EXPECT_EQ(def.find("::"), std::string::npos);
  EXPECT_FALSE(def.starts_with(':'));
  auto sh = io::findOnPath("sh", std::nullopt);
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->starts_with('/'));

  ScratchDir d;
  d.put("only-here-tool", "#!/bin/sh\n");
  auto fd = io::openAt(d.fd(), "only-here-tool", io::read_only);
  ASSERT_TRUE(fd && io::chmodFd(fd->get(), 0755));
  auto old = io::currentDirectory();
  ASSERT_TRUE(old);
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  EXPECT_FALSE(io::findOnPath("only-here-tool", std::nullopt));
  EXPECT_TRUE(io::findOnPath("only-here-tool", std::string_view("")));
  ASSERT_EQ(::chdir(old->c_str()), 0);
}
