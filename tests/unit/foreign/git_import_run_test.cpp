// The import driver and transaction in-process, over an exporter that
// serves a fixed stream: every hook point's failure leaves nothing at the
// destination and removes the staging directory (only a failed flush of
// the parent after the rename leaves the complete destination); the
// checks between ingestion and publication fail with their own errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_import_transaction.hpp"
#include "foreign/git_harness.hpp"
#include "foreign/git_import_staged.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"
#include "store/publication.hpp"

namespace yot::git::git_import_cli {
namespace {

namespace gfe = git_fast_export;
namespace gt = git_import_impl::testing;
namespace staged = git_import_verify::testing;
using FP = publication::PublicationHooks::FailurePoint;

// Runs the whole import in-process and checks its exit code, its two output streams, the hook
// points it passed and what is left on disk. An ImportRun owns a scratch directory and wires the
// fake exporter, the observer and the probes into one request; a test adjusts those members first,
// then calls go() once, then reads the results. The observer records the points and can also
// damage the staging directory at a chosen one. The stream below holds three blobs and two commits
// on main; no commit refers to mark :3, which gives a test a blob it can declare droppable.
constexpr std::string_view kStream =
    "feature done\n"
    "blob\nmark :1\ndata 6\nalpha\n\n"
    "blob\nmark :2\ndata 5\nbeta\n\n"
    "blob\nmark :3\ndata 7\norphan\n\n"
    "commit refs/heads/main\nmark :10\n"
    "author Ada <ada@example.com> 1700000000 +0000\n"
    "committer Cy <cy@example.com> 1700000000 +0000\n"
    "data 4\none\nM 100644 :1 a.txt\nM 100644 :2 src/b.txt\n\n"
    "commit refs/heads/main\nmark :11\n"
    "author Ada <ada@example.com> 1700000060 +0000\n"
    "committer Cy <cy@example.com> 1700000060 +0000\n"
    "data 4\ntwo\nfrom :10\nM 100644 :2 c.txt\n\n"
    "done\n";

// An exporter that has already been started: its standard output is a
// fixed stream, its exit code is set by the test.
class FakeGit final : public ChildFactory {
 public:
  // in_ is built from the member stream_, not from the parameter, which has been moved from by
  // then. Members are initialized in declaration order, so stream_ must stay declared ahead of
  // in_.
  explicit FakeGit(std::string stream, uint8_t exit_code = 0) : stream_(std::move(stream)), in_(stream_) {
    exit_code_ = exit_code;
  }
  // Hands out a pointer to in_, so this object must outlive the pipes. commit_total is the count
  // in kStream and is not worked out from the stream: the text of MirrorStream has three commits
  // and is still announced with 2.
  Result<ExportPipes> startExport(std::string_view) override {
    ++starts;
    ExportPipes p;
    p.stdout = &in_;
    p.exit_code = exit_code_;
    p.detected_default_branch = "main";
    p.commit_total = 2;
    return p;
  }
  Result<void> terminate() override {
    ++terminations;
    return {};
  }
  Result<void> drainStderr() override { return {}; }
  Result<void> reap() override {
    ++reaps;
    return {};
  }
  int starts = 0, terminations = 0, reaps = 0;

