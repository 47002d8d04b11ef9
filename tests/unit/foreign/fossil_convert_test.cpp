// The re-mint of a flat store as sub-manifest trees, run in-process over
// stores written from the card format's text: merges, delta manifests,
// clear-signed check-ins and controls, controls aimed at check-ins or at
// nothing re-minted, wiki, technote and forum bodies that look like cards,
// a cluster and plain content; the proof of every minted check-in; the
// provenance notes; and a tree build failure that publishes nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/commit_fixture.hpp"
#include "foreign/fossil/fossil_convert.hpp"
#include "foreign/fossil/fossil_import_cli.hpp"
#include "model/repository_fixture.hpp"
#include "store/mem_storage.hpp"
#include "sync/sync.hpp"
#include "testutil/hex.hpp"

namespace yot::fossil::fossil_convert {
namespace {

using repository::Repository;
using repository::testing::checkinText;
using repository::testing::Ci;
using repository::testing::controlText;
using repository::testing::Repo;
using repository::testing::stamp;
using testutil::sha3hex;
using testutil::sha3raw;
namespace sme = submanifest_editor;

// A file that can't be read is recorded as a failed expectation and comes back as an empty string,
// so the test goes on and its later checks fail too; the streamed name tells which fixture was at
// fault.
std::string fixture(const std::string& name) {
  auto bytes = io::readFileAt(io::cwd, std::string(YOT_FIXTURES) + "/fossil/" + name, UINT64_MAX, false);
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes.value_or("");
}

// Each pass searches again from the start of the text, so `to` must not contain `from` and `from`
// must not be empty, or the loop would not end. The callers here swap a placeholder for cards, or
// one digest for another.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// The placeholder is taken out together with its line end, because the cards bring their own line
// ends; otherwise an empty line would follow them inside the signed text.
std::string clearsigned(const std::string& cards) { return replaced(fixture("clearsign-wrapper.txt"), "@CARDS@\n", cards); }

// The Z card is a checksum over the text before it, so it has to be appended last. Cards added or
// changed after this call would make the artifact fail its check.
std::string withZ(std::string t) {
  artifact::appendZCard(t);
  return t;
}

// A W-bodied artifact: the cards before W, the payload, the cards after.
std::string wText(const std::string& before, const std::string& payload) {
  // The count covers the payload's bytes but not the newline that closes it: the payload "ab"
  // gives "W 2\nab\n". `before` must end with a newline, or the W card would run into the card in
  // front of it.
  return withZ(before + "W " + std::to_string(payload.size()) + "\n" + payload + "\n");
}

using Captured = commit::testing::Capture;

// Pairs of names as text, for the tests of what is made with a map.
class TextNames final : public NameMap {
 public:
  TextNames(std::initializer_list<std::pair<const std::string, std::string>> pairs = {}) : pairs_(pairs) {}
  // A second pair for the same old name is ignored, since `emplace` keeps the entry already there.
  void add(const std::string& old_name, const std::string& new_name) { pairs_.emplace(old_name, new_name); }
  std::optional<std::string> find(std::string_view old_name) const override {
    const auto it = pairs_.find(std::string(old_name));
    return it == pairs_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  size_t size() const override { return pairs_.size(); }
  // The map is ordered by the hex text of the old names, which is the order the notes list them
  // in. The callback gets raw digests, not hex, and they are temporaries that end with the call,
  // so a callback must copy what it keeps. A name that is not hex has no value to unwrap here.
  void forEachSorted(const PairFn& fn) const override {
    for (const auto& [o, n] : pairs_) fn(digest::fromHex(o).value(), digest::fromHex(n).value());
  }
  const std::map<std::string, std::string>& pairs() const { return pairs_; }

 private:
  std::map<std::string, std::string> pairs_;
};

// The source corpus and the names the tests look for.
struct Corpus {
  // Apart from `payload`, which is the text of the W bodies, each field is the name under which an
  // artifact was stored. The `ctl_` names tell what the control aims at: a check-in, or nothing in
  // the store.
  std::string c1, c2, c3, merge, delta, signed_ci;
  std::string ctl_c2, ctl_none, ctl_signed_c3, ctl_signed_none;
  std::string wiki, technote, forum, cluster, blob;
  std::string payload;
};

// The name of `content`, stored.
std::string stored(Repo& r, const std::string& content) { return r.put(content); }

// Artifacts are written from the oldest to the newest because each one quotes the names of those
// before it. The store ends up with 60 of them: 46 contents, 6 check-ins, 4 controls, a wiki page,
// a technote, a forum post and a cluster. The conversion tests check these numbers, so an artifact
// added here changes their expected counts.
Corpus writeCorpus(Repo& r) {
  Corpus k;
  k.blob = r.put("plain content that is no card text\n");
  const auto v = [&](const std::string& content) { return stored(r, content); };
  std::map<std::string, std::optional<std::string>> files;
  // Forty files in four directories of ten: file i lies in directory i % 4, so f4 is in dir0 and
  // f3 in dir3. The edits below must use these paths to hit a file that exists.
  for (int i = 0; i < 40; ++i) files["dir" + std::to_string(i % 4) + "/f" + std::to_string(i)] = v("v0 " + std::to_string(i));
  Ci c;
  c.date = stamp(0);
  c.files = files;
  k.c1 = r.put(checkinText(c));

  // One changed file, one added and one removed. The space in the added name also puts the
  // escaping of file names to the test.
  Ci c2 = c;
  c2.date = stamp(1);
  c2.parents = {k.c1};
  c2.files["dir1/f1"] = v("v2");
  c2.files["new file"] = v("new");
  c2.files.erase("dir3/f3");
  k.c2 = r.put(checkinText(c2));

  // Copied from the first check-in and not from the second, so that the two are siblings and the
  // next check-in is a real merge of two branches.
  Ci c3 = c;
  c3.date = stamp(2);
  c3.parents = {k.c1};
  c3.files["dir0/f0"] = v("v3");
  k.c3 = r.put(checkinText(c3));

  // It starts from the files of c2 and takes over the one change c3 made, so its file set holds
  // both sides. The order of the parents matters: a later test expects c2 first and c3 second in
  // the re-minted P card.
  Ci m = c2;
  m.date = stamp(3);
  m.parents = {k.c2, k.c3};
  m.files["dir0/f0"] = v("v3");
  k.merge = r.put(checkinText(m));

  // A delta manifest against the merge: one change, one removal.
  Ci d;
  d.date = stamp(4);
  d.parents = {k.merge};
  d.baseline = k.merge;
  d.files["dir2/f2"] = v("v4");
  // An entry without a hash is how a delta manifest says that a file of its baseline is gone. The
  // files not listed here come from the merge.
  d.files["dir0/f4"] = std::nullopt;
  k.delta = r.put(checkinText(d));

  Ci sgn;
  sgn.date = stamp(5);
  sgn.parents = {k.delta};
  // `d.files` holds just the differences, so the full file set of the delta is rebuilt from the
  // merge and the same two edits are applied by hand before the new file is added.
  sgn.files = m.files;
  sgn.files["dir2/f2"] = v("v4");
  sgn.files.erase("dir0/f4");
  sgn.files["signed"] = v("s");
  k.signed_ci = r.put(clearsigned(checkinText(sgn)));

  // A well-formed digest that names nothing in the store, so a control aimed at it has no new name
  // to be mapped to and should be carried byte for byte.
  const std::string nowhere = sha3hex("no such check-in");
  k.ctl_c2 = r.put(controlText(stamp(10), {"+sym-release " + k.c2}));
  k.ctl_none = r.put(controlText(stamp(11), {"+sym-other " + nowhere}));
  k.ctl_signed_c3 = r.put(clearsigned(controlText(stamp(12), {"-sym-x " + k.c3})));
  k.ctl_signed_none = r.put(clearsigned(controlText(stamp(13), {"+sym-y " + nowhere})));

  // The payload quotes the real name of c2, a check-in that does get a new name. A conversion that
  // rewrote names inside W bodies would change these three artifacts, and with them their own
  // names.
  k.payload = replaced(fixture("w-payload.txt"), "@C2@", k.c2);
  k.wiki = r.put(wText("D " + stamp(20) + "\nL Home\nU u\n", k.payload));
  k.technote = r.put(wText("D " + stamp(21) + "\nE " + stamp(21) + " " + sha3hex("note") + "\nU u\n", k.payload));
  k.forum = r.put(wText("D " + stamp(22) + "\nH A\\stitle\nU u\n", k.payload));
  // The names in a cluster's M cards have to stand in ascending order, and which of the two
  // digests is smaller is not known beforehand, hence min and max.
  k.cluster = r.put(withZ("M " + std::min(k.c1, k.c2) + "\nM " + std::max(k.c1, k.c2) + "\n"));
  return k;
}

class RemintTest : public ::testing::Test {
 protected:
  // The corpus must be written before the repository is opened, because opening it in full mode
  // loads what the store holds at that moment.
  void SetUp() override {
    corpus = writeCorpus(src);
    ASSERT_TRUE(repo.open(src.fd(), true, repocache::LoadMode::full, checkout::StoreAt::here));
  }

