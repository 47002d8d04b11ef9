// The hand-written message corpus of tests/fixtures/sync: the reader turns
// every message into exactly its listing (the format is described in the
// corpus README), the same listing that tests/tools/synccheck.py gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "base/textutil.hpp"
#include "store/container.hpp"
#include "sync/cards.hpp"
#include "sync/config_rows.hpp"
#include "testutil/sync_corpus.hpp"

namespace yot::sync {
namespace {

std::string corpusDir() { return std::string(YOT_FIXTURES) + "/sync/messages"; }

// Listing form of bytes: printable ASCII as is, a backslash doubled,
// everything else as \xHH.
std::string show(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // The cast makes the byte unsigned: where char is signed, a byte from 0x80 up would be
    // negative and kHex[c >> 4] would index before the table.
    const auto c = static_cast<unsigned char>(ch);
    // A blank (0x20) falls below the 0x21 limit and is escaped as well, so the bytes "a b" list as
    // a\x20b and a space in a listing always separates two fields.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x21 && c <= 0x7e) {
      out.push_back(ch);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A payload that does not read still yields a note such as "row shun -", so the listing records
// the refusal. An area with no branch here yields an empty note.
std::string rowNote(std::string_view area, std::string_view payload) {
  if (area == "/shun") {
    ShunPayloadBufs bufs;
    auto row = parseShunConfigPayload(payload, bufs);
    if (!row) return "row shun -";
    return "row shun epoch=" + std::to_string(row->epoch) + " hash=" + show(row->hash) + " reason=" +
           show(row->reason);
  }
  if (area == "/user") {
    // User rows pass two stages with separate outcomes: a payload whose quoting does not parse is
    // "malformed", while one that parses but is refused by latchUserRow is "dropped".
    auto quoted = parseUserConfigPayload(payload);
    if (!quoted) return "row user malformed";
    auto row = latchUserRow(*quoted);
    if (!row) return "row user dropped";
    return "row user mtime=" + std::to_string(row->mtime) + " login=" + show(row->login) +
           " pw=" + show(row->pw.view()) + " cap=" + show(row->cap) + " info=" + show(row->info);
  }
  if (area == "/config") {
    const SubmanifestConfig cfg = parseSubmanifestConfigPayload(payload);
    // Three states, not two: a flag absent from the payload lists as "-", which differs from one
    // given as off.
    const auto flag = [](std::optional<bool> f) -> std::string { return !f ? "-" : *f ? "on" : "off"; };
    return "row config enable=" + flag(cfg.enable) + " k=" + (cfg.k ? std::to_string(*cfg.k) : "-") +
           " auto_retune=" + flag(cfg.auto_retune);
  }
  return "";
}

// An empty result means that the card has no note, and listMessage then adds nothing, not even the
// separating blank.
std::string cardNote(const MessageItem& item) {
  const Tokens& t = item.card.tokens;
  // Dereferenced without a check, so comment items must be sorted out before the call, as
  // listMessage does.
  const Operator op = *item.card.operator_;
  if (op == Operator::config) return rowNote(t[1], *item.payload);
  // Token counts are tested before indexing; a card too short for its text simply gets no note.
  // The text is decoded first and then put in listing form by show.
  if ((op == Operator::error || op == Operator::message || op == Operator::cookie) && t.len >= 2)
    return "text " + show(artifact::decodeEscapes(t[1]));
  if (op != Operator::pragma || t.len < 2) return "";
  const auto name = parsePragmaName(t[1]);
  if (!name) return "";
  if ((*name == PragmaName::cone || *name == PragmaName::cone_not) && t.len >= 3)
    return "text " + show(artifact::decodeEscapes(t[2]));
  if (isVersionPragmaName(*name)) {
    const auto v = parseVersionPragma(t);
    if (!v) return "version -";
    std::string s = "version " + std::to_string(v->version);
    if (v->datetime) s += " " + std::to_string(v->datetime->date) + " " + std::to_string(v->datetime->time);
    return s;
  }
  return "";
}

const char* faultWord(CardFault f) {
  switch (f) {
    case CardFault::no_newline: return "no-newline";
    case CardFault::unknown_operator: return "unknown-operator";
    case CardFault::malformed_content: return "malformed-content";
    case CardFault::bad_command: return "bad-command";
    case CardFault::malformed: return "malformed";
    case CardFault::payload: return "payload";
  }
  return "?";
}

}  // namespace

// Reads item by item, each read starting at the offset the last one returned. A fault gives no
// next offset, so it becomes the last line of the listing and whatever follows it in the message
// goes unlisted.
std::vector<std::string> listMessage(std::string_view message) {
  std::vector<std::string> out;
  size_t cursor = 0;
  while (cursor < message.size()) {
    auto item = readItem(message, cursor);
    if (!item) {
      std::string f = std::string("fault ") + faultWord(item.error().fault);
      // The operator is added only if the reader got far enough to know it.
      if (item.error().operator_) f += " " + std::string(operatorName(*item.error().operator_));
      out.push_back(f);
      break;
    }
    cursor = item->next;
    if (item->comment) {
      out.push_back("comment");
      continue;
    }
    const Tokens& t = item->card.tokens;
    // The count is that of the tokens kept; "+" marks a line that had more, so "card 4+" differs
    // from "card 4".
    std::string line = "card " + std::to_string(t.len) + (t.surplus ? "+" : "");
    for (size_t i = 0; i < t.len; ++i) line += " " + show(t[i]);
    if (item->payload) line += " payload " + std::to_string(item->payload->size());
    if (auto note = cardNote(*item); !note.empty()) line += " " + note;
    out.push_back(line);
  }
  return out;
}

// Builds a message from a short script, so that very long lines need not be stored. Line feeds
// come only from "nl": the lines "text ab", "fill 3 x", "nl" give "abxxx" and one line feed.
std::string generatedMessage(std::string_view description) {
  std::string out;
  textutil::Lines lines(description);
  while (auto next = lines.next()) {
    const std::string_view line = *next;
    // Comments and empty lines of the script itself are skipped; a message line starting with "#"
    // has to be written as "text #...".
    if (line.empty() || line.front() == '#') continue;
    if (line == "nl") {
      out.push_back('\n');
    } else if (line.starts_with("text ")) {
      out.append(line.substr(5));
    } else if (line.starts_with("fill ")) {
      const std::string_view rest = line.substr(5);
      const size_t sp = rest.find(' ');
      // For "fill 3 x" the rest is "3 x" and sp is 1, so 3 copies of the byte at index 2 are
      // appended.
      out.append(std::stoul(std::string(rest.substr(0, sp))), rest.at(sp + 1));
    } else {
      ADD_FAILURE() << "unknown .gen line: " << line;
    }
  }
  return out;
}

// An unreadable file fails the running test but does not stop it: the caller goes on with an empty
// string.
std::string readFixture(const std::string& path) {
  auto bytes = io::readFileAt(io::cwd, path, UINT64_MAX, false);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or("");
}

std::map<std::string, std::string> loginKnownAnswers() {
  std::map<std::string, std::string> out;
  const std::string text = readFixture(std::string(YOT_FIXTURES) + "/sync/login/known-answers.txt");
  textutil::Lines lines(text);
  while (auto next = lines.next()) {
    const std::string line(*next);
    const size_t sp = line.find(' ');
    // Splits at the first blank only, so a value may itself hold blanks. A key listed twice keeps
    // its last value.
    out[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return out;
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  textutil::Lines lines(text);
  while (auto line = lines.next()) out.emplace_back(*line);
  return out;
}

TEST(SyncCorpus, EveryMessageReadsAsItsListing) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& e : std::filesystem::directory_iterator(corpusDir())) {
    const auto ext = e.path().extension();
    if (ext == ".msg" || ext == ".framed" || ext == ".gen") inputs.push_back(e.path());
  }
  // Directory order is unspecified; sorting makes failures appear in the same order on each run.
  std::sort(inputs.begin(), inputs.end());
  // Without this floor an empty fixture directory would pass, since the loop would compare
  // nothing.
  ASSERT_GE(inputs.size(), 50u);
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.filename().string());
    std::string message = readFixture(path.string());
    if (path.extension() == ".framed") {
      auto plain = container::decode(message, kMaxMessage);
      ASSERT_TRUE(plain.has_value());
      message = *plain;
    } else if (path.extension() == ".gen") {
      message = generatedMessage(message);
    }
    // The listing shares the stem of its input whatever the extension, so two inputs that differ
    // only in extension would be held to the same ".list" file.
    auto want = linesOf(readFixture((path.parent_path() / path.stem()).string() + ".list"));
    EXPECT_EQ(listMessage(message), want);
  }
}

TEST(SyncCorpus, GeneratedLongLinesHaveTheirLengths) {
  const std::string ok = generatedMessage(readFixture(corpusDir() + "/long-line.gen"));
  const std::string bad = generatedMessage(readFixture(corpusDir() + "/fault-long-line.gen"));
  auto first = readLine(ok, 0);
  ASSERT_TRUE(first);
  auto longest = readLine(ok, first->next);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->bytes.size(), kLineWindow - 1);
  // The third line ends exactly at the end of the message, so nothing follows it.
  EXPECT_EQ(ok.size() - readLine(ok, longest->next)->next, 0u);
  // The first line feed at index kLineWindow means a line of kLineWindow bytes, one more than the
  // longest line read above.
  EXPECT_EQ(bad.find('\n'), kLineWindow);
  EXPECT_FALSE(readLine(bad, 0));
}

}  // namespace
}  // namespace yot::sync
