// The export state file: a round trip, and every way a damaged, foreign or
// lying file is refused (never read as a state it is not); the marks lines;
// the source-key rule; ref names and paths git would refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.hpp"
#include "workspace/checkout_testutil.hpp"
#include "foreign/git/git_export_impl.hpp"
#include "foreign/git/git_export_state.hpp"

namespace st = yot::git::git_export_state;
namespace impl = yot::git::git_export_impl;

namespace {

// The lengths matter: 64 hex digits for a check-in name, 40 for an object id. `parse` refuses ids
// that are not hex of a proper length, so a filler letter past 'f' would make every test built on
// these fail.
const std::string kHash(64, 'a');
const std::string kOid(40, 'b');
const std::string kOld(40, 'c');

// Turns two hex digits at a time into one byte, so "594f" gives "YO". An odd last digit is
// dropped, and a pair that does not start with a hex digit makes `std::stoi` throw.
std::string hexBytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Holds one of each variant: a 64 and a 40 digit name, a commit and a tag, a ref with a previous
// oid and one without. The two flags differ, so swapping them would show. Its bytes are also
// pinned by the literal in TheFormatIsTheOneEarlierReleasesWrite, so any change here must be
// matched there.
std::string sample() {
  st::LogKey key{4096, 12, 4000, 0xDEADBEEF};
  std::vector<st::Record> records{{kHash, 1, kOid, st::RecordKind::commit},
                                  {std::string(40, 'd'), 7, std::string(64, 'e'), st::RecordKind::tag}};
  std::vector<st::Ref> refs{{"refs/heads/trunk", kOld, kOid}, {"refs/heads/new", "", kOid}};
  return st::serialize(key, "0123abcd", true, false, records, refs);
}

}  // namespace

TEST(GitExportState, RoundTrip) {
  auto s = st::parse(sample());
  ASSERT_TRUE(s) << st::loadErrorName(s.error());
  EXPECT_EQ(s->source_key, (st::LogKey{4096, 12, 4000, 0xDEADBEEF}));
  EXPECT_EQ(s->project_code, "0123abcd");
  EXPECT_TRUE(s->provisional_fixture);
  EXPECT_FALSE(s->refs_applied);
  ASSERT_EQ(s->recordCount(), 2u);
  EXPECT_EQ(s->record(1).kind, st::RecordKind::tag);
  EXPECT_EQ(s->record(0), (st::RecordView{kHash, 1, kOid, st::RecordKind::commit}));
  EXPECT_TRUE(s->containsHash(kHash));
  EXPECT_FALSE(s->containsHash(std::string(64, 'f')));
  ASSERT_EQ(s->refs.size(), 2u);
  EXPECT_EQ(s->refs[0], (st::Ref{"refs/heads/trunk", kOld, kOid}));
  EXPECT_EQ(s->refs[1].previous_oid, "");

  // The smallest state: no code, records or refs. The two flags are the reverse of those in
  // `sample()`, so each flag is read back once as true and, for refs_applied, once as false.
  auto empty = st::parse(st::serialize({}, "", false, true, {}, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->recordCount(), 0u);
  EXPECT_TRUE(empty->refs_applied);
}

// `setRefsApplied` edits finished bytes in place. Since `parse` checks a checksum over them,
// flipping the flag alone is not enough: the checksum has to follow, which the comparison with a
// fresh serialization proves.
TEST(GitExportState, SettingRefsAppliedGivesTheSerializedBytes) {
  st::LogKey key{4096, 12, 4000, 0xDEADBEEF};
  std::vector<st::Record> records{{kHash, 1, kOid, st::RecordKind::commit}};
  std::vector<st::Ref> refs{{"refs/heads/trunk", kOld, kOid}};
  // The second pair has neither records nor refs, so the flag must also be found in a file where
  // almost nothing follows it.
  for (const auto& [recs, rs] : {std::pair{records, refs}, std::pair{std::vector<st::Record>{}, std::vector<st::Ref>{}}}) {
    std::string bytes = st::serialize(key, "0123abcd", true, false, recs, rs);
    st::setRefsApplied(bytes);
    EXPECT_EQ(bytes, st::serialize(key, "0123abcd", true, true, recs, rs));
    auto s = st::parse(bytes);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->refs_applied);
  }
}

