// Tree-shaped check-ins through the commit verb and the pieces around them:
// the emission decision of a configuration record, the out-of-range note,
// the seen flag, the settings writer, the advisory's margin text and its
// question on a terminal; and a commit of a generated 10,000-file tree whose
// nodes the reader reads back and whose flattening equals the flat manifest
// of the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "commit/ahead.hpp"
#include "commit/commit_fixture.hpp"
#include "commit/submanifest.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot::commit {
namespace {

namespace sm = repository::submanifest;
using testutil::ScratchDir;

using testing::Capture;
using testing::Checkout;

TEST(SubmanifestEmission, DecisionOfTheRecord) {
  CostShape shape{};
  // A non-zero entry tells a copied shape from a default one in the comparison below.
  shape[0] = 7;
  struct Case {
    bool enabled;
    uint8_t k;
    sm::Emission want;
  };
  // The values sit on both sides of the range 1..12: 0 and 13 are just outside, 1 and 12 just
  // inside, and 255 is the top of uint8_t. The first case has a usable k of 5, yet the disabled
  // flag wins and gives off.
  const Case cases[] = {
      {false, 5, sm::Emission::off()},         {true, 0, sm::Emission::outOfRange(0)},
      {true, 1, sm::Emission::tree(1)},        {true, 12, sm::Emission::tree(12)},
      {true, 13, sm::Emission::outOfRange(13)}, {true, 255, sm::Emission::outOfRange(255)},
  };
  for (const Case& c : cases) {
    logstore::Config cfg;
    cfg.enable_submanifests = c.enabled;
    cfg.submanifest_k = c.k;
    cfg.submanifest_auto_retune = true;
    cfg.submanifest_settled_cost_shape = shape;
    const EmissionDecision d = submanifestEmission(&cfg);
    EXPECT_EQ(d.emission, c.want) << int(c.enabled) << " " << int(c.k);
    // The retune flag and the settled shape pass through unchanged, whether the emission is off, a
    // tree or out of range.
    EXPECT_TRUE(d.auto_retune);
    EXPECT_EQ(d.settled_cost_shape, shape);
  }
  // Without a configuration record the decision is a flat manifest with no retuning, rather than
  // an error.
  const EmissionDecision none = submanifestEmission(nullptr);
  EXPECT_EQ(none.emission, sm::Emission::off());
  EXPECT_FALSE(none.settled_cost_shape);
  EXPECT_FALSE(none.auto_retune);
}

TEST(SubmanifestEmission, OutOfRangeNoteOnlyForOutOfRange) {
  Capture c;
  // The first two calls must write nothing: the comparison below is with the whole captured error
  // text, so a note for off or tree(4) would show up in front of the expected one.
  reportSubmanifestOutOfRange(c.we, sm::Emission::off());
  reportSubmanifestOutOfRange(c.we, sm::Emission::tree(4));
  reportSubmanifestOutOfRange(c.we, sm::Emission::outOfRange(13));
  c.flush();
  EXPECT_EQ(c.err,
            "yot commit: sub-manifests: pinned submanifest-k is out of range (13; must be 1..12) — emitting a "
            "flat manifest. Re-pin with 'yot submanifest retune --k N'.\n");
}

TEST(SubmanifestEmission, SeenFlagRecordedOnce) {
  testutil::MemStorage mem;
  auto log = logstore::LogStore::open(mem, 2).value();
  ASSERT_TRUE(setSeenSubmanifest(log));
  auto first = log.readConfig().value();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->config.seen_submanifest);
  // The size after the first record is the reference. The second call must still report success,
  // but find the flag set and leave the storage at this length.
  const uint64_t size = mem.data.size();
  ASSERT_TRUE(setSeenSubmanifest(log));
  EXPECT_EQ(mem.data.size(), size) << "a second record was appended";

  // The other fields of the newest record are kept.
  testutil::MemStorage mem2;
  auto log2 = logstore::LogStore::open(mem2, 2).value();
  logstore::Config cfg;
  cfg.project_code = "p";
  cfg.submanifest_k = 6;
  // Setting the flag writes a whole new record, so the code has to start from the newest one. A
  // record built from defaults would lose the project code and k = 6.
  ASSERT_TRUE(log2.putConfig(cfg));
  ASSERT_TRUE(setSeenSubmanifest(log2));
  auto kept = log2.readConfig().value();
  cfg.seen_submanifest = true;
  EXPECT_EQ(kept->config, cfg);
}

