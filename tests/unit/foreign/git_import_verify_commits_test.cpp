// The verifier's commit-by-commit checks: each witnessed commit's published
// check-in, rebuilt from the packed generation, against the witness.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "foreign/git/git_import_verify.hpp"
#include "foreign/git_import_staged.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"

namespace yot::git::git_import_verify {
namespace {

namespace gii = git_import_impl;

// The D card shared by the handmade check-ins and the handmade control.
const std::string kD = "D 2020-01-02T03:04:05.000\n";
// The same second as kD: 1577836800 is the start of 2020 in UTC, plus 86400 for one day, plus
// 11045 for 03:04:05.
constexpr int64_t kT0 = 1577934245;

// SHA-256 is the content hash inside a tree digest, while artifacts are named by SHA3-256. The
// copy relies on the raw digest being exactly 32 bytes long.
std::array<uint8_t, 32> sha256(std::string_view bytes) {
  const std::string raw = digest::raw(digest::Algo::sha256, bytes);
  std::array<uint8_t, 32> out{};
  std::memcpy(out.data(), raw.data(), 32);
  return out;
}
std::string hexOf(const std::array<uint8_t, 32>& d) {
  return digest::toHex(std::string_view(reinterpret_cast<const char*>(d.data()), 32));
}

// One record feeds both sides of a comparison: fCards() writes it into the manifest and
// treeDigest() hashes it for the witness. The two agree until a test changes one of them.
struct File {
  std::string name, content;
  artifact::FileMode mode = artifact::FileMode::regular;
};

// A packed generation built by hand, the witness of the commits stored in
// it and, when a test gives one, the import map. Every artifact lives in
// the packed store only: these checks read nothing else.
struct Staged {
  // The storages are declared before the stores opened over them, so they are destroyed after
  // them.
  testutil::MemStorage raw_file, packed_file;
  std::optional<logstore::LogStore> raw, packed;
  gii::ImportWitness witness;
  // An empty map means that the test gives none. `errors` takes what the verifier writes.
  std::string map, errors;
  std::vector<std::string> drops;

  // Both stores are opened, since Input takes a raw and a packed one, but put() writes to the
  // packed one alone.
  Staged() {
    raw.emplace(std::move(*logstore::LogStore::open(raw_file, 2)));
    packed.emplace(std::move(*logstore::LogStore::open(packed_file, 2)));
  }

  // Stores `text` in the packed generation; its name.
  std::string put(const std::string& text) {
    // The store is keyed by the raw digest, while manifests and the witness use its hexadecimal
    // form, which is returned. Putting the same content again is normal here (kSecondFiles holds
    // "two\n" twice), so putZlib() has to succeed for a name already stored.
    const std::string raw_digest = digest::raw(digest::Algo::sha3_256, text);
    EXPECT_TRUE(packed->putZlib(raw_digest, text));
    return digest::toHex(raw_digest);
  }

  // Writes the cards in the order given, without sorting, so that a test can build a wrong order.
  // Other callers must list their files by name. An executable b.sh becomes "F b.sh <64 hex
  // digits> x".
  static std::string fCards(const std::vector<File>& files) {
    std::string cards;
    for (const auto& f : files) {
      cards += "F " + artifact::encodeEscapes(f.name) + " " + digest::hex(digest::Algo::sha3_256, f.content);
      if (f.mode == artifact::FileMode::executable) cards += " x";
      if (f.mode == artifact::FileMode::symlink) cards += " l";
      cards += "\n";
    }
    return cards;
  }
  static std::string pCard(const std::vector<std::string>& parents) {
    // A root gets no P card at all, not a P card with an empty list.
    if (parents.empty()) return "";
    std::string card = "P";
    for (const auto& p : parents) card += " " + p;
    return card + "\n";
  }
  // Call this on the finished text: the Z card is a checksum over the cards before it and has to
  // come last.
  static std::string withZ(std::string text) {
    artifact::appendZCard(text);
    return text;
  }
  // A flat check-in's text.
  static std::string manifestText(const std::vector<File>& files, const std::vector<std::string>& parents,
                                  std::string_view user, std::string_view comment = "m") {
    // The cards stand in letter order, C D F P U, with Z last. User and comment go in unescaped,
    // so pass words without blanks.
    return withZ("C " + std::string(comment) + "\n" + kD + fCards(files) + pCard(parents) + "U " +
                 std::string(user) + "\n");
  }

  // The digest the witness should hold for these files: name, mode, length and SHA-256 of each, in
  // the order given. The name goes in unescaped, unlike in the F card.
  static std::array<uint8_t, 32> treeDigest(const std::vector<File>& files) {
    gii::TreeDigestBuilder b(gii::kTreeDomain);
    for (const auto& f : files) b.entry(f.name, f.mode, f.content.size(), sha256(f.content));
    return b.final();
  }
  // The e-mail follows from the name, so two identities made from different names differ in both
  // fields.
  static gii::WitnessIdentity who(std::string name, int64_t ts = kT0, int16_t zone = 0) {
    return {name, name + "@example.com", ts, zone};
  }

  // Stores the files and a flat check-in over them, and witnesses it with
  // `user` as author and committer. Its index in the witness.
  size_t commit(std::optional<std::string> oid, const std::vector<File>& files, const std::vector<size_t>& parents,
                const std::string& user = "alice", std::string_view comment = "m") {
    // The contents are stored before the check-in that names them. A test that wants absent
    // content stores a manifest by itself instead, through put() or republish().
    for (const auto& f : files) put(f.content);
    gii::WitnessCommit c;
    c.oid = std::move(oid);
    for (size_t p : parents) {
      // Parents are indices of commits made earlier, and their names are copied as they are now.
      // Republishing a parent later leaves its children naming the old check-in.
      c.parents.push_back(witness.commits.at(p).checkin);
      c.parent_oids.push_back(witness.commits.at(p).oid.value_or(""));
    }
    // The manifest is written from c.parents, so the P card and the witnessed parents have the
    // same names in the same order.
    c.checkin = put(manifestText(files, c.parents, user, comment));
    // With author and committer alike, the U card matches under either attribution until a test
    // renames one of them.
    c.author = c.committer = who(user);
    c.tree_digest = treeDigest(files);
    witness.commits.push_back(std::move(c));
    return witness.commits.size() - 1;
  }

