// Feeds arbitrary bytes to the reader of `.yot-precedent` and checks that a
// file it accepts is the one its writer gives back byte for byte, within the
// limits, with every key matching its entry, and that recording one more
// conflict keeps the list inside the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "worktree/precedent.hpp"

using namespace yot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  auto list = precedent::parse(b);
  if (!list) return 0;
  if (precedent::encode(*list) != b) std::abort();
  if (list->entries.size() > precedent::kMaxEntries) std::abort();
  for (const auto& e : list->entries) {
    if (e.key != precedent::key(e.path, e.conflicted)) std::abort();
    if (!e.pending && list->find(e.key) == nullptr) std::abort();
  }
  if (list->recordPending("p", b.substr(0, 64))) {
    if (list->entries.size() > precedent::kMaxEntries) std::abort();
    if (!precedent::parse(precedent::encode(*list))) std::abort();
  }
  return 0;
}