TEST(SubmanifestEmission, FlatFileSetBuildsNoTree) {
  // Neither an empty list nor a single card gives a tree at k = 3, so callers must handle the
  // empty result before they use it.
  EXPECT_FALSE(buildFullTree({}, 3));
  static const std::string hash(64, '0');
  const artifact::FCard one{"a", hash, std::nullopt, std::nullopt, artifact::FileMode::regular};
  EXPECT_FALSE(buildFullTree(std::span(&one, 1), 3));
}

TEST(SubmanifestMargin, ShortestPlainDigits) {
  EXPECT_EQ(formatMargin(15.1), "15.1");
  EXPECT_EQ(formatMargin(20.0), "20");
  // A third of 100 needs 17 digits to read back as the same double, so none may be cut. The next
  // value checks the other end: 1e-7 is written out in plain digits, without an exponent.
  EXPECT_EQ(formatMargin(100.0 / 3.0), "33.333333333333336");
  EXPECT_EQ(formatMargin(1e-7), "0.0000001");
}

// A store in a scratch root with the given configuration record.
void storeWith(const ScratchDir& root, const std::optional<logstore::Config>& cfg) {
  // The last argument lets the open create the store; newest() passes false because there the
  // store must exist already. `f` owns the storage that the log works on, so it is declared first
  // and destroyed last.
  auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  // With nullopt the result is a valid store that carries no configuration record, a state the
  // write tests need apart from a missing store.
  if (cfg) {
    ASSERT_TRUE(log.putConfig(*cfg));
  }
  ASSERT_TRUE(log.commit());
}

logstore::Config newest(const ScratchDir& root) {
  auto f = logstore::openStoreFileAppend(root.fd(), ".yot", false).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  auto c = log.readConfig().value();
  EXPECT_TRUE(c);
  // EXPECT_TRUE does not stop the function, so a missing record returns a default Config instead
  // of dereferencing an empty optional.
  return c ? c->config : logstore::Config{};
}

TEST(SubmanifestWrite, ChangesOnlyWhatIsGiven) {
  ScratchDir root;
  testutil::setCheckout(root, "", {});
  logstore::Config cfg;
  cfg.project_code = "code";
  cfg.enable_submanifests = true;
  cfg.submanifest_k = 4;
  cfg.submanifest_auto_retune = true;
  cfg.seen_submanifest = true;
  CostShape old{};
  old[3] = 9;
  cfg.submanifest_settled_cost_shape = old;
  storeWith(root, cfg);

  Capture c;
  CostShape next{};
  next[0] = 1;
  // nullopt for the enabled flag means "leave it", so k goes from 4 to 7 and the shape is
  // replaced, while the project code and the three flags stay as they were.
  ASSERT_TRUE(submanifestWrite(root.fd(), std::nullopt, uint8_t{7}, SettledShapeChange::set(next), c.we));
  logstore::Config want = cfg;
  want.submanifest_k = 7;
  want.submanifest_settled_cost_shape = next;
  EXPECT_EQ(newest(root), want);

  // An explicit false is a change, unlike nullopt. k stays 7 here although the emission is
  // switched off.
  ASSERT_TRUE(submanifestWrite(root.fd(), false, std::nullopt, SettledShapeChange::unchanged(), c.we));
  want.enable_submanifests = false;
  EXPECT_EQ(newest(root), want);

  // replaceSettledCostShape(nullopt) clears the stored shape, where
  // SettledShapeChange::unchanged() would keep it. The two must not be confused: a shape left
  // behind would keep counting as settled.
  ASSERT_TRUE(submanifestWrite(root.fd(), std::nullopt, std::nullopt, replaceSettledCostShape(std::nullopt), c.we));
  want.submanifest_settled_cost_shape.reset();
  EXPECT_EQ(newest(root), want);
  c.flush();
  EXPECT_EQ(c.err, "");

  auto read = submanifestConfig(root.fd(), c.we);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->config, want);
}