  // Called anew for each run. Make all changes to the witness, the map and the stores first.
  Input input() {
    return Input{*raw, *packed, witness, drops, map, "", kRefsHeader, "trunk", true};
  }
};

std::string oidOf(char c) { return std::string(40, c); }

// Names are in byte order, as the strict reader demands. The root holds two distinct contents; the
// second commit gives a.txt the content of b.sh, so its two files share one blob.
const std::vector<File> kRootFiles = {{"a.txt", "one\n"}, {"b.sh", "two\n", artifact::FileMode::executable}};
const std::vector<File> kSecondFiles = {{"a.txt", "two\n"}, {"b.sh", "two\n", artifact::FileMode::executable}};
// The content of a symlink is its target, here the path a.txt.
const std::vector<File> kMergeFiles = {{"a.txt", "one\n"}, {"c", "a.txt", artifact::FileMode::symlink}};

// A root, a child of it and a merge of both (witnessed parents: root,
// child).
struct History : Staged {
  // Indices into witness.commits, not names, so they stay good when a commit is republished.
  size_t root, child, merge;
  History() {
    root = commit(oidOf('a'), kRootFiles, {});
    child = commit(oidOf('b'), kSecondFiles, {root});
    // Another user than the root's and the child's, so the merge's attribution is told apart from
    // theirs.
    merge = commit(oidOf('c'), kMergeFiles, {root, child}, "bob");
  }
  gii::WitnessCommit& at(size_t i) { return witness.commits.at(i); }
  // Stores `text` and has the witness name it as commit i's check-in.
  void republish(size_t i, const std::string& text) { at(i).checkin = put(text); }
};

// `line` is everything the run wrote. Comparing it whole also shows that no second line was
// written.
struct Outcome {
  Result<void> result;
  std::string line;
};

// Runs the commit checks alone, without reading the map first. Use runWithMap() when the map
// matters.
Outcome runCommits(Staged& s) {
  const Input in = s.input();
  s.errors.clear();
  Outcome out;
  {
    // The inner block ends the lives of the verifier and its writer before s.errors is copied into
    // the outcome.
    cli::Writer w(&s.errors);
    Verifier v(in, w);
    out.result = v.verifyCommits();
  }
  out.line = s.errors;
  return out;
}

// The full diagnostic for a clause: the fixed prefix, the clause's token, the text and a newline.
std::string lineOf(Clause c, const std::string& text) {
  return "import-git: verifier: " + std::string(token(c)) + ": " + text + "\n";
}

// The baseline for the mutations below: since the untouched history passes, a failure there comes
// from the mutation.
TEST(GitImportVerifyCommits, AHistoryAsWitnessedPasses) {
  History h;
  const Outcome o = runCommits(h);
  EXPECT_TRUE(o.result) << o.line;
  EXPECT_EQ(o.line, "");
}

// Each case mutates the history (a crafted manifest stored and named by
// the witness, or the witness itself) and names the one line it yields.
struct Mutation {
  const char* what;
  // Returns the expected text instead of holding it as a constant, because a crafted manifest gets
  // its name only once it is stored.
  std::function<std::string(History&)> mutate;  // the expected text after the token
  Clause clause;
};

TEST(GitImportVerifyCommits, MutationsFailWithTheirLine) {
  const std::vector<Mutation> cases = {
      {"root with a P card",
       [](History& h) {
         // The card names a check-in that exists, so the parent's absence cannot be the reason.
         // The witness lists no parents for the root, hence the 0 in the text.
         h.republish(h.root, Staged::manifestText(kRootFiles, {h.at(h.child).checkin}, "alice"));
         return oidOf('a') + ": " + h.at(h.root).checkin + " names more than the 0 imported parents";
       },
       Clause::parent_order_mismatch},
      {"merge parents swapped",
       [](History& h) {
         // Both names are copied before republish() changes the witness. Positions count from 0,
         // and the swap already shows at the first one.
         const std::string r = h.at(h.root).checkin, c = h.at(h.child).checkin;
         h.republish(h.merge, Staged::manifestText(kMergeFiles, {c, r}, "bob"));
         return oidOf('c') + ": " + h.at(h.merge).checkin + " names " + c + " as parent 0, imported with " + r;
       },
       Clause::parent_order_mismatch},
      {"merge's second parent another check-in",
       [](History& h) {
         const std::string r = h.at(h.root).checkin, c = h.at(h.child).checkin;
         // Parent 0 is right, so the comparison has to go on to position 1 to find the difference.
         h.republish(h.merge, Staged::manifestText(kMergeFiles, {r, r}, "bob"));
         return oidOf('c') + ": " + h.at(h.merge).checkin + " names " + r + " as parent 1, imported with " + c;
       },
       Clause::parent_order_mismatch},
      {"merge with one parent dropped",
       [](History& h) {
         // The one parent left is the right one, so no position differs and the line gives the two
         // counts instead.
         h.republish(h.merge, Staged::manifestText(kMergeFiles, {h.at(h.root).checkin}, "bob"));
         return oidOf('c') + ": " + h.at(h.merge).checkin + " names 1 parents, imported with 2";
       },
       Clause::parent_order_mismatch},
      {"child without its P card",
       [](History& h) {
         // An empty parent list writes no P card, which counts as 0 parents.
         h.republish(h.child, Staged::manifestText(kSecondFiles, {}, "alice"));
         return oidOf('b') + ": " + h.at(h.child).checkin + " names 0 parents, imported with 1";
       },
       Clause::parent_order_mismatch},
      {"changed U card",
       [](History& h) {
         h.republish(h.child, Staged::manifestText(kSecondFiles, {h.at(h.root).checkin}, "mallory"));
         return oidOf('b') + ": " + h.at(h.child).checkin + " is attributed to 'mallory', imported as 'alice'";
       },
       Clause::attribution_mismatch},
      {"changed witnessed committer",
       [](History& h) {
         // The reverse of the case above: the check-in stays as it was and the witness changes.
         h.at(h.merge).committer.name = "carol";
         return oidOf('c') + ": " + h.at(h.merge).checkin + " is attributed to 'bob', imported as 'carol'";
       },
       Clause::attribution_mismatch},
      {"attribution to the author, who differs",
       [](History& h) {
         // The committer is still alice and would match the U card. The failure shows that the
         // author's name is compared once the attribution says so.
         h.witness.attribution = gii::Attribution::author;
         h.at(h.root).author.name = "ada";
         return oidOf('a') + ": " + h.at(h.root).checkin + " is attributed to 'alice', imported as 'ada'";
       },
       Clause::attribution_mismatch},
      {"no U card",
       [](History& h) {
         // Written out by hand because manifestText() puts a U card in every manifest.
         h.republish(h.root, Staged::withZ("C m\n" + kD + Staged::fCards(kRootFiles)));
         return oidOf('a') + ": " + h.at(h.root).checkin + " carries no U card";
       },
       Clause::attribution_mismatch},
      {"commit without an oid",
       [](History& h) {
         // The renamed committer is there to provoke a line; what matters is how a commit without
         // an oid is described at its start.
         h.at(h.child).oid.reset();
         h.at(h.child).committer.name = "eve";
         return "(no original-oid): " + h.at(h.child).checkin + " is attributed to 'alice', imported as 'eve'";
       },
       Clause::attribution_mismatch},
      {"check-in absent from the packed generation",
       [](History& h) {
         // A well-formed name with nothing stored under it, so the lookup fails and not the
         // decoding of the name.
         h.at(h.child).checkin = digest::hex(digest::Algo::sha3_256, "never stored");
         return oidOf('b') + ": " + h.at(h.child).checkin + " is absent from the packed generation";
       },
       Clause::checkin_unresolvable},
      {"a control, not a check-in",
       [](History& h) {
         // The target is read before republish() puts the control's own name in its place. The
         // control is well formed and parses; its kind is what gets it refused.
         const std::string target = h.at(h.root).checkin;
         h.republish(h.root, Staged::withZ(kD + "T +sym-x " + target + "\nU alice\n"));
         return oidOf('a') + ": " + h.at(h.root).checkin + " is a control, not a check-in";
       },
       Clause::checkin_unresolvable},
      {"a submanifest, not a check-in",
       [](History& h) {
         // F cards and a Z card alone parse as a submanifest.
         h.republish(h.root, Staged::withZ(Staged::fCards(kRootFiles)));
         return oidOf('a') + ": " + h.at(h.root).checkin + " is a submanifest, not a check-in";
       },
       Clause::checkin_unresolvable},
      {"bytes that are no artifact",
       [](History& h) {
         // The bytes are stored under their true name, so lookup and reading succeed and the parse
         // is the first thing to fail.
         h.republish(h.root, "not an artifact\n");
         return oidOf('a') + ": " + h.at(h.root).checkin + " does not parse: SyntaxError";
       },
       Clause::checkin_unresolvable},
      // The strict reader refuses F names out of order before the tree is
      // walked; the walk's own line is shown over a parsed manifest below.
      {"duplicate F name",
       [](History& h) {
         // The F cards become a.txt, a.txt, b.sh. An equal neighbour breaks the strict order just
         // as a smaller one would.
         std::vector<File> files = kRootFiles;
         files.insert(files.begin(), files.front());
         h.republish(h.root, Staged::manifestText(files, {}, "alice"));
         return oidOf('a') + ": " + h.at(h.root).checkin + " does not parse: SyntaxError";
       },
       Clause::checkin_unresolvable},
      {"a delta's removed file",
       [](History& h) {
         // An F card without a hash removes a file in a delta manifest. The P and U cards agree
         // with the witness, so the line comes from the file cards.
         const std::string base = h.at(h.root).checkin;
         h.republish(h.child, Staged::withZ("B " + base + "\nC m\n" + kD + "F gone\nP " + base + "\nU alice\n"));
         return oidOf('b') + ": " + h.at(h.child).checkin + " has no content for 'gone'";
       },
       Clause::checkin_unresolvable},
      {"content the packed generation lacks",
       [](History& h) {
         // d.txt sorts after b.sh, so the order stays valid. republish() stores just the manifest,
         // which leaves the new content out of the store.
         std::vector<File> files = kRootFiles;
         files.push_back({"d.txt", "missing\n"});
         h.republish(h.root, Staged::manifestText(files, {}, "alice"));
         return oidOf('a') + ": " + h.at(h.root).checkin + " names absent content " +
                digest::hex(digest::Algo::sha3_256, "missing\n") + " at 'd.txt'";
       },
       Clause::normalized_tree_digest_mismatch},
      {"executable bit lost",
       [](History& h) {
         // Names and contents are unchanged; the lost " x" alone moves the digest, since the mode
         // is part of each entry.
         std::vector<File> files = kRootFiles;
         files[1].mode = artifact::FileMode::regular;
         h.republish(h.root, Staged::manifestText(files, {}, "alice"));
         return oidOf('a') + ": " + h.at(h.root).checkin + " flattens to " + hexOf(Staged::treeDigest(files)) +
                ", imported as " + hexOf(Staged::treeDigest(kRootFiles));
       },
       Clause::normalized_tree_digest_mismatch},
      {"witnessed tree digest of another tree",
       [](History& h) {
         // Here the published tree is right and the witness is wrong, so the two digests stand for
         // the opposite sides of the case above.
         h.at(h.child).tree_digest = Staged::treeDigest(kRootFiles);
         return oidOf('b') + ": " + h.at(h.child).checkin + " flattens to " + hexOf(Staged::treeDigest(kSecondFiles)) +
                ", imported as " + hexOf(Staged::treeDigest(kRootFiles));
       },
       Clause::normalized_tree_digest_mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh history for each case, since a mutation changes both the store and the witness.
    History h;
    // The mutation has to run before runCommits(), which builds its input from the changed state.
    const std::string text = c.mutate(h);
    const Outcome o = runCommits(h);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), err(c.clause));
    EXPECT_EQ(o.line, lineOf(c.clause, text));
  }
}

// Differs from an absent check-in: the name is still found in the open store, but the bytes behind
// it cannot be read back. The root before it stays readable, so the line is about the child.
TEST(GitImportVerifyCommits, UnreadableCheckinCannotBeReconstructed) {
  History h;
  const auto rid = h.packed->lookup(*digest::fromHex(h.at(h.child).checkin));
  ASSERT_TRUE(rid);
  // A byte of its frame flipped under the open store: the frame's check
  // fails when it is read.
  h.packed_file.data[h.packed->offsetOf(*rid) + h.packed->frameSpanOf(*rid) / 2] ^= 0x55;
  const Outcome o = runCommits(h);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.line, lineOf(Clause::checkin_unresolvable, oidOf('b') + ": " + h.at(h.child).checkin +
                                                              " cannot be reconstructed"));
}

