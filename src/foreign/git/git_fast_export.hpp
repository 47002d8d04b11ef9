// Git's fast-import stream: the one in-memory model of its records, read by
// import-git from `git fast-export` and written by export-git for
// `git fast-import`, and the strict reader of the stream fast-export writes.
//
// The reader accepts a strict subset of the format: the stream opens with
// "feature done" and closes with "done"; blobs and commits carry marks;
// every payload is given by an exact byte count; a path is a token without
// blanks or a C-style quoted string; only blob, commit, reset, tag, done and
// progress occur. Anything else is refused with a named error, never
// skipped. Every quantity of the stream is held to a limit checked before
// memory is taken for it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.hpp"

namespace yot::git::git_fast_export {

// ---- the event model -------------------------------------------------------

// A mark (never 0) or an object id of 40 or 64 hexadecimal digits, kept as
// written (case not folded).
struct ObjectRef {
  std::variant<uint64_t, std::string> value;

  static ObjectRef mark(uint64_t m) { return ObjectRef{m}; }
  static ObjectRef oid(std::string o) { return ObjectRef{std::move(o)}; }
  bool isMark() const { return value.index() == 0; }
  uint64_t markValue() const { return std::get<0>(value); }
  const std::string& oidText() const { return std::get<1>(value); }
  bool operator==(const ObjectRef&) const = default;
};

struct Identity {
  std::string name;   // at least one byte
  std::string email;  // may be empty
  int64_t timestamp = 0;                // seconds since the epoch
  int16_t timezone_offset_minutes = 0;  // east of UTC: +0130 is 90, -0500 is -300
  bool operator==(const Identity&) const = default;
};

enum class FileMode : uint8_t { regular = 0, executable = 1, symlink = 2, gitlink = 3 };

struct Modify {
  ObjectRef data;
  std::string path;
  FileMode mode = FileMode::regular;
  bool operator==(const Modify&) const = default;
};
struct Delete {
  std::string path;
  bool operator==(const Delete&) const = default;
};
struct Rename {
  std::string old, new_;
  bool operator==(const Rename&) const = default;
};
struct Copy {
  std::string old, new_;
  bool operator==(const Copy&) const = default;
};
struct DeleteAll {
  bool operator==(const DeleteAll&) const = default;
};
// Members in this order: modify, delete, rename, copy, delete_all.
using FileCommand = std::variant<Modify, Delete, Rename, Copy, DeleteAll>;

struct Blob {
  uint64_t mark = 0;
  std::optional<std::string> original_oid;
  std::string data;
  bool operator==(const Blob&) const = default;
};

struct Commit {
  std::string ref;  // a full ref name as written; non-empty, no blank, no NUL
  uint64_t mark = 0;
  std::optional<std::string> original_oid;
  Identity author;
  Identity committer;
  std::string message;
  std::optional<ObjectRef> from;  // first parent
  std::vector<ObjectRef> merges;  // further parents, in stream order
  std::vector<FileCommand> commands;
  bool operator==(const Commit&) const = default;
};

struct Reset {
  std::string ref;
  std::optional<ObjectRef> target;
  bool operator==(const Reset&) const = default;
};

struct Tag {
  std::string name;  // the short name written after "tag "
  std::optional<uint64_t> mark;
  ObjectRef target;
  std::optional<std::string> original_oid;
  Identity tagger;
  std::string message;
  bool operator==(const Tag&) const = default;
};

struct Done {
  bool operator==(const Done&) const = default;
};

// One record of a stream. Members in this order: blob, commit, reset, tag, done.
using Event = std::variant<Blob, Commit, Reset, Tag, Done>;

// ---- the reader --------------------------------------------------------------

struct Limits {
  uint64_t max_line = 1048576;          // bytes of one line, newline excluded
  uint64_t max_data = 1073741824;       // bytes of one payload
  uint64_t max_path = 4096;             // bytes of one decoded path
  uint64_t max_merges_per_commit = 1024;
  uint64_t max_events = UINT64_MAX;     // records and progress lines of the stream
  uint64_t max_total_data = 1099511627776ull;  // sum of all payload sizes
  // One commit's file commands may take this many bytes; the per-commit
  // ceiling is this divided by kMinBytesPerCommand.
  uint64_t max_command_arena_bytes = 4294967296ull;
};

// What one file command costs at least, for the per-commit ceiling.
inline constexpr uint64_t kMinBytesPerCommand = 57;

struct PayloadOverrun {
  enum class Bound : uint8_t { single_payload = 0, cumulative_total = 1 };
  uint64_t observed_at_least = 0;  // the payload's size, or the running total with it
  uint64_t ceiling = 0;
  Bound bound = Bound::single_payload;
  bool operator==(const PayloadOverrun&) const = default;
};

struct FileCommandOverrun {
  uint64_t observed_at_least = 0;  // the ceiling plus one
  uint64_t ceiling = 0;
  uint64_t arena_budget_bytes = 0;
  uint64_t min_bytes_per_command = kMinBytesPerCommand;
  bool operator==(const FileCommandOverrun&) const = default;
};

enum class Error : uint8_t {
  ActiveLease,
  Malformed,
  UnsupportedFeature,
  MissingDone,
  TrailingData,
  UnexpectedEof,
  LineLimitExceeded,
  DataLimitExceeded,
  EventLimitExceeded,
  MergeLimitExceeded,
  FileCommandLimitExceeded,
  PathLimitExceeded,
  UnknownMode,
  Io,
};

// The error's own name ("Malformed", "DataLimitExceeded", ...).
std::string_view errorName(Error e);

// The byte source under the reader: one read of at most `buf.size()` bytes,
// 0 at the end of the stream.
class Input {
 public:
  virtual ~Input() = default;
  virtual io::Result<size_t> read(std::span<char> buf) = 0;
};

// Reads a descriptor (a child's standard output); does not own it.
class FdInput final : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  io::Result<size_t> read(std::span<char> buf) override { return io::read(fd_, buf); }

