/*
 * Turns the text of a sync message into typed cards, one item at a time. `readItem` finds the
 * line, `classifyCard` splits it and names its operator, a head parser checks the tokens, and for
 * payload cards a consume function takes the bytes after the line. A caller walks a message by
 * passing each item's `next` as the following cursor. Nothing is kept between calls, and the
 * results are views into the message.
 */
#include <cstring>

#include "base/digest.hpp"
#include "sync/cards.hpp"
#include "sync/cards/numbers.hpp"

namespace yot::sync {
namespace {

// Indexed by the value of `Operator`, in both directions, so the order here must match the enum.
// An entry out of place would silently turn one operator into another.
constexpr std::array<std::string_view, kOperatorCount> kOperatorNames{
    "cookie", "login",  "push",    "pull",      "clone",  "file",        "cfile",
    "uvfile", "private", "igot",   "uvigot",    "gimme",  "uvgimme",     "reqconfig",
    "config", "clone_seqno", "pragma", "error", "message",
};

constexpr std::array<std::string_view, kPragmaCount> kPragmaNames{
    "cone",        "cone-not",  "send-private", "send-catalog",   "client-version", "uv-hash",
    "ci-lock",     "ci-unlock", "client-url",   "req-links",      "req-clusters",   "server-version",
    "uv-push-ok",  "uv-pull-only", "ci-lock-fail", "avoid-delta-manifests", "avoid-submanifests",
};

// Names grouped by length, so that a token is compared only with the names
// of its own length. Built at compile time from the name table.
template <size_t N, size_t MaxLen>
struct ByLength {
  // For each length, the indices of the names of that length.
  std::array<std::array<uint8_t, N>, MaxLen + 1> index{};
  // While the table is built, `count[n]` is also the next free slot in the row for length n.
  std::array<uint8_t, MaxLen + 1> count{};
  // A name longer than `MaxLen` would index past the arrays. As both tables are constexpr, that
  // stops the build instead of failing at run time.
  constexpr explicit ByLength(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      const size_t n = names[i].size();
      index[n][count[n]++] = static_cast<uint8_t>(i);
    }
  }
  // `names` must be the table the index was built from, since only indices are stored. The size
  // check comes first because the token's length selects the row.
  std::optional<uint8_t> find(const std::array<std::string_view, N>& names, std::string_view token) const {
    if (token.size() > MaxLen) return std::nullopt;
    const size_t n = token.size();
    for (size_t k = 0; k < count[n]; ++k) {
      const uint8_t i = index[n][k];
      if (std::memcmp(names[i].data(), token.data(), n) == 0) return i;
    }
    return std::nullopt;
  }
};

// 11 is the length of "clone_seqno" and 21, below, that of "avoid-delta-manifests", the longest
// names. A longer name added to a table needs its number raised.
constexpr ByLength<kOperatorCount, 11> kOperatorIndex{kOperatorNames};
constexpr ByLength<kPragmaCount, 21> kPragmaIndex{kPragmaNames};

constexpr auto malformed = [] { return std::unexpected(Error::Malformed); };

// Looks at the length alone; the characters are not checked to be hexadecimal.
bool isNameLength(std::string_view name) { return name.size() == 40 || name.size() == 64; }

// The HASH field of the unversioned cards: "-" or a full lower-case name.
bool isUvHash(std::string_view hash) {
  return hash == "-" || digest::isHex(hash, {digest::HexCase::lower, digest::kNameLengths});
}

}  // namespace

std::string_view operatorName(Operator op) { return kOperatorNames[static_cast<uint8_t>(op)]; }
std::string_view pragmaNameText(PragmaName name) { return kPragmaNames[static_cast<uint8_t>(name)]; }

std::optional<Operator> parseOperator(std::string_view token) {
  // No operator is shorter than four letters, so this only saves a lookup. A shorter name added to
  // the table would never be found.
  if (token.size() < 4) return std::nullopt;
  if (auto i = kOperatorIndex.find(kOperatorNames, token)) return static_cast<Operator>(*i);
  return std::nullopt;
}

std::optional<PragmaName> parsePragmaName(std::string_view token) {
  if (token.size() < 4) return std::nullopt;
  if (auto i = kPragmaIndex.find(kPragmaNames, token)) return static_cast<PragmaName>(*i);
  return std::nullopt;
}

