// Thin RAII wrappers over the POSIX services the program uses: file
// descriptors, directory handles with openat-relative operations that never
// follow symbolic links, positional I/O, fsync, flock, rename, child
// processes, the clock and secure random bytes. Code outside this module does
// not call raw POSIX for files and processes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace yot::io {

// A file-system failure, reduced to the classes the program words
// differently. `code` keeps the errno for callers that must branch on it.
enum class ErrorKind : uint8_t {
  permission_denied,
  no_space,
  not_found,
  read_only,
  exists,
  not_directory,
  is_directory,
  symlink,      // a path component is a symbolic link where none may be
  would_block,  // a non-blocking lock is held elsewhere
  interrupted,
  name_too_long,
  too_large,    // a file over the caller's limit
  not_regular,  // a FIFO, device, socket or directory where a file belongs
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  int code = 0;  // errno
};

Error fromErrno(int e);
// The fixed phrase for a failure: "permission denied", "no space left on
// device", "disk quota exceeded", "no such file or directory", "read-only
// file system", "file name too long", "not a regular file", "file too
// large", else "input/output error".
std::string_view phrase(const Error& e);

template <typename T>
using Result = std::expected<T, Error>;

// An owned file descriptor; closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports a failed close (which can carry a deferred write
  // error on some file systems).
  Result<void> close();

 private:
  int fd_ = -1;
};

struct Stat {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t mode = 0;  // st_mode, type bits included
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  int64_t ctime_sec = 0;
  int64_t ctime_nsec = 0;
  uint32_t uid = 0;  // owner
  bool isRegular() const;
  bool isDirectory() const;
  bool isSymlink() const;
  bool isExecutable() const;  // any execute bit on a regular file
};

// ---- descriptor operations -------------------------------------------------

Result<size_t> read(int fd, std::span<char> buf);          // one read, retried on EINTR
Result<size_t> pread(int fd, std::span<char> buf, uint64_t off);  // loops until full or EOF
Result<void> writeAll(int fd, std::string_view bytes);
Result<void> pwriteAll(int fd, std::string_view bytes, uint64_t off);
Result<std::string> readToEnd(int fd, uint64_t limit = UINT64_MAX);
Result<void> fsync(int fd);
Result<void> truncate(int fd, uint64_t size);
Result<Stat> fstat(int fd);
bool isTerminal(int fd);

// The echo of the terminal on a descriptor switched off for the guard's
// life: pending input is discarded first, and the attributes as they were
// are put back when the guard goes. While echo is off, SIGINT, SIGTERM,
// SIGHUP and SIGTSTP put the attributes back before they take effect
// (after a stop is continued, echo goes off again). One guard at a time.
class EchoOff {
 public:
  // None when `fd` is not a terminal or echo could not be switched off.
  static std::optional<EchoOff> engage(int fd);
  EchoOff(EchoOff&& o) noexcept : active_(o.active_) { o.active_ = false; }
  EchoOff& operator=(EchoOff&&) = delete;
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff();

 private:
  EchoOff() = default;
  bool active_ = false;
};

enum class LockMode : uint8_t { exclusive_wait, exclusive_try, shared_wait };
Result<void> lock(int fd, LockMode mode);
// Releases the lock `lock` took on `fd`, which stays open.
Result<void> unlock(int fd);

// Pages mapped with mmap, unmapped when their owner dies; moving hands
// them over (an assignment swaps, so the pages the target held go when the
// source dies). The owner behind the two kinds below, which differ only in
// how their pages are made and shown.
class MappedPages {
 protected:
  MappedPages() = default;
  MappedPages(MappedPages&& o) noexcept : addr_(std::exchange(o.addr_, nullptr)), len_(std::exchange(o.len_, 0)) {}
  MappedPages& operator=(MappedPages&& o) noexcept {
    std::swap(addr_, o.addr_);
    std::swap(len_, o.len_);
    return *this;
  }
  ~MappedPages();
  void* addr_ = nullptr;
  size_t len_ = 0;
};

