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

// A signal is told apart from an exit status.
TEST(IoSpawn, EndingTellsExitFromSignal) {
  io::SpawnOptions opts;
  opts.argv = {"/bin/sh", "-c", "exit 130"};
  auto a = io::spawn(opts);
  ASSERT_TRUE(a);
  auto ea = a->waitEnding();
  ASSERT_TRUE(ea);
  EXPECT_TRUE(ea->exited);
  EXPECT_EQ(ea->status, 130);
  opts.argv = {"/bin/sh", "-c", "kill -TERM $$"};
  auto b = io::spawn(opts);
  ASSERT_TRUE(b);
  auto eb = b->waitEnding();
  ASSERT_TRUE(eb);
  EXPECT_FALSE(eb->exited);
  EXPECT_EQ(eb->signal, 15);
}

// Both streams are drained together, so a child that fills the error pipe
// before it writes its output does not hang; output past the limit kills it.
TEST(IoSpawn, CapturedStreamsAndTheOutputLimit) {
  io::SpawnOptions opts;
  opts.argv = {"/bin/sh", "-c", "head -c 200000 /dev/zero >&2; printf out; exit 4"};
  auto c = io::runCaptured(opts, 8);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->out, "out");
  EXPECT_EQ(c->err.size(), 200000u);
  EXPECT_FALSE(c->out_over_limit);
  EXPECT_TRUE(c->ending.exited);
  EXPECT_EQ(c->ending.status, 4);

  opts.argv = {"/bin/sh", "-c", "printf 123456789; exec sleep 30"};
  auto over = io::runCaptured(opts, 8);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->out_over_limit);
  EXPECT_FALSE(over->ending.exited);

  opts.argv = {"/nonexistent/program"};
  EXPECT_FALSE(io::runCaptured(opts, 8));
}