// Tags count as known names but never as commits. Here a is committed as o1 and then o2, so o2
// answers; b is committed as o1 and later tagged with o3, so o1 still answers; c has a tag only,
// so it is contained yet has no commit oid.
TEST(GitExportState, CommitOidIsTheLastCommitRecord) {
  const std::string a(40, '1'), b(40, '2'), c(64, '3');
  const std::string o1(40, '4'), o2(40, '5'), o3(40, '6');
  std::vector<st::Record> records{{a, 1, o1, st::RecordKind::commit},
                                  {b, 2, o1, st::RecordKind::commit},
                                  {a, 3, o2, st::RecordKind::commit},
                                  {b, 4, o3, st::RecordKind::tag},
                                  {c, 5, o3, st::RecordKind::tag}};
  auto parsed = st::parse(st::serialize({}, "", false, false, records, {}));
  ASSERT_TRUE(parsed);
  // The index views the records: it holds while the state moves and its
  // records grow.
  st::MirrorState s = std::move(*parsed);
  // A hundred records are enough to make growing storage move. Their name, forty times 'a', is
  // none of the names looked up below, so the expected answers stay as they were.
  for (int i = 0; i < 100; ++i) s.addRecord({std::string(40, 'a'), 9, o1, st::RecordKind::commit});
  EXPECT_EQ(s.commitOid(a), std::optional<std::string_view>(o2));
  EXPECT_EQ(s.commitOid(b), std::optional<std::string_view>(o1));
  EXPECT_EQ(s.commitOid(c), std::nullopt);
  EXPECT_TRUE(s.containsHash(c));
  EXPECT_EQ(s.commitOid(std::string(40, '7')), std::nullopt);
}

TEST(GitExportState, EveryFlippedByteIsRefused) {
  const std::string good = sample();
  for (size_t i = 0; i < good.size(); ++i) {
    // The lowest and the highest bit of each byte, magic, version and checksum included. Just the
    // refusal is asserted, since which error comes back depends on the field that was hit.
    for (int bit : {0x01, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ bit);
      EXPECT_FALSE(st::parse(bad)) << "byte " << i;
    }
  }
}

TEST(GitExportState, DamageTable) {
  const std::string good = sample();
  struct Case {
    std::string name;
    std::string bytes;
    st::LoadError want;
  };
  std::string v1 = good;
  // Byte 8 is the low byte of the version, right after the eight bytes of magic. The checksum is
  // left stale on purpose: getting WrongVersion, not ChecksumMismatch, shows that the version is
  // judged first, and the wrong magic row shows the same for the magic.
  v1[8] = 1;
  std::vector<Case> cases{
      {"empty", "", st::LoadError::Truncated},
      {"short magic", "YOTG", st::LoadError::Truncated},
      {"wrong magic", "NOTGXPRT" + good.substr(8), st::LoadError::WrongMagic},
      {"version 1", v1, st::LoadError::WrongVersion},
      {"one byte appended", good + "x", st::LoadError::ChecksumMismatch},
      {"cut short", good.substr(0, good.size() - 1), st::LoadError::ChecksumMismatch},
  };
  // The last two rows fail by checksum because it sits in the final four bytes: adding or cutting
  // a byte shifts which four are read as the checksum and which are summed.
  for (const Case& c : cases) {
    auto r = st::parse(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name << ": " << st::loadErrorName(r.error());
  }
}

TEST(GitExportState, LyingCountsAreRefusedBeforeReading) {
  // A record count far beyond what the file can hold, sealed with a valid
  // checksum: refused by the count, not by reading past the end.
  std::string s = st::serialize({}, "", false, false, {}, {});
  // The sum is 41, the offset of the record count in a state whose project code is empty. The last
  // 1 is the length of that empty code; a code with characters in it would push the count further
  // on.
  const size_t count_at = 8 + 2 + 8 + 8 + 8 + 4 + 1 + 1 + 1;
  // All eight bytes at 0xFF make the count 2^64 - 1, so multiplying it by any record size would
  // overflow as well.
  for (int i = 0; i < 8; ++i) s[count_at + i] = static_cast<char>(0xFF);
  // The old checksum goes first, because the new one must cover just the bytes before it. It is
  // then appended low byte first. Without this resealing the file would be refused as
  // ChecksumMismatch and the count would never be tested.
  s.resize(s.size() - 4);
  const uint32_t crc = yot::crc32::Crc32::hash(s);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  auto r = st::parse(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), st::LoadError::LyingLength);
}

