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
  // A check-in or control artifact (or, with `AheadOptions::posts`, a forum
  // post), and the length of the bytes it was parsed from.
  std::optional<artifact::ImportedManifest> parsed;
  uint64_t len = 0;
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
  // Bytes of parsed entries waiting to be taken beyond which workers claim
  // nothing but the entry the linking thread waits for.
  uint64_t held_bytes = uint64_t{32} << 20;
  // Keep forum posts too (their notes are taken by the linking thread).
  bool posts = false;
};

// The settings of the passes of a derivation, an extension and a capture
// (tests narrow them to run workers over a few entries).
extern AheadOptions pass_ahead;

// False when no bytes that begin with `start` (their first two, or all of
// shorter bytes) are card text that `artifact::frameNoZ` frames, so that
// no parse takes them.
bool mayFrame(std::string_view start);

// Worker threads for a pass: one fewer than the processors this process
// may run on, at most 7; 0 on one processor or when the count is unknown.
unsigned derivationWorkers();

// Prepares the entries `rids` (non-phantom or phantom alike, in a rising
// frame order) ahead of their linking. A phantom, a shunned entry, an
// entry whose first bytes show it is no card text, one that does not
// parse and one of any kind but check-in and control (and forum post, when
// asked) come out absent; for the rest the worker reads the content as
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

}  // namespace yot::repoview