  // Runs the conversion into a new store in `dest_dir`, committed.
  Result<void> convert(uint8_t k, const EditorFactory& factory = {}) {
    // The configuration goes in before the re-mint, and the log is committed afterwards even when
    // the re-mint failed, with its result handed back unchanged. The capture is flushed last, so
    // that tests can read `cap.out` and `cap.err` as soon as this returns.
    auto f = logstore::openStoreFileAppend(dest_dir.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    logstore::Config cfg;
    cfg.project_code = std::string(40, 'a');
    EXPECT_TRUE(log.putConfig(cfg));
    auto r = remint(out, repo, log, k, cfg.project_code, "import-fossil", cap.s, factory);
    EXPECT_TRUE(log.commit());
    cap.flush();
    return r;
  }

  Repo src;
  Corpus corpus;
  Repository repo;
  testutil::ScratchDir dest_dir;
  Remint out;
  Captured cap;
};

// Relies on the note's line form, the old name, one space and the new name: it skips the old name
// and the space and takes the next 64 digits. An old name that is not in the note gives an empty
// string, which the callers' size check or lookup then turns into a failure.
std::string newNameOf(const std::string& provenance_text, const std::string& old_name) {
  const size_t at = provenance_text.find(old_name + " ");
  if (at == std::string::npos) return {};
  return provenance_text.substr(at + old_name.size() + 1, 64);
}

TEST_F(RemintTest, EveryCheckinIsProvenAndEveryEntryAccountedFor) {
  ASSERT_TRUE(convert(2)) << cap.err;
  EXPECT_EQ(out.checkins, 6u);
  EXPECT_EQ(out.verified_pairs, 6u);
  // One plain blob, the 40 first versions and five later contents: "v2", "new", "v3", "v4" and
  // "s". "v3" and "v4" are put twice under the same name and count once.
  EXPECT_EQ(out.blobs, 46u);  // the plain one and every file content
  EXPECT_EQ(out.clusters_dropped, 1u);
  EXPECT_EQ(out.controls_remapped, 2u);  // the control aimed at c2 and the signed one aimed at c3
  EXPECT_EQ(out.carried, 5u);            // two controls aimed at nothing re-minted, wiki, technote, forum
  EXPECT_EQ(out.signatures_stripped, 2u);  // the signed check-in and the rewritten signed control
  // The census counts signed check-ins, while `signatures_stripped` above also takes in the
  // control that lost its wrapper, hence 1 here and 2 there.
  EXPECT_EQ(out.census.signed_, 1u);
  EXPECT_EQ(out.provenance_notes, 1u);
  // No source entry may go missing or be counted twice: 6 check-ins + 46 blobs + 5 carried + 2
  // remapped controls + 1 dropped cluster = 60.
  EXPECT_EQ(out.checkins + out.blobs + out.carried + out.controls_remapped + out.clusters_dropped, out.census.total);
  EXPECT_NE(cap.out.find("census: 60 artifacts — 6 check-ins to re-mint (1 signed: signatures strip), 46 content "
                         "blobs carried verbatim\n"),
            std::string::npos)
      << cap.out;
  EXPECT_NE(cap.out.find("census: 4 control, 1 wiki, 0 ticket, 0 attachment, 1 technote, 1 forum"), std::string::npos);
  EXPECT_NE(cap.out.find("census: 1 cluster(s) dropped"), std::string::npos);
  for (const char* phase : {"classified and carried content blobs", "re-minted and verified check-ins",
                            "carried structural artifacts", "minted provenance"})
    EXPECT_NE(cap.err.find(std::string("import-fossil: ") + phase + " ("), std::string::npos) << phase;
}

TEST_F(RemintTest, TheNewStoreReadsBackWithTheSourceFilesUnderNewNames) {
  ASSERT_TRUE(convert(2)) << cap.err;
  Repository dest;
  ASSERT_TRUE(dest.open(dest_dir.fd(), true, repocache::LoadMode::full, checkout::StoreAt::here));
  auto dlog = dest.logStore().value();

  // The provenance note maps every old name to its new one.
  std::string note;
  // Record ids start at 1 and run up to and including the entry count. With six check-ins there is
  // a single note; if there were more, this loop would keep the last.
  for (logstore::Rid rid = 1; rid <= dlog->entryCount(); ++rid) {
    auto b = dlog->content(rid).value();
    if (b && b->find("import-fossil provenance:") != std::string::npos) note = *b;
  }
  ASSERT_FALSE(note.empty());
  auto parsed_note = artifact::parse(note);
  ASSERT_TRUE(parsed_note);
  EXPECT_EQ(parsed_note->kind, artifact::ArtifactType::event);

  // A card without a hash becomes "-", so it can't be taken for one with a hash when the lists are
  // compared.
  const auto sep = [](const std::optional<std::string_view>& h) { return std::string(h.value_or("-")); };
  // Both sides are read through `files`, which gives the complete file list, so a delta manifest
  // in the source can be compared with a tree in the new store. Names, hashes and order have to
  // agree; permissions are not part of the comparison.
  for (const auto& old_name : {corpus.c1, corpus.c2, corpus.c3, corpus.merge, corpus.delta, corpus.signed_ci}) {
    const std::string fresh = newNameOf(note, old_name);
    ASSERT_EQ(fresh.size(), 64u) << old_name;
    const auto old_rid = repo.lookup(old_name).value();
    const auto new_rid = dest.lookup(fresh);
    ASSERT_TRUE(new_rid) << fresh;
    std::vector<std::string> want, got;
    {
      auto l = repo.files(old_rid).value().value();
      auto w = l.iterator();
      while (auto c = w.next()) want.push_back(std::string(c->filename) + " " + sep(c->hash));
    }
    {
      auto l = dest.files(*new_rid).value().value();
      auto w = l.iterator();
      while (auto c = w.next()) got.push_back(std::string(c->filename) + " " + sep(c->hash));
    }
    EXPECT_EQ(got, want) << old_name;
    const std::string text = dest.blob(fresh).value().value();
    // Neither a baseline card nor a signature wrapper may survive. This matters for the delta and
    // the signed check-in; for the others the checks hold from the start.
    EXPECT_EQ(text.find("\nB "), std::string::npos);
    EXPECT_EQ(text.find("-----BEGIN"), std::string::npos);
    EXPECT_NE(text.find("\nS "), std::string::npos) << "a tree at k=2 for 40 files";
  }
  // The merge names both parents by their new names.
  const std::string merge_text = dest.blob(newNameOf(note, corpus.merge)).value().value();
  EXPECT_NE(merge_text.find("P " + newNameOf(note, corpus.c2) + " " + newNameOf(note, corpus.c3) + "\n"),
            std::string::npos)
      << merge_text;
  // The converted history has the same shape.
  const auto merge_rid = dest.lookup(newNameOf(note, corpus.merge)).value();
  EXPECT_EQ(dest.state().parentCount(merge_rid), 2u);

  // Blobs, untouched controls and W-bodied artifacts keep their names and bytes.
  for (const auto& same : {corpus.blob, corpus.ctl_none, corpus.ctl_signed_none, corpus.wiki, corpus.technote,
                           corpus.forum}) {
    auto here = dest.blob(same).value();
    ASSERT_TRUE(here) << same;
    EXPECT_EQ(*here, repo.blob(same).value().value());
  }
  // A signature covers the exact text, so a control that is carried unchanged keeps its wrapper,
  // unlike one whose target was rewritten.
  EXPECT_NE(dest.blob(corpus.ctl_signed_none).value().value().find("-----BEGIN PGP SIGNED"), std::string::npos);
  for (const auto& wbody : {corpus.wiki, corpus.technote, corpus.forum}) {
    auto m = artifact::parse(dest.blob(wbody).value().value());
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->w.value_or("")), corpus.payload);
  }
  // Clusters are gone; remapped controls are gone under their old names.
  for (const auto& gone : {corpus.cluster, corpus.ctl_c2, corpus.ctl_signed_c3, corpus.c1})
    EXPECT_FALSE(dest.blob(gone).value()) << gone;

