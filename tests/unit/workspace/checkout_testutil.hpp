// A scratch checkout root for the tests of the checkout control file and the
// modules that keep their state in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"

namespace yot::testutil {

class ScratchDir {
 public:
  ScratchDir() {
    path_ = "/tmp/yot-ckout-test-" + io::randomHex(16);
    EXPECT_TRUE(io::mkdirAt(io::cwd, path_, 0755).has_value());
    auto fd = io::openAt(io::cwd, path_, io::read_only | io::directory);
    EXPECT_TRUE(fd.has_value());
    if (fd) dir_ = std::move(*fd);
  }
  ~ScratchDir() {
    dir_ = io::Fd();
    (void)io::removeTreeAt(io::cwd, path_);
  }
  int fd() const { return dir_.get(); }
  const std::string& path() const { return path_; }

  void put(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(io::atomicReplace(fd(), name, bytes, 0644, false).has_value());
  }
  std::string get(const std::string& name) const {
    auto s = io::readFileAt(fd(), name, UINT64_MAX, false);
    return s ? *s : std::string("<absent>");
  }
  bool exists(const std::string& name) const { return io::statAt(fd(), name, false).has_value(); }
  // Names in the root that a failed rewrite must not leave behind.
  bool hasTemporaries() const {
    auto names = io::listDir(fd());
    if (!names) return true;
    for (auto& n : *names)
      if (n.starts_with(".yot-tmp-")) return true;
    return false;
  }

 private:
  std::string path_;
  io::Fd dir_;
};

using bytes::putLe;
inline std::string le(uint64_t v, size_t width) {
  std::string s;
  putLe(s, v, width);
  return s;
}
// Appends the CRC-32 of `body`.
inline std::string withCrc(std::string body) {
  putLe(body, crc32::Crc32::hash(body), 4);
  return body;
}

}  // namespace yot::testutil
