// The crosslink record codec: writing one record, reading records one at a
// time, and replaying a body into a view.
#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "base/diagcounters.hpp"
#include "model/repoview.hpp"

namespace yot::repoview {

namespace {

// Turns check-in and control artifacts into length-prefixed records appended to one string, and
// turns such a string back into the state of a view. encodeRecord writes counts and lengths
// without checking them, so recordFits and filesFit have to accept the fields first. On the way
// back, RecordIter::next decodes one record at a time and replayRecord applies it, in body order.
// Decoded strings are views into the body, so the body must outlive the records read from it.
constexpr size_t kStr16Max = 0xFFFF;
constexpr uint64_t kStr32Max = 0xFFFFFFFFull;


// A failed exchange reloads `cur`, so the loop ends as soon as another thread has stored a value
// at least as large. Relaxed order is enough because no other data is published through the
// counter.
void raiseMax(Counter& c, uint64_t v) {
  uint64_t cur = c.load(std::memory_order_relaxed);
  while (v > cur && !c.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// Bounds-checked reads; every failure is Corrupt.
bool getLe(RecordReader& r, int n, uint64_t& v) {
  // Compares with the bytes left instead of adding to the position, which keeps a huge length from
  // wrapping. This relies on `pos` never passing the end, so it moves only after a check.
  if (r.body.size() - r.pos < static_cast<size_t>(n)) return false;
  v = bytes::getLe(r.body, r.pos, n);
  r.pos += n;
  return true;
}
bool getStr(RecordReader& r, int width, std::string_view& out) {
  uint64_t len = 0;
  if (!getLe(r, width, len)) return false;
  // On this failure the position already stands after the length prefix. Nothing rewinds it, so a
  // reader that has failed cannot be used to try again.
  if (r.body.size() - r.pos < len) return false;
  out = r.body.substr(r.pos, len);
  r.pos += len;
  return true;
}
bool getNonEmpty16(RecordReader& r, std::string_view& out) { return getStr(r, 2, out) && !out.empty(); }

std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }

}  // namespace

// Holds each field to the width encodeRecord gives its length or count: a hash of 65,536 bytes,
// for instance, has no two-byte length. Empty hashes, parents, tag names and pick targets are
// refused because the reader treats them as corrupt.
bool recordFits(std::string_view hash, std::span<const std::string_view> parents,
                std::span<const repostate::TagOp> tags, std::string_view comment,
                std::string_view user, std::span<const repostate::Pick> picks) {
  if (hash.empty() || hash.size() > kStr16Max) return false;
  if (parents.size() > kStr32Max || tags.size() > kStr32Max || picks.size() > kStr16Max) return false;
  for (auto p : parents)
    if (p.empty() || p.size() > kStr16Max) return false;
  for (const auto& t : tags) {
    if (t.name.empty() || t.name.size() > kStr16Max) return false;
    // A tag's target or value may be empty, since a flag byte of its own tells empty from absent.
    if (t.target && t.target->size() > kStr16Max) return false;
    if (t.value && t.value->size() > kStr32Max) return false;
  }
  if (comment.size() > kStr32Max || user.size() > kStr16Max) return false;
  for (const auto& p : picks)
    if (p.target.empty() || p.target.size() > kStr16Max) return false;
  return true;
}

bool filesFit(std::span<const ChangedFile> files) {
  if (files.size() > kStr32Max) return false;
  for (const auto& f : files) {
    if (f.path.empty() || f.path.size() > kStr16Max) return false;
    // An absent hash is written as an empty string, so a hash that is present but empty could not
    // be told from it.
    if (f.hash && (f.hash->empty() || f.hash->size() > kStr16Max)) return false;
  }
  return true;
}

namespace {

// Writes a record's fields at a cursor into room sized beforehand.
struct Put {
  // Nothing here checks the room left: the sum of all advances must equal the size encodeRecord
  // computed.
  char* p;
  void u8(uint8_t v) { *p++ = static_cast<char>(v); }
  void le(uint64_t v, size_t width) {
    bytes::storeLe(p, v, width);
    p += width;
  }
  void str(std::string_view v, size_t width) {
    le(v.size(), width);
    // memcpy must not be given a null pointer even for zero bytes, and an empty view may hold one.
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p += v.size();
  }
};

}  // namespace

void encodeRecord(std::string& s, RecordKind kind, std::string_view hash, uint64_t mtime,
                  std::span<const std::string_view> parents, std::span<const repostate::TagOp> tags,
                  std::string_view comment, std::string_view user,
                  std::span<const repostate::Pick> picks, const std::vector<ChangedFile>* files) {
  const bool manifest = kind == RecordKind::manifest;
  uint64_t parent_bytes = 0, tag_bytes = 0, path_bytes = 0, filehash_bytes = 0;
  for (auto p : parents) parent_bytes += p.size();
  for (const auto& t : tags) {
    tag_bytes += t.name.size();
    if (t.target) tag_bytes += t.target->size();
    if (t.value) tag_bytes += t.value->size();
  }
  // The record's exact size first: a check-in's change set may list every
  // file of a large tree, and the body takes its room in one step.
  size_t size = 1 + 2 + hash.size() + 8 + 4 + 2 * parents.size() + parent_bytes + 4 + tag_bytes;
  // The fixed part of each tag: type, name length, target flag and length, value flag and length.
  // A tag with a 3-byte name, no target and a 2-byte value adds 1+2+1+1+4 = 9 here and 5 through
  // `tag_bytes`, 14 in all. Any change to the writes below needs the same change in this sum.
  for (const auto& t : tags) size += 1 + 2 + 1 + (t.target ? 2 : 0) + 1 + (t.value ? 4 : 0);
  if (manifest) {
    size += 4 + comment.size() + 2 + user.size() + 2 + 1;
    for (const auto& p : picks) size += 1 + 2 + p.target.size();
    if (files) {
      size += 4;
      for (const auto& f : *files) {
        path_bytes += f.path.size();
        if (f.hash) filehash_bytes += f.hash->size();
      }
      // Five fixed bytes a file: one for the disposition and two for each of the path and hash
      // lengths.
      size += files->size() * 5 + path_bytes + filehash_bytes;
    }
  }
  // Everything before `at` is earlier records and stays as it is. When room runs out at 40 MiB, a
  // small record reserves 50 MiB; below 256 KiB the 64 KiB step is the larger one.
  const size_t at = s.size();
  // A body of a whole history is held until the caches are written (tens
  // of MB): it grows by a quarter at a time rather than by doubling, so
  // that it neither keeps up to twice its size nor needs three times it
  // while it moves.
  if (s.capacity() - at < size) s.reserve(at + std::max<size_t>({size, at / 4, size_t(64) << 10}));
  s.resize(at + size);
  // Taken only after the resize, which may move the buffer.
  Put w{s.data() + at};
  w.u8(static_cast<uint8_t>(kind));
  w.str(hash, 2);
  w.le(mtime, 8);
  w.le(parents.size(), 4);
  for (auto p : parents) w.str(p, 2);
  w.le(tags.size(), 4);
  for (const auto& t : tags) {
    w.u8(static_cast<uint8_t>(t.type));
    w.str(t.name, 2);
    if (t.target) {
      w.u8(1);
      w.str(*t.target, 2);
    } else {
      w.u8(0);
    }
    if (t.value) {
      w.u8(1);
      w.str(*t.value, 4);
    } else {
      w.u8(0);
    }
  }
  if (manifest) {
    w.str(comment, 4);
    w.str(user, 2);
    w.le(picks.size(), 2);
    for (const auto& p : picks) {
      w.u8(static_cast<uint8_t>(p.sign));
      w.str(p.target, 2);
    }
    // Mark 1 means the change set is unknown, which differs from mark 0 followed by a count of
    // zero, a check-in known to change no files.
    if (!files) {
      w.u8(1);
    } else {
      w.u8(0);
      w.le(files->size(), 4);
      for (const auto& f : *files) {
        w.u8(static_cast<uint8_t>(f.disp));
        w.str(f.path, 2);
        w.str(f.hash ? std::string_view(*f.hash) : std::string_view(), 2);
      }
    }
    repoview::derive_comment_bytes += comment.size();
    repoview::derive_user_bytes += user.size();
  }
  repoview::derive_records += 1;
  repoview::derive_hash_bytes += hash.size();
  repoview::derive_parent_bytes += parent_bytes;
  repoview::derive_tag_bytes += tag_bytes;
  repoview::derive_path_bytes += path_bytes;
  repoview::derive_filehash_bytes += filehash_bytes;
  raiseMax(repoview::derive_body_peak_capacity, s.capacity());
}

// Picks are appended to `out`, and a bad one empties it, so no partial list is left. The count is
// at most 65,535 and nothing is reserved from it.
Result<void> readPicks(RecordReader& r, std::vector<repostate::Pick>& out) {
  uint64_t n = 0;
  if (!getLe(r, 2, n)) return corrupt();
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t sign = 0;
    std::string_view target;
    if (!getLe(r, 1, sign) || sign > 1 || !getNonEmpty16(r, target)) {
      out.clear();
      return corrupt();
    }
    out.push_back(repostate::Pick{target, static_cast<artifact::QSign>(sign)});
  }
  return {};
}

// An empty optional means the body ended exactly at a record boundary; an empty body gives that at
// once. After Corrupt the position may lie inside a record, so iteration has to stop.
Result<std::optional<DecodedRecord>> RecordIter::next() {
  if (r.pos >= r.body.size()) return std::optional<DecodedRecord>();
  DecodedRecord rec;
  uint64_t v = 0;
  if (!getLe(r, 1, v) || v > 1) return corrupt();
  rec.kind = static_cast<RecordKind>(v);
  if (!getNonEmpty16(r, rec.hash)) return corrupt();
  if (!getLe(r, 8, rec.mtime)) return corrupt();
  uint64_t n = 0;
  if (!getLe(r, 4, n)) return corrupt();
  // Each parent takes at least three bytes; refuse counts the body cannot hold.
  if (n > (r.body.size() - r.pos) / 3) return corrupt();
  rec.parents.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view p;
    if (!getNonEmpty16(r, p)) return corrupt();
    rec.parents.push_back(p);
  }
  if (!getLe(r, 4, n)) return corrupt();
  // A tag takes at least six bytes: type, a two-byte length with one byte of name, and two flags.
  // Checking before the reserve keeps a damaged count from asking for a huge allocation.
  if (n > (r.body.size() - r.pos) / 6) return corrupt();
  rec.tags.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    repostate::TagOp op;
    uint64_t type = 0, flag = 0;
    if (!getLe(r, 1, type) || type > 2) return corrupt();
    op.type = static_cast<repostate::TagType>(type);
    if (!getNonEmpty16(r, op.name)) return corrupt();
    if (!getLe(r, 1, flag)) return corrupt();
    if (flag != 0) {
      std::string_view t;
      if (!getStr(r, 2, t)) return corrupt();
      op.target = t;
    }
    if (!getLe(r, 1, flag)) return corrupt();
    if (flag != 0) {
      std::string_view val;
      if (!getStr(r, 4, val)) return corrupt();
      op.value = val;
    }
    rec.tags.push_back(op);
  }
  // A control record ends after its tags, so the position is already at the next record's kind
  // byte.
  if (rec.kind == RecordKind::control) return std::optional<DecodedRecord>(std::move(rec));

  if (!getStr(r, 4, rec.comment) || !getStr(r, 2, rec.user)) return corrupt();
  if (auto p = readPicks(r, rec.picks); !p) return std::unexpected(p.error());
  uint64_t mark = 0;
  if (!getLe(r, 1, mark) || mark > 1) return corrupt();
  if (mark == 1) return std::optional<DecodedRecord>(std::move(rec));
  rec.files_known = true;
  if (!getLe(r, 4, n)) return corrupt();
  // Counts only the five fixed bytes of a file, so this is a loose bound; the reads below catch
  // the rest.
  if (n > (r.body.size() - r.pos) / 5) return corrupt();
  rec.files.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    ChangedFileRef f;
    uint64_t d = 0;
    std::string_view hash;
    if (!getLe(r, 1, d) || (d != 'A' && d != 'M' && d != 'D')) return corrupt();
    f.disp = static_cast<FileDisp>(d);
    if (!getNonEmpty16(r, f.path) || !getStr(r, 2, hash)) return corrupt();
    // The hash must be empty for a deleted file and non-empty for an added or modified one.
    if (hash.empty() != (f.disp == FileDisp::deleted)) return corrupt();
    if (!hash.empty()) f.hash = hash;
    rec.files.push_back(f);
  }
  return std::optional<DecodedRecord>(std::move(rec));
}

