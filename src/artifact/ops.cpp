// Operations on parsed manifests: the effective files of a delta manifest,
// the R checksum, the T cards of a new check-in and the file-set fingerprint.
#include <algorithm>
#include <array>

#include "artifact/artifact.hpp"
#include "artifact/internal.hpp"
#include "base/digest.hpp"

namespace yot::artifact {

// A manifest without a baseline takes the baseline side of the walk and leaves the delta side
// empty, so next() needs no special case. A baseline that is itself a delta is refused, which
// keeps the merge at two lists.
std::expected<MergeWalk, Error> enumerate(const ManifestFiles& files, BaselineResolver& resolver) {
  MergeWalk walk;
  if (!files.baseline_hash) {
    walk.baseline = files.files;
    return walk;
  }
  auto base = resolver.resolveFn(*files.baseline_hash);
  if (!base) return std::unexpected(Error::BaselineUnresolvable);
  if (base->baseline_hash) return std::unexpected(Error::BaselineIsDelta);
  walk.baseline = base->files;
  walk.delta = files.files;
  return walk;
}

// Merges the two lists by name, resuming at `bi` and `di` on each call; both must be sorted by
// filename. Baseline a, b, c with delta b (no hash), d yields a, c, d.
std::optional<FCard> MergeWalk::next() {
  while (bi < baseline.size() || di < delta.size()) {
    const FCard* taken = nullptr;
    if (bi >= baseline.size()) {
      taken = &delta[di++];
    } else if (di >= delta.size()) {
      taken = &baseline[bi++];
    } else {
      int c = baseline[bi].filename.compare(delta[di].filename);
      if (c < 0) {
        taken = &baseline[bi++];
      } else if (c > 0) {
        // A card without hash that matches no baseline name is still returned; lookup() answers
        // the same way.
        taken = &delta[di++];
      } else {
        ++bi;
        taken = &delta[di++];
        if (!taken->hash) continue;  // removed by the delta
      }
    }
    // The index has already moved on, so a filtered card is not met again.
    if (sparse && !sparse(taken->filename)) continue;
    return *taken;
  }
  return std::nullopt;
}

namespace {

// Binary search, so `list` must be sorted by filename; the result points into `list`.
const FCard* findByName(std::span<const FCard> list, std::string_view path) {
  auto it = std::lower_bound(list.begin(), list.end(), path,
                             [](const FCard& f, std::string_view p) { return f.filename.compare(p) < 0; });
  if (it == list.end() || it->filename != path) return nullptr;
  return &*it;
}

}  // namespace

// Gives the answer of a full walk with two searches, the delta first. An empty inner optional
// means that the file is absent, an error that the baseline could not be used.
std::expected<std::optional<FCard>, Error> lookup(const ManifestFiles& files, BaselineResolver& resolver,
                                                  std::string_view path) {
  auto walk = enumerate(files, resolver);
  if (!walk) return std::unexpected(walk.error());
  if (const FCard* d = findByName(walk->delta, path)) {
    // A delta card replaces the baseline's; without hash it removes the
    // file unless the baseline never had it.
    if (!d->hash && findByName(walk->baseline, path)) return std::optional<FCard>();
    return std::optional<FCard>(*d);
  }
  if (const FCard* b = findByName(walk->baseline, path)) return std::optional<FCard>(*b);
  return std::optional<FCard>();
}

namespace {

// The blank, the decimal size and the line feed between a file's name and
// its bytes, written at the end of `buf`; returns where they start.
char* sizeHead(std::array<char, 24>& buf, size_t size) {
  char* p = buf.data() + buf.size();
  *--p = '\n';
  // Digits come out lowest first, hence the writing from the end backwards. The body runs at least
  // once, so size 0 gives " 0\n"; a 64-bit size takes at most 22 of the 24 bytes.
  do {
    *--p = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size);
  *--p = ' ';
  return p;
}

}  // namespace

// Name "a" with content "hi" feeds "a 2\nhi" to the hash.
void ChecksumAggregator::update(std::string_view name, std::string_view content) {
  ctx_.update(name);
  std::array<char, 24> buf;
  const char* head = sizeHead(buf, content.size());
  ctx_.update(std::string_view(head, buf.data() + buf.size() - head));
  ctx_.update(content);
  prev_ = name;
}

void ChecksumAggregator::appendFramed(std::string& out, std::string_view name, std::string_view content) {
  std::array<char, 24> buf;
  const char* head = sizeHead(buf, content.size());
  out.append(name);
  out.append(head, buf.data() + buf.size() - head);
  out.append(content);
}

// `framed` must hold what appendFramed() wrote, for one file or several in order; the hash then
// sees the same bytes as from update() per file. `last_name` names the last of them, to leave
// `prev_` as update() would.
void ChecksumAggregator::updateFramed(std::string_view framed, std::string_view last_name) {
  ctx_.update(framed);
  prev_ = last_name;
}

std::string ChecksumAggregator::final() { return ctx_.finalHex(); }

// Branch "dev" gives a "branch" card with value "dev" and a "sym-dev" card, both propagating.
// Names in `parent_syms` are cancelled as given, so they must already carry any prefix. Composed
// strings go into the arena, which must outlive the cards.
std::vector<TCard> composeCommitTags(Arena& arena, const ComposeCommitTagsInput& input) {
  std::vector<TCard> cards;
  if (input.branch) {
    cards.push_back(TCard{"branch", std::nullopt, arena.keep(std::string(*input.branch)), TSign::propagate});
    cards.push_back(TCard{arena.keep("sym-" + std::string(*input.branch)), std::nullopt, std::nullopt,
                          TSign::propagate});
  }
  for (std::string_view sym : input.parent_syms) {
    cards.push_back(TCard{arena.keep(std::string(sym)), std::nullopt, std::nullopt, TSign::cancel});
  }
  if (input.close) cards.push_back(TCard{"closed", std::nullopt, std::nullopt, TSign::add});
  std::stable_sort(cards.begin(), cards.end(), tagTokenLess);
  return cards;
}

// The cards are hashed in the order given, so equal sets must come equally sorted to get equal
// fingerprints.
std::array<uint8_t, 32> fileSetFingerprint(std::span<const FCard> files) {
  digest::Hasher h(digest::Algo::sha3_256);
  std::string line;
  for (const FCard& f : files) {
    line.clear();
    appendFCardTokens(line, f);
    h.update(line);
  }
  std::string raw = h.finalRaw();
  std::array<uint8_t, 32> out{};
  // SHA3-256 yields 32 bytes, exactly the size of `out`.
  std::copy(raw.begin(), raw.end(), out.begin());
  return out;
}

}  // namespace yot::artifact
