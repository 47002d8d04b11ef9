// The import verifier's run, its store sweep and its artifact sets: a good
// staged import verifies and writes nothing; each damage gives exactly one
// line, with its clause, and the clause's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "foreign/git_import_staged.hpp"

namespace yot::git::git_import_verify {
namespace {

using testing::StagedImport;
using testing::Verdict;
namespace gt = git_import_impl::testing;
namespace gfe = git_fast_export;

constexpr std::string_view kPrefix = "import-git: verifier: ";
// Closes the line of a difference that the set comparison put off and no later check named.
// Differences that fail at once carry the bare name.
constexpr std::string_view kUnaccounted = " (no content clause accounts for it)";

// Takes the token from the code under test, so a wrong token would not show in the expected lines;
// ClauseTokensAndErrorNames ties the tokens to the error names and spells two of them out.
std::string line(Clause c, std::string_view text) {
  return std::string(kPrefix) + std::string(token(c)) + ": " + std::string(text) + "\n";
}

std::string manifestName() { return StagedImport::blobName(testing::kMirrorManifest); }
std::string betaName() { return StagedImport::blobName(testing::kBeta); }

// Every verification writes at most one line.
size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(GitImportVerify, ClauseTokensAndErrorNames) {
  // The loop shows that tokens and error names agree, and that an error's number equals its
  // clause's index, so both enums must keep one order, starting at 0. For example,
  // "map-unreadable" becomes "VerifierMapUnreadable".
  for (size_t i = 0; i < kClauseCount; ++i) {
    const auto c = static_cast<Clause>(i);
    const std::string_view t = token(c);
    // The error name is "Verifier" and the token in upper camel case.
    std::string camel = "Verifier";
    bool upper = true;
    for (char ch : t) {
      if (ch == '-') {
        upper = true;
        continue;
      }
      camel += upper ? static_cast<char>(ch - 'a' + 'A') : ch;
      upper = false;
    }
    EXPECT_EQ(errorName(err(c)), camel) << t;
    EXPECT_EQ(static_cast<size_t>(err(c)), i);
  }
  // The loop would also accept a token and its error name renamed together; these literals would
  // not.
  EXPECT_EQ(token(Clause::raw_store_unreadable), "raw-store-unreadable");
  EXPECT_EQ(token(Clause::map_unreadable), "map-unreadable");
}

// The default history and a commit on main with files enough for
// sub-manifests.
std::vector<gfe::Event> wideHistory() {
  std::vector<gfe::Event> extra;
  std::vector<gfe::FileCommand> commands;
  // Forty files over five directories, eight in each: i = 7 gives mark 407 at "d2/f7". Blob marks
  // run from 400 to 439, clear of the commit's 500.
  for (uint64_t i = 0; i < 40; ++i) {
    extra.push_back(gt::blob(400 + i, "wide " + std::to_string(i) + "\n"));
    commands.push_back(gt::M(400 + i, "d" + std::to_string(i % 5) + "/f" + std::to_string(i)));
  }
  extra.push_back(gt::commit({.mark = 500,
                              .from = gt::mk(testing::kMerge),
                              .commands = commands,
                              .message = "wide\n",
                              .oid = testing::stagedOid('9'),
                              .time = gt::kT0 + 900}));
  return testing::stagedHistoryPlus(std::move(extra));
}

// ---- good imports ---------------------------------------------------------------------------

struct Good {
  std::string label;
  std::function<std::unique_ptr<StagedImport>()> make;
  std::function<bool(StagedImport&)> change = [](StagedImport&) { return true; };
};

TEST(GitImportVerify, AGoodStagedImportVerifiesAndWritesNothing) {
  const std::vector<Good> rows = {
      {"the default history", [] { return std::make_unique<StagedImport>(); }},
      {"tree-shaped check-ins",
       [] { return std::make_unique<StagedImport>(wideHistory(), gt::treeOptions(1)); }},
      // Shunned digests are read like any other.
      {"a shunned blob in both generations",
       [] { return std::make_unique<StagedImport>(); },
       [](StagedImport& s) { return s.appendShun(false, betaName()) && s.repack(s.drops.names); }},
      // Phantoms are no artifacts of a generation, not even one named like
      // a drop.
      {"phantoms in both generations",
       [] { return std::make_unique<StagedImport>(); },
       [](StagedImport& s) {
         s.raw->intern(StagedImport::digestOf(std::string(64, 'e')));
         s.packed->intern(StagedImport::digestOf(std::string(40, 'f')));
         // The packed generation now knows this name but has no content for it. Were it counted as
         // an artifact, the run would fail as it does for a kept drop name.
         s.packed->intern(StagedImport::digestOf(s.drop_names.front()));
         return true;
       }},
  };
  for (const Good& row : rows) {
    SCOPED_TRACE(row.label);
    auto s = row.make();
    ASSERT_TRUE(s->ok);
    ASSERT_TRUE(row.change(*s));
    const Verdict v = s->verify();
    EXPECT_TRUE(v.result) << v.err;
    EXPECT_EQ(v.err, "");
  }
}

// The sweep reads as store maintenance does: a shunned check-in is an
// artifact of its generation like any other. (What the later checks make of
// a shunned check-in is theirs to say; an import shuns nothing.)
TEST(GitImportVerify, TheSweepReadsShunnedArtifacts) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  const std::string tip = s.checkin(testing::kMergeIndex);
  ASSERT_TRUE(s.appendShun(false, tip));
  ASSERT_TRUE(s.appendShun(true, tip));
  std::string sink;
  cli::Writer w(&sink);
  const Input in = s.input();
  Verifier v(in, w);
  // Takes the run's first steps by hand: indexes, raw sweep, packed sweep, comparison. tip is
  // shunned in both generations beforehand, so a sweep that skipped shunned artifacts would miss
  // it.
  v.indexInputs();
  ASSERT_TRUE(v.sweep(*s.raw, Verifier::Generation::raw));
  ASSERT_TRUE(v.sweep(*s.packed, Verifier::Generation::packed_generation));
  EXPECT_TRUE(v.raw.contains(tip));
  EXPECT_TRUE(v.packed_names.contains(tip));
  EXPECT_EQ(v.raw.order().size(), v.raw.names());
  // The raw generation exceeds the packed one by the drop set, three names here. compareNameSets
  // then finds nothing to report or to defer.
  EXPECT_EQ(v.raw.order().size(), v.packed_names.order().size() + s.drop_names.size());
  EXPECT_TRUE(v.compareNameSets());
  EXPECT_TRUE(v.deferred.empty());
  auto content = v.contentByName(*s.packed, tip);
  ASSERT_TRUE(content && *content);
  EXPECT_TRUE(v.namesCheckin(*s.packed, tip));
  EXPECT_EQ(sink, "");
}

// The rows below rest on these counts and frame kinds: damage to a delta or zlib frame needs one
// in each generation, and the two-mirror row expects the drop set to grow from three names to
// five. A change to the history that breaks this fails here with a plain cause.
TEST(GitImportVerify, TheDefaultHistoryHasWhatTheMutationsNeed) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.witness.commits.size(), 6u);
  EXPECT_EQ(s.drop_names.size(), 3u);
  EXPECT_EQ(s.stats.dropped, 3u);
  EXPECT_TRUE(std::find(s.drop_names.begin(), s.drop_names.end(), manifestName()) != s.drop_names.end());
  EXPECT_FALSE(StagedImport::firstOfKind(*s.raw, logstore::FrameKind::delta).empty());
  EXPECT_FALSE(StagedImport::firstOfKind(*s.packed, logstore::FrameKind::delta).empty());
  EXPECT_FALSE(StagedImport::firstOfKind(*s.raw, logstore::FrameKind::zlib).empty());
  EXPECT_FALSE(StagedImport::firstOfKind(*s.packed, logstore::FrameKind::zlib).empty());
  EXPECT_FALSE(s.stored_submanifest);
  StagedImport tree(wideHistory(), gt::treeOptions(1));
  ASSERT_TRUE(tree.ok);
  EXPECT_TRUE(tree.stored_submanifest);
  // The wide commit brings sub-manifests but no mirror files, so the drop set is that of the
  // default history.
  EXPECT_EQ(tree.drop_names, s.drop_names);
}

