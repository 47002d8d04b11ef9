/*
 * Parses and prints the values a poll carries, and turns a batch of artifacts into checked output.
 * A flush first verifies the whole batch, spread over threads that each write only their own jobs'
 * results, and after the join the calling thread alone writes the jobs in order.
 */
#include "history/frames.hpp"

#include <charconv>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"

namespace yot::history {

namespace {

// The digit check refuses signs and spaces, and from_chars reports a value too large for T, so
// 4294967296 fails as a uint32_t. Leading zeros pass: "007" is 7.
template <typename T>
std::optional<T> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint64_t> parseCursor(std::string_view text) { return decimal<uint64_t>(text); }

std::optional<logstore::LogStore::LogKey> parseToken(std::string_view text) {
  std::array<std::string_view, 4> f;
  size_t n = 0;
  for (size_t at = 0;;) {
    const size_t dash = text.find('-', at);
    // Tested before the store, so a fifth field is refused instead of written past the array. An
    // empty field, as in "1--3-4", gets through here and fails in decimal.
    if (n == f.size()) return std::nullopt;
    f[n++] = text.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (n != 4) return std::nullopt;
  auto end = decimal<uint64_t>(f[0]);
  auto count = decimal<uint64_t>(f[1]);
  auto last = decimal<uint64_t>(f[2]);
  auto crc = decimal<uint32_t>(f[3]);
  if (!end || !count || !last || !crc) return std::nullopt;
  return logstore::LogStore::LogKey{*end, *count, *last, *crc};
}

void appendToken(std::string& out, const logstore::LogStore::LogKey& key) {
  out += std::to_string(key.end);
  out += '-';
  out += std::to_string(key.frame_count);
  out += '-';
  out += std::to_string(key.last_frame_offset);
  out += '-';
  out += std::to_string(key.last_header_crc);
}

// Two digits per byte: 20 bytes give a length of 40. Input beyond 32 bytes is cut off, which keeps
// the writes inside hex_buf.
void FrameJob::setName(std::string_view digest) {
  hex_len = 0;
  for (unsigned char c : digest.substr(0, hex_buf.size() / 2)) {
    hex_buf[hex_len++] = digest::hexDigit(c >> 4);
    hex_buf[hex_len++] = digest::hexDigit(c);
  }
}

unsigned framesWorkerCount(std::optional<unsigned> allowed) {
  if (!allowed || *allowed < 2) return 1;
  return std::min(*allowed, kMaxFrameWorkers);
}

unsigned framesWorkerCount() { return framesWorkerCount(io::allowedProcessors()); }

void framesVerifyStride(std::span<FrameJob> jobs, size_t first, size_t step) noexcept {
  for (size_t i = first; i < jobs.size(); i += step) {
    FrameJob& job = jobs[i];
    try {
      job.ok = artifact::verify(job.hex(), job.bytes);
    } catch (...) {
      // Hashing allocates its context; running out is no verdict on the
      // bytes, and nothing may leave a worker.
      job.ok = false;
      job.oom = true;
    }
  }
}

// With 10 jobs and 4 workers, stride 1 takes jobs 1, 5 and 9. Strides never overlap, so the jobs
// need no lock.
unsigned framesVerifyBatch(std::span<FrameJob> jobs, unsigned workers, size_t startable) {
  const size_t n = jobs.size();
  if (workers <= 1 || n < 2) {
    framesVerifyStride(jobs, 0, 1);
    return 1;
  }
  const size_t t = std::min<size_t>(workers, n);
  // Room for every thread is made before the first starts, so that no
  // allocation can fail while threads run unjoined.
  std::vector<std::thread> threads;
  threads.reserve(t - 1);
  size_t started = 0;
  // Strides start in order and the loop ends at the first refusal, so threads hold exactly strides
  // 1 to `started`. With t = 4 and one thread started, the caller runs 0, 2 and 3.
  for (size_t i = 1; i < t && started < startable; ++i) {
    try {
      threads.emplace_back(framesVerifyStride, jobs, i, t);
      ++started;
    } catch (const std::system_error&) {
      break;
    }
  }
  // Stride 0, then each stride no thread took.
  framesVerifyStride(jobs, 0, t);
  for (size_t i = started + 1; i < t; ++i) framesVerifyStride(jobs, i, t);
  // The workers write into the caller's jobs, so no result may be read before this join.
  for (std::thread& th : threads) th.join();
  return static_cast<unsigned>(t);
}

FlushResult framesFlushBatch(cli::Writer& out, std::span<FrameJob> jobs, unsigned workers) {
  const unsigned strides = framesVerifyBatch(jobs, workers);
  ++frames_stats.flushes;
  frames_stats.peak_strides = std::max(frames_stats.peak_strides, strides);
  // A 64-bit size has at most 20 digits, so the conversion below cannot run out of room.
  char size_buf[24];
  for (size_t i = 0; i < jobs.size(); ++i) {
    const FrameJob& job = jobs[i];
    if (!job.ok) return {job.oom ? FlushOutcome::out_of_memory : FlushOutcome::bad_hash, i};
    auto [end, ec] = std::to_chars(size_buf, size_buf + sizeof size_buf, job.bytes.size());
    (void)ec;
    out << "artifact " << job.hex() << ' ' << std::string_view(size_buf, end - size_buf) << '\n';
    out.write(job.bytes);
    out.put('\n');
    if (out.failed()) return {FlushOutcome::write_failed, i};
  }
  // An index one past the last job tells a failed flush from a failed job write.
  if (!out.flush()) return {FlushOutcome::write_failed, jobs.size()};
  return {};
}

}  // namespace yot::history
