// A clone session through the client library, persisted round by round,
// beside `git clone` of the same history.
//
// The delta-stored history of N check-ins (YOT_SYNC_CLIENT_BENCH_CHECKINS,
// 10,000 by default; see delta_history.hpp) is served by `yot serve --port
// 0` on 127.0.0.1 (the program named by YOT_SYNC_CLIENT_BENCH_YOT, by
// default ./yot beside this benchmark); without that program the server
// engine answers in-process instead (and its memory then counts in the
// peak). The client clones into a session store that a persist pass
// drains after every round into a new store file.
//
// Printed: the session's time, rounds, plain bytes sent and received, the
// client's peak resident memory over what it held before, the artifacts
// cloned and the peak per artifact; beside the time of
// `git clone --bare --no-local` of the same history (the pack protocol
// over a pipe), and the ratio.
//
// Not run by the test command: build with -DYOT_BENCH=ON (Release) and run
// build/rel/sync_client_bench.
#include <malloc.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "sync/client.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"
#include "sync/server.hpp"
#include "sync/sync_driver.hpp"
#include "sync/transport.hpp"

#include "delta_history.hpp"

using namespace yot;
using namespace yot::deltahistory;

namespace {

// The server engine answering in-process.
class InProcess final : public sync_driver::RoundTransport {
 public:
  InProcess(const sync::Server& server, repostate::ArtifactStore& store) : server_(server), store_(store) {}
  void setLoginCookie(std::string_view) override {}
  transport::Result<std::string> exchange(std::string_view request, transport::BodyLogin) override {
    auto reply = server_.respondWithMedia(store_, request, std::nullopt, out_);
    if (!reply) return std::unexpected(transport::Error::ProtocolError);
    return std::string(reply->body);
  }