// ---- damage, each with its one line -----------------------------------------------------------

// A second mirrored root of its own, so that two check-in manifests can be
// left out.
std::vector<gfe::Event> twoMirrors() {
  // The row with two deferred differences builds this manifest again from the same arguments to
  // get its name, so the two calls must stay alike. The commit below has no .from, which makes it
  // a root, and its manifest.uuid holds the manifest's hash and a newline.
  const std::string text = testing::stagedMirrorManifest({{"g.txt", "second fossil\n"}}, testing::kMirrorTime + 60,
                                                         "fossil second");
  return testing::stagedHistoryPlus({gt::blob(200, "second fossil\n"), gt::blob(201, text),
                                     gt::blob(202, gt::sha3(text) + "\n"),
                                     gt::commit({.ref = "refs/heads/fossil-two",
                                                 .mark = 300,
                                                 .commands = {gt::M(200, "g.txt"), gt::M(201, "manifest"),
                                                              gt::M(202, "manifest.uuid")},
                                                 .message = "mirrored again\n",
                                                 .oid = testing::stagedOid('8'),
                                                 .time = testing::kMirrorTime + 60})});
}

void eraseName(std::vector<std::string>& names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// A check-in manifest that is no commit's.
std::string strayCheckin() {
  // A well-formed check-in manifest, which is what makes the set comparison defer it instead of
  // failing at once. Its one file has the beta blob's content, which the import holds already.
  return testing::stagedMirrorManifest({{"b.txt", "beta\n"}}, gt::kT0 + 999, "stray");
}

// The first artifact of `store` named by SHA-1: the import's controls.
std::string firstShaOne(const logstore::LogStore& store) {
  // A SHA-1 hash is 20 bytes long and a SHA3-256 one 32, so the length tells them apart. Persisted
  // order makes the choice repeatable: a row calls this once for the damage and again for the
  // expected line.
  for (const logstore::Rid rid : store.ridsInPersistedOrder())
    if (store.hashOf(rid).size() == 20) return digest::toHex(store.hashOf(rid));
  return std::string(40, '0');
}

struct Damage {
  std::string label;
  // False means that the damage could not be done; the loop asserts on it, so no row goes on to
  // verify an undamaged import.
  std::function<bool(StagedImport&)> change;
  Error error;
  // The whole of stderr.
  std::function<std::string(const StagedImport&)> text;
  std::function<std::vector<gfe::Event>()> history = testing::stagedHistory;
};

std::vector<Damage> damages() {
  using C = Clause;
  using E = Error;
  // delta and full make the damage, named the line for it; packed picks the generation. The
  // returned closures capture by value because the rows outlive this function's locals.
  auto delta = [](bool packed) {
    return [packed](StagedImport& s) {
      return s.flipPayloadByte(packed, StagedImport::firstOfKind(packed ? *s.packed : *s.raw, logstore::FrameKind::delta));
    };
  };
  auto full = [](bool packed) {
    return [packed](StagedImport& s) {
      return s.flipPayloadByte(packed, StagedImport::firstOfKind(packed ? *s.packed : *s.raw, logstore::FrameKind::zlib));
    };
  };
  // The damaged frame's name: the index still has it after the damage.
  auto named = [](C c, bool packed, logstore::FrameKind kind, std::string_view tail) {
    // The clause depends on frame kind and generation: a damaged delta frame gives
    // delta_base_mismatch in either generation, a full frame raw_rehash_mismatch in the raw one
    // and artifact_rehash_mismatch in the packed one.
    return [c, packed, kind, tail = std::string(tail)](const StagedImport& s) {
      const std::string name = StagedImport::firstOfKind(packed ? *s.packed : *s.raw, kind);
      return line(c, std::string(packed ? "packed" : "raw") + " generation: " + name + tail);
    };
  };
  // Two things can be moved apart here: the repack calls change what the packed generation holds,
  // while s.drop_names is the drop set the verifier judges it by. Several rows change one without
  // the other to make them disagree.
  return {
      {"a lost blob fails at once with its name",
       [](StagedImport& s) { return s.repackAlsoDropping({betaName()}); }, E::VerifierDroppedRequiredArtifact,
       [](const StagedImport&) { return line(C::dropped_required_artifact, betaName()); }},
      {"a lost control fails at once with its name",
       [](StagedImport& s) { return s.repackAlsoDropping({firstShaOne(*s.raw)}); }, E::VerifierDroppedRequiredArtifact,
       [](const StagedImport& s) { return line(C::dropped_required_artifact, firstShaOne(*s.raw)); }},
      {"a lost check-in manifest of no commit is reported last",
       [](StagedImport& s) {
         // The stores stay as they are. Without its name in the drop set, a manifest the pack
         // rightly left out counts as lost; as a check-in manifest it is put off, and since no
         // commit has it as its check-in, it is reported at the end.
         eraseName(s.drop_names, manifestName());
         return true;
       },
       E::VerifierDroppedRequiredArtifact,
       [](const StagedImport&) { return line(C::dropped_required_artifact, manifestName() + std::string(kUnaccounted)); }},
      {"an extra blob fails at once with its name",
       [](StagedImport& s) { return s.appendArtifact(true, "extra\n"); }, E::VerifierAddedArtifact,
       [](const StagedImport&) { return line(C::added_artifact, gt::sha3("extra\n")); }},
      {"a damaged delta frame of the raw generation", delta(false), E::VerifierDeltaBaseMismatch,
       named(C::delta_base_mismatch, false, logstore::FrameKind::delta, " cannot be reconstructed: Corrupt")},
      {"a damaged delta frame of the packed generation", delta(true), E::VerifierDeltaBaseMismatch,
       named(C::delta_base_mismatch, true, logstore::FrameKind::delta, " cannot be reconstructed: Corrupt")},
      {"a damaged full frame of the raw generation", full(false), E::VerifierRawRehashMismatch,
       named(C::raw_rehash_mismatch, false, logstore::FrameKind::zlib, " cannot be reconstructed: Corrupt")},
      {"a damaged full frame of the packed generation", full(true), E::VerifierArtifactRehashMismatch,
       named(C::artifact_rehash_mismatch, true, logstore::FrameKind::zlib, " cannot be reconstructed: Corrupt")},
      {"a raw frame whose bytes are not its name's",
       [](StagedImport& s) { return s.appendArtifact(false, "forged\n", gt::sha3("other\n")); },
       E::VerifierRawRehashMismatch,
       [](const StagedImport&) {
         // The bytes "forged\n" are stored under the hash of "other\n". The packed generation
         // lacks that name as well, but the sweep comes before the comparison and reports first.
         return line(C::raw_rehash_mismatch, "raw generation: " + gt::sha3("other\n") + " does not hash to its name");
       }},
      {"a packed frame whose bytes are not its name's",
       [](StagedImport& s) { return s.appendArtifact(true, "forged\n", gt::sha3("other\n")); },
       E::VerifierArtifactRehashMismatch,
       [](const StagedImport&) {
         return line(C::artifact_rehash_mismatch,
                     "packed generation: " + gt::sha3("other\n") + " does not hash to its name");
       }},
      {"a kept drop name",
       [](StagedImport& s) { return s.repackKeeping(manifestName()); }, E::VerifierRetainedOmittedArtifact,
       [](const StagedImport&) {
         return line(C::retained_omitted_artifact, manifestName() + " is in the drop set and still in the packed generation");
       }},
      {"a kept drop name comes before a lost blob",
       [](StagedImport& s) {
         // Swaps one name for another in the list to leave out: the manifest stays in the pack and
         // the beta blob goes. Both are errors, and the kept drop name is the one reported.
         std::vector<std::string> dropped = s.drops.names;
         eraseName(dropped, manifestName());
         dropped.push_back(betaName());
         return s.repack(dropped);
       },
       E::VerifierRetainedOmittedArtifact,
       [](const StagedImport&) {
         return line(C::retained_omitted_artifact, manifestName() + " is in the drop set and still in the packed generation");
       }},
      {"a drop name that is no mirror candidate, though the pack left it out",
       [](StagedImport& s) {
         // Drop set and packed generation agree here, so comparing the sets would find nothing;
         // the name is caught because it is no commit's mirror candidate.
         s.drop_names.push_back(betaName());
         return s.repackAlsoDropping({betaName()});
       },
       E::VerifierDroppedNoncandidateArtifact,
       [](const StagedImport&) {
         return line(C::dropped_noncandidate_artifact, betaName() + " is in the drop set but is no commit's mirror candidate");
       }},
      {"a drop name that is no mirror candidate comes before a damaged store",
       [delta](StagedImport& s) {
         // Both kinds of damage are present and the line is that of the drop set, so that check
         // has to come before the raw sweep. delta(false) makes the damage for the raw generation
         // and (s) applies it.
         s.drop_names.push_back(betaName());
         return delta(false)(s);
       },
       E::VerifierDroppedNoncandidateArtifact,
       [](const StagedImport&) {
         return line(C::dropped_noncandidate_artifact, betaName() + " is in the drop set but is no commit's mirror candidate");
       }},
      {"an extra check-in manifest is reported last",
       [](StagedImport& s) { return s.appendArtifact(true, strayCheckin()); }, E::VerifierAddedArtifact,
       [](const StagedImport&) { return line(C::added_artifact, gt::sha3(strayCheckin()) + std::string(kUnaccounted)); }},
      {"two deferred differences: only the first is reported",
       [](StagedImport& s) {
         // Three names from the default history and two from the second mirror make five. After
         // both manifests are taken out three remain; eraseName gives no sign when it finds
         // nothing, but the size would then be four or five and the row would stop here.
         if (s.drop_names.size() != 5) return false;
         eraseName(s.drop_names, manifestName());
         eraseName(s.drop_names, gt::sha3(testing::stagedMirrorManifest({{"g.txt", "second fossil\n"}},
                                                                       testing::kMirrorTime + 60, "fossil second")));
         return s.drop_names.size() == 3;
       },
       E::VerifierDroppedRequiredArtifact,
       [](const StagedImport&) { return line(C::dropped_required_artifact, manifestName() + std::string(kUnaccounted)); },
       twoMirrors},
  };
}

TEST(GitImportVerify, EachDamageGivesItsOneLine) {
  for (const Damage& row : damages()) {
    SCOPED_TRACE(row.label);
    // Damage is permanent, so each row stages its own import.
    StagedImport s(row.history());
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(row.change(s));
    const Verdict v = s.verify();
    ASSERT_FALSE(v.result);
    EXPECT_EQ(errorName(v.result.error()), errorName(row.error));
    EXPECT_EQ(v.err, row.text(s));
    EXPECT_EQ(lines(v.err), 1u);
  }
}

// A lost check-in of a witnessed commit is deferred by the set comparison;
// the commit checks then name it first, and only their line is written.
TEST(GitImportVerify, ACheckinDifferenceIsLeftToTheLaterChecks) {
  for (const auto& options : {gt::flatOptions(), gt::treeOptions(1)}) {
    SCOPED_TRACE(options.submanifest.value.index() == 0 ? "flat" : "tree");
    StagedImport s(wideHistory(), options);
    ASSERT_TRUE(s.ok);
    // The check-in leaves the packed generation without entering the drop set. Had the comparison
    // failed at once, the clause would be dropped_required_artifact; checkin_unresolvable shows
    // that the run went on to the commit checks.
    ASSERT_TRUE(s.repackAlsoDropping({s.checkin(testing::kBranchIndex)}));
    const Verdict v = s.verify();
    ASSERT_FALSE(v.result);
    EXPECT_EQ(lines(v.err), 1u) << v.err;
    EXPECT_EQ(errorName(v.result.error()), errorName(err(Clause::checkin_unresolvable)));
    EXPECT_TRUE(v.err.starts_with(std::string(kPrefix) + std::string(token(Clause::checkin_unresolvable)) + ": "))
        << v.err;
    // The text between the prefix and this phrase is left open.
    EXPECT_NE(v.err.find(s.checkin(testing::kBranchIndex) + " is absent from the packed generation"),
              std::string::npos)
        << v.err;
  }
}

// A sub-manifest node is no check-in: its loss fails at once.
TEST(GitImportVerify, ALostTreeNodeFailsAtOnce) {
  StagedImport s(wideHistory(), gt::treeOptions(1));
  ASSERT_TRUE(s.ok);
  std::string node;
  for (const logstore::Rid rid : s.raw->ridsInPersistedOrder()) {
    auto bytes = s.raw->contentUnmasked(rid);
    ASSERT_TRUE(bytes && *bytes);
    // Blobs are in the store too and need not parse, so a failed parse is passed over. The search
    // ends at the first sub-manifest.
    auto parsed = artifact::parse(**bytes);
    if (parsed && parsed->kind == artifact::ArtifactType::submanifest) {
      node = digest::toHex(s.raw->hashOf(rid));
      break;
    }
  }
  ASSERT_FALSE(node.empty());
  ASSERT_TRUE(s.repackAlsoDropping({node}));
  const Verdict v = s.verify();
  ASSERT_FALSE(v.result);
  EXPECT_EQ(v.result.error(), Error::VerifierDroppedRequiredArtifact);
  EXPECT_EQ(v.err, line(Clause::dropped_required_artifact, node));
}

TEST(GitImportVerify, AFailureLineThatCannotBeWrittenStillFails) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  ASSERT_TRUE(s.repackAlsoDropping({betaName()}));
  int closed = -1;
  {
    // The handle closes its descriptor at the end of this block, while closed keeps the number.
    // Writing to it then fails, provided nothing opened in between has taken the number over.
    auto fd = io::openAt(io::cwd, "/dev/null", io::write_only);
    ASSERT_TRUE(fd);
    closed = fd->get();
  }
  cli::Writer w(closed);
  const auto r = git_import_verify::verify(s.input(), w);
  ASSERT_FALSE(r);
  // The failed write must not replace the error of the verification; the writer keeps its own
  // failure apart.
  EXPECT_EQ(r.error(), Error::VerifierDroppedRequiredArtifact);
  EXPECT_TRUE(w.failed());
}

