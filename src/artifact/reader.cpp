// The strict reader: framing (with the clear-sign wrapper), the Z check, the
// card grammar, the order and repetition rules, the kind census and the
// per-kind tables and semantic rules.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <tuple>

#include "artifact/artifact.hpp"
#include "artifact/internal.hpp"
#include "base/diagcounters.hpp"
#include "base/digest.hpp"

namespace yot::artifact {

namespace {

constexpr std::string_view kPgpSigned = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view kSshSigned = "-----BEGIN SSH SIGNED MESSAGE-----";
constexpr std::string_view kPgpSignature = "\n-----BEGIN PGP SIGNATURE----";
constexpr std::string_view kSshSignature = "\n-----BEGIN SSH SIGNATURE----";

constexpr uint32_t bit(char c) { return uint32_t{1} << (c - 'A'); }
constexpr uint32_t mask(std::string_view letters) {
  uint32_t m = 0;
  for (char c : letters) m |= bit(c);
  return m;
}

// Allowed and required letters per kind, indexed by kind value minus 1.
constexpr std::array<uint32_t, 9> kAllowed = {
    mask("BCDFNPQRSTUZ"),  // manifest
    mask("MZ"),            // cluster
    mask("DTUZ"),          // control
    mask("CDLNPUWZ"),      // wiki
    mask("DJKUZ"),         // ticket
    mask("ACDNUZ"),        // attachment
    mask("CDENPTUWZ"),     // event
    mask("DGHINPUWZ"),     // forum
    mask("FSZ"),           // submanifest
};
constexpr std::array<uint32_t, 9> kRequired = {
    mask("DZ"), mask("MZ"), mask("DTUZ"), mask("DLUWZ"), mask("DJKUZ"),
    mask("ADZ"), mask("DEWZ"), mask("DUWZ"), mask("Z"),
};

// Letters that may appear at most once.
constexpr uint32_t kOnce = mask("ABCDEGHIKLNRUW");

struct Wrapped {
  bool signed_text = false;
  bool ok = true;  // a blank line was found and the body is non-empty
  std::string_view body;
};

Wrapped unwrap(std::string_view bytes) {
  Wrapped w;
  w.body = bytes;
  if (bytes.size() < 34 ||
      (bytes.substr(0, 34) != kPgpSigned && bytes.substr(0, 34) != kSshSigned)) {
    return w;
  }
  w.signed_text = true;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i + 1] == '\n') {
      start = i + 2;
      break;
    }
    if (bytes[i + 1] == '\r' && i + 2 < bytes.size() && bytes[i + 2] == '\n') {
      start = i + 3;
      break;
    }
  }
  if (start == std::string_view::npos || start >= bytes.size()) {
    w.ok = false;
    return w;
  }
  size_t end = bytes.size();
  if (bytes.size() >= kPgpSignature.size()) {
    for (size_t p = bytes.size() - kPgpSignature.size() + 1; p-- > start;) {
      std::string_view at = bytes.substr(p, kPgpSignature.size());
      if (at == kPgpSignature || at == kSshSignature) {
        end = p + 1;
        break;
      }
    }
  }
  w.body = bytes.substr(start, end - start);
  return w;
}

// ---- reading one large text on several threads -----------------------------
//
// A check-in of many files is mostly one run of F lines. A large text is
// split at line starts into shares, one per thread; each thread reads the F
// lines of its share into its own slice of the card list, and the calling
// thread joins the slices in text order, checking what crosses a boundary
// (the name order between the last card of a share and the first of the
// next) and taking the first fault in text order, so that the result is
// the one the calling thread alone would give. Fresh memory is costly to
// touch the first time, so the copy of the text and the card list's room
// are first written by the threads too, each its own part.

constexpr unsigned kMaxThreads = 8;

// The split of a text from the start of its run of F lines (`at[0]`) to
// its end into consecutive shares [at[k], at[k + 1]): every boundary but the
// first is just after a newline or at the end. With each share, where the
// run ends in it (`run_end`: its first line that does not begin with "F",
// else its end) and how many lines before that begin with "F " (a line
// start is a byte after a newline, or `at[0]`). Up to the end of the run
// those are its F cards; what lies beyond is never read by the threads,
// nor given room, however many F-like lines a later W body may hold.
struct Shares {
  std::array<size_t, kMaxThreads + 1> at{};
  std::array<size_t, kMaxThreads> run_end{};
  std::array<size_t, kMaxThreads> f_lines{};
  unsigned n = 0;
  bool spawn = true;  // false: the shares run one after another on the caller
};

// The number of positions q in [from, to) that start a line beginning with
// "F " (q is the text's start or follows a newline). Without branches, so
// that it is one vector pass; a block of at most 255 positions sums in
// bytes.
size_t countFLines(std::string_view t, size_t from, size_t to) {
  size_t n = 0;
  if (from == 0 && to > 0) {
    n += t.size() >= 2 && t[0] == 'F' && t[1] == ' ';
    from = 1;
  }
  // q + 1 must lie in the text.
  const size_t last = std::min(to, t.size() < 1 ? 0 : t.size() - 1);
  for (size_t block = from; block < last; block += 255) {
    const size_t end = std::min(last, block + 255);
    uint8_t in_block = 0;
    for (size_t q = block; q < end; ++q) {
      in_block += static_cast<uint8_t>((t[q - 1] == '\n') & (t[q] == 'F') & (t[q + 1] == ' '));
    }
    n += in_block;
  }
  return n;
}

