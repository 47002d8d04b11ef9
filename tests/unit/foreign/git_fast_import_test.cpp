// The fast-import writer: exact bytes of its records, the events it refuses,
// and a property: every event it writes comes back unchanged through the
// reader.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_fast_import.hpp"

namespace fe = yot::git::git_fast_export;
namespace fi = yot::git::git_fast_import;

namespace {

// The zone of -330 minutes is written as -0530, so both the sign and the split into hours and
// minutes show in the expected text.
const fe::Identity kId{"A U Thor", "a@example.com", 1700000000, -330};

// The bytes of a single event. The writer is not begun first, so the text holds the record alone,
// without the "feature done" line.
std::string written(const fe::Event& e) {
  std::string s;
  fi::StringOut out(s);
  fi::Writer w;
  auto r = w.writeEvent(out, e);
  EXPECT_TRUE(r) << fi::errorName(r.error());
  return s;
}

// The path as it would stand in a record, quoted or plain.
std::string pathText(std::string_view p) {
  std::string s;
  fi::StringOut out(s);
  EXPECT_TRUE(fi::writePath(out, p));
  return s;
}

}  // namespace

TEST(GitFastImportWriter, WritesRecordsByteForByte) {
  const std::string oid(40, 'f');
  // The original id is filled in on purpose: it must not turn up in the expected text.
  fe::Commit bare{"refs/heads/main", 3, "ignored-oid", kId, {"C", "", -1, 0}, "", {}, {}, {}};
  // Differs from the bare commit only in message, parents and commands, so the two rows share
  // their header lines.
  fe::Commit full = bare;
  full.message = "x";
  full.from = fe::ObjectRef::mark(1);
  full.merges = {fe::ObjectRef::oid(oid), fe::ObjectRef::mark(2)};
  full.commands = {fe::Modify{fe::ObjectRef::mark(1), "a b", fe::FileMode::executable},
                   fe::Modify{fe::ObjectRef::oid(oid), "sub", fe::FileMode::gitlink},
                   fe::Delete{"t\tab"}, fe::Rename{"o", "n"}, fe::Copy{"\"q", "c"}, fe::DeleteAll{}};
  struct Case {
    const char* name;
    fe::Event event;
    std::string want;
  };
  // In the bare commit "data 0" is followed by two newlines more, one closing the empty message
  // and one ending the commit. Parents come after the message, from before the merges, then the
  // commands in the order given. Only paths that need it are quoted, so "a b" is and sub is not.
  // An empty e-mail still writes its brackets, and a reset gets no blank line after it.
  const std::vector<Case> cases = {
      {"bare commit", bare,
       "commit refs/heads/main\nmark :3\nauthor A U Thor <a@example.com> 1700000000 -0530\n"
       "committer C <> -1 +0000\ndata 0\n\n\n"},
      {"commit with parents and commands", full,
       "commit refs/heads/main\nmark :3\nauthor A U Thor <a@example.com> 1700000000 -0530\n"
       "committer C <> -1 +0000\ndata 1\nx\nfrom :1\nmerge " + oid + "\nmerge :2\n"
       "M 100755 :1 \"a b\"\nM 160000 " + oid + " sub\nD \"t\\tab\"\nR o n\nC \"\\\"q\" c\ndeleteall\n\n"},
      {"blob, original id left out", fe::Blob{7, std::string(40, 'a'), "ab\n"}, "blob\nmark :7\ndata 3\nab\n\n"},
      {"empty blob", fe::Blob{7, std::nullopt, ""}, "blob\nmark :7\ndata 0\n\n"},
      {"reset without target", fe::Reset{"refs/heads/x", std::nullopt}, "reset refs/heads/x\n"},
      {"reset with target", fe::Reset{"refs/heads/x", fe::ObjectRef::mark(9)}, "reset refs/heads/x\nfrom :9\n"},
      {"tag", fe::Tag{"v1", 4, fe::ObjectRef::mark(3), std::nullopt, {"T", "t@x", 5, 90}, "m"},
       "tag v1\nmark :4\nfrom :3\ntagger T <t@x> 5 +0130\ndata 1\nm\n"},
      {"tag without mark", fe::Tag{"v1", std::nullopt, fe::ObjectRef::oid(oid), std::nullopt, {"T", "", 0, -60}, ""},
       "tag v1\nfrom " + oid + "\ntagger T <> 0 -0100\ndata 0\n\n"},
      {"done", fe::Done{}, "done\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.event), c.want) << c.name;

  std::string s;
  fi::StringOut out(s);
  fi::Writer w;
  // began() turns true only through begin(), which writes the one line the reader requires first.
  EXPECT_FALSE(w.began());
  ASSERT_TRUE(w.begin(out));
  EXPECT_TRUE(w.began());
  EXPECT_EQ(s, "feature done\n");
}

TEST(GitFastImportWriter, QuotesPathsWhereNeeded) {
  // A blank, a quote, a backslash, a control byte or an empty path calls for quoting; high bytes,
  // DEL and a leading dash do not. Tab, newline and carriage return have letter escapes, other
  // control bytes get three octal digits, so 0x1f becomes \037. The empty path is written as a
  // pair of quotes here, although a record with such a path is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain/path.txt", "plain/path.txt"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 letters are not quoted
      {"\xff\x7f", "\xff\x7f"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"\"lead", "\"\\\"lead\""},
      {"mid\"q", "\"mid\\\"q\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("\x01\x1f", 2), "\"\\001\\037\""},
      {"-leading-dash", "-leading-dash"},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(pathText(path), want) << path;
    // Quoting always adds characters, so the text differs from the path exactly when quoting was
    // needed. This keeps the predicate and the writer in step.
    EXPECT_EQ(fi::needsQuoting(path), want != path) << path;
  }
  // An object reference with an empty id writes nothing after the keyword;
  // the record check refuses such a reference.
  std::string s;
  fi::StringOut out(s);
  ASSERT_TRUE(fi::writeRef(out, fe::ObjectRef::oid("")));
  EXPECT_EQ(s, "");
}

// The format is made of lines, so a stray newline in a ref or name would end its line early and
// the rest would be read as a line of its own. Such events have to be refused, not written.
TEST(GitFastImportWriter, RefusesWhatWouldReadDifferently) {
  using E = fi::Error;
  // Builds a valid commit and applies one edit, so the error in a row can only come from that
  // edit.
  auto commit = [](auto edit) {
    fe::Commit c{"refs/heads/main", 1, std::nullopt, kId, kId, "m", {}, {}, {}};
    edit(c);
    return fe::Event(c);
  };
  struct Case {
    const char* name;
    fe::Event event;
    E error;
  };
  // Some rows aim at one check alone: 39 digits plus a newline have the right length of 40 but a
  // wrong character, and zones of 1440 and -1440 minutes are the first values past 23:59 on each
  // side. Names and paths with a NUL pass their length so that the NUL is really part of the
  // string.
  const std::vector<Case> cases = {
      {"ref with a blank", commit([](fe::Commit& c) { c.ref = "refs/heads/a b"; }), E::InvalidRef},
      {"ref with a newline", commit([](fe::Commit& c) { c.ref = "refs/heads/a\nM 100644 :1 x"; }), E::InvalidRef},
      {"ref with DEL", commit([](fe::Commit& c) { c.ref = "refs/heads/a\x7f"; }), E::InvalidRef},
      {"empty ref", commit([](fe::Commit& c) { c.ref = ""; }), E::InvalidRef},
      {"commit mark 0", commit([](fe::Commit& c) { c.mark = 0; }), E::InvalidMark},
      {"from mark 0", commit([](fe::Commit& c) { c.from = fe::ObjectRef::mark(0); }), E::InvalidMark},
      {"merge of an empty id", commit([](fe::Commit& c) { c.merges = {fe::ObjectRef::oid("")}; }),
       E::InvalidObjectId},
      {"from of a 39-digit id", commit([](fe::Commit& c) { c.from = fe::ObjectRef::oid(std::string(39, 'a')); }),
       E::InvalidObjectId},
      {"id with a newline", commit([](fe::Commit& c) { c.from = fe::ObjectRef::oid(std::string(39, 'a') + "\n"); }),
       E::InvalidObjectId},
      {"name with a newline", commit([](fe::Commit& c) { c.author.name = "A\ncommitter X"; }), E::InvalidIdentity},
      {"name with <", commit([](fe::Commit& c) { c.author.name = "A <b"; }), E::InvalidIdentity},
      {"name with >", commit([](fe::Commit& c) { c.committer.name = "A>"; }), E::InvalidIdentity},
      {"name with NUL", commit([](fe::Commit& c) { c.author.name = std::string("A\0", 2); }), E::InvalidIdentity},
      {"empty name", commit([](fe::Commit& c) { c.author.name = ""; }), E::InvalidIdentity},
      {"e-mail with >", commit([](fe::Commit& c) { c.author.email = "a>b"; }), E::InvalidIdentity},
      {"e-mail with a newline", commit([](fe::Commit& c) { c.author.email = "a\n"; }), E::InvalidIdentity},
      {"zone of 24 hours", commit([](fe::Commit& c) { c.author.timezone_offset_minutes = 1440; }),
       E::InvalidIdentity},
      {"zone of -24 hours", commit([](fe::Commit& c) { c.author.timezone_offset_minutes = -1440; }),
       E::InvalidIdentity},
      {"empty path", commit([](fe::Commit& c) { c.commands = {fe::Delete{""}}; }), E::InvalidPath},
      {"path with NUL", commit([](fe::Commit& c) { c.commands = {fe::Rename{"a", std::string("b\0", 2)}}; }),
       E::InvalidPath},
      {"modify of mark 0",
       commit([](fe::Commit& c) { c.commands = {fe::Modify{fe::ObjectRef::mark(0), "a", fe::FileMode::regular}}; }),
       E::InvalidMark},
      {"blob mark 0", fe::Blob{0, std::nullopt, ""}, E::InvalidMark},
      {"reset ref with a tab", fe::Reset{"refs/x\t", std::nullopt}, E::InvalidRef},
      {"tag name with a blank", fe::Tag{"v 1", std::nullopt, fe::ObjectRef::mark(1), std::nullopt, kId, ""},
       E::InvalidRef},
      {"tag mark 0", fe::Tag{"v1", 0, fe::ObjectRef::mark(1), std::nullopt, kId, ""}, E::InvalidMark},
      {"tagger with <", fe::Tag{"v1", std::nullopt, fe::ObjectRef::mark(1), std::nullopt, {"a<", "", 0, 0}, ""},
       E::InvalidIdentity},
  };
  for (const auto& c : cases) {
    std::string s;
    fi::StringOut out(s);
    fi::Writer w;
    auto r = w.writeEvent(out, c.event);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(fi::errorName(r.error()), fi::errorName(c.error)) << c.name;
    // File commands stand at the end of a record, so the rows with a bad path show that the whole
    // event is checked before its first byte goes out.
    EXPECT_EQ(s, "") << c.name << ": a refused event writes nothing";
  }
}

TEST(GitFastImportWriter, FailedOutputIsWriteFailed) {
  // An output with a fixed amount of room. It takes a piece whole or not at all, so what it got
  // ends at the boundary of a write. The room has to be set before the first write.
  struct Full : fi::Out {
    size_t room;
    std::string got;
    bool write(std::string_view b) override {
      if (b.size() > room) return false;
      room -= b.size();
      got.append(b);
      return true;
    }
  } out;
  // "blob" and its newline use 5 of the 10 bytes, and the 5 left are too few for the next write.
  out.room = 10;
  fi::Writer w;
  auto r = w.writeEvent(out, fe::Blob{1, std::nullopt, "0123456789"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fi::Error::WriteFailed);
  EXPECT_EQ(out.got, "blob\n");  // what was written of the record stays
}

namespace {

// Random events over a small alphabet rich in the bytes that matter to the
// format (blanks, quotes, backslashes, controls, "<", ">", NUL, high bytes).
class EventGen {
 public:
  // A given seed gives the same events on each run with the same standard library, so a failing
  // round can be repeated.
  explicit EventGen(uint32_t seed) : rng_(seed) {}

  // Picks each of the five kinds equally often. The original id is left empty throughout, because
  // the writer drops it and the event read back would then differ.
  fe::Event next() {
    switch (pick(5)) {
      case 0: return fe::Blob{mark(), std::nullopt, bytes(40)};
      case 1: return commit();
      case 2: return fe::Reset{text(12), coin() ? std::optional(ref()) : std::nullopt};
      case 3: return fe::Tag{text(8), coin() ? std::optional(mark()) : std::nullopt, ref(), std::nullopt,
                             identity(), bytes(30)};
      default: return fe::Done{};
    }
  }

 private:
  // A number from 0 to n - 1. n must be at least 1, since 0 would wrap around to the largest
  // 32-bit value.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  bool coin() { return pick(2) == 0; }
  // One byte in three comes from the special set, two in nine can be anything, and the remaining
  // four in nine are small letters.
  char byte() {
    // The explicit length keeps the string from ending at the NUL in its middle.
    static const std::string kSpecial = std::string(" \"\\\t\n\r<>\0\x01\x7f\xff\xc3\xa9:/-.", 19);
    if (pick(3) == 0) return kSpecial[pick(static_cast<uint32_t>(kSpecial.size()))];
    return static_cast<char>(pick(3) == 0 ? pick(256) : 'a' + pick(26));
  }
  // Zero to max bytes, so empty payloads occur too.
  std::string bytes(uint32_t max) {
    std::string s(pick(max + 1), '\0');
    for (char& c : s) c = byte();
    return s;
  }
  // Mostly plain text, sometimes random bytes.
  std::string text(uint32_t max) {
    if (pick(4) == 0) return bytes(max);
    // Between 1 and max letters, never empty; the fill character is overwritten by the loop.
    std::string s(1 + pick(max), 'r');
    for (char& c : s) c = static_cast<char>('a' + pick(26));
    return s;
  }
  // One mark in twenty is 0, which the writer has to refuse.
  uint64_t mark() { return pick(20) == 0 ? 0 : 1 + pick(1000000); }
  fe::ObjectRef ref() {
    if (coin()) return fe::ObjectRef::mark(mark());
    static const char kHex[] = "0123456789abcdefABCDEF";
    // One id in eight gets a random length from 0 to 69, mostly an invalid one. The others have 40
    // or 64 digits, the lengths of SHA-1 and SHA-256.
    std::string o(pick(8) == 0 ? pick(70) : (coin() ? 40 : 64), '0');
    for (char& c : o) c = kHex[pick(22)];
    return fe::ObjectRef::oid(o);
  }
  fe::Identity identity() {
    // Draws all 64 bits and reinterprets them, so negative times are as likely as positive ones.
    int64_t ts = static_cast<int64_t>(std::uniform_int_distribution<uint64_t>()(rng_));
    // From -1500 to 1499 minutes, which reaches past the valid 1439 on both sides, so that some
    // zones are refused.
    auto zone = static_cast<int16_t>(static_cast<int>(pick(3000)) - 1500);
    return {text(10), text(10), ts, zone};
  }
  fe::FileCommand command() {
    switch (pick(5)) {
      case 0: return fe::Modify{ref(), text(20), static_cast<fe::FileMode>(pick(4))};
      case 1: return fe::Delete{text(20)};
      case 2: return fe::Rename{text(20), text(20)};
      case 3: return fe::Copy{text(20), text(20)};
      default: return fe::DeleteAll{};
    }
  }
  // Up to two merges and up to four commands, each loop drawing its count once at the start. A
  // single bad part makes the whole commit refusable, so commits are refused more readily than the
  // simpler events.
  fe::Event commit() {
    fe::Commit c{text(16), mark(), std::nullopt, identity(), identity(), bytes(40), {}, {}, {}};
    if (coin()) c.from = ref();
    for (uint32_t i = pick(3); i > 0; --i) c.merges.push_back(ref());
    for (uint32_t i = pick(5); i > 0; --i) c.commands.push_back(command());
    return c;
  }

  // All draws share this one state, so adding or moving a draw changes every event that follows.
  std::mt19937 rng_;
};

}  // namespace

// Whatever the writer accepts must come back equal, and whatever would not must have been refused.
// No expected text is needed: the reader is the judge.
TEST(GitFastImportWriter, WrittenEventsReadBackUnchanged) {
  EventGen gen(75);
  size_t refused = 0, kept = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<fe::Event> sent;
    std::string stream;
    fi::StringOut out(stream);
    fi::Writer w;
    ASSERT_TRUE(w.begin(out));
    for (int i = 0; i < 8; ++i) {
      fe::Event e = gen.next();
      // Done ends a stream, so generated ones are skipped and a single one is added at the end.
      if (std::holds_alternative<fe::Done>(e)) continue;
      // A refused event leaves no bytes behind, so the same stream can go on with the next one and
      // only accepted events are expected back.
      if (!w.writeEvent(out, e)) {
        ++refused;
        continue;
      }
      sent.push_back(std::move(e));
    }
    sent.push_back(fe::Done{});
    ASSERT_TRUE(w.writeEvent(out, sent.back()));
    // The Done added above is not counted, as it did not come from the generator.
    kept += sent.size() - 1;

    fe::BytesInput in(stream);
    fe::Reader r(in, {});
    std::vector<fe::Event> got;
    for (;;) {
      auto n = r.next();
      // The stream is printed with the failure, because the bytes show at once which record the
      // reader stumbled over.
      ASSERT_TRUE(n) << "round " << round << ": " << fe::errorName(n.error()) << "\n" << stream;
      if (!*n) break;
      got.push_back(std::move((*n)->value));
    }
    // Compares order and number as well as content, so a record split in two or swallowed by its
    // neighbour fails here.
    ASSERT_EQ(got, sent) << "round " << round << "\n" << stream;
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(refused, 100u);
  // At most 400 * 8 = 3200 events are drawn, and about a fifth of them are skipped as Done. If the
  // generator is changed so that nearly all events are refused or nearly all kept, these two
  // bounds fail instead of letting the test pass on little evidence.
  EXPECT_GT(kept, 1000u);
}
