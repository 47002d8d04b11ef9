// The import engine over an in-memory raw generation, and the stream
// records its tests feed it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "foreign/git/git_import_impl.hpp"
#include "foreign/git/git_import_pump.hpp"
#include "store/log_tree_store.hpp"
#include "store/mem_storage.hpp"

namespace yot::git::git_import_impl::testing {

// Lets tests run the importer entirely in memory, and builds the events and expected text they
// compare against. An Engine stacks the stores and an Importer on one MemStorage. Tests either
// pass it events made by the helpers below or give importStream a captured export, which reaches
// the same Importer through the reader and consumeExport. Marks tie hand-made events together: a
// commit names its parents and blobs by the marks given to earlier events.
inline UserOptions flatOptions() {
  UserOptions o;
  o.submanifest = SubmanifestChoice::flat();
  return o;
}
inline UserOptions treeOptions(uint8_t k) {
  UserOptions o;
  o.submanifest = SubmanifestChoice::tree(k);
  return o;
}

// Each layer is built from a reference to the one declared before it. Members are destroyed in
// reverse order, so the importer goes first and the storage last; keep the declaration order.
struct Engine {
  testutil::MemStorage file;
  std::optional<logstore::LogStore> log;
  std::unique_ptr<log_tree_store::LogTreeStore> nodes;
  std::unique_ptr<sme::LogTreeStore> tree_store;
  std::unique_ptr<Importer> imp;

  explicit Engine(const UserOptions& o = flatOptions()) {
    log.emplace(std::move(*logstore::LogStore::open(file, 2)));
    nodes = std::make_unique<log_tree_store::LogTreeStore>(*log, 16u << 20, 4096);
    tree_store = std::make_unique<sme::LogTreeStore>(*nodes);
    auto made = Importer::init(*log, *tree_store, o);
    EXPECT_TRUE(made);
    imp = std::move(*made);
  }

  Result<void> feed(gfe::Event e) { return imp->ingest(e); }
  // Feeds every event; the first failure.
  Result<void> feedAll(std::vector<gfe::Event> events) {
    // Events before the failing one stay ingested, and those after it are not fed.
    for (auto& e : events)
      if (auto r = imp->ingest(e); !r) return r;
    return {};
  }
  // The stored bytes of an artifact name; empty when absent.
  std::string stored(std::string_view name) {
    // A failed load and an absent name both end as an empty string, so a caller cannot tell them
    // apart.
    auto b = imp->loadCandidateBytes(name);
    return b && *b ? **b : std::string();
  }
  // The index counts imported commits from zero, so a test whose marks run 1, 2, 3 finds mark 1 at
  // index 0.
  const ImportedObject& commit(size_t i) const { return imp->objects.at(i); }
};

inline gfe::Identity who(std::string name, std::string email, int64_t ts, int16_t zone = 0) {
  return {std::move(name), std::move(email), ts, zone};
}

inline constexpr int64_t kT0 = 1577934245;  // 2020-01-02T03:04:05Z

inline gfe::Event blob(uint64_t mark, std::string data, std::optional<std::string> oid = std::nullopt) {
  return gfe::Blob{mark, std::move(oid), std::move(data)};
}

// Tests fill this with designated initialisers, which C++ accepts only in declaration order, so
// moving a field breaks those callers.
struct CommitSpec {
  std::string ref = "refs/heads/main";
  uint64_t mark = 0;
  std::optional<gfe::ObjectRef> from = std::nullopt;
  std::vector<gfe::ObjectRef> merges = {};
  std::vector<gfe::FileCommand> commands = {};
  std::string message = "m\n";
  std::optional<std::string> oid = std::nullopt;
  int64_t time = kT0;
};
inline gfe::Event commit(CommitSpec s) {
  gfe::Commit c;
  c.ref = std::move(s.ref);
  c.mark = s.mark;
  c.original_oid = std::move(s.oid);
  // The author differs from the committer in name, zone and time (seven seconds earlier), so a
  // result built from the wrong identity shows up in a comparison.
  c.author = who("Ada Author", "ada@example.com", s.time - 7, -300);
  c.committer = who("Cy Committer", "cy@example.com", s.time, 60);
  c.message = std::move(s.message);
  c.from = std::move(s.from);
  c.merges = std::move(s.merges);
  c.commands = std::move(s.commands);
  return c;
}
inline gfe::ObjectRef mk(uint64_t m) { return gfe::ObjectRef::mark(m); }
inline gfe::FileCommand M(uint64_t blob_mark, std::string path, gfe::FileMode mode = gfe::FileMode::regular) {
  return gfe::Modify{mk(blob_mark), std::move(path), mode};
}
inline gfe::FileCommand D(std::string path) { return gfe::Delete{std::move(path)}; }

inline std::string sha3(std::string_view bytes) { return artifact::artifactName(artifact::HashAlgo::sha3_256, bytes); }
// Card text with its Z card.
inline std::string withZ(std::string text) {
  artifact::appendZCard(text);
  return text;
}
inline std::string hex(const std::array<uint8_t, 32>& d) {
  return digest::toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The export command the import runs, over the work tree `repo`.
inline std::string exportScript(const std::string& repo, const std::string& refs = "--all") {
  // Both arguments enter the shell text unquoted: `refs` may hold several words, but `repo` must
  // not contain spaces. The original ids are what let a test map a Git commit to its check-in.
  return "git -C " + repo + " fast-export " + refs +
         " --show-original-ids --mark-tags --signed-tags=strip --reencode=yes --use-done-feature";
}

// Feeds a captured stream through the reader and the pump.
inline Result<void> importStream(Engine& e, std::string_view stream, std::string* failure = nullptr) {
  gfe::BytesInput in(stream);
  gfe::Reader reader(in, gfe::Limits{});
  git_import_cli::LimitDiagnostic diag;
  git_import_cli::Progress quiet;
  quiet.quiet = true;
  auto r = git_import_cli::consumeExport(reader, *e.imp, UINT64_MAX, diag, quiet);
  if (r) return {};
  if (failure) *failure = std::string(git_import_cli::pumpErrorName(r.error()));
  // Only alternative 2 carries an Error that can be returned as it is. The others collapse into
  // Error::Storage, so a test that cares which one occurred has to pass `failure`.
  if (r.error().index() == 2) return std::unexpected(std::get<2>(r.error()));
  return std::unexpected(Error::Storage);
}

}  // namespace yot::git::git_import_impl::testing