Result<Line> readLine(std::string_view message, size_t start) {
  if (start >= message.size()) return malformed();
  // The window counts the newline: a line of 65,534 bytes still passes, while one of 65,535 has
  // its newline just outside.
  const size_t window = std::min(kLineWindow, message.size() - start);
  const void* nl = std::memchr(message.data() + start, '\n', window);
  if (nl == nullptr) return malformed();
  const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - message.data());
  return Line{message.substr(start, end - start), end + 1};
}

Tokens tokenizeCard(std::string_view line) {
  Tokens t;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && isFossilWhitespace(line[i])) ++i;
    if (i == n) break;
    const size_t begin = i;
    while (i < n && !isFossilWhitespace(line[i])) ++i;
    // Tested only once another token has been found, so separators after a sixth token do not
    // count as surplus.
    if (t.len == t.items.size()) {
      t.surplus = true;
      break;
    }
    t.items[t.len++] = line.substr(begin, i - begin);
  }
  return t;
}

CardClass classifyCard(std::string_view line) {
  CardClass c;
  c.tokens = tokenizeCard(line);
  // Both early returns keep the default disposition, `unknown_operator`. `operator_` is then
  // empty, so it may be read without a check only after `dispatch` or a surplus disposition.
  if (c.tokens.len == 0) return c;
  c.operator_ = parseOperator(c.tokens[0]);
  if (!c.operator_) return c;
  const Operator op = *c.operator_;
  if (c.tokens.surplus && op != Operator::uvfile) {
    c.disposition = op == Operator::file || op == Operator::cfile ? Disposition::malformed_content
                                                                  : Disposition::bad_command;
  } else {
    c.disposition = Disposition::dispatch;
  }
  return c;
}

Result<FileCard> parseFileCard(const Tokens& t) {
  if (t.len != 3 && t.len != 4) return malformed();
  FileCard c;
  c.hash = t[1];
  if (t.len == 4) c.deltasrc = t[2];
  // The optional delta source sits before the size, so the size is taken from the end: token 2 of
  // "file H 12", token 3 of "file H D 12".
  auto size = numbers::parseU32(t[t.len - 1]);
  if (!size) return malformed();
  c.size = *size;
  return c;
}

Result<CfileCard> parseCfileCard(const Tokens& t) {
  if (t.len != 4 && t.len != 5) return malformed();
  CfileCard c;
  c.hash = t[1];
  if (t.len == 5) c.deltasrc = t[2];
  auto usize = numbers::parseU32(t[t.len - 2]);
  auto csize = numbers::parseU32(t[t.len - 1]);
  if (!usize || !csize) return malformed();
  c.uncompressed_size = *usize;
  c.compressed_size = *csize;
  return c;
}

Result<ConfigCard> parseConfigCard(const Tokens& t) {
  if (t.len < 3) return malformed();
  // Read as a signed number and then bounded, so "-0" is accepted as 0 while "-5" is refused.
  // Tokens after the size are ignored.
  auto size = numbers::parseI64(t[2]);
  if (!size || *size < 0 || *size > int64_t(UINT32_MAX)) return malformed();
  return ConfigCard{t[1], static_cast<uint32_t>(*size)};
}

Result<IgotCard> parseIgotCard(const Tokens& t) {
  // The third token may only be "1", which marks the artifact private; any other value is
  // Malformed, not read as false.
  if (t.len != 2 && !(t.len == 3 && t[2] == "1")) return malformed();
  if (!isNameLength(t[1])) return malformed();
  return IgotCard{t[1], t.len == 3};
}

Result<GimmeCard> parseGimmeCard(const Tokens& t) {
  if (t.len != 2 || !isNameLength(t[1])) return malformed();
  return GimmeCard{t[1]};
}

Result<PushPullCard> parsePushPull(const Tokens& t) {
  if (t.len < 3) return malformed();
  return PushPullCard{t[1], t[2]};
}

Result<CloneSeqno> parseCloneSeqno(const Tokens& t) {
  if (t.len < 2) return malformed();
  auto v = numbers::parseI64(t[1]);
  if (!v || *v < 0) return malformed();
  return CloneSeqno{*v};
}