// The first line start in [from, to) whose line does not begin with "F",
// or `to`. One pass without branches per block of positions; only the
// block that holds one is searched byte by byte.
size_t runEnd(std::string_view t, size_t from, size_t to) {
  for (size_t block = std::max<size_t>(from, 1); block < to; block += 256) {
    const size_t end = std::min(to, block + 256);
    bool other = false;
    for (size_t q = block; q < end; ++q) other |= (t[q - 1] == '\n') & (t[q] != 'F');
    if (!other) continue;
    for (size_t q = block; q < end; ++q) {
      if (t[q - 1] == '\n' && t[q] != 'F') return q;
    }
  }
  return to;
}

// Shares of [from, t.size()), `from` being a line start.
Shares splitShares(std::string_view t, size_t from, unsigned n, bool spawn) {
  Shares s;
  s.n = n;
  s.spawn = spawn;
  s.at[0] = from;
  s.at[n] = t.size();
  const size_t span = t.size() - from;
  for (unsigned k = 1; k < n; ++k) {
    size_t nl = t.find('\n', from + span / n * k);
    s.at[k] = std::max(s.at[k - 1], nl == std::string_view::npos ? t.size() : nl + 1);
  }
  return s;
}

// Where the run of F lines of a check-in begins, found without parsing:
// the first line that begins with "F", when only a few single-line cards
// precede it (in a valid text at most A, B, C, D and E do); otherwise
// nothing, and the reader finds it itself.
std::optional<size_t> likelyFRun(std::string_view t) {
  size_t p = 0;
  for (int line = 0; line < 6 && p < t.size(); ++line) {
    if (t[p] == 'F') return p;
    if (t[p] == 'W') return std::nullopt;  // a body of any lines
    const size_t nl = t.find('\n', p);
    if (nl == std::string_view::npos) return std::nullopt;
    p = nl + 1;
  }
  return std::nullopt;
}

// Counts each share's run end and F lines.
void countShare(std::string_view t, Shares& shares, unsigned k) {
  shares.run_end[k] = runEnd(t, shares.at[k], shares.at[k + 1]);
  shares.f_lines[k] = countFLines(t, shares.at[k], shares.run_end[k]);
}

// How many threads read a card text of `size` bytes.
unsigned threadsFor(size_t size, const ReadThreads& rt) {
  if (size < rt.min_bytes) return 1;
  static const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const unsigned cap = std::min(kMaxThreads, rt.max_threads ? rt.max_threads : processors);
  const size_t by_size = size / std::max<size_t>(1, rt.min_share);
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(cap, by_size)));
}

// Runs work(0) to work(n - 1), n - 1 of them on threads of their own and
// one on the caller (all on the caller unless `spawn`), and returns once all
// have ended. A share whose thread cannot be started runs on the caller.
// `work` must not throw.
template <class Work>
void fanOut(unsigned n, bool spawn, const Work& work) noexcept {
  std::array<std::thread, kMaxThreads> pool;
  unsigned started = 1;
  for (; spawn && started < n; ++started) {
    try {
      pool[started] = std::thread([&work, started] { work(started); });
    } catch (...) {
      break;
    }
  }
  for (unsigned k = started; k < n; ++k) work(k);
  work(0);
  for (unsigned k = 1; k < started; ++k) pool[k].join();
}

// A copy of `t` written by `shares.n` threads, each its own share (the
// first from the text's start), which also count the shares into `shares`.
std::string copyShares(std::string_view t, Shares& shares) {
  std::string out;
  out.resize_and_overwrite(t.size(), [&](char* p, size_t len) noexcept {
    fanOut(shares.n, shares.spawn, [&](unsigned k) noexcept {
      const size_t from = k == 0 ? 0 : shares.at[k];
      std::memcpy(p + from, t.data() + from, shares.at[k + 1] - from);
      countShare(t, shares, k);
    });
    return len;
  });
  return out;
}

void countShares(std::string_view t, Shares& shares) {
  fanOut(shares.n, shares.spawn, [&](unsigned k) noexcept { countShare(t, shares, k); });
}

class Assembler {
 public:
  // `threads` readers share the F cards of the text (1: the calling thread
  // reads everything), on threads of their own when `spawn`; `shares`, when
  // given, is the text's split for them, counted already.
  Assembler(std::shared_ptr<Arena> arena, unsigned threads, bool spawn, const Shares* shares = nullptr)
      : text_(arena->text()), threads_(threads), spawn_(spawn) {
    m_.arena_state = std::move(arena);
    if (shares) shares_ = *shares;
  }

  std::expected<Manifest, Error> run();

 private:
  using Fail = std::unexpected<Error>;

  // Decoded form of a raw argument: the raw view itself when no escape
  // changes it, else a decoded copy kept in the arena.
  std::string_view dec(std::string_view raw) {
    if (raw.find('\\') == std::string_view::npos) return raw;
    return m_.keep(decodeEscapes(raw));
  }

