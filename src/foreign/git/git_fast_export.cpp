/*
 * Turns a git fast-export stream into typed events, handed out one at a time as leases. Bytes go
 * from the `Input` through `fill` into one buffer; `readLine` cuts command lines from it into
 * `line_`, and `readDataExact` takes counted payloads from the same buffer, so both share one read
 * position. `Reader::next` picks a record parser by the line's first word, and a parser that has
 * read one line too far leaves it in `pending_` for the following call. A lease must be released
 * before `next` is called again. Malformed input, exceeded limits and read failures come back as
 * `Error` values, with details of some kept in the reader.
 */
#include "foreign/git/git_fast_export.hpp"

#include <algorithm>
#include <cstring>

#include "base/digest.hpp"

namespace yot::git::git_fast_export {

namespace {

// Size of the one read buffer. Lines and payloads may be longer, since both are gathered across
// refills.
constexpr size_t kInputBuffer = 64 * 1024;
// A payload's buffer grows from at most this much as its bytes arrive, so a
// declared size that the stream never delivers takes no memory.
constexpr uint64_t kPayloadReserve = 16 * 1024 * 1024;

// A string shorter than the prefix gives a shorter `substr` and so compares unequal; no length
// check is needed first.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One or more decimal digits and nothing else, fitting 64 bits.
std::optional<uint64_t> parseDecimal(std::string_view s) {
  // Without this test an empty count, as in "data " with nothing after it, would read as 0.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `v * 10 + d` cannot wrap. With v = 1844674407370955161 a digit
    // 5 still fits (it gives UINT64_MAX), while for a digit 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// ":" and a mark that is not 0.
std::expected<uint64_t, Error> parseMark(std::string_view s) {
  if (s.empty() || s[0] != ':') return std::unexpected(Error::Malformed);
  auto v = parseDecimal(s.substr(1));
  if (!v || *v == 0) return std::unexpected(Error::Malformed);
  return *v;
}

// 40 or 64 hexadecimal digits of either case.
bool isObjectId(std::string_view s) {
  return digest::isHex(s, {digest::HexCase::either, digest::kNameLengths});
}

std::expected<std::string, Error> parseOid(std::string_view s) {
  if (!isObjectId(s)) return std::unexpected(Error::Malformed);
  return std::string(s);
}

// A ref or tag name: non-empty, no blank, no NUL.
std::expected<std::string, Error> parseName(std::string_view s) {
  if (s.empty() || s.find(' ') != std::string_view::npos || s.find('\0') != std::string_view::npos)
    return std::unexpected(Error::Malformed);
  return std::string(s);
}

// Tells whether a line read past the end of a commit or reset begins the next record and has to be
// kept. "feature " is left out because `next` refuses it once a record has begun.
bool isTopLevel(std::string_view line) {
  return line == "blob" || line == "done" || startsWith(line, "commit ") || startsWith(line, "reset ") ||
         startsWith(line, "tag ") || startsWith(line, "progress ");
}

// Compares the whole text, so other spellings such as "644" or a directory's "040000" give none,
// which `parseFileCommand` reports as UnknownMode.
std::optional<FileMode> parseMode(std::string_view m) {
  if (m == "100644") return FileMode::regular;
  if (m == "100755") return FileMode::executable;
  if (m == "120000") return FileMode::symlink;
  if (m == "160000") return FileMode::gitlink;
  return std::nullopt;
}

}  // namespace

std::string_view errorName(Error e) {
  // There is no default case, so a compiler can warn when a new error lacks a name; the return
  // after the switch serves values outside the enumeration.
  switch (e) {
    case Error::ActiveLease: return "ActiveLease";
    case Error::Malformed: return "Malformed";
    case Error::UnsupportedFeature: return "UnsupportedFeature";
    case Error::MissingDone: return "MissingDone";
    case Error::TrailingData: return "TrailingData";
    case Error::UnexpectedEof: return "UnexpectedEof";
    case Error::LineLimitExceeded: return "LineLimitExceeded";
    case Error::DataLimitExceeded: return "DataLimitExceeded";
    case Error::EventLimitExceeded: return "EventLimitExceeded";
    case Error::MergeLimitExceeded: return "MergeLimitExceeded";
    case Error::FileCommandLimitExceeded: return "FileCommandLimitExceeded";
    case Error::PathLimitExceeded: return "PathLimitExceeded";
    case Error::UnknownMode: return "UnknownMode";
    case Error::Io: return "Io";
  }
  return "Malformed";
}

// Gives 0 once the bytes are used up, which `Reader::fill` takes as the end of input.
io::Result<size_t> BytesInput::read(std::span<char> buf) {
  size_t n = std::min(buf.size(), rest_.size());
  std::memcpy(buf.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

// ---- identities and object references ------------------------------------------

std::expected<ObjectRef, Error> parseObjectRef(std::string_view text) {
  // The colon alone decides the form: a bad mark such as ":0" fails here and is not tried as an
  // object id.
  if (!text.empty() && text[0] == ':') {
    auto m = parseMark(text);
    if (!m) return std::unexpected(m.error());
    return ObjectRef::mark(*m);
  }
  auto o = parseOid(text);
  if (!o) return std::unexpected(o.error());
  return ObjectRef::oid(std::move(*o));
}

// Splits "name <email> seconds zone", working from the last '>' backwards and then forwards. For
// "A <b> 5 -0130" `gt` is 4 and `lt` is 2, giving name "A", email "b", timestamp 5 and an offset
// of -90 minutes.
std::expected<Identity, Error> parseIdentity(std::string_view text) {
  const auto bad = std::unexpected(Error::Malformed);
  size_t gt = text.rfind('>');
  if (gt == std::string_view::npos || gt == 0) return bad;
  size_t lt = text.rfind('<', gt - 1);
  // Wants a space before '<' and at least one character before that space, so " <b> ..." is
  // refused, while an empty email "<>" passes. `lt == 0` is tested first because `text[lt - 1]`
  // would otherwise read before the start.
  if (lt == std::string_view::npos || lt == 0 || text[lt - 1] != ' ' || lt - 1 == 0) return bad;
  if (gt + 1 >= text.size() || text[gt + 1] != ' ') return bad;
  Identity id;
  id.name.assign(text.substr(0, lt - 1));
  id.email.assign(text.substr(lt + 1, gt - lt - 1));

  std::string_view rest = text.substr(gt + 2);
  size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return bad;
  std::string_view ts = rest.substr(0, sp);
  bool negative = false;
  // At most one sign is taken off; in "+-5" the second one reaches `parseDecimal`, which refuses
  // it.
  if (!ts.empty() && (ts[0] == '+' || ts[0] == '-')) {
    negative = ts[0] == '-';
    ts.remove_prefix(1);
  }
  auto mag = parseDecimal(ts);
  if (!mag) return bad;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (*mag > kMaxPositive + 1) return bad;
    // The magnitude 2^63 has no positive int64_t to negate, so INT64_MIN is given directly.
    id.timestamp = *mag == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(*mag);
  } else {
    if (*mag > kMaxPositive) return bad;
    id.timestamp = static_cast<int64_t>(*mag);
  }

  std::string_view zone = rest.substr(sp + 1);
  // Exactly a sign and four digits. As the zone is everything after the timestamp's space, this
  // also refuses trailing text.
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') ||
      !std::all_of(zone.begin() + 1, zone.end(), isDigit))
    return bad;
  int hh = (zone[1] - '0') * 10 + (zone[2] - '0');
  int mm = (zone[3] - '0') * 10 + (zone[4] - '0');
  // Bounds the offset to 23 * 60 + 59 = 1439 minutes either way, which fits the int16_t it is
  // stored in.
  if (hh > 23 || mm > 59) return bad;
  int off = hh * 60 + mm;
  id.timezone_offset_minutes = static_cast<int16_t>(zone[0] == '-' ? -off : off);
  return id;
}

// ---- the lease ------------------------------------------------------------------

EventLease::EventLease(EventLease&& o) noexcept : value(std::move(o.value)), reader_(std::exchange(o.reader_, nullptr)) {}

// Releases the lease held so far before taking over the other's, whose `reader_` becomes null so
// that one event is not released twice. The self test matters: without it `deinit` would drop the
// very lease being moved.
EventLease& EventLease::operator=(EventLease&& o) noexcept {
  if (this != &o) {
    deinit();
    value = std::move(o.value);
    reader_ = std::exchange(o.reader_, nullptr);
  }
  return *this;
}

// Clears the reader's flag so that `next` may go on; a second call does nothing, `reader_` being
// null by then. It writes through a pointer to the reader, which therefore has to stay in place
// while a lease is out.
void EventLease::deinit() {
  if (reader_ == nullptr) return;
  reader_->active_lease_ = false;
  reader_ = nullptr;
  value = Done{};  // the event's memory goes with the lease
}

// ---- the reader -----------------------------------------------------------------

Reader::Reader(Input& input, const Limits& limits) : input_(input), limits_(limits), buf_(kInputBuffer) {}

// Overwrites the buffer from its start, so it may be called only when `buf_pos_ == buf_len_`;
// bytes not yet taken would be lost. False means the end of input; on failure the cause is kept in
// `io_error_`.
std::expected<bool, Error> Reader::fill() {
  auto n = input_.read(std::span<char>(buf_.data(), buf_.size()));
  if (!n) {
    io_error_ = n.error();
    return std::unexpected(Error::Io);
  }
  buf_pos_ = 0;
  buf_len_ = *n;
  return *n != 0;
}

// Leaves the next line in `line_` without its newline, joining pieces when it spans refills. The
// old contents go, so views into `line_` from before the call are dead after it. `kind` decides
// what the end of input means to the caller.
std::expected<Reader::LineEnd, Error> Reader::readLine(LineKind kind) {
  line_.clear();
  for (;;) {
    if (buf_pos_ == buf_len_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // An unfinished last line is not accepted as a line: "done" without its newline ends in
        // MissingDone. A look-ahead drops such a piece and reports `eof`, leaving the next
        // top-level read to report the missing "done".
        switch (kind) {
          case LineKind::top_level: return std::unexpected(Error::MissingDone);
          case LineKind::required: return std::unexpected(Error::UnexpectedEof);
          case LineKind::look_ahead: line_.clear(); return LineEnd::eof;
        }
      }
    }
    const char* p = buf_.data() + buf_pos_;
    size_t avail = buf_len_ - buf_pos_;
    const void* nl = std::memchr(p, '\n', avail);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : avail;
    // The inner `min` keeps the subtraction from wrapping. With a limit of 10 and 8 bytes held, 2
    // more are taken and 3 are refused. The test comes before the append, so `line_` does not grow
    // past the limit; the newline is not counted.
    if (take > limits_.max_line - std::min<uint64_t>(limits_.max_line, line_.size()))
      return std::unexpected(Error::LineLimitExceeded);
    line_.append(p, take);
    buf_pos_ += take;
    if (nl) {
      ++buf_pos_;
      return LineEnd::line;
    }
  }
}

std::expected<void, Error> Reader::admitEvent() {
  // The UINT64_MAX test comes first because `events_seen_ + 1` would wrap to 0 there and pass any
  // limit.
  if (events_seen_ == UINT64_MAX || events_seen_ + 1 > limits_.max_events)
    return std::unexpected(Error::EventLimitExceeded);
  ++events_seen_;
  return {};
}

std::expected<std::optional<EventLease>, Error> Reader::next() {
  // One event at a time: while the previous lease is held, nothing is read and no state changes.
  if (active_lease_) return std::unexpected(Error::ActiveLease);
  if (eof_seen_) return std::optional<EventLease>();
  if (done_seen_) {
    // After "done" a single further byte, even a blank line, is TrailingData. That byte is not
    // consumed, so asking again gives the same error. A clean end is remembered in `eof_seen_`,
    // and later calls return none without touching the input.
    if (buf_pos_ == buf_len_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        eof_seen_ = true;
        return std::optional<EventLease>();
      }
    }
    return std::unexpected(Error::TrailingData);
  }

