// The stash file: its reader (checked before any field is trusted), its
// writer and the two edits.
#include "worktree/stash.hpp"

#include <algorithm>
#include <new>

#include "artifact/artifact.hpp"
#include "base/bytes.hpp"
#include "base/io.hpp"
#include "base/sidecar.hpp"
#include "workspace/control_paths.hpp"

namespace yot::stash {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

// The body of the file between the header and the CRC, read front to back;
// every read fails rather than pass the end.
struct Reader : bytes::Cursor {
  std::optional<uint32_t> int_(size_t width) {
    uint64_t v;
    if (!takeLe(width, v)) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  std::optional<std::string_view> slice(size_t len) {
    std::string_view s;
    if (!take(len, s)) return std::nullopt;
    return s;
  }
};

// A disposition or mode byte; values of 3 and above are refused.
template <typename E>
std::optional<E> enumFromWire(std::optional<uint32_t> b) {
  if (!b || *b >= 3) return std::nullopt;
  return static_cast<E>(*b);
}

Result<Entry> readEntry(Reader& r, uint32_t next_id) {
  Entry e;
  auto id = r.int_(4);
  if (!id || *id >= next_id) return fail(Error::Corrupt);
  e.id = *id;
  auto name_len = r.int_(1);
  if (!name_len || (*name_len != 40 && *name_len != 64)) return fail(Error::Corrupt);
  auto name = r.slice(*name_len);
  if (!name || !artifact::validateName(*name)) return fail(Error::Corrupt);
  e.checkin = *name;
  auto msg_len = r.int_(2);
  if (!msg_len) return fail(Error::Corrupt);
  auto msg = r.slice(*msg_len);
  if (!msg) return fail(Error::Corrupt);
  e.message = *msg;
  auto count = r.int_(4);
  if (!count || *count > kMaxFiles) return fail(Error::Corrupt);
  // Each file takes at least 9 bytes: a count the body cannot hold is
  // refused before anything is reserved for it.
  if (*count > (r.bytes.size() - r.pos) / 9) return fail(Error::Corrupt);
  e.files.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    File f;
    auto path_len = r.int_(2);
    if (!path_len || *path_len == 0) return fail(Error::Corrupt);
    auto path = r.slice(*path_len);
    if (!path) return fail(Error::Corrupt);
    // A stashed path is written back into the tree: it must be one that a
    // working file may have.
    if (!control_paths::validateWorktreePath(*path)) return fail(Error::Corrupt);
    f.path = *path;
    auto disp = enumFromWire<Disposition>(r.int_(1));
    auto mode = enumFromWire<Mode>(r.int_(1));
    if (!disp || !mode) return fail(Error::Corrupt);
    f.disposition = *disp;
    f.mode = *mode;
    auto content_len = r.int_(4);
    if (!content_len) return fail(Error::Corrupt);
    if (f.disposition == Disposition::deleted && *content_len != 0) return fail(Error::Corrupt);
    auto content = r.slice(*content_len);
    if (!content) return fail(Error::Corrupt);
    f.content = *content;
    e.files.push_back(f);
  }
  return e;
}

}  // namespace

uint32_t Stash::append(std::string_view checkin, std::string_view message, std::span<const File> files) {
  // Copies first, so that a failed allocation leaves the stash as it was
  // (the copies already made are unreachable and go with the stash).
  Entry e;
  e.checkin = copies_.emplace_back(checkin);
  e.message = copies_.emplace_back(message);
  e.files.reserve(files.size());
  for (const File& f : files) {
    File c = f;
    c.path = copies_.emplace_back(f.path);
    c.content = copies_.emplace_back(f.content);
    e.files.push_back(c);
  }
  e.id = next_id;
  entries.push_back(std::move(e));
  ++next_id;
  return entries.back().id;
}