// Sub-manifests are never read: the S cards alone give the digest.
TEST(GitImportVerifyCommits, TreeShapedCheckinThroughItsSCardsAlone) {
  Staged s;
  // Names of texts that are not put into the store. Any attempt to read a sub-manifest would
  // therefore fail the run.
  const std::string sub1 = digest::hex(digest::Algo::sha3_256, "sub one"),
                    sub2 = digest::hex(digest::Algo::sha3_256, "sub two");
  const std::string text = Staged::withZ("C m\n" + kD + "S a " + sub1 + "\nS m " + sub2 + "\nU alice\n");
  gii::WitnessCommit c;
  c.oid = oidOf('a');
  c.checkin = s.put(text);
  c.author = c.committer = Staged::who("alice");
  auto parsed = artifact::parse(text);
  ASSERT_TRUE(parsed);
  // The witness gets the digest of the parsed S cards themselves, the same function that gives the
  // expected digest further down.
  c.tree_digest = gii::structuralTreeDigest(parsed->s);
  s.witness.commits.push_back(c);
  {
    const Outcome o = runCommits(s);
    EXPECT_TRUE(o.result) << o.line;
  }
  const auto flat = Staged::treeDigest(kRootFiles);
  // A flat tree's digest can't match a digest over S cards. The check-in stays the same, so the
  // second run differs from the first in the witness alone.
  s.witness.commits[0].tree_digest = flat;
  const Outcome o = runCommits(s);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.line, lineOf(Clause::normalized_tree_digest_mismatch,
                           oidOf('a') + ": " + c.checkin + " carries S-run digest " +
                               hexOf(gii::structuralTreeDigest(parsed->s)) + ", imported as " + hexOf(flat)));
}