  for (;;) {
    // A line pushed back by `parseCommit` or `parseReset` comes before anything new from the
    // buffer; those bytes have already been consumed.
    if (pending_) {
      line_ = std::move(*pending_);
      pending_.reset();
    } else if (auto r = readLine(LineKind::top_level); !r) {
      return std::unexpected(r.error());
    }
    std::string_view line = line_;
    if (startsWith(line, "feature ")) {
      // "feature done" has to come once and before any record or progress line; a second one is
      // Malformed, and any other feature is UnsupportedFeature.
      if (records_started_ || feature_done_seen_) return std::unexpected(Error::Malformed);
      if (line != "feature done") return std::unexpected(Error::UnsupportedFeature);
      feature_done_seen_ = true;
      continue;
    }
    if (startsWith(line, "progress ")) {
      if (!feature_done_seen_) return std::unexpected(Error::Malformed);
      // Progress lines yield no event but count towards the limit, so a stream of nothing else
      // still comes to an end.
      if (auto a = admitEvent(); !a) return std::unexpected(a.error());
      continue;
    }
    if (!feature_done_seen_) return std::unexpected(Error::Malformed);

    enum class Kind { blob, commit, reset, tag, done } kind;
    std::string_view rest;
    if (line == "blob") {
      kind = Kind::blob;
    } else if (startsWith(line, "commit ")) {
      kind = Kind::commit, rest = line.substr(7);
    } else if (startsWith(line, "reset ")) {
      kind = Kind::reset, rest = line.substr(6);
    } else if (startsWith(line, "tag ")) {
      kind = Kind::tag, rest = line.substr(4);
    } else if (line == "done") {
      kind = Kind::done;
    } else {
      return std::unexpected(Error::Malformed);
    }
    records_started_ = true;
    if (auto a = admitEvent(); !a) return std::unexpected(a.error());

    // `Done{}` is the placeholder that the `done` case leaves as it is; the other cases replace
    // it.
    std::expected<Event, Error> ev = Done{};
    switch (kind) {
      case Kind::blob: ev = parseBlob(); break;
      case Kind::commit: ev = parseCommit(rest); break;
      case Kind::reset: ev = parseReset(rest); break;
      case Kind::tag: ev = parseTag(rest); break;
      case Kind::done: done_seen_ = true; break;
    }
    if (!ev) return std::unexpected(ev.error());
    // Set only after a successful parse, so a failure leaves no lease to release. The input is not
    // wound back then: it stands wherever the parser stopped.
    active_lease_ = true;
    return std::optional<EventLease>(EventLease(std::move(*ev), this));
  }
}

