// The checkpoint's record body as it is stored: the crosslink records with
// every artifact name the log holds below the prefix end written as the
// offset of that artifact's frame (as the difference from the offset
// written before it, like the times), and the whole compressed. The names
// are most of a body's bytes and all of its entropy; the log keeps them
// anyway, and the prefix is the part of the log the checkpoint trusts.
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "model/checkpoint.hpp"
#include "model/repoview.hpp"
#include "store/container.hpp"

namespace yot::checkpoint {

namespace {

using bytes::getLe;
using bytes::putLe;
using logstore::LogStore;

constexpr uint8_t kInline = 0;
constexpr uint8_t kFrame = 1;

// Frame offsets and times as the difference from the one before them
// (zig-zag, then seven bits a byte, low first): a parent is mostly the
// check-in just before, and times rise slowly.
void putDelta(std::string& s, uint64_t v, uint64_t& last) {
  const uint64_t d = v - last;
  last = v;
  uint64_t z = (d << 1) ^ (static_cast<int64_t>(d) < 0 ? ~uint64_t{0} : 0);
  while (z >= 0x80) {
    s.push_back(static_cast<char>(0x80 | (z & 0x7F)));
    z >>= 7;
  }
  s.push_back(static_cast<char>(z));
}

void putStr(std::string& s, std::string_view v, int width) {
  putLe(s, v.size(), width);
  s.append(v);
}

class Packer {
 public:
  Packer(const LogStore& log, uint64_t below) : log_(log), below_(below) {}

  // A name: its frame's offset when the log holds it below the prefix end
  // under exactly this text, else the text.
  void name(std::string& s, std::string_view n) {
    if (auto off = frameOf(n)) {
      s.push_back(static_cast<char>(kFrame));
      putDelta(s, *off, last_frame_);
      return;
    }
    s.push_back(static_cast<char>(kInline));
    putStr(s, n, 2);
  }

 private:
  std::optional<uint64_t> frameOf(std::string_view n) {
    auto digest = repoview::decodeHexName(n);
    if (!digest) return std::nullopt;
    auto rid = log_.lookup(*digest);
    if (!rid || log_.isPhantom(*rid)) return std::nullopt;
    const uint64_t off = log_.offsetOf(*rid);
    if (off >= below_ || digest::toHex(log_.hashOf(*rid)) != n) return std::nullopt;
    return off;
  }
  const LogStore& log_;
  uint64_t below_;
  uint64_t last_frame_ = 0;

 public:
  uint64_t last_mtime = 0;
};

// Bounds-checked reads of the packed form; a failed read leaves `ok` false.
struct Reader {
  std::string_view b;
  size_t pos = 0;
  bool ok = true;
  uint64_t num(int width) {
    if (!ok || b.size() - pos < static_cast<size_t>(width)) return ok = false, 0;
    const uint64_t v = getLe(b, pos, width);
    pos += width;
    return v;
  }
  uint64_t delta(uint64_t& last) {
    uint64_t z = 0;
    for (int shift = 0;; shift += 7) {
      if (!ok || pos >= b.size() || shift > 63) return ok = false, 0;
      const uint8_t c = static_cast<uint8_t>(b[pos++]);
      z |= uint64_t(c & 0x7F) << shift;
      if (!(c & 0x80)) break;
    }
    last += (z >> 1) ^ (~(z & 1) + 1);
    return last;
  }
  std::string_view str(int width) {
    const uint64_t len = num(width);
    if (!ok || b.size() - pos < len) return ok = false, std::string_view();
    const std::string_view v = b.substr(pos, len);
    pos += len;
    return v;
  }
};

class Unpacker {
 public:
  Unpacker(const LogStore& log, uint64_t below) : log_(log) {
    for (logstore::Rid rid = 1; rid <= log.entryCount(); ++rid) {
      if (log.isPhantom(rid)) continue;
      const uint64_t off = log.offsetOf(rid);
      if (off < below) by_offset_.emplace(off, rid);
    }
  }
  // The text of a name; nothing for a frame the log does not hold.
  std::optional<std::string> name(Reader& r) {
    const uint64_t tag = r.num(1);
    if (!r.ok) return std::nullopt;
    if (tag == kInline) {
      const std::string_view t = r.str(2);
      if (!r.ok) return std::nullopt;
      return std::string(t);
    }
    if (tag != kFrame) return std::nullopt;
    const uint64_t off = r.delta(last_frame_);
    auto it = by_offset_.find(off);
    if (!r.ok || it == by_offset_.end()) return std::nullopt;
    return digest::toHex(log_.hashOf(it->second));
  }

 private:
  const LogStore& log_;
  std::unordered_map<uint64_t, logstore::Rid> by_offset_;
  uint64_t last_frame_ = 0;

