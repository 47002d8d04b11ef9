// A good staged import built in memory, as the import transaction leaves it
// for the verifier: the raw generation (the engine's artifacts, the branch
// controls and the configuration), the witness, the import map, the refs
// file, the drop set and the packed generation made from the raw one
// without the dropped mirror artifacts. The engine is released once the
// witness is taken; both generations are then reopened read-only from
// their bytes, as the verifier sees them on disk. Hooks damage the import
// afterwards: repack with another filter, flip a byte of a frame, append an
// artifact, edit the drop names or the witness.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_impl.hpp"
#include "foreign/git/git_import_verify.hpp"
#include "foreign/git_import_engine.hpp"
#include "maintenance/pack.hpp"
#include "store/mem_storage.hpp"

namespace yot::git::git_import_verify::testing {

namespace gi = git_import_impl;
namespace gt = git_import_impl::testing;
namespace gfe = git_fast_export;

// Blob marks of the default history.
enum StagedBlob : uint64_t {
  kLinesOne = 1,  // a.txt in the root
  kLinesTwo,      // a.txt in the second commit
  kLinesThree,    // a.txt on main after the branch
  kLinesFour,     // a.txt in the merge
  kBeta,          // b.txt, never changed
  kSide,          // c.txt, made on the branch
  kFossilFile,    // f.txt, the mirrored check-in's one file
  kMirrorManifest,
  kMirrorUuid,
  kMirrorTags,
};
// Commit marks, in stream order (the witness's commit order).
enum StagedCommit : uint64_t { kRoot = 100, kSecond, kBranch, kMainThree, kMerge, kMirror, kTagMark };
inline constexpr size_t kRootIndex = 0, kSecondIndex = 1, kBranchIndex = 2, kMainThreeIndex = 3, kMergeIndex = 4,
                        kMirrorIndex = 5;
inline constexpr int64_t kMirrorTime = gt::kT0 + 360;

// A text of 200 numbered lines with line `changed` (if any) reworded: the
// versions of a.txt differ in one line, so that both generations store
// them as deltas.
inline std::string stagedLines(int changed) {
  std::string out;
  for (int i = 0; i < 200; ++i) {
    out += "line " + std::to_string(i) + " of a file that changes a little in every version";
    if (i == changed) out += " (changed here)";
    out += '\n';
  }
  return out;
}

// A Git object id made of one repeated digit.
inline std::string stagedOid(char digit) { return std::string(40, digit); }

// The check-in manifest a Fossil mirror of a root commit carries: its files
// (path and content, in path order), no parent, the commit's committer
// time.
inline std::string stagedMirrorManifest(const std::vector<std::pair<std::string, std::string>>& files, int64_t time,
                                        std::string_view comment) {
  artifact::Manifest m;
  m.c = artifact::CCard{comment};
  m.d = artifact::DCard{m.keep(gi::formatWriterTimestamp(time).value())};
  for (const auto& [path, content] : files)
    m.f.push_back(artifact::FCard{m.keep(path), m.keep(gt::sha3(content)), {}, {}, {}});
  m.u = artifact::UCard{"alice"};
  return artifact::create(m);
}
// The default history's: the mirror commit's f.txt.
inline std::string stagedMirrorManifest() {
  return stagedMirrorManifest({{"f.txt", "fossil\n"}}, kMirrorTime, "fossil root");
}

// The blobs of the default history by mark.
inline std::map<uint64_t, std::string> stagedBlobs() {
  const std::string manifest = stagedMirrorManifest();
  return {{kLinesOne, stagedLines(-1)},
          {kLinesTwo, stagedLines(50)},
          {kLinesThree, stagedLines(120)},
          {kLinesFour, stagedLines(180)},
          {kBeta, "beta\n"},
          {kSide, "side\n"},
          {kFossilFile, "fossil\n"},
          {kMirrorManifest, manifest},
          {kMirrorUuid, gt::sha3(manifest) + "\n"},
          {kMirrorTags, "branch trunk\ntag trunk\n"}};
}

// The default history:
//   root (main)     a.txt and b.txt
//   second (main)   a.txt changed
//   branch          c.txt added on refs/heads/feature, from second
//   third (main)    a.txt changed, from second
//   merge (main)    third and branch, a.txt changed, c.txt taken
//   mirror          a root of its own on refs/heads/fossil: f.txt and the
//                   three files of a proven Fossil mirror of that check-in,
//                   left out of the check-in and, named by no stored tree,
//                   dropped by the pack (a child would keep them)
//   the annotated tag v1 on second, the lightweight tag light on the root.
inline std::vector<gfe::Event> stagedHistory() {
  using gt::commit;
  using gt::M;
  using gt::mk;
  std::vector<gfe::Event> events;
  for (auto& [mark, data] : stagedBlobs()) events.push_back(gt::blob(mark, data));
  events.push_back(commit({.mark = kRoot,
                           .commands = {M(kLinesOne, "a.txt"), M(kBeta, "b.txt")},
                           .message = "root\n",
                           .oid = stagedOid('1'),
                           .time = gt::kT0}));
  events.push_back(commit({.mark = kSecond,
                           .from = mk(kRoot),
                           .commands = {M(kLinesTwo, "a.txt")},
                           .message = "second\n",
                           .oid = stagedOid('2'),
                           .time = gt::kT0 + 60}));
  events.push_back(commit({.ref = "refs/heads/feature",
                           .mark = kBranch,
                           .from = mk(kSecond),
                           .commands = {M(kSide, "c.txt")},
                           .message = "branch\n",
                           .oid = stagedOid('3'),
                           .time = gt::kT0 + 120}));
  events.push_back(commit({.mark = kMainThree,
                           .from = mk(kSecond),
                           .commands = {M(kLinesThree, "a.txt")},
                           .message = "third\n",
                           .oid = stagedOid('4'),
                           .time = gt::kT0 + 180}));
  events.push_back(commit({.mark = kMerge,
                           .from = mk(kMainThree),
                           .merges = {mk(kBranch)},
                           .commands = {M(kLinesFour, "a.txt"), M(kSide, "c.txt")},
                           .message = "merge\n",
                           .oid = stagedOid('5'),
                           .time = gt::kT0 + 240}));
  events.push_back(commit({.ref = "refs/heads/fossil",
                           .mark = kMirror,
                           .commands = {M(kFossilFile, "f.txt"), M(kMirrorManifest, "manifest"),
                                        M(kMirrorUuid, "manifest.uuid"), M(kMirrorTags, "manifest.tags")},
                           .message = "mirrored\n",
                           .oid = stagedOid('7'),
                           .time = kMirrorTime}));
  events.push_back(gfe::Tag{"v1", kTagMark, mk(kSecond), stagedOid('6'),
                            gt::who("Tess Tagger", "tess@example.com", gt::kT0 + 300), "version one\n"});
  events.push_back(gfe::Reset{"refs/tags/light", mk(kRoot)});
  events.push_back(gfe::Done{});
  return events;
}

// The default history with `extra` records before its end.
inline std::vector<gfe::Event> stagedHistoryPlus(std::vector<gfe::Event> extra) {
  std::vector<gfe::Event> events = stagedHistory();
  events.pop_back();  // the end of the stream
  for (auto& e : extra) events.push_back(std::move(e));
  events.push_back(gfe::Done{});
  return events;
}

// What one verification gave: its result and everything it wrote.
struct Verdict {
  Result<void> result;
  std::string err;
};

struct StagedImport {
  // ---- as the transaction leaves them ----
  testutil::MemStorage raw_file;  // ".yot-import-raw"
  std::optional<logstore::LogStore> raw;
  testutil::MemStorage packed_file;  // ".yot"
  std::optional<logstore::LogStore> packed;
  gi::ImportWitness witness;
  std::string map;   // ".yot-import-map.jsonl"
  std::string refs;  // "refs"
  std::string checkout_branch;
  git_import_cli::MirrorDropSet drops;
  std::vector<std::string> drop_names;  // what the verifier is told; a copy of drops.names
  pack::PackStats stats;
  bool stored_submanifest = false;
  uint64_t checkin_shaped_blobs = 0;

