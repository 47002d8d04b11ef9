/*
 * Builds sparse cones, turns them into canonical bytes and back, and answers which paths they take
 * in. Path lists and encoded bytes both end in the same sort and normalisation step, so redundant
 * entries are dropped by one set of rules. Decoding then encodes its result again and demands the
 * same bytes. Queries compare the longest covering member with the longest covering exclusion, and
 * the digest hashes the canonical encoding.
 */
#include "workspace/cone.hpp"

#include <algorithm>

#include "workspace/control_paths.hpp"
#include "base/bytes.hpp"
#include "base/digest.hpp"

namespace yot::cone {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

using bytes::putLe;

// The longest of `list` that covers `path`, or nothing.
std::optional<std::string_view> longestCover(const std::vector<std::string>& list,
                                             std::string_view path) {
  // Two entries of equal length that both cover `path` are the same string, so the strict size
  // comparison loses nothing. The result views into `list` and goes stale once the list grows.
  std::optional<std::string_view> best;
  for (const std::string& e : list)
    if (memberCovers(e, path) && (!best || e.size() > best->size())) best = e;
  return best;
}

}  // namespace

bool memberCovers(std::string_view entry, std::string_view path) {
  if (!path.starts_with(entry)) return false;
  // The byte after the prefix must be a slash: `src` covers `src` and `src/a`, but not `srcs`.
  return path.size() == entry.size() || path[entry.size()] == '/';
}

std::expected<void, Error> normalize(std::span<const Entry> sorted,
                                     std::vector<std::string>& kept_members,
                                     std::vector<std::string>& kept_exclusions) {
  // Needs sorted input: an enclosing path is a proper prefix and sorts first, so whatever could
  // cover an entry has been decided before that entry is reached.
  const Entry* prev = nullptr;
  for (const Entry& e : sorted) {
    if (prev && prev->path == e.path) {
      if (prev->exclude != e.exclude) return fail(Error::Contradiction);
      continue;  // duplicate
    }
    // Moves on even when the entry is dropped below, so duplicates and contradictions are found
    // against the input, not the kept lists.
    prev = &e;
    auto m = longestCover(kept_members, e.path);
    auto x = longestCover(kept_exclusions, e.path);
    // The sizes cannot tie, since that would be one path in both lists, which is refused above as
    // a contradiction.
    bool exclusion_decides = x && (!m || x->size() > m->size());
    if (!m && !x) {
      if (e.exclude) return fail(Error::DeadExclusion);
      kept_members.emplace_back(e.path);
      continue;
    }
    // With members `a`, `a/x` and `a/b/c` and exclusion `a/b`, the entry `a/x` is dropped because
    // `a` already takes it. `a/b` and `a/b/c` are kept because each reverses the verdict it
    // inherits.
    if (exclusion_decides == e.exclude) continue;  // already decided this way
    (e.exclude ? kept_exclusions : kept_members).emplace_back(e.path);
  }
  if (kept_members.empty()) return fail(Error::Bounds);
  return {};
}

Result<Cone> Cone::init(std::span<const std::string_view> members,
                        std::span<const std::string_view> exclusions) {
  // Counted before duplicates are dropped. The limit also keeps the fixed array below from
  // overflowing.
  if (members.empty() || members.size() + exclusions.size() > kMaxEntries)
    return fail(Error::Bounds);
  std::array<Entry, kMaxEntries> entries;
  size_t n = 0;
  // Members are loaded first; the stable sort then leaves a member ahead of an exclusion of the
  // same path.
  for (bool exclude : {false, true}) {
    for (std::string_view p : exclude ? exclusions : members) {
      if (p.size() > kMaxPath) return fail(Error::InvalidMember);
      if (auto v = control_paths::validateWorktreePath(p); !v)
        return fail(v.error() == control_paths::Error::ReservedPath ? Error::ReservedMember
                                                                     : Error::InvalidMember);
      entries[n++] = Entry{p, exclude};
    }
  }
  // Insertion sort: stable, so a member stays before an exclusion of the
  // same path, and no allocation over at most 255 entries.
  for (size_t i = 1; i < n; ++i) {
    Entry e = entries[i];
    size_t j = i;
    // The strict comparison stops at an equal path, which is what makes the sort stable.
    for (; j > 0 && e.path < entries[j - 1].path; --j) entries[j] = entries[j - 1];
    entries[j] = e;
  }
  Cone c;
  if (auto r = normalize(std::span<const Entry>(entries.data(), n), c.members, c.not_members); !r)
    return fail(r.error());
  c.members.shrink_to_fit();
  c.not_members.shrink_to_fit();
  return c;
}