TEST(SubmanifestWrite, StoreWithoutRecordOrStore) {
  ScratchDir root;
  testutil::setCheckout(root, "", {});
  {
    Capture c;
    // No store exists yet, and a write must not create one. The reader and the writer each report
    // the failure in their own words.
    EXPECT_FALSE(submanifestWrite(root.fd(), true, uint8_t{3}, SettledShapeChange::unchanged(), c.we));
    EXPECT_FALSE(submanifestConfig(root.fd(), c.we));
    c.flush();
    EXPECT_EQ(c.err, "yot submanifest: cannot write the repository\nyot submanifest: cannot read the repository\n");
  }
  // Now the store is there but empty of settings, which both calls report with one and the same
  // message.
  storeWith(root, std::nullopt);
  Capture c;
  EXPECT_FALSE(submanifestWrite(root.fd(), true, uint8_t{3}, SettledShapeChange::unchanged(), c.we));
  EXPECT_FALSE(submanifestConfig(root.fd(), c.we));
  c.flush();
  EXPECT_EQ(c.err,
            "yot submanifest: the repository carries no configuration\n"
            "yot submanifest: the repository carries no configuration\n");
}

// A configuration record that is there but does not decode is a damaged
// store, not a store without settings.
TEST(SubmanifestWrite, RecordThatDoesNotReadIsAReadFailure) {
  ScratchDir root;
  testutil::setCheckout(root, "", {});
  {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    // The frame is appended directly, since putConfig would encode a proper record. It is marked
    // as a config frame, so the reader finds it and then fails to decode it.
    ASSERT_TRUE(log.appendFrame(std::string_view("\0", 1), "not a record", logstore::FrameKind::config, 0));
    ASSERT_TRUE(log.commit());
  }
  // The bytes are kept to show that the refused write leaves the damaged store exactly as it was,
  // with no fresh record put on top of the unreadable one.
  const std::string before = root.get(".yot");
  Capture c;
  EXPECT_FALSE(submanifestWrite(root.fd(), true, uint8_t{3}, SettledShapeChange::unchanged(), c.we));
  EXPECT_FALSE(submanifestConfig(root.fd(), c.we));
  c.flush();
  EXPECT_EQ(c.err, "yot submanifest: cannot read the repository\nyot submanifest: cannot read the repository\n");
  EXPECT_EQ(root.get(".yot"), before);
}

// A pseudo-terminal pair for the question.
struct Pty {
  int master = -1, slave = -1;
  // Any failing step returns early with `slave` still -1, which the test checks before it uses the
  // pair. O_NOCTTY keeps either end from becoming the controlling terminal of the test process.
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  // Closes just the ends that were opened, so a half-built pair is cleaned up as well.
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

TEST(SubmanifestPrompt, AnswersFromATerminal) {
  struct Case {
    std::string typed;
    bool yes;
  };
  // An empty line takes the default, which is no. A blank before the y also counts as no, so the
  // answer is not trimmed before it is judged.
  const Case cases[] = {{"y\n", true}, {"Y\n", true}, {"yes\n", true}, {"n\n", false}, {"\n", false},
                        {"no\n", false}, {" y\n", false}};
  for (const Case& k : cases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    // The answer is typed before the question is asked, so the read does not wait. Each answer
    // ends in a newline because a terminal in its usual line mode hands input over by whole lines.
    ASSERT_EQ(::write(pty.master, k.typed.data(), k.typed.size()), ssize_t(k.typed.size()));
    Capture c;
    EXPECT_EQ(promptRetuneOn(pty.slave, c.we), k.yes) << k.typed;
    c.flush();
    EXPECT_EQ(c.err, "retune now? [y/N] ");
  }
}

TEST(SubmanifestPrompt, NoTerminalIsNoWithoutAWord) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A ready "y" sits in the pipe, so the answer no comes from the descriptor not being a terminal
  // and not from missing input.
  ASSERT_EQ(::write(fds[1], "y\n", 2), 2);
  Capture c;
  EXPECT_FALSE(promptRetuneOn(fds[0], c.we));
  c.flush();
  EXPECT_EQ(c.err, "");
  ::close(fds[0]);
  ::close(fds[1]);
}