  // Builds the raw generation from `events`, then packs it without the drop
  // set. Any failure is a test failure (check `ok`).
  explicit StagedImport(std::vector<gfe::Event> events = stagedHistory(),
                        const gi::UserOptions& options = gt::flatOptions()) {
    ok = build(std::move(events), options);
  }
  StagedImport(const StagedImport&) = delete;
  StagedImport& operator=(const StagedImport&) = delete;

  bool ok = false;

  // ---- the verification ----

  Input input() const {
    return Input{*raw, *packed, witness, drop_names, map, refs, kRefsHeader, checkout_branch, false};
  }
  // A whole run over a copy of the map that the verifier may empty once
  // it has read it, as the import transaction hands it over: every later
  // check, and every line, must do without those bytes.
  Verdict verify() const {
    Verdict v{{}, {}};
    std::string held = map;
    Input in = input();
    in.map = held;
    in.map_storage = &held;
    {
      cli::Writer w(&v.err);
      v.result = git_import_verify::verify(in, w);
    }
    return v;
  }

  // ---- looking things up ----

  // The artifact name of a blob of the default history.
  static std::string blobName(uint64_t mark) { return gt::sha3(stagedBlobs().at(mark)); }
  // The check-in name of the witnessed commit at `index`.
  const std::string& checkin(size_t index) const { return witness.commits.at(index).checkin; }
  // The raw digest of a hexadecimal name.
  static std::string digestOf(std::string_view name) { return *digest::fromHex(name); }
  // The rid of `name` in a store; 0 when it is not there.
  static logstore::Rid ridOf(const logstore::LogStore& store, std::string_view name) {
    return store.lookup(digestOf(name)).value_or(0);
  }
  // The name of the first non-phantom entry of `store` stored as a frame
  // of `kind` (in frame order); empty when none is.
  static std::string firstOfKind(const logstore::LogStore& store, logstore::FrameKind kind) {
    for (const logstore::Rid rid : store.ridsInPersistedOrder())
      if (store.kindOf(rid) == kind) return digest::toHex(store.hashOf(rid));
    return {};
  }