Result<Cone> Cone::parse(std::string_view b) {
  auto malformed = fail(Error::InvalidMember);
  if (b.empty()) return malformed;
  std::vector<std::string_view> mem, exc;
  size_t pos = 0;
  // Reads one length-prefixed path and moves `pos` past it. `pos` never exceeds the size of `b`
  // here, so the subtraction cannot wrap.
  auto path = [&](std::string_view& out) -> bool {
    if (b.size() - pos < 2) return false;
    size_t len = bytes::get16(b, pos);
    pos += 2;
    if (len == 0 || b.size() - pos < len) return false;
    out = b.substr(pos, len);
    pos += len;
    return true;
  };
  // A non-zero first byte is itself the member count; zero marks the long form.
  if (b[0] != 0) {
    size_t count = uint8_t(b[0]);
    pos = 1;
    for (size_t i = 0; i < count; ++i) {
      std::string_view p;
      if (!path(p)) return malformed;
      mem.push_back(p);
    }
  } else {
    if (b.size() < 3 || b[1] != 2) return malformed;
    size_t count = uint8_t(b[2]);
    if (count == 0) return fail(Error::Bounds);
    pos = 3;
    for (size_t i = 0; i < count; ++i) {
      if (pos >= b.size()) return malformed;
      uint8_t kind = uint8_t(b[pos++]);
      std::string_view p;
      if (kind > 1 || !path(p)) return malformed;
      (kind ? exc : mem).push_back(p);
    }
  }
  if (pos != b.size()) return malformed;
  auto c = init(mem, exc);
  if (!c) return c;
  // Refuses whatever decodes but is not canonical, such as unsorted or redundant entries. The
  // bytes 0, 2, 1, 0, 1, 0, `a` hold just the member `a`, which encodes as 1, 1, 0, `a`, so they
  // are refused.
  if (c->serialize() != b) return malformed;
  return c;
}

std::string Cone::serialize() const {
  std::string out;
  out.reserve(129);
  auto put = [&](const std::string& p) {
    putLe(out, p.size(), 2);
    out += p;
  };
  if (not_members.empty()) {
    out.push_back(char(members.size()));
    for (const std::string& m : members) put(m);
    return out;
  }
  out.push_back('\0');
  out.push_back('\2');
  out.push_back(char(members.size() + not_members.size()));
  size_t i = 0, j = 0;
  while (i < members.size() || j < not_members.size()) {
    // Merges the two sorted lists back into one ascending sequence; once one list runs out, the
    // other supplies the rest.
    bool take_exclusion =
        i == members.size() || (j < not_members.size() && !(members[i] < not_members[j]));
    out.push_back(take_exclusion ? '\1' : '\0');
    put(take_exclusion ? not_members[j++] : members[i++]);
  }
  return out;
}

std::array<uint8_t, 32> Cone::digest() const {
  std::string raw = digest::raw(digest::Algo::sha3_256, serialize());
  std::array<uint8_t, 32> out{};
  std::copy_n(raw.begin(), std::min(raw.size(), out.size()), out.begin());
  return out;
}

Decision Cone::decide(std::string_view path) const {
  Decision d;
  auto m = longestCover(members, path);
  if (m) d.entry = Entry{*m, false};
  auto x = longestCover(not_members, path);
  if (x && (!m || x->size() > m->size())) d.entry = Entry{*x, true};
  d.covered = d.entry && !d.entry->exclude;
  return d;
}

bool Cone::intersectsSubtree(std::string_view dir) const {
  if (covers(dir)) return true;
  // The arguments are swapped on purpose: this asks whether a member lies at or below `dir`.
  // Member `src/lib/x` makes `src/lib` intersect even when an exclusion decides `src/lib` itself.
  for (const std::string& m : members)
    if (memberCovers(dir, m)) return true;
  return false;
}

}  // namespace yot::cone
