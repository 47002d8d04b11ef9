// The artifact card format: the strict reader, the tolerant import reader,
// the writer and its card appenders, the rules for single card values
// (escapes, hash tokens, names, paths, time stamps) and the operations on
// parsed manifests that several subsystems share (effective files of a delta
// manifest, the R checksum, the T cards of a new check-in, the file-set
// fingerprint).
//
// Artifact names are digests of exact bytes, so every byte the writer emits,
// and which escape set each card uses, is part of the format.
//
// Ownership: a parsed `Manifest` shares one `Arena` that holds the card text
// it was parsed from and every decoded string whose bytes differ from the
// text; all string fields are views into that arena (or into static text),
// so a manifest may be copied and moved freely and its views stay valid as
// long as any copy lives. A manifest composed by hand for the writer may point
// its views anywhere the composer keeps alive, or into its arena through
// `Manifest::keep`.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"

namespace yot::artifact {

// ---------------------------------------------------------------------------
// Errors

enum class Error : uint8_t {
  SyntaxError,
  DisallowedCard,
  MissingRequiredCard,
  ControlSelfTag,
  EventTagNotSelfRef,
  EventTagNotPlus,
  ForumHeadAndReply,
  ForumMultiParent,
  ManifestBaselineAndSCard,
  ManifestFileAndSCard,
  SubmanifestFileAndSCard,
  SubmanifestEmpty,
  SubmanifestFileWithoutHash,
  BaselineUnresolvable,
  BaselineIsDelta,
  // Flattening a tree-shaped manifest.
  SubUnresolvable,
  DepthExceeded,
  ReferenceCycle,
  FirstFilenameMismatch,
  OrderViolation,
};

// The error's name as the verbs print it ("SyntaxError", "BaselineIsDelta").
std::string_view errorName(Error e);

// ---------------------------------------------------------------------------
// Enumerations

enum class ArtifactType : uint8_t {
  manifest = 1,
  cluster = 2,
  control = 3,
  wiki = 4,
  ticket = 5,
  attachment = 6,
  event = 7,
  forum = 8,
  submanifest = 9,
};

enum class TSign : uint8_t { add = 0, cancel = 1, propagate = 2 };
enum class QSign : uint8_t { cherrypick = 0, backout = 1 };
enum class ZVerdict : uint8_t { absent, match, mismatch };

enum class HashAlgo : uint8_t { sha1 = 0, sha3_256 = 1 };
// The repository's hash policy as stored in its configuration (one byte).
enum class HashPolicy : uint8_t { sha1 = 0, auto_ = 1, sha3 = 2, sha3_only = 3, shun_sha1 = 4 };
enum class HashTokenKind : uint8_t { artifact_hash = 0, ticket_id = 1, checksum = 2 };
enum class FileMode : uint8_t { regular = 0, executable = 1, symlink = 2 };
enum class TimestampForm : uint8_t { date_time = 0, date = 1, time = 2, relative = 3, julian = 4 };

// ---------------------------------------------------------------------------
// Card records. "decoded" fields had the card escapes undone.

struct ACard {
  std::string_view name;    // decoded; last path component of the card's name
  std::string_view target;  // decoded; a hash or a wiki name
  std::optional<std::string_view> source;
};
struct BCard { std::string_view hash; };
struct CCard { std::string_view comment; };  // decoded, may be empty
struct DCard { std::string_view timestamp; };
struct ECard {
  std::string_view timestamp;
  std::string_view technote_id;
};
struct FCard {
  std::string_view filename;  // decoded
  std::optional<std::string_view> hash;
  std::optional<std::string_view> perm;
  std::optional<std::string_view> old_name;  // decoded
  FileMode mode = FileMode::regular;         // derived from perm
};
struct GCard { std::string_view hash; };
struct HCard { std::string_view title; };  // decoded
struct ICard { std::string_view hash; };
struct JCard {
  std::string_view field;  // not decoded
  std::string_view value;  // decoded; empty when the card has no value
};
struct KCard { std::string_view ticket_id; };
struct LCard { std::string_view title; };  // decoded
struct MCard { std::string_view hash; };
struct NCard { std::string_view mimetype; };  // decoded
struct PCard {
  // The card's whole argument text (parent hashes separated by single
  // spaces); absent for a bare P.
  std::optional<std::string_view> parents;
  uint32_t count = 0;  // parents on this card
};
struct QCard {
  std::string_view target;
  std::optional<std::string_view> baseline;
  QSign sign = QSign::cherrypick;
};
struct RCard { std::string_view checksum; };
struct SCard {
  std::string_view filename;  // decoded
  std::string_view hash;      // as written
};
struct TCard {
  std::string_view name;                   // decoded, without the sign
  std::optional<std::string_view> target;  // absent: aimed at the artifact itself
  std::optional<std::string_view> value;   // decoded
  TSign sign = TSign::add;
};
struct UCard { std::string_view login; };  // decoded; "anonymous" when bare
struct ZCard { std::string_view checksum; };

// Owns the bytes a manifest's views point into. Elements of a deque never
// move, so views into kept strings stay valid while the arena grows.
class Arena {
 public:
  // Stores `s` and returns a view of the stored copy.
  std::string_view keep(std::string s);
  // The card text a manifest was parsed from (empty for a composed one).
  std::string_view text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  // Gives the card text up (for a parse that failed over text it took over).
  std::string releaseText() { return std::move(text_); }
  // Every byte the arena holds, capacity included (for memory budgets).
  size_t heldBytes() const;
  // Takes over strings kept aside (by a thread that read part of a text);
  // views into them stay valid, and `strings` is left empty.
  void adopt(std::deque<std::string>& strings);