  // The remapped controls: new names, new targets, valid Z, no wrapper.
  int remapped = 0;
  // The corpus knows the remapped controls by their old names alone, so they are looked for by
  // their tag names in the whole log.
  for (logstore::Rid rid = 1; rid <= dlog->entryCount(); ++rid) {
    auto b = dlog->content(rid).value();
    if (!b || (b->find("sym-release") == std::string::npos && b->find("sym-x") == std::string::npos)) continue;
    auto m = artifact::parse(*b);
    ASSERT_TRUE(m) << *b;
    if (m->kind != artifact::ArtifactType::control) continue;  // a W body quoting the card
    EXPECT_EQ(b->find("-----BEGIN"), std::string::npos);
    const std::string want = b->find("sym-release") != std::string::npos ? newNameOf(note, corpus.c2)
                                                                         : newNameOf(note, corpus.c3);
    ASSERT_EQ(m->t.size(), 1u);
    EXPECT_EQ(std::string(m->t[0].target.value_or("")), want);
    ++remapped;
  }
  // The count shows that the loop really met both controls; without it, a conversion that dropped
  // them would pass.
  EXPECT_EQ(remapped, 2);
}

TEST(RemapReferences, RewritesRealTCardsAndKeepsWPayloadsWhole) {
  const std::string old_name = sha3hex("old"), fresh = sha3hex("new");
  const TextNames map{{old_name, fresh}};
  const std::string payload = replaced(fixture("w-payload.txt"), "@C2@", old_name);
  const std::string before = "D 2026-08-01T00:00:00\nE 2026-08-01T00:00:00 " + sha3hex("id") + "\nT +sym-a " +
                             old_name + "\nU u\n";
  // Set to true beforehand, so that the check for false after the call proves that the function
  // wrote the flag itself.
  bool stripped = true;
  auto got = remapReferences(wText(before, payload), map, stripped);
  ASSERT_TRUE(got);
  EXPECT_FALSE(stripped);
  // The expected text is built afresh, with the name replaced in the leading cards only. Its
  // payload still quotes the old name, its W count is unchanged, and its Z card is computed over
  // the new text.
  EXPECT_EQ(*got, wText(replaced(before, old_name, fresh), payload));
  EXPECT_EQ(artifact::verifyZCard(*got), artifact::ZVerdict::match);

  // A name only inside the payload is no reference.
  EXPECT_FALSE(remapReferences(wText("D 2026-08-01T00:00:00\nL Home\nU u\n", payload), map, stripped));
  // A W card whose count runs past the text: carried as it is.
  EXPECT_FALSE(remapReferences("D x\nT +a " + old_name + "\nW 999\nshort\n", map, stripped));
}

TEST(AppendRemapped, TokensAndPrefixes) {
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b');
  const TextNames map{{a, b}};
  // Lines go in without a newline and come out with one. A name is replaced when it forms a whole
  // token, with or without a leading + or -; the name with one digit cut off is not in the map and
  // stays, as does a card with no arguments.
  const struct {
    std::string line, want;
  } cases[] = {
      {"T +sym-x " + a, "T +sym-x " + b},
      {"T *branch " + a + " trunk", "T *branch " + b + " trunk"},
      {"P " + a + "  " + a, "P " + b + "  " + b},  // a double space survives
      {"Q +" + a, "Q +" + b},
      {"Q -" + a + " " + a, "Q -" + b + " " + b},
      {"T +" + a.substr(1), "T +" + a.substr(1)},
      {"T", "T"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendRemapped(out, c.line, map);
    EXPECT_EQ(out, c.want + "\n") << c.line;
  }
}

TEST(ProvenanceNotes, ManyPairsGiveNotesWithDistinctIdsSmallestNamesFirst) {
  TextNames map;
  // One pair more than two full notes hold: 32,769 pairs split into 16,384, 16,384 and 1, which
  // makes three notes.
  const size_t n = 2 * 16384 + 1;
  for (size_t i = 0; i < n; ++i) map.add(sha3hex("old " + std::to_string(i)), sha3hex("new " + std::to_string(i)));
  const std::string code(40, 'c');
  const auto notes = provenanceNotes(map, code, "2026-08-01T00:00:00");
  ASSERT_EQ(notes.size(), 3u);
  std::vector<std::string> sorted;
  // The pairs come out of a map in key order, so this list is already sorted.
  for (const auto& [o, _] : map.pairs()) sorted.push_back(o);
  std::set<std::string> ids;
  for (size_t i = 0; i < notes.size(); ++i) {
    auto m = artifact::parse(notes[i]);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->kind, artifact::ArtifactType::event);
    ids.insert(std::string(m->e->technote_id));
    EXPECT_EQ(std::string(m->e->technote_id),
              sha3hex("import-fossil-provenance:" + code + ":" + std::to_string(i)));
  }
  EXPECT_EQ(ids.size(), notes.size());
  // The eleventh note's id is not the first's.
  EXPECT_NE(provenanceNoteId(code, 10), provenanceNoteId(code, 0));
  // The index 10 is compared with both 0 and 1 because its two digits are 1 and 0: an id built
  // from just one digit of the index would collide with one of them.
  EXPECT_NE(provenanceNoteId(code, 10), provenanceNoteId(code, 1));
  auto first = artifact::parse(notes[0]).value();
  const std::string body(first.w.value());
  // The leading newline and the trailing space pin the name to the start of a line as an old name.
  // Index 16383 is the last that fits the first note, and 16384 must not appear in it.
  EXPECT_NE(body.find("\n" + sorted[0] + " "), std::string::npos);
  EXPECT_NE(body.find("\n" + sorted[16383] + " "), std::string::npos);
  EXPECT_EQ(body.find(sorted[16384]), std::string::npos);
}

// The names are read from the two stores' entries: only a lower-case name
// of 40 or 64 digits that the source store holds for one of the check-ins
// given is a key, and the notes list the old names in the order of their
// text, a name that begins another first.
TEST(CheckinNamesTable, OnlyCheckinNamesAreKeysAndOrderIsTextOrder) {
  testutil::MemStorage src_file, dest_file;
  auto src = logstore::LogStore::open(src_file, 2).value();
  auto dest = logstore::LogStore::open(dest_file, 2).value();
  const std::string sha3 = sha3hex("x");
  const std::string sha1 = sha3.substr(0, 40);  // begins the longer name
  const std::string other = std::string(40, '0');
  const std::string blob = sha3hex("a blob");
  // The source store is given the name and the text separately, so the test can choose names that
  // are not digests of their content, such as one that begins another.
  const auto putOld = [&](const std::string& name) {
    return src.put(digest::fromHex(name).value(), "text of " + name).value();
  };
  // New texts are stored under their real SHA3-256 digest, so the expected new name can be written
  // below as `sha3hex` of the text.
  const auto putNew = [&](const std::string& text) {
    return dest.put(digest::raw(digest::Algo::sha3_256, text), text).value();
  };
  const logstore::Rid r3 = putOld(sha3), r1 = putOld(sha1), r0 = putOld(other);
  putOld(blob);
  // Given to the map as a check-in but left without a new name. It must count neither in `size`
  // nor as a hit in `find`.
  const logstore::Rid unpaired = putOld(sha3hex("never paired"));
  const logstore::Rid n3 = putNew("new x"), n1 = putNew("new z"), n0 = putNew("new w");
  const std::vector<logstore::Rid> checkins{r0, unpaired, r3, r1, r3};  // any order, repeats
  CheckinNames map(src, dest, checkins);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.emplace(sha3, n3));
  EXPECT_TRUE(map.emplace(sha1, n1));
  EXPECT_TRUE(map.emplace(other, n0));
  EXPECT_FALSE(map.emplace(sha3, n0));  // the first pair stays
  EXPECT_FALSE(map.emplace(blob, n0));  // stored, but no check-in
  EXPECT_FALSE(map.emplace(sha3hex("not stored"), n0));
  EXPECT_FALSE(map.emplace("abc", n0));
  // The four refused calls above leave the size alone: three pairs were accepted, and three
  // remain.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.find(sha3), sha3hex("new x"));
  EXPECT_EQ(map.find(sha1), sha3hex("new z"));
  EXPECT_EQ(map.find(other), sha3hex("new w"));
  std::string upper = sha3;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each miss has its own reason: upper case, an odd length that can't be decoded, a digit pair
  // too few, a pair too many, no text at all, a blob, a check-in without a pair, and a new name
  // used as an old one. The cut names begin a real key, so a search by prefix would wrongly find
  // it.
  for (const std::string& miss : {upper, sha3.substr(0, 63), sha3.substr(0, 62), sha3 + "00", std::string(), blob,
                                  sha3hex("never paired"), sha3hex("new x")})
    EXPECT_FALSE(map.find(miss)) << miss;
  // `std::string` order puts a name before any longer name that it begins, so the 40-digit name
  // must come before the 64-digit one. An order by length or by record id would not give this list
  // in general.
  std::vector<std::string> want{sha3, sha1, other};
  std::sort(want.begin(), want.end());
  std::vector<std::pair<std::string, std::string>> got;
  map.forEachSorted([&](std::string_view o, std::string_view n) { got.emplace_back(digest::toHex(o), digest::toHex(n)); });
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i]);
    EXPECT_EQ(got[i].second, *map.find(want[i]));
  }
}