bool Stash::drop(uint32_t id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

const Entry* Stash::byId(uint32_t id) const {
  for (const Entry& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

Result<Stash> Stash::parse(std::string bytes) {
  // The frame (size, magic, version, CRC) before any field is read.
  const auto framed = sidecar::open(bytes, kMagic, kVersion, kMinFile);
  if (!framed || bytes::get16(bytes, 10) != 0) return fail(Error::Corrupt);
  const size_t body_end = framed->size();
  Stash s;
  s.next_id = bytes::get32(bytes, 12);
  const uint32_t count = bytes::get32(bytes, 16);
  if (count > kMaxEntries) return fail(Error::Corrupt);
  s.backing_ = std::make_unique<std::string>(std::move(bytes));
  Reader r{{std::string_view(*s.backing_).substr(0, body_end), 20}};
  // Each entry takes at least 51 bytes.
  if (count > (r.bytes.size() - r.pos) / 51) return fail(Error::Corrupt);
  s.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto e = readEntry(r, s.next_id);
    if (!e) return fail(e.error());
    s.entries.push_back(std::move(*e));
  }
  if (r.pos != r.bytes.size()) return fail(Error::Corrupt);
  return s;
}

Result<std::string> Stash::encode() const {
  // Never write a file that the reader would refuse.
  if (entries.size() > kMaxEntries) return fail(Error::Storage);
  uint64_t total = kMinFile;
  for (const Entry& e : entries) {
    if (e.message.size() > kMaxMessage || e.files.size() > kMaxFiles || e.id >= next_id ||
        !artifact::validateName(e.checkin))
      return fail(Error::Storage);
    total += 4 + 1 + e.checkin.size() + 2 + e.message.size() + 4;
    for (const File& f : e.files) {
      if (f.path.empty() || f.path.size() > kMaxPath || f.content.size() > UINT32_MAX ||
          (f.disposition == Disposition::deleted && !f.content.empty()))
        return fail(Error::Storage);
      total += 2 + f.path.size() + 1 + 1 + 4 + f.content.size();
    }
    if (total > kMaxFile) return fail(Error::Storage);
  }
  std::string out;
  out.reserve(total);
  sidecar::begin(out, kMagic, kVersion);
  bytes::put16(out, 0);
  bytes::put32(out, next_id);
  bytes::put32(out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    bytes::put32(out, e.id);
    bytes::put8(out, static_cast<uint8_t>(e.checkin.size()));
    out.append(e.checkin);
    bytes::put16(out, static_cast<uint16_t>(e.message.size()));
    out.append(e.message);
    bytes::put32(out, static_cast<uint32_t>(e.files.size()));
    for (const File& f : e.files) {
      bytes::put16(out, static_cast<uint16_t>(f.path.size()));
      out.append(f.path);
      bytes::put8(out, static_cast<uint8_t>(f.disposition));
      bytes::put8(out, static_cast<uint8_t>(f.mode));
      bytes::put32(out, static_cast<uint32_t>(f.content.size()));
      out.append(f.content);
    }
  }
  sidecar::seal(out);
  return out;
}

Result<Stash> load(int root_dir) {
  try {
    auto bytes = io::readRegularAt(root_dir, std::string(kFileName), kMaxFile);
    if (!bytes) {
      if (bytes.error().kind == io::ErrorKind::not_found) return Stash();
      if (bytes.error().code == ENOMEM) return fail(Error::OutOfMemory);
      return fail(Error::Storage);
    }
    return Stash::parse(std::move(*bytes));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> store(const Stash& stash, int root_dir) {
  if (stash.entries.empty()) {
    (void)io::unlinkAt(root_dir, std::string(kFileName));
    return {};
  }
  std::string bytes;
  try {
    auto b = stash.encode();
    if (!b) return fail(b.error());
    bytes = std::move(*b);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  if (!io::atomicReplace(root_dir, std::string(kFileName), bytes, 0666, true)) return fail(Error::Storage);
  return {};
}

}  // namespace yot::stash
