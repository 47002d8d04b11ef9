// The configuration, shun and user records of the log: their payload
// codecs, their writers and the tables the open store keeps of them.
//
// Configuration payload (integers little-endian; a string is a u16 length
// and its bytes): the hash policy byte, six base strings, four sub-manifest
// bytes, then an optional extension chosen by its marker byte:
//   1  32-byte cost shape only
//   2  flags [shape]                                  (no keyed string)
//   3  flags ignore_glob [shape]                      (only ignore_glob)
//   4  flags ignore_glob pgp_command [shape]          (no key from 3 on)
//   5  flags u16 count {u8 key, string}... [shape]    (any key from 3 on)
// A record whose bytes after the base strings number exactly 36 is read as
// the older form (four sub-manifest bytes and a bare cost shape), so the
// writer never produces that length for another form.
#include <algorithm>
#include <limits>
#include <cstring>
#include <unordered_map>

#include "base/crc32.hpp"
#include "store/logstore.hpp"
#include "base/bytes.hpp"

namespace yot::logstore {
namespace {

std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }

constexpr size_t kKeyCount = 17;
constexpr size_t kOlderFormTail = 36;

std::array<const std::string*, kKeyCount> keyedOf(const Config& c) {
  return {&c.ignore_glob,   &c.pgp_command,  &c.keep_glob,   &c.manifest,   &c.before_commit,
          &c.before_commit_trust, &c.binary_glob, &c.crlf_glob, &c.editor, &c.autosync_mode,
          &c.crnl_glob,     &c.clean_glob,   &c.empty_dirs,  &c.encoding_glob, &c.dotfiles,
          &c.mimetypes,     &c.attachment_size_limit};
}
std::array<std::string*, kKeyCount> keyedOf(Config& c) {
  auto k = keyedOf(static_cast<const Config&>(c));
  std::array<std::string*, kKeyCount> out;
  for (size_t i = 0; i < kKeyCount; ++i) out[i] = const_cast<std::string*>(k[i]);
  return out;
}

void putString(std::string& out, std::string_view s) {
  bytes::put16(out, static_cast<uint16_t>(s.size()));
  out.append(s);
}

// A cursor over a payload; every read checks that the bytes are there.
struct Reader {
  std::string_view p;
  size_t pos = 0;
  size_t left() const { return p.size() - pos; }
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<uint8_t>(p[pos++]);
    return true;
  }
  bool str(std::string& out) {
    if (left() < 2) return false;
    const uint16_t n = bytes::get16(p, pos);
    if (n > kMaxConfigString || left() - 2 < n) return false;
    out.assign(p.substr(pos + 2, n));
    pos += 2u + n;
    return true;
  }
};

void setFlags(Config& c, uint8_t f) {
  c.seen_delta_manifest = f & 1;
  c.autosync_off = f & 2;
  c.clearsign = f & 4;
  // A value given implies that the setting was given.
  c.autosync_set = (f & 8) || (f & 2);
  c.clearsign_set = (f & 16) || (f & 4);
}

// Reads the extension into `c`; false when it breaks its form, and `c` is
// then to be taken as having none.
bool parseExtension(std::string_view ext, Config& c) {
  Reader r{ext};
  uint8_t marker = 0;
  if (!r.u8(marker)) return false;
  auto shape = [&](size_t rest) {
    if (rest == 0) return true;
    if (rest != 32) return false;
    std::array<uint8_t, 32> s;
    std::memcpy(s.data(), ext.data() + r.pos, 32);
    c.submanifest_settled_cost_shape = s;
    return true;
  };
  uint8_t flags = 0;
  switch (marker) {
    case 1:
      if (r.left() != 32) return false;
      return shape(32);
    case 2:
      if (r.left() != 1 && r.left() != 33) return false;
      r.u8(flags);
      setFlags(c, flags);
      return shape(r.left());
    case 3:
      if (!r.u8(flags) || !r.str(c.ignore_glob)) return false;
      setFlags(c, flags);
      return shape(r.left());
    case 4:
      if (!r.u8(flags) || !r.str(c.ignore_glob) || !r.str(c.pgp_command)) return false;
      setFlags(c, flags);
      return shape(r.left());
    case 5: {
      if (!r.u8(flags) || r.left() < 2) return false;
      setFlags(c, flags);
      const uint16_t count = bytes::get16(ext, r.pos);
      r.pos += 2;
      auto keyed = keyedOf(c);
      for (uint16_t i = 0; i < count; ++i) {
        uint8_t key = 0;
        std::string value;
        if (!r.u8(key) || !r.str(value)) return false;
        // Unknown keys are skipped; a later entry for a key wins.
        if (key >= 1 && key <= kKeyCount) *keyed[key - 1] = std::move(value);
      }
      return shape(r.left());
    }
    default:
      return false;
  }
}

}  // namespace

