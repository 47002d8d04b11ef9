// One file of a check-in read from the manifest's text by binary search of
// its sorted F lines, so that a question about one path does not parse a
// card per file.
#include "artifact/artifact.hpp"

namespace yot::artifact {

namespace {

// The start of the line that holds position `at`, not before `floor`.
size_t lineStart(std::string_view t, size_t at, size_t floor) {
  while (at > floor && t[at - 1] != '\n') --at;
  return at;
}

// Letters that may come before the F cards of a check-in, and after them.
bool headLetter(char c) { return c == 'B' || c == 'C' || c == 'D'; }
bool tailLetter(char c) {
  return c == 'N' || c == 'P' || c == 'Q' || c == 'R' || c == 'S' || c == 'T' || c == 'U' || c == 'Z';
}

}  // namespace

std::optional<FileCardRun> locateFileCards(std::string_view t) {
  if (t.size() < 4 || t.back() != '\n' || t.starts_with("-----")) return std::nullopt;
  FileCardRun run;
  run.text = t;
  // The few cards before the F lines; what follows them is an F line or
  // one of the cards after the run, which the scan from the end checks.
  size_t p = 0;
  bool dated = false;
  while (p < t.size() && headLetter(t[p])) {
    const size_t nl = t.find('\n', p);
    if (nl == std::string_view::npos || nl < p + 2 || t[p + 1] != ' ') return std::nullopt;
    if (t[p] == 'B') run.baseline = t.substr(p + 2, nl - p - 2);
    dated |= t[p] == 'D';
    p = nl + 1;
  }
  if (!dated) return std::nullopt;
  run.f_begin = p;
  // The cards after them, from the end back; the last is the Z card.
  size_t end = t.size();
  bool last = true;
  while (end > run.f_begin) {
    const size_t s = lineStart(t, end - 1, run.f_begin);
    if (t[s] == 'F') break;
    if (end - s < 3 || t[s + 1] != ' ' || !tailLetter(t[s])) return std::nullopt;
    if (last && t[s] != 'Z') return std::nullopt;
    last = false;
    run.tree |= t[s] == 'S';
    end = s;
  }
  if (last) return std::nullopt;
  run.f_end = end;
  // Without files, a baseline or sub-manifests the kind rests on other
  // cards: read it whole.
  if (run.f_end == run.f_begin && !run.baseline && !run.tree) return std::nullopt;
  return run;
}

std::optional<std::optional<FCard>> findFileCard(const FileCardRun& run, std::string_view path,
                                                 Arena& arena) {
  const std::string_view t = run.text;
  size_t lo = run.f_begin, hi = run.f_end;
  std::string decoded;
  while (lo < hi) {
    const size_t s = lineStart(t, lo + (hi - lo) / 2, lo);
    const size_t nl = t.find('\n', s);
    if (nl == std::string_view::npos || nl >= hi || nl < s + 3 || t[s] != 'F' || t[s + 1] != ' ')
      return std::nullopt;
    const std::string_view args = t.substr(s + 2, nl - s - 2);
    std::string_view name = args.substr(0, args.find(' '));
    if (name.find('\\') != std::string_view::npos) {
      decoded = decodeEscapes(name);
      name = decoded;
    }
    const int c = name.compare(path);
    if (c < 0) {
      lo = nl + 1;
    } else if (c > 0) {
      hi = s;
    } else {
      FCard f;
      if (!readFCardArgs(args, arena, f)) return std::nullopt;
      return std::optional<FCard>(f);
    }
  }
  return std::optional<FCard>{};
}

}  // namespace yot::artifact