Result<UvfileCard> parseUvfileCard(const Tokens& t) {
  if (t.len != 6) return malformed();
  // The number parsers would take a leading sign; this check refuses it, so "+5" fails here and
  // `mtime` cannot be negative.
  if (!numbers::allDigits(t[2]) || !numbers::allDigits(t[4]) || !numbers::allDigits(t[5])) return malformed();
  auto mtime = numbers::parseI64(t[2]);
  auto size = numbers::parseU32(t[4]);
  auto flags = numbers::parseU32(t[5]);
  if (!mtime || !size || !flags || !isUvHash(t[3])) return malformed();
  if (t[3] == "-" && *size != 0) return malformed();
  // Higher flag bits are dropped, not refused: 13 becomes 5, which sets both deletion and content
  // omitted.
  return UvfileCard{t[1], *mtime, t[3], *size, *flags & 7u};
}

Result<UvigotCard> parseUvigotCard(const Tokens& t) {
  if (t.len != 5) return malformed();
  if (!numbers::allDigits(t[2]) || !numbers::allDigits(t[4])) return malformed();
  auto mtime = numbers::parseI64(t[2]);
  auto size = numbers::parseU32(t[4]);
  if (!mtime || !size || !isUvHash(t[3])) return malformed();
  if (t[3] == "-" && *size != 0) return malformed();
  return UvigotCard{t[1], *mtime, t[3], *size};
}

Result<UvgimmeCard> parseUvgimmeCard(const Tokens& t) {
  if (t.len != 2) return malformed();
  return UvgimmeCard{t[1]};
}

Result<LoginCard> parseLoginCard(const Tokens& t) {
  if (t.len != 4) return malformed();
  return LoginCard{t[1], t[2], t[3]};
}

std::optional<VersionInfo> parseVersionPragma(const Tokens& t) {
  if (t.len < 3) return std::nullopt;
  auto version = numbers::parseU32(t[2]);
  if (!version) return std::nullopt;
  VersionInfo v{*version, std::nullopt};
  // With exactly four tokens the fourth is not even parsed, and the version stands alone. With
  // five, a bad date or time discards the version too.
  if (t.len >= 5) {
    auto date = numbers::parseU32(t[3]);
    auto time = numbers::parseU32(t[4]);
    if (!date || !time) return std::nullopt;
    v.datetime = DateTime{*date, *time};
  }
  return v;
}

Result<ContentPayload> consumeContentPayload(std::string_view message, size_t cursor, uint64_t size) {
  // The cursor is checked first so that the subtraction cannot wrap, and `size` is compared with
  // the remainder so that no sum can overflow. In a 100-byte message at cursor 90, size 10 passes
  // with `next` at 100 and size 11 fails.
  if (cursor > message.size() || size > message.size() - cursor) return malformed();
  return ContentPayload{message.substr(cursor, static_cast<size_t>(size)), cursor + static_cast<size_t>(size)};
}

size_t cfilePaddingEnd(std::string_view message, size_t end) {
  return end < message.size() && message[end] == '\n' ? end + 1 : end;
}

Result<ContentPayload> consumeCfilePayload(std::string_view message, size_t cursor, uint32_t compressed_size) {
  auto p = consumeContentPayload(message, cursor, compressed_size);
  if (p) p->next = cfilePaddingEnd(message, p->next);
  return p;
}

Result<ConfigPayload> consumeConfigPayload(std::string_view message, size_t cursor, uint64_t size) {
  auto p = consumeContentPayload(message, cursor, size);
  // The stated size does not include the newline, so `next` must point at it before being moved
  // past it.
  if (!p || p->next >= message.size() || message[p->next] != '\n') return malformed();
  ++p->next;
  return p;
}

Result<ContentPayload> consumeUvfilePayload(std::string_view message, size_t cursor, const UvfileCard& card) {
  // Mask 5 tests bits 0 and 2 only; a card with flags 2 and a size above 0 still has its bytes.
  if (card.size > 0 && (card.flags & 5u) == 0) return consumeContentPayload(message, cursor, card.size);
  // The clamp keeps `substr` from throwing when the cursor lies past the end.
  return ContentPayload{message.substr(std::min(cursor, message.size()), 0), cursor};
}