  bool admitOrder(char letter);
  bool card(char letter, std::optional<std::string_view> args);
  bool fCard(std::string_view args);
  std::expected<size_t, Error> fRun(size_t pos);
  std::optional<Error> checkLegality() const;
  std::optional<Error> checkSemantics() const;

  std::string_view text_;
  unsigned threads_ = 1;
  bool spawn_ = true;
  std::optional<Shares> shares_;
  bool f_run_read_ = false;  // the threads have read the run of F cards
  Manifest m_;
  Census census_;
  std::optional<char> prev_letter_;
  bool e_seen_ = false;
  uint32_t seen_ = 0;
  std::optional<std::string_view> prev_f_, prev_j_, prev_m_, prev_s_;
  struct PrevTag {
    char sign;
    std::string_view name;
    std::string_view target;
  };
  std::optional<PrevTag> prev_t_;
  std::string scratch_;  // decoding buffer of S card names, reused
};

bool Assembler::admitOrder(char letter) {
  if (prev_letter_ && letter < *prev_letter_) {
    if (!(letter == 'N' && *prev_letter_ == 'P' && e_seen_)) return false;
  }
  prev_letter_ = letter;
  if (letter == 'E') e_seen_ = true;
  if (kOnce & bit(letter)) {
    if (seen_ & bit(letter)) return false;
    seen_ |= bit(letter);
  }
  return true;
}

bool isHash(std::string_view s) { return validateHashToken(HashTokenKind::artifact_hash, s); }

// The first tokens of a card's argument text and how many there are in
// all; a bare card has none. No card takes more than four, except P, which
// walks its own tokens.
struct Tokens {
  std::array<std::string_view, 5> tok;
  size_t n = 0;
  std::string_view operator[](size_t i) const { return tok[i]; }
  size_t size() const { return n; }
};

Tokens tokens(std::optional<std::string_view> args) {
  Tokens out;
  if (!args) return out;
  TokenIterator it(*args);
  while (auto t = it.next()) {
    if (out.n < out.tok.size()) out.tok[out.n] = *t;
    ++out.n;
  }
  return out;
}

// A name component of a path: not empty, "." or "..".
bool goodComponent(std::string_view comp) { return !comp.empty() && comp != "." && comp != ".."; }

// The hash token at the start of `rest` (40 or 64 hexadecimal digits that end
// the text or are followed by a space), or nothing when the first token is no
// hash. Hex digits are never spaces, so a run that passes the digit check and
// is followed by a space or the end is the whole token: the token is not
// searched for first.
std::optional<std::string_view> leadingHash(std::string_view rest) {
  for (size_t len : {size_t{64}, size_t{40}}) {
    if (rest.size() < len || (rest.size() > len && rest[len] != ' ')) continue;
    std::string_view h = rest.substr(0, len);
    if (isHash(h)) return h;
  }
  return std::nullopt;
}

// An F card's argument text read into `f`: a file name, then optionally
// its hash, its permissions and its old name, one space between each. A
// check-in holds one per file, so this reads the line once from left to
// right instead of splitting it into tokens first. `prev` is the name of the
// card before it in the same run (names ascend strictly); decoded names are
// stored through `keep` (a string in, a view of the stored copy out). False
// when the card is malformed; `f` may then be half written. The calling
// thread's reader and the threads that share a long run all read F cards
// through this one function.
template <class Keep>
bool readFCard(std::string_view args, std::optional<std::string_view> prev, Keep&& keep, FCard& f) {
  std::string_view rest = args;
  // The name ends at the first space. The same pass notes whether it holds
  // an escape and checks its components as it passes each slash.
  size_t i = 0;
  size_t comp = 0;
  bool escaped = false;
  bool simple = true;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ' ') break;
    if (c == '\\') {
      escaped = true;
    } else if (c == '/') {
      simple &= goodComponent(rest.substr(comp, i - comp));
      comp = i + 1;
    }
  }
  simple &= goodComponent(rest.substr(comp, i - comp));
  std::string_view filename = rest.substr(0, i);
  if (escaped) {
    // The rules hold for the decoded name; the raw one's components tell
    // nothing once an escape may have changed them.
    filename = keep(decodeEscapes(filename));
    simple = isSimplePathname(filename);
  }
  if (!simple || isReservedFilename(filename)) return false;
  if (prev && filename.compare(*prev) <= 0) return false;
  // The card's fields are gathered in locals and written into the list's
  // element in place: a card built aside and copied in costs more than
  // reading its line.
  std::string_view hash, perm, old;  // empty when the card has none
  if (i < rest.size()) {
    rest.remove_prefix(i + 1);
    auto h = leadingHash(rest);
    if (!h) return false;
    hash = *h;
    rest.remove_prefix(hash.size());
    if (!rest.empty()) {
      rest.remove_prefix(1);  // the space after the hash
      size_t sp = rest.find(' ');
      perm = rest.substr(0, sp);
      if (perm.empty()) return false;
      if (sp != std::string_view::npos) {
        old = rest.substr(sp + 1);
        if (old.find(' ') != std::string_view::npos) return false;  // a fifth token
        if (old.find('\\') != std::string_view::npos) old = keep(decodeEscapes(old));
        if (!isSimplePathname(old)) return false;  // so never empty
      }
    }
  }
  f.filename = filename;
  if (!hash.empty()) f.hash.emplace(hash);
  if (!perm.empty()) {
    f.perm.emplace(perm);
    f.mode = fileModeOf(perm);
  }
  if (!old.empty()) f.old_name.emplace(old);
  return true;
}