// The map over the stores makes the same notes as the same pairs as text.
TEST(CheckinNamesTable, NotesAsFromThePairsAsText) {
  testutil::MemStorage src_file, dest_file;
  auto src = logstore::LogStore::open(src_file, 2).value();
  auto dest = logstore::LogStore::open(dest_file, 2).value();
  std::vector<logstore::Rid> checkins;
  std::vector<std::pair<std::string, logstore::Rid>> pairs;
  TextNames text;
  for (int i = 0; i < 40; ++i) {
    // Every third old name, 14 of the 40, is cut to 20 bytes and thus 40 hex digits, so both name
    // lengths are mixed within one note.
    const std::string o = "old " + std::to_string(i), n = "new " + std::to_string(i);
    // Some old names are SHA-1 long, as a flat store of older check-ins has them.
    const std::string old_digest = i % 3 == 0 ? digest::raw(digest::Algo::sha3_256, o).substr(0, 20)
                                              : digest::raw(digest::Algo::sha3_256, o);
    checkins.push_back(src.put(old_digest, o).value());
    pairs.emplace_back(digest::toHex(old_digest), dest.put(digest::raw(digest::Algo::sha3_256, n), n).value());
    text.add(digest::toHex(old_digest), sha3hex(n));
  }
  CheckinNames map(src, dest, checkins);
  for (const auto& [o, fresh] : pairs) ASSERT_TRUE(map.emplace(o, fresh));
  const std::string code(40, 'c');
  // Whole notes are compared, so the order of the pairs, the ids and the checksums all have to
  // agree between the two maps.
  EXPECT_EQ(provenanceNotes(map, code, "2026-08-01T00:00:00"), provenanceNotes(text, code, "2026-08-01T00:00:00"));
  for (const auto& [o, n] : text.pairs()) EXPECT_EQ(map.find(o), n);
}