// `serialize` writes what it is given without judging it, so these files carry a valid checksum
// and reach the content checks of `parse`.
TEST(GitExportState, ContentGitWouldNotTakeIsRefused) {
  // In turn: a ref outside refs/heads/, a name with "..", a new oid that is no hex id, and a
  // previous oid that is neither empty nor an id.
  const std::vector<std::vector<st::Ref>> bad_refs{
      {{"refs/tags/v1", "", kOid}},
      {{"refs/heads/a..b", "", kOid}},
      {{"refs/heads/x", "", "not-an-oid"}},
      {{"refs/heads/x", "zz", kOid}},
  };
  for (const auto& refs : bad_refs) {
    auto r = st::parse(st::serialize({}, "", false, false, {}, refs));
    ASSERT_FALSE(r) << refs[0].name;
    EXPECT_EQ(r.error(), st::LoadError::InvalidContent);
  }
  auto r = st::parse(st::serialize({}, "", false, false, {{"ABC", 1, kOid, st::RecordKind::commit}}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), st::LoadError::InvalidContent);
}

// The earlier key comes first and the later one second. An unchanged key counts as an extension,
// and so does one where the values grew. A first value that shrank (999) is refused, as is a
// second that shrank (9) although the first grew. With the first three equal, the last must be
// equal too: 8 against 7 means other content of the same size.
TEST(GitExportState, SourceKeyGrowthOnly) {
  const st::LogKey k{1000, 10, 900, 7};
  EXPECT_TRUE(st::isPrefixExtensionOf(k, k));
  EXPECT_TRUE(st::isPrefixExtensionOf(k, {2000, 20, 1900, 8}));
  EXPECT_FALSE(st::isPrefixExtensionOf(k, {999, 10, 900, 7}));
  EXPECT_FALSE(st::isPrefixExtensionOf(k, {1000, 10, 900, 8}));
  EXPECT_FALSE(st::isPrefixExtensionOf(k, {2000, 9, 1900, 8}));
}

