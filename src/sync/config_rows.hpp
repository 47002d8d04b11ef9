// The rows of the configuration areas a config card carries: "/shun" (one
// shunned artifact), "/user" (one user) and "/config" (scalar settings, one
// row a line). Fields are quoted texts: a single quote, the text with every
// single quote doubled, a closing single quote; nothing else is escaped.
//
//   /shun    MTIME 'HASH' scom 'REASON'
//   /user    MTIME 'LOGIN' pw 'PW' cap 'CAP' info 'INFO'
//   /config  MTIME 'NAME' value 'VALUE'
//
// The readers take their input from a peer: they work on views and in
// fixed buffers, and a row that does not read is dropped, never trusted in
// part. The pw field of a user row is the user's stored password secret: an
// owned row keeps it in a wiped buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "sync/cards.hpp"

namespace yot::sync {

// The unquoted form of `quoted` written into `dst`, which must hold at least
// quoted.size() - 2 bytes; Malformed when the text is not quoted (shorter
// than two bytes, or not starting and ending with a quote) or holds a lone
// quote inside.
Result<std::string_view> fossilUnquote(std::string_view quoted, std::span<char> dst);

// `text` quoted, written into `dst`; NoSpaceLeft when it does not fit.
Result<std::string_view> fossilQuote(std::string_view text, std::span<char> dst);

// A row MTIME 'NAME' KEY 'VALUE', split strictly: single spaces, the key word
// exactly, the value's closing quote the last byte.
struct KeyedConfig {
  std::string_view mtime_text;
  std::string_view quoted_name;   // with its quotes, doubled quotes inside
  std::string_view quoted_value;  // likewise
};
Result<KeyedConfig> parseKeyedConfig(std::string_view row, std::string_view key);

// ---- /shun -------------------------------------------------------------------

struct ShunRow {
  std::string_view hash;  // 40 or 64 lower-case hex digits
  int64_t epoch = 0;
  std::string_view reason;  // at most 200 bytes
};
struct OwnedShunRow {
  std::string hash;
  int64_t epoch = 0;
  std::string reason;
};

inline constexpr size_t kShunReasonMax = 200;
// Room for a row of the largest accepted fields, every byte doubled.
inline constexpr size_t kShunRowMax = 559;

// Caller space the row is unquoted into, so that reading allocates nothing.
struct ShunPayloadBufs {
  std::array<char, 64> hash;
  std::array<char, 400> reason;
};

// The row of a /shun payload, its hash and reason in `bufs`; none when the
// row is not acceptable.
std::optional<ShunRow> parseShunConfigPayload(std::string_view payload, ShunPayloadBufs& bufs);
// The row written into `dst` (kShunRowMax bytes suffice for any row within
// the reader's limits); NoSpaceLeft otherwise.
Result<std::string_view> writeShunConfigPayload(const ShunRow& row, std::span<char> dst);

// ---- /user -------------------------------------------------------------------

// A /user row as read: views into the payload, fields with their quotes.
struct QuotedUserRow {
  std::string_view mtime_text;
  std::string_view quoted_login;
  std::optional<std::string_view> quoted_pw;
  std::optional<std::string_view> quoted_cap;
  std::optional<std::string_view> quoted_info;
};

// Reads the row: MTIME, the quoted login, then KEY VALUE pairs in any order
// with runs of spaces between items; "pw", "cap" and "info" are kept (a later
// one replaces an earlier one), other keys are skipped with their values.
// Malformed for a row without a quoted login, an unterminated quote or a key
// without a value.
Result<QuotedUserRow> parseUserConfigPayload(std::string_view payload);

struct UserRow {
  std::string_view login;
  std::string_view pw;
  std::string_view cap;
  std::string_view info;
  int64_t mtime = 0;
};

struct OwnedUserRow {
  std::string login;
  secret::SecretBuffer pw;
  std::string cap;
  std::string info;
  int64_t mtime = 0;

  UserRow view() const { return {login, pw.view(), cap, info, mtime}; }
};

// The row in owned memory: MTIME must be a signed 64-bit decimal and every
// present field a quoted text that unquotes; an absent field is empty. None
// drops the whole row (a bare value, a field that does not unquote).
std::optional<OwnedUserRow> latchUserRow(const QuotedUserRow& row);

// Largest user-row fields the store keeps, and the writer's room for a row
// within them (every byte doubled).
inline constexpr size_t kUserLoginMax = 32;
inline constexpr size_t kUserFieldMax = 255;
inline constexpr size_t kUserRowMax = 1'641;

// The row written into `dst`: mtime, the quoted login, then pw, cap and info
// in this order, each quoted. NoSpaceLeft when it does not fit. `dst` then
// holds the password field: the caller wipes it.
Result<std::string_view> writeUserConfigPayload(const UserRow& row, std::span<char> dst);

// ---- /config -----------------------------------------------------------------

struct SubmanifestConfig {
  std::optional<bool> enable;       // "enable-submanifests"
  std::optional<uint8_t> k;         // "submanifest-k"
  std::optional<bool> auto_retune;  // "submanifest-auto-retune"
};

// The sub-manifest settings of a /config payload, one row a line, taken in
// order (a later row wins). Lines that do not read, names not known and
// values not accepted are passed over; it never fails.
SubmanifestConfig parseSubmanifestConfigPayload(std::string_view payload);

// ---- unversioned content -----------------------------------------------------

// True when `content` has the name `hash`: SHA-1 for 40 digits, SHA3-256 for
// 64; false for any other length.
bool verifyUvContent(std::string_view hash, std::string_view content);

}  // namespace yot::sync
