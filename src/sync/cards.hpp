// The card grammar of sync messages, both directions.
//
// A message is a text of lines, every line (the last one too) ended by one
// newline byte. A line is a comment (first byte "#") or a card: tokens
// separated by runs of space, tab, vertical tab, form feed or carriage
// return, the first token naming the operator. The cards file, cfile,
// config and uvfile are followed by a payload of a stated size.
//
// Reading never copies: lines, tokens, names and payloads are views into the
// message, which the caller keeps alive. A reader takes no memory at all, so
// its limits (the 65,534-byte line, the payload that must lie inside the
// message) hold before anything could be allocated.
//
// Writers append to a growable byte string; exhausted memory throws
// std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace yot::sync {

enum class Error : uint8_t {
  Malformed,        // a line, card or row that does not fit its form
  NoSpaceLeft,      // a fixed scratch line is too short for what is written
  RequestTooLarge,  // a request, a login body or a cookie value over its limit
};

template <typename T>
using Result = std::expected<T, Error>;

// Largest message either side reads or writes.
inline constexpr size_t kMaxMessage = 536'870'912;
// A newline must be found within this many bytes of a line's start, so a
// line holds at most kLineWindow - 1 bytes.
inline constexpr size_t kLineWindow = 65'535;

// ---- lines and tokens --------------------------------------------------------

struct Line {
  std::string_view bytes;  // without its newline
  size_t next = 0;         // offset of the byte after the newline
};

// The line starting at `start`; Malformed when no newline lies within
// kLineWindow bytes (or before the end of the message).
Result<Line> readLine(std::string_view message, size_t start);

// A comment: not empty and its first byte is "#" (no whitespace before it).
constexpr bool isCommentLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

// The token separators: space, tab, vertical tab, form feed, carriage return.
constexpr bool isFossilWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

struct Tokens {
  std::array<std::string_view, 6> items{};
  uint8_t len = 0;       // items filled, 0 to 6
  bool surplus = false;  // the line had a seventh token or more (not kept)
  std::string_view operator[](size_t i) const { return items[i]; }
};

Tokens tokenizeCard(std::string_view line);

// ---- vocabularies ------------------------------------------------------------

enum class Operator : uint8_t {
  cookie = 0, login, push, pull, clone, file, cfile, uvfile, private_, igot,
  uvigot, gimme, uvgimme, reqconfig, config, clone_seqno, pragma, error, message,
};
inline constexpr size_t kOperatorCount = 19;

enum class PragmaName : uint8_t {
  cone = 0, cone_not, send_private, send_catalog, client_version, uv_hash, ci_lock,
  ci_unlock, client_url, req_links, req_clusters, server_version, uv_push_ok,
  uv_pull_only, ci_lock_fail, avoid_delta_manifests, avoid_submanifests,
};
inline constexpr size_t kPragmaCount = 17;

// The wire word of an operator or a pragma name.
std::string_view operatorName(Operator op);
std::string_view pragmaNameText(PragmaName name);

// Exact, case-sensitive lookups; a token is compared only with the names of
// its own length.
std::optional<Operator> parseOperator(std::string_view token);
std::optional<PragmaName> parsePragmaName(std::string_view token);
constexpr bool isVersionPragmaName(PragmaName n) {
  return n == PragmaName::client_version || n == PragmaName::server_version;
}

enum class Disposition : uint8_t { dispatch = 0, unknown_operator = 1, malformed_content = 2, bad_command = 3 };

struct CardClass {
  Tokens tokens;
  std::optional<Operator> operator_;
  Disposition disposition = Disposition::unknown_operator;
};

// Tokenizes, looks the operator up and sets the disposition: no operator is
// unknown_operator; a seventh token is malformed_content for file and cfile,
// bad_command for every other operator but uvfile (which ignores it).
CardClass classifyCard(std::string_view line);

// ---- card heads ----------------------------------------------------------------
//
// Each parser checks the token count of its operator's forms and reads the
// fields; any failure is Malformed. Numbers are decimal, with an optional "+"
// (and "-" for signed fields), and must fit their width. All views point into
// the message.

struct FileCard {
  std::string_view hash;
  std::optional<std::string_view> deltasrc;
  uint32_t size = 0;
};
struct CfileCard {
  std::string_view hash;
  std::optional<std::string_view> deltasrc;
  uint32_t uncompressed_size = 0;
  uint32_t compressed_size = 0;
};
struct ConfigCard {
  std::string_view groupname;
  uint32_t size = 0;
};
struct UvfileCard {
  std::string_view name;
  int64_t mtime = 0;
  std::string_view hash;  // "-" for a deletion
  uint32_t size = 0;
  uint32_t flags = 0;  // the value modulo 8: bit 0 deletion, bit 2 content omitted
};
struct UvigotCard {
  std::string_view name;
  int64_t mtime = 0;
  std::string_view hash;
  uint32_t size = 0;
};
struct UvgimmeCard {
  std::string_view name;
};
struct GimmeCard {
  std::string_view hash;
};
struct IgotCard {
  std::string_view hash;
  bool private_ = false;
};
struct PushPullCard {
  std::string_view servercode;
  std::string_view projectcode;
};
struct LoginCard {
  std::string_view user;
  std::string_view nonce;
  std::string_view signature;
};
struct CloneSeqno {
  int64_t seqno = 0;
};

struct DateTime {
  uint32_t date = 0;  // YYYYMMDD
  uint32_t time = 0;  // HHMMSS
};
// A program version as the version pragmas carry it.
struct VersionInfo {
  uint32_t version = 0;
  std::optional<DateTime> datetime;
};