 public:
  uint64_t last_mtime = 0;
};

}  // namespace

std::optional<std::string> pack(const LogStore& log, std::string_view body, uint64_t below) {
  try {
    Packer p(log, below);
    std::string s;
    s.reserve(body.size() / 3);
    repoview::RecordIter it(body);
    for (;;) {
      auto rec = it.next();
      if (!rec) return std::nullopt;
      if (!*rec) break;
      const repoview::DecodedRecord& r = **rec;
      s.push_back(static_cast<char>(r.kind));
      p.name(s, r.hash);
      putDelta(s, r.mtime, p.last_mtime);
      putLe(s, r.parents.size(), 4);
      for (auto parent : r.parents) p.name(s, parent);
      putLe(s, r.tags.size(), 4);
      for (const auto& t : r.tags) {
        s.push_back(static_cast<char>(t.type));
        putStr(s, t.name, 2);
        s.push_back(t.target ? 1 : 0);
        if (t.target) p.name(s, *t.target);
        s.push_back(t.value ? 1 : 0);
        if (t.value) putStr(s, *t.value, 4);
      }
      if (r.kind == repoview::RecordKind::control) continue;
      putStr(s, r.comment, 4);
      putStr(s, r.user, 2);
      putLe(s, r.picks.size(), 2);
      for (const auto& pk : r.picks) {
        s.push_back(static_cast<char>(pk.sign));
        p.name(s, pk.target);
      }
      s.push_back(r.files_known ? 0 : 1);
      if (!r.files_known) continue;
      putLe(s, r.files.size(), 4);
      for (const auto& f : r.files) {
        s.push_back(static_cast<char>(f.disp));
        putStr(s, f.path, 2);
        p.name(s, f.hash.value_or(""));
      }
    }
    auto z = container::encode(s);
    if (!z || z->size() > 0xFFFFFFFBull) return std::nullopt;
    std::string out;
    bytes::put32(out, static_cast<uint32_t>(z->size()));
    out.append(*z);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> unpackOrThrow(const LogStore& log, std::string_view stored, uint64_t below) {
  if (stored.size() < 4 || getLe(stored, 0, 4) != stored.size() - 4) return std::nullopt;
  auto plain = container::decode(stored.substr(4), 0xFFFFFFFFull);
  if (!plain) return std::nullopt;
  Unpacker u(log, below);
  Reader r{*plain};
  std::string out;
  out.reserve(plain->size() * 3);
  while (r.ok && r.pos < r.b.size()) {
    const uint64_t kind = r.num(1);
    auto hash = u.name(r);
    const uint64_t mtime = r.delta(u.last_mtime);
    if (!r.ok || kind > 1 || !hash) return std::nullopt;
    std::vector<std::string> parents(r.num(4));
    if (!r.ok || parents.size() > r.b.size() - r.pos) return std::nullopt;
    for (auto& p : parents) {
      auto n = u.name(r);
      if (!n) return std::nullopt;
      p = std::move(*n);
    }
    const uint64_t ntags = r.num(4);
    if (!r.ok || ntags > r.b.size() - r.pos) return std::nullopt;
    std::vector<std::string> targets(ntags);
    std::vector<repostate::TagOp> tags(ntags);
    for (uint64_t i = 0; i < ntags; ++i) {
      const uint64_t type = r.num(1);
      tags[i].type = static_cast<repostate::TagType>(type);
      tags[i].name = r.str(2);
      if (!r.ok || type > 2) return std::nullopt;
      if (r.num(1)) {
        auto t = u.name(r);
        if (!t) return std::nullopt;
        targets[i] = std::move(*t);
        tags[i].target = targets[i];
      }
      if (r.num(1)) tags[i].value = r.str(4);
      if (!r.ok) return std::nullopt;
    }
    std::vector<std::string_view> pv(parents.begin(), parents.end());
    if (kind == 1) {
      repoview::encodeRecord(out, repoview::RecordKind::control, *hash, mtime, {}, tags, {}, {}, {}, nullptr);
      continue;
    }
    const std::string_view comment = r.str(4), user = r.str(2);
    const uint64_t npicks = r.num(2);
    if (!r.ok) return std::nullopt;
    std::vector<std::string> pick_targets(npicks);
    std::vector<repostate::Pick> picks(npicks);
    for (uint64_t i = 0; i < npicks; ++i) {
      const uint64_t sign = r.num(1);
      auto t = u.name(r);
      if (!r.ok || sign > 1 || !t) return std::nullopt;
      pick_targets[i] = std::move(*t);
      picks[i] = repostate::Pick{pick_targets[i], static_cast<artifact::QSign>(sign)};
    }
    const uint64_t mark = r.num(1);
    if (!r.ok || mark > 1) return std::nullopt;
    std::optional<std::vector<repoview::ChangedFile>> files;
    if (mark == 0) {
      files.emplace(r.num(4));
      if (!r.ok || files->size() > r.b.size() - r.pos) return std::nullopt;
      for (auto& f : *files) {
        f.disp = static_cast<repoview::FileDisp>(r.num(1));
        f.path = std::string(r.str(2));
        auto h = u.name(r);
        if (!r.ok || !h) return std::nullopt;
        if (!h->empty()) f.hash = std::move(*h);
      }
    }
    repoview::encodeRecord(out, repoview::RecordKind::manifest, *hash, mtime, pv, tags, comment, user, picks,
                           files ? &*files : nullptr);
  }
  if (!r.ok) return std::nullopt;
  // What does not decode as records (a damaged body) is no checkpoint.
  repoview::RecordIter check(out);
  for (;;) {
    auto rec = check.next();
    if (!rec) return std::nullopt;
    if (!*rec) break;
  }
  return out;
}

std::optional<std::string> unpack(const LogStore& log, std::string_view stored, uint64_t below) {
  try {
    return unpackOrThrow(log, stored, below);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace yot::checkpoint