TEST(GitExportState, MarksLines) {
  // Blank lines are skipped, and a trailing space or carriage return is tolerated. Mark 12 appears
  // twice and the later line wins, hence two entries, with kOld under 12.
  auto ok = st::parseMarks(":12 " + kOid + "\n\n:3 " + kOid + " \r\n:12 " + kOld + "\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->at(12), kOld);
  EXPECT_EQ(ok->at(3), kOid);
  // In turn: no colon, no space after the mark, a letter in the mark, no oid, an oid of 65 digits,
  // an empty mark, a mark too large for 64 bits, and a sign, which a lenient number parser would
  // let through.
  for (const std::string& bad : std::vector<std::string>{"12 " + kOid, ":12" + kOid, ":x1 " + kOid, ":12 ", ":12 " + std::string(65, 'a'),
                          ": " + kOid, ":99999999999999999999 " + kOid, ":+1 " + kOid}) {
    auto r = st::parseMarks(bad + "\n");
    ASSERT_FALSE(r) << bad;
    // The error quotes the offending line without its newline but otherwise untouched: for ":12 "
    // the trailing space is still there.
    EXPECT_EQ(r.error().line, bad);
  }
}

// A character git refuses becomes '_' at the very start of the branch name and '-' anywhere else,
// so "-x" gives "_x" but "a/.b" gives "a/-b". Only the offending character is replaced: in "1..2"
// the first dot stays. A component ending in ".lock" has '-' appended instead, and bytes of UTF-8
// text pass through.
TEST(GitExportRefs, BranchNamesBecomeRefsGitTakes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"trunk", "refs/heads/trunk"},
      {"feature x", "refs/heads/feature-x"},
      {"-x", "refs/heads/_x"},
      {".hidden", "refs/heads/_hidden"},
      {"1..2", "refs/heads/1.-2"},
      {"a@{b}", "refs/heads/a@-b}"},
      {"x.lock", "refs/heads/x.lock-"},
      {"", "refs/heads/unnamed"},
      {"a//b", "refs/heads/a/-b"},
      {"a/", "refs/heads/a-"},
      {"/a", "refs/heads/_a"},
      {"a/.b", "refs/heads/a/-b"},
      {"x.lock/y", "refs/heads/x.lock-/y"},
      {"@", "refs/heads/_"},
      {"a/@", "refs/heads/a/-"},
      {"end.", "refs/heads/end-"},
      {"t\x01\x7f~^:?*[\\", "refs/heads/t---------"},
      {"caf\xc3\xa9", "refs/heads/caf\xc3\xa9"},
  };
  for (const auto& [branch, ref] : cases) {
    EXPECT_EQ(impl::refForBranch(branch), ref) << branch;
    // Checked apart from the table, so that a wrong expectation copied into a row cannot let
    // through a name that `isValidRefName` refuses.
    EXPECT_TRUE(st::isValidRefName(impl::refForBranch(branch))) << branch;
  }
}

TEST(GitExportRefs, PathsAndIdentities) {
  for (std::string ok : {"a", "a/b", ".gitignore", "x/.gitmodules", "a b", "caf\xc3\xa9"})
    EXPECT_TRUE(impl::validatePathForGit(ok)) << ok;
  // Empty, "." and ".." components are refused at any depth, and so is ".git" in any letter case.
  // Only a whole component counts, which is why ".gitignore" and "x/.gitmodules" pass above.
  for (std::string bad : {"", "/a", "a/", "a//b", ".", "a/./b", "..", "a/../b", ".git", ".GIT/x", "x/.Git"})
    EXPECT_FALSE(impl::validatePathForGit(bad)) << bad;

  EXPECT_EQ(impl::identityName("alice"), "alice");
  // A newline ends a line in a fast-import stream, so one left in a name would let the rest of the
  // name be read as a command of its own. Angle brackets are replaced for a like reason: they
  // delimit the email.
  EXPECT_EQ(impl::identityName("x\nreset refs/heads/evil"), "x_reset refs/heads/evil");
  EXPECT_EQ(impl::identityName("a <b>"), "a _b_");
  // The length is given because a string built from the literal alone would stop at the NUL and
  // test just "a".
  EXPECT_EQ(impl::identityName(std::string("a\0b", 3)), "a_b");
  EXPECT_EQ(impl::identityName("  "), "unknown");
  EXPECT_EQ(impl::identityName(" bob "), "bob");
  // The local part is stricter than the name: spaces, which `identityName` keeps inside a name,
  // become '_' here.
  EXPECT_EQ(impl::emailLocalPart("x_reset refs/heads/evil"), "x_reset_refs/heads/evil");
  EXPECT_TRUE(impl::validEmailDomain("example.org"));
  EXPECT_TRUE(impl::validEmailDomain(""));
  for (std::string bad : {"a b", "a>b", "a\nb", "a<"}) EXPECT_FALSE(impl::validEmailDomain(bad)) << bad;
}