// ---- the drift advisory ------------------------------------------------------

// `n` sorted cards with SHA3-256-sized hashes.
std::vector<artifact::FCard> namesOf(size_t n, std::vector<std::string>& keep) {
  static const std::string hash(64, 'a');
  keep.clear();
  keep.reserve(n);
  for (size_t i = 0; i < n; ++i) keep.push_back("src/module" + std::to_string(100000 + i) + ".c");
  std::vector<artifact::FCard> cards;
  for (const auto& k : keep)
    cards.push_back({k, hash, std::nullopt, std::nullopt, artifact::FileMode::regular});
  return cards;
}

// A scratch repository pinned at one k, on which the advisory can be run several times. `cfg`
// stays the record first written, so tests can copy it, change the fields they expect to differ
// and compare with newest().
struct AdviceRepo {
  ScratchDir root;
  logstore::Config cfg;
  AdviceRepo(uint8_t k, bool auto_retune) {
    testutil::setCheckout(root, "", {});
    cfg.project_code = "p";
    cfg.enable_submanifests = true;
    cfg.submanifest_k = k;
    cfg.submanifest_auto_retune = auto_retune;
    storeWith(root, cfg);
  }
  // Runs the advisory as commit does after a check-in of `files`; with
  // `ahead`, its verdict weighed on a thread first.
  std::string run(std::span<const artifact::FCard> files, bool no_advice = false, bool ahead = false) {
    // The record is read again for each run, since an earlier run may have settled a shape or
    // pinned another k.
    const logstore::Config now = newest(root);
    const EmissionDecision d = submanifestEmission(&now);
    const std::optional<uint8_t> k = sm::Emission::treeK(d.emission);
    std::optional<DriftVerdict> weighed;
    if (ahead && k) {
      // Lowering the limit to 0 makes a list of a few thousand files start a thread. The old value
      // is put back right after start(), so other tests see the normal limit.
      const size_t before = ahead_min_files.exchange(0);
      DriftAhead worker;
      worker.start(root.fd(), files, *k, d.settled_cost_shape);
      ahead_min_files = before;
      EXPECT_TRUE(worker.threaded());
      weighed = worker.take();
      EXPECT_TRUE(weighed);
      // take() hands the verdict over once; a second call comes back empty.
      EXPECT_FALSE(worker.take()) << "taken twice";
    }
    Capture c;
    // A null verdict makes the advisory find its own, by the remembered one or by pricing. A given
    // one must lead to the same text and the same files.
    commitSubmanifestAdvice(root.fd(), c.s, files, k, d.emission.tag == sm::Emission::Tag::tree,
                            d.settled_cost_shape, d.auto_retune, no_advice, weighed ? &*weighed : nullptr);
    c.flush();
    return c.out + c.err;
  }
};