// Takes the newline that follows the payload of a blob or tag. Commits don't use it, since their
// body loop reads that newline as an empty line.
std::expected<void, Error> Reader::requireNewline() {
  if (buf_pos_ == buf_len_) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(Error::UnexpectedEof);
  }
  if (buf_[buf_pos_++] != '\n') return std::unexpected(Error::Malformed);
  return {};
}

std::expected<void, Error> Reader::readDataExact(std::string_view count_text, std::string& out) {
  auto count = parseDecimal(count_text);
  if (!count) return std::unexpected(Error::Malformed);
  // The bound on one payload is tested before the running total, so a payload breaking both is
  // reported as `single_payload`.
  if (*count > limits_.max_data) {
    payload_overrun_ = PayloadOverrun{*count, limits_.max_data, PayloadOverrun::Bound::single_payload};
    return std::unexpected(Error::DataLimitExceeded);
  }
  // Saturates instead of wrapping, so a huge count cannot make the total look small. With 900
  // bytes seen, a count of 200 and a limit of 1000, the overrun reports 1100 and
  // `data_bytes_seen_` stays 900.
  uint64_t total = data_bytes_seen_ > UINT64_MAX - *count ? UINT64_MAX : data_bytes_seen_ + *count;
  if (total > limits_.max_total_data) {
    payload_overrun_ = PayloadOverrun{total, limits_.max_total_data, PayloadOverrun::Bound::cumulative_total};
    return std::unexpected(Error::DataLimitExceeded);
  }
  data_bytes_seen_ = total;

  out.clear();
  out.reserve(static_cast<size_t>(std::min(*count, kPayloadReserve)));
  uint64_t left = *count;
  // Goes by count and not by content, so a payload may hold newlines, NULs or text that looks like
  // commands.
  while (left > 0) {
    if (buf_pos_ == buf_len_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(Error::UnexpectedEof);
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(left, buf_len_ - buf_pos_));
    out.append(buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    left -= take;
  }
  return {};
}

// The mark line must come first; an original-oid may follow once, and the data line ends the
// record.
std::expected<Event, Error> Reader::parseBlob() {
  const auto bad = std::unexpected(Error::Malformed);
  Blob b;
  if (auto r = readLine(LineKind::required); !r) return std::unexpected(r.error());
  if (!startsWith(line_, "mark ")) return bad;
  auto m = parseMark(std::string_view(line_).substr(5));
  if (!m) return std::unexpected(m.error());
  b.mark = *m;
  for (;;) {
    if (auto r = readLine(LineKind::required); !r) return std::unexpected(r.error());
    std::string_view line = line_;
    if (startsWith(line, "original-oid ")) {
      if (b.original_oid) return bad;
      auto o = parseOid(line.substr(13));
      if (!o) return std::unexpected(o.error());
      b.original_oid = std::move(*o);
    } else if (startsWith(line, "data ")) {
      if (auto d = readDataExact(line.substr(5), b.data); !d) return std::unexpected(d.error());
      break;
    } else {
      return bad;
    }
  }
  if (auto n = requireNewline(); !n) return std::unexpected(n.error());
  return Event(std::move(b));
}

std::expected<Event, Error> Reader::parseCommit(std::string_view ref_text) {
  const auto bad = std::unexpected(Error::Malformed);
  Commit c;
  // `ref_text` is a view into `line_`, so the name has to be copied out before the first
  // `readLine` below overwrites it.
  auto ref = parseName(ref_text);
  if (!ref) return std::unexpected(ref.error());
  c.ref = std::move(*ref);

  if (auto r = readLine(LineKind::required); !r) return std::unexpected(r.error());
  if (!startsWith(line_, "mark ")) return bad;
  auto m = parseMark(std::string_view(line_).substr(5));
  if (!m) return std::unexpected(m.error());
  c.mark = *m;

  // The identities are plain members that cannot show whether they were set; these flags catch
  // both a repeated line and a missing one. The header lines may come in any order before "data".
  bool have_author = false, have_committer = false;
  for (;;) {
    if (auto r = readLine(LineKind::required); !r) return std::unexpected(r.error());
    std::string_view line = line_;
    if (startsWith(line, "original-oid ")) {
      if (c.original_oid) return bad;
      auto o = parseOid(line.substr(13));
      if (!o) return std::unexpected(o.error());
      c.original_oid = std::move(*o);
    } else if (startsWith(line, "author ")) {
      if (have_author) return bad;
      auto id = parseIdentity(line.substr(7));
      if (!id) return std::unexpected(id.error());
      c.author = std::move(*id);
      have_author = true;
    } else if (startsWith(line, "committer ")) {
      if (have_committer) return bad;
      auto id = parseIdentity(line.substr(10));
      if (!id) return std::unexpected(id.error());
      c.committer = std::move(*id);
      have_committer = true;
    } else if (startsWith(line, "data ")) {
      if (auto d = readDataExact(line.substr(5), c.message); !d) return std::unexpected(d.error());
      break;
    } else {
      return bad;
    }
  }
  if (!have_author || !have_committer) return bad;

  // Turns the memory limit into a number of commands: if it were 1000 bytes at 10 per command, 100
  // would be accepted and the next one would report an overrun of 101.
  const uint64_t ceiling = limits_.max_command_arena_bytes / kMinBytesPerCommand;
  bool any_body = false;
  for (;;) {
    if (auto r = readLine(LineKind::required); !r) return std::unexpected(r.error());
    // Before any body line, an empty line may be just the newline after the message. After "data
    // 5", "hello" and a newline, the line read here is empty, and the one after it decides: a
    // top-level line is kept for `next`, another empty line ends the commit, and anything else
    // falls through as the first body line. Once there is a body, an empty line is what ends it; a
    // top-level line directly after a file command is Malformed.
    if (line_.empty()) {
      if (any_body) break;
      auto la = readLine(LineKind::look_ahead);
      if (!la) return std::unexpected(la.error());
      if (*la == LineEnd::eof || line_.empty()) break;
      if (isTopLevel(line_)) {
        keepPending();
        break;
      }
    }
    any_body = true;
    std::string_view line = line_;
    if (startsWith(line, "from ")) {
      if (c.from) return bad;
      auto p = parseObjectRef(line.substr(5));
      if (!p) return std::unexpected(p.error());
      c.from = std::move(*p);
    } else if (startsWith(line, "merge ")) {
      if (c.merges.size() >= limits_.max_merges_per_commit) return std::unexpected(Error::MergeLimitExceeded);
      auto p = parseObjectRef(line.substr(6));
      if (!p) return std::unexpected(p.error());
      c.merges.push_back(std::move(*p));
    } else {
      if (c.commands.size() >= ceiling) {
        file_command_overrun_ =
            FileCommandOverrun{ceiling + 1, ceiling, limits_.max_command_arena_bytes, kMinBytesPerCommand};
        return std::unexpected(Error::FileCommandLimitExceeded);
      }
      if (auto f = parseFileCommand(line, c.commands); !f) return std::unexpected(f.error());
    }
  }
  // The vectors grew by doubling; this asks to give back the spare room before the event is handed
  // out.
  c.merges.shrink_to_fit();
  c.commands.shrink_to_fit();
  return Event(std::move(c));
}

// Adds one command to `out` on success and leaves it untouched on failure. Commands outside the
// forms below are Malformed.
std::expected<void, Error> Reader::parseFileCommand(std::string_view line, std::vector<FileCommand>& out) {
  const auto bad = std::unexpected(Error::Malformed);
  if (line == "deleteall") {
    out.emplace_back(DeleteAll{});
    return {};
  }
  if (startsWith(line, "M ")) {
    size_t mode_end = line.find(' ', 2);
    // For "M 100644 :5 a.txt" `mode_end` is 8, `ref_end` is 11 and the path starts at 12, ending
    // at 17, the line's size. Inline data is not taken: "inline" is neither a mark nor an object
    // id, so `parseObjectRef` refuses it.
    if (mode_end == std::string_view::npos) return bad;
    auto mode = parseMode(line.substr(2, mode_end - 2));
    if (!mode) return std::unexpected(Error::UnknownMode);
    size_t ref_end = line.find(' ', mode_end + 1);
    if (ref_end == std::string_view::npos || ref_end == mode_end + 1) return bad;
    auto data = parseObjectRef(line.substr(mode_end + 1, ref_end - mode_end - 1));
    if (!data) return std::unexpected(data.error());
    Modify m{std::move(*data), {}, *mode};
    auto end = parsePathToken(line, ref_end + 1, m.path);
    if (!end) return std::unexpected(end.error());
    // An unquoted path stops at its first space, so one holding spaces has to be quoted or it
    // fails here.
    if (*end != line.size()) return bad;
    out.emplace_back(std::move(m));
    return {};
  }
  if (startsWith(line, "D ")) {
    Delete d;
    auto end = parsePathToken(line, 2, d.path);
    if (!end) return std::unexpected(end.error());
    if (*end != line.size()) return bad;
    out.emplace_back(std::move(d));
    return {};
  }
  if (startsWith(line, "R ") || startsWith(line, "C ")) {
    std::string old, new_;
    auto mid = parsePathToken(line, 2, old);
    if (!mid) return std::unexpected(mid.error());
    // The first path must be followed by exactly one space; a second space would make the other
    // path empty, which is refused.
    if (*mid >= line.size() || line[*mid] != ' ') return bad;
    auto end = parsePathToken(line, *mid + 1, new_);
    if (!end) return std::unexpected(end.error());
    if (*end != line.size()) return bad;
    if (line[0] == 'R')
      out.emplace_back(Rename{std::move(old), std::move(new_)});
    else
      out.emplace_back(Copy{std::move(old), std::move(new_)});
    return {};
  }
  return bad;
}

// Reads one path at `pos`, quoted or bare, into `out` and returns the index just past it, leaving
// the caller to check what follows. `pos` may equal the line's size (an empty path, refused) but
// not exceed it, as `substr` would throw.
std::expected<size_t, Error> Reader::parsePathToken(std::string_view line, size_t pos, std::string& out) {
  const auto bad = std::unexpected(Error::Malformed);
  out.clear();
  if (pos >= line.size() || line[pos] != '"') {
    size_t end = std::min(line.find(' ', pos), line.size());
    std::string_view tok = line.substr(pos, end - pos);
    if (tok.empty() || tok.find('\0') != std::string_view::npos) return bad;
    if (tok.size() > limits_.max_path) return std::unexpected(Error::PathLimitExceeded);
    out.assign(tok);
    return end;
  }
  size_t close = pos + 1;
  for (; close < line.size(); ++close) {
    // Skips the escaped byte, so the \" in "a\"b" does not close the path. A backslash at the very
    // end moves `close` past the line, which the test after the loop catches.
    if (line[close] == '\\') {
      ++close;
    } else if (line[close] == '"') {
      break;
    }
  }
  if (close >= line.size()) return bad;
  std::string_view body = line.substr(pos + 1, close - pos - 1);
  if (body.empty()) return bad;
  auto push = [&](char c) -> std::expected<void, Error> {
    // The limit applies to decoded bytes: \303\251 takes eight characters in the line but counts
    // as 2.
    if (out.size() >= limits_.max_path) return std::unexpected(Error::PathLimitExceeded);
    out.push_back(c);
    return {};
  };
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\0') return bad;
    if (c != '\\') {
      if (auto p = push(c); !p) return std::unexpected(p.error());
      continue;
    }
    // `body` never ends in a lone backslash: the closing quote would have
    // been taken as escaped.
    char e = body[++i];
    char v;
    switch (e) {
      case '"': v = '"'; break;
      case '\\': v = '\\'; break;
      case 'a': v = '\a'; break;
      case 'b': v = '\b'; break;
      case 'f': v = '\f'; break;
      case 'n': v = '\n'; break;
      case 'r': v = '\r'; break;
      case 't': v = '\t'; break;
      case 'v': v = '\v'; break;
      default: {
        // An octal escape has exactly three digits, the first at most 3 so that the value fits a
        // byte: \303 is 3 * 64 + 0 * 8 + 3 = 195. \000 is refused, as a path cannot hold NUL.
        if (i + 2 >= body.size() || e < '0' || e > '3' || body[i + 1] < '0' || body[i + 1] > '7' ||
            body[i + 2] < '0' || body[i + 2] > '7')
          return bad;
        int b = (e - '0') * 64 + (body[i + 1] - '0') * 8 + (body[i + 2] - '0');
        if (b == 0) return bad;
        v = static_cast<char>(b);
        i += 2;
      }
    }
    if (auto p = push(v); !p) return std::unexpected(p.error());
  }
  if (out.empty()) return bad;
  return close + 1;
}

