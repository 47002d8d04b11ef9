// The frames feed's parts below the verb: the cursor and the token a poll
// hands back, the batch of artifacts waiting to be written, and their
// verification on worker threads.
//
// A consumer holds two values between polls: the cursor (how many entries
// of the store's persisted order it has consumed) and the token (the log
// key of the store prefix those entries stood in). Both are opaque to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "store/logstore.hpp"

namespace yot::history {

// A batch is written when it holds this many jobs, or when its bytes reach
// kFrameBatchBytes (the job that crossed the mark included).
inline constexpr size_t kFrameBatchJobs = 256;
inline constexpr uint64_t kFrameBatchBytes = uint64_t{16} << 20;
// At most this many strides verify one batch (the calling thread's
// included).
inline constexpr unsigned kMaxFrameWorkers = 8;

// A cursor: an unsigned 64-bit decimal, digits only.
std::optional<uint64_t> parseCursor(std::string_view text);
// A token: four decimal fields joined by "-", the first three unsigned
// 64-bit, the last unsigned 32-bit.
std::optional<logstore::LogStore::LogKey> parseToken(std::string_view text);
// The token of a log key, appended to `out`.
void appendToken(std::string& out, const logstore::LogStore::LogKey& key);

// One artifact waiting in the batch. `ok` and `oom` are written by exactly
// one thread, the one verifying the job's stride.
struct FrameJob {
  unsigned hex_len = 0;  // 40 or 64
  std::string bytes;     // the artifact's full plaintext
  std::array<char, 64> hex_buf{};
  bool ok = false;
  // The verification ran out of memory: not a verdict on the bytes.
  bool oom = false;

  std::string_view hex() const { return {hex_buf.data(), hex_len}; }
  // Fills the name from a raw digest (20 or 32 bytes).
  void setName(std::string_view digest);
};

// The processors to verify on: `allowed` (the affinity mask's count)
// capped at kMaxFrameWorkers; 1 below 2 or when it could not be read.
unsigned framesWorkerCount(std::optional<unsigned> allowed);
// The same for this process.
unsigned framesWorkerCount();

// Verifies jobs `first`, `first + step`, ... of `jobs`: `ok` is whether the
// bytes hash to the name. Never throws; a job whose hashing ran out of
// memory is left not ok with `oom` set.
void framesVerifyStride(std::span<FrameJob> jobs, size_t first, size_t step) noexcept;

// Verifies every job of the batch on min(workers, n) strides: threads for
// strides 1 and up, the calling thread for stride 0 and for every stride
// whose thread could not be started. `startable` caps the threads started
// (tests: a start that fails). Every thread is joined before this returns.
// Returns the number of strides used.
unsigned framesVerifyBatch(std::span<FrameJob> jobs, unsigned workers,
                           size_t startable = SIZE_MAX);

// What writing a batch came to.
enum class FlushOutcome : uint8_t {
  written,      // every job, and standard output took them
  bad_hash,     // jobs before `bad` written; `bad` does not hash to its name
  out_of_memory,  // jobs before `bad` written; verifying `bad` ran out of memory
  write_failed,   // standard output refused a write or the flush
};
struct FlushResult {
  FlushOutcome outcome = FlushOutcome::written;
  size_t bad = 0;  // the failing job
};

// Verifies the batch, then writes, in job order, each job as "artifact
// NAME SIZE", a line feed, its bytes and a line feed, stopping before the
// first job that failed; and flushes standard output. Every write and the
// flush are checked: a failure stops at once.
FlushResult framesFlushBatch(cli::Writer& out, std::span<FrameJob> jobs, unsigned workers);


// The last frames run, written by its calling thread only, for the line
// the program entry writes when YOT_FRAMES_STATS is set: the worker count,
// the batches flushed and the most strides one flush used.
struct FramesStats {
  unsigned workers = 0;
  uint64_t flushes = 0;
  unsigned peak_strides = 0;
};
inline FramesStats frames_stats;

}  // namespace yot::history
