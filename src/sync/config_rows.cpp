/*
 * Reads and writes config rows, whose names and values stand in single quotes with each inner
 * quote doubled. Parsing goes in two steps: `quotedEnd` finds where a quoted text ends so that a
 * row can be cut into views with the quotes still on, and `unquoteEach` then strips them into a
 * caller's buffer or an owned string. Writing goes through `RowWriter`, which produces the same
 * form and reports a full buffer at the end. Texts unquoted or written into a caller's buffer are
 * views of it and hold until it is reused. Submanifest settings, read line by line, share the
 * keyed row form with shun rows.
 */
#include "sync/config_rows.hpp"

#include <charconv>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "sync/cards/numbers.hpp"

namespace yot::sync {
namespace {

// Gives the bare `unexpected`, which converts to a `Result` of whatever type the calling function
// returns.
constexpr auto malformed = [] { return std::unexpected(Error::Malformed); };

// The end (one past the closing quote) of the quoted text that opens at
// `open`, stepping over doubled quotes; none when the row ends inside it.
std::optional<size_t> quotedEnd(std::string_view row, size_t open) {
  if (open >= row.size() || row[open] != '\'') return std::nullopt;
  for (size_t j = open + 1; j < row.size(); ++j) {
    if (row[j] != '\'') continue;
    // In `'a''b' x` opened at 0, the quotes at 2 and 3 are a pair and are stepped over; the one at
    // 5 stands alone, so the end is 6.
    if (j + 1 < row.size() && row[j + 1] == '\'') {
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::nullopt;
}

// Feeds the unquoted bytes of `quoted` to `put`; false for a text that is
// not quoted or holds a lone quote.
template <typename Put>
bool unquoteEach(std::string_view quoted, Put&& put) {
  // The size test is needed because a single quote character would pass as both the opening and
  // the closing one.
  if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') return false;
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      // By the time this fails, `put` has already received the bytes before it, so callers must
      // discard their output on false.
      if (i + 1 >= inner.size() || inner[i + 1] != '\'') return false;
      ++i;
    }
    put(inner[i]);
  }
  return true;
}

bool unquoteOwned(std::string_view quoted, std::string& out) {
  out.clear();
  // Unquoting cannot lengthen the text, so this one reservation is enough.
  out.reserve(quoted.size());
  return unquoteEach(quoted, [&](char c) { out.push_back(c); });
}

// A row formatted into a fixed buffer.
class RowWriter {
 public:
  explicit RowWriter(std::span<char> dst) : dst_(dst) {}
  RowWriter& raw(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }
  RowWriter& quoted(std::string_view s) {
    put('\'');
    for (char c : s) {
      if (c == '\'') put('\'');
      put(c);
    }
    put('\'');
    return *this;
  }
  RowWriter& number(int64_t v) {
    // A signed 64-bit number takes at most 20 characters with its sign, so the conversion cannot
    // fail.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    return raw({digits, static_cast<size_t>(r.ptr - digits)});
  }
  Result<std::string_view> done() const {
    // A row that did not fit is reported here and its partial text is not handed out, which lets
    // callers chain writes without checking each one.
    if (overflow_) return std::unexpected(Error::NoSpaceLeft);
    return std::string_view(dst_.data(), len_);
  }