 private:
  int fd_;
};

// Reads bytes held in memory; they must outlive the input.
class BytesInput final : public Input {
 public:
  explicit BytesInput(std::string_view bytes) : rest_(bytes) {}
  io::Result<size_t> read(std::span<char> buf) override;

 private:
  std::string_view rest_;
};

class Reader;

// One event, out of the reader until the lease is released (by `deinit` or
// by destruction). At most one lease is out at a time; the event owns its
// bytes, so a consumer that keeps a part moves or copies it out first. A
// lease must not outlive its reader.
class EventLease {
 public:
  EventLease(EventLease&& o) noexcept;
  EventLease& operator=(EventLease&& o) noexcept;
  EventLease(const EventLease&) = delete;
  EventLease& operator=(const EventLease&) = delete;
  ~EventLease() { deinit(); }

  Event value;
  // Releases the event; a second call does nothing.
  void deinit();
  bool released() const { return reader_ == nullptr; }

 private:
  friend class Reader;
  EventLease(Event e, Reader* r) : value(std::move(e)), reader_(r) {}
  Reader* reader_;
};

class Reader {
 public:
  Reader(Input& input, const Limits& limits);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event; none once the stream has ended properly after "done".
  // After an error the reader is not usable any more.
  std::expected<std::optional<EventLease>, Error> next();

  // Set by DataLimitExceeded and FileCommandLimitExceeded, for the caller's
  // messages.
  const std::optional<PayloadOverrun>& payload_overrun() const { return payload_overrun_; }
  const std::optional<FileCommandOverrun>& file_command_overrun() const { return file_command_overrun_; }
  // The failure of the input after Io.
  const io::Error& io_error() const { return io_error_; }
  uint64_t events_seen() const { return events_seen_; }
  uint64_t data_bytes_seen() const { return data_bytes_seen_; }

 private:
  friend class EventLease;
  enum class LineKind : uint8_t { top_level, required, look_ahead };
  enum class LineEnd : uint8_t { line, eof };

  std::expected<LineEnd, Error> readLine(LineKind kind);
  std::expected<bool, Error> fill();  // false at the end of the stream
  std::expected<Event, Error> parseBlob();
  std::expected<Event, Error> parseCommit(std::string_view ref);
  std::expected<Event, Error> parseReset(std::string_view ref);
  std::expected<Event, Error> parseTag(std::string_view name);
  std::expected<void, Error> readDataExact(std::string_view count_text, std::string& out);
  std::expected<void, Error> requireNewline();
  std::expected<void, Error> parseFileCommand(std::string_view line, std::vector<FileCommand>& out);
  std::expected<size_t, Error> parsePathToken(std::string_view line, size_t pos, std::string& out);
  std::expected<void, Error> admitEvent();
  void keepPending() { pending_ = line_; }

  Input& input_;
  Limits limits_;
  std::vector<char> buf_;
  size_t buf_pos_ = 0, buf_len_ = 0;
  std::string line_;
  std::optional<std::string> pending_;
  uint64_t events_seen_ = 0;
  uint64_t data_bytes_seen_ = 0;
  std::optional<FileCommandOverrun> file_command_overrun_;
  std::optional<PayloadOverrun> payload_overrun_;
  io::Error io_error_{};
  bool active_lease_ = false;
  bool feature_done_seen_ = false;
  bool records_started_ = false;
  bool done_seen_ = false;
  bool eof_seen_ = false;
};

// Parses the text after "author ", "committer " or "tagger ".
std::expected<Identity, Error> parseIdentity(std::string_view text);
// A mark (":" and digits, not 0) or an object id (40 or 64 hexadecimal
// digits) taking the whole text.
std::expected<ObjectRef, Error> parseObjectRef(std::string_view text);

}  // namespace yot::git::git_fast_export
