/*
 * Turns in-memory events into the text that `git fast-import` reads. Writer::writeEvent first runs
 * checkEvent over the whole event, so an invalid one is refused before a byte of it goes out, and
 * then writes the record with the helpers for paths, identities, references and payloads. Those
 * helpers do not check their input, so a caller that uses them directly must check it first.
 * Writer::begin must come before the first event, and a Done event closes the stream. The first
 * failed write ends the call with WriteFailed and can leave a record half written, so the stream
 * cannot be continued after it.
 */
#include "foreign/git/git_fast_import.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/digest.hpp"

namespace yot::git::git_fast_import {

namespace {

using Result = std::expected<void, Error>;

Result put(Out& out, std::string_view s) {
  if (!out.write(s)) return std::unexpected(Error::WriteFailed);
  return {};
}

// The longest values, UINT64_MAX and INT64_MIN, take 20 characters each, so to_chars always fits
// in the 24 bytes and its error code need not be looked at.
template <typename T>
Result putNumber(Out& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return put(out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

Result putMarkLine(Out& out, uint64_t mark) {
  if (auto r = put(out, "mark :"); !r) return r;
  if (auto r = putNumber(out, mark); !r) return r;
  return put(out, "\n");
}

Result putLine(Out& out, std::string_view keyword, std::string_view rest) {
  if (auto r = put(out, keyword); !r) return r;
  if (auto r = put(out, rest); !r) return r;
  return put(out, "\n");
}

Result putRefLine(Out& out, std::string_view keyword, const fe::ObjectRef& ref) {
  if (auto r = put(out, keyword); !r) return r;
  if (auto r = writeRef(out, ref); !r) return r;
  return put(out, "\n");
}

// ---- the checks ------------------------------------------------------------------

Result checkName(std::string_view name) {
  if (name.empty()) return std::unexpected(Error::InvalidRef);
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7f) return std::unexpected(Error::InvalidRef);
  return {};
}

Result checkMark(uint64_t mark) {
  if (mark == 0) return std::unexpected(Error::InvalidMark);
  return {};
}

// Hexadecimal digits of either case pass, because the event model keeps an object id as it was
// written.
Result checkRef(const fe::ObjectRef& ref) {
  if (ref.isMark()) return checkMark(ref.markValue());
  if (!digest::isHex(ref.oidText(), {digest::HexCase::either, digest::kNameLengths}))
    return std::unexpected(Error::InvalidObjectId);
  return {};
}

// The explicit length 4 matters: built from the literal alone, the view would end at the NUL and
// only the newline would be searched for. The angle brackets are refused because they delimit the
// email on the identity line.
bool identityText(std::string_view s) { return s.find_first_of(std::string_view("\n\0<>", 4)) == std::string_view::npos; }

Result checkIdentity(const fe::Identity& id) {
  // 1439 minutes, the largest offset whose hours and minutes fit the form +hhmm: 23 and 59.
  constexpr int kMaxZone = 23 * 60 + 59;
  if (id.name.empty() || !identityText(id.name) || !identityText(id.email) ||
      std::abs(static_cast<int>(id.timezone_offset_minutes)) > kMaxZone)
    return std::unexpected(Error::InvalidIdentity);
  return {};
}

// Newlines, quotes and blanks are allowed here because writePath escapes or quotes them. The
// timing matters for NUL only in that it is refused before any output.
Result checkPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(Error::InvalidPath);
  return {};
}

Result checkCommand(const fe::FileCommand& c) {
  return std::visit(
      [](const auto& v) -> Result {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, fe::Modify>) {
          if (auto r = checkRef(v.data); !r) return r;
          return checkPath(v.path);
        } else if constexpr (std::is_same_v<T, fe::Delete>) {
          return checkPath(v.path);
        } else if constexpr (std::is_same_v<T, fe::Rename> || std::is_same_v<T, fe::Copy>) {
          if (auto r = checkPath(v.old); !r) return r;
          return checkPath(v.new_);
        } else {
          // DeleteAll carries no reference and no path, so there is nothing to check.
          return {};
        }
      },
      c);
}

}  // namespace