std::expected<MessageItem, MessageFault> readItem(std::string_view message, size_t cursor) {
  auto line = readLine(message, cursor);
  if (!line) return std::unexpected(MessageFault{CardFault::no_newline, message.substr(std::min(cursor, message.size())), {}});
  MessageItem item;
  item.line = *line;
  item.next = line->next;
  if (isCommentLine(line->bytes)) {
    item.comment = true;
    return item;
  }
  item.card = classifyCard(line->bytes);
  // Reads `operator_` when called, so the card must be classified first. An unknown word is
  // reported with no operator.
  const auto fault = [&](CardFault f) {
    return std::unexpected(MessageFault{f, line->bytes, item.card.operator_});
  };
  switch (item.card.disposition) {
    case Disposition::dispatch: break;
    case Disposition::unknown_operator: return fault(CardFault::unknown_operator);
    case Disposition::malformed_content: return fault(CardFault::malformed_content);
    case Disposition::bad_command: return fault(CardFault::bad_command);
  }
  const Tokens& t = item.card.tokens;
  // Takes a parsed head, or faults for a card that does not fit its form.
  const auto take = [&](auto parsed) -> bool {
    if (!parsed) return false;
    item.head = *parsed;
    return true;
  };
  // `item.next` points just past the card's line until a payload is accepted, and then past that
  // payload and its padding.
  const auto payload = [&](Result<ContentPayload> p) -> bool {
    if (!p) return false;
    item.payload = p->bytes;
    item.next = p->next;
    return true;
  };
  bool form = true;
  // Only `dispatch` gets this far, so the operator is set.
  switch (*item.card.operator_) {
    case Operator::file:
      if (!take(parseFileCard(t))) break;
      if (!payload(consumeContentPayload(message, item.next, std::get<FileCard>(item.head).size)))
        return fault(CardFault::payload);
      break;
    case Operator::cfile:
      if (!take(parseCfileCard(t))) break;
      if (!payload(consumeCfilePayload(message, item.next, std::get<CfileCard>(item.head).compressed_size)))
        return fault(CardFault::payload);
      break;
    case Operator::config:
      if (!take(parseConfigCard(t))) break;
      if (!payload(consumeConfigPayload(message, item.next, std::get<ConfigCard>(item.head).size)))
        return fault(CardFault::payload);
      break;
    case Operator::uvfile: {
      if (!take(parseUvfileCard(t))) break;
      const auto& uv = std::get<UvfileCard>(item.head);
      auto p = consumeUvfilePayload(message, item.next, uv);
      if (!p) return fault(CardFault::payload);
      item.next = p->next;
      // Set only when bytes follow the card. A uvfile without content thus has no payload, whereas
      // a file card of size 0 has one that is present and empty.
      if (uv.size > 0 && (uv.flags & 5u) == 0) item.payload = p->bytes;
      break;
    }
    case Operator::igot: form = take(parseIgotCard(t)); break;
    case Operator::gimme: form = take(parseGimmeCard(t)); break;
    case Operator::push:
    case Operator::pull: form = take(parsePushPull(t)); break;
    case Operator::clone_seqno: form = take(parseCloneSeqno(t)); break;
    case Operator::uvigot: form = take(parseUvigotCard(t)); break;
    case Operator::uvgimme: form = take(parseUvgimmeCard(t)); break;
    case Operator::login: form = take(parseLoginCard(t)); break;
    case Operator::clone: form = t.len == 3; break;
    case Operator::private_: form = t.len == 1; break;
    case Operator::message: form = t.len == 2; break;
    case Operator::cookie:
    case Operator::reqconfig: form = t.len >= 2; break;
    case Operator::error:
    case Operator::pragma: break;
  }
  // The payload operators leave `head` empty when their head did not parse.
  const Operator op = *item.card.operator_;
  if (op == Operator::file || op == Operator::cfile || op == Operator::config || op == Operator::uvfile)
    form = !std::holds_alternative<std::monostate>(item.head);
  if (!form) return fault(CardFault::malformed);
  return item;
}

}  // namespace yot::sync