TEST(GitImportVerify, ContentByName) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  s.raw->intern(StagedImport::digestOf(std::string(64, 'e')));
  std::string sink;
  cli::Writer w(&sink);
  const Input in = s.input();
  Verifier v(in, w);
  const std::string beta = betaName();
  std::string upper = beta;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const std::string control = firstShaOne(*s.raw);
  struct Row {
    std::string name;
    bool packed;
    std::optional<std::string> content;
  };
  // The upper-case name is found, so the lookup ignores the case of hex digits. Names of 63 or 65
  // digits, one with a "g" and the empty one give no content and no error, the same as an unknown
  // name or a phantom.
  const std::vector<Row> rows = {
      {beta, false, "beta\n"},
      {beta, true, "beta\n"},
      {upper, true, "beta\n"},
      {StagedImport::blobName(testing::kLinesFour), true, testing::stagedLines(180)},
      {manifestName(), false, testing::stagedMirrorManifest()},
      {manifestName(), true, std::nullopt},  // dropped
      {beta.substr(1), false, std::nullopt},
      {beta + "0", false, std::nullopt},
      {"g" + beta.substr(1), false, std::nullopt},
      {std::string(64, 'd'), false, std::nullopt},  // unknown
      {std::string(64, 'e'), false, std::nullopt},  // a phantom
      {"", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + (row.packed ? " packed" : " raw"));
    auto got = v.contentByName(row.packed ? *s.packed : *s.raw, row.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, row.content);
  }
  auto ctl = v.contentByName(*s.raw, control);
  ASSERT_TRUE(ctl && *ctl);
  // Hashing the content checks that a 40-digit name leads to the right artifact.
  EXPECT_EQ(digest::hex(digest::Algo::sha1, **ctl), control);
  // The packed generation is read through the verifier's own cache.
  EXPECT_GT(v.packed_cache.size(), 0u);
  // Only check-in manifests count as check-ins.
  EXPECT_TRUE(v.namesCheckin(*s.raw, manifestName()));
  EXPECT_TRUE(v.namesCheckin(*s.packed, s.checkin(testing::kMergeIndex)));
  // The same manifest counts in the raw generation and not here, because the packed one no longer
  // has its content.
  EXPECT_FALSE(v.namesCheckin(*s.packed, manifestName()));
  EXPECT_FALSE(v.namesCheckin(*s.raw, beta));
  EXPECT_FALSE(v.namesCheckin(*s.raw, control));
  EXPECT_EQ(sink, "");
}

}  // namespace
}  // namespace yot::git::git_import_verify