// One thread's part of a run of F cards: the lines of [begin, end), read
// into `room` slots of the card list from `slot` on.
struct FChunk {
  enum class Outcome : uint8_t {
    done,     // every line of the share was an F card and read
    stopped,  // the line at `stop` is no F card, or is left to the caller
    bad,      // a malformed F line
  };
  size_t begin = 0;
  size_t end = 0;
  size_t slot = 0;
  size_t room = 0;
  size_t count = 0;  // cards read
  size_t stop = 0;
  Outcome outcome = Outcome::done;
  bool hashless = false;
  std::deque<std::string> kept;  // decoded names of this share's cards
};

// Reads the F lines of a chunk into `cards` (from the chunk's slot on),
// stopping at the first line that is no F card. Never throws: a failure to
// allocate stops the chunk at the card it was reading, which the calling
// thread then reads again itself.
void readChunk(std::string_view t, FCard* cards, FChunk& c) noexcept {
  size_t p = c.begin;
  try {
    std::optional<std::string_view> prev;
    auto keep = [&c](std::string str) -> std::string_view { return c.kept.emplace_back(std::move(str)); };
    while (p < c.end) {
      // Every line read here begins "F " at a line start, so it was
      // counted into the chunk's room; the check only keeps that promise.
      if (t[p] != 'F' || c.count == c.room) {
        c.outcome = FChunk::Outcome::stopped;
        c.stop = p;
        return;
      }
      const size_t nl = t.find('\n', p);
      if (nl == std::string_view::npos || nl == p + 1 || t[p + 1] != ' ') {
        c.outcome = FChunk::Outcome::bad;
        return;
      }
      FCard& f = cards[c.slot + c.count];
      if (!readFCard(t.substr(p + 2, nl - p - 2), prev, keep, f)) {
        c.outcome = FChunk::Outcome::bad;
        return;
      }
      c.hashless |= !f.hash;
      prev = f.filename;
      ++c.count;
      p = nl + 1;
    }
    c.outcome = FChunk::Outcome::done;
    c.stop = p;
  } catch (...) {
    c.outcome = FChunk::Outcome::stopped;
    c.stop = p;
  }
}

bool Assembler::fCard(std::string_view args) {
  FCard& f = m_.f.emplace_back();
  if (!readFCard(args, prev_f_, [this](std::string str) { return m_.keep(std::move(str)); }, f)) return false;
  if (!f.hash) census_.f_hashless = true;
  prev_f_ = f.filename;
  return true;
}