// A reset has an optional "from" line and may end with an empty line, which is swallowed, or
// directly at the next record, whose line is kept for `next`. Without "from", `target` stays
// unset. The end of input here is UnexpectedEof, since at least "done" has to follow.
std::expected<Event, Error> Reader::parseReset(std::string_view ref_text) {
  const auto bad = std::unexpected(Error::Malformed);
  Reset r;
  auto ref = parseName(ref_text);
  if (!ref) return std::unexpected(ref.error());
  r.ref = std::move(*ref);
  if (auto l = readLine(LineKind::required); !l) return std::unexpected(l.error());
  if (line_.empty()) return Event(std::move(r));
  if (isTopLevel(line_)) {
    keepPending();
    return Event(std::move(r));
  }
  if (!startsWith(line_, "from ")) return bad;
  auto t = parseObjectRef(std::string_view(line_).substr(5));
  if (!t) return std::unexpected(t.error());
  r.target = std::move(*t);
  if (auto l = readLine(LineKind::required); !l) return std::unexpected(l.error());
  if (line_.empty()) return Event(std::move(r));
  if (isTopLevel(line_)) {
    keepPending();
    return Event(std::move(r));
  }
  return bad;
}

// Unlike blobs and commits, a tag may lack a mark. Its header lines come in any order, each at
// most once.
std::expected<Event, Error> Reader::parseTag(std::string_view name_text) {
  const auto bad = std::unexpected(Error::Malformed);
  Tag t;
  auto name = parseName(name_text);
  if (!name) return std::unexpected(name.error());
  t.name = std::move(*name);
  bool have_from = false, have_tagger = false;
  for (;;) {
    if (auto r = readLine(LineKind::required); !r) return std::unexpected(r.error());
    std::string_view line = line_;
    if (startsWith(line, "mark ")) {
      if (t.mark) return bad;
      auto m = parseMark(line.substr(5));
      if (!m) return std::unexpected(m.error());
      t.mark = *m;
    } else if (startsWith(line, "from ")) {
      if (have_from) return bad;
      auto p = parseObjectRef(line.substr(5));
      if (!p) return std::unexpected(p.error());
      t.target = std::move(*p);
      have_from = true;
    } else if (startsWith(line, "original-oid ")) {
      if (t.original_oid) return bad;
      auto o = parseOid(line.substr(13));
      if (!o) return std::unexpected(o.error());
      t.original_oid = std::move(*o);
    } else if (startsWith(line, "tagger ")) {
      if (have_tagger) return bad;
      auto id = parseIdentity(line.substr(7));
      if (!id) return std::unexpected(id.error());
      t.tagger = std::move(*id);
      have_tagger = true;
    } else if (startsWith(line, "data ")) {
      // Checked before the payload is read, so an incomplete tag fails without its message being
      // taken in or counted.
      if (!have_from || !have_tagger) return bad;
      if (auto d = readDataExact(line.substr(5), t.message); !d) return std::unexpected(d.error());
      break;
    } else {
      return bad;
    }
  }
  if (auto n = requireNewline(); !n) return std::unexpected(n.error());
  return Event(std::move(t));
}

}  // namespace yot::git::git_fast_export