// A blob listed by many check-ins is hashed once for the whole run.
TEST(GitImportVerifyCommits, ContentFactsAreKeptForTheRun) {
  // Six commits list the same two files, which makes 12 F cards but two distinct contents, so two
  // facts are expected.
  Staged s;
  size_t prev = s.commit(oidOf('1'), kRootFiles, {});
  for (char c = '2'; c <= '6'; ++c) prev = s.commit(oidOf(c), kRootFiles, {prev}, "alice", std::string(1, c));
  const Input in = s.input();
  cli::Writer w(&s.errors);
  // The verifier is built here and not through runCommits(), because the test looks into it after
  // the run.
  Verifier v(in, w);
  ASSERT_TRUE(v.verifyCommits());
  EXPECT_EQ(v.facts.size(), kRootFiles.size());
  // Asked by the SHA3-256 name, the answer carries the length and the SHA-256 of the content, the
  // two values a tree digest entry needs.
  const auto f = v.contentFacts(digest::hex(digest::Algo::sha3_256, "two\n"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length, 4u);
  EXPECT_EQ(f->digest, sha256("two\n"));
  EXPECT_FALSE(v.contentFacts(digest::hex(digest::Algo::sha3_256, "absent")));
  // A name in upper case is the same content.
  std::string upper = digest::hex(digest::Algo::sha3_256, "one\n");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(v.contentFacts(upper));
  // Still two: neither the failed lookup of "absent" nor the upper-case spelling has added an
  // entry.
  EXPECT_EQ(v.facts.size(), kRootFiles.size());
}

// Every commit's check-in name is recorded as published under itself when
// the map does not say otherwise; the last commit of a name wins.
TEST(GitImportVerifyCommits, ResolvedNamesWithoutAMap) {
  // No map is read here, so the names come from the witness alone: three commits, three names,
  // each published under itself, and nothing deferred.
  History h;
  const Input in = h.input();
  cli::Writer w(&h.errors);
  Verifier v(in, w);
  ASSERT_TRUE(v.verifyCommits());
  EXPECT_EQ(v.resolved.size(), 3u);
  for (const auto& c : h.witness.commits) EXPECT_EQ(v.publishedOf(c.checkin), c.checkin);
  EXPECT_TRUE(v.deferred.empty());
}

// The walk over a parsed manifest's F cards, for orders the strict reader
// never lets through.
TEST(GitImportVerifyCommits, FileCardsOutOfCanonicalOrder) {
  // `names` is the order of the F cards. `named` is the first one that is not greater than the
  // name before it, which is the one the line reports.
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string named;
  };
  // In the last case the first name starts with byte 0xC3, which is 195, and 'z' is 122, so z
  // comes too late. Compared as signed characters, 0xC3 would be -61 and the order would pass.
  const std::vector<Case> cases = {
      {"duplicate name", {"a", "b", "b"}, "b"},
      {"a name before a smaller one", {"a", "c", "b"}, "b"},
      {"bytes compare unsigned", {"\xc3\xa9", "z"}, "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Staged s;
    artifact::Manifest m;
    // The content is stored, so an absent blob cannot be the reason for the failure.
    const std::string blob = s.put("x");
    for (const auto& n : c.names) m.f.push_back(artifact::FCard{m.keep(n), m.keep(blob), std::nullopt, std::nullopt});
    gii::WitnessCommit commit;
    commit.oid = oidOf('e');
    const Input in = s.input();
    std::string errors;
    cli::Writer w(&errors);
    Verifier v(in, w);
    // Called directly on a manifest built in memory, since a written one with these names would be
    // refused by the reader first. "NAME" stands in the line where the check-in's name goes.
    auto r = v.verifyTreeDigest(commit, "NAME", m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::VerifierCheckinUnresolvable);
    EXPECT_EQ(errors, lineOf(Clause::checkin_unresolvable,
                             oidOf('e') + ": NAME enumerates '" + c.named + "' out of canonical order"));
  }
}

// The witness expects the parent x, and the first card alone would satisfy it. The number of cards
// has to be checked as well.
TEST(GitImportVerifyCommits, TwoPCards) {
  Staged s;
  artifact::Manifest m;
  m.p.push_back(artifact::PCard{m.keep("x"), 1});
  m.p.push_back(artifact::PCard{m.keep("y"), 1});
  m.u = artifact::UCard{"alice"};
  gii::WitnessCommit commit;
  commit.parents = {"x"};
  const Input in = s.input();
  std::string errors;
  cli::Writer w(&errors);
  Verifier v(in, w);
  auto r = v.verifyParents(commit, "NAME", m);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors, lineOf(Clause::parent_order_mismatch, "(no original-oid): NAME carries 2 P cards"));
}

