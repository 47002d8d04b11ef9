// Running a child to completion with both of its outputs held to a bound.
#pragma once

#include "base/io.hpp"

namespace yot::io {

struct BoundedCapture : Captured {
  bool err_over_limit = false;  // the child was killed for writing more than `err_limit` on standard error
};
// As `runCaptured`, and standard error beyond `err_limit` bytes kills the
// child too.
Result<BoundedCapture> runCapturedBounded(SpawnOptions opts, uint64_t out_limit, uint64_t err_limit);

}  // namespace yot::io