  // ---- damaging it ----

  // Packs the raw generation anew, leaving out exactly `dropped` (names).
  bool repack(const std::vector<std::string>& dropped) {
    pack::NameSet set;
    for (const std::string& name : dropped) set.add(digestOf(name));
    return packWith(set.filter());
  }
  // Packs anew without the drop set and without `extra` as well.
  bool repackAlsoDropping(const std::vector<std::string>& extra) {
    std::vector<std::string> all = drops.names;
    all.insert(all.end(), extra.begin(), extra.end());
    return repack(all);
  }
  // Packs anew with the drop set less `kept`.
  bool repackKeeping(std::string_view kept) {
    std::vector<std::string> all;
    for (const std::string& name : drops.names)
      if (name != kept) all.push_back(name);
    return repack(all);
  }
  // Inverts one byte of the payload of `name`'s frame in `file` (the store
  // `store` was opened over) and reopens that store from the damaged bytes.
  // `at` is the byte's position in the payload; by default its middle.
  bool flipPayloadByte(bool in_packed, std::string_view name, std::optional<uint64_t> at = std::nullopt) {
    logstore::LogStore& store = in_packed ? *packed : *raw;
    testutil::MemStorage& file = in_packed ? packed_file : raw_file;
    const logstore::Rid rid = ridOf(store, name);
    if (rid == 0) return false;
    const logstore::LogStore::Entry e = store.entry(rid);
    const uint64_t pos = e.offset + 22 + e.hash_len + at.value_or(e.payload_len / 2);
    if (pos >= file.data.size()) return false;
    file.data[pos] = static_cast<char>(~file.data[pos]);
    return reopen(in_packed);
  }
  // Appends `bytes` to a generation under `name` (by default the bytes'
  // SHA3-256 name) and reopens it. A name that is not the bytes' own
  // stores them raw under that name, as a damaged writer would.
  bool appendArtifact(bool in_packed, std::string_view bytes, std::optional<std::string> name = std::nullopt) {
    testutil::MemStorage& file = in_packed ? packed_file : raw_file;
    if (in_packed) packed.reset(); else raw.reset();
    {
      auto store = logstore::LogStore::open(file, 2);
      if (!store) return false;
      if (name) {
        if (!store->appendFrame(digestOf(*name), bytes, logstore::FrameKind::raw, 0)) return false;
      } else if (!store->putArtifact(digestOf(gt::sha3(bytes)), bytes)) {
        return false;
      }
      if (!store->commit()) return false;
    }
    return reopen(in_packed);
  }
  // Adds a shun row for `name` to a generation and reopens it.
  bool appendShun(bool in_packed, std::string_view name) {
    testutil::MemStorage& file = in_packed ? packed_file : raw_file;
    if (in_packed) packed.reset(); else raw.reset();
    {
      auto store = logstore::LogStore::open(file, 2);
      if (!store) return false;
      if (!store->putShun(digestOf(name), gt::kT0, "test") || !store->commit()) return false;
    }
    return reopen(in_packed);
  }
  // Opens a generation anew over its file's bytes.
  bool reopen(bool in_packed) {
    auto& slot = in_packed ? packed : raw;
    slot.reset();
    auto store = logstore::LogStore::openReadOnly(in_packed ? packed_file : raw_file);
    if (!store) return false;
    slot.emplace(std::move(*store));
    return true;
  }