// A read-only private map of a file's first `len` bytes, its pages read in
// at once (no zero-filled buffer, no copy out of the page cache). Those
// bytes must stay in the file while mapped: map only a part that is never
// truncated away. An empty map needs no file.
class Mapping : private MappedPages {
 public:
  std::string_view bytes() const { return {static_cast<const char*>(addr_), len_}; }

 private:
  friend Result<Mapping> mapReadOnly(int fd, uint64_t len);
};
Result<Mapping> mapReadOnly(int fd, uint64_t len);

// Anonymous memory the kernel zero-fills a page at a time on first touch,
// never cleared up front: room of which only a few pages are ever written
// costs only those pages, however the allocator's own state stands.
class ZeroedPages : private MappedPages {
 public:
  void* data() const { return addr_; }
  size_t size() const { return len_; }
  // Grows to at least `len` bytes, keeping the contents (the block may
  // move); the new bytes are zero.
  Result<void> grow(size_t len);
  // At least `len` zero bytes in whole 2 MiB pages, aligned to them and
  // marked for the kernel's huge pages where it offers them: a table written
  // all over at once then takes one fault per 2 MiB instead of one per
  // 4 KiB. Where huge pages are off these are ordinary pages.
  static Result<ZeroedPages> huge(size_t len);
};

// ---- path operations (relative to a directory handle) ----------------------

// The directory descriptor AT_FDCWD stands for the working directory.
inline constexpr int cwd = -100;

enum OpenFlag : uint32_t {
  read_only = 0,
  read_write = 1u << 0,
  write_only = 1u << 1,
  create = 1u << 2,
  exclusive = 1u << 3,
  truncate_ = 1u << 4,
  append = 1u << 5,
  directory = 1u << 6,
  // Refuse a symbolic link in the last component. openat() never follows
  // links for the intermediate components when the name has no "/".
  no_follow = 1u << 7,
  // Open without blocking, so that a FIFO or a device standing where a file
  // is expected cannot hang the program; reads and writes of a regular file
  // behave as usual.
  non_block = 1u << 8,
};

// openat(2) with O_CLOEXEC always on. `mode` is used only with `create`.
Result<Fd> openAt(int dir, const std::string& name, uint32_t flags, uint32_t mode = 0666);
// Opens a file of the checkout, the store's directory, the cache or the
// settings tiers: non-blocking, so that a FIFO or device standing in its
// place cannot hang the open, and kept only when it is a regular file
// (`not_regular` otherwise). `flags` as for openAt; `no_follow` refuses a
// link in the last component. The returned descriptor blocks again.
Result<Fd> openRegularAt(int dir, const std::string& name, uint32_t flags, uint32_t mode = 0666);
Result<Stat> statAt(int dir, const std::string& name, bool follow);
Result<void> mkdirAt(int dir, const std::string& name, uint32_t mode = 0777);
Result<void> unlinkAt(int dir, const std::string& name);
Result<void> rmdirAt(int dir, const std::string& name);
Result<void> renameAt(int from_dir, const std::string& from, int to_dir, const std::string& to);
// Rename that fails with `exists` instead of replacing the target.
Result<void> renameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to);
Result<std::string> readlinkAt(int dir, const std::string& name);
Result<void> symlinkAt(const std::string& target, int dir, const std::string& name);
Result<void> chmodFd(int fd, uint32_t mode);
// Sets aside room for the first `len` bytes of an open file without changing
// its size, so that writing them later cannot run out of space. A file
// system that cannot reserve succeeds without doing so.
Result<void> reserveSpace(int fd, uint64_t len);
// Names in a directory, "." and ".." left out, in no particular order.
Result<std::vector<std::string>> listDir(int dir_fd);
// The kind of a directory entry, links not followed.
enum class EntryKind : uint8_t { regular, directory, symlink, other, unknown };
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::unknown;
};
// The entries of a directory with their kinds, "." and ".." left out, in no
// particular order. Never `unknown`: where the file system does not report
// a kind, the entry is asked (statAt, not following it); an entry that
// cannot be asked fails the listing.
Result<std::vector<DirEntry>> listDirTyped(int dir_fd);
// Deletes a file or a whole directory tree below `dir` without following
// symbolic links. An absent name is success.
Result<void> removeTreeAt(int dir, const std::string& name);