Result<std::string> encodeConfig(const Config& c) {
  const std::string* base[6] = {&c.default_branch, &c.project_id,       &c.project_code,
                                &c.login_user,     &c.login_secret_hex, &c.remote_url};
  const auto keyed = keyedOf(c);
  for (const std::string* s : base)
    if (s->size() > kMaxConfigString) return std::unexpected(Error::ConfigTooLong);
  for (const std::string* s : keyed)
    if (s->size() > kMaxConfigString) return std::unexpected(Error::ConfigTooLong);

  std::string out;
  out.push_back(static_cast<char>(c.hash_policy));
  for (const std::string* s : base) putString(out, *s);
  const size_t after_base = out.size();
  out.push_back(c.seen_submanifest ? 1 : 0);
  out.push_back(c.enable_submanifests ? 1 : 0);
  out.push_back(static_cast<char>(c.submanifest_k));
  out.push_back(c.submanifest_auto_retune ? 1 : 0);

  const uint8_t flags = (c.seen_delta_manifest ? 1 : 0) | (c.autosync_off ? 2 : 0) |
                        (c.clearsign ? 4 : 0) | (c.autosync_set ? 8 : 0) |
                        (c.clearsign_set ? 16 : 0);
  const bool any_from_3 = std::any_of(keyed.begin() + 2, keyed.end(),
                                      [](const std::string* s) { return !s->empty(); });
  const bool shape = c.submanifest_settled_cost_shape.has_value();
  // Keeps the record off the older form's length (see the file comment).
  const bool pad = !shape;
  auto tail = [&] { return out.size() - after_base; };

  if (any_from_3) {
    out.push_back(5);
    out.push_back(static_cast<char>(flags));
    const size_t count_at = out.size();
    bytes::put16(out, 0);
    uint16_t count = 0;
    for (size_t k = 0; k < kKeyCount; ++k) {
      if (keyed[k]->empty()) continue;
      out.push_back(static_cast<char>(k + 1));
      putString(out, *keyed[k]);
      ++count;
    }
    if (pad && tail() == kOlderFormTail) {
      out.push_back(0);
      putString(out, "");
      ++count;
    }
    bytes::store16(out.data() + count_at, count);
  } else if (!c.pgp_command.empty()) {
    out.push_back(4);
    out.push_back(static_cast<char>(flags));
    std::string ig = c.ignore_glob;
    if (pad && ig.size() + c.pgp_command.size() == 26) ig += ",";
    putString(out, ig);
    putString(out, c.pgp_command);
  } else if (!c.ignore_glob.empty()) {
    out.push_back(3);
    out.push_back(static_cast<char>(flags));
    std::string ig = c.ignore_glob;
    if (pad && ig.size() == 28) ig += ",";
    putString(out, ig);
  } else if (flags != 0) {
    out.push_back(2);
    out.push_back(static_cast<char>(flags));
  } else if (shape) {
    out.push_back(1);
  }
  if (shape)
    out.append(reinterpret_cast<const char*>(c.submanifest_settled_cost_shape->data()), 32);
  // A reader refuses a longer record, and then nothing could read the
  // repository's configuration again: refuse it here, before anything is
  // written.
  if (out.size() > kMaxConfigPayload) return std::unexpected(Error::ConfigTooLong);
  return out;
}

Result<Config> parseConfig(std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxConfigPayload) return corrupt();
  Config c;
  Reader r{payload};
  r.u8(c.hash_policy);
  std::string* base[6] = {&c.default_branch, &c.project_id,       &c.project_code,
                          &c.login_user,     &c.login_secret_hex, &c.remote_url};
  for (size_t i = 0; i < 6; ++i) {
    // Older records end after three or five base strings.
    if ((i == 3 || i == 5) && r.left() == 0) return c;
    if (!r.str(*base[i])) return corrupt();
  }
  const size_t rest = r.left();
  const std::string_view t = payload.substr(r.pos);
  if (rest == 2) return corrupt();
  if (rest >= 1) c.seen_submanifest = t[0] != 0;
  if (rest >= 3) {
    c.enable_submanifests = t[1] != 0;
    c.submanifest_k = static_cast<uint8_t>(t[2]);
  }
  if (rest >= 4) c.submanifest_auto_retune = t[3] != 0;
  if (rest == kOlderFormTail) {
    std::array<uint8_t, 32> s;
    std::memcpy(s.data(), t.data() + 4, 32);
    c.submanifest_settled_cost_shape = s;
    return c;
  }
  if (rest > 4) {
    Config ext = c;
    if (parseExtension(t.substr(4), ext)) c = std::move(ext);
  }
  return c;
}