bool Assembler::card(char letter, std::optional<std::string_view> args) {
  if (letter == 'F') return args && fCard(*args);
  auto tok = tokens(args);
  const size_t n = tok.size();
  switch (letter) {
    case 'A': {
      if (n < 2 || n > 3) return false;
      std::string_view name = dec(tok[0]);
      if (!isSimplePathname(name)) return false;
      std::string_view target = dec(tok[1]);
      if (!isHash(target) && !isWikiName(target)) return false;
      ACard a{name.substr(name.rfind('/') + 1), target, std::nullopt};
      if (n == 3) {
        if (!isHash(tok[2])) return false;
        a.source = tok[2];
      }
      m_.a = a;
      return true;
    }
    case 'B':
      if (n != 1 || !isHash(tok[0])) return false;
      m_.b = BCard{tok[0]};
      return true;
    case 'C':
      if (n != 1) return false;
      m_.c = CCard{dec(tok[0])};
      return true;
    case 'D':
      if (n != 1 || !classifyTimestamp(tok[0])) return false;
      m_.d = DCard{tok[0]};
      return true;
    case 'E':
      if (n != 2 || !classifyTimestamp(tok[0]) || !isHash(tok[1])) return false;
      m_.e = ECard{tok[0], tok[1]};
      return true;
    case 'G':
      if (n != 1 || !isHash(tok[0])) return false;
      m_.g = GCard{tok[0]};
      return true;
    case 'I':
      if (n != 1 || !isHash(tok[0])) return false;
      m_.i = ICard{tok[0]};
      return true;
    case 'H':
      if (n != 1 || tok[0].empty()) return false;
      m_.h = HCard{dec(tok[0])};
      return true;
    case 'J': {
      if (n < 1 || n > 2 || tok[0].empty()) return false;
      if (prev_j_ && tok[0].compare(*prev_j_) <= 0) return false;
      prev_j_ = tok[0];
      m_.j.push_back(JCard{tok[0], n == 2 ? dec(tok[1]) : std::string_view()});
      return true;
    }
    case 'K':
      if (n != 1 || !validateHashToken(HashTokenKind::ticket_id, tok[0])) return false;
      m_.k = KCard{tok[0]};
      return true;
    case 'L': {
      if (n != 1 || tok[0].empty()) return false;
      std::string_view title = dec(tok[0]);
      if (!isWikiName(title)) return false;
      m_.l = LCard{title};
      return true;
    }
    case 'M':
      if (n != 1 || !isHash(tok[0])) return false;
      if (prev_m_ && tok[0].compare(*prev_m_) <= 0) return false;
      prev_m_ = tok[0];
      m_.m.push_back(MCard{tok[0]});
      return true;
    case 'N':
      if (n != 1 || tok[0].empty()) return false;
      m_.n = NCard{dec(tok[0])};
      return true;
    case 'P': {
      if (args) {
        TokenIterator it(*args);
        while (auto t = it.next()) {
          if (!isHash(*t)) return false;
        }
      }
      PCard p;
      if (args) p.parents = *args;
      p.count = static_cast<uint32_t>(n);
      census_.p_parents = static_cast<uint8_t>(std::min<size_t>(2, census_.p_parents + n));
      m_.p.push_back(p);
      return true;
    }
    case 'Q': {
      if (n < 1 || n > 2 || tok[0].empty()) return false;
      QCard q;
      if (tok[0][0] == '+') {
        q.sign = QSign::cherrypick;
      } else if (tok[0][0] == '-') {
        q.sign = QSign::backout;
      } else {
        return false;
      }
      q.target = tok[0].substr(1);
      if (!isHash(q.target)) return false;
      if (n == 2) {
        if (!isHash(tok[1])) return false;
        q.baseline = tok[1];
      }
      m_.q.push_back(q);
      return true;
    }
    case 'R':
      if (n != 1 || !validateHashToken(HashTokenKind::checksum, tok[0])) return false;
      m_.r = RCard{tok[0]};
      return true;
    case 'S': {
      if (args && scratch_.size() < args->size()) scratch_.resize(args->size());
      auto sc = parseSCard(CardLine{args, 'S'}, scratch_);
      if (!sc) return false;
      std::string_view name = sc->filename;
      // Point the name into the text when no escape changed it.
      size_t sp = args->find(' ');
      std::string_view raw = args->substr(0, sp);
      name = raw == name ? raw : m_.keep(std::string(name));
      if (prev_s_ && name.compare(*prev_s_) <= 0) return false;
      prev_s_ = name;
      m_.s.push_back(SCard{name, sc->hash});
      return true;
    }
    case 'T': {
      if (n < 2 || n > 3) return false;
      std::string_view first = dec(tok[0]);
      if (first.empty()) return false;
      TCard t;
      char sign = first[0];
      if (sign == '+') {
        t.sign = TSign::add;
      } else if (sign == '-') {
        t.sign = TSign::cancel;
      } else if (sign == '*') {
        t.sign = TSign::propagate;
      } else {
        return false;
      }
      t.name = first.substr(1);
      if (t.name.empty() || digest::isHex(t.name, {digest::HexCase::either, digest::HexLengths::any()})) return false;
      if (tok[1] != "*") {
        if (!isHash(tok[1])) return false;
        t.target = tok[1];
      }
      if (n == 3) t.value = dec(tok[2]);
      std::string_view target_text = tok[1];
      if (prev_t_) {
        const PrevTag& pt = *prev_t_;
        auto c = std::make_tuple(pt.sign, pt.name, pt.target) <=> std::make_tuple(sign, t.name, target_text);
        if (c != std::strong_ordering::less) return false;
      }
      prev_t_ = PrevTag{sign, t.name, target_text};
      if (t.target) {
        census_.t_not_self_ref = true;
      } else {
        census_.t_self_ref = true;
      }
      if (t.sign != TSign::add) census_.t_not_plus = true;
      m_.t.push_back(t);
      return true;
    }
    case 'U':
      if (n == 0 || (n == 1 && tok[0].empty())) {
        m_.u = UCard{"anonymous"};
        return true;
      }
      if (n != 1) return false;
      m_.u = UCard{dec(tok[0])};
      return true;
    case 'Z':
      if (n != 1 || !validateHashToken(HashTokenKind::checksum, tok[0])) return false;
      m_.z = ZCard{tok[0]};
      return true;
    default:
      return false;
  }
}