// The rebuilt table keeps only what the remaining trees use, and their
// views read the same texts from it once the old table is gone.
TEST(InternTable, RebuildKeepsTheLiveTreesTextsOnly) {
  Intern intern;
  std::unordered_map<repository::Repository::Rid, ParentTree> parents;
  const std::string h1 = sha3hex("1"), h2 = sha3hex("2"), h3 = sha3hex("3");
  // Each tree puts three texts into the table: its file name, its hash and the "sub/" name. The
  // hash is asked for twice but stored once. `name` is local to this lambda, so the card has to be
  // interned before the tree is returned, or its view would outlive the text.
  const auto tree = [&](std::string name, const std::string& hash) {
    ParentTree t;
    artifact::FCard f;
    f.filename = name;
    f.hash = hash;
    t.files.push_back(internCard(intern, f));
    t.s.push_back(artifact::SCard{intern.get("sub/" + name), intern.get(hash)});
    return t;
  };
  parents.emplace(1, tree("a", h1));
  parents.emplace(2, tree("b", h2));
  parents.emplace(3, tree("c", h3));
  parents.erase(2);
  // Erasing a tree leaves its texts in the table: 3 trees with 3 texts each still make 9. After
  // the rebuild the two remaining trees account for 6.
  ASSERT_EQ(intern.size(), 9u);
  rebuildIntern(intern, parents);
  EXPECT_EQ(intern.size(), 6u);
  intern.get("noise");  // the new table takes new texts
  EXPECT_EQ(parents.at(1).files[0].filename, "a");
  EXPECT_EQ(*parents.at(1).files[0].hash, h1);
  EXPECT_EQ(parents.at(3).s[0].filename, "sub/c");
  EXPECT_EQ(parents.at(3).s[0].hash, h3);
  // Comparing addresses and not just contents shows that the tree's view points into the rebuilt
  // table, and that asking for a known text gives back the stored one.
  EXPECT_EQ(intern.get("a").data(), parents.at(1).files[0].filename.data());
}