Result<void> LogStore::putConfig(const Config& config) {
  auto payload = encodeConfig(config);
  if (!payload) return std::unexpected(payload.error());
  auto ar = appendFrame(std::string_view("\0", 1), *payload, FrameKind::config, 0);
  if (!ar) return std::unexpected(ar.error());
  config_offset = ar->offset;
  return {};
}

Result<std::optional<OwnedConfig>> LogStore::readConfig() const {
  if (!config_offset) return std::optional<OwnedConfig>{};
  auto fv = readFrameAt(*config_offset);
  if (!fv) return std::unexpected(fv.error());
  if (fv->kind != FrameKind::config) return corrupt();
  auto c = parseConfig(fv->payload);
  if (!c) return std::unexpected(c.error());
  return std::optional<OwnedConfig>(OwnedConfig{std::move(fv->payload), std::move(*c)});
}

// ---- shun ----------------------------------------------------------------------------

Result<void> LogStore::putShun(std::string_view digest, int64_t epoch, std::string_view reason) {
  if (digest.size() != 20 && digest.size() != 32) return std::unexpected(Error::BadKey);
  if (reason.size() > kMaxShunReason) return std::unexpected(Error::ReasonTooLong);
  if (shunned(digest)) return {};
  std::string payload;
  bytes::put64(payload, static_cast<uint64_t>(epoch));
  putString(payload, reason);
  auto ar = appendFrame(digest, payload, FrameKind::shun, 0);
  if (!ar) return std::unexpected(ar.error());
  internShun(digest, epoch, reason);
  return {};
}

void LogStore::internShun(std::string_view digest, int64_t epoch, std::string_view reason) {
  if (shunned(digest)) return;
  shun_entries.push_back(ShunRecord{std::string(digest), epoch, std::string(reason)});
  try {
    shun_index.emplace(DigestKey(digest), shun_entries.size() - 1);
  } catch (...) {
    shun_entries.pop_back();
    throw;
  }
}

uint32_t shunFingerprint(std::span<const ShunRecord> rows) {
  if (rows.empty()) return 0;
  crc32::Crc32 crc;
  for (const auto& r : rows) {
    std::string epoch;
    bytes::put64(epoch, static_cast<uint64_t>(r.epoch));
    crc.update(r.hash);
    crc.update(epoch);
    crc.update(r.reason);
  }
  return crc.final();
}

// ---- users ----------------------------------------------------------------------------

bool userLoginLess(const UserRecord& a, const UserRecord& b) { return a.login < b.login; }

Result<void> LogStore::putUser(const UserRecord& row) {
  if (row.login.empty() || row.login.size() > kMaxLogin)
    return std::unexpected(Error::LoginTooLong);
  if (row.pw.size() > kMaxUserField || row.cap.size() > kMaxUserField ||
      row.info.size() > kMaxUserField)
    return std::unexpected(Error::FieldTooLong);
  UserRecord copy = row;
  std::string payload;
  payload.push_back(static_cast<char>(UserFrameTag::row));
  bytes::put64(payload, static_cast<uint64_t>(row.mtime));
  putString(payload, row.pw);
  putString(payload, row.cap);
  putString(payload, row.info);
  if (user_entries.size() == user_entries.capacity())
    user_entries.reserve(std::max<size_t>(16, user_entries.capacity() * 2));
  auto ar = appendFrame(row.login, payload, FrameKind::user, 0);
  if (!ar) return std::unexpected(ar.error());
  user_entries.push_back(std::move(copy));
  return {};
}

Result<void> LogStore::putUserReset() {
  std::string payload(9, '\0');
  payload[0] = static_cast<char>(UserFrameTag::reset);
  auto ar = appendFrame(std::string_view("\0", 1), payload, FrameKind::user, 0);
  if (!ar) return std::unexpected(ar.error());
  user_base = user_entries.size();
  return {};
}

std::vector<const UserRecord*> LogStore::userTable() const {
  std::vector<const UserRecord*> rows;
  // The time a later row must pass to replace each login's row. A damaged
  // row's own time is lost: it replaces whatever came before it and keeps
  // the newest time seen so far, so that only a row newer than every row
  // before the damage takes its place, and no older one comes back.
  std::vector<int64_t> newest;
  std::unordered_map<std::string_view, size_t> at;
  for (size_t i = user_base; i < user_entries.size(); ++i) {
    const UserRecord& u = user_entries[i];
    auto [it, fresh] = at.emplace(u.login, rows.size());
    if (fresh) {
      rows.push_back(&u);
      newest.push_back(u.damaged ? std::numeric_limits<int64_t>::min() : u.mtime);
    } else if (u.damaged) {
      rows[it->second] = &u;
    } else if (u.mtime > newest[it->second]) {
      rows[it->second] = &u;
      newest[it->second] = u.mtime;
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const UserRecord* a, const UserRecord* b) { return userLoginLess(*a, *b); });
  return rows;
}

}  // namespace yot::logstore