// The bytes of `sample()` as earlier releases wrote them: a file either
// writes is read by the other.
TEST(GitExportState, TheFormatIsTheOneEarlierReleasesWrite) {
  // A fixed literal, not something computed, so that a change made to both the writer and the
  // reader still fails here. A round trip alone would not notice it.
  const std::string written = hexBytes(
      "594f544758505254020000100000000000000c00000000000000a00f000000000000efbeadde01000830313233616263"
      "640200000000000000406161616161616161616161616161616161616161616161616161616161616161616161616161"
      "616161616161616161616161616161616161616161616161616101000000000000002862626262626262626262626262"
      "626262626262626262626262626262626262626262626262626262002864646464646464646464646464646464646464"
      "646464646464646464646464646464646464646464070000000000000040656565656565656565656565656565656565"
      "656565656565656565656565656565656565656565656565656565656565656565656565656565656565656565650102"
      "000000000000001000726566732f68656164732f7472756e6b2863636363636363636363636363636363636363636363"
      "636363636363636363636363636363636363286262626262626262626262626262626262626262626262626262626262"
      "62626262626262626262620e00726566732f68656164732f6e6577002862626262626262626262626262626262626262"
      "62626262626262626262626262626262626262626278c8ab70");
  EXPECT_EQ(sample(), written);
  auto s = st::parse(written);
  ASSERT_TRUE(s) << st::loadErrorName(s.error());
  const st::LogKey key = s->source_key;
  const std::string code = s->project_code;
  const std::vector<st::Ref> refs = s->refs;
  // The path through a parsed state must give the same bytes as `serialize`, here with no record
  // added and every header value handed back as it was read.
  EXPECT_EQ(s->storable(key, code, true, false, refs), written);
}

namespace {

// Everything is drawn from one seeded generator, so the seed printed by a failing check is enough
// to repeat its run. Adding or moving a draw changes all that come after it.
struct RandomHistory {
  std::mt19937_64 rng;
  explicit RandomHistory(uint64_t seed) : rng(seed) {}
  // Gives 0 to n - 1. n must not be zero, since the remainder would then be undefined; callers
  // with a possibly empty list have to check first.
  size_t below(size_t n) { return static_cast<size_t>(rng() % n); }
  std::string hex(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back("0123456789abcdef"[below(16)]);
    return s;
  }
  std::string id() { return hex(below(2) ? 40 : 64); }
  st::LogKey key() { return {rng(), rng(), rng(), static_cast<uint32_t>(rng())}; }
  // One code in four has 300 digits, more than a single length byte can count; the others have 0
  // to 40, so the empty code occurs too.
  std::string code() { return hex(below(4) == 0 ? 300 : below(41)); }
  std::vector<st::Ref> refs() {
    std::vector<st::Ref> out;
    // Counting down gives each ref its own name, b3 to b1 at most, and about half of them have no
    // previous oid.
    for (size_t i = below(4); i > 0; --i) out.push_back({"refs/heads/b" + std::to_string(i), below(2) ? id() : "", id()});
    return out;
  }
  // Records over a pool about half their number of names, so that names
  // recur, some as tags.
  std::vector<st::Record> records(size_t n) {
    // The added 1 keeps the pool from being empty when n is 0 or 1, so `below` is never asked for
    // a number under zero.
    std::vector<std::string> names(n / 2 + 1);
    for (std::string& h : names) h = id();
    std::vector<st::Record> out;
    for (size_t i = 0; i < n; ++i)
      out.push_back({names[below(names.size())], rng(), id(), below(8) == 0 ? st::RecordKind::tag : st::RecordKind::commit});
    return out;
  }
};

}  // namespace

