// Runs the fast-export reader over standard input, for the transcripts and
// the benchmarks.
//
//   yot-test-gitstream copy    reads the stream and writes every event again
//                              with the fast-import writer on standard output
//   yot-test-gitstream count   reads the stream and prints how many records
//                              of each kind and how many payload bytes it held
//
// The reader runs with the limits import-git gives it. A refused stream or
// event prints "gitstream: " and the error's name on standard error, exits 1.
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "base/io.hpp"
#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_fast_import.hpp"

namespace fe = yot::git::git_fast_export;
namespace fi = yot::git::git_fast_import;

namespace {

// Collects output and writes it to standard output in large pieces.
class StdoutOut final : public fi::Out {
 public:
  bool write(std::string_view b) override {
    buf_.append(b);
    return buf_.size() < kFlushAt || flush();
  }
  bool flush() {
    bool ok = static_cast<bool>(yot::io::writeAll(1, buf_));
    buf_.clear();
    return ok;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  std::string buf_;
};

int fail(std::string_view what) {
  std::fprintf(stderr, "gitstream: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode != "copy" && mode != "count") return fail("usage: yot-test-gitstream copy|count");
  fe::FdInput in(0);
  fe::Reader reader(in, fe::Limits{});
  StdoutOut out;
  fi::Writer writer;
  if (mode == "copy" && !writer.begin(out)) return fail("WriteFailed");
  uint64_t counts[5] = {};
  for (;;) {
    auto n = reader.next();
    if (!n) return fail(fe::errorName(n.error()));
    if (!*n) break;
    const fe::Event& e = (*n)->value;
    ++counts[e.index()];
    if (mode == "copy")
      if (auto w = writer.writeEvent(out, e); !w) return fail(fi::errorName(w.error()));
  }
  if (mode == "count") {
    std::printf("blobs %llu commits %llu resets %llu tags %llu payload %llu\n",
                static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(counts[1]),
                static_cast<unsigned long long>(counts[2]), static_cast<unsigned long long>(counts[3]),
                static_cast<unsigned long long>(reader.data_bytes_seen()));
    return 0;
  }
  return out.flush() ? 0 : fail("WriteFailed");
}