 private:
  const sync::Server& server_;
  repostate::ArtifactStore& store_;
  std::string out_;
};

// Reads the serve verb's port from its standard error.
std::optional<uint16_t> servePort(io::Child& child) {
  std::string buf;
  const std::string key = "listening on http://127.0.0.1:";
  for (int waited = 0; waited < 20000;) {
    pollfd p{child.stderrPipe().get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      waited += 200;
      continue;
    }
    char chunk[4096];
    auto n = io::read(child.stderrPipe().get(), chunk);
    if (!n || *n == 0) return std::nullopt;
    buf.append(chunk, *n);
    if (auto at = buf.find(key); at != std::string::npos) {
      const size_t end = buf.find('/', at + key.size());
      if (end != std::string::npos) return static_cast<uint16_t>(std::stoi(buf.substr(at + key.size(), end)));
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int, char** argv) {
  const char* env = std::getenv("YOT_SYNC_CLIENT_BENCH_CHECKINS");
  const int n = env ? std::atoi(env) : 10000;
  std::string yot_bin = std::getenv("YOT_SYNC_CLIENT_BENCH_YOT") ? std::getenv("YOT_SYNC_CLIENT_BENCH_YOT") : "";
  if (yot_bin.empty()) {
    std::string self = argv[0];
    yot_bin = self.substr(0, self.rfind('/') + 1) + "yot";
  }
  // The server starts in the history's directory: the path must not be
  // relative to this one.
  if (!yot_bin.empty() && yot_bin[0] != '/') yot_bin = std::filesystem::absolute(yot_bin).string();
  const std::string work = "/tmp/yot-sync-client-bench-" + io::randomHex(8);
  (void)io::mkdirAt(io::cwd, work, 0700);
  (void)io::mkdirAt(io::cwd, work + "/src", 0700);
  (void)io::mkdirAt(io::cwd, work + "/dst", 0700);
  io::Fd src = std::move(io::openAt(io::cwd, work + "/src", io::directory).value());
  io::Fd dst = std::move(io::openAt(io::cwd, work + "/dst", io::directory).value());
  // The serve verb works in a checkout: the history goes into a new one.
  const bool have_yot = io::statAt(io::cwd, yot_bin, true).has_value() &&
                        run({yot_bin, "init", work + "/src"}) == 0;
  double t = nowMs();
  generate(src.get(), n, work + "/history.fi");
  std::printf("history: %d check-ins, generated in %.0f ms\n", n, nowMs() - t);
  const auto pack = gitRepo(work + "/git", work + "/history.fi");

  // ---- the server: yot serve when it runs, else the engine in-process
  std::optional<io::Child> serve;
  std::optional<transport::Transport> http;
  std::optional<sync_driver::HttpRounds> http_rounds;
  std::optional<logstore::StoreFile> src_file;
  std::unique_ptr<logindex::LogIndexStore> src_view;
  sync::Server server;
  std::optional<InProcess> local;
  sync_driver::RoundTransport* rounds = nullptr;
  if (have_yot) {
    io::SpawnOptions o;
    o.argv = {yot_bin, "serve", "--port", "0"};
    o.cwd = work + "/src";
    o.pipe_stderr = true;
    if (auto c = io::spawn(o)) serve.emplace(std::move(*c));
    if (serve) {
      if (auto port = servePort(*serve)) {
        http.emplace(transport::Transport::open("http://127.0.0.1:" + std::to_string(*port) + "/xfer").value());
        http_rounds.emplace(*http);
        rounds = &*http_rounds;
        std::printf("server: %s serve on 127.0.0.1:%u\n", yot_bin.c_str(), *port);
      }
    }
  }
  if (!rounds) {
    if (serve) {
      serve->kill();
      (void)serve->wait();
      serve.reset();
    }
    src_file.emplace(logstore::openStoreFileRead(src.get(), ".yot").value());
    src_view = logindex::LogIndexStore::openFromFile(src_file->fd.get(), src_file->storage.end()).value();
    server.self_servercode = "sc";
    server.project_code = "pc";
    local.emplace(server, src_view->store());
    rounds = &*local;
    std::printf("server: the engine in-process (no runnable %s serve)\n", yot_bin.c_str());
  }

  // ---- the clone
  malloc_trim(0);
  resetPeak();
  const double base_mib = peakMiB();
  auto out_file = logstore::openStoreFileAppend(dst.get(), ".yot", true).value();
  auto log = logstore::LogStore::open(out_file.storage, 2).value();
  repostate::MemStore session;
  std::vector<std::string> clusters;
  auto pass = persist::PersistPass::init(log, session, nullptr, &session, 0, &clusters).value();
  sync::Client client;
  client.operation = sync::Operation::clone;
  client.state = sync::ClientState::clone_round0;
  client.self_servercode = "bench";
  client.clone_seqno = 1;
  client.version = {22900, std::nullopt};
  const sync_driver::RoundDrain drain = [&]() -> std::expected<void, sync_driver::DrainError> {
    if (auto r = pass.drainNew(); !r)
      return std::unexpected(r.error() == persist::Error::Corrupt ? sync_driver::DrainError::Corrupt
                                                                  : sync_driver::DrainError::Storage);
    return {};
  };
  t = nowMs();
  auto stats = sync_driver::runSyncProgress(client, session, *rounds, sync_driver::kMaxStalledRounds, {}, drain);
  auto summary = stats ? pass.finish() : std::unexpected(persist::Error::Storage);
  const bool ok = stats && summary && log.commit();
  const double clone_ms = nowMs() - t;
  const double peak_mib = peakMiB();
  if (serve) {
    serve->kill();
    (void)serve->wait();
  }
  if (!ok) {
    std::printf("clone failed (session %s)\n", stats ? "ended" : "failed");
    return 1;
  }
  const uint64_t artifacts = session.count();
  std::printf("clone: %llu artifacts in %llu rounds, %llu bytes sent, %llu bytes received, %zu written\n",
              (unsigned long long)artifacts, (unsigned long long)stats->rounds,
              (unsigned long long)stats->sent_bytes, (unsigned long long)stats->received_bytes, summary->written);
  std::printf("  clone session, persisted per round %9.1f ms\n", clone_ms);
  std::printf("  client peak memory %.1f MiB (%.1f MiB before: %.1f MiB over it, %.0f bytes per artifact)\n",
              peak_mib, base_mib, peak_mib - base_mib, (peak_mib - base_mib) * 1048576.0 / double(artifacts));
  if (pack) {
    const double git_ms = best(1, [&] {
      run({"git", "clone", "-q", "--bare", "--no-local", work + "/git", work + "/git-clone"});
    });
    std::printf("  git clone --bare --no-local      %9.1f ms   (yot/git %.2f)\n", git_ms, clone_ms / git_ms);
  } else {
    std::printf("  (git not available: the git column is skipped)\n");
  }
  run({"rm", "-rf", work});
  return 0;
}