TEST(ProjectCode, SameSourceSamePlaceSameCode) {
  // The last two values are fixed, so a difference between two codes can come from the source or
  // the directory alone.
  const auto code = [](std::string_view src, std::string_view dir) {
    return sync::deriveProjectCode({src, dir, "5", "import-fossil-submanifest"});
  };
  EXPECT_EQ(code("s1", "/a/out"), code("s1", "/a/out"));
  EXPECT_NE(code("s1", "/a/out"), code("s2", "/a/out"));
  EXPECT_NE(code("s1", "/a/out"), code("s1", "/b/out"));
  EXPECT_EQ(code("s1", "/a/out").size(), 40u);
}

TEST(DiffCommands, DeletesAndUpsertsOnlyWhatChanged) {
  const std::string h1 = sha3hex("1"), h2 = sha3hex("2");
  // Both lists are sorted by name, and the commands are expected in that order: a is upserted for
  // its new permission, b is unchanged and gives nothing, c is deleted, d is added.
  const std::vector<artifact::FCard> parent = {{"a", h1, {}, {}}, {"b", h1, {}, {}}, {"c", h1, {}, {}}};
  const std::vector<artifact::FCard> child = {{"a", h1, {"x"}, {}}, {"b", h1, {}, {}}, {"d", h2, {}, {}}};
  const auto cmds = diffCommands(parent, child);
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(std::get<sme::TreeCommand::Upsert>(cmds[0].value).card.filename, "a");  // permission changed
  EXPECT_EQ(std::get<sme::TreeCommand::Delete>(cmds[1].value).path, "c");
  EXPECT_EQ(std::get<sme::TreeCommand::Upsert>(cmds[2].value).card.filename, "d");
}

