// The undo journal's own share of a revert of every tracked file: on a
// checkout the caller has prepared (bench/revert_vs_git.sh runs it on its
// edited tree), times, best of five each,
//   capture  reading every tracked file's bytes and mode, the checkout
//            record and the tracked set into an image,
//   encode   the journal's bytes from that image,
//   record   the whole journaling step a revert takes before its first
//            write: capture, encode and the durable rewrite of the checkout
//            file holding the journal,
// and prints the journal's size. The recorded journal is left in place (a
// later revert replaces it).
//   undo_journal_bench CHECKOUT-ROOT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.hpp"
#include "workspace/managed.hpp"
#include "worktree/undo.hpp"

namespace {

using namespace yot;

template <typename F>
double bestMs(F&& f) {
  double best = -1;
  for (int i = 0; i < 5; ++i) {
    const auto t = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "undo_journal_bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: undo_journal_bench CHECKOUT-ROOT");
  auto root = io::openAt(io::cwd, argv[1], io::read_only | io::directory);
  if (!root) die("cannot open the checkout root");
  auto tracked = managed::ManagedSet::read(root->get());
  if (!tracked) die("cannot read the tracked set");
  const std::vector<std::string_view> paths(tracked->paths.begin(), tracked->paths.end());

  undo::Slots slots;
  const double capture = bestMs([&] {
    auto img = undo::captureImage(root->get(), paths);
    if (!img) die("capture failed");
    slots.undo = std::move(*img);
  });
  size_t size = 0;
  const double encode = bestMs([&] { size = undo::encodeJournal(slots).size(); });
  const double record = bestMs([&] {
    if (!undo::record(root->get(), paths)) die("record failed");
  });
  std::printf("files %zu\ncapture_ms %.1f\nencode_ms %.1f\nrecord_ms %.1f\njournal_bytes %zu\n", paths.size(),
              capture, encode, record, size);
  return 0;
}
