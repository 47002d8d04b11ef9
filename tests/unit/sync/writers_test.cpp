// The writers of cards, rows and logins against the hand-written fixtures of
// tests/fixtures/sync, byte for byte, and what their output reads back as.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "base/textutil.hpp"
#include "store/container.hpp"
#include "sync/cards.hpp"
#include "sync/config_rows.hpp"
#include "sync/login.hpp"
#include "testutil/sync_corpus.hpp"

namespace yot::sync {
namespace {

const std::string kDir = std::string(YOT_FIXTURES) + "/sync/";
constexpr std::string_view A = "1111111111222222222233333333334444444444";
constexpr std::string_view B = "aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd";
constexpr std::string_view C = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view L = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view S = "5e1f00aa5e1f00aa";
constexpr std::string_view P = "9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b";

TEST(SyncWriters, RequestCardsMatchTheirFixture) {
  std::string out;
  writeClientVersion(out, {22900, DateTime{20250801, 93000}});
  writeConePragma(out, PragmaName::cone, "src/lib");
  writeConePragma(out, PragmaName::cone_not, "src/lib gen\\x");
  writePushPullCard(out, PushPull::pull, S, P);
  writePushPullCard(out, PushPull::push, S, P);
  std::array<char, 64> scratch;
  ASSERT_TRUE(writeReqconfig(out, "/config", scratch));
  writeIgot(out, A);
  writeGimme(out, L);
  ASSERT_TRUE(writeFile(out, C, "hello"));
  EXPECT_EQ(out, readFixture(kDir + "messages/write-request.msg"));

  std::string clone;
  writeClientVersion(clone, {22900, std::nullopt});
  writeCloneCard(clone, 1);
  writeClientVersion(clone, {23100, DateTime{20260102, 5}});
  writeCloneCard(clone, 17);
  EXPECT_EQ(clone, readFixture(kDir + "messages/write-clone.msg"));
}

TEST(SyncWriters, ScratchLinesThatDoNotFitAreRefused) {
  std::string out = "kept\n";
  std::array<char, 16> scratch;
  EXPECT_TRUE(writeReqconfig(out, "/01234", scratch));  // "reqconfig /01234" is 16 bytes
  EXPECT_EQ(writeReqconfig(out, "/012345", scratch).error(), Error::NoSpaceLeft);
  // A file head fills its 128-byte scratch line at most.
  const std::string name(128 - std::string_view("file  0").size(), 'a');
  EXPECT_TRUE(writeFile(out, name, ""));
  EXPECT_EQ(writeFile(out, name + "a", "x").error(), Error::NoSpaceLeft);
  EXPECT_EQ(out, "kept\nreqconfig /01234\nfile " + name + " 0\n");
}

TEST(SyncWriters, CfileNewlineOnlyWhereThePayloadLacksOne) {
  std::string out;
  writeCfileCard(out, A, std::nullopt, 11, "ABCDEFG");
  writeCfileCard(out, B, std::nullopt, 20, "ABCDE\n");
  writeCfileCard(out, L, A, 11, "XYZWVUT");
  writeCfileCard(out, C, std::nullopt, 0, "");
  EXPECT_EQ(out, readFixture(kDir + "messages/write-cfile.msg"));
}

// A real container whose last byte (the end of its Adler-32) is a newline
// goes through writer and reader and decodes again.
TEST(SyncWriters, CfileWhoseContainerEndsInANewline) {
  std::string plain, container;
  for (int i = 0; i < 5000; ++i) {
    plain = "artifact " + std::to_string(i) + "\n";
    container = container::encode(plain).value();
    if (container.back() == '\n') break;
  }
  ASSERT_EQ(container.back(), '\n');
  for (bool extra_newline : {false, true}) {
    std::string message;
    writeCfileCard(message, A, std::nullopt, static_cast<uint32_t>(plain.size()), container);
    // An older peer writes a newline after every payload.
    if (extra_newline) message.push_back('\n');
    writeCloneCard(message, 0);
    auto item = readItem(message, 0);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->payload);
    EXPECT_EQ(*item->payload, container);
    EXPECT_EQ(container::decode(*item->payload, kMaxMessage).value(), plain);
    auto next = readItem(message, item->next);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->card.operator_, Operator::clone);
    EXPECT_EQ(next->next, message.size());
  }
}

