// Writes the generated history of bench/grep_vs_git.sh: N check-ins over a
// tree of F source-like files (in directories of 100), one to three files
// changed by a few lines in each; every 500 check-ins a branch of ten
// check-ins forks off the trunk and is merged back nine check-ins later.
// About one new line in a hundred carries "FIXME". The check-ins go into the
// store of STORE_ROOT (made with `yot init`) through the store calls commit
// makes, and the same DAG into a new git repository at GIT_DIR through
// `git fast-import`.
//   grep_gen_bench STORE_ROOT GIT_DIR N F
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "generated_history.hpp"
#include "store/logstore.hpp"

namespace {

using namespace yot;

// Both vectors are indexed by file number and must change together: the manifest is built from
// `hashes` and the git stream from `lines`, so a line edit without a new hash would make the two
// histories differ.
struct Tree {
  std::vector<std::vector<std::string>> lines;  // per file
  std::vector<std::string> hashes;             // per file, lower-case hex
};

// File 1234 gives "src/mod12/file1234.c": the directory is the number divided by 100.
std::string pathOf(int f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "src/mod%02d/file%04d.c", f / 100, f);
  return buf;
}

std::string text(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l;
  return t;
}

// `serial` makes each line distinct, since the caller raises it before every call.
std::string newLine(std::mt19937_64& rng, long serial) {
  static const char* kWords[] = {"compute", "reduce", "parse", "emit", "check", "merge", "lookup", "flush"};
  char buf[160];
  const bool fixme = rng() % 100 == 0;
  std::snprintf(buf, sizeof buf, "    v%ld = %s(a%ld, %s(b%ld));%s\n", serial, kWords[rng() % 8], serial % 97,
                kWords[rng() % 8], serial % 89, fixme ? "  /* FIXME: bound this */" : "");
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: grep_gen_bench STORE_ROOT GIT_DIR N F\n");
    return 2;
  }
  // atoi gives 0 for text that is no number, which the range check below then rejects.
  const int n = std::atoi(argv[3]), nf = std::atoi(argv[4]);
  auto dir = io::openAt(io::cwd, argv[1], io::read_only | io::directory);
  if (!dir || n < 1 || nf < 3) return 2;
  const std::string git = argv[2];
  if (benchhistory::run({"git", "init", "-q", git}) != 0) return 1;
  const std::string stream_path = git + ".fi";
  FILE* fi = std::fopen(stream_path.c_str(), "w");
  if (!fi) return 1;

  auto file = logstore::openStoreFileAppend(dir->get(), ".yot", false).value();
  logstore::LogStore log = logstore::LogStore::open(file.storage, 2).value();
  // The fixed seed makes a rerun with the same arguments repeat the same edits.
  std::mt19937_64 rng(42);
  long serial = 0;
  // Adds the bytes unless their hash is already in the store, and returns the hex hash that F and
  // P cards carry.
  auto store = [&](const std::string& bytes) {
    const std::string raw = digest::raw(digest::Algo::sha3_256, bytes);
    if (!log.lookup(raw) && !log.putArtifact(raw, bytes)) std::abort();
    return digest::toHex(raw);
  };
  // Must follow an "M ... inline" line. The count in `data` excludes the closing newline, which
  // only separates commands.
  auto blob = [&](const std::string& bytes) {
    std::fprintf(fi, "data %zu\n", bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), fi);
    std::fputc('\n', fi);
  };

  Tree trunk, side;
  trunk.lines.resize(nf);
  for (int f = 0; f < nf; ++f) {
    for (int k = 0; k < 40; ++k) trunk.lines[f].push_back(newLine(rng, ++serial));
    trunk.hashes.push_back(store(text(trunk.lines[f])));
  }
  std::vector<std::string> names;
  // Check-in indexes, -1 until set. The `i > 500` tests below keep `fork` and `side_tip` from
  // being read before check-ins 500 and 501 set them.
  int trunk_tip = -1, fork = -1, side_tip = -1;
  std::vector<int> side_changed;
  for (int i = 0; i < n; ++i) {
    const int r = i % 500;
    // The first branch is check-ins 501 to 510, forked from 500; 511 continues from 500 on the
    // trunk, and 520 merges 519 with 510.
    const bool on_side = i > 500 && r >= 1 && r <= 10;
    std::vector<int> parents;
    if (i > 0) {
      if (on_side) parents = {r == 1 ? fork : side_tip};
      else if (i > 500 && r == 20) parents = {trunk_tip, side_tip};
      else parents = {trunk_tip};
    }
    if (on_side && r == 1) {
      // A full copy, taken while the trunk still stands at the fork, so later edits on either line
      // leave the other alone.
      side = trunk;
      side_changed.clear();
    }
    Tree& t = on_side ? side : trunk;
    std::vector<int> changed;
    if (i > 500 && r == 20) {
      // The merge takes the branch's files.
      for (int f : side_changed) {
        t.lines[f] = side.lines[f];
        t.hashes[f] = side.hashes[f];
        changed.push_back(f);
      }
    } else if (i > 0) {
      const int k = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < k; ++c) {
        const int f = static_cast<int>(rng() % nf);
        auto& ls = t.lines[f];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
          const size_t at = rng() % ls.size();
          const int op = static_cast<int>(rng() % 10);
          if (op < 6) ls[at] = newLine(rng, ++serial);
          else if (op < 8 || ls.size() < 20) ls.insert(ls.begin() + static_cast<long>(at), newLine(rng, ++serial));
          else ls.erase(ls.begin() + static_cast<long>(at));
        }
        t.hashes[f] = store(text(ls));
        changed.push_back(f);
        if (on_side) side_changed.push_back(f);
      }
    }
    std::string m = "C check-in\\s" + std::to_string(i) + "\n";
    m += "D " + benchhistory::stampOf(i) + "\n";
    for (int f = 0; f < nf; ++f) m += "F " + pathOf(f) + " " + t.hashes[f] + "\n";
    if (!parents.empty()) {
      m += "P " + names[parents[0]];
      for (size_t p = 1; p < parents.size(); ++p) m += " " + names[parents[p]];
      m += "\n";
    }
    if (i == 0) m += "T *branch * trunk\nT *sym-trunk *\n";
    if (on_side && r == 1)
      m += "T *branch * side" + std::to_string(i / 500) + "\nT *sym-side" + std::to_string(i / 500) +
           " *\nT -sym-trunk *\n";
    m += "U dev" + std::to_string(i % 7) + "\n";
    // The Z card has to be in place before hashing, as the name covers the whole manifest.
    artifact::appendZCard(m);
    names.push_back(store(m));

    // Marks are the index plus one, because fast-import reserves mark 0.
    std::fprintf(fi, "commit refs/heads/%s\nmark :%d\ncommitter dev <dev@example.org> %ld +0000\n",
                 on_side ? ("side" + std::to_string(i / 500)).c_str() : "trunk", i + 1, 1780000000L + i * 60L);
    const std::string msg = "check-in " + std::to_string(i) + "\n";
    std::fprintf(fi, "data %zu\n%s", msg.size(), msg.c_str());
    if (!parents.empty()) std::fprintf(fi, "from :%d\n", parents[0] + 1);
    for (size_t p = 1; p < parents.size(); ++p) std::fprintf(fi, "merge :%d\n", parents[p] + 1);
    if (i == 0) {
      for (int f = 0; f < nf; ++f) {
        std::fprintf(fi, "M 100644 inline %s\n", pathOf(f).c_str());
        blob(text(t.lines[f]));
      }
    } else {
      // Files not named here are inherited from the `from` commit.
      for (int f : changed) {
        std::fprintf(fi, "M 100644 inline %s\n", pathOf(f).c_str());
        blob(text(t.lines[f]));
      }
    }
    if (on_side) side_tip = i;
    else trunk_tip = i;
    // Forks are the multiples of 500 except 0; 500 itself needs the second test.
    if (i > 500 && r == 0) fork = i;
    if (i == 500) fork = i;
  }
  if (!log.commit()) std::abort();
  // Closing flushes the buffered stream, which git reads next.
  std::fclose(fi);
  const bool ok = benchhistory::run({"git", "-C", git, "fast-import", "--quiet"}, stream_path) == 0 &&
                  benchhistory::run({"git", "-C", git, "commit-graph", "write", "--reachable"}) == 0;
  (void)io::unlinkAt(io::cwd, stream_path);
  if (!ok) return 1;
  // Points HEAD at trunk whatever default branch `git init` chose; no working files are written.
  return benchhistory::run({"git", "-C", git, "symbolic-ref", "HEAD", "refs/heads/trunk"});
}
