/*
 * Turns a bisect session into a checksummed binary record and back, and keeps it as one section of
 * the checkout's control file. Writing encodes the session and hands the bytes to the checkout
 * module, while reading fetches the section and parses it. Both directions apply the same limits
 * on name length, list size and total size.
 */
#include "workspace/bisect.hpp"

#include "workspace/checkout.hpp"
#include "base/bytes.hpp"
#include "base/sidecar.hpp"

namespace yot::bisect {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

using bytes::putLe;

// Takes a two-byte length and then that many bytes; `out` is left alone unless both reads succeed,
// though the cursor may have moved.
bool takeName(Cursor& c, std::string& out) {
  uint64_t len;
  std::string_view s;
  if (!c.takeLe(2, len) || len > kMaxName || !c.take(size_t(len), s)) return false;
  out.assign(s);
  return true;
}

}  // namespace

Result<std::string> encode(const Session& s) {
  // The bounds of the reader, checked before anything is built.
  uint64_t total = 8 + 1 + 2 + s.start.size() + 3 * 4 + 4;
  if (s.start.size() > kMaxName) return fail(Error::TooLarge);
  for (const auto* list : {&s.bad, &s.good, &s.skipped}) {
    if (list->size() > kMaxNames) return fail(Error::TooLarge);
    for (const std::string& n : *list) {
      if (n.size() > kMaxName) return fail(Error::TooLarge);
      total += 2 + n.size();
    }
  }
  // The sum counts 27 fixed bytes: 8 of magic, 1 of version, 2 for the start's length, 12 for the
  // three list counts and 4 of checksum.
  if (total > kMaxPayload) return fail(Error::TooLarge);
  std::string out;
  out.reserve(140);
  sidecar::begin(out, kMagic, kVersion, sidecar::VersionWidth::one);
  putLe(out, s.start.size(), 2);
  out += s.start;
  for (const auto* list : {&s.bad, &s.good, &s.skipped}) {
    putLe(out, list->size(), 4);
    for (const std::string& n : *list) {
      putLe(out, n.size(), 2);
      out += n;
    }
  }
  sidecar::seal(out);
  return out;
}

Result<Session> parse(std::string_view b) {
  auto corrupt = fail(Error::Corrupt);
  if (b.size() > kMaxPayload) return corrupt;
  const auto body = sidecar::open(b, kMagic, kVersion, 13, sidecar::VersionWidth::one);
  if (!body) return corrupt;
  // Starts behind the eight magic bytes and the version byte.
  Cursor c{*body, 9};
  Session s;
  if (!takeName(c, s.start)) return corrupt;
  for (auto* list : {&s.bad, &s.good, &s.skipped}) {
    uint64_t count;
    if (!c.takeLe(4, count) || count > kMaxNames) return corrupt;
    // Nothing is reserved from `count`: each name takes at least its two length bytes, so a count
    // larger than the data ends in a failed read.
    for (uint64_t i = 0; i < count; ++i) {
      std::string name;
      if (!takeName(c, name)) return corrupt;
      list->push_back(std::move(name));
    }
  }
  // Bytes left over after the third list make the record corrupt.
  if (c.pos != c.bytes.size()) return corrupt;
  return s;
}

Result<std::optional<Session>> read(int root) {
  auto payload = checkout::readSectionAlloc(root, checkout::SectionTag::bisect);
  if (!payload)
    return fail(payload.error() == checkout::Error::Storage ? Error::Storage : Error::Corrupt);
  if (!*payload) return std::optional<Session>{};
  auto s = parse(**payload);
  if (!s) return fail(s.error());
  return std::optional<Session>(std::move(*s));
}

Result<void> write(int root, const Session& s) {
  auto payload = encode(s);
  if (!payload) return fail(payload.error());
  auto r = checkout::updateSections(
      root, {checkout::SectionUpdate{*payload, checkout::SectionTag::bisect}});
  if (!r) return fail(r.error() == checkout::Error::Storage ? Error::Storage : Error::Corrupt);
  return {};
}

Result<void> write(int root, std::string_view start, std::span<const std::string> bad,
                   std::span<const std::string> good, std::span<const std::string> skipped) {
  Session s{std::string(start), {bad.begin(), bad.end()}, {good.begin(), good.end()},
            {skipped.begin(), skipped.end()}};
  return write(root, s);
}

void clear(int root) {
  (void)checkout::updateSections(
      root, {checkout::SectionUpdate{std::nullopt, checkout::SectionTag::bisect}});
}

}  // namespace yot::bisect
