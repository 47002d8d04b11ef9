// The configuration export file: a hand-written file read card for card,
// the writer giving back the same bytes from the same rows, the reader's
// refusals, and the appliers' rules (the guard on shun rows for held
// artifacts, the merge rule of user rows).
#include <gtest/gtest.h>

#include "sync/config_file.hpp"
#include "sync/sync_fixture.hpp"

namespace yot::sync {
namespace {

using namespace synctest;

std::string card(std::string_view group, std::string_view payload) {
  std::string out;
  appendExportCard(out, group, payload);
  return out;
}

const std::string kHashA(40, 'a');
const std::string kHashB = std::string(63, '0') + "b";

// Written by hand from the format: both areas, comments and empty lines
// between cards, a card of another group, a payload holding line feeds.
std::string handFile() {
  const std::string shun1 = "1700000000 '" + kHashA + "' scom 'it''s spam'";
  const std::string user1 = "1700000005 'al''ice' pw 'h1' cap 'v' info 'line one\nline two'";
  const std::string shun2 = "-3 '" + kHashB + "' scom ''";
  const std::string user2 = "1700000001 'bob' pw '' cap 's' info ''";
  return "# The \"user\" configuration exported from\n# repository \"r\"\n\n" + card("/shun", shun1) + "\n# note\n" +
         card("/user", user1) + card("/config", "1 'x' value 'y'\n2 'z' value 'w'") + "\n\n" + card("/shun", shun2) +
         card("/user", user2);
}

// The rows of a file read, as the import applies them.
struct FileRows {
  std::vector<OwnedShunRow> shuns;
  std::vector<OwnedUserRow> users;
  uint64_t skipped = 0, other = 0;
};
FileRows rowsOf(std::string_view text) {
  auto r = readConfigFile(text);
  EXPECT_TRUE(r.has_value());
  FileRows out;
  if (!r) return out;
  out.skipped = r->skipped;
  out.other = r->other_cards;
  for (std::string_view p : r->shuns) {
    ShunPayloadBufs bufs;
    const ShunRow row = shunRowOf(p, bufs);
    out.shuns.push_back({std::string(row.hash), row.epoch, std::string(row.reason)});
  }
  for (std::string_view p : r->users) out.users.push_back(userRowOf(p));
  return out;
}

TEST(ConfigFile, AHandWrittenFileReadsCardForCard) {
  const std::string text = handFile();
  const FileRows r = rowsOf(text);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_EQ(r.other, 1u);
  ASSERT_EQ(r.shuns.size(), 2u);
  EXPECT_EQ(r.shuns[0].hash, kHashA);
  EXPECT_EQ(r.shuns[0].epoch, 1700000000);
  EXPECT_EQ(r.shuns[0].reason, "it's spam");
  EXPECT_EQ(r.shuns[1].hash, kHashB);
  EXPECT_EQ(r.shuns[1].epoch, -3);
  EXPECT_EQ(r.shuns[1].reason, "");
  ASSERT_EQ(r.users.size(), 2u);
  EXPECT_EQ(r.users[0].login, "al'ice");
  EXPECT_EQ(r.users[0].pw.view(), "h1");
  EXPECT_EQ(r.users[0].cap, "v");
  EXPECT_EQ(r.users[0].info, "line one\nline two");
  EXPECT_EQ(r.users[0].mtime, 1700000005);
  EXPECT_EQ(r.users[1].login, "bob");
  EXPECT_EQ(r.users[1].pw.view(), "");
  auto cards = readConfigFile(text).value();
  EXPECT_TRUE(anyPassword(std::span<const std::string_view>(cards.users)));
}

TEST(ConfigFile, TheWriterGivesTheSameBytesFromTheSameRows) {
  // The hand file's rows put into a store and exported again: the export
  // is the canonical file of those rows, byte for byte.
  const std::string text = handFile();
  FileRows rows = rowsOf(text);
  MemLog l;
  ASSERT_TRUE(appendUserRows(*l, rows.users, false).has_value());
  ASSERT_TRUE(adoptShunRows(*l, rows.shuns, false).has_value());
  l.commit();
  uint64_t n = 0;
  const std::string users = exportUserTable(*l, "r", n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(users, "# The \"user\" configuration exported from\n# repository \"r\"\n" +
                       card("/user", "1700000005 'al''ice' pw 'h1' cap 'v' info 'line one\nline two'") +
                       card("/user", "1700000001 'bob' pw '' cap 's' info ''"));
  const std::string shun = exportShunTable(*l, "r", n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(shun, "# The \"shun\" configuration exported from\n# repository \"r\"\n" +
                      card("/shun", "1700000000 '" + kHashA + "' scom 'it''s spam'") +
                      card("/shun", "-3 '" + kHashB + "' scom ''"));
  // Read back card for card, and written again the same.
  for (const std::string* text : {&users, &shun}) {
    FileRows again = rowsOf(*text);
    EXPECT_EQ(again.skipped, 0u);
    MemLog m;
    ASSERT_TRUE(appendUserRows(*m, again.users, false).has_value());
    ASSERT_TRUE(adoptShunRows(*m, again.shuns, false).has_value());
    EXPECT_EQ(text == &users ? exportUserTable(*m, "r", n) : exportShunTable(*m, "r", n), *text);
  }
}

TEST(ConfigFile, CardLineAndPayloadFaults) {
  struct Case {
    std::string text;
    std::optional<ConfigFileError> error;
    uint64_t skipped = 0;
  };
  const std::string ok = "1 '" + kHashA + "' scom ''";
  const Case cases[] = {
      {"", std::nullopt},
      {"# only a comment", std::nullopt},
      {"hello\n", ConfigFileError::NotAnExport},
      {"config\n", ConfigFileError::NotAnExport},
      {"config shun 3\nabc\n", ConfigFileError::NotAnExport},   // group without "/"
      {"config /shun\nabc\n", ConfigFileError::NotAnExport},    // no size
      {"config /shun 3x\nabc\n", ConfigFileError::NotAnExport}, // size not to the end
      {"config /shun -3\nabc\n", ConfigFileError::NotAnExport},
      {"config /shun 4294967296\n", ConfigFileError::NotAnExport},  // over 32 bits
      {"config /shun 4294967295\nabc\n", ConfigFileError::Truncated},
      {"config /shun 3", ConfigFileError::Truncated},
      {"config /shun " + std::to_string(ok.size()) + "\n" + ok, ConfigFileError::Truncated},  // no line feed
      {"config /shun " + std::to_string(ok.size()) + "\n" + ok + "x\n", ConfigFileError::Truncated},
      {"config /shun " + std::to_string(ok.size()) + "\n" + ok + "\n", std::nullopt},
      // Rows that do not read are counted, the rest goes on.
      {card("/shun", "1 '" + std::string(40, 'A') + "' scom ''") + card("/shun", ok), std::nullopt, 1},
      {card("/shun", "1 '" + kHashA + "' scom '" + std::string(201, 'r') + "'"), std::nullopt, 1},
      {card("/user", "x 'bob'"), std::nullopt, 1},
      {card("/user", "1 bob"), std::nullopt, 1},
      {card("/user", "1 'bob' pw bare"), std::nullopt, 1},
      {card("/user", "1 'bob'"), std::nullopt, 0},  // absent fields read as empty
  };
  for (const Case& c : cases) {
    auto r = readConfigFile(c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(r->skipped, c.skipped) << c.text;
    }
  }
}

TEST(ConfigFile, ShunRowsForHeldArtifactsAreHeldBackUnlessForced) {
  MemLog l;
  const std::string held = l.put(blobText(1));
  l.commit();
  // A name the store knows only as a phantom is not held.
  const std::string phantom = sha3hex(blobText(2));
  l->intern(testutil::unhex(phantom));
  const std::vector<OwnedShunRow> rows{{held, 5, "held"}, {phantom, 6, "phantom"}, {kHashA, 7, "absent"}};
  auto a = adoptShunRows(*l, rows, false);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->held_back, std::vector<std::string>{held});
  EXPECT_EQ(a->grown, 2u);
  EXPECT_FALSE(l->shunned(testutil::unhex(held)));
  // Again with force: the held one goes in, the others count as added but
  // do not grow the table.
  a = adoptShunRows(*l, rows, true);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->held_back.empty());
  EXPECT_EQ(a->added, 3u);
  EXPECT_EQ(a->grown, 1u);
  EXPECT_TRUE(l->shunned(testutil::unhex(held)));
  // A row already shunned is never held back.
  a = adoptShunRows(*l, rows, false);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->held_back.empty());
  EXPECT_EQ(a->grown, 0u);
}

TEST(ConfigFile, UserRowsMergeByMtimeOrReplace) {
  auto row = [](std::string login, std::string pw, int64_t mtime) {
    OwnedUserRow r;
    r.login = std::move(login);
    r.pw.append(pw);
    r.mtime = mtime;
    return r;
  };
  MemLog l;
  std::vector<OwnedUserRow> first;
  first.push_back(row("local", "p0", 10));
  first.push_back(row("bob", "p1", 10));
  ASSERT_TRUE(appendUserRows(*l, first, false).has_value());
  std::vector<OwnedUserRow> second;
  second.push_back(row("bob", "same-time", 10));
  second.push_back(row(std::string(33, 'x'), "", 1));  // login too long
  auto a = appendUserRows(*l, second, false);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->appended, 1u);
  EXPECT_EQ(a->skipped, 1u);
  auto table = l->userTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0]->login, "bob");
  EXPECT_EQ(table[0]->pw, "p1");  // an equal mtime does not replace
  EXPECT_EQ(table[1]->login, "local");
  // Replacing: exactly the applied rows remain.
  std::vector<OwnedUserRow> third;
  third.push_back(row("bob", "p2", 11));
  ASSERT_TRUE(appendUserRows(*l, third, true).has_value());
  table = l->userTable();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0]->pw, "p2");
  EXPECT_TRUE(anyPassword(third));
  third[0].pw.clear();
  EXPECT_FALSE(anyPassword(third));
}

TEST(ConfigFile, GroupsAndHeader) {
  EXPECT_EQ(configGroupOf("shun"), "/shun");
  EXPECT_EQ(configGroupOf("user"), "/user");
  EXPECT_EQ(configGroupOf("Shun"), std::nullopt);
  EXPECT_EQ(configGroupOf("config"), std::nullopt);
  std::string h;
  appendExportHeader(h, "shun", "my repo");
  EXPECT_EQ(h, "# The \"shun\" configuration exported from\n# repository \"my repo\"\n");
  EXPECT_EQ(card("/user", ""), "config /user 0\n\n");
}

}  // namespace
}  // namespace yot::sync