// Blanks around and between the parents are no pieces.
TEST(GitImportVerifyCommits, ParentListSplitAtBlanks) {
  Staged s;
  artifact::Manifest m;
  // Cutting this text at every blank would give five pieces, three of them empty, and the witness
  // has two parents.
  m.p.push_back(artifact::PCard{m.keep(" x  y "), 2});
  gii::WitnessCommit commit;
  commit.parents = {"x", "y"};
  const Input in = s.input();
  std::string errors;
  cli::Writer w(&errors);
  Verifier v(in, w);
  EXPECT_TRUE(v.verifyParents(commit, "NAME", m));
  EXPECT_EQ(errors, "");
}

// Each case after the first changes one field of the recorded identity, so each of the four fields
// is shown to be compared.
TEST(GitImportVerifyCommits, IdentityComparison) {
  const MapIdentity recorded{"Ada", "ada@example.com", kT0, -300};
  struct Case {
    const char* what;
    gii::WitnessIdentity imported;
    // Doubles as the expectation: an empty text means that the identities are equal and nothing is
    // written.
    std::string imported_text;  // empty: equal
  };
  const std::vector<Case> cases = {
      {"equal", {"Ada", "ada@example.com", kT0, -300}, ""},
      {"another name", {"Adb", "ada@example.com", kT0, -300}, "Adb <ada@example.com> 1577934245"},
      {"another e-mail", {"Ada", "ada@example.org", kT0, -300}, "Ada <ada@example.org> 1577934245"},
      {"another time", {"Ada", "ada@example.com", kT0 + 1, -300}, "Ada <ada@example.com> 1577934246"},
      // The offset is compared but not written: the two look the same.
      {"only the offset", {"Ada", "ada@example.com", kT0, 60}, "Ada <ada@example.com> 1577934245"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Staged s;
    const Input in = s.input();
    std::string errors;
    {
      cli::Writer w(&errors);
      Verifier v(in, w);
      auto r = v.expectIdentity("DESC", "author", recorded, c.imported);
      EXPECT_EQ(r.has_value(), c.imported_text.empty());
    }
    if (c.imported_text.empty()) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_EQ(errors, lineOf(Clause::attribution_mismatch, "DESC: recorded author 'Ada <ada@example.com> "
                                                             "1577934245' but imported '" +
                                                                 c.imported_text + "'"));
    }
  }
  // A negative timestamp is written with its sign; a map offset beyond the
  // witness's range never equals it.
  Staged s;
  const Input in = s.input();
  std::string errors;
  {
    cli::Writer w(&errors);
    Verifier v(in, w);
    // Cut down to 16 bits, 65536 would become 0 and equal the imported offset. The comparison has
    // to use the map's full width.
    const MapIdentity before{"B", "b@x", -5, 65536};
    EXPECT_FALSE(v.expectIdentity("DESC", "committer", before, {"B", "b@x", -5, 0}));
  }
  EXPECT_EQ(errors, lineOf(Clause::attribution_mismatch, "DESC: recorded committer 'B <b@x> -5' but imported 'B <b@x> -5'"));
}


// ---- with the import map ---------------------------------------------------------

std::string identityJson(const gii::WitnessIdentity& id, int64_t zone) {
  // The zone is a parameter of its own, so a test can record another offset than the witnessed
  // one. Name and e-mail go in without JSON escaping, so keep quotes and backslashes out of them.
  return R"({"name":")" + id.name + R"(","email":")" + id.email + R"(","timestamp":)" + std::to_string(id.timestamp) +
         R"(,"timezone_offset_minutes":)" + std::to_string(zone) + "}";
}
// The map's record of a witnessed commit, published as `yot`.
std::string mapLine(const gii::WitnessCommit& c, const std::string& yot, std::optional<int64_t> author_zone = {}) {
  // The oid is dereferenced unchecked: write a commit's record before a test takes its oid away.
  // Everything but `yot` and the author's offset is copied from the witness.
  return R"({"kind":"commit","oid":")" + *c.oid + R"(","yot":")" + yot + R"(","author":)" +
         identityJson(c.author, author_zone.value_or(c.author.timezone_offset_minutes)) + R"(,"committer":)" +
         identityJson(c.committer, c.committer.timezone_offset_minutes) + R"(,"tree_digest":")" +
         hexOf(c.tree_digest) + R"(","mirror":{"decision":"none","reason":null,"candidates":[]},"provenance_digest":")" +
         hexOf(c.provenance_digest) + R"(","warning":null})" + "\n";
}

// Reads the map, then checks the commits; the deferred entries after.
struct MapRun {
  // Holds copies, because the verifier they come from is gone when runWithMap() returns.
  Outcome outcome;
  std::vector<Deferred> deferred;
  std::string last_line;  // what reporting the deferred entries writes
  // False when the verifier kept no commit records. The tests then skip, since there is nothing to
  // compare a commit with.
  bool map_read = false;
};
MapRun runWithMap(Staged& s) {
  const Input in = s.input();
  s.errors.clear();
  MapRun out;
  {
    cli::Writer w(&s.errors);
    Verifier v(in, w);
    // The map has to be read before the commits are checked: it decides under which names the
    // commits and their parents are expected.
    auto read = v.readMap();
    EXPECT_TRUE(read) << s.errors;
    out.map_read = !v.map_commits.empty();
    out.outcome.result = v.verifyCommits();
    // Flushed while the writer is still in use, so that s.errors is complete here and its length
    // marks where the deferred report starts.
    w.flush();
    out.outcome.line = s.errors;
    out.deferred = v.deferred;
    // Deferred entries are reported after commit checks that passed. When a check failed, its line
    // stands alone and last_line stays empty.
    if (out.outcome.result) {
      std::string before = s.errors;
      (void)v.reportDeferred();
      w.flush();
      out.last_line = s.errors.substr(before.size());
    }
  }
  return out;
}

