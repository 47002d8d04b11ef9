#include "base/io.hpp"

#include <gtest/gtest.h>

namespace io = yot::io;

// spawn hands its Child out by moving it; the moved-from handle must not reap
// the process, or spawn would block until the child ends and wait() would
// find no child to wait for.
TEST(IoSpawn, ExitStatusReachesTheReturnedHandle) {
  io::SpawnOptions opts;
  opts.argv = {"sh", "-c", "exit 3"};
  auto child = io::spawn(opts);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
}

// A child that writes more than a pipe holds can be drained while it runs.
TEST(IoSpawn, LargeOutputIsDrainedBeforeTheChildEnds) {
  io::SpawnOptions opts;
  opts.argv = {"head", "-c", "300000", "/dev/zero"};
  opts.pipe_stdout = true;
  auto child = io::spawn(opts);
  ASSERT_TRUE(child);
  auto out = io::readToEnd(child->stdoutPipe().get());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 300000u);
  io::Child moved = std::move(*child);
  auto status = moved.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}