// A verdict weighed on a thread while the check-in is stored says and
// writes what the advisory weighing it afterwards does: the settled shape
// written once, a re-pin, unanswered advice remembered and taken again, a
// planted verdict, another shape priced anew.
TEST(SubmanifestAdvice, AVerdictWeighedAheadSaysAndWritesTheSame) {
  if (isatty(0)) GTEST_SKIP() << "the advice would ask on this terminal";
  std::vector<std::string> keep, keep2;
  const auto files = namesOf(3000, keep);
  const auto more = namesOf(3001, keep2);
  std::array<sm::Cost, 12> costs;
  // The cost for k is kept at index k - 1, so the twelve candidates 1..12 fill the array exactly.
  for (uint8_t k = 1; k <= 12; ++k) costs[k - 1] = sm::cost(files, k, artifact::HashAlgo::sha3_256);
  const auto best = sm::best(costs);
  ASSERT_TRUE(best);
  struct Case {
    uint8_t k;
    bool auto_retune;
  };
  // The three pins cover the three outcomes: the best k has nothing to advise, k = 1 with retuning
  // pins anew, and k = 1 without it leaves the advice unanswered.
  for (const Case c : {Case{best->k, false}, Case{1, true}, Case{1, false}}) {
    AdviceRepo direct(c.k, c.auto_retune), ahead(c.k, c.auto_retune);
    size_t said = 0;
    // Both repositories see the same sequence. The repeated list meets a settled or remembered
    // shape, the longer one brings another shape, and going back to the first list finds that the
    // single remembered verdict now belongs to the other.
    for (const auto* list : {&files, &files, &more, &files, &more}) {
      const std::string want = direct.run(*list);
      EXPECT_EQ(ahead.run(*list, false, true), want) << unsigned{c.k} << " " << list->size();
      said += !want.empty();
      EXPECT_EQ(ahead.root.get(".yot"), direct.root.get(".yot"));
      EXPECT_EQ(ahead.root.get(".yot-cache/drift"), direct.root.get(".yot-cache/drift"));
    }
    EXPECT_EQ(said > 0, c.k != best->k) << unsigned{c.k};
    // Advice left unanswered is the case that leaves a sidecar to plant in. The last list run was
    // `more`, so the remembered shape is that of `more`, and the changed verdict applies to it.
    if (c.k == 1 && !c.auto_retune) {
      RememberedDrift planted = *decodeRememberedDrift(direct.root.get(".yot-cache/drift"));
      planted.recommended_k = 7;
      planted.margin_pct = 42.5;
      for (AdviceRepo* r : {&direct, &ahead}) r->root.put(".yot-cache/drift", encodeRememberedDrift(planted));
      EXPECT_EQ(ahead.run(more, false, true), direct.run(more));
      // The planted 7 and 42.5 would not come out of pricing, so seeing them proves that the
      // sidecar was used.
      EXPECT_NE(direct.run(more).find("to 7 (42.5%"), std::string::npos);
    }
  }
}

TEST(SubmanifestAdvice, NoDriftSettlesTheShapeAndSkipsItNextTime) {
  std::vector<std::string> keep;
  const auto files = namesOf(3000, keep);
  std::array<sm::Cost, 12> costs;
  for (uint8_t k = 1; k <= 12; ++k) costs[k - 1] = sm::cost(files, k, artifact::HashAlgo::sha3_256);
  const auto best = sm::best(costs);
  ASSERT_TRUE(best);
  // Pinned at the k that the pricing itself finds best, so the advisory has nothing to say and no
  // reason to change k.
  AdviceRepo repo(best->k, false);
  EXPECT_EQ(repo.run(files), "");
  logstore::Config want = repo.cfg;
  // Silence is still recorded: the digest of this file set goes into the configuration, which lets
  // the next commit of the same shape skip the pricing.
  want.submanifest_settled_cost_shape = sm::costShapeDigest(files);
  EXPECT_EQ(newest(repo.root), want);
  // The settled shape: no pricing and no further record.
  const std::string before = repo.root.get(".yot");
  EXPECT_EQ(repo.run(files), "");
  EXPECT_EQ(repo.root.get(".yot"), before);
}

TEST(SubmanifestAdvice, DriftWithAutoRetuneRepins) {
  std::vector<std::string> keep;
  const auto files = namesOf(3000, keep);
  const auto drift = sm::driftCheck(files, 1, artifact::HashAlgo::sha3_256);
  ASSERT_TRUE(drift) << "k=1 is far from the optimum for 3000 names";
  // Retuning is on, so no question is asked: the drift line, the re-pin and the note come out in
  // one run.
  AdviceRepo repo(1, true);
  const std::string k = std::to_string(drift->recommended.k);
  EXPECT_EQ(repo.run(files), "submanifest-k has drifted from 1 to " + k + " (" + formatMargin(drift->margin_pct) +
                                 "% read-cost improvement)\nsubmanifest-k: 1 -> " + k + "\n" +
                                 std::string(kRetuneNote));
  logstore::Config want = repo.cfg;
  want.submanifest_k = drift->recommended.k;
  // The new k and the settled shape are both recorded. With k alone, the next run would have to
  // price the same files again.
  want.submanifest_settled_cost_shape = sm::costShapeDigest(files);
  EXPECT_EQ(newest(repo.root), want);
  EXPECT_EQ(repo.run(files), "") << "the shape is settled at the new k";
}