TEST(SyncWriters, RowsMatchTheirFixturesAndReadBack) {
  std::array<char, kShunRowMax> shun_buf;
  auto shun = writeShunConfigPayload({A, -5, "it's spam"}, shun_buf);
  ASSERT_TRUE(shun);
  EXPECT_EQ(*shun, readFixture(kDir + "rows/shun.row"));
  ShunPayloadBufs bufs;
  auto back = parseShunConfigPayload(*shun, bufs);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hash, A);
  EXPECT_EQ(back->epoch, -5);
  EXPECT_EQ(back->reason, "it's spam");

  std::array<char, kUserRowMax> user_buf;
  auto user = writeUserConfigPayload({"o'brien", "f00d", "ei", "Alice Liddell", 1700000000}, user_buf);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, readFixture(kDir + "rows/user.row"));
  auto latched = latchUserRow(parseUserConfigPayload(*user).value());
  ASSERT_TRUE(latched);
  EXPECT_EQ(latched->login, "o'brien");
  EXPECT_EQ(latched->pw.view(), "f00d");
  EXPECT_EQ(latched->info, "Alice Liddell");
}

// The fixed row buffers are sized for the largest rows within the limits:
// every byte of the quoted fields doubled.
TEST(SyncWriters, RowBuffersFitTheLargestRowsExactly) {
  const std::string quotes64(64, '\''), quotes200(kShunReasonMax, '\'');
  std::array<char, kShunRowMax> shun_buf;
  auto shun = writeShunConfigPayload({quotes64, INT64_MIN, quotes200}, shun_buf);
  ASSERT_TRUE(shun);
  EXPECT_EQ(shun->size(), kShunRowMax);
  EXPECT_EQ(writeShunConfigPayload({quotes64, INT64_MIN, quotes200}, std::span(shun_buf).first(kShunRowMax - 1))
                .error(),
            Error::NoSpaceLeft);

  const std::string login(kUserLoginMax, '\''), field(kUserFieldMax, '\'');
  std::array<char, kUserRowMax> user_buf;
  auto user = writeUserConfigPayload({login, field, field, field, INT64_MIN}, user_buf);
  ASSERT_TRUE(user);
  EXPECT_LE(user->size(), kUserRowMax);
  auto latched = latchUserRow(parseUserConfigPayload(*user).value());
  ASSERT_TRUE(latched);
  EXPECT_EQ(latched->login, login);
  EXPECT_EQ(latched->pw.view(), field);
}

TEST(SyncWriters, BodyLoginMatchesItsKnownAnswers) {
  auto ka = loginKnownAnswers();
  Credential cred{ka["body_user"], deriveSharedSecret(P, ka["body_user"], ka["body_password"])};
  EXPECT_EQ(cred.secret_hex.view(), ka["body_secret"]);
  std::string request;
  writeClientVersion(request, {22900, DateTime{20250801, 120000}});
  std::string body;
  writePushPullCard(body, PushPull::pull, S, P);
  writeIgot(body, A);
  EXPECT_EQ(computeNonce(body), ka["body_nonce"]);
  EXPECT_EQ(computeSignature(ka["body_nonce"], cred.secret_hex.view()), ka["body_signature"]);
  ASSERT_TRUE(appendBodyLogin(request, cred, body));
  EXPECT_EQ(request, readFixture(kDir + "messages/write-login-body.msg"));

  // One byte of the body changed changes the nonce and the signature.
  std::string other;
  body.back() = ' ';
  ASSERT_TRUE(appendBodyLogin(other, cred, body));
  const auto login_of = [](std::string_view m) { return m.substr(0, m.find('\n')); };
  EXPECT_NE(login_of(other), login_of(request.substr(request.find("login"))));
  EXPECT_EQ(login_of(other).substr(0, 6), "login ");
}

TEST(SyncWriters, CookieLoginMatchesItsKnownAnswers) {
  auto ka = loginKnownAnswers();
  PendingLogin pending{ka["cookie_user"], secret::SecretBuffer(ka["cookie_password"])};
  Credential cred = credentialFromPending(pending, P);
  EXPECT_EQ(cred.secret_hex.view(), ka["cookie_secret"]);
  const std::string request = readFixture(kDir + "messages/write-cookie-request.msg");
  std::string built;
  writeClientVersion(built, {22900, DateTime{20250801, 120000}});
  writePushPullCard(built, PushPull::pull, S, P);
  ASSERT_EQ(built, request);
  EXPECT_EQ(computeNonce(request), ka["cookie_nonce"]);
  std::array<char, kCookieBufferSize> cookie;
  auto n = cookieLoginFor(cred, request, cookie);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(cookie.data(), *n), readFixture(kDir + "login/cookie-value.txt"));
  // The version card is covered too.
  std::string changed = request;
  changed[changed.find("22900")] = '3';
  auto m = cookieLoginFor(cred, changed, cookie);
  ASSERT_TRUE(m);
  EXPECT_NE(std::string_view(cookie.data(), *m), readFixture(kDir + "login/cookie-value.txt"));
}

}  // namespace
}  // namespace yot::sync