// A state read back, grown by a run's records and stored, is byte for byte
// what encoding every record gives; its lookups answer as the records do.
TEST(GitExportState, StoringAGrownStateGivesTheFullSerialization) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    RandomHistory h(seed);
    const std::vector<st::Record> all = h.records(h.below(300));
    // Every seventh seed puts all records in the earlier file, so for most of those seeds nothing
    // is added before storing. Otherwise the split may fall anywhere, both ends included.
    const size_t earlier = seed % 7 == 0 ? all.size() : h.below(all.size() + 1);
    const std::vector<st::Record> first(all.begin(), all.begin() + static_cast<ptrdiff_t>(earlier));
    const std::string code = h.code();
    const std::string bytes = st::serialize(h.key(), code, h.below(2), h.below(2), first, h.refs());

    // What an earlier run left, damaged: never read as a state.
    std::string bad = bytes;
    // The mask is 1 to 255, never 0, so the byte really changes, and a CRC-32 catches every change
    // confined to one byte.
    bad[h.below(bad.size())] ^= static_cast<char>(1 + h.below(255));
    EXPECT_FALSE(st::parse(bad)) << seed;
    EXPECT_FALSE(st::parse(bytes + "x")) << seed;

    // Every fifth seed starts from a default state, as a first export would, and ignores the bytes
    // just written. `from` is then 0, so that all records are added and not just the later ones.
    auto parsed = seed % 5 == 0 ? std::expected<st::MirrorState, st::LoadError>(st::MirrorState())
                                : st::parse(bytes);
    ASSERT_TRUE(parsed) << seed;
    st::MirrorState s = std::move(*parsed);
    const size_t from = seed % 5 == 0 ? 0 : earlier;
    std::map<std::string, std::optional<std::string>> last_commit;
    for (size_t i = 0; i < all.size(); ++i) {
      if (i >= from) s.addRecord(all[i]);
      // Taking the reference creates the entry even for a tag, so a name that was only ever tagged
      // stays in the map with no oid and is still expected to be contained.
      auto& want = last_commit[all[i].hash];
      if (all[i].kind == st::RecordKind::commit) want = all[i].oid;
    }
    ASSERT_EQ(s.recordCount(), all.size()) << seed;
    for (const auto& [hash, oid] : last_commit) {
      EXPECT_TRUE(s.containsHash(hash)) << seed;
      EXPECT_EQ(s.commitOid(hash), oid ? std::optional<std::string_view>(*oid) : std::nullopt) << seed;
    }
    EXPECT_FALSE(s.containsHash(h.id())) << seed;
    EXPECT_EQ(s.records(), all) << seed;

    const st::LogKey key = h.key();
    const std::string new_code = h.code();
    const bool provisional = h.below(2), applied = h.below(2);
    const std::vector<st::Ref> refs = h.refs();
    const std::string want = st::serialize(key, new_code, provisional, applied, all, refs);
    // The key, code, flags and refs are drawn anew, so the old header, whose code may have another
    // length, must be replaced while the records are kept.
    EXPECT_EQ(s.storable(key, new_code, provisional, applied, refs), want) << seed;
    // Stored in pieces, the same bytes.
    yot::testutil::ScratchDir dir;
    ASSERT_TRUE(s.store(dir.fd(), key, new_code, provisional, applied, refs)) << seed;
    EXPECT_EQ(dir.get(".yot-export-state/state"), want) << seed;
  }
}