 private:
  std::string stream_;
  gfe::BytesInput in_;
  uint8_t exit_code_ = 0;
};

// Sorted so that callers can compare against a literal list. A listing that fails is recorded as a
// test failure and then reads as an empty directory, so the caller carries on.
std::vector<std::string> entries(int dir) {
  auto names = io::listDir(dir);
  EXPECT_TRUE(names);
  std::vector<std::string> out = names ? *names : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

bool anyStaging(int dir) {
  for (const auto& n : entries(dir))
    if (n.starts_with(publication::kStagingPrefix)) return true;
  return false;
}

// Tells a test function each point that passed, with the staging
// directory open.
class PointObserver final : public publication::PublicationHooks::Observer {
 public:
  explicit PointObserver(int parent) : parent_(parent) {}
  void notify(FP point) override {
    // Recorded before the callback runs, so a point counts as passed even when the callback
    // damages something there and the import fails right after.
    seen.push_back(point);
    if (!at) return;
    for (const auto& n : entries(parent_)) {
      // Only staging directories reach the callback. Once the rename has taken the staging name
      // away, later points are still recorded but call nothing.
      if (!n.starts_with(publication::kStagingPrefix)) continue;
      auto dir = io::openAt(parent_, n, io::directory);
      ASSERT_TRUE(dir);
      at(point, dir->get());
    }
  }
  std::vector<FP> seen;
  std::function<void(FP, int)> at;

 private:
  int parent_;
};

struct Outcome {
  cli::Exit exit = cli::Exit::ok;
  std::string out, err;
};

// Member order matters: parent is opened from scratch.path and observer takes its descriptor from
// parent. Destruction runs the other way, so parent goes before the scratch directory it was
// opened in.
struct ImportRun {
  testgit::Scratch scratch;
  io::Fd parent;
  FakeGit git;
  PointObserver observer;
  publication::PublicationHooks hooks;
  TransactionProbes probes;
  Request request;

  explicit ImportRun(std::string stream = std::string(kStream), uint8_t exit_code = 0)
      : parent(*io::openAt(io::cwd, scratch.path.string(), io::directory)),
        git(std::move(stream), exit_code),
        observer(parent.get()) {
    // hooks points at a member of this same object, and request borrows the descriptor of parent,
    // so an ImportRun must stay where it was built.
    hooks.observer = &observer;
    request.source = "src";
    request.destination_name = "dst";
    request.destination_parent = parent.get();
    // Quiet by default, which lets the failure tests compare the whole error text exactly. Tests
    // that look for the progress lines turn it off.
    request.quiet = true;
  }
  Outcome go() {
    Outcome o;
    {
      // The writers point into o, so the inner block ends them before o is returned and its
      // strings are read.
      cli::Writer out(&o.out), err(&o.err);
      cli::Streams s{out, err};
      Dependencies deps{git, hooks, ImportLimits{}, &probes};
      o.exit = run(request, deps, s);
    }
    return o;
  }
  bool published() const { return io::openAt(parent.get(), "dst", io::directory).has_value(); }
  // A missing destination and an empty one both give an empty list; published() tells them apart.
  std::vector<std::string> destination() {
    auto d = io::openAt(parent.get(), "dst", io::directory);
    return d ? entries(d->get()) : std::vector<std::string>{};
  }
};

// What every failure but one leaves: no destination, no staging
// directory, the exporter reaped once.
void expectNothingLeft(ImportRun& r) {
  EXPECT_FALSE(r.published());
  EXPECT_FALSE(anyStaging(r.parent.get()));
  EXPECT_EQ(r.git.reaps, 1);
}

// The order is the durability rule. The raw store and the map are flushed, synced and closed
// before the packed store is created; the raw generation is discarded only after all three verify
// points; the staging directory is synced before the rename, and the parent after it. Generic
// points such as rename_no_replace are not listed, since what passes is the before and after pair.
const std::vector<FP> kEveryPointInOrder = {
    FP::create_store,
    FP::capture_drop_set,
    FP::before_flush_map,
    FP::after_flush_map,
    FP::before_flush_store,
    FP::after_flush_store,
    FP::before_sync_store,
    FP::after_sync_store,
    FP::before_sync_map,
    FP::after_sync_map,
    FP::before_close_store,
    FP::after_close_store,
    FP::before_close_map,
    FP::after_close_map,
    FP::create_packed_store,
    FP::before_pack,
    FP::after_pack,
    FP::before_sync_packed_store,
    FP::after_sync_packed_store,
    FP::before_close_packed_store,
    FP::after_close_packed_store,
    FP::verify_raw_store,
    FP::verify_store,
    FP::verify_map,
    FP::before_discard_raw_generation,
    FP::after_discard_raw_generation,
    FP::before_sync_temporary_directory,
    FP::after_sync_temporary_directory,
    FP::before_rename_no_replace,
    FP::after_rename_no_replace,
    FP::sync_parent_after_publish,
};

TEST(GitImportRun, PublishesPassingEveryPointInOrder) {
  // Both settings must pass the same points: the map is written and verified either way, and
  // provenance only decides whether the map and refs are among the published files.
  for (bool provenance : {false, true}) {
    SCOPED_TRACE(provenance);
    ImportRun r;
    r.request.provenance = provenance;
    r.request.quiet = false;
    const Outcome o = r.go();
    ASSERT_EQ(o.exit, cli::Exit::ok) << o.err;
    EXPECT_EQ(o.out, "dst\n");
    EXPECT_EQ(r.observer.seen, kEveryPointInOrder);
    std::vector<std::string> want = {".yot", ".yot-cache", ".yot-checkout"};
    if (provenance) want = {".yot", ".yot-cache", ".yot-checkout", ".yot-import-map.jsonl", "refs"};
    EXPECT_EQ(r.destination(), want);
    EXPECT_FALSE(anyStaging(r.parent.get()));
    EXPECT_EQ(r.git.starts, 1);
    EXPECT_EQ(r.git.reaps, 1);
    EXPECT_EQ(r.git.terminations, 0);
    EXPECT_NE(o.err.find("import-git: packed 8 artifacts into "), std::string::npos) << o.err;
    // The orphan blob does not count as a drop: being unreferenced is not enough, it would have to
    // be a mirror file.
    EXPECT_NE(o.err.find(" (dropped 0 mirror artifacts)\n"), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with("import-git: imported 'src'\n")) << o.err;
  }
}

TEST(GitImportRun, AFailureAtEveryPointLeavesNothing) {
  // Walks the enumerators by value, from 0 up to rename_no_replace, so a point numbered above that
  // one would not be tried. The lookup further down also needs each value in the range to answer
  // to a listed point.
  for (uint8_t p = 0; p <= static_cast<uint8_t>(FP::rename_no_replace); ++p) {
    const FP point = static_cast<FP>(p);
    SCOPED_TRACE(p);
    ImportRun r;
    r.hooks.fail_at = point;
    const Outcome o = r.go();
    EXPECT_EQ(o.exit, cli::Exit::failure);
    EXPECT_EQ(o.out, "");
    if (point == FP::sync_parent_after_publish) {
      EXPECT_EQ(o.err, "import-git: destination 'dst' was published but parent-directory durability is uncertain\n");
      // The .yot-cache of a successful run is absent here: the caches are written after the parent
      // sync, so a failure at that sync ends the run without them. The exit code is still a
      // failure although the destination is complete.
      EXPECT_EQ(r.destination(), (std::vector<std::string>{".yot", ".yot-checkout"}));
      EXPECT_FALSE(anyStaging(r.parent.get()));
      continue;
    }
    EXPECT_EQ(o.err, "import-git: import failed: InjectedPublicationFailure\n");
    expectNothingLeft(r);
    // Only the points before the failing one passed (a generic point
    // fails at the "before" point that answers to it).
    auto at = std::find_if(kEveryPointInOrder.begin(), kEveryPointInOrder.end(),
                           [&](FP q) { return q == point || publication::genericPointOf(q) == point; });
    ASSERT_NE(at, kEveryPointInOrder.end());
    // The failing point itself is not recorded. With fail_at set to verify_store, for instance,
    // seen holds the 22 points before it, ending with verify_raw_store; with create_store it is
    // empty.
    EXPECT_EQ(r.observer.seen, std::vector<FP>(kEveryPointInOrder.begin(), at));
  }
}

TEST(GitImportRun, ExporterFailures) {
  const std::string whole(kStream);
  // Ends just ahead of the second commit, so what remains is well formed but has no closing
  // "done", which the leading "feature done" makes mandatory.
  const std::string cut = whole.substr(0, whole.find("commit refs/heads/main\nmark :11"));
  struct Case {
    std::string stream;
    uint8_t exit_code;
    std::string line;
  } cases[] = {
      // A complete stream from a git that then failed.
      {whole, 3, "import-git: import failed: GitExportFailed\n"},
      // A broken stream: git's own failure explains it.
      {cut, 128, "import-git: import failed: GitExportFailed\n"},
      // A broken stream from a git that says it succeeded.
      {cut, 0, "import-git: import failed: MissingDone\n"},
      // The engine's refusal, with its explanation.
      {"feature done\nblob\nmark :1\ndata 2\nx\n\ncommit refs/heads/main\nmark :2\n"
       "author Cy <cy@example.com> 1700000000 +0000\ncommitter Cy <cy@example.com> 1700000000 +0000\n"
       "data 2\nm\nM 100644 :1 .git/x\n\ndone\n",
       0, "import-git: import failed: ReservedPath\nimport-git: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ImportRun r(c.stream, c.exit_code);
    const Outcome o = r.go();
    EXPECT_EQ(o.exit, cli::Exit::failure);
    // Only a prefix is compared, because the refusal case goes on with an explanation whose
    // wording is not fixed here.
    EXPECT_TRUE(o.err.starts_with(c.line)) << o.err;
    EXPECT_EQ(o.out, "");
    expectNothingLeft(r);
    // The exit code and the stream are judged before the drop set is captured, so a bad export
    // never gets as far as flushing or packing.
    EXPECT_TRUE(std::find(r.observer.seen.begin(), r.observer.seen.end(), FP::capture_drop_set) ==
                r.observer.seen.end());
  }
}

TEST(GitImportRun, SubmanifestNodesUnderAFlatImportFailBeforePacking) {
  ImportRun r;
  r.request.submanifest = git_import_impl::SubmanifestChoice::flat();
  // Sets the counter by hand after ingestion, since a flat import of this stream would not raise
  // it. The check must sit between this probe and the drop set, as only create_store has passed.
  r.probes.after_ingest = [](git_import_impl::Importer& imp) { imp.work.emitted_nodes = 1; };
  const Outcome o = r.go();
  EXPECT_EQ(o.err, "import-git: import failed: SubmanifestEmittedUnderFlatImport\n");
  expectNothingLeft(r);
  EXPECT_EQ(r.observer.seen, std::vector<FP>{FP::create_store});
}

// kStream and, on a root of its own, a proven Fossil mirror: f.txt and the
// three mirror files describing that check-in. The engine drops the three.
struct MirrorStream {
  // The manifest must agree with the commit built in text(): the same f.txt bytes and the same
  // kMirrorTime appear in both. uuid is computed from manifest, so it has to be declared after it.
  std::string manifest = staged::stagedMirrorManifest({{"f.txt", "fossil\n"}}, staged::kMirrorTime, "fossil root");
  std::string uuid = gt::sha3(manifest) + "\n";
  std::string tags = "branch trunk\ntag trunk\n";

  // The length counts the newline inside data but not the one added after it: blob(20, "fossil\n")
  // gives "blob", "mark :20", "data 7", the seven bytes, then an empty line.
  static std::string blob(int mark, std::string_view data) {
    return "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(data.size()) + "\n" +
           std::string(data) + "\n";
  }
  std::string text() const {
    // Cuts off the final "done" so that more commands can follow, and text() puts it back at the
    // end. Marks from 20 up avoid those of kStream, and the commit has no "from", which makes it a
    // root.
    std::string out(kStream.substr(0, kStream.size() - std::string_view("done\n").size()));
    out += blob(20, "fossil\n") + blob(21, manifest) + blob(22, uuid) + blob(23, tags);
    const std::string who = " <fo@example.com> " + std::to_string(staged::kMirrorTime) + " +0000\n";
    out += "commit refs/heads/fossil\nmark :24\nauthor Fo" + who + "committer Fo" + who +
           "data 9\nmirrored\nM 100644 :20 f.txt\nM 100644 :21 manifest\nM 100644 :22 manifest.uuid\n"
           "M 100644 :23 manifest.tags\n\ndone\n";
    return out;
  }
  std::vector<std::string> dropped() const {
    return {gt::sha3(manifest), gt::sha3(uuid), gt::sha3(tags)};
  }
};

TEST(GitImportRun, ThePackMustDropExactlyTheDropSet) {
  {
    const MirrorStream mirror;
    ImportRun r(mirror.text());
    r.request.quiet = false;
    const Outcome o = r.go();
    ASSERT_EQ(o.exit, cli::Exit::ok) << o.err;
    EXPECT_NE(o.err.find(" (dropped 3 mirror artifacts)\n"), std::string::npos) << o.err;
    auto dst = io::openAt(r.parent.get(), "dst", io::directory);
    ASSERT_TRUE(dst);
    auto file = logstore::openStoreFileRead(dst->get(), ".yot");
    ASSERT_TRUE(file);
    auto log = logstore::LogStore::openReadOnly(file->storage);
    ASSERT_TRUE(log);
    // The count in the message is not enough: the published store itself must lack the three names
    // and still hold f.txt and the ordinary blobs.
    for (const std::string& name : mirror.dropped()) EXPECT_FALSE(log->lookup(*digest::fromHex(name))) << name;
    EXPECT_TRUE(log->lookup(*digest::fromHex(gt::sha3("fossil\n"))));
    EXPECT_TRUE(log->lookup(*digest::fromHex(git_import_impl::digestBlob("alpha\n").name)));
  }
  // The unreferenced blob stands for a mirror file the engine left out.
  const std::string orphan = git_import_impl::digestBlob("orphan\n").name;
  auto plant = [&](git_import_impl::Importer& imp) {
    // A candidate with zero retained references is what belongs in the drop set. The orphan fits
    // because no commit of kStream names it.
    imp.mirror_candidates.insert(orphan);
    imp.mirror_retained_refs[orphan] = 0;
  };
  {
    // A filter that drops one name too few.
    ImportRun r;
    r.probes.after_ingest = plant;
    // Ignores the drop set it is given, so the orphan is still in the pack and the comparison
    // after packing has something to find.
    r.probes.pack_filter = [](const MirrorDropSet&) { return pack::keepAll(); };
    const Outcome o = r.go();
    EXPECT_EQ(o.err, "import-git: import failed: MirrorDropSetNotApplied\n");
    expectNothingLeft(r);
    // The comparison runs once the packed store is closed and ahead of verify_raw_store, so the
    // verifier is never reached.
    EXPECT_EQ(r.observer.seen.back(), FP::after_close_packed_store);
  }
}

TEST(GitImportRun, WhatTheFreezeCheckCannotRead) {
  // Each case damages the staging directory as the observer is told of a verify point, which comes
  // before the reading that the point is named after. The map and refs can be removed here even
  // though the default request does not publish them: they exist in staging until they have been
  // verified.
  struct Case {
    FP at;
    std::function<void(int)> damage;
    std::string lines;
  } cases[] = {
      // A torn final frame: durable generations must read back whole.
      {FP::verify_raw_store,
       [](int dir) {
         auto st = io::statAt(dir, ".yot-import-raw", false);
         auto fd = io::openAt(dir, ".yot-import-raw", io::read_write);
         // One byte short is enough: a partial last frame is reported as Corrupt and not skipped
         // as an unfinished append.
         ASSERT_TRUE(st && fd && io::truncate(fd->get(), st->size - 1));
       },
       "import-git: verifier: raw-store-unreadable: .yot-import-raw: Corrupt\n"
       "import-git: import failed: VerifierRawStoreUnreadable\n"},
      {FP::verify_raw_store,
       [](int dir) {
         auto fd = io::openAt(dir, ".yot-import-raw", io::read_write);
         ASSERT_TRUE(fd && io::truncate(fd->get(), 10));
       },
       "import-git: verifier: raw-store-unreadable: .yot-import-raw: Corrupt\n"
       "import-git: import failed: VerifierRawStoreUnreadable\n"},
      {FP::verify_store, [](int dir) { ASSERT_TRUE(io::unlinkAt(dir, ".yot")); },
       "import-git: verifier: packed-store-unreadable: .yot: FileNotFound\n"
       "import-git: import failed: VerifierPackedStoreUnreadable\n"},
      {FP::verify_store, [](int dir) { ASSERT_TRUE(io::unlinkAt(dir, ".yot-checkout")); },
       "import-git: import failed: MissingCheckout\n"},
      {FP::verify_map, [](int dir) { ASSERT_TRUE(io::unlinkAt(dir, ".yot-import-map.jsonl")); },
       "import-git: verifier: map-unreadable: .yot-import-map.jsonl: FileNotFound\n"
       "import-git: import failed: VerifierMapUnreadable\n"},
      {FP::verify_map,
       [](int dir) {
         // A directory under the expected name must be refused for its type, which gives another
         // reason than the missing file above.
         ASSERT_TRUE(io::unlinkAt(dir, ".yot-import-map.jsonl"));
         ASSERT_TRUE(io::mkdirAt(dir, ".yot-import-map.jsonl", 0700));
       },
       "import-git: verifier: map-unreadable: .yot-import-map.jsonl: NotRegularFile\n"
       "import-git: import failed: VerifierMapUnreadable\n"},
      {FP::verify_map, [](int dir) { ASSERT_TRUE(io::unlinkAt(dir, "refs")); },
       "import-git: verifier: ref-target-mismatch: refs: FileNotFound\n"
       "import-git: import failed: VerifierRefTargetMismatch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    ImportRun r;
    r.observer.at = [&](FP point, int dir) {
      // An ASSERT inside the damage only leaves that lambda, so the import runs on and the
      // comparison of the error text fails as well.
      if (point == c.at) c.damage(dir);
    };
    const Outcome o = r.go();
    EXPECT_EQ(o.exit, cli::Exit::failure);
    EXPECT_EQ(o.err, c.lines);
    expectNothingLeft(r);
  }
}

// The caches the import leaves (its warm-up is told which entries the
// verification found to be no card text) are byte for byte those that a
// first open derives from the published store alone.
TEST(GitImportRun, TheWarmUpWritesWhatAFirstOpenDerives) {
  ImportRun r;
  ASSERT_EQ(r.go().exit, cli::Exit::ok);
  const std::filesystem::path cache = r.scratch.path / "dst" / ".yot-cache";
  // Keyed by file name, so the order in which the directory is listed does not affect the
  // comparison.
  const auto members = [&] {
    std::map<std::string, std::string> m;
    for (const auto& e : std::filesystem::directory_iterator(cache)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      m[e.path().filename().string()] = bytes.str();
    }
    return m;
  };
  const auto warmed = members();
  // Guards against an empty comparison: without it, two runs that wrote no cache at all would
  // count as equal.
  ASSERT_TRUE(warmed.contains("repo"));
  // The caches must be gone before the open, or it could load the warmed files instead of deriving
  // its own.
  std::filesystem::remove_all(cache);
  {
    auto dst = io::openAt(r.parent.get(), "dst", io::directory);
    ASSERT_TRUE(dst);
    // Scoped so that the repository is destroyed before its cache files are read back.
    repository::Repository repo;
    ASSERT_TRUE(repo.open(dst->get(), false, repocache::LoadMode::full));
  }
  EXPECT_EQ(members(), warmed);
}

}  // namespace
}  // namespace yot::git::git_import_cli