TEST(SubmanifestAdvice, RememberedVerdictRoundTripsAndRefusesDamage) {
  RememberedDrift d;
  // The bytes run 0, 7, 14 and onwards, so a shifted or swapped byte in the encoding would show.
  for (size_t i = 0; i < d.shape.size(); ++i) d.shape[i] = static_cast<uint8_t>(i * 7);
  d.pinned_k = 1;
  d.recommended_k = 8;
  d.margin_pct = 98.39621249705719;
  const std::string bytes = encodeRememberedDrift(d);
  const auto back = decodeRememberedDrift(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->shape, d.shape);
  EXPECT_EQ(back->pinned_k, 1);
  EXPECT_EQ(back->recommended_k, 8);
  // The margin is compared as the text a user would see. A value with this many digits reveals
  // precision lost in the encoding.
  EXPECT_EQ(formatMargin(back->margin_pct), formatMargin(d.margin_pct));
  std::string flipped = bytes;
  flipped[33] ^= 1;
  // Each damaged form differs by the least step: nothing at all, one byte short, one byte over,
  // and one flipped bit at the right length. The last must be refused by the content, since its
  // length is correct.
  for (const std::string& bad : {std::string(), bytes.substr(0, bytes.size() - 1), bytes + "x", flipped})
    EXPECT_FALSE(decodeRememberedDrift(bad)) << bad.size();
}