 private:
  bool build(std::vector<gfe::Event> events, const gi::UserOptions& options) {
    auto engine = std::make_unique<gt::Engine>(options);
    if (!engine->feedAll(std::move(events))) return false;
    gi::Importer& imp = *engine->imp;
    // Finalisation into the raw generation: the controls under their SHA-1
    // names, then the configuration.
    auto finalized = imp.finalizeRefs(std::nullopt);
    if (!finalized) return false;
    for (const std::string& text : finalized->controls)
      if (!engine->log->putArtifact(digest::raw(digest::Algo::sha1, text), text)) return false;
    logstore::Config config;
    config.hash_policy = 2;
    config.default_branch = finalized->primary_branch;
    config.seen_submanifest = finalized->stored_submanifest;
    const auto* tree = std::get_if<gi::SubmanifestChoice::Tree>(&options.submanifest.value);
    config.enable_submanifests = tree != nullptr;
    config.submanifest_k = tree ? tree->k.value_or(5) : 0;
    if (!engine->log->putConfig(config)) return false;
    refs = git_import_cli::refsText(finalized->refs);
    checkout_branch = finalized->primary_branch;
    auto captured = git_import_cli::MirrorDropSet::capture(imp);
    if (!captured) return false;
    drops = std::move(*captured);
    drop_names = drops.names;
    witness = imp.captureWitness(*finalized);
    map = finalized->provenance_jsonl;
    stored_submanifest = finalized->stored_submanifest;
    if (!engine->log->commit()) return false;
    checkin_shaped_blobs = imp.workCounters().checkin_shaped_blobs;
    // The engine is gone before packing; the raw generation is read back
    // from its bytes.
    raw_file = testutil::MemStorage(engine->file.data);
    engine.reset();
    if (!reopen(false)) return false;
    return packWith(drops.filter());
  }

  bool packWith(const pack::Filter& filter) {
    packed.reset();
    packed_file = testutil::MemStorage();
    {
      auto dst = logstore::LogStore::open(packed_file, raw->hash_kind);
      if (!dst) return false;
      auto made = pack::packLog(*raw, *dst, filter, {});
      if (!made) return false;
      stats = *made;
    }
    return reopen(true);
  }
};

}  // namespace yot::git::git_import_verify::testing