// The run of F cards that begins with the line at `pos` (already admitted
// by the order rule), read by the threads; the position of the first line
// after the run, which the caller reads on.
std::expected<size_t, Error> Assembler::fRun(size_t pos) {
  const std::string_view t = text_;
  if (!shares_ || shares_->at[0] != pos) {
    shares_ = splitShares(t, pos, threads_, spawn_);
    countShares(t, *shares_);
  }
  const Shares& sh = *shares_;
  // The shares up to the one in which the run ends.
  std::array<FChunk, kMaxThreads> chunks;
  unsigned n = 0;
  const size_t base = m_.f.size();
  size_t total = 0;
  for (unsigned k = 0; k < sh.n; ++k) {
    FChunk& c = chunks[n++];
    c.begin = sh.at[k];
    c.end = sh.run_end[k];
    c.room = sh.f_lines[k];
    c.slot = base + total;
    total += c.room;
    if (c.end < sh.at[k + 1]) break;
  }
  // The list's room is first written by the threads, each its own slice
  // (fresh pages are costly to touch; side by side they cost less), then
  // sized (over pages now present), then filled by the same threads.
  m_.f.reserve(base + total);
  FCard* room = m_.f.data();
  fanOut(n, sh.spawn, [&](unsigned k) noexcept {
    for (size_t i = chunks[k].slot; i < chunks[k].slot + chunks[k].room; ++i) std::construct_at(room + i);
  });
  m_.f.resize(base + total);
  FCard* cards = m_.f.data();
  fanOut(n, sh.spawn, [&](unsigned k) noexcept { readChunk(t, cards, chunks[k]); });
  threaded_f_runs.fetch_add(1, std::memory_order_relaxed);

  // Joined in text order. A share that stopped short (at a card it could
  // not take, which the caller then reads itself) ends the threads' part of
  // the run, and what the later ones read is dropped; the first malformed
  // card in text order fails the text.
  size_t end = base;
  for (unsigned k = 0; k < n; ++k) {
    FChunk& c = chunks[k];
    if (c.count > 0) {
      if (prev_f_ && cards[c.slot].filename.compare(*prev_f_) <= 0) return Fail(Error::SyntaxError);
      // Every share before this one was read whole, so it filled its room
      // exactly and this one's cards already follow on.
      if (c.slot != end) std::copy(cards + c.slot, cards + c.slot + c.count, cards + end);
      end += c.count;
      prev_f_ = cards[end - 1].filename;
      if (!c.kept.empty()) m_.arena_state->adopt(c.kept);
      census_.set('F');
    }
    census_.f_hashless |= c.hashless;
    if (c.outcome == FChunk::Outcome::bad) return Fail(Error::SyntaxError);
    if (c.outcome == FChunk::Outcome::stopped) {
      m_.f.resize(end);
      return c.stop;
    }
  }
  m_.f.resize(end);
  return chunks[n - 1].stop;
}

std::expected<Manifest, Error> Assembler::run() {
  const std::string_view t = text_;
  if (t.empty() || !(t[0] < 'N' || t[0] == 'S')) return Fail(Error::SyntaxError);
  if (threads_ <= 1) {
    // A check-in lists most of its cards as F cards: size the list once, so
    // that a large one is not moved through every doubling.
    m_.f.reserve(countFLines(t, 0, t.size()));
  }
  size_t pos = 0;
  while (pos < t.size()) {
    char letter = t[pos];
    if (letter == 'W') {
      if (pos + 1 >= t.size() || t[pos + 1] != ' ') return Fail(Error::SyntaxError);
      size_t i = pos + 2;
      uint64_t size = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        uint64_t digit = static_cast<uint64_t>(t[i] - '0');
        if (size > (UINT64_MAX - digit) / 10) return Fail(Error::SyntaxError);
        size = size * 10 + digit;
        ++i;
      }
      size_t nl = t.find('\n', i);
      if (nl == std::string_view::npos) return Fail(Error::SyntaxError);
      size_t body = nl + 1;
      if (size > t.size() - body) return Fail(Error::SyntaxError);
      size_t end = body + static_cast<size_t>(size);
      // The body's closing newline must be followed by more cards.
      if (end >= t.size() || t[end] != '\n' || end + 1 >= t.size()) return Fail(Error::SyntaxError);
      if (!admitOrder('W')) return Fail(Error::SyntaxError);
      m_.w = t.substr(body, static_cast<size_t>(size));
      census_.set('W');
      pos = end + 1;
      continue;
    }
    size_t nl = t.find('\n', pos);
    if (nl == std::string_view::npos || nl == pos) return Fail(Error::SyntaxError);
    if (!isCardLetter(letter)) return Fail(Error::SyntaxError);
    std::optional<std::string_view> args;
    if (nl != pos + 1) {
      if (t[pos + 1] != ' ') return Fail(Error::SyntaxError);
      args = t.substr(pos + 2, nl - pos - 2);
    }
    if (!admitOrder(letter)) return Fail(Error::SyntaxError);
    if (letter == 'F' && threads_ > 1 && !f_run_read_) {
      // The run of F cards is contiguous (the order rule), so the threads
      // read it once; an F card after it fails the order rule.
      f_run_read_ = true;
      auto next = fRun(pos);
      if (!next) return Fail(next.error());
      pos = *next;
      continue;
    }
    // F cards are the bulk of a check-in: read them without going through
    // the general dispatch (a bare F is malformed).
    const bool read = letter == 'F' ? args && fCard(*args) : card(letter, args);
    if (!read) return Fail(Error::SyntaxError);
    census_.set(letter);
    pos = nl + 1;
  }
  m_.kind = determineType(census_);
  if (auto e = checkLegality()) return Fail(*e);
  if (auto e = checkSemantics()) return Fail(*e);
  return std::move(m_);
}

std::optional<Error> Assembler::checkLegality() const {
  size_t k = static_cast<size_t>(m_.kind) - 1;
  if (census_.letters & ~kAllowed[k]) return Error::DisallowedCard;
  if ((census_.letters & kRequired[k]) != kRequired[k]) return Error::MissingRequiredCard;
  return std::nullopt;
}