 private:
  std::string text_;
  std::deque<std::string> strings_;
  std::deque<std::deque<std::string>> adopted_;
};

class SubResolver;

struct Manifest {
  std::optional<NCard> n;
  std::optional<ACard> a;
  std::optional<BCard> b;
  std::optional<CCard> c;
  std::optional<DCard> d;
  std::optional<ECard> e;
  std::optional<GCard> g;
  std::optional<HCard> h;
  std::optional<ICard> i;
  std::optional<KCard> k;
  std::optional<LCard> l;
  std::shared_ptr<Arena> arena_state = std::make_shared<Arena>();
  std::optional<RCard> r;
  std::optional<UCard> u;
  std::optional<ZCard> z;
  std::optional<std::string_view> w;  // the W body
  std::vector<FCard> f;
  std::vector<JCard> j;
  std::vector<MCard> m;
  std::vector<PCard> p;
  std::vector<QCard> q;
  std::vector<SCard> s;
  std::vector<TCard> t;
  // Absent after parsing; filled when a tree-shaped manifest is flattened.
  std::optional<std::vector<FCard>> flattened;
  ArtifactType kind = ArtifactType::manifest;

  // Stores a string in the manifest's arena (for composers of new artifacts).
  std::string_view keep(std::string str) { return arena_state->keep(std::move(str)); }

  // Walks the sub-manifest tree named by the S cards (see `TreeWalk`) and
  // sets `flattened` to copies, in this manifest's arena, of every leaf's
  // F cards in order. The S cards stay. On failure `flattened` is left as
  // it was.
  std::expected<void, Error> flattenTree(SubResolver& resolver);
};

// The strict reader's result together with the repaired text when the
// legacy repair was needed. The manifest owns its own copy of what it
// points into; `normalized` is the repaired card text for callers that store
// or show it.
struct ImportedManifest {
  Manifest manifest;
  std::optional<std::string> normalized;
};

// ---------------------------------------------------------------------------
// Parser state exposed to other readers of card text

struct CardLine {
  std::optional<std::string_view> args;  // after the letter and one space; absent when bare
  char letter = 0;
};

// Letters read and the facts the kind decision and the semantic rules need.
struct Census {
  uint32_t letters = 0;    // bit i: a card with letter 'A'+i was read
  uint8_t p_parents = 0;   // parents over all P cards, saturating at 2
  bool t_self_ref = false;
  bool t_not_self_ref = false;
  bool t_not_plus = false;
  bool f_hashless = false;

