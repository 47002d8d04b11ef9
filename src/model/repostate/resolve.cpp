// Check-in name resolution over the history model: every form of name, tried
// in a fixed order, with a retry that drops trailing punctuation. Only
// check-ins are ever the answer, chosen by recency (not by leaf status).
#include <charconv>

#include "base/digest.hpp"
#include "model/repoimage.hpp"
#include "model/repostate.hpp"

namespace yot::repostate {

namespace {

// The time-stamp text of the resolver's forms: without one trailing "Z"; a
// text of 11 or more characters with "T" as its eleventh must be at most 23
// characters and has the "T" read as a blank. Nothing when it is too long.
std::optional<std::string> resolverStampText(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  std::string s(text);
  if (s.size() >= 11 && s[10] == 'T') {
    // The longest text let through with a "T" has the 23 characters of 2024-01-02T03:04:05.678,
    // counted after a final "Z" is dropped. Texts without the "T" are not measured here and go on
    // to the expander as they are.
    if (s.size() > 23) return std::nullopt;
    s[10] = ' ';
  }
  return s;
}

// Reads the text in upper_bound mode because callers compare check-in times with the result by <=.
// It is also the test for "does this read as a time-stamp": an empty result sends dispatchOnce and
// compoundSplit on to their next choice.
std::optional<uint64_t> expandResolverTimestamp(std::string_view text) {
  auto s = resolverStampText(text);
  if (!s) return std::nullopt;
  return expandTimestamp(*s, TimestampMode::upper_bound);
}

// True for visible ASCII that is neither letter nor digit. Blanks, control characters and bytes
// from 127 up are refused, so the retry never cuts into a multi-byte UTF-8 character.
bool isTrailingPunct(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 33 || u > 126) return false;
  return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

}  // namespace

// Splits "name:stamp" at the first colon whose whole remainder reads as a time-stamp. The search
// starts at index 1 and needs a character after the colon, so neither half is empty. In
// "a:b:2024-01-02" the colon at 1 fails if "b:2024-01-02" is no stamp, and the one at 3 then gives
// the name "a:b".
std::optional<CompoundSplit> compoundSplit(std::string_view text) {
  if (text.size() <= 2) return std::nullopt;
  for (size_t i = 1; i + 2 <= text.size(); ++i) {
    if (text[i] != ':') continue;
    if (auto bound = expandResolverTimestamp(text.substr(i + 1))) {
      return CompoundSplit{text.substr(0, i), *bound};
    }
  }
  return std::nullopt;
}

bool RepoState::activeEntry(Rid rid, std::string_view name) const {
  // A rid with no row in memory is answered from the image. Once info() has made its row, that row
  // decides, since folding may have changed the entry.
  if (img_ && !find(rid)) {
    auto row = img_->activeTagValue(rid, name);
    return row && row->tagtype != TagType::cancel;
  }
  auto tag = tagIdOf(name);
  if (!tag) return false;
  const Xref* x = xrefOf(rid, *tag);
  return x && x->tagtype != TagType::cancel;
}

// Looks through the events for active "sym-" entries, since the image's own lookup is used only
// while nothing is folded onto it. The newest match at or before the bound wins; UINT64_MAX means
// no bound.
Result<Rid> RepoState::symbolScan(std::string_view name, uint64_t bound) const {
  std::string full = "sym-";
  full.append(name);
  MtimeMaxPick pick(*this);
  for (auto it = eventsIter(); auto ev = it.next();) {
    if (ev->mtime <= bound && activeEntry(ev->rid, full)) pick.offer(ev->rid, ev->mtime);
  }
  if (auto w = pick.winner()) return *w;
  return std::unexpected(Error::NotFound);
}

// Takes one of three routes: the image's lookup while nothing is folded, the event scan once
// folding has begun, and the tag's own rid list when there is no image. A change to the matching
// rule has to be made in all three.
Result<Rid> RepoState::resolveName(std::string_view name) const {
  if (img_ && !folding_) return repoimage::backed::resolveName(*img_, name);
  if (img_) return symbolScan(name, UINT64_MAX);
  auto tag = symTagId(name);
  if (!tag) return std::unexpected(Error::NotFound);
  MtimeMaxPick pick(*this);
  for (Rid rid : ridsOfTag(*tag)) {
    const Xref* x = xrefOf(rid, *tag);
    if (!x || x->tagtype == TagType::cancel) continue;
    // A tag may sit on a rid that has no time; such a rid is passed over.
    if (auto m = mtimeOf(rid)) pick.offer(rid, *m);
  }
  if (auto w = pick.winner()) return *w;
  return std::unexpected(Error::NotFound);
}

// No match is an empty value, not an error, which lets dispatchOnce go on to symbolic names. A
// second matching event ends the search with Ambiguous. Rids without an event are not counted, so
// another artifact with the same prefix does not make a check-in ambiguous.
Result<std::optional<Rid>> RepoState::hashPrefixMatch(std::string_view prefix) const {
  std::optional<Rid> found;
  if (img_) {
    // The names that begin with the prefix are one run of the name order.
    const repoimage::Image& img = *img_;
    for (uint64_t i = img.lowerBound(prefix); i < img.ridCount(); ++i) {
      const Rid rid = img.hash_order.at(i);
      if (!img.nameAt(i).starts_with(prefix)) break;
      if (!hasEvent(rid)) continue;
      if (found) return std::unexpected(Error::Ambiguous);
      found = rid;
    }
    // The rids folded onto the image come after its own.
    for (Rid rid = img.ridCount() + 1; folding_ && rid <= ridCount(); ++rid) {
      if (!hasEvent(rid) || !hashOf(rid).starts_with(prefix)) continue;
      if (found) return std::unexpected(Error::Ambiguous);
      found = rid;
    }
    return found;
  }
  for (auto it = eventsIter(); auto ev = it.next();) {
    const std::string_view h = hashOf(ev->rid);
    if (h.size() >= prefix.size() && h.starts_with(prefix)) {
      if (found) return std::unexpected(Error::Ambiguous);
      found = ev->rid;
    }
  }
  return found;
}

std::optional<Rid> RepoState::dateResolve(uint64_t bound) const {
  MtimeMaxPick pick(*this);
  for (auto it = eventsIter(); auto ev = it.next();) {
    if (ev->mtime <= bound) pick.offer(ev->rid, ev->mtime);
  }
  return pick.winner();
}

Result<Rid> RepoState::dateForm(std::string_view text, TimestampMode mode) const {
  auto s = resolverStampText(text);
  if (!s) return std::unexpected(Error::NotFound);
  auto t = expandTimestamp(*s, mode);
  if (!t) return std::unexpected(Error::NotFound);
  if (auto rid = dateResolve(*t)) return *rid;
  return std::unexpected(Error::NotFound);
}

// Same three routes and the same cancel rule as resolveName, with check-ins later than the bound
// left out. The bound itself is included.
Result<Rid> RepoState::dateResolveScoped(std::string_view name, uint64_t bound) const {
  if (img_ && !folding_) return repoimage::backed::dateResolveScoped(*this, name, bound);
  if (img_) return symbolScan(name, bound);
  auto tag = symTagId(name);
  if (!tag) return std::unexpected(Error::NotFound);
  MtimeMaxPick pick(*this);
  for (Rid rid : ridsOfTag(*tag)) {
    const Xref* x = xrefOf(rid, *tag);
    if (!x || x->tagtype == TagType::cancel) continue;
    auto m = mtimeOf(rid);
    if (m && *m <= bound) pick.offer(rid, *m);
  }
  if (auto w = pick.winner()) return *w;
  return std::unexpected(Error::NotFound);
}

Rid RepoState::branchWalk(Rid start, WalkVariant variant) const {
  const std::string_view branch = branchValueOf(start);
  Rid cur = start;
  // Bounded by the number of rids so that a cyclic history cannot loop.
  for (uint64_t steps = 0; steps <= ridCount(); ++steps) {
    auto p = primaryParentOf(cur);
    // A parent known only by hash has no event and ends the walk, so the result stays a check-in.
    if (!p || !hasEvent(*p)) return cur;
    if (branchValueOf(*p) != branch) {
      return variant == WalkVariant::earliest_on_branch ? cur : *p;
    }
    cur = *p;
  }
  return cur;
}

// The text after the prefix may be any form again, even another "root:". Each level strips its
// prefix first, so the recursion ends.
Result<Rid> RepoState::branchDerivedForm(std::string_view text, WalkVariant variant) const {
  if (text.empty()) return std::unexpected(Error::NotFound);
  auto rid = dispatchWithRetry(text);
  if (!rid) return rid;
  return branchWalk(*rid, variant);
}

Result<Rid> RepoState::dispatchOnce(std::string_view name) const {
  const auto notFound = std::unexpected(Error::NotFound);

  if (name == "tip") {
    MtimeMaxPick pick(*this);
    for (auto it = eventsIter(); auto ev = it.next();) pick.offer(ev->rid, ev->mtime);
    if (auto w = pick.winner()) return *w;
    return notFound;
  }
  // The whole text is tried as a name first, then the part after the prefix. For "sym-x" the scan
  // looks for the tag "sym-sym-x" and then for "sym-x". The length test keeps a bare "sym-" from
  // becoming a lookup of an empty name.
  if (name.starts_with("sym-")) {
    auto r = resolveName(name);
    if (!r && r.error() == Error::NotFound && name.size() > 4) return resolveName(name.substr(4));
    return r;
  }
  if (name.starts_with("rid:")) {
    const std::string_view digits = name.substr(4);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole remainder has to be a number that fits 64 bits: "rid:12x" stops early at the "x"
    // and is not found, as is an empty or overflowing number.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return notFound;
    if (!hasEvent(n)) return notFound;
    return n;
  }
  if (name.starts_with("tag:")) return resolveName(name.substr(4));
  if (name.starts_with("root:")) return branchDerivedForm(name.substr(5), WalkVariant::first_off_branch);
  if (name.starts_with("start:")) return branchDerivedForm(name.substr(6), WalkVariant::earliest_on_branch);
  if (name.starts_with("merge-in:")) {
    auto r = dispatchWithRetry(name.substr(9));
    if (!r) return r;
    return branchWalk(*r, WalkVariant::first_off_branch);
  }
  if (name.starts_with("date:")) return dateForm(name.substr(5), TimestampMode::upper_bound);
  if (name.starts_with("utc:")) return dateForm(name.substr(4), TimestampMode::upper_bound);
  if (name.starts_with("local:")) return dateForm(name.substr(6), TimestampMode::direct);

  // A text that reads as a time-stamp is settled here. Even when no check-in is old enough it is
  // not tried as a hash prefix or a tag.
  if (auto bound = expandResolverTimestamp(name)) {
    if (auto rid = dateResolve(*bound)) return *rid;
    return notFound;
  }
  if (auto split = compoundSplit(name)) return dateResolveScoped(split->name, split->bound_ms);
  if (digest::isHex(name, {digest::HexCase::either, digest::HexLengths::between(4, 64)})) {
    auto m = hashPrefixMatch(name);
    if (!m) return std::unexpected(m.error());
    // With no matching hash the text is still tried as a name, so a tag called "beef" can be
    // found. An ambiguous prefix has already returned.
    if (*m) return **m;
  }
  return resolveName(name);
}

// Only NotFound leads to another try; Ambiguous is returned at once. "trunk)." is tried as it
// stands, then as "trunk)", then as "trunk". The last remaining character is never dropped.
Result<Rid> RepoState::dispatchWithRetry(std::string_view name) const {
  for (;;) {
    auto r = dispatchOnce(name);
    if (r || r.error() != Error::NotFound) return r;
    if (name.size() <= 1 || !isTrailingPunct(name.back())) return r;
    name.remove_suffix(1);
  }
}

}  // namespace yot::repostate