std::optional<Error> Assembler::checkSemantics() const {
  const Census& c = census_;
  switch (m_.kind) {
    case ArtifactType::manifest:
      if (c.has('B') && c.has('S')) return Error::ManifestBaselineAndSCard;
      if (c.has('F') && c.has('S')) return Error::ManifestFileAndSCard;
      break;
    case ArtifactType::control:
      if (c.t_self_ref) return Error::ControlSelfTag;
      break;
    case ArtifactType::event:
      if (c.t_not_self_ref) return Error::EventTagNotSelfRef;
      if (c.t_not_plus) return Error::EventTagNotPlus;
      break;
    case ArtifactType::forum:
      if (c.has('H') && c.has('I')) return Error::ForumHeadAndReply;
      if (c.p_parents > 1) return Error::ForumMultiParent;
      break;
    case ArtifactType::submanifest:
      if (c.has('F') && c.has('S')) return Error::SubmanifestFileAndSCard;
      if (!c.has('F') && !c.has('S')) return Error::SubmanifestEmpty;
      if (c.f_hashless) return Error::SubmanifestFileWithoutHash;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool readFCardArgs(std::string_view args, Arena& arena, FCard& f) {
  auto keep = [&arena](std::string str) { return arena.keep(std::move(str)); };
  return readFCard(args, std::nullopt, keep, f);
}

// ---------------------------------------------------------------------------

std::string_view Arena::keep(std::string s) {
  strings_.push_back(std::move(s));
  return strings_.back();
}

size_t Arena::heldBytes() const {
  size_t n = text_.capacity();
  for (const std::string& s : strings_) n += sizeof(std::string) + s.capacity();
  for (const auto& more : adopted_) {
    for (const std::string& s : more) n += sizeof(std::string) + s.capacity();
  }
  return n;
}

void Arena::adopt(std::deque<std::string>& strings) {
  // A swap keeps every element where it is.
  adopted_.emplace_back().swap(strings);
}

std::optional<std::string_view> TokenIterator::next() {
  if (done_) return std::nullopt;
  size_t sp = rest_.find(' ');
  if (sp == std::string_view::npos) {
    done_ = true;
    return rest_;
  }
  std::string_view tok = rest_.substr(0, sp);
  rest_.remove_prefix(sp + 1);
  return tok;
}

bool isCardLetter(char c) {
  return (c >= 'A' && c <= 'N') || (c >= 'P' && c <= 'U') || c == 'W' || c == 'Z';
}

std::optional<CardLine> tokenizeCardLine(std::string_view line) {
  if (line.size() < 2 || line.back() != '\n' || !isCardLetter(line[0])) return std::nullopt;
  CardLine cl;
  cl.letter = line[0];
  if (line[1] == '\n') return cl;
  if (line[1] != ' ') return std::nullopt;
  std::string_view rest = line.substr(2);
  cl.args = rest.substr(0, rest.find('\n'));
  return cl;
}

ArtifactType determineType(const Census& c) {
  ArtifactType provisional;
  if (c.has('M')) {
    provisional = ArtifactType::cluster;
  } else if (c.has('L')) {
    provisional = ArtifactType::wiki;
  } else if (c.has('J') || c.has('K')) {
    provisional = ArtifactType::ticket;
  } else if (c.has('G') || c.has('H') || c.has('I')) {
    provisional = ArtifactType::forum;
  } else if (c.has('F')) {
    provisional = ArtifactType::manifest;
  } else if (c.has('E')) {
    provisional = ArtifactType::event;
  } else if (c.has('B')) {
    provisional = ArtifactType::manifest;
  } else {
    provisional = ArtifactType::attachment;
  }
  const ArtifactType by_date = c.has('D') ? ArtifactType::manifest : ArtifactType::submanifest;
  if (c.has('S')) return by_date;
  if (c.letters & mask("ABEFGHIJKLMQR")) {
    if (c.has('Q') || c.has('R') || provisional == ArtifactType::manifest) return by_date;
    return provisional;
  }
  if (!c.has('C') && c.p_parents == 0) return ArtifactType::control;
  return by_date;
}

std::string_view stripSignatureWrapper(std::string_view bytes) {
  Wrapped w = unwrap(bytes);
  if (!w.signed_text || !w.ok) return bytes;
  return w.body;
}

std::optional<std::string_view> frameNoZ(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
  Wrapped w = unwrap(bytes);
  if (!w.ok) return std::nullopt;
  std::string_view card = w.body;
  if (card.size() < 10 || card[0] < 'A' || card[0] > 'Z' || card[1] != ' ') return std::nullopt;
  return card;
}

bool hasZTail(std::string_view t) {
  return t.size() >= 35 && t[t.size() - 35] == 'Z' && t[t.size() - 34] == ' ' && t.back() == '\n';
}

std::string selfChecksum(std::string_view bytes) { return digest::hex(digest::Algo::md5, bytes); }

ZVerdict verifyZCard(std::string_view t) {
  if (!hasZTail(t)) return ZVerdict::absent;
  std::string sum = selfChecksum(t.substr(0, t.size() - 35));
  return t.substr(t.size() - 33, 32) == sum ? ZVerdict::match : ZVerdict::mismatch;
}

namespace {

// The Z check of a large card text on a thread of its own, while the cards
// are read. The verdict is the one `verifyZCard` gives on the caller.
class ZCheckBeside {
 public:
  ZCheckBeside(std::string_view card_text, bool spawn) : text_(card_text) {
    if (!spawn || !hasZTail(text_)) return;  // left to `mismatch`
    try {
      thread_ = std::thread([this] {
        try {
          verdict_ = verifyZCard(text_);
          done_ = true;
        } catch (...) {
          // Left to the caller, which runs out of memory as it would alone.
        }
      });
    } catch (...) {
    }
  }
  ZCheckBeside(const ZCheckBeside&) = delete;
  ZCheckBeside& operator=(const ZCheckBeside&) = delete;
  ~ZCheckBeside() {
    if (thread_.joinable()) thread_.join();
  }

  bool mismatch() {
    if (thread_.joinable()) thread_.join();
    if (!done_) {
      verdict_ = verifyZCard(text_);
      done_ = true;
    }
    return verdict_ == ZVerdict::mismatch;
  }

 private:
  std::string_view text_;
  std::thread thread_;
  ZVerdict verdict_ = ZVerdict::absent;
  bool done_ = false;  // written by the thread, read after the join
};

// The card parser over an arena that holds the text, with the Z check
// running beside it when `check` is set: a text whose Z card does not match
// fails with SyntaxError whatever its cards hold, as it does when the check
// comes first.
std::expected<Manifest, Error> assembleHeld(std::shared_ptr<Arena> arena, unsigned threads, bool spawn,
                                            const Shares* shares, ZCheckBeside* check) {
  if (!check) return Assembler(std::move(arena), threads, spawn, shares).run();
  std::optional<std::expected<Manifest, Error>> m;
  try {
    m.emplace(Assembler(std::move(arena), threads, spawn, shares).run());
  } catch (const std::bad_alloc&) {
    if (check->mismatch()) return std::unexpected(Error::SyntaxError);
    throw;
  }
  if (check->mismatch()) return std::unexpected(Error::SyntaxError);
  return std::move(*m);
}

// The card text copied into a new arena (by the threads when it is large)
// and parsed; when `z` is set and the text is large, its Z check runs
// beside the copy and the parse (a short text is checked by the caller).
std::expected<Manifest, Error> assembleCopy(std::string_view card_text, const ReadThreads& rt, bool z) {
  auto arena = std::make_shared<Arena>();
  const unsigned threads = threadsFor(card_text.size(), rt);
  if (threads <= 1) {
    arena->setText(std::string(card_text));
    return Assembler(std::move(arena), 1, false).run();
  }
  // Over the caller's bytes, which outlive the call.
  std::optional<ZCheckBeside> check;
  if (z) check.emplace(card_text, rt.spawn);
  // The run's shares are counted along with the copy when its start can be
  // told beforehand; the copy is split the same way.
  Shares shares = splitShares(card_text, likelyFRun(card_text).value_or(0), threads, rt.spawn);
  arena->setText(copyShares(card_text, shares));
  return assembleHeld(std::move(arena), threads, rt.spawn, &shares, check ? &*check : nullptr);
}

}  // namespace

std::expected<Manifest, Error> assemble(std::string_view card_text, const ReadThreads& threads) {
  return assembleCopy(card_text, threads, false);
}

std::expected<Manifest, Error> parse(std::string_view bytes, const ReadThreads& threads) {
  auto card = frameNoZ(bytes);
  if (!card) return std::unexpected(Error::SyntaxError);
  const bool beside = threadsFor(card->size(), threads) > 1;
  if (!beside && verifyZCard(*card) == ZVerdict::mismatch) return std::unexpected(Error::SyntaxError);
  return assembleCopy(*card, threads, beside);
}

std::expected<Manifest, Error> parseOwned(std::string& bytes, const ReadThreads& rt) {
  auto card = frameNoZ(bytes);
  if (!card) return std::unexpected(Error::SyntaxError);
  const unsigned threads = threadsFor(card->size(), rt);
  const bool beside = threads > 1;
  if (!beside && verifyZCard(*card) == ZVerdict::mismatch) return std::unexpected(Error::SyntaxError);
  if (card->data() != bytes.data() || card->size() != bytes.size()) return assembleCopy(*card, rt, beside);
  // The whole text is the card text: the arena takes it over, and gives it
  // back when the parse fails.
  auto arena = std::make_shared<Arena>();
  arena->setText(std::move(bytes));
  bytes.clear();
  std::shared_ptr<Arena> held = arena;
  std::expected<Manifest, Error> m = std::unexpected(Error::SyntaxError);
  try {
    // Over the arena's text, which `held` keeps until the check has ended.
    std::optional<ZCheckBeside> check;
    if (beside) check.emplace(held->text(), rt.spawn);
    m = assembleHeld(std::move(arena), threads, rt.spawn, nullptr, check ? &*check : nullptr);
  } catch (...) {
    bytes = held->releaseText();
    throw;
  }
  if (!m) bytes = held->releaseText();
  return m;
}

}  // namespace yot::artifact
