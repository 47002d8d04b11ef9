// Feeds arbitrary bytes to the fast-export reader under small limits, and
// checks that every event it returns is one the fast-import writer either
// refuses or writes to a stream that reads back to the same event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_fast_import.hpp"

namespace fe = yot::git::git_fast_export;
namespace fi = yot::git::git_fast_import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fe::Limits limits;
  limits.max_line = 4096;
  limits.max_data = 1 << 16;
  limits.max_total_data = 1 << 20;
  limits.max_command_arena_bytes = 57 * 64;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fe::BytesInput in(bytes);
  fe::Reader reader(in, limits);
  for (;;) {
    auto n = reader.next();
    if (!n || !*n) break;
    fe::Event e = (*n)->value;
    std::string stream;
    fi::StringOut out(stream);
    fi::Writer w;
    if (!w.begin(out)) std::abort();
    if (!w.writeEvent(out, e)) continue;
    if (!std::holds_alternative<fe::Done>(e) && !w.writeEvent(out, fe::Done{})) std::abort();
    fe::BytesInput again_in(stream);
    fe::Reader again(again_in, fe::Limits{});  // quoting may lengthen a line
    auto back = again.next();
    if (!back || !*back) std::abort();
    fe::Event got = (*back)->value;
    // The writer leaves original ids out.
    if (auto* b = std::get_if<fe::Blob>(&e)) b->original_oid.reset();
    if (auto* c = std::get_if<fe::Commit>(&e)) c->original_oid.reset();
    if (auto* t = std::get_if<fe::Tag>(&e)) t->original_oid.reset();
    if (!(got == e)) std::abort();
  }
  return 0;
}
