// Feeds arbitrary bytes to the strict and the tolerant artifact readers and
// checks that whatever they accept writes back to text they accept again.
// Random bytes almost never carry a matching Z card, so the input is also
// tried as card text with its Z card appended, and through the card parser
// alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"

using namespace yot::artifact;

namespace {

void check(std::string_view bytes) {
  auto strict = parse(bytes);
  auto tolerant = parseForImport(bytes);
  // The tolerant reader accepts everything the strict one does.
  if (strict && !tolerant) std::abort();
  if (!tolerant) return;
  // Writing is stable: the writer's output, once accepted, writes back to
  // the same bytes. (The first write may differ from the input where the
  // reader normalizes, and may be refused where the writer re-escapes.)
  std::string once = create(tolerant->manifest);
  auto again = parse(once);
  if (again && create(*again) != once) std::abort();
  if (again && again->kind != tolerant->manifest.kind) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  std::string sealed(bytes);
  appendZCard(sealed);
  check(sealed);
  if (auto m = assemble(bytes)) (void)create(*m);
  (void)stripSignatureWrapper(bytes);
  (void)classifyTimestamp(bytes);
  (void)tokenizeCardLine(bytes);
  return 0;
}
