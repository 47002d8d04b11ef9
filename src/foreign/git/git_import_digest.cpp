// The provenance digests: domain-separated SHA-256 over length-framed
// fields, for each commit, for each check-in's file tree and, chained, for
// the whole import.
#include <cstring>

#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

// The zero byte ends the domain, so a domain that begins with another one still starts a different
// input.
DigestWriter::DigestWriter(std::string_view domain) {
  hasher_.update(domain);
  byte(0x00);
}

// The length goes first, so neighbouring fields cannot run together: "ab", "c" and "a", "bc" give
// different input.
void DigestWriter::field(std::string_view bytes) {
  number(bytes.size());
  hasher_.update(bytes);
}

// Eight bytes, most significant first, whatever the host's byte order: 258 becomes six zero bytes,
// then 1 and 2.
void DigestWriter::number(uint64_t n) {
  char buf[8];
  for (size_t i = 0; i < 8; ++i) buf[i] = static_cast<char>(n >> (56 - 8 * i));
  hasher_.update(std::string_view(buf, 8));
}

// Negative values go in as two's complement, so -1 is eight bytes of 0xFF.
void DigestWriter::signedNumber(int64_t i) { number(static_cast<uint64_t>(i)); }

void DigestWriter::byte(uint8_t b) {
  const char c = static_cast<char>(b);
  hasher_.update(std::string_view(&c, 1));
}

// Adds no length, so it suits only values whose size is fixed by the format, such as digests.
void DigestWriter::fixed(std::string_view bytes) { hasher_.update(bytes); }

std::array<uint8_t, 32> DigestWriter::final() {
  const std::string raw = hasher_.finalRaw();
  std::array<uint8_t, 32> out{};
  std::memcpy(out.data(), raw.data(), std::min<size_t>(raw.size(), 32));
  return out;
}

// Entries are hashed in the order of the calls, so the caller must keep a stable file order.
void TreeDigestBuilder::entry(std::string_view path, artifact::FileMode mode, uint64_t size,
                              const std::array<uint8_t, 32>& content) {
  writer_.field(path);
  writer_.byte(static_cast<uint8_t>(mode));
  writer_.number(size);
  writer_.fixed(content);
  previous_ = path;
}

std::array<uint8_t, 32> structuralTreeDigest(std::span<const artifact::SCard> subs) {
  DigestWriter w(kStructuralTreeDomain);
  for (const auto& s : subs) {
    w.field(s.filename);
    w.field(s.hash);
  }
  return w.final();
}

// The order of these fields is the digest's format; moving, adding or dropping one changes the
// results.
std::array<uint8_t, 32> provenanceDigestOf(const ProvenanceInputs& in) {
  DigestWriter w(kProvenanceDomain);
  w.byte(0x01);
  w.field(in.oid);
  // The algorithm is inferred from the id's length: 40 characters or 64. Other lengths, a missing
  // id among them, give an empty field.
  w.field(in.oid.size() == 40 ? "sha1" : in.oid.size() == 64 ? "sha256" : "");
  // The count ahead of a list keeps its items apart from the fields that follow.
  w.number(in.parent_oids.size());
  for (const auto& p : in.parent_oids) w.field(p);
  w.field(in.attribution);
  w.field(in.identity_name);
  w.field(in.identity_email);
  w.signedNumber(in.identity_timestamp);
  w.signedNumber(in.identity_zone_minutes);
  w.fixed(in.tree_digest);
  w.field(in.decision);
  w.field(in.reason);
  w.number(in.candidates.size());
  for (const auto& c : in.candidates) {
    w.field(c.path);
    w.field(c.name);
    w.field(c.oid);
  }
  w.field(in.checkin);
  return w.final();
}

Result<std::array<uint8_t, 32>> repositoryProvenanceDigest(const DigestWriter& chain, uint64_t commits,
                                                           std::span<const FinalRefView> refs,
                                                           std::span<const ImportedTag> tags) {
  // Works on a copy, so the import's own chain stays open and unchanged.
  DigestWriter w(chain);
  w.number(commits);
  w.number(refs.size());
  for (const auto& r : refs) {
    w.field(r.source);
    w.field(r.canonical);
    w.field(r.target);
  }
  w.number(tags.size());
  for (const auto& t : tags) {
    auto canonical = canonicalRef(t.source);
    if (!canonical) return std::unexpected(canonical.error());
    w.field(t.source);
    w.field(*canonical);
    w.field(t.name);
    w.field(t.oid ? std::string_view(*t.oid) : std::string_view());
    w.field(t.target);
    w.field(t.tagger.name);
    w.field(t.tagger.email);
    w.signedNumber(t.tagger.timestamp);
    w.signedNumber(t.tagger.timezone_offset_minutes);
    w.field(t.message);
  }
  return w.final();
}

}  // namespace yot::git::git_import_impl
