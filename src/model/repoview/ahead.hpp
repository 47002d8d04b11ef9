// The entries of a pass over the log read and parsed ahead of the linking,
// on worker threads. Reading, inflating, rebuilding deltas, the Z check and
// the card parse of one entry depend on nothing another entry's linking
// does, so workers prepare entries in the pass's order while the linking
// thread, which alone touches the memo, the view and the sink, takes them
// one after another. What the linking thread makes of an entry is what its
// own read of it would give: the same parse, the same absence, the same
// error at the same entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "artifact/artifact.hpp"
#include "model/repoview.hpp"
#include "store/logstore.hpp"

namespace yot::repoview {

// One entry as a worker prepared it.
struct PreparedEntry {
  enum class State : uint8_t {
    absent,         // no artifact a pass links (see `EntriesAhead`)
    parsed,         // `parsed` holds it
    failed,         // reading it gave `error`
    out_of_memory,  // the worker ran out of memory on it
  };
  State state = State::absent;
  logstore::Error error = logstore::Error::Corrupt;
  // A check-in or control artifact, and the length of the bytes it was
  // parsed from.
  std::optional<artifact::ImportedManifest> parsed;
  uint64_t len = 0;
  // What it holds while it waits to be taken, in bytes (see `held_bytes`).
  uint64_t held = 0;
};

struct AheadOptions {
  // Threads preparing entries; 0 leaves it to `derivationWorkers`.
  unsigned workers = 0;
  // Passes over fewer entries are read by the linking thread alone.
  size_t min_entries = 512;
  // Consecutive entries one worker claims at a time: the deltas of a run
  // rebuild one from the other through the worker's own cache.
  size_t run = 64;
  // Entries prepared and not yet taken, at most.
  size_t window = 1024;
  // Bytes the parsed entries waiting to be taken may hold: past them a
  // worker prepares nothing but the entry the linking thread waits for, so
  // they hold at most this plus one entry per worker. Well below the runs
  // the workers have claimed, the linking thread keeps waking workers held
  // back for the entry it wants.
  uint64_t held_bytes = uint64_t{32} << 20;
};

// The settings of `captureRecordsAhead` (tests narrow them to run workers
// over a few entries).
extern AheadOptions pass_ahead;

// Worker threads for a pass: one fewer than the processors this process
// may run on, at most 7; 0 on one processor or when the count is unknown.
unsigned derivationWorkers();

// Prepares the entries `rids` (non-phantom or phantom alike, in a rising
// frame order) ahead of their linking. A phantom, a shunned entry, one that
// does not parse and one of any kind but check-in and control come out
// absent; for the rest the worker reads the content as
// `LogStore::contentOfEntry` does (masked, through a cache of its own),
// parses it with `artifact::parseForImportOwned` and keeps the result. No
// exception leaves a worker. Nothing runs (every `take` gives null) for
// fewer than `min_entries` entries, without workers, or when the store's
// file offers no shared reads. While it lives the store must not change.
class EntriesAhead {
 public:
  EntriesAhead(const logstore::LogStore& log, std::span<const logstore::Rid> rids,
               const AheadOptions& options = {});
  ~EntriesAhead();
  EntriesAhead(const EntriesAhead&) = delete;
  EntriesAhead& operator=(const EntriesAhead&) = delete;

  // The entry of `rids[i]`, waiting until it is prepared; called for each
  // index in turn, from 0. Valid until the next call, which may reuse it.
  // Null when no worker prepares it: the caller reads the entry itself.
  PreparedEntry* take(size_t i);

  // Workers started.
  unsigned running() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// `captureRecords` with the entries read and parsed ahead on worker
// threads: the same records, and the same error at the same entry. Its
// peak memory is the sequential capture's plus the workers' caches and
// the budget above, so it serves a pass whose time matters more than its
// memory (the crosslink feed); opening a repository reads sequentially.
Result<void> captureRecordsAhead(const logstore::LogStore& log, uint64_t from_offset, uint64_t below_offset,
                                 std::string& sink);

}  // namespace yot::repoview