// Unanswered advice is priced once per file-set shape and pinned k; later
// commits of that shape take the remembered verdict, and any other shape,
// or a sidecar that does not read, is priced anew.
TEST(SubmanifestAdvice, UnansweredVerdictIsRememberedForItsShape) {
  if (isatty(0)) GTEST_SKIP() << "the advice would ask on this terminal";
  std::vector<std::string> keep;
  const auto files = namesOf(3000, keep);
  const auto drift = sm::driftCheck(files, 1, artifact::HashAlgo::sha3_256);
  ASSERT_TRUE(drift);
  const auto line = [](unsigned to, double margin) {
    return "submanifest-k has drifted from 1 to " + std::to_string(to) + " (" + formatMargin(margin) +
           "% read-cost improvement)\n";
  };
  AdviceRepo repo(1, false);
  const std::string priced = line(drift->recommended.k, drift->margin_pct);
  EXPECT_EQ(repo.run(files), priced);
  // The answer repeats as long as nobody acts on it; remembering a verdict saves the pricing but
  // does not silence the advice.
  EXPECT_EQ(repo.run(files), priced) << "the same advice again";
  const auto kept = decodeRememberedDrift(repo.root.get(".yot-cache/drift"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->shape, sm::costShapeDigest(files));
  EXPECT_EQ(kept->recommended_k, drift->recommended.k);
  // A verdict planted for this shape is what the advice then says: nothing
  // was priced.
  RememberedDrift planted = *kept;
  planted.recommended_k = 7;
  planted.margin_pct = 42.5;
  repo.root.put(".yot-cache/drift", encodeRememberedDrift(planted));
  EXPECT_EQ(repo.run(files), line(7, 42.5));
  // Another shape is priced, and its verdict replaces the old one.
  std::vector<std::string> keep2;
  const auto more = namesOf(3001, keep2);
  const auto drift2 = sm::driftCheck(more, 1, artifact::HashAlgo::sha3_256);
  ASSERT_TRUE(drift2);
  // The sidecar still holds the planted 7 for the shorter list. Its shape does not match 3001
  // names, so it must be passed over and then overwritten.
  EXPECT_EQ(repo.run(more), line(drift2->recommended.k, drift2->margin_pct));
  EXPECT_EQ(decodeRememberedDrift(repo.root.get(".yot-cache/drift"))->shape, sm::costShapeDigest(more));
  // Damaged: priced again.
  std::string damaged = encodeRememberedDrift(planted);
  // The planted verdict is for the shape of `files`, so undamaged it would give 7 and 42.5 again.
  // Getting the priced line instead shows that the damage was noticed and the advisory fell back
  // to pricing.
  damaged[0] ^= 1;
  repo.root.put(".yot-cache/drift", damaged);
  EXPECT_EQ(repo.run(files), priced);
  // Nothing of this is in the store.
  EXPECT_EQ(newest(repo.root), repo.cfg);
}

TEST(SubmanifestAdvice, SkippedWithoutTreeOrWhenAskedNot) {
  std::vector<std::string> keep;
  const auto files = namesOf(3000, keep);
  // k = 1 with retuning on would normally speak and pin anew, as the test above shows, so silence
  // here comes from the skip conditions alone.
  AdviceRepo repo(1, true);
  const std::string before = repo.root.get(".yot");
  EXPECT_EQ(repo.run(files, true), "");
  Capture c;
  // This check-in made no tree and has no k, so even with retuning on there is nothing to weigh.
  commitSubmanifestAdvice(repo.root.fd(), c.s, files, std::nullopt, false, std::nullopt, true, false);
  c.flush();
  EXPECT_EQ(c.out + c.err, "");
  EXPECT_EQ(repo.root.get(".yot"), before);
}

// ---- the commit verb over a generated tree -------------------------------------

std::string cardsText(std::span<const artifact::FCard> cards) {
  std::string s;
  for (const auto& c : cards)
    s += std::string(c.filename) + " " + std::string(c.hash.value_or("-")) + " " + std::string(c.perm.value_or("")) +
         "\n";
  return s;
}

// Every node the manifest's S cards reach, parsed by the reader: leaves hold
// F cards only, interior nodes S cards only. Returns the number of nodes.
size_t readNodes(logstore::LogStore& log, std::span<const artifact::SCard> s, std::set<std::string>& seen) {
  size_t n = 0;
  for (const auto& card : s) {
    const std::string name(card.hash);
    // Equal subtrees share one node under one hash. Counting a name the first time makes the
    // result the number of distinct nodes, which the caller compares with the builder's list.
    if (!seen.insert(name).second) continue;
    auto rid = log.lookup(digest::fromHex(name).value());
    EXPECT_TRUE(rid) << name;
    if (!rid) continue;
    auto bytes = log.content(*rid).value();
    EXPECT_TRUE(bytes);
    // A node is stored under the SHA3-256 of its own bytes, so hashing the content must give back
    // the name in the card.
    EXPECT_EQ(digest::hex(digest::Algo::sha3_256, *bytes), name);
    auto node = artifact::parse(*bytes);
    EXPECT_TRUE(node) << name;
    if (!node) continue;
    ++n;
    // The two tests differ when exactly one list is filled, so a node with both kinds fails, and
    // so does an empty one.
    EXPECT_TRUE(node->s.empty() != node->f.empty()) << "a node mixes F and S cards";
    // The card for a node carries the first name found in it, at interior levels as well as at the
    // leaves.
    EXPECT_EQ(node->s.empty() ? node->f.front().filename : node->s.front().filename, card.filename);
    // A leaf has no S cards, so the recursion ends there with 0.
    n += readNodes(log, node->s, seen);
  }
  return n;
}

TEST(SubmanifestCommit, TenThousandFileTreeReadsBackAsTheFlatManifest) {
  Checkout co;
  std::vector<std::string> paths;
  // 40 directories of 250 files each give the 10,000 paths checked below.
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "dir" + std::to_string(d);
    ASSERT_TRUE(io::mkdirAt(co.root.fd(), dir, 0755));
    for (int f = 0; f < 250; ++f) paths.push_back(dir + "/file" + std::to_string(f) + ".txt");
  }
  // Sorting is by bytes, so dir10 comes before dir2. The contents are numbered after the sort,
  // which gives each file its own text and hash.
  std::sort(paths.begin(), paths.end());
  for (size_t i = 0; i < paths.size(); ++i) co.root.put(paths[i], "content of " + std::to_string(i) + "\n");
  ASSERT_EQ(paths.size(), 10000u);
  testutil::setCheckout(co.root, "", paths);
  logstore::Config cfg;
  cfg.project_code = "p";
  cfg.enable_submanifests = true;
  cfg.submanifest_k = 5;
  storeWith(co.root, cfg);

  // The tree-shaped check-in.
  Capture first;
  ASSERT_EQ(co.commit(first, {"-m", "tree", "--no-submanifest-advice", "-q"}), cli::Exit::ok) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string tree_name = co.current();

  // Emission off: the same files as a flat manifest, on top of the tree.
  cfg.enable_submanifests = false;
  ASSERT_TRUE(submanifestWrite(co.root.fd(), false, std::nullopt, SettledShapeChange::unchanged(), first.we));
  Capture second;
  // No file has changed since the tree commit, so --allow-empty is needed for the check-in to go
  // through; the form of the manifest is what differs.
  ASSERT_EQ(co.commit(second, {"-m", "flat", "--allow-empty", "-q"}), cli::Exit::ok) << second.err;
  const std::string flat_name = co.current();

  auto f = logstore::openStoreFileAppend(co.root.fd(), ".yot", false).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  // The tree commit set the flag, and it must survive the later write that switched the emission
  // off.
  EXPECT_TRUE(log.readConfig().value()->config.seen_submanifest);

  artifact::Manifest tree = co.manifest(tree_name, log);
  ASSERT_FALSE(tree.s.empty());
  EXPECT_TRUE(tree.f.empty());
  EXPECT_FALSE(tree.b);
  EXPECT_TRUE(tree.r) << "the R card is kept with a tree";
  const artifact::Manifest flat = co.manifest(flat_name, log);
  EXPECT_TRUE(flat.s.empty());
  EXPECT_FALSE(flat.b);
  ASSERT_EQ(flat.f.size(), 10000u);
  // The R checksum speaks for the files and not for the card layout, so the tree and the flat form
  // must agree on it.
  EXPECT_EQ(flat.r->checksum, tree.r->checksum);

  std::set<std::string> seen;
  const size_t nodes = readNodes(log, tree.s, seen);
  // Building from the flat cards at the same k of 5 must give as many nodes as were reached
  // through the stored tree.
  const auto build = buildFullTree(flat.f, 5);
  ASSERT_TRUE(build);
  EXPECT_EQ(nodes, build->subs.size());

  // Flattening walks the stored nodes and fills `flattened`, which has to match the flat manifest
  // card for card.
  ASSERT_TRUE(repository::Repository::flattenTreeFromLog(log, tree));
  ASSERT_TRUE(tree.flattened);
  EXPECT_EQ(cardsText(*tree.flattened), cardsText(flat.f));
}

