// Rules of the card grammar, the rows and the login that the message
// corpus cannot show: vocabularies, media types, field readers one by one,
// the cookie gate and the cookie buffer's limits.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "artifact/artifact.hpp"
#include "base/textutil.hpp"
#include "sync/cards.hpp"
#include "sync/config_rows.hpp"
#include "sync/login.hpp"
#include "sync/media.hpp"
#include "testutil/sync_corpus.hpp"

namespace yot::sync {
namespace {

TEST(SyncGrammar, EveryNameLooksItselfUpAndNothingElse) {
  // Walks the enumerators by casting 0 to kOperatorCount - 1, so the values must stay dense and
  // start at zero.
  for (uint8_t i = 0; i < kOperatorCount; ++i) {
    const auto op = static_cast<Operator>(i);
    EXPECT_EQ(parseOperator(operatorName(op)), op);
    std::string upper(operatorName(op));
    // The arithmetic holds only for a name starting with a lower-case ASCII letter: 'f' - 'a' +
    // 'A' is 'F'.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(parseOperator(upper));
    EXPECT_FALSE(parseOperator(std::string(operatorName(op)) + "x"));
  }
  for (uint8_t i = 0; i < kPragmaCount; ++i) {
    const auto name = static_cast<PragmaName>(i);
    EXPECT_EQ(parsePragmaName(pragmaNameText(name)), name);
    EXPECT_FALSE(parsePragmaName(pragmaNameText(name).substr(1)));
  }
  // The spelling on the wire can differ from the enumerator: "private" is a C++ keyword and so
  // carries an underscore, and hyphens cannot stand in an identifier.
  EXPECT_EQ(operatorName(Operator::private_), "private");
  EXPECT_EQ(pragmaNameText(PragmaName::avoid_submanifests), "avoid-submanifests");
}

TEST(SyncGrammar, MediaTypes) {
  struct Case {
    std::string_view header;
    std::optional<MediaType> want;
  };
  // Blanks around the type, letter case and parameters after ";" do not matter, but a blank inside
  // the type does, and a longer name sharing a known prefix is no match.
  const Case cases[] = {
      {"application/x-fossil", MediaType::x_fossil},
      {" \tAPPLICATION/X-Fossil ; charset=binary", MediaType::x_fossil},
      {"application/x-fossil-debug", MediaType::x_fossil_debug},
      {"application/x-fossil-uncompressed\t", MediaType::x_fossil_uncompressed},
      {"application/x-fossilx", std::nullopt},
      {"application/ x-fossil", std::nullopt},
      {"", std::nullopt},
      {"text/plain", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMediaType(c.header), c.want) << c.header;
  EXPECT_TRUE(outer_compressed(MediaType::x_fossil));
  EXPECT_FALSE(outer_compressed(MediaType::x_fossil_debug));
  EXPECT_FALSE(outer_compressed(MediaType::x_fossil_uncompressed));
  EXPECT_TRUE(props(MediaType::x_fossil_uncompressed).clone_reply_only);
  EXPECT_FALSE(props(MediaType::x_fossil_uncompressed).valid_request_type);
}

Tokens tok(std::string_view line) { return tokenizeCard(line); }

TEST(SyncGrammar, VersionPragmas) {
  struct Case {
    std::string_view line;
    std::optional<uint32_t> version;
    bool dated;
  };
  const Case cases[] = {
      {"pragma server-version 22900", 22900, false},
      {"pragma server-version 22900 20250801", 22900, false},
      {"pragma server-version 22900 20250801 120000", 22900, true},
      {"pragma server-version 22900 20250801 120000 extra", 22900, true},
      {"pragma server-version x22900", std::nullopt, false},
      {"pragma server-version 22900 2025-08-01 120000", std::nullopt, false},
      {"pragma server-version 4294967296", std::nullopt, false},
      {"pragma server-version", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto v = parseVersionPragma(tok(c.line));
    ASSERT_EQ(v.has_value(), c.version.has_value()) << c.line;
    if (!v) continue;
    EXPECT_EQ(v->version, *c.version);
    EXPECT_EQ(v->datetime.has_value(), c.dated) << c.line;
  }
}

TEST(SyncGrammar, FieldWidthsAtTheirEdges) {
  EXPECT_EQ(parseFileCard(tok("file n 4294967295")).value().size, 4294967295u);
  EXPECT_FALSE(parseFileCard(tok("file n 4294967296")));
  // A minus sign is refused even where the value would be zero, while the plus sign in the next
  // case is accepted.
  EXPECT_FALSE(parseFileCard(tok("file n -0")));
  EXPECT_EQ(parseFileCard(tok("file n +7")).value().size, 7u);
  EXPECT_EQ(parseConfigCard(tok("config /x 4294967295")).value().size, 4294967295u);
  // The sequence number stops at the signed 64-bit maximum, 2^63 - 1; one more is refused, not
  // wrapped.
  EXPECT_EQ(parseCloneSeqno(tok("clone_seqno 9223372036854775807")).value().seqno, INT64_MAX);
  EXPECT_FALSE(parseCloneSeqno(tok("clone_seqno 9223372036854775808")));
  auto uv = parseUvfileCard(tok("uvfile f -0 - 0 0"));
  EXPECT_FALSE(uv);
  uv = parseUvfileCard(tok("uvfile f 9223372036854775807 - 0 13"));
  ASSERT_TRUE(uv);
  // 13 is 8 + 4 + 1; the bit worth 8 is dropped on reading, which leaves 4 + 1 = 5.
  EXPECT_EQ(uv->flags, 5u);
  auto igot = parseIgotCard(tok("igot 0123456789abcdef0123456789abcdef01234567 1"));
  ASSERT_TRUE(igot);
  EXPECT_TRUE(igot->private_);
}

// A message cut anywhere never reads past its end: every prefix of a corpus
// message lists without crashing, and a payload never runs over the cut.
TEST(SyncGrammar, PrefixesOfAMessageStayInside) {
  const std::string message =
      readFixture(std::string(YOT_FIXTURES) + "/sync/messages/reply-pull.msg");
  // The bound is inclusive, so both the empty prefix and the whole message are tried.
  for (size_t n = 0; n <= message.size(); ++n) {
    const std::string cut = message.substr(0, n);
    size_t cursor = 0;
    while (cursor < cut.size()) {
      auto item = readItem(cut, cursor);
      // A fault is a legitimate outcome for a cut message; only the offsets of items that do read
      // are checked.
      if (!item) break;
      ASSERT_LE(item->next, cut.size());
      // Each item must advance the cursor, otherwise the loop would never end.
      ASSERT_GT(item->next, cursor);
      cursor = item->next;
    }
  }
}

TEST(SyncRows, Unquoting) {
  // All calls share this buffer of 16 bytes, so each result is compared before the next call
  // writes to it.
  std::array<char, 16> buf;
  // The outer quotes go, and the doubled quote left between them stands for one.
  EXPECT_EQ(fossilUnquote("''''", buf).value(), "'");
  EXPECT_EQ(fossilUnquote("''", buf).value(), "");
  EXPECT_EQ(fossilUnquote("'a b'", buf).value(), "a b");
  // A quote inside the text that is not doubled is refused, not taken as the end.
  EXPECT_FALSE(fossilUnquote("'a'b'", buf));
  EXPECT_FALSE(fossilUnquote("'", buf));
  EXPECT_FALSE(fossilUnquote("abc", buf));
  EXPECT_FALSE(fossilUnquote("'abc", buf));
  EXPECT_FALSE(fossilUnquote("'0123456789abcdefg'", buf));  // 17 bytes do not fit
  EXPECT_EQ(fossilQuote("it's", buf).value(), "'it''s'");
}

TEST(SyncRows, KeyedRowsAreStrict) {
  EXPECT_TRUE(parseKeyedConfig("0 'n' value 'v'", "value"));
  // The name comes back still quoted, with its inner quote doubled; unquoting is left to the
  // caller.
  EXPECT_EQ(parseKeyedConfig("12 'a''b' value 'c d'", "value").value().quoted_name, "'a''b'");
  // Departures from the accepted form: doubled, leading or trailing blanks, a missing number,
  // another keyword, a bare value, a byte after the last quote, and quotes left open.
  for (std::string_view bad : {"0 'n'  value 'v'", "0  'n' value 'v'", "'n' value 'v'", " 0 'n' value 'v'",
                               "0 'n' value 'v' ", "0 'n' values 'v'", "0 'n' value v", "0 'n' value 'v'x",
                               "0 'n value 'v'", "0 'n' value 'v"})
    EXPECT_FALSE(parseKeyedConfig(bad, "value")) << bad;
}

TEST(SyncRows, UnversionedContentCheck) {
  const std::string content = "hello\n";
  const std::string sha1 = artifact::artifactName(artifact::HashAlgo::sha1, content);
  const std::string sha3 = artifact::artifactName(artifact::HashAlgo::sha3_256, content);
  EXPECT_TRUE(verifyUvContent(sha1, content));
  EXPECT_TRUE(verifyUvContent(sha3, content));
  EXPECT_FALSE(verifyUvContent(sha1, content + "x"));
  // The first 40 digits of the SHA3-256 name have the length of a SHA-1 name, yet must not pass as
  // a shortened match.
  EXPECT_FALSE(verifyUvContent(sha3.substr(0, 40), content));
  EXPECT_FALSE(verifyUvContent(sha1.substr(0, 39), content));
}

TEST(SyncLogin, Identities) {
  Credential anon{"anonymous", {}}, nobody{"nobody", {}}, named{"Anonymous", {}};
  EXPECT_TRUE(Identity::fromLoginName(nullptr).anonymous());
  EXPECT_TRUE(Identity::fromLoginName(&anon).anonymous());
  EXPECT_TRUE(Identity::fromLoginName(&nobody).anonymous());
  // The reserved names are compared with case, so "Anonymous" is an ordinary login.
  EXPECT_EQ(Identity::fromLoginName(&named).name, "Anonymous");
}

TEST(SyncLogin, CookieGateTable) {
  const std::string table = readFixture(std::string(YOT_FIXTURES) + "/sync/login/cookie-gate.txt");
  const Identity alice{"alice"};
  size_t rows = 0;
  textutil::Lines lines(table);
  while (auto next = lines.next()) {
    const std::string line(*next);
    if (line.empty() || line[0] == '#') continue;
    const Tokens t = tokenizeCard(line);
    ASSERT_EQ(t.len, 4u) << line;
    Peer peer{static_cast<uint32_t>(std::stoul(std::string(t[0]))), std::nullopt};
    // Rows have four columns: version, date, time and expected transport. A "-" as date means a
    // peer that sent none, and the time is then not read, though the column must still be there
    // for the count of four.
    if (t[1] != "-")
      peer.datetime = DateTime{static_cast<uint32_t>(std::stoul(std::string(t[1]))),
                               static_cast<uint32_t>(std::stoul(std::string(t[2])))};
    // Any word other than "cookie" counts as body.
    const auto want = t[3] == "cookie" ? LoginTransport::cookie : LoginTransport::body;
    EXPECT_EQ(loginTransport(alice, peer, Operation::pull, ClientState::exchange), want) << line;
    // Anonymous and the first clone round carry no login whatever the peer.
    EXPECT_EQ(loginTransport(Identity{}, peer, Operation::sync, ClientState::exchange), LoginTransport::none);
    EXPECT_EQ(loginTransport(alice, peer, Operation::clone, ClientState::clone_round0), LoginTransport::none);
    // Once the first round is over, a clone follows the same gate as a pull.
    EXPECT_EQ(loginTransport(alice, peer, Operation::clone, ClientState::exchange), want);
    ++rows;
  }
  // Guards against a table that is empty or all comments, for which the loop would check nothing.
  EXPECT_GE(rows, 8u);
}

TEST(SyncLogin, CookieValueLimits) {
  const std::string nonce(40, 'a'), sig(40, 'b');
  std::string value(kCookieBufferSize, '\0');
  // The user may fill the room up to the two digests exactly.
  const std::string user_fit(kCookieUserRoom - 6, 'u');
  auto n = writeCookieLogin({user_fit, nonce, sig}, value);
  ASSERT_TRUE(n);
  // The 6 taken off the room is the length of "login+". The value is then those 6 bytes, the user,
  // and twice a "+" with 40 digits, which fills the buffer to its last byte.
  EXPECT_EQ(*n, kCookieBufferSize);
  EXPECT_EQ(writeCookieLogin({user_fit + "u", nonce, sig}, value).error(), Error::RequestTooLarge);
  // An escape needs its three bytes in the room.
  const std::string user_esc(kCookieUserRoom - 6 - 2, 'u');
  // The user is 2 bytes short of the limit, but "/" becomes "%2F" and takes 3, so the value is one
  // byte too long.
  EXPECT_EQ(writeCookieLogin({user_esc + "/", nonce, sig}, value).error(), Error::RequestTooLarge);
  // With one "u" fewer, the 3 bytes of the escape end exactly at the limit.
  EXPECT_TRUE(writeCookieLogin({user_esc.substr(1) + "/", nonce, sig}, value));
  // Form encoding.
  n = writeCookieLogin({"a b+c/~-._Z\xff", "N", "S"}, value);
  ASSERT_TRUE(n);
  // Only the first *n bytes are compared, because the buffer keeps its size and still holds the
  // end of the earlier, longer value. A blank becomes "+", so a real plus has to become "%2B"; the
  // hex digits are upper case.
  EXPECT_EQ(std::string_view(value.data(), *n), "login+a+b%2Bc%2F~-._Z%FF+N+S");
}

}  // namespace
}  // namespace yot::sync