  void set(char letter) { letters |= uint32_t{1} << (letter - 'A'); }
  bool has(char letter) const { return (letters >> (letter - 'A')) & 1u; }
};

// Successive space-separated tokens of a card's argument text. Two adjacent
// spaces give an empty token; an empty text gives one empty token.
class TokenIterator {
 public:
  explicit TokenIterator(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// ---------------------------------------------------------------------------
// Strict reader

// How far the strict reader spreads one large text over threads. A card
// text of at least `min_bytes` is copied, and its run of F cards read, by
// up to `max_threads` threads (0: the machine's processors, at most 8) of at
// least `min_share` bytes each, and its Z card is checked on a thread of its
// own meanwhile; a shorter text is read on the calling thread alone. The
// result (manifest or error) is the same either way; every thread has ended
// when the call returns. Tests shrink the sizes to take the threaded path
// with small texts, and may clear `spawn` to have the shares and the Z
// check run one after another on the calling thread (split and joined just
// the same) where starting threads by the thousand would cost too much.
struct ReadThreads {
  size_t min_bytes = size_t{1} << 20;
  size_t min_share = size_t{256} << 10;
  unsigned max_threads = 0;
  bool spawn = true;
};

// Parses artifact bytes, with or without a clear-sign wrapper; verifies the
// Z card when the card text ends in one. The manifest owns a copy of the card
// text.
std::expected<Manifest, Error> parse(std::string_view bytes, const ReadThreads& threads = {});
// The same over bytes the manifest may take over: when they carry no
// clear-sign wrapper they become its card text without a copy, and `bytes`
// is left empty; when the parse fails they are left as they were.
std::expected<Manifest, Error> parseOwned(std::string& bytes, const ReadThreads& threads = {});
// The card text inside `bytes` (a slice of them), or nothing when the bytes
// are no artifact text. Does not look at the Z card.
std::optional<std::string_view> frameNoZ(std::string_view bytes);
ZVerdict verifyZCard(std::string_view card_text);
// The MD5 of the bytes as 32 lower-case hexadecimal digits (a Z card's value).
std::string selfChecksum(std::string_view bytes);
// The body of a clear-signed text, or the bytes unchanged when they carry no
// wrapper; no check of the result.
std::string_view stripSignatureWrapper(std::string_view bytes);
// The card parser proper, over text already framed (and verified).
std::expected<Manifest, Error> assemble(std::string_view card_text, const ReadThreads& threads = {});
// The kind decided from a census of card letters.
ArtifactType determineType(const Census& census);

// Splits one line ending in a newline into its letter and arguments.
std::optional<CardLine> tokenizeCardLine(std::string_view line);
// The 22 card letters: A to N, P to U, W and Z.
bool isCardLetter(char c);

// ---------------------------------------------------------------------------
// Tolerant import reader

// Parses strictly; when that fails, removes the trailing space of F lines
// that end in one (a blemish of older writers), recomputes a final Z card and
// parses the repaired text. A damaged artifact (bad framing or a Z card that
// does not match its stored text) is not repaired.
std::expected<ImportedManifest, Error> parseForImport(std::string_view bytes, const ReadThreads& threads = {});
// The same over bytes the manifest may take over, as `parseOwned` does:
// `bytes` is left empty when they became the manifest's text, and as it was
// when nothing could be parsed.
std::expected<ImportedManifest, Error> parseForImportOwned(std::string& bytes, const ReadThreads& threads = {});

// ---------------------------------------------------------------------------
// One file of a check-in without reading every F card

// An F card's arguments (the text after "F "), read as the parser reads
// them; decoded names are kept in `arena`. False when the card is malformed.
bool readFCardArgs(std::string_view args, Arena& arena, FCard& f);

// Where a check-in manifest's F cards lie in its text, found from the few
// cards before and after them: the cards sort by letter, so the run of F
// lines sits between the B, C and D cards and the N to Z ones, and its
// lines sort by decoded name.
struct FileCardRun {
  std::string_view text;                     // the whole card text
  size_t f_begin = 0, f_end = 0;             // the F lines: [f_begin, f_end)
  std::optional<std::string_view> baseline;  // the B card's hash
  bool tree = false;                         // S cards name sub-manifests
};
// The run of a text that plainly is a check-in manifest (a D card, F, B or
// S cards, no card of another kind, no signature wrapper, a Z card
// last); nothing for any other text, which the caller then reads whole.
// The Z card is not checked: the caller's bytes hash to their name.
std::optional<FileCardRun> locateFileCards(std::string_view bytes);
// The F card of `path` by binary search of the run (decoded names are kept
// in `arena`). Nothing inside means no card names it; nothing at all means
// a line on the way did not read as an F card in order, and only a whole
// parse can tell.
std::optional<std::optional<FCard>> findFileCard(const FileCardRun& run, std::string_view path,
                                                 Arena& arena);

// ---------------------------------------------------------------------------
// Card values

// Undoes the card escapes into `buffer`, which must hold at least as many
// bytes as `encoded`; returns the decoded bytes (a view of the buffer).
std::string_view decodeEscapes(std::string_view encoded, std::span<char> buffer);
std::string decodeEscapes(std::string_view encoded);
// Appends `text` in the full escape set (NUL, tab, newline, vertical tab,
// form feed, carriage return, space, backslash).
void encodeEscapes(std::string& out, std::string_view text);
std::string encodeEscapes(std::string_view text);

bool validateHashToken(HashTokenKind kind, std::string_view bytes);
// Exactly 40 or 64 lower-case hexadecimal digits.
bool validateName(std::string_view bytes);
std::optional<HashAlgo> nameAlgo(std::string_view name);
// The name of the bytes: 40 (SHA-1) or 64 (SHA3-256) lower-case hex digits.
std::string artifactName(HashAlgo algo, std::string_view content);
// True when `name` (lower case, 40 or 64 digits) names exactly these bytes.
bool verify(std::string_view name, std::string_view content);
bool isReservedFilename(std::string_view path);
FileMode fileModeOf(std::optional<std::string_view> perm);

struct DateMatch {
  size_t cur = 0;  // position after the date
  uint32_t y = 0, m = 0, d = 0;
  bool y_neg = false;
};
struct TimeMatch {
  size_t cur = 0;  // position after the time
  bool had_seconds = false;
};
std::optional<TimestampForm> classifyTimestamp(std::string_view bytes);
std::optional<DateMatch> matchDate(std::string_view bytes);
std::optional<TimeMatch> matchTime(std::string_view bytes, size_t start);
// "YYYY-MM-DDTHH:MM:SS" exactly: the time stamp form writers stamp.
bool isWriterTimestamp(std::string_view text);

// Parses an S card's arguments; the decoded name goes into `scratch` (which
// must be large enough for it, else no card); the hash is a view of the
// arguments.
std::optional<SCard> parseSCard(const CardLine& line, std::span<char> scratch);
// A path whose "/"-separated components are all non-empty and not "." or
// "..". Every other byte is allowed, NUL included: a card may name a file the
// file system cannot hold, and refusing such names is the job of whoever
// takes a name into the file system or another format (the working-tree
// path check, the tracked set), not of the reader, which must keep every
// peer's artifact readable.
bool isSimplePathname(std::string_view path);
bool isWikiName(std::string_view name);

// Byte-wise order, unsigned, a proper prefix first.
std::strong_ordering compareBytes(std::string_view a, std::string_view b);
// The order of T cards aimed at one target: sign character, then name.
bool tagTokenLess(const TCard& a, const TCard& b);
// Aims every card of the list at `target`.
void retargetTCards(std::span<TCard> cards, std::string_view target);

// ---------------------------------------------------------------------------
// Writer. Only memory can fail (std::bad_alloc).

// The card text of a manifest in letter order, ending in its Z card. The
// writer does not sort or validate: lists must already be in reader order.
std::string create(const Manifest& manifest);
// The same with `files` as its F cards in place of the manifest's own (which
// are then not written): cards held elsewhere are written without a copy.
std::string create(const Manifest& manifest, std::span<const FCard> files);
void appendZCard(std::string& buf);
// S card in the short escape set (newline, space, backslash).
void appendSCard(std::string& buf, const SCard& card);
// F card in the full escape set.
void appendFCard(std::string& buf, const FCard& card);
// F card in the short escape set (sub-manifest leaves, fingerprints).
void appendFCardTokens(std::string& buf, const FCard& card);
void appendEscapedCard(std::string& buf, char letter, std::string_view text);

// ---------------------------------------------------------------------------
// Manifest operations

struct ManifestFiles {
  std::optional<std::string_view> baseline_hash;  // absent unless a delta manifest
  std::span<const FCard> files;
};

// Looks up a baseline manifest's files; the resolver keeps what the answer
// points into alive while the walk runs.
class BaselineResolver {
 public:
  virtual ~BaselineResolver() = default;
  virtual std::optional<ManifestFiles> resolveFn(std::string_view baseline_hash) = 0;
};

// The effective files of a manifest in ascending name order: a delta's cards
// merged over its baseline's. `sparse`, when set, limits the walk to the
// paths it accepts (a sparse cone's coverage test).
struct MergeWalk {
  std::function<bool(std::string_view)> sparse;
  std::span<const FCard> baseline;
  std::span<const FCard> delta;
  size_t bi = 0;
  size_t di = 0;

  std::optional<FCard> next();
};

std::expected<MergeWalk, Error> enumerate(const ManifestFiles& files, BaselineResolver& resolver);
// The effective F card of one path, or nothing.
std::expected<std::optional<FCard>, Error> lookup(const ManifestFiles& files,
                                                  BaselineResolver& resolver,
                                                  std::string_view path);

// The R card: the caller feeds every file in ascending name order.
class ChecksumAggregator {
 public:
  void update(std::string_view name, std::string_view content);
  // What `update` feeds for one file (its name, a blank, its size in
  // decimal and a line feed, then its bytes), appended to `out`: a caller
  // may gather many files so and feed them at once with `updateFramed`.
  static void appendFramed(std::string& out, std::string_view name, std::string_view content);
  // Feeds files gathered by `appendFramed`, in order; `last_name` is the
  // last one's name.
  void updateFramed(std::string_view framed, std::string_view last_name);
  // 32 lower-case hexadecimal digits.
  std::string final();

 private:
  digest::Hasher ctx_{digest::Algo::md5};
  std::optional<std::string_view> prev_;  // last name fed (caller's bytes)
};

struct SubManifestView {
  std::span<const FCard> files;
  std::span<const SCard> subs;
};
class SubResolver {
 public:
  virtual ~SubResolver() = default;
  // The view of the sub-manifest named `hash` (hexadecimal, as written in
  // its S card), or nothing. What the view points into stays valid while
  // the resolver lives.
  virtual std::optional<SubManifestView> resolveFn(std::string_view hash) = 0;
};

// One S-card list on the path from the root to the current leaf: the root
// manifest's own (no hash) or an interior sub-manifest's.
struct TreeFrame {
  std::span<const SCard> subs;
  size_t cursor = 0;  // next S card to take
  std::optional<std::string_view> hash;
};

// The depth-first walk over a tree-shaped manifest's files in S-card order,
// checking the tree on the way: every name sorts strictly after the last
// one emitted, a node's first entry is named like the S card that led to
// it, no sub-manifest is its own ancestor, and at most 16 frames (the root's
// S cards plus interior sub-manifests) are open when an S card is taken.
struct TreeWalk {
  static constexpr size_t kMaxOpenFrames = 16;

  SubResolver* resolver = nullptr;
  std::array<TreeFrame, kMaxOpenFrames + 1> frames{};
  size_t n_frames = 0;
  std::optional<std::string_view> last;  // last file name emitted
  std::span<const FCard> leaf;           // the current leaf's F cards
  size_t leaf_i = 0;                     // next card of the leaf
  std::string_view leaf_key;             // the S-card name the leaf was reached by

  TreeWalk(SubResolver& resolver, std::span<const SCard> root);
  // The next file, a view into what the resolver handed out; nothing at the
  // end. After an error the walk must not be continued.
  std::expected<std::optional<FCard>, Error> next();
};

struct ComposeCommitTagsInput {
  std::optional<std::string_view> branch;
  std::vector<std::string_view> parent_syms;
  bool close = false;
};
// The T cards of a new check-in, aimed at itself, in reader order; names the
// cards need are kept in `arena`.
std::vector<TCard> composeCommitTags(Arena& arena, const ComposeCommitTagsInput& input);
// SHA3-256 over the F card lines (short escape set) of the files, in order.
std::array<uint8_t, 32> fileSetFingerprint(std::span<const FCard> files);

// ---------------------------------------------------------------------------
// Sub-manifest trees: the content-defined partition and the full tree build.
// The tree a file set maps to depends only on the sorted file list, the
// partition parameter k and the hash algorithm.

// The boundary score of a key: the leading zero bits of the SHA3-256 of its
// bytes (0 to 256).
uint16_t zbits(std::string_view key);
// One pass of the grouping engine over `keys`: a key starts a new group when
// the open group holds `max` members, or when its score is at least
// `threshold` and the open group holds at least `min`; at the end a tail
// group shorter than `min` is folded into its predecessor when both together
// hold at most `max`. Gives the start of every group followed by the total
// count (empty for no keys); the number of groups is the length minus one.
std::vector<size_t> scanGroups(std::span<const std::string_view> keys, uint16_t threshold, size_t min,
                               size_t max);

// One node of a built tree. `name` and `bytes` live in the build's arena;
// `key` (the node's first file name) borrows the caller's file list.
struct SubArtifact {
  std::string_view name;   // lower-case hexadecimal artifact name
  std::string_view bytes;  // complete node text, Z card included
  std::string_view key;
  uint16_t height = 0;     // 0 for a leaf
};

// The nodes of a tree build and the root's S cards. `subs` holds the leaves
// in file order, then each interior level in increasing height, so every
// node comes after its children. Both lists empty: the file set stays flat.
// Views borrow from `arena_state` and from the input file list, which must
// outlive the build.
struct TreeBuild {
  std::unique_ptr<Arena> arena_state = std::make_unique<Arena>();
  std::vector<SubArtifact> subs;
  std::vector<SCard> s;

  bool flat() const { return subs.empty() && s.empty(); }
};

// Builds the canonical tree of `files` (sorted by name, no duplicates, every
// card with a hash; not checked) for partition parameter `k` (1 to 12),
// naming every node with `algo`. At most 16 levels of nodes.
TreeBuild buildTree(std::span<const FCard> files, uint8_t k, HashAlgo algo);

}  // namespace yot::artifact
