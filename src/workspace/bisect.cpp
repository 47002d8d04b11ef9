#include "workspace/bisect.hpp"

#include "workspace/checkout.hpp"
#include "base/bytes.hpp"
#include "base/crc32.hpp"

namespace yot::bisect {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

using bytes::putLe;

bool takeLe(Cursor& c, size_t width, uint64_t& v) {
  if (c.bytes.size() - c.pos < width) return false;
  v = bytes::getLe(c.bytes, c.pos, width);
  c.pos += width;
  return true;
}

bool takeName(Cursor& c, std::string& out) {
  uint64_t len;
  if (!takeLe(c, 2, len) || len > kMaxName || c.bytes.size() - c.pos < len) return false;
  out.assign(c.bytes.substr(c.pos, size_t(len)));
  c.pos += size_t(len);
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
  if (total > kMaxPayload) return fail(Error::TooLarge);
  std::string out;
  out.reserve(140);
  out += kMagic;
  out.push_back(char(kVersion));
  putLe(out, s.start.size(), 2);
  out += s.start;
  for (const auto* list : {&s.bad, &s.good, &s.skipped}) {
    putLe(out, list->size(), 4);
    for (const std::string& n : *list) {
      putLe(out, n.size(), 2);
      out += n;
    }
  }
  putLe(out, crc32::Crc32::hash(out), 4);
  return out;
}

Result<Session> parse(std::string_view b) {
  auto corrupt = fail(Error::Corrupt);
  if (b.size() > kMaxPayload) return corrupt;
  if (b.size() < 13 || b.substr(0, 8) != kMagic) return corrupt;
  Cursor tail{b, b.size() - 4};
  uint64_t stored;
  takeLe(tail, 4, stored);
  if (crc32::Crc32::hash(b.substr(0, b.size() - 4)) != uint32_t(stored)) return corrupt;
  if (uint8_t(b[8]) != kVersion) return corrupt;
  Cursor c{b.substr(0, b.size() - 4), 9};
  Session s;
  if (!takeName(c, s.start)) return corrupt;
  for (auto* list : {&s.bad, &s.good, &s.skipped}) {
    uint64_t count;
    if (!takeLe(c, 4, count) || count > kMaxNames) return corrupt;
    for (uint64_t i = 0; i < count; ++i) {
      std::string name;
      if (!takeName(c, name)) return corrupt;
      list->push_back(std::move(name));
    }
  }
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
