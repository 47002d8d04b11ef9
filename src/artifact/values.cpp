// Rules for single card values: escapes, hash tokens, artifact names, path
// and wiki names, reserved control file names, file modes, time stamps and
// the S card's syntax. All are pure functions over byte strings.
#include "artifact/artifact.hpp"
#include "artifact/internal.hpp"
#include "base/digest.hpp"

namespace yot::artifact {

namespace {

// The hexadecimal tokens of cards, each under its own rules. They are
// constants, so that each check below runs over a count known at compile
// time: a name is checked in a few vector steps, not byte by byte.
constexpr digest::HexRules kArtifactHash{digest::HexCase::either, digest::kNameLengths};
constexpr digest::HexRules kTicketId{digest::HexCase::lower, digest::HexLengths::exactly(40)};
constexpr digest::HexRules kChecksum{digest::HexCase::either, digest::HexLengths::exactly(32)};
// Lower case only, unlike kArtifactHash, so validateName refuses an upper-case spelling that
// validateHashToken may accept for an artifact hash.
constexpr digest::HexRules kName{digest::HexCase::lower, digest::kNameLengths};
bool isDigit(char c) { return c >= '0' && c <= '9'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only `s` is folded, so `suffix` must be given in lower case: a capital in it could never match.
// Folding covers ASCII letters and leaves other bytes alone.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  std::string_view tail = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (asciiLower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

bool equalsNoCase(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && endsWithNoCase(s, lower);
}

// Reads `n` decimal digits at `pos`.
std::optional<uint32_t> digitsAt(std::string_view s, size_t pos, size_t n) {
  // The position is tested first because the unsigned subtraction would wrap around for a `pos`
  // past the end. Callers can therefore pass a position just beyond the text and get nullopt.
  if (pos > s.size() || s.size() - pos < n) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// 'T' counts as a separator here, so a date and a time may be parted by any mix such as " T ". The
// loop after the time in classifyTimestamp excludes it again.
bool isDateTimeSeparator(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 'T';
}

// A negative year reaches back at most to -4713-11-25.
bool negativeDateInRange(const DateMatch& dm) {
  // The year is kept without its sign, so a larger `y` lies further back: -4713-11-25 passes,
  // while -4713-11-24 and -4714-12-31 are refused.
  if (!dm.y_neg) return true;
  if (dm.y >= 4714) return false;
  if (dm.y == 4713 && dm.m < 11) return false;
  if (dm.y == 4713 && dm.m == 11 && dm.d < 25) return false;
  return true;
}

// Decimal digits, optionally "." and more digits, above 0 and below
// 5373484.5.
bool isJulian(std::string_view s) {
  size_t i = 0;
  uint64_t whole = 0;
  bool big = false;
  while (i < s.size() && isDigit(s[i])) {
    whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    // Clamping keeps a long run of digits from overflowing `whole`, and `big` remembers that the
    // limit was passed. The scan still goes on to the end of the digits, so that `i` stands at the
    // point or the end.
    if (whole > 100000000) big = true, whole = 100000000;
    ++i;
  }
  if (i == 0) return false;
  std::string_view frac;
  if (i < s.size()) {
    if (s[i] != '.') return false;
    frac = s.substr(i + 1);
    if (frac.empty()) return false;
    for (char c : frac) {
      if (!isDigit(c)) return false;
    }
  }
  if (big || whole > 5373484) return false;
  // Zero needs a nonzero digit somewhere after the point: "0.000" is refused and "0.001" passes.
  // At the upper limit the first fraction digit decides alone: "5373484.49" passes, "5373484.5"
  // does not.
  bool frac_nonzero = frac.find_first_not_of('0') != std::string_view::npos;
  if (whole == 0 && !frac_nonzero) return false;
  if (whole == 5373484 && !frac.empty() && frac[0] >= '5') return false;
  return true;
}

}  // namespace

std::string_view errorName(Error e) {
  switch (e) {
    case Error::SyntaxError: return "SyntaxError";
    case Error::DisallowedCard: return "DisallowedCard";
    case Error::MissingRequiredCard: return "MissingRequiredCard";
    case Error::ControlSelfTag: return "ControlSelfTag";
    case Error::EventTagNotSelfRef: return "EventTagNotSelfRef";
    case Error::EventTagNotPlus: return "EventTagNotPlus";
    case Error::ForumHeadAndReply: return "ForumHeadAndReply";
    case Error::ForumMultiParent: return "ForumMultiParent";
    case Error::ManifestBaselineAndSCard: return "ManifestBaselineAndSCard";
    case Error::ManifestFileAndSCard: return "ManifestFileAndSCard";
    case Error::SubmanifestFileAndSCard: return "SubmanifestFileAndSCard";
    case Error::SubmanifestEmpty: return "SubmanifestEmpty";
    case Error::SubmanifestFileWithoutHash: return "SubmanifestFileWithoutHash";
    case Error::BaselineUnresolvable: return "BaselineUnresolvable";
    case Error::BaselineIsDelta: return "BaselineIsDelta";
    case Error::SubUnresolvable: return "SubUnresolvable";
    case Error::DepthExceeded: return "DepthExceeded";
    case Error::ReferenceCycle: return "ReferenceCycle";
    case Error::FirstFilenameMismatch: return "FirstFilenameMismatch";
    case Error::OrderViolation: return "OrderViolation";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so a
  // compiler can warn when a new error lacks its case.
  return "SyntaxError";
}

// ---------------------------------------------------------------------------
// Escapes

std::optional<size_t> decodeInto(std::string_view in, std::span<char> out) {
  // `o` never runs ahead of the bytes read, since an escape turns two bytes into one. An output as
  // long as the input is therefore enough, and the escaped form may be longer than the result.
  size_t o = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A backslash that ends the text has nothing to escape and is kept as it is. An unknown escape
    // drops the backslash and gives the second character, so "\q" decodes to "q".
    if (c == '\\' && i + 1 < in.size()) {
      char e = in[++i];
      switch (e) {
        case '0': c = '\0'; break;
        case '\\': c = '\\'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 's': c = ' '; break;
        case 't': c = '\t'; break;
        case 'v': c = '\v'; break;
        default: c = e; break;
      }
    }
    // Checked before each write. On nullopt the front of `out` has already been overwritten with
    // the part that fitted.
    if (o >= out.size()) return std::nullopt;
    out[o++] = c;
  }
  return o;
}

std::string_view decodeEscapes(std::string_view encoded, std::span<char> buffer) {
  auto n = decodeInto(encoded, buffer);
  // A buffer that is too small gives an empty view, the same as empty text does; callers that must
  // tell them apart use decodeInto.
  return std::string_view(buffer.data(), n.value_or(0));
}

std::string decodeEscapes(std::string_view encoded) {
  std::string out(encoded.size(), '\0');
  auto n = decodeInto(encoded, out);
  // Decoding never lengthens text, so a buffer of the encoded size cannot run out and `n` holds a
  // value here.
  out.resize(*n);
  return out;
}

void encodeEscapes(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

std::string encodeEscapes(std::string_view text) {
  std::string out;
  appendEscaped(out, text, true);
  return out;
}

void appendEscaped(std::string& out, std::string_view text, bool full) {
  // Reserve the worst case once and trim afterwards: no temporary copy.
  size_t start = out.size();
  // Each byte becomes at most two, so the raw pointer below stays within the string. The resize
  // may move the string's storage, so `text` must not view `out` itself.
  out.resize(start + 2 * text.size());
  char* p = out.data() + start;
  for (char c : text) {
    char e = 0;
    // Newline, space and backslash are escaped in both modes, because the first two end a line or
    // part its fields and the third starts an escape. The other control characters are escaped
    // only when `full` is set; otherwise `e` stays 0 and the byte is copied unchanged.
    switch (c) {
      case '\n': e = 'n'; break;
      case ' ': e = 's'; break;
      case '\\': e = '\\'; break;
      case '\0': e = full ? '0' : 0; break;
      case '\t': e = full ? 't' : 0; break;
      case '\v': e = full ? 'v' : 0; break;
      case '\f': e = full ? 'f' : 0; break;
      case '\r': e = full ? 'r' : 0; break;
      default: break;
    }
    if (e != 0) {
      *p++ = '\\';
      *p++ = e;
    } else {
      *p++ = c;
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

// ---------------------------------------------------------------------------
// Hash tokens and names

bool validateHashToken(HashTokenKind kind, std::string_view bytes) {
  switch (kind) {
    case HashTokenKind::artifact_hash: return digest::isHex(bytes, kArtifactHash);
    case HashTokenKind::ticket_id: return digest::isHex(bytes, kTicketId);
    case HashTokenKind::checksum: return digest::isHex(bytes, kChecksum);
  }
  return false;
}

bool validateName(std::string_view bytes) { return digest::isHex(bytes, kName); }

// Judges by length alone and does not look at the digits; validateName checks those.
std::optional<HashAlgo> nameAlgo(std::string_view name) {
  if (name.size() == 40) return HashAlgo::sha1;
  if (name.size() == 64) return HashAlgo::sha3_256;
  return std::nullopt;
}

std::string artifactName(HashAlgo algo, std::string_view content) {
  return digest::hex(algo == HashAlgo::sha1 ? digest::Algo::sha1 : digest::Algo::sha3_256, content);
}

// The length of the name picks the algorithm, the content is hashed anew and the two names are
// compared byte for byte, without folding case. A name of another length fails before any hashing.
bool verify(std::string_view name, std::string_view content) {
  auto algo = nameAlgo(name);
  if (!algo) return false;
  return artifactName(*algo, content) == name;
}

// ---------------------------------------------------------------------------
// Paths and names

bool isReservedFilename(std::string_view path) {
  // Also keeps the two reads from the end below within the path.
  if (path.size() < 4) return false;
  // Every reserved name ends in "al", "hm", "l_" or "ut" (any case): most
  // names are passed over on their last two bytes.
  const char a = asciiLower(path[path.size() - 2]);
  const char b = asciiLower(path.back());
  if (!((a == 'a' && b == 'l') || (a == 'h' && b == 'm') || (a == 'l' && b == '_') || (a == 'u' && b == 't'))) {
    return false;
  }
  bool stripped = false;
  std::string_view rest = path;
  // At most one suffix is removed, so the test below runs on the name of the database file that a
  // journal, WAL or shared memory file belongs to.
  if (rest.size() >= 8 && endsWithNoCase(rest, "-journal")) {
    rest.remove_suffix(8);
    stripped = true;
  } else if (endsWithNoCase(rest, "-wal") || endsWithNoCase(rest, "-shm")) {
    rest.remove_suffix(4);
    stripped = true;
  }
  for (std::string_view control : {std::string_view("_fossil_"), std::string_view(".fslckout")}) {
    if (!endsWithNoCase(rest, control)) continue;
    // Without a suffix the control name must be the whole path or its last component: "a/_FOSSIL_"
    // is reserved, "x_fossil_" is not. Once a suffix was removed the ending is enough, so
    // "x_fossil_-wal" is reserved. Equal sizes return here, which keeps the index on the next line
    // from wrapping.
    if (stripped || rest.size() == control.size()) return true;
    if (rest[rest.size() - control.size() - 1] == '/') return true;
  }
  return false;
}

FileMode fileModeOf(std::optional<std::string_view> perm) {
  if (!perm) return FileMode::regular;
  // 'x' is looked for first, so a perm holding both letters counts as executable.
  if (perm->find('x') != std::string_view::npos) return FileMode::executable;
  if (perm->find('l') != std::string_view::npos) return FileMode::symlink;
  return FileMode::regular;
}

bool isSimplePathname(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view comp =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty component arises from an empty path, a leading or trailing slash, or "a//b", so
    // this one test refuses them all. Names that merely begin with a dot, such as ".b", pass.
    if (comp.empty() || comp == "." || comp == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool isWikiName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  // The casts matter where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // and count as control characters. The limit of 100 above is in bytes, not characters.
  if (static_cast<unsigned char>(name.front()) <= 0x20) return false;
  if (name.back() == ' ') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (static_cast<unsigned char>(name[i]) < 0x20) return false;
    if (name[i] == ' ' && i + 1 < name.size() && name[i + 1] == ' ') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Time stamps

std::optional<DateMatch> matchDate(std::string_view s) {
  DateMatch dm;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    dm.y_neg = true;
    ++i;
  }
  auto y = digitsAt(s, i, 4);
  if (!y || i + 4 >= s.size() || s[i + 4] != '-') return std::nullopt;
  i += 5;
  auto m = digitsAt(s, i, 2);
  if (!m || *m < 1 || *m > 12 || i + 2 >= s.size() || s[i + 2] != '-') return std::nullopt;
  i += 3;
  auto d = digitsAt(s, i, 2);
  // The day is checked against 31 whatever the month, so "2023-02-31" matches.
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  // `cur` is the index just after the date, 10 for "2024-05-06" and 11 with a leading minus. What
  // may follow is left to the caller.
  dm.cur = i + 2;
  dm.y = *y;
  dm.m = *m;
  dm.d = *d;
  return dm;
}

std::optional<TimeMatch> matchTime(std::string_view s, size_t start) {
  size_t i = start;
  auto h = digitsAt(s, i, 2);
  // Hour 24 is admitted. Seconds are optional, but the colon after the hour is not.
  if (!h || *h > 24 || i + 2 >= s.size() || s[i + 2] != ':') return std::nullopt;
  i += 3;
  auto mi = digitsAt(s, i, 2);
  if (!mi || *mi > 59) return std::nullopt;
  i += 2;
  TimeMatch tm;
  if (i < s.size() && s[i] == ':') {
    auto sec = digitsAt(s, i + 1, 2);
    if (!sec || *sec > 59) return std::nullopt;
    i += 3;
    tm.had_seconds = true;
    if (i < s.size() && s[i] == '.') {
      size_t j = i + 1;
      while (j < s.size() && isDigit(s[j])) ++j;
      // A point needs at least one digit after it, so "07:08:09." is refused; the number of digits
      // is not limited.
      if (j == i + 1) return std::nullopt;
      i = j;
    }
  }
  tm.cur = i;
  return tm;
}

std::optional<TimestampForm> classifyTimestamp(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (equalsNoCase(s, "now") || equalsNoCase(s, "subsec") || equalsNoCase(s, "subsecond")) {
    return TimestampForm::relative;
  }
  // Text that begins with a date is settled in this branch: if the rest does not fit, no other
  // form is tried.
  if (auto dm = matchDate(s)) {
    if (!negativeDateInRange(*dm)) return std::nullopt;
    size_t i = dm->cur;
    if (i == s.size()) return TimestampForm::date;
    size_t sep = i;
    while (i < s.size() && isDateTimeSeparator(s[i])) ++i;
    // At least one separator must stand between date and time, so "2024-05-0607:08" is refused.
    if (i == sep) return std::nullopt;
    auto tm = matchTime(s, i);
    if (!tm) return std::nullopt;
    i = tm->cur;
    if (i == s.size()) return TimestampForm::date_time;
    while (i < s.size() && s[i] != 'T' && isDateTimeSeparator(s[i])) ++i;
    if (i >= s.size()) return std::nullopt;  // separators without a zone
    if (s[i] == 'Z' || s[i] == 'z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      // An offset takes six bytes, such as "+05:30": sign, two digits, colon, two digits. digitsAt
      // does its own bounds checks; only the colon needs one here.
      if (!digitsAt(s, i + 1, 2) || i + 3 >= s.size() || s[i + 3] != ':' || !digitsAt(s, i + 4, 2)) {
        return std::nullopt;
      }
      i += 6;
    } else {
      return std::nullopt;
    }
    return i == s.size() ? std::optional(TimestampForm::date_time) : std::nullopt;
  }
  // A time on its own must fill the whole text, so a zone is accepted only after a date. A number
  // such as "2460000.5" fails both matchers and reaches isJulian.
  if (auto tm = matchTime(s, 0); tm && tm->cur == s.size()) return TimestampForm::time;
  if (isJulian(s)) return TimestampForm::julian;
  return std::nullopt;
}

bool isWriterTimestamp(std::string_view text) {
  // The one accepted shape is "2024-05-06T07:08:09": 10 bytes of date, the 'T' and 8 bytes of
  // time. The length is tested first so that the indexing stays within the text, and it leaves no
  // room for a fraction or zone.
  if (text.size() != 19 || text[0] == '-' || text[10] != 'T') return false;
  auto dm = matchDate(text);
  if (!dm || dm->cur != 10) return false;
  auto tm = matchTime(text, 11);
  return tm && tm->had_seconds && tm->cur == 19;
}

// ---------------------------------------------------------------------------
// S card

std::optional<SCard> parseSCard(const CardLine& line, std::span<char> scratch) {
  if (!line.args) return std::nullopt;
  std::string_view args = *line.args;
  size_t sp = args.find(' ');
  // Exactly one space must part name and hash. A space inside the name has to come escaped as
  // "\s", which is why the split is done before decoding.
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view name = args.substr(0, sp);
  std::string_view hash = args.substr(sp + 1);
  if (name.empty() || hash.find(' ') != std::string_view::npos) return std::nullopt;
  auto n = decodeInto(name, scratch);
  if (!n) return std::nullopt;
  std::string_view decoded(scratch.data(), *n);
  // Checked on the decoded name, so that an escape cannot hide a space, dot or slash from the path
  // rules.
  if (!isSimplePathname(decoded)) return std::nullopt;
  if (!validateHashToken(HashTokenKind::artifact_hash, hash)) return std::nullopt;
  // The file name views `scratch` and the hash views the line's text, so the card holds only while
  // both stay unchanged; reusing `scratch` for the next card overwrites this name.
  return SCard{decoded, hash};
}

// ---------------------------------------------------------------------------
// Orders

std::strong_ordering compareBytes(std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, a proper prefix first.
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

char tsignChar(TSign s) {
  switch (s) {
    case TSign::add: return '+';
    case TSign::cancel: return '-';
    case TSign::propagate: return '*';
  }
  return '+';
}

bool tagTokenLess(const TCard& a, const TCard& b) {
  char sa = tsignChar(a.sign), sb = tsignChar(b.sign);
  // Signs order by their ASCII codes, '*' before '+' before '-', so propagating tags come first
  // and cancelling ones last. Target and value take no part: cards that differ only in those count
  // as equal.
  if (sa != sb) return sa < sb;
  return a.name.compare(b.name) < 0;
}

void retargetTCards(std::span<TCard> cards, std::string_view target) {
  // Cards without a target get one too; the writer would otherwise spell theirs as "*".
  for (auto& c : cards) c.target = target;
}

}  // namespace yot::artifact
