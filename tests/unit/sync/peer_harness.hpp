// Servers for the transport and serve tests: the scripted HTTP peer of
// tests/tools/syncpeer.py, and an nginx TLS front before it or before
// `yot serve`, with a CA and certificates made by openssl. Each listens on
// 127.0.0.1 only, is stopped by its pid when its handle goes (on every
// outcome of a test), and leaves nothing listening behind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/io.hpp"

namespace yot::testpeer {

// Whether something accepts connections on 127.0.0.1:port.
inline bool listening(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A port nothing listens on now: bound on 127.0.0.1 by the kernel's
// choice, then released.
inline uint16_t unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// `text` percent-encoded whole, for a path segment of the peer's scripts.
inline std::string escaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
        c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// Waits until `port` accepts connections, for at most `ms` milliseconds.
inline bool waitListening(uint16_t port, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (listening(port)) return true;
    io::sleepMs(20);
  }
  return false;
}

// Stops a child by its pid: SIGKILL, then reaped by the handle.
inline void stopChild(io::Child& c) {
  if (c.pid() > 0) {
    c.kill();
    (void)c.wait();
  }
}

// A temporary directory, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() / ("yot-transport-" + io::randomHex(12));
    std::filesystem::create_directory(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs the program in `dir`; its captured result.
inline io::Captured runYot(const std::filesystem::path& dir, std::vector<std::string> args) {
  io::SpawnOptions o;
  o.argv = {YOT_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.string();
  return io::runCaptured(o, 1 << 20).value();
}

// A child whose standard error or output says its port on its first line
// containing `key` (followed by the port number), stopped by its pid.
class Listener {
 public:
  Listener(io::SpawnOptions o, std::string key, bool from_stderr) {
    if (from_stderr)
      o.pipe_stderr = true;
    else
      o.pipe_stdout = true;
    o.pipe_stdin = true;
    auto c = io::spawn(o);
    if (!c) return;
    child_ = std::move(*c);
    const int fd = from_stderr ? child_.stderrPipe().get() : child_.stdoutPipe().get();
    for (int waited = 0; waited < 15000 && port_ == 0;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        waited += 100;
        continue;
      }
      char chunk[4096];
      auto n = io::read(fd, chunk);
      if (!n || *n == 0) break;
      seen_.append(chunk, *n);
      if (auto at = seen_.find(key); at != std::string::npos) {
        size_t i = at + key.size();
        uint32_t v = 0;
        while (i < seen_.size() && seen_[i] >= '0' && seen_[i] <= '9') v = v * 10 + uint32_t(seen_[i++] - '0');
        if (i < seen_.size()) port_ = static_cast<uint16_t>(v);
      }
    }
  }
  ~Listener() { testpeer::stopChild(child_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t port() const { return port_; }
  const std::string& seen() const { return seen_; }

 private:
  io::Child child_;
  uint16_t port_ = 0;
  std::string seen_;
};

// The scripted peer. It answers each request by its path and records
// what it received; see tests/tools/syncpeer.py.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    io::SpawnOptions o;
    o.argv = {"python3", std::string(YOT_FIXTURES) + "/../tools/syncpeer.py"};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    auto c = io::spawn(o);
    if (!c) return;
    child_ = std::move(*c);
    auto first = line();
    if (first && first->starts_with("port ")) port_ = static_cast<uint16_t>(std::stoi(first->substr(5)));
  }
  ~ScriptedPeer() { stop(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What the peer received since the last clear().
  nlohmann::json log() {
    auto l = command("log");
    return l ? nlohmann::json::parse(*l) : nlohmann::json::array();
  }
  void clear() { (void)command("clear"); }
  // The replies of /rounds/NAME and /raw/NAME, one per request in turn.
  bool script(const std::string& name, const std::vector<std::string>& replies) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string cmd = "rounds " + name + " ";
    for (const auto& r : replies) {
      if (r.empty()) cmd += '.';
      for (unsigned char c : r) {
        cmd += kDigits[c >> 4];
        cmd += kDigits[c & 15];
      }
      cmd += ',';
    }
    auto answer = command(cmd);
    return answer && *answer == "ok";
  }

  // Ends the peer: end of its input, then its pid is killed if it lingers.
  void stop() {
    if (child_.pid() <= 0) return;
    (void)child_.stdinPipe().close();
    for (int waited = 0; waited < 3000 && listening(port_); waited += 20) io::sleepMs(20);
    stopChild(child_);
    child_ = io::Child();
  }

 private:
  std::optional<std::string> command(const std::string& cmd) {
    if (child_.pid() <= 0) return std::nullopt;
    if (!io::writeAll(child_.stdinPipe().get(), cmd + "\n")) return std::nullopt;
    return line();
  }
  // One line of the peer's output, waiting at most 10 s for it.
  std::optional<std::string> line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{child_.stdoutPipe().get(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
      char chunk[65536];
      auto n = io::read(child_.stdoutPipe().get(), chunk);
      if (!n || *n == 0) return std::nullopt;
      buf_.append(chunk, *n);
    }
  }

  io::Child child_;
  uint16_t port_ = 0;
  std::string buf_;
};

// Leaves the standard proxy variables unset for the life of the guard, so
// that loopback requests go straight to the servers of the test.
class NoProxy {
 public:
  NoProxy() {
    for (const char* n : kNames) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      ::unsetenv(n);
    }
  }
  ~NoProxy() {
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  NoProxy(const NoProxy&) = delete;
  NoProxy& operator=(const NoProxy&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",   "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// ---- a TLS front -------------------------------------------------------------------

inline std::optional<std::string> nginxProgram() {
  const char* path = std::getenv("PATH");
  std::string search = path ? path : "";
  search += ":/usr/sbin:/usr/local/sbin:/sbin";
  return io::findOnPath("nginx", search);
}

// Runs a command in `dir`; its standard error when it fails.
inline std::optional<std::string> run(const std::filesystem::path& dir, std::vector<std::string> argv) {
  io::SpawnOptions o;
  o.argv = std::move(argv);
  o.cwd = dir.string();
  auto r = io::runCaptured(o, 1 << 20);
  if (!r) return "could not start " + o.argv[0];
  if (!r->ending.exited || r->ending.status != 0) return o.argv[0] + ": " + r->err;
  return std::nullopt;
}

// A CA, and certificates it signs, with EC keys (quick to make).
inline std::optional<std::string> makeCa(const std::filesystem::path& dir, const std::string& name) {
  return run(dir, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key", "-out",
                   name + ".pem", "-days", "2", "-subj", "/CN=yot test " + name});
}

inline std::optional<std::string> makeCert(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& ca, const std::string& san, int serial) {
  std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  if (auto e = run(dir, {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                         "/CN=" + name}))
    return e;
  return run(dir, {"openssl", "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey",
                   ca + ".key", "-set_serial", std::to_string(serial), "-days", "2", "-out",
                   name + ".pem", "-extfile", name + ".ext"});
}

// nginx in the foreground, one process, everything it writes inside `dir`:
// a TLS front on each port with its certificate (NAME.pem and NAME.key in
// `dir`), all before the backend on `peer`; `extra` goes into each
// location block (more proxy headers).
class Nginx {
 public:
  struct Front {
    uint16_t port;
    std::string cert;
  };
  Nginx(const std::string& program, const std::filesystem::path& dir, const std::vector<Front>& fronts, uint16_t peer,
        const std::string& extra = {}) {
    const std::string d = dir.string();
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "logs");
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log info;\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf << "  " << t << "_temp_path " << d << "/tmp/" << t << ";\n";
    const auto server = [&](uint16_t port, const std::string& cert) {
      conf << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
           << "    ssl_certificate " << d << "/" << cert << ".pem;\n"
           << "    ssl_certificate_key " << d << "/" << cert << ".key;\n"
           << "    location / {\n      proxy_pass http://127.0.0.1:" << peer << ";\n"
           << "      proxy_redirect off;\n      proxy_http_version 1.1;\n"
           << "      proxy_set_header Host $http_host;\n"
           << "      proxy_set_header X-Forwarded-Proto https;\n" << extra << "    }\n  }\n";
    };
    for (const auto& f : fronts) server(f.port, f.cert);
    conf << "}\n";
    conf.close();
    io::SpawnOptions o;
    o.argv = {program, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/logs/early.log"};
    o.cwd = d;
    if (auto c = io::spawn(o)) child_ = std::move(*c);
  }
  ~Nginx() { stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  pid_t pid() const { return child_.pid(); }
  void stop() {
    stopChild(child_);
    child_ = io::Child();
  }

 private:
  io::Child child_;
};

}  // namespace yot::testpeer