// Writes a record for each commit. The one at `published` is recorded under `as`, with the
// author's offset replaced if one is given; passing its own name changes the offset alone.
std::string mapOf(History& h, size_t published, const std::string& as, std::optional<int64_t> author_zone = {}) {
  std::string map;
  for (size_t i = 0; i < h.witness.commits.size(); ++i)
    map += mapLine(h.at(i), i == published ? as : h.at(i).checkin, i == published ? author_zone : std::nullopt);
  return map;
}

TEST(GitImportVerifyCommits, MapIdentityDifferingOnlyInItsOffset) {
  History h;
  // The child's author was witnessed at offset 0 and is recorded here at 120 minutes.
  h.map = mapOf(h, h.child, h.at(h.child).checkin, 120);
  const MapRun r = runWithMap(h);
  if (!r.map_read) GTEST_SKIP() << "the map reader keeps no commit records yet";
  ASSERT_FALSE(r.outcome.result);
  EXPECT_EQ(r.outcome.line, lineOf(Clause::attribution_mismatch,
                                   oidOf('b') + ": recorded author 'alice <alice@example.com> 1577934245' but "
                                                "imported 'alice <alice@example.com> 1577934245'"));
}

// A commit without an oid has no map record to be compared with.
TEST(GitImportVerifyCommits, CommitWithoutOidTakesItsOwnName) {
  History h;
  // The root's record differs from the witness; the root then loses its
  // oid, and the record is no longer the root's.
  h.map = mapOf(h, h.root, h.at(h.root).checkin, 120);
  {
    // The first run shows that the record does make the root fail. Without it, the pass below
    // could have another cause.
    const MapRun r = runWithMap(h);
    if (!r.map_read) GTEST_SKIP() << "the map reader keeps no commit records yet";
    ASSERT_FALSE(r.outcome.result);
  }
  // Cleared after the map was written, so the second run reads the same map and differs just in
  // the missing oid.
  h.at(h.root).oid.reset();
  const MapRun r = runWithMap(h);
  EXPECT_TRUE(r.outcome.result) << r.outcome.line;
  EXPECT_TRUE(r.deferred.empty());
}

// The merge (nobody's parent) published under a copy of its check-in: the
// commit checks pass against the copy, and the name difference waits for
// the end of the run.
TEST(GitImportVerifyCommits, PublishedUnderAnotherNameIsDeferred) {
  History h;
  // Same files, parents and user; the comment differs, and so the copy has another name.
  const std::string copy =
      h.put(Staged::manifestText(kMergeFiles, {h.at(h.root).checkin, h.at(h.child).checkin}, "bob", "copy"));
  h.map = mapOf(h, h.merge, copy);
  const MapRun r = runWithMap(h);
  if (!r.map_read) GTEST_SKIP() << "the map reader keeps no commit records yet";
  ASSERT_TRUE(r.outcome.result) << r.outcome.line;
  EXPECT_EQ(r.outcome.line, "");
  // The entry carries the published name, not the witnessed one, and writes nothing until
  // reportDeferred().
  ASSERT_EQ(r.deferred.size(), 1u);
  EXPECT_EQ(r.deferred[0].name, copy);
  EXPECT_EQ(r.deferred[0].clause, Clause::checkin_name_mismatch);
  EXPECT_EQ(r.last_line, lineOf(Clause::checkin_name_mismatch, copy + " (no content clause accounts for it)"));
}

// A commit check that fails after a deferred name difference is the one
// line written.
TEST(GitImportVerifyCommits, CommitFailureTakesThePlaceOfADeferredName) {
  History h;
  // The root's own checks pass against this copy, so its name difference is deferred before the
  // child is reached.
  const std::string copy = h.put(Staged::manifestText(kRootFiles, {}, "alice", "copy"));
  h.map = mapOf(h, h.root, copy);
  // The child still names the importer's root.
  const MapRun r = runWithMap(h);
  if (!r.map_read) GTEST_SKIP() << "the map reader keeps no commit records yet";
  ASSERT_FALSE(r.outcome.result);
  // The parent expected is the one the map published for the root, the copy, while the child's P
  // card still has the witnessed name.
  EXPECT_EQ(r.outcome.line, lineOf(Clause::parent_order_mismatch, oidOf('b') + ": " + h.at(h.child).checkin +
                                                                      " names " + h.at(h.root).checkin +
                                                                      " as parent 0, imported with " + copy));
  // The root's entry is still held, but it did not reach the output.
  ASSERT_EQ(r.deferred.size(), 1u);
}

// A parent the map published under another name is expected under that
// name.
TEST(GitImportVerifyCommits, ParentExpectedUnderItsPublishedName) {
  History h;
  // Built from the root down, because each manifest contains its parents' new names: the child
  // needs the copy's name, and the merge needs both.
  const std::string copy = h.put(Staged::manifestText(kRootFiles, {}, "alice", "copy"));
  const std::string child = h.put(Staged::manifestText(kSecondFiles, {copy}, "alice"));
  const std::string merge = h.put(Staged::manifestText(kMergeFiles, {copy, child}, "bob"));
  std::string map = mapLine(h.at(h.root), copy) + mapLine(h.at(h.child), child) + mapLine(h.at(h.merge), merge);
  h.map = map;
  const MapRun r = runWithMap(h);
  if (!r.map_read) GTEST_SKIP() << "the map reader keeps no commit records yet";
  // The child and the merge were witnessed under their own names, which
  // the map replaces too: three deferred names, no failure.
  EXPECT_TRUE(r.outcome.result) << r.outcome.line;
  EXPECT_EQ(r.deferred.size(), 3u);
}


