#include "cmd/checkout.hpp"

namespace yot::cmd::checkout {}  // namespace yot::cmd::checkout