 private:
  void put(char c) {
    if (len_ == dst_.size()) {
      overflow_ = true;
      return;
    }
    dst_[len_++] = c;
  }
  std::span<char> dst_;
  size_t len_ = 0;
  bool overflow_ = false;
};

std::optional<bool> flagValue(std::string_view v) {
  if (v == "1" || v == "on") return true;
  if (v == "0" || v == "off") return false;
  return std::nullopt;
}

}  // namespace

Result<std::string_view> fossilUnquote(std::string_view quoted, std::span<char> dst) {
  // The room is checked up front because the callback writes unchecked. It asks for the length
  // before pairs collapse: `'it''s'` needs 5 bytes although its result takes 4.
  if (quoted.size() < 2 || dst.size() < quoted.size() - 2) return malformed();
  size_t n = 0;
  if (!unquoteEach(quoted, [&](char c) { dst[n++] = c; })) return malformed();
  return std::string_view(dst.data(), n);
}

Result<std::string_view> fossilQuote(std::string_view text, std::span<char> dst) {
  // Each quote in the text takes two bytes, so a buffer of twice the text plus two is enough for
  // any input.
  return RowWriter(dst).quoted(text).done();
}

// Cuts `5 'ab' scom 'x'` into `5`, `'ab'` and `'x'`: the name ends at 6, the key word runs from 7
// to 11, and the value from 12 to the end at 15. The time is not checked to be a number here;
// callers do that.
Result<KeyedConfig> parseKeyedConfig(std::string_view row, std::string_view key) {
  const size_t sp = row.find(' ');
  if (sp == std::string_view::npos || sp == 0) return malformed();
  const auto name_end = quotedEnd(row, sp + 1);
  if (!name_end) return malformed();
  // One space, the key word, one space, the opening quote of the value.
  size_t at = *name_end;
  if (at >= row.size() || row[at] != ' ') return malformed();
  ++at;
  if (row.substr(at, key.size()) != key) return malformed();
  at += key.size();
  // The comparison above looks at just the length of `key`, so this space is what refuses a longer
  // word that begins with it.
  if (at >= row.size() || row[at] != ' ') return malformed();
  ++at;
  const auto value_end = quotedEnd(row, at);
  // The value must end exactly where the row does; trailing bytes make it malformed.
  if (!value_end || *value_end != row.size()) return malformed();
  return KeyedConfig{row.substr(0, sp), row.substr(sp + 1, *name_end - sp - 1), row.substr(at)};
}

std::optional<ShunRow> parseShunConfigPayload(std::string_view payload, ShunPayloadBufs& bufs) {
  auto keyed = parseKeyedConfig(payload, "scom");
  if (!keyed) return std::nullopt;
  auto epoch = numbers::parseI64(keyed->mtime_text);
  if (!epoch) return std::nullopt;
  // Three bytes is one character between its quotes, so an empty name is refused here.
  if (keyed->quoted_name.size() < 3 || keyed->quoted_name.size() > bufs.hash.size() + 2) return std::nullopt;
  auto hash = fossilUnquote(keyed->quoted_name, bufs.hash);
  if (!hash || !digest::isHex(*hash, {digest::HexCase::lower, digest::kNameLengths})) return std::nullopt;
  if (keyed->quoted_value.size() > bufs.reason.size() + 2) return std::nullopt;
  auto reason = fossilUnquote(keyed->quoted_value, bufs.reason);
  // The size test before unquoting bounds the text with its quotes still doubled; this one bounds
  // the reason itself.
  if (!reason || reason->size() > kShunReasonMax) return std::nullopt;
  return ShunRow{*hash, *epoch, *reason};
}

Result<std::string_view> writeShunConfigPayload(const ShunRow& row, std::span<char> dst) {
  RowWriter w(dst);
  w.number(row.epoch).raw(" ").quoted(row.hash).raw(" scom ").quoted(row.reason);
  return w.done();
}

// Unlike the keyed form, this allows runs of spaces between the parts and takes the fields after
// the login in any order. The result holds views with quotes on; neither the number nor the inner
// quoting is settled until `latchUserRow`.
Result<QuotedUserRow> parseUserConfigPayload(std::string_view payload) {
  const size_t sp = payload.find(' ');
  if (sp == 0 || sp == std::string_view::npos) return malformed();
  QuotedUserRow row;
  row.mtime_text = payload.substr(0, sp);
  size_t at = sp;
  const auto skipSpaces = [&] {
    while (at < payload.size() && payload[at] == ' ') ++at;
  };
  skipSpaces();
  const auto login_end = quotedEnd(payload, at);
  if (!login_end) return malformed();
  row.quoted_login = payload.substr(at, *login_end - at);
  at = *login_end;
  while (true) {
    skipSpaces();
    if (at >= payload.size()) break;
    size_t key_end = payload.find(' ', at);
    if (key_end == std::string_view::npos) key_end = payload.size();
    const std::string_view key = payload.substr(at, key_end - at);
    at = key_end;
    skipSpaces();
    // A key with nothing after it makes the whole row malformed, even if the key is unknown.
    if (at >= payload.size()) return malformed();
    size_t value_end;
    // A quoted value may contain spaces, so its end comes from `quotedEnd`. A bare one runs to the
    // next space; it passes here, but `latchUserRow` refuses it for the three known fields.
    if (payload[at] == '\'') {
      const auto end = quotedEnd(payload, at);
      if (!end) return malformed();
      value_end = *end;
    } else {
      value_end = payload.find(' ', at);
      if (value_end == std::string_view::npos) value_end = payload.size();
    }
    const std::string_view value = payload.substr(at, value_end - at);
    at = value_end;
    // An unknown key is passed over together with its value, and a repeated one keeps its last
    // value.
    if (key == "pw") row.quoted_pw = value;
    else if (key == "cap") row.quoted_cap = value;
    else if (key == "info") row.quoted_info = value;
  }
  return row;
}

// Copies the row out of the payload so that it no longer depends on that text. A field the row did
// not name stays empty, which makes a missing password the same as an empty one to `anyPassword`.
std::optional<OwnedUserRow> latchUserRow(const QuotedUserRow& row) {
  auto mtime = numbers::parseI64(row.mtime_text);
  if (!mtime) return std::nullopt;
  OwnedUserRow out;
  out.mtime = *mtime;
  if (!unquoteOwned(row.quoted_login, out.login)) return std::nullopt;
  if (row.quoted_pw) {
    // Reserved at the quoted length, which the unquoted hash cannot exceed, so appending does not
    // outgrow it.
    out.pw.reserve(row.quoted_pw->size());
    if (!unquoteEach(*row.quoted_pw, [&](char c) { out.pw.push_back(c); })) return std::nullopt;
  }
  if (row.quoted_cap && !unquoteOwned(*row.quoted_cap, out.cap)) return std::nullopt;
  if (row.quoted_info && !unquoteOwned(*row.quoted_info, out.info)) return std::nullopt;
  return out;
}

Result<std::string_view> writeUserConfigPayload(const UserRow& row, std::span<char> dst) {
  RowWriter w(dst);
  w.number(row.mtime).raw(" ").quoted(row.login);
  // The three fields are written even when empty, as `''`, which reads back as an empty string.
  w.raw(" pw ").quoted(row.pw).raw(" cap ").quoted(row.cap).raw(" info ").quoted(row.info);
  return w.done();
}

// A line that does not read leaves the settings as they were, so the defaults stand for what the
// payload does not set. The time has to parse but does not order anything: of two good lines for
// one name, the later in the text wins.
SubmanifestConfig parseSubmanifestConfigPayload(std::string_view payload) {
  SubmanifestConfig cfg;
  std::array<char, 64> name_buf;
  std::array<char, 32> value_buf;
  textutil::Lines lines(payload);
  while (auto next = lines.next()) {
    const std::string_view line = *next;
    if (line.empty()) continue;
    auto keyed = parseKeyedConfig(line, "value");
    if (!keyed || !numbers::parseUnsigned(keyed->mtime_text, UINT64_MAX)) continue;
    // Keeps the lengths within the fixed buffers; a line with a name over 64 bytes or a value over
    // 32, counted before pairs collapse, is passed over.
    if (keyed->quoted_name.size() < 2 || keyed->quoted_name.size() > name_buf.size() + 2) continue;
    if (keyed->quoted_value.size() < 2 || keyed->quoted_value.size() > value_buf.size() + 2) continue;
    auto name = fossilUnquote(keyed->quoted_name, name_buf);
    auto value = fossilUnquote(keyed->quoted_value, value_buf);
    if (!name || !value) continue;
    if (*name == "submanifest-k") {
      // The limit of 255 is what makes the cast to `uint8_t` lossless.
      if (auto k = numbers::parseUnsigned(*value, 255)) cfg.k = static_cast<uint8_t>(*k);
    } else if (*name == "enable-submanifests") {
      if (auto f = flagValue(*value)) cfg.enable = *f;
    } else if (*name == "submanifest-auto-retune") {
      if (auto f = flagValue(*value)) cfg.auto_retune = *f;
    }
  }
  return cfg;
}

bool verifyUvContent(std::string_view hash, std::string_view content) {
  // The length of the name picks the algorithm, 40 digits for SHA-1 and 64 for SHA3-256, so other
  // lengths fail before anything is hashed.
  if (hash.size() != 40 && hash.size() != 64) return false;
  const auto algo = hash.size() == 40 ? artifact::HashAlgo::sha1 : artifact::HashAlgo::sha3_256;
  return artifact::artifactName(algo, content) == hash;
}

}  // namespace yot::sync