// Takes the same steps as RepoView::link does for an artifact read from the log. The two must stay
// in step, or a view built from records would differ from one derived in full.
Result<void> RepoView::replayRecord(const DecodedRecord& rec) {
  if (rec.kind == RecordKind::manifest) {
    repostate::Record r{rec.hash, rec.mtime, rec.parents, rec.tags, rec.comment, rec.user, rec.picks};
    state.crosslink(r);
  } else {
    const Rid carrier = state.store().intern(rec.hash);
    state.applyTagOps(carrier, rec.mtime, rec.tags);
    state.applyPendingLeafChecks();
  }
  return {};
}

// Records are applied as they are read, so a corrupt one leaves the earlier ones folded in.
// buildFromRecordBody drops the whole view in that case.
Result<void> RepoView::foldRecordBody(std::string_view body) {
  RecordIter it(body);
  for (;;) {
    auto rec = it.next();
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return {};
    if (auto ok = replayRecord(**rec); !ok) return std::unexpected(ok.error());
  }
}

Result<std::unique_ptr<RepoView>> RepoView::buildFromRecordBody(std::string_view body,
                                                                std::string_view main_branch) {
  std::unique_ptr<RepoView> view(new RepoView());
  view->state.setMainBranch(std::string(main_branch));
  if (auto ok = view->foldRecordBody(body); !ok) return std::unexpected(ok.error());
  return view;
}

}  // namespace yot::repoview