// Reads a whole regular file relative to `dir` (opened by openRegularAt),
// refusing more than `limit` bytes.
Result<std::string> readFileAt(int dir, const std::string& name, uint64_t limit = UINT64_MAX,
                               bool follow = true);

// The directory that holds the last component of `rel_path` beneath `base`,
// opened as openDirBeneath opens it (no link followed in any component,
// never leaving `base`, ".." refused), and that last component. A path
// without "/" needs no open: its directory is `base` itself. With
// `create_dirs`, missing directories are made with `mode` and reported to
// `on_created` as openDirBeneath reports them (lengths of prefixes of
// `rel_path`). Failures are openDirBeneath's.
struct ParentRef {
  Fd dir;             // invalid means "use `base` itself"
  std::string leaf;
  int fd(int base) const { return dir.valid() ? dir.get() : base; }
};
Result<ParentRef> openParentNoFollow(int base, std::string_view rel_path, bool create_dirs,
                                     uint32_t mode = 0777,
                                     const std::function<void(size_t)>& on_created = {});

// The path a name finally leads to once every symbolic link on its last
// component is followed (relative targets taken from the link's directory);
// `path` itself when it is no link or does not exist. At most 40 links.
Result<std::string> finalLinkTarget(const std::string& path);

// Reads a whole regular file relative to `dir`: opened without following a
// final link and without waiting; anything but a regular file fails with
// `not_regular`, more than `limit` bytes with `too_large`.
Result<std::string> readRegularAt(int dir, const std::string& name, uint64_t limit = UINT64_MAX);

// ---- access beneath a root ------------------------------------------------
//
// Every working file is reached through these: a relative path is resolved
// beneath a root directory without following a symbolic link in any
// component and without leaving the root. The kernel does it in one step
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where it offers that,
// else each component is opened in turn with O_NOFOLLOW. Empty and "."
// components are passed over; ".." is refused.
//
// The failures that callers branch on: a missing component is `not_found`,
// a component that is a symbolic link is `symlink`, and one that is any
// other kind of non-directory is `not_directory`.

// Opens the directory `rel` beneath `root` (an empty `rel` opens the root
// again). With `create`, missing directories are made one at a time from
// the root with `mode` (before the umask); `on_created` is told, in order,
// the length of the prefix of `rel` that names each directory this call
// made. A directory someone else makes in between is used and not reported.
Result<Fd> openDirBeneath(int root, std::string_view rel, bool create = false,
                          uint32_t mode = 0777,
                          const std::function<void(size_t)>& on_created = {});

// Opens the file `rel` beneath `root` with `flags` as `openAt` takes them
// (`no_follow` is implied: a link at the last component is `symlink`).
Result<Fd> openBeneath(int root, std::string_view rel, uint32_t flags, uint32_t mode = 0666);

// The status of the entry `rel` beneath `root`, a final link not followed.
Result<Stat> statBeneath(int root, std::string_view rel);

// For tests: resolve component by component even where openat2 works.
void forceComponentWalk(bool on);

// ---- whole-file replacement ------------------------------------------------

// Replaces `name` in `dir` whole: writes a temporary file with a random name
// in the same directory, syncs it (unless `sync` is false), renames it over
// the old name and syncs the directory. On any failure the temporary is
// deleted and the old file is left as it was; a directory that cannot be
// synced is a failure too, although the new content is then in place.
// `mode` applies to a new file, less the umask; a regular file that is
// replaced keeps its permission bits; with `exact_mode` the file gets
// exactly `mode`.
// Without `sync` a crash may leave the old file, the new one, or a new one
// that is short or holds garbage: only for files that check themselves.
Result<void> atomicReplace(int dir, const std::string& name, std::string_view bytes,
                           uint32_t mode = 0644, bool sync = true, bool exact_mode = false);