std::string_view errorName(Error e) {
  switch (e) {
    case Error::WriteFailed: return "WriteFailed";
    case Error::InvalidRef: return "InvalidRef";
    case Error::InvalidMark: return "InvalidMark";
    case Error::InvalidObjectId: return "InvalidObjectId";
    case Error::InvalidIdentity: return "InvalidIdentity";
    case Error::InvalidPath: return "InvalidPath";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new enumerator is not handled.
  return "WriteFailed";
}

// Stops at the first fault, in the order the fields are tested, and reports that one alone.
// Payloads and messages are not looked at: they go out behind a byte count, so they may hold any
// bytes.
std::expected<void, Error> checkEvent(const fe::Event& event) {
  return std::visit(
      [](const auto& v) -> Result {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, fe::Blob>) {
          return checkMark(v.mark);
        } else if constexpr (std::is_same_v<T, fe::Commit>) {
          if (auto r = checkName(v.ref); !r) return r;
          if (auto r = checkMark(v.mark); !r) return r;
          if (auto r = checkIdentity(v.author); !r) return r;
          if (auto r = checkIdentity(v.committer); !r) return r;
          if (v.from)
            if (auto r = checkRef(*v.from); !r) return r;
          for (const auto& m : v.merges)
            if (auto r = checkRef(m); !r) return r;
          for (const auto& c : v.commands)
            if (auto r = checkCommand(c); !r) return r;
          return {};
        } else if constexpr (std::is_same_v<T, fe::Reset>) {
          if (auto r = checkName(v.ref); !r) return r;
          if (v.target) return checkRef(*v.target);
          return {};
        } else if constexpr (std::is_same_v<T, fe::Tag>) {
          if (auto r = checkName(v.name); !r) return r;
          if (v.mark)
            if (auto r = checkMark(*v.mark); !r) return r;
          if (auto r = checkRef(v.target); !r) return r;
          return checkIdentity(v.tagger);
        } else {
          return {};
        }
      },
      event);
}

// ---- the pieces ------------------------------------------------------------------

std::string_view modeText(fe::FileMode mode) {
  switch (mode) {
    case fe::FileMode::regular: return "100644";
    case fe::FileMode::executable: return "100755";
    case fe::FileMode::symlink: return "120000";
    case fe::FileMode::gitlink: return "160000";
  }
  return "100644";
}

// A blank forces quotes because the source path of a rename or copy ends at the first blank; the
// same rule then serves the other commands too. Bytes from 0x80 up do not force quotes, so UTF-8
// names go out as they are.
bool needsQuoting(std::string_view path) {
  if (path.empty() || path[0] == '"') return true;
  for (unsigned char c : path)
    if (c < 32 || c == ' ' || c == '"' || c == '\\') return true;
  return false;
}

std::expected<void, Error> writePath(Out& out, std::string_view path) {
  if (!needsQuoting(path)) return put(out, path);
  std::string q;
  // Room for the two quotes and a few escapes; a path with more of them makes the string grow.
  q.reserve(path.size() + 8);
  q.push_back('"');
  for (unsigned char c : path) {
    switch (c) {
      case '\t': q += "\\t"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      default:
        // Other control bytes become three octal digits: byte 27 gives 0, 3, 3 and so \033. The
        // width is fixed so that a digit following in the path is not taken into the escape: byte
        // 1 and then "7" gives \0017.
        if (c < 32) {
          q.push_back('\\');
          q.push_back(static_cast<char>('0' + (c >> 6)));
          q.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          q.push_back(static_cast<char>('0' + (c & 7)));
        } else {
          q.push_back(static_cast<char>(c));
        }
    }
  }
  q.push_back('"');
  return put(out, q);
}

// The closing newline is not part of the count: "hi" goes out as "data 2", then "hi", then a
// newline. fast-import accepts that extra newline after a payload, and it keeps the next command
// at the start of a line even when the payload does not end in one.
std::expected<void, Error> writeData(Out& out, std::string_view bytes) {
  if (auto r = put(out, "data "); !r) return r;
  if (auto r = putNumber(out, static_cast<uint64_t>(bytes.size())); !r) return r;
  if (auto r = put(out, "\n"); !r) return r;
  if (auto r = put(out, bytes); !r) return r;
  return put(out, "\n");
}

std::expected<void, Error> writeIdentity(Out& out, std::string_view keyword, const fe::Identity& id) {
  int off = id.timezone_offset_minutes;
  // The digits are taken from the magnitude, since division and remainder of a negative number
  // would give negative digits. An offset of -570 has magnitude 570, hours 9 and minutes 30, and
  // is written -0930; zero is written +0000.
  int mag = std::abs(off);
  char zone[16];
  int h = mag / 60, m = mag % 60;
  size_t n = 0;
  zone[n++] = off >= 0 ? '+' : '-';
  // to_chars writes no leading zero, so hours below 10 get theirs here.
  if (h < 10) zone[n++] = '0';
  n = static_cast<size_t>(std::to_chars(zone + n, zone + sizeof zone, h).ptr - zone);
  zone[n++] = static_cast<char>('0' + m / 10);
  zone[n++] = static_cast<char>('0' + m % 10);
  if (auto r = put(out, keyword); !r) return r;
  if (auto r = put(out, " "); !r) return r;
  if (auto r = put(out, id.name); !r) return r;
  if (auto r = put(out, " <"); !r) return r;
  if (auto r = put(out, id.email); !r) return r;
  if (auto r = put(out, "> "); !r) return r;
  if (auto r = putNumber(out, id.timestamp); !r) return r;
  if (auto r = put(out, " "); !r) return r;
  if (auto r = put(out, std::string_view(zone, n)); !r) return r;
  return put(out, "\n");
}

// The colon is what tells a mark from an object id: mark 5 is written ":5".
std::expected<void, Error> writeRef(Out& out, const fe::ObjectRef& ref) {
  if (!ref.isMark()) return put(out, ref.oidText());
  if (auto r = put(out, ":"); !r) return r;
  return putNumber(out, ref.markValue());
}

