// The reader of attachment stubs: a small text that stands for an attached
// file kept outside the store ("kestle-attachment 1" and key/value lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yot::attachstub {

struct Stub {
  std::string_view sha256;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;
  std::string_view mimetype;  // empty when the stub names none
  std::string_view name;
};

// The views of the result point into `bytes`.
std::optional<Stub> parse(std::string_view bytes);

}  // namespace yot::attachstub