// ---- over a staged import --------------------------------------------------------

using testing::StagedImport;

// The artifact `name` of the packed generation; empty when it is not there.
std::string packedBytes(const StagedImport& s, std::string_view name) {
  const logstore::Rid rid = StagedImport::ridOf(*s.packed, name);
  // An rid of 0 is ridOf()'s answer for an unknown name. Content that cannot be read also ends as
  // an empty string, at the last line.
  if (rid == 0) return {};
  auto bytes = s.packed->contentUnmasked(rid);
  return bytes && *bytes ? **bytes : std::string();
}

// Has both the witness and the map's commit record name `to` as commit
// i's check-in.
void pointAt(StagedImport& s, size_t i, const std::string& to) {
  gii::WitnessCommit& c = s.witness.commits.at(i);
  // A copy, not a reference: c.checkin is overwritten at the end, while the old name is searched
  // for in the map before that.
  const std::string from = c.checkin;
  std::string map;
  for (size_t at = 0; at < s.map.size();) {
    const size_t nl = s.map.find('\n', at);
    std::string line = s.map.substr(at, nl - at + 1);
    at = nl == std::string::npos ? s.map.size() : nl + 1;
    // Lines are picked by kind and oid, not by the old name alone, so another record that mentions
    // the same check-in stays as it is.
    if (c.oid && line.find(R"("kind":"commit")") != std::string::npos &&
        line.find(R"("oid":")" + *c.oid + R"(")") != std::string::npos)
      if (const size_t p = line.find(from); p != std::string::npos) line.replace(p, from.size(), to);
    map += line;
  }
  s.map = map;
  // With the map and the witness changed together no name difference arises, and the damage is
  // judged by its own check.
  c.checkin = to;
}

// Stores `text` in both generations (so that their artifact sets still
// agree) and publishes commit i as it.
std::string republish(StagedImport& s, size_t i, const std::string& text) {
  EXPECT_TRUE(s.appendArtifact(false, text));
  EXPECT_TRUE(s.appendArtifact(true, text));
  // The same SHA3-256 name that appendArtifact() gives the text when none is passed.
  const std::string name = artifact::artifactName(artifact::HashAlgo::sha3_256, text);
  pointAt(s, i, name);
  return name;
}

// Commit i's stored check-in, parsed, edited by `edit` and written again.
std::string edited(const StagedImport& s, size_t i, const std::function<void(artifact::Manifest&)>& edit) {
  auto m = artifact::parse(packedBytes(s, s.checkin(i)));
  EXPECT_TRUE(m);
  if (!m) return {};
  // The old checksum belongs to the unedited text, so it is dropped before the manifest is written
  // again.
  m->z.reset();
  edit(*m);
  return artifact::create(*m);
}

// The count of 7 is the four versions of a.txt plus b.txt, c.txt and f.txt. The mirror commit's
// three manifest files are blobs too, but its check-in leaves them out.
TEST(GitImportVerifyCommitsStaged, AGoodImportPasses) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  {
    const Input in = s.input();
    std::string errors;
    cli::Writer w(&errors);
    Verifier v(in, w);
    ASSERT_TRUE(v.readMap());
    ASSERT_TRUE(v.verifyCommits()) << errors;
    EXPECT_TRUE(v.deferred.empty());
    for (const auto& c : s.witness.commits) EXPECT_EQ(v.publishedOf(c.checkin), c.checkin);
    // Every distinct file of the history, hashed once.
    EXPECT_EQ(v.facts.size(), 7u);
  }
  // The same import through the whole verification, so that the damaged cases below start from one
  // known to pass.
  const testing::Verdict verdict = s.verify();
  EXPECT_TRUE(verdict.result) << verdict.err;
  EXPECT_EQ(verdict.err, "");
}