// An editor that allows no tree level at all.
EditorFactory shallowEditor() {
  // The format arrives by value, so lowering the limit affects just the editor made here. With a
  // maximum height of 0, building the trees of the corpus ends in HeightExceeded.
  return [](sme::TreeStore& store, sme::TreeFormat format) {
    std::get<sme::TreeFormat::Tree>(format.shape).height_max = 0;
    return sme::TreeEditor::init(store, format, sme::TreeEditor::kDefaultCacheBytes);
  };
}

TEST_F(RemintTest, ATreeBuildFailureNamesTheCheckin) {
  auto r = convert(1, shallowEditor());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::Corrupt);
  const std::string line = "yot import-fossil: tree build failed at source check-in ";
  const size_t at = cap.err.find(line);
  ASSERT_NE(at, std::string::npos) << cap.err;
  // The name is read as the 64 digits right after the message. The last check compares all that
  // follows it, so nothing more may be reported after this line.
  const std::string named = cap.err.substr(at + line.size(), 64);
  EXPECT_TRUE(named == corpus.c1 || named == corpus.c2 || named == corpus.c3) << named;
  EXPECT_EQ(cap.err.substr(at + line.size() + 64), ": HeightExceeded\n");
}

TEST_F(RemintTest, ATreeBuildFailurePublishesNothing) {
  testutil::ScratchDir parent;
  const std::string dir = parent.path() + "/out";
  auto code = fossil_import_cli::runConversion(repo, dir, 1, std::nullopt, "src", "submanifest convert", cap.s,
                                               shallowEditor());
  cap.flush();
  EXPECT_EQ(code, cli::Exit::failure);
  EXPECT_NE(cap.err.find("yot submanifest convert: reading the source failed\n"), std::string::npos) << cap.err;
  // The parent directory must be empty, which rules out a half-written result under the final name
  // as well as a temporary one beside it.
  EXPECT_TRUE(io::listDir(parent.fd()).value().empty());
}