TEST(SubmanifestCommit, OneEditAppendsOnlyThePathToTheRoot) {
  Checkout co;
  std::vector<std::string> paths;
  // The names run from f1000 to f1599, all of one length, so they are made in sorted order and
  // f1300, edited later, lies in the middle.
  for (int i = 0; i < 600; ++i) paths.push_back("f" + std::to_string(1000 + i));
  for (const auto& p : paths) co.root.put(p, p + "\n");
  testutil::setCheckout(co.root, "", paths);
  logstore::Config cfg;
  cfg.enable_submanifests = true;
  cfg.submanifest_k = 3;
  storeWith(co.root, cfg);
  Capture c;
  ASSERT_EQ(co.commit(c, {"-m", "one", "--no-submanifest-advice", "-q"}), cli::Exit::ok) << c.err;
  // The store is opened anew for each count, so entries the commit verb wrote through its own
  // handle are seen.
  const auto count = [&] {
    auto f = logstore::openStoreFileAppend(co.root.fd(), ".yot", false).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    return log.entryCount();
  };
  const size_t before = count();
  co.root.put("f1300", "changed\n");
  ASSERT_EQ(co.commit(c, {"-m", "two", "--no-submanifest-advice", "-q"}), cli::Exit::ok) << c.err;
  const size_t appended = count() - before;

  auto f = logstore::openStoreFileAppend(co.root.fd(), ".yot", false).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  artifact::Manifest m = co.manifest(co.current(), log);
  ASSERT_FALSE(m.s.empty());
  std::set<std::string> seen;
  const size_t nodes = readNodes(log, m.s, seen);
  // The blob, the manifest and the changed nodes (a leaf and the interior
  // nodes above it): far fewer than the whole tree.
  EXPECT_GE(appended, 3u);
  // The 2 stands for the blob and the manifest. With 100 nodes, say, the bound is 52, so at most
  // 49 nodes may be new; rewriting the whole tree would break it.
  EXPECT_LT(appended, 2 + nodes / 2) << "nodes " << nodes;
}

}  // namespace
}  // namespace yot::commit
