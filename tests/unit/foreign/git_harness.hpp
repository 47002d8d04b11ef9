// Real Git repositories for the import tests: a scratch directory, shell
// steps run with a fixed, configuration-free git environment, and the
// newer git that scripts/provide-git caches.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/io.hpp"

namespace yot::testgit {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    path = std::filesystem::temp_directory_path() / ("yot-gitimport-" + io::randomHex(12));
    std::filesystem::create_directory(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& rel) const { return (path / rel).string(); }
};

// The environment git runs with in these tests: no system or user
// configuration, fixed identities and dates. `path_front` goes before PATH.
inline std::vector<std::string> gitEnv(const std::string& home, const std::string& path_front = "") {
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/bin:/bin";
  if (!path_front.empty()) path = path_front + ":" + path;
  return {"PATH=" + path,
          "HOME=" + home,
          "LC_ALL=C",
          "TZ=UTC",
          "GIT_CONFIG_NOSYSTEM=1",
          "GIT_CONFIG_GLOBAL=/dev/null",
          "GIT_AUTHOR_NAME=Ada Author",
          "GIT_AUTHOR_EMAIL=ada@example.com",
          "GIT_COMMITTER_NAME=Cy Committer",
          "GIT_COMMITTER_EMAIL=cy@example.com",
          "GIT_AUTHOR_DATE=1700000000 +0000",
          "GIT_COMMITTER_DATE=1700000000 +0000"};
}

// Runs a bash script in `dir`; fails the test with its output when it
// does not exit 0. Gives its standard output.
inline std::string sh(const Scratch& s, const std::string& script, const std::string& path_front = "") {
  io::SpawnOptions o;
  o.argv = {"/bin/bash", "-euo", "pipefail", "-c", script};
  o.env = gitEnv(s.path.string(), path_front);
  o.cwd = s.path.string();
  auto cap = io::runCaptured(o, 256ull << 20);
  if (!cap) {
    ADD_FAILURE() << "cannot run bash";
    return {};
  }
  if (!cap->ending.exited || cap->ending.status != 0)
    ADD_FAILURE() << "script failed: " << script << "\n" << cap->err;
  return cap->out;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string sourceRoot() { return std::filesystem::path(YOT_FIXTURES).parent_path().parent_path().string(); }

// The directory of a git of 2.50 or later, when one can be had without
// building it.
inline std::optional<std::string> newGitDir() {
  if (const char* d = std::getenv("YOT_NEW_GIT_DIR"); d && *d) return std::string(d);
  io::SpawnOptions o;
  o.argv = {sourceRoot() + "/scripts/provide-git", "--no-build"};
  auto cap = io::runCaptured(o, 1 << 16);
  if (!cap || !cap->ending.exited || cap->ending.status != 0) return std::nullopt;
  std::string dir = cap->out;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  if (dir.empty() || !std::filesystem::exists(dir + "/git")) return std::nullopt;
  return dir;
}

}  // namespace yot::testgit
