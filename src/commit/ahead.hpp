// Work a commit of a large tree does off its main road: the parse of the new
// manifest that the repository cache takes once the check-in is durable, the
// delta index of the parent's manifest that the new manifest's put tries as
// its base, and the drift advisory's verdict on the new file list. Each runs on a thread of its own from the moment its
// input is known, while the main thread goes on with the check-in, and is
// waited for where its result is needed. Small inputs are not worth a
// thread: they are worked on where they are needed, as before.
//
// A worker reads only bytes that nobody writes while it runs and builds a
// value of its own; it touches nothing of the store. It never throws: a
// failure (memory included) leaves no result, and the caller does the work
// itself or goes without, as it would have. Every holder waits for its
// worker when it is destroyed, so that no thread outlives the verb,
// whichever way the verb returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "artifact/artifact.hpp"
#include "commit/submanifest.hpp"
#include "store/logstore.hpp"

namespace yot::delta {
struct BlockIndex;
}

namespace yot::commit {

// Inputs shorter than this are worked on where they are needed: below it
// a thread's start and the pages it touches cost about what it saves.
// Tests lower it to run the threaded road on small repositories.
inline std::atomic<size_t> ahead_min_bytes{size_t{256} << 10};
// The same for file lists: shorter ones are weighed where needed.
inline std::atomic<size_t> ahead_min_files{4096};

// The parse of the new check-in's manifest text, once it has been stored.
class ManifestParseAhead {
 public:
  // Takes the text over and starts parsing it on a thread when it is at
  // least `ahead_min_bytes` long. From here on only the worker touches it.
  explicit ManifestParseAhead(std::string&& text);
  ~ManifestParseAhead();
  ManifestParseAhead(const ManifestParseAhead&) = delete;
  ManifestParseAhead& operator=(const ManifestParseAhead&) = delete;

  // The parse of the text, as `artifact::parseForImportOwned` makes it (the
  // manifest holds the text): the worker's, waited for, when one ran;
  // otherwise made now. None when the parse fails or memory runs out, and
  // after the first call.
  std::optional<artifact::ImportedManifest> take();
  bool threaded() const { return started_; }

 private:
  void join();
  void parse();

  std::string text_;
  bool started_ = false;
  bool taken_ = false;
  std::optional<artifact::ImportedManifest> result_;
  std::thread worker_;
};

// The delta index of a large stored base, exactly the one the store would
// build for it.
class BaseIndexAhead {
 public:
  BaseIndexAhead() = default;
  ~BaseIndexAhead();
  BaseIndexAhead(const BaseIndexAhead&) = delete;
  BaseIndexAhead& operator=(const BaseIndexAhead&) = delete;

  // Starts indexing `bytes`, the stored bytes of the entry `rid`, on a
  // thread, when they are at least `ahead_min_bytes` long. `owner` keeps
  // them alive, and nobody writes them, until the index is handed over or
  // the holder is destroyed. Once per holder.
  void start(logstore::Rid rid, std::shared_ptr<const void> owner, std::string_view bytes);
  // Waits for the index and hands it to `log` (`LogStore::adoptBaseIndex`);
  // nothing when none was started or the build failed.
  void handTo(logstore::LogStore& log);
  bool threaded() const { return started_; }

 private:
  void join();

  logstore::Rid rid_ = 0;
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
  bool started_ = false;
  std::shared_ptr<const delta::BlockIndex> index_;  // the worker's
  std::thread worker_;
};

// The drift advisory's verdict (`weighDrift`) on a new check-in's file
// list, weighed on a thread while the check-in is stored.
class DriftAhead {
 public:
  DriftAhead() = default;
  ~DriftAhead();
  DriftAhead(const DriftAhead&) = delete;
  DriftAhead& operator=(const DriftAhead&) = delete;

  // Starts `weighDrift` over these arguments on a thread when the list has
  // at least `ahead_min_files` cards. The cards and the bytes they view
  // must stay unchanged, and `store_dir` open, until `take` or the
  // holder's end. Once per holder.
  void start(std::optional<int> store_dir, std::span<const artifact::FCard> files, uint8_t pinned_k,
             std::optional<CostShape> settled);
  // The worker's verdict, waited for; none when none was started, the
  // weighing ran out of memory, or after the first call.
  std::optional<DriftVerdict> take();
  bool threaded() const { return started_; }

 private:
  void join();

  bool started_ = false;
  std::optional<DriftVerdict> result_;  // the worker's
  std::thread worker_;
};

}  // namespace yot::commit