// The system calls atomicReplace makes, replaceable by tests that inject
// faults.
class ReplaceOps {
 public:
  virtual ~ReplaceOps() = default;
  // Creates `name` in `dir` exclusively, write-only, never following a link.
  virtual Result<Fd> createTemp(int dir, const std::string& name, uint32_t mode);
  virtual Result<void> write(int fd, std::string_view bytes);
  virtual Result<void> fsync(int fd);
  virtual Result<void> close(Fd& fd);
  virtual Result<void> rename(int dir, const std::string& from, const std::string& to);
  // Opens the directory that holds `name` (relative to `dir`) for its sync.
  virtual Result<Fd> openDir(int dir, const std::string& name);
  // Syncs an open directory through fsync(); a file system that cannot sync
  // one succeeds.
  virtual Result<void> syncDir(int dir);
  virtual Result<void> unlink(int dir, const std::string& name);
};
Result<void> atomicReplace(int dir, const std::string& name, std::string_view bytes, uint32_t mode,
                           bool sync, bool exact_mode, ReplaceOps& ops);

struct ReplaceOptions {
  uint32_t mode = 0644;  // for a new file, before the umask
  bool sync = true;
  // The new file gets exactly `mode`, whatever the umask or the old file's.
  bool exact_mode = false;
  // The temporary's name in the directory of `name`; empty: "." + the last
  // component of `name` + ".tmp-" + random digits.
  std::string temp_name;
  // Bytes to set aside for the new content when the temporary is created
  // (`reserveSpace`); 0: none.
  uint64_t reserve = 0;
};
// Writes the new content into the temporary, given its descriptor; a failure
// fails the replacement.
using ReplaceWriter = std::function<Result<void>(int fd)>;
// The same replacement for content written piece by piece, so that it never
// has to be held whole in memory.
Result<void> atomicReplace(int dir, const std::string& name, const ReplaceWriter& write,
                           const ReplaceOptions& options, ReplaceOps& ops);

// A replacement split in two, for a caller that must know the target's
// directory takes a new file before it does anything it cannot take back:
// `prepareReplace` creates the temporary (the step a directory that cannot
// be written refuses), `finishReplace` writes it and renames it over the
// target. `atomicReplace` is the two in a row. A prepared replacement that
// is never finished, or whose finish fails, deletes its temporary.
class PreparedReplace {
 public:
  PreparedReplace() = default;
  PreparedReplace(PreparedReplace&& o) noexcept;
  PreparedReplace& operator=(PreparedReplace&& o) noexcept;
  ~PreparedReplace();
  bool pending() const { return fd_.valid() || written_; }

 private:
  friend Result<PreparedReplace> prepareReplace(int, const std::string&, const ReplaceOptions&,
                                                ReplaceOps&);
  friend Result<void> finishReplace(PreparedReplace&, const ReplaceWriter&);
  friend Result<void> writePrepared(PreparedReplace&, const ReplaceWriter&);
  friend Result<void> commitPrepared(PreparedReplace&);
  void discard();
  ReplaceOps* ops_ = nullptr;
  int dir_ = -1;
  std::string name_, tmp_;
  Fd fd_;
  bool sync_ = true;
  // The temporary is complete (written, synced, closed) and not yet renamed.
  bool written_ = false;
};
// Creates the temporary of a replacement of `name` in `dir` with the mode
// rules of `atomicReplace`, and, with `options.reserve`, sets aside room
// for that many bytes of it.
Result<PreparedReplace> prepareReplace(int dir, const std::string& name, const ReplaceOptions& options,
                                       ReplaceOps& ops);
// Writes the new content into a prepared temporary and renames it over the
// target; the prepared replacement is spent either way.
Result<void> finishReplace(PreparedReplace& prepared, const ReplaceWriter& write);
// `finishReplace` in its two steps, for a caller that makes the new file
// ready while other work runs and only then decides whether it replaces
// the target: `writePrepared` writes the temporary, syncs and closes it;
// `commitPrepared` renames it over the target and syncs the directory. A
// written replacement that is never committed deletes its temporary; a
// failed step spends it.
Result<void> writePrepared(PreparedReplace& prepared, const ReplaceWriter& write);
Result<void> commitPrepared(PreparedReplace& prepared);

// ---- injected faults (tests) ----------------------------------------------