// The note written beside the state while git works: until it is committed
// the state is the file it was, and one never committed leaves nothing
// behind; committed, it is what `store` writes.
TEST(GitExportState, APreparedStoreTakesThePlaceOnlyWhenCommitted) {
  // Sorted names in the state directory, or an empty list if it cannot be opened or listed.
  auto entries = [](const yot::testutil::ScratchDir& d) {
    auto sub = yot::io::openAt(d.fd(), ".yot-export-state", yot::io::directory);
    std::vector<std::string> out;
    if (!sub) return out;
    if (auto n = yot::io::listDir(sub->get())) out.assign(n->begin(), n->end());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string before = sample();
  auto parsed = st::parse(before);
  ASSERT_TRUE(parsed);
  st::MirrorState s = std::move(*parsed);
  // The extra record makes the new bytes differ from `before`; otherwise the checks below could
  // not tell a committed state from an untouched one.
  s.addRecord({std::string(64, 'f'), 9, std::string(40, '1'), st::RecordKind::commit});
  const st::LogKey key{8192, 20, 8000, 0x01020304};
  const std::vector<st::Ref> refs{{"refs/heads/trunk", kOid, std::string(40, '1')}};
  const std::optional<std::string> want = s.storable(key, "0123abcd", true, true, refs);
  ASSERT_TRUE(want);

  yot::testutil::ScratchDir dir;
  ASSERT_TRUE(st::storeBytes(dir.fd(), before));
  {
    // The inner block ends the life of `prepared` without a commit, and its destruction is what
    // removes the waiting file. The later prepare then shows that an abandoned one does not stand
    // in the way.
    auto prepared = s.prepareStore(dir.fd(), key, "0123abcd", true, true, refs);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(dir.get(".yot-export-state/state"), before);
    EXPECT_EQ(entries(dir).size(), 2u) << "the new file waits beside the state";
  }
  EXPECT_EQ(dir.get(".yot-export-state/state"), before);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"state"});

  auto prepared = s.prepareStore(dir.fd(), key, "0123abcd", true, true, refs);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(st::MirrorState::commitStore(*prepared));
  EXPECT_EQ(dir.get(".yot-export-state/state"), *want);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"state"});
  EXPECT_FALSE(st::MirrorState::commitStore(*prepared)) << "a commit is made once";
  EXPECT_EQ(dir.get(".yot-export-state/state"), *want);
}

// Lookups answer alike in the order the records were written, in any other
// order, with absent names between them, and once a name is given again.
TEST(GitExportState, LookupsInFileOrderAndAnyOrderAgree) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    RandomHistory h(seed);
    std::vector<st::Record> all;
    // Each record gets a fresh random name, unlike `records()`, so no name recurs until one is
    // repeated on purpose below.
    for (size_t i = h.below(200); i > 0; --i)
      all.push_back({h.id(), i, h.id(), h.below(8) == 0 ? st::RecordKind::tag : st::RecordKind::commit});
    auto parsed = st::parse(st::serialize(h.key(), h.code(), false, false, all, {}));
    ASSERT_TRUE(parsed) << seed;
    st::MirrorState s = std::move(*parsed);
    // The model is rebuilt from `all` on each call, as `all` gains a record between calls. The
    // state is the same one throughout, so whatever earlier lookups left in it must not change
    // later answers.
    auto expectAsModel = [&](const std::vector<size_t>& order) {
      std::map<std::string, std::optional<std::string>> last_commit;
      for (const st::Record& r : all) {
        auto& want = last_commit[r.hash];
        if (r.kind == st::RecordKind::commit) want = r.oid;
      }
      for (size_t i : order) {
        const std::string& name = all[i].hash;
        EXPECT_TRUE(s.containsHash(name)) << seed;
        const auto& want = last_commit[name];
        EXPECT_EQ(s.commitOid(name), want ? std::optional<std::string_view>(*want) : std::nullopt) << seed;
        if (h.below(4) == 0) {
          EXPECT_FALSE(s.containsHash(h.id())) << seed;
        }
      }
    };
    std::vector<size_t> file_order(all.size());
    for (size_t i = 0; i < all.size(); ++i) file_order[i] = i;
    std::vector<size_t> shuffled = file_order;
    // The shuffle has its own generator, so it takes no draws from `h`.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(static_cast<uint32_t>(seed)));
    expectAsModel(file_order);
    expectAsModel(shuffled);
    // With no records there is no name to repeat, and `below(0)` must not be called.
    if (all.empty()) continue;
    // A name given again: its last record answers from now on.
    const st::Record again{all[h.below(all.size())].hash, 999, h.id(), st::RecordKind::commit};
    s.addRecord(again);
    all.push_back(again);
    // The orders still hold only the old indices, but the repeated name is reached through its
    // earlier record, where the new oid must now answer, even if that record was a tag.
    expectAsModel(file_order);
    expectAsModel(shuffled);
  }
}