TEST_F(RemintTest, TheConversionPublishesOneDirectoryWithStoreAndCheckout) {
  testutil::ScratchDir parent;
  const std::string dir = parent.path() + "/out";
  // The 1000 is the source size to report and comes back in the store line of the output; it is
  // not measured from the corpus.
  auto code = fossil_import_cli::runConversion(repo, dir, 3, uint64_t{1000}, "src", "import-fossil", cap.s);
  cap.flush();
  ASSERT_EQ(code, cli::Exit::ok) << cap.err;
  EXPECT_EQ(io::listDir(parent.fd()).value(), std::vector<std::string>{"out"});
  auto out_dir = io::openAt(io::cwd, dir, io::directory).value();
  auto names = io::listDir(out_dir.get()).value();
  // Sorted first, so that the comparison doesn't depend on the order in which the directory is
  // listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".yot", ".yot-checkout"}));
  EXPECT_NE(cap.out.find("converted: 6 check-ins re-minted as sub-manifest trees (k=3), 46 blobs and 5 artifacts "
                         "carried verbatim, 2 control artifact(s) remapped, 1 cluster(s) dropped, 2 signature(s) "
                         "stripped, 1 provenance note(s) minted; every pair verified file-set-equivalent\n"),
            std::string::npos)
      << cap.out;
  EXPECT_NE(cap.out.find("store: flat source 1000 bytes, converted "), std::string::npos);
  // The new store's configuration: a code of its own, trees on at k.
  auto f = logstore::openStoreFileRead(out_dir.get(), ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  auto cfg = log.readConfig().value().value().config;
  // The code can be derived again from the source label, the target path and k as text, so the
  // same conversion to the same place gets the same project code.
  EXPECT_EQ(cfg.project_code, sync::deriveProjectCode({"src", dir, "3", "import-fossil-submanifest"}));
  EXPECT_TRUE(cfg.enable_submanifests);
  EXPECT_EQ(cfg.submanifest_k, 3);
  // Publishing again over it is refused, and leaves nothing behind.
  Captured again;
  EXPECT_EQ(fossil_import_cli::runConversion(repo, dir, 3, std::nullopt, "src", "import-fossil", again.s),
            cli::Exit::failure);
  again.flush();
  EXPECT_NE(again.err.find("publishing '" + dir + "' failed (it may already exist)"), std::string::npos);
  EXPECT_EQ(io::listDir(parent.fd()).value(), std::vector<std::string>{"out"});
}

TEST(Remint, ContentTheSourceLacksIsAHole) {
  Repo r;
  Ci c;
  c.date = stamp(0);
  c.files["kept"] = r.put("kept\n");
  // The check-in names this content, but it is not put into the store. The re-mint has to stop
  // with an error of its own, different from that of a failed tree build.
  c.files["missing"] = sha3hex("never stored\n");
  r.put(checkinText(c));
  Repository repo;
  ASSERT_TRUE(repo.open(r.fd(), true, repocache::LoadMode::full, checkout::StoreAt::here));
  testutil::ScratchDir d;
  auto f = logstore::openStoreFileAppend(d.fd(), ".yot", true).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  Captured cap;
  Remint out;
  auto res = remint(out, repo, log, 2, std::string(40, 'a'), "import-fossil", cap.s);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), Error::BrokenAncestry);
}

}  // namespace
}  // namespace yot::fossil::fossil_convert

namespace yot::fossil::fossil_convert {
namespace {

// More check-ins than one note holds: two notes, the first with the 16,384
// smallest old names, the second with the rest, under distinct ids.
TEST(Remint, ManyCheckinsGiveSeveralProvenanceNotes) {
  Repo r;
  const size_t n = 16384 + 3;
  std::vector<std::string> texts;
  std::optional<std::string> parent;
  const std::string content = "same\n";
  texts.push_back(content);
  // Each check-in must name its parent before anything is stored, so the names are computed here
  // from the texts and the whole chain is appended in one go afterwards.
  for (size_t i = 0; i < n; ++i) {
    Ci c;
    c.date = stamp(static_cast<int>(i));
    c.comment = "c" + std::to_string(i);
    c.files["f"] = sha3hex(content);
    if (parent) c.parents = {*parent};
    texts.push_back(checkinText(c));
    parent = sha3hex(texts.back());
  }
  const auto names = r.append(texts);
  Repository repo;
  ASSERT_TRUE(repo.open(r.fd(), true, repocache::LoadMode::full, checkout::StoreAt::here));
  testutil::ScratchDir d;
  auto f = logstore::openStoreFileAppend(d.fd(), ".yot", true).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  Captured cap;
  Remint out;
  const std::string code(40, 'b');
  ASSERT_TRUE(remint(out, repo, log, 2, code, "import-fossil", cap.s)) << cap.err;
  EXPECT_EQ(out.checkins, n);
  EXPECT_EQ(out.verified_pairs, n);
  ASSERT_EQ(out.provenance_notes, 2u);
  // The first text is the file content and not a check-in, so its name is left out before the old
  // names are sorted.
  std::vector<std::string> olds(names.begin() + 1, names.end());
  std::sort(olds.begin(), olds.end());
  std::set<std::string> ids;
  std::vector<std::string> bodies;
  for (logstore::Rid rid = 1; rid <= log.entryCount(); ++rid) {
    auto b = log.content(rid).value();
    if (!b || b->find("\nU import-fossil\n") == std::string::npos) continue;
    auto m = artifact::parse(*b);
    ASSERT_TRUE(m);
    ids.insert(std::string(m->e->technote_id));
    bodies.emplace_back(m->w.value());
  }
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(ids, (std::set<std::string>{provenanceNoteId(code, 0), provenanceNoteId(code, 1)}));
  // The order of the notes in the log is not taken for granted: the one that lists the smallest
  // old name counts as the first.
  const std::string& first = bodies[0].find("\n" + olds[0] + " ") != std::string::npos ? bodies[0] : bodies[1];
  const std::string& second = &first == &bodies[0] ? bodies[1] : bodies[0];
  EXPECT_NE(first.find("\n" + olds[16383] + " "), std::string::npos);
  EXPECT_EQ(first.find(olds[16384]), std::string::npos);
  // The second note starts exactly where the first ends and holds the last three names, at indexes
  // 16384 to 16386.
  EXPECT_NE(second.find("\n" + olds[16384] + " "), std::string::npos);
  EXPECT_NE(second.find("\n" + olds[n - 1] + " "), std::string::npos);
}

}  // namespace
}  // namespace yot::fossil::fossil_convert