// Writes one whole line, such as "M 100644 :5 src/a.c". The branches leave the line open, and the
// newline after them closes it for every kind of command.
std::expected<void, Error> writeFileCommand(Out& out, const fe::FileCommand& command) {
  return std::visit(
      [&](const auto& v) -> Result {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, fe::Modify>) {
          if (auto r = put(out, "M "); !r) return r;
          if (auto r = put(out, modeText(v.mode)); !r) return r;
          if (auto r = put(out, " "); !r) return r;
          if (auto r = writeRef(out, v.data); !r) return r;
          if (auto r = put(out, " "); !r) return r;
          if (auto r = writePath(out, v.path); !r) return r;
        } else if constexpr (std::is_same_v<T, fe::Delete>) {
          if (auto r = put(out, "D "); !r) return r;
          if (auto r = writePath(out, v.path); !r) return r;
        } else if constexpr (std::is_same_v<T, fe::Rename> || std::is_same_v<T, fe::Copy>) {
          if (auto r = put(out, std::is_same_v<T, fe::Rename> ? "R " : "C "); !r) return r;
          if (auto r = writePath(out, v.old); !r) return r;
          if (auto r = put(out, " "); !r) return r;
          if (auto r = writePath(out, v.new_); !r) return r;
        } else {
          if (auto r = put(out, "deleteall"); !r) return r;
        }
        return put(out, "\n");
      },
      command);
}

// ---- the records -----------------------------------------------------------------

std::expected<void, Error> Writer::begin(Out& out) {
  began_ = true;
  return put(out, "feature done\n");
}

// Writes the same bytes as a Blob event without holding the payload in memory. `body` must write
// exactly `length` bytes to the same output, because the count is already out when it runs; a
// different number would shift where fast-import looks for the next command.
std::expected<void, Error> Writer::writeBlobInPieces(Out& out, uint64_t mark, uint64_t length,
                                                     const std::function<bool()>& body) {
  // This path does not go through checkEvent, so the mark is tested here.
  if (auto r = checkMark(mark); !r) return r;
  if (auto r = put(out, "blob\n"); !r) return r;
  if (auto r = putMarkLine(out, mark); !r) return r;
  if (auto r = put(out, "data "); !r) return r;
  if (auto r = putNumber(out, length); !r) return r;
  if (auto r = put(out, "\n"); !r) return r;
  // A false from `body` is reported as WriteFailed, whatever its cause, and leaves the payload
  // unfinished.
  if (!body()) return std::unexpected(Error::WriteFailed);
  return put(out, "\n");
}

std::expected<void, Error> Writer::writeEvent(Out& out, const fe::Event& event) {
  if (auto r = checkEvent(event); !r) return r;
  return std::visit(
      [&](const auto& v) -> Result {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, fe::Blob>) {
          if (auto r = put(out, "blob\n"); !r) return r;
          if (auto r = putMarkLine(out, v.mark); !r) return r;
          return writeData(out, v.data);
        } else if constexpr (std::is_same_v<T, fe::Commit>) {
          // The order of the parts is fixed by the fast-import grammar: mark, author, committer,
          // message, first parent, further parents, file commands. original_oid is not written for
          // any record.
          if (auto r = putLine(out, "commit ", v.ref); !r) return r;
          if (auto r = putMarkLine(out, v.mark); !r) return r;
          if (auto r = writeIdentity(out, "author", v.author); !r) return r;
          if (auto r = writeIdentity(out, "committer", v.committer); !r) return r;
          if (auto r = writeData(out, v.message); !r) return r;
          // Without a "from" line, fast-import takes the current tip of the ref as first parent if
          // the ref already has one in the stream. A root commit on such a ref therefore needs a
          // Reset without target before it.
          if (v.from)
            if (auto r = putRefLine(out, "from ", *v.from); !r) return r;
          for (const auto& m : v.merges)
            if (auto r = putRefLine(out, "merge ", m); !r) return r;
          // Commands keep their order, since fast-import applies them one after another to the
          // tree.
          for (const auto& c : v.commands)
            if (auto r = writeFileCommand(out, c); !r) return r;
          return put(out, "\n");
        } else if constexpr (std::is_same_v<T, fe::Reset>) {
          if (auto r = putLine(out, "reset ", v.ref); !r) return r;
          if (v.target) return putRefLine(out, "from ", *v.target);
          return {};
        } else if constexpr (std::is_same_v<T, fe::Tag>) {
          // A tag puts its target before the tagger, and the mark line, when there is one, before
          // both.
          if (auto r = putLine(out, "tag ", v.name); !r) return r;
          if (v.mark)
            if (auto r = putMarkLine(out, *v.mark); !r) return r;
          if (auto r = putRefLine(out, "from ", v.target); !r) return r;
          if (auto r = writeIdentity(out, "tagger", v.tagger); !r) return r;
          return writeData(out, v.message);
        } else {
          return put(out, "done\n");
        }
      },
      event);
}

}  // namespace yot::git::git_fast_import
