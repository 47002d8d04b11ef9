/*
 * Writes the shun and user tables of a store as config cards, reads such a text back, and puts
 * rows into a store. Each card states the byte length of its payload, and the reader goes by that
 * length, since quoted text may itself hold line feeds. Reading hands out views into the caller's
 * text; a payload is parsed once to be accepted and again when `shunRowOf` or `userRowOf` asks for
 * its row. The adopting and appending loops take rows through a callback, which the span overloads
 * supply, and they leave committing to the caller.
 */
#include "sync/config_file.hpp"

#include <array>
#include <charconv>

#include "base/digest.hpp"
#include "base/secret.hpp"

namespace yot::sync {

std::optional<std::string_view> configGroupOf(std::string_view word) {
  if (word == "shun") return std::string_view("/shun");
  if (word == "user") return std::string_view("/user");
  return std::nullopt;
}

void appendExportHeader(std::string& out, std::string_view area, std::string_view repo_name) {
  out.append("# The \"").append(area).append("\" configuration exported from\n");
  out.append("# repository \"").append(repo_name).append("\"\n");
}

void appendExportCard(std::string& out, std::string_view group, std::string_view payload) {
  // The card line is short and bounded: the group is one of two names.
  std::array<char, 64> line{};
  // With a five-byte group the line needs at most 7 + 5 + 1 + 20 + 1 = 34 bytes, a 64-bit size
  // having up to 20 digits. `put` drops what lies beyond 64, so a new group name must stay short
  // enough to fit.
  size_t n = 0;
  auto put = [&](std::string_view s) {
    for (char c : s)
      if (n < line.size()) line[n++] = c;
  };
  put("config ");
  put(group);
  put(" ");
  char digits[24];
  auto conv = std::to_chars(digits, digits + sizeof digits, payload.size());
  put(std::string_view(digits, static_cast<size_t>(conv.ptr - digits)));
  put("\n");
  out.append(line.data(), n);
  // The payload goes in unescaped; the size counts its bytes without the line feed added after it.
  out.append(payload);
  out.push_back('\n');
}

std::string exportShunTable(const logstore::LogStore& log, std::string_view repo_name, uint64_t& rows) {
  std::string out;
  rows = 0;
  appendExportHeader(out, "shun", repo_name);
  std::array<char, kShunRowMax> buf;
  for (const logstore::ShunRecord& r : log.shun_entries) {
    // 32 bytes make 64 hex digits, the longest hash `adoptShunRows` accepts. Rows left out here or
    // below are not counted in `rows`.
    if (r.hash.size() > 32) continue;
    const std::string hex = digest::toHex(r.hash);
    // The payload is a view into `buf`, so it has to be appended before the next row overwrites
    // it.
    auto payload = writeShunConfigPayload(ShunRow{hex, r.epoch, r.reason}, buf);
    if (!payload) continue;
    appendExportCard(out, "/shun", *payload);
    ++rows;
  }
  return out;
}

std::string exportUserTable(const logstore::LogStore& log, std::string_view repo_name, uint64_t& rows) {
  std::string out;
  rows = 0;
  appendExportHeader(out, "user", repo_name);
  std::array<char, kUserRowMax> buf;
  for (const logstore::UserRecord* r : log.userTable()) {
    // A damaged row has lost its fields: there is nothing to carry.
    if (r->damaged) continue;
    auto payload = writeUserConfigPayload(UserRow{r->login, r->pw, r->cap, r->info, r->mtime}, buf);
    if (!payload) continue;
    appendExportCard(out, "/user", *payload);
    ++rows;
  }
  // The buffer still holds what the last rows left in it, password hashes included.
  secret::wipe(buf.data(), buf.size());
  return out;
}

namespace {

// The SIZE of a card line after "config GROUP ": an unsigned 32-bit
// decimal running to the end of the line.
std::optional<uint32_t> cardSize(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // `from_chars` stops at the first byte that is no digit, so the end pointer is compared too:
  // "12x" is refused, and so is 4294967296, which overflows 32 bits.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

struct CardLine {
  std::string_view group;
  uint32_t size = 0;
};

// The group keeps its slash and ends at the first space: "config /shun 75" gives "/shun" and 75. A
// second space would land in the size text and fail there.
std::optional<CardLine> readCardLine(std::string_view line) {
  constexpr std::string_view kPrefix = "config ";
  if (line.size() < kPrefix.size() || !line.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = line.substr(kPrefix.size());
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  const size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  auto size = cardSize(rest.substr(sp + 1));
  if (!size) return std::nullopt;
  return CardLine{rest.substr(0, sp), *size};
}

}  // namespace

std::expected<ConfigFileCards, ConfigFileError> readConfigFile(std::string_view text) {
  ConfigFileCards out;
  size_t at = 0;
  // `at` stands at the start of a line on each turn. Comments and blank lines are recognised only
  // between cards; inside a payload they are stepped over with it.
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const bool last = nl == std::string_view::npos;
    const std::string_view line = text.substr(at, last ? std::string_view::npos : nl - at);
    const size_t next = last ? text.size() : nl + 1;
    if (line.empty() || line.front() == '#') {
      at = next;
      continue;
    }
    auto card = readCardLine(line);
    if (!card) return std::unexpected(ConfigFileError::NotAnExport);
    // The card line itself must end before the payload can start.
    if (last) return std::unexpected(ConfigFileError::Truncated);
    // The order matters, as the sizes are unsigned: the first test keeps the second subtraction
    // from wrapping, and the second keeps the index inside the text. With 20 bytes of text and
    // `next` at 16, a size of 3 passes if byte 19 is a line feed, while a size of 4 leaves no room
    // for one.
    if (card->size > text.size() - next || text.size() - next - card->size < 1 || text[next + card->size] != '\n')
      return std::unexpected(ConfigFileError::Truncated);
    const std::string_view payload = text.substr(next, card->size);
    at = next + card->size + 1;
    // From here on the framing has held, so a payload that does not parse costs just its own card
    // and the reading goes on.
    if (card->group == "/shun") {
      ShunPayloadBufs bufs;
      if (parseShunConfigPayload(payload, bufs))
        out.shuns.push_back(payload);
      else
        ++out.skipped;
    } else if (card->group == "/user") {
      auto quoted = parseUserConfigPayload(payload);
      // The owned row is made only to prove that the number and the quoting read; the view is what
      // is kept.
      if (quoted && latchUserRow(*quoted))
        out.users.push_back(payload);
      else
        ++out.skipped;
    } else {
      ++out.other_cards;
    }
  }
  return out;
}

// The hash and reason are views into `bufs` and last until it is used again. A payload that does
// not parse gives an empty row, which `adoptShunRows` counts as skipped because of its hash
// length.
ShunRow shunRowOf(std::string_view payload, ShunPayloadBufs& bufs) {
  return parseShunConfigPayload(payload, bufs).value_or(ShunRow{});
}

OwnedUserRow userRowOf(std::string_view payload) {
  auto quoted = parseUserConfigPayload(payload);
  if (!quoted) return {};
  auto row = latchUserRow(*quoted);
  return row ? std::move(*row) : OwnedUserRow{};
}

logstore::Result<ShunAdoption> adoptShunRows(logstore::LogStore& log, size_t n_rows, const ShunRowAt& at_row,
                                             bool force) {
  ShunAdoption a;
  const size_t before = log.shun_entries.size();
  std::array<char, 32> raw;
  ShunPayloadBufs bufs;
  for (size_t i = 0; i < n_rows; ++i) {
    const ShunRow row = at_row(i, bufs);
    const size_t n = row.hash.size() / 2;
    // The length test runs first, so `n` is 20 or 32 by the time the span over the 32-byte `raw`
    // is made.
    if ((row.hash.size() != 40 && row.hash.size() != 64) ||
        !digest::fromHexInto(row.hash, digest::HexRules{}, std::span<char>(raw.data(), n))) {
      ++a.skipped;
      continue;
    }
    const std::string_view d(raw.data(), n);
    // A digest already shunned goes on to `putShun`, as holding it back would protect nothing.
    // Neither does a phantom stop a row, there being no content to lose.
    if (!force && !log.shunned(d)) {
      if (auto rid = log.lookup(d); rid && !log.isPhantom(*rid)) {
        // The hash is copied because the next row may reuse the buffer it points into.
        a.held_back.emplace_back(row.hash);
        continue;
      }
    }
    auto put = log.putShun(d, row.epoch, row.reason);
    if (put) {
      ++a.added;
      continue;
    }
    // These two errors concern the one row; any other ends the run, and the counts gathered so far
    // are not returned.
    if (put.error() == logstore::Error::BadKey || put.error() == logstore::Error::ReasonTooLong) {
      ++a.skipped;
      continue;
    }
    return std::unexpected(put.error());
  }
  // Measured on the table itself, so putting a digest that was already there raises `added` but
  // not this.
  a.grown = log.shun_entries.size() - before;
  return a;
}

logstore::Result<ShunAdoption> adoptShunRows(logstore::LogStore& log, std::span<const OwnedShunRow> rows,
                                             bool force) {
  // The views point into `rows`, which outlives the call, so the buffers go unused.
  return adoptShunRows(
      log, rows.size(),
      [&](size_t i, ShunPayloadBufs&) { return ShunRow{rows[i].hash, rows[i].epoch, rows[i].reason}; }, force);
}

logstore::Result<UserAppend> appendUserRows(logstore::LogStore& log, size_t n, const UserRowAt& at, bool replace) {
  UserAppend a;
  // The reset has to precede the rows, or it would apply to them as well. It is written even when
  // `n` is zero, which makes replacing with no rows a way to empty the table.
  if (replace)
    if (auto r = log.putUserReset(); !r) return std::unexpected(r.error());
  // One scratch row serves the whole loop; the views in `row` may point into it and hold until the
  // next call of `at`.
  OwnedUserRow scratch;
  for (size_t i = 0; i < n; ++i) {
    const UserRow row = at(i, scratch);
    logstore::UserRecord rec;
    rec.login = row.login;
    rec.pw = std::string(row.pw);
    rec.cap = row.cap;
    rec.info = row.info;
    rec.mtime = row.mtime;
    auto put = log.putUser(rec);
    // Wiped before the result is looked at, so that the copy is cleared on the skip and error
    // paths too.
    secret::wipe(rec.pw.data(), rec.pw.size());
    if (put) {
      ++a.appended;
      continue;
    }
    if (put.error() == logstore::Error::LoginTooLong || put.error() == logstore::Error::FieldTooLong) {
      ++a.skipped;
      continue;
    }
    return std::unexpected(put.error());
  }
  return a;
}

logstore::Result<UserAppend> appendUserRows(logstore::LogStore& log, std::span<const OwnedUserRow> rows,
                                            bool replace) {
  return appendUserRows(log, rows.size(), [&](size_t i, OwnedUserRow&) { return rows[i].view(); }, replace);
}

bool anyPassword(std::span<const OwnedUserRow> rows) {
  for (const OwnedUserRow& row : rows)
    if (!row.pw.empty()) return true;
  return false;
}

// Parses payloads until one has a password. One that does not read counts as having none, since
// `userRowOf` then gives an empty row.
bool anyPassword(std::span<const std::string_view> user_payloads) {
  for (const std::string_view p : user_payloads)
    if (!userRowOf(p).pw.empty()) return true;
  return false;
}

}  // namespace yot::sync
