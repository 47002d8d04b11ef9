// The writer of Git fast-import streams: the one place such a stream is
// made. It renders the event model of git_fast_export as stream text and
// adds nothing of its own (no original-oid lines, no progress, checkpoint or
// other feature lines).
//
// It never emits a line that fast-import would read differently from what
// the event means: before a record is written, the event is checked, and a
// ref or tag name holding a blank or a control byte, an identity whose name
// or e-mail holds a line feed, NUL, "<" or ">" (or an empty name, or a zone
// beyond ±23:59), a mark of 0, an object id that is not 40 or 64
// hexadecimal digits, or an empty path or one holding NUL is refused with
// nothing written. Paths are quoted where the format needs it; payloads are
// always written by exact count.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "foreign/git/git_fast_export.hpp"

namespace yot::git::git_fast_import {

namespace fe = git_fast_export;

enum class Error : uint8_t {
  WriteFailed,      // the output could not take the bytes
  InvalidRef,       // a ref or tag name that is empty or holds a blank or a control byte
  InvalidMark,      // a mark of 0
  InvalidObjectId,  // an object id that is not 40 or 64 hexadecimal digits
  InvalidIdentity,  // see above
  InvalidPath,      // an empty path, or one holding NUL
};

// The error's own name ("WriteFailed", "InvalidRef", ...).
std::string_view errorName(Error e);

// The byte sink under the writer.
class Out {
 public:
  virtual ~Out() = default;
  // False when the bytes could not be taken.
  virtual bool write(std::string_view bytes) = 0;
};

// Appends to a string the caller owns.
class StringOut final : public Out {
 public:
  explicit StringOut(std::string& s) : s_(s) {}
  bool write(std::string_view bytes) override {
    s_.append(bytes);
    return true;
  }

 private:
  std::string& s_;
};

class Writer {
 public:
  // Writes "feature done".
  std::expected<void, Error> begin(Out& out);
  // Checks the event, then writes its record; a refused event writes
  // nothing. Does not consult `began`. On WriteFailed what was written of
  // the record stays in the output.
  std::expected<void, Error> writeEvent(Out& out, const fe::Event& event);
  // A blob record for data too large to hold: what writeEvent writes for
  // a blob of `length` bytes, its data written by `body` straight to the
  // output. The body must write exactly `length` bytes and return true;
  // one that fails is WriteFailed, the record then broken (the caller ends
  // the stream without "done", so that fast-import refuses it).
  std::expected<void, Error> writeBlobInPieces(Out& out, uint64_t mark, uint64_t length,
                                               const std::function<bool()>& body);
  bool began() const { return began_; }

 private:
  bool began_ = false;
};

// Whether the event can be written so that fast-import reads back exactly it.
std::expected<void, Error> checkEvent(const fe::Event& event);

// The pieces of the records. They write what they are given; the checks
// are checkEvent's.
std::expected<void, Error> writeData(Out& out, std::string_view bytes);
std::expected<void, Error> writeIdentity(Out& out, std::string_view keyword, const fe::Identity& id);
std::expected<void, Error> writeRef(Out& out, const fe::ObjectRef& ref);
std::expected<void, Error> writeFileCommand(Out& out, const fe::FileCommand& command);
std::expected<void, Error> writePath(Out& out, std::string_view path);
// A path is quoted when it is empty, begins with a double quote, or holds a
// byte below 32, a blank, a double quote or a backslash.
bool needsQuoting(std::string_view path);
std::string_view modeText(fe::FileMode mode);

}  // namespace yot::git::git_fast_import