Result<FileCard> parseFileCard(const Tokens& t);
Result<CfileCard> parseCfileCard(const Tokens& t);
Result<ConfigCard> parseConfigCard(const Tokens& t);
Result<IgotCard> parseIgotCard(const Tokens& t);
Result<GimmeCard> parseGimmeCard(const Tokens& t);
Result<PushPullCard> parsePushPull(const Tokens& t);
Result<CloneSeqno> parseCloneSeqno(const Tokens& t);
Result<UvfileCard> parseUvfileCard(const Tokens& t);
Result<UvigotCard> parseUvigotCard(const Tokens& t);
Result<UvgimmeCard> parseUvgimmeCard(const Tokens& t);
Result<LoginCard> parseLoginCard(const Tokens& t);
// A client-version or server-version pragma: with 3 or 4 tokens the version
// alone, with 5 or more the version, date and time. None when the pragma is
// to be ignored (2 tokens, or a number that does not parse); never Malformed.
std::optional<VersionInfo> parseVersionPragma(const Tokens& t);

// ---- payloads ----------------------------------------------------------------

struct ContentPayload {
  std::string_view bytes;
  size_t next = 0;  // where the next line starts
};
using ConfigPayload = ContentPayload;

// The `size` bytes at `cursor` (the byte after the card's newline); Malformed
// when they would run past the end of the message. Nothing is skipped after.
Result<ContentPayload> consumeContentPayload(std::string_view message, size_t cursor, uint64_t size);
// Where the next line starts after a cfile payload that ends at `end`: one
// newline right after it is skipped whenever there is one. (Writers put that
// newline only after a payload that does not end in one; since an empty line
// is never a card, skipping it cannot lose a card.)
size_t cfilePaddingEnd(std::string_view message, size_t end);
// A cfile payload: `compressed_size` bytes, then the padding rule above.
Result<ContentPayload> consumeCfilePayload(std::string_view message, size_t cursor, uint32_t compressed_size);
// A config payload: `size` bytes, then a newline that must be there.
Result<ConfigPayload> consumeConfigPayload(std::string_view message, size_t cursor, uint64_t size);
// A uvfile payload: `size` bytes when size > 0 and neither the deletion nor
// the content-omitted flag is set; otherwise no bytes follow the card.
Result<ContentPayload> consumeUvfilePayload(std::string_view message, size_t cursor, const UvfileCard& card);

// ---- the message reader ------------------------------------------------------
//
// One pass over a message, a line at a time: comments are reported and
// passed over, every other line is classified, the card's form is checked
// (the head parsed for the operators that have one) and a payload card's
// payload is consumed. The first fault ends the message.

enum class CardFault : uint8_t {
  no_newline,         // no newline within reach of the line's start
  unknown_operator,   // no operator: an empty line, only separators, an unknown word
  malformed_content,  // a file or cfile card with a seventh token
  bad_command,        // any other operator but uvfile with a seventh token
  malformed,          // the card's tokens do not fit its form
  payload,            // the payload runs past the end, or a config payload lacks its newline
};

using CardHead = std::variant<std::monostate, FileCard, CfileCard, ConfigCard, UvfileCard, UvigotCard,
                              UvgimmeCard, GimmeCard, IgotCard, PushPullCard, LoginCard, CloneSeqno>;

struct MessageItem {
  bool comment = false;
  Line line;
  CardClass card;   // tokens and operator (not filled for a comment)
  CardHead head;    // the parsed head, for the operators that have one
  std::optional<std::string_view> payload;  // for file, cfile, config and uvfile with content
  size_t next = 0;  // where the next line starts
};

struct MessageFault {
  CardFault fault;
  std::string_view line;  // the line (for no_newline: the rest of the message)
  std::optional<Operator> operator_;
};

// The item at `cursor`, which must be below the message length.
std::expected<MessageItem, MessageFault> readItem(std::string_view message, size_t cursor);

// ---- writers ----------------------------------------------------------------

// The clone protocol version a clone card announces (always 3).
inline constexpr uint32_t kCloneProtocolVersion = 3;

// `text` and one newline.
void appendCard(std::string& buf, std::string_view text);
// file NAME SIZE, then the content bytes and nothing else. The head is
// formatted in a 128-byte scratch line: NoSpaceLeft when it does not fit.
Result<void> writeFile(std::string& buf, std::string_view name, std::string_view content);
// cfile NAME [DELTASRC] USIZE CSIZE, then the container, then a newline when
// the container does not end in one already.
void writeCfileCard(std::string& buf, std::string_view name, std::optional<std::string_view> deltasrc,
                    uint32_t uncompressed_size, std::string_view container);
// reqconfig AREA, formatted in `scratch`: NoSpaceLeft when it does not fit.
Result<void> writeReqconfig(std::string& buf, std::string_view area, std::span<char> scratch);
// pragma client-version V, or pragma client-version V DATE TIME with the
// date zero-padded to 8 digits and the time to 6.
void writeClientVersion(std::string& buf, const VersionInfo& version);
// The same for either version pragma (client-version or server-version).
void writeVersionPragma(std::string& buf, PragmaName which, const VersionInfo& version);
// pragma cone NAME or pragma cone-not NAME, the name with the card escapes.
void writeConePragma(std::string& buf, PragmaName which, std::string_view member);
void writeIgot(std::string& buf, std::string_view name);
void writeGimme(std::string& buf, std::string_view name);
// clone 3 SEQNO.
void writeCloneCard(std::string& buf, int64_t seqno);
enum class PushPull : uint8_t { pull, push };
// pull SERVERCODE PROJECTCODE or push SERVERCODE PROJECTCODE.
void writePushPullCard(std::string& buf, PushPull dir, std::string_view servercode, std::string_view projectcode);

}  // namespace yot::sync