// Every call of this module that changes the file system (an open that
// creates or truncates, a write, a sync, a rename, a delete, making a
// directory or a link, a permission change) is counted. `at` > 0 makes the
// call numbered `at` since this call fail with `error` (EIO unless given:
// ENOSPC stands for a full disk), and with `sticky` every later one too; 0
// turns the faults off. The count restarts either way.
void injectMutationFault(uint64_t at, bool sticky = false, int error = EIO);
// The calls counted since the last `injectMutationFault`.
uint64_t mutationCount();

// ---- processes ---------------------------------------------------------------

struct SpawnOptions {
  std::vector<std::string> argv;           // argv[0] is searched on PATH when it has no "/"
  std::optional<std::vector<std::string>> env;  // "NAME=value"; absent = inherit
  std::optional<std::string> cwd;
  std::optional<int> cwd_fd;  // an open directory the child starts in (after `cwd`)
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // Descriptors the child gets as its standard streams where no pipe is
  // asked for (the caller keeps them open until the spawn returns).
  std::optional<int> stdin_fd;
  std::optional<int> stdout_fd;
  std::optional<int> stderr_fd;
};

// How a child process ended: normally with an exit status, or otherwise
// (ended or stopped by a signal).
struct Ending {
  bool exited = false;
  int status = 0;  // for `exited`
  int signal = 0;  // otherwise
};

class Child {
 public:
  Child() = default;
  // A moved-from Child owns no process: only the live handle's destructor
  // may reap the child.
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)) {}
  Child& operator=(Child&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(in_, o.in_);
    std::swap(out_, o.out_);
    std::swap(err_, o.err_);
    return *this;
  }
  ~Child();
  pid_t pid() const { return pid_; }
  Fd& stdinPipe() { return in_; }
  Fd& stdoutPipe() { return out_; }
  Fd& stderrPipe() { return err_; }
  // Waits for the child; the exit status, or 128 + signal number.
  Result<int> wait();
  // Waits for the child and tells how it ended.
  Result<Ending> waitEnding();
  void kill();  // SIGKILL

 private:
  friend Result<Child> spawn(const SpawnOptions&);
  pid_t pid_ = -1;
  Fd in_, out_, err_;
};

Result<Child> spawn(const SpawnOptions& opts);

// What a child wrote on its standard output and standard error, and how it
// ended.
struct Captured {
  Ending ending;
  std::string out, err;
  bool out_over_limit = false;  // the child was killed for writing more than the limit
};
// Runs a child with its standard output and standard error piped (the
// pipe flags of `opts` are overridden) and drains both while it runs, so
// neither can fill up. Standard output beyond `out_limit` bytes kills the
// child; standard error is kept whole. Fails only when the child cannot be
// started or waited for.
Result<Captured> runCaptured(SpawnOptions opts, uint64_t out_limit);
// The directory entries of PATH searched for an executable `name`.
// An unset PATH searches the system's default path, never the working
// directory.
std::optional<std::string> findOnPath(std::string_view name,
                                      std::optional<std::string_view> path_var);
// The system's default search path (confstr _CS_PATH).
std::string defaultSearchPath();
Result<std::string> selfExecutable();
// The absolute path the kernel knows for an open directory (no link in it).
Result<std::string> directoryPath(int dir_fd);

// ---- clock and randomness ----------------------------------------------------

struct Timespec {
  int64_t sec = 0;
  int64_t nsec = 0;
};
Timespec realtime();
Timespec monotonic();
// Processor time the calling thread has used.
Timespec threadCpu();
void sleepMs(uint64_t ms);

// Fills `out` with secure random bytes (getrandom).
void randomBytes(std::span<uint8_t> out);
// `n` random lower-case hexadecimal digits.
std::string randomHex(size_t n);

// The effective user id of this process.
uint32_t effectiveUid();

// ---- misc ---------------------------------------------------------------------

Result<std::string> currentDirectory();
// Ignore SIGPIPE so that writes to a closed pipe fail with EPIPE.
void ignoreSigpipe();
// How many processors this process may run on (its affinity mask, which
// `taskset` and container limits narrow); none when it cannot be read.
std::optional<unsigned> allowedProcessors();

}  // namespace yot::io