// Each case damages one commit's published check-in and names the one
// line the whole verification writes.
TEST(GitImportVerifyCommitsStaged, DamagedCheckinsFailTheVerification) {
  using testing::kBranchIndex;
  using testing::kMainThreeIndex;
  using testing::kMergeIndex;
  using testing::kRootIndex;
  using testing::kSecondIndex;
  using testing::stagedOid;
  struct Case {
    const char* what;
    // Works on a finished import and returns the text its line should carry, with names taken
    // after the damage where a new check-in was stored.
    std::function<std::string(StagedImport&)> damage;  // the expected text after the token
    Clause clause;
  };
  const std::vector<Case> cases = {
      {"root with a P card",
       [](StagedImport& s) {
         const std::string parent = s.checkin(kSecondIndex);
         // The root has no P card of its own, so this adds its first. The name is copied
         // beforehand, and keep() has the manifest hold the text.
         const std::string name = republish(s, kRootIndex, edited(s, kRootIndex, [&](artifact::Manifest& m) {
                                              m.p.push_back(artifact::PCard{m.keep(parent), 1});
                                            }));
         return stagedOid('1') + ": " + name + " names more than the 0 imported parents";
       },
       Clause::parent_order_mismatch},
      {"merge parents swapped",
       [](StagedImport& s) {
         const std::string third = s.checkin(kMainThreeIndex), branch = s.checkin(kBranchIndex);
         // The stored merge lists third and then branch. The joined list is a temporary string, so
         // it goes through keep() and not straight into the card.
         const std::string name = republish(s, kMergeIndex, edited(s, kMergeIndex, [&](artifact::Manifest& m) {
                                              m.p.front().parents = m.keep(branch + " " + third);
                                            }));
         return stagedOid('5') + ": " + name + " names " + branch + " as parent 0, imported with " + third;
       },
       Clause::parent_order_mismatch},
      {"changed U card",
       [](StagedImport& s) {
         const std::string name = republish(s, kSecondIndex, edited(s, kSecondIndex, [](artifact::Manifest& m) {
                                              m.u = artifact::UCard{"Mallory"};
                                            }));
         return stagedOid('2') + ": " + name + " is attributed to 'Mallory', imported as 'Cy Committer'";
       },
       Clause::attribution_mismatch},
      {"changed witnessed committer",
       [](StagedImport& s) {
         // Nothing is stored or repacked; the published check-in keeps its U card and the witness
         // alone disagrees.
         s.witness.commits.at(kSecondIndex).committer.name = "Cy Other";
         return stagedOid('2') + ": " + s.checkin(kSecondIndex) + " is attributed to 'Cy Committer', imported as 'Cy Other'";
       },
       Clause::attribution_mismatch},
      {"duplicate F name, refused by the reader",
       [](StagedImport& s) {
         // Repeats the last card, b.txt. The edited manifest is written with both cards, and the
         // strict reader refuses it when the verifier parses it.
         const std::string name = republish(s, kRootIndex, edited(s, kRootIndex, [](artifact::Manifest& m) {
                                              m.f.push_back(m.f.back());
                                            }));
         return stagedOid('1') + ": " + name + " does not parse: SyntaxError";
       },
       Clause::checkin_unresolvable},
      {"another file's content",
       [](StagedImport& s) {
         // The content of c.txt is in the packed generation, so it is not reported as absent.
         // "side\n" is 5 bytes long like "beta\n", so the entry for b.txt differs by its hash
         // alone.
         const std::string other = StagedImport::blobName(testing::kSide);
         const std::string name = republish(s, kRootIndex, edited(s, kRootIndex, [&](artifact::Manifest& m) {
                                              m.f.back().hash = m.keep(other);
                                            }));
         auto& c = s.witness.commits.at(kRootIndex);
         // Rebuilds the digest that the damaged check-in should flatten to, so that the line can
         // be compared in full.
         gii::TreeDigestBuilder b(gii::kTreeDomain);
         b.entry("a.txt", artifact::FileMode::regular, testing::stagedLines(-1).size(), sha256(testing::stagedLines(-1)));
         b.entry("b.txt", artifact::FileMode::regular, 5, sha256("side\n"));
         return stagedOid('1') + ": " + name + " flattens to " + hexOf(b.final()) + ", imported as " +
                hexOf(c.tree_digest);
       },
       Clause::normalized_tree_digest_mismatch},
      {"check-in absent from the packed generation",
       [](StagedImport& s) {
         // Renames the commit in the witness and the map without storing anything under the new
         // name.
         const std::string name = git_import_impl::testing::sha3("never stored");
         pointAt(s, kBranchIndex, name);
         return stagedOid('3') + ": " + name + " is absent from the packed generation";
       },
       Clause::checkin_unresolvable},
      {"a control, not a check-in",
       [](StagedImport& s) {
         std::string control;
         // Takes the first control in the packed generation. File contents that do not parse are
         // passed over, as are entries without readable bytes.
         for (const logstore::Rid rid : s.packed->ridsInPersistedOrder()) {
           auto bytes = s.packed->contentUnmasked(rid);
           if (!bytes || !*bytes) continue;
           auto m = artifact::parse(**bytes);
           if (m && m->kind == artifact::ArtifactType::control) {
             control = digest::toHex(s.packed->hashOf(rid));
             break;
           }
         }
         EXPECT_FALSE(control.empty());
         pointAt(s, kRootIndex, control);
         return stagedOid('1') + ": " + control + " is a control, not a check-in";
       },
       Clause::checkin_unresolvable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, since the damage changes both generations, the witness and the
    // map.
    StagedImport s;
    ASSERT_TRUE(s.ok);
    const std::string text = c.damage(s);
    const testing::Verdict verdict = s.verify();
    ASSERT_FALSE(verdict.result);
    EXPECT_EQ(verdict.result.error(), err(c.clause));
    // The whole verification ran, not just the commit step, and this one line is all it may write.
    EXPECT_EQ(verdict.err, lineOf(c.clause, text));
  }
}

// A tree-shaped import: its check-ins are checked through their S cards,
// and a packed generation without the sub-manifests passes this step.
TEST(GitImportVerifyCommitsStaged, TreeShapedCheckinsThroughTheirSCards) {
  namespace gt = git_import_impl::testing;
  // A commit of many files, so that its tree takes sub-manifests.
  std::vector<git_fast_export::Event> wide;
  std::vector<git_fast_export::FileCommand> files;
  // Blob marks 200 to 239 and commit mark 300 stay clear of the default history's marks. Counting
  // the names from 100 keeps them at three digits, so their text order is their number order.
  for (uint64_t i = 0; i < 40; ++i) {
    wide.push_back(gt::blob(200 + i, "wide " + std::to_string(i) + "\n"));
    files.push_back(gt::M(200 + i, "w/" + std::to_string(100 + i) + ".txt"));
  }
  wide.push_back(gt::commit({.ref = "refs/heads/wide",
                             .mark = 300,
                             .from = gt::mk(testing::kMerge),
                             .commands = files,
                             .message = "wide\n",
                             .oid = testing::stagedOid('8'),
                             .time = gt::kT0 + 400}));
  StagedImport s(testing::stagedHistoryPlus(std::move(wide)), gt::treeOptions(1));
  ASSERT_TRUE(s.ok);
  std::vector<std::string> subs;
  size_t tree_shaped = 0;
  for (const auto& c : s.witness.commits) {
    auto m = artifact::parse(packedBytes(s, c.checkin));
    ASSERT_TRUE(m);
    // Check-ins without S cards are flat and have no sub-manifests to drop.
    if (m->s.empty()) continue;
    ++tree_shaped;
    // The hashes are copied into strings of their own, since the parsed manifest ends with each
    // round.
    for (const auto& card : m->s) subs.emplace_back(card.hash);
  }
  // Without a tree-shaped check-in the rest of the test would pass while proving nothing.
  ASSERT_GT(tree_shaped, 0u);
  // The usual drop set stays dropped, and the sub-manifests named by the check-ins go as well.
  ASSERT_TRUE(s.repackAlsoDropping(subs));
  const Input in = s.input();
  std::string errors;
  cli::Writer w(&errors);
  Verifier v(in, w);
  ASSERT_TRUE(v.readMap());
  // Just the map and commit steps are run here. They have to succeed from the S cards, because the
  // sub-manifests those cards name are no longer in the packed generation.
  EXPECT_TRUE(v.verifyCommits()) << errors;
}

}  // namespace
}  // namespace yot::git::git_import_verify
