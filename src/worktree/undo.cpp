/*
 * Saves the state of chosen working files and of the checkout's control sections before a change,
 * and puts it back on undo or redo. `record` captures an image, encodes it into the undo slot and
 * writes the journal as one section of the control file. `swap` reads the journal back, captures
 * the same paths as they are now into the opposite slot, writes that, and only then restores files
 * and sections. The encoder and the parser share one byte layout without field tags, so their
 * steps must stay in the same order.
 */
#include "worktree/undo.hpp"

#include <algorithm>

#include "workspace/control_paths.hpp"
#include "base/bytes.hpp"
#include "base/sidecar.hpp"
#include "worktree/update.hpp"

namespace yot::undo {

namespace {

using artifact::FileMode;

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

// Storage passes through as it is; every other checkout error is reported as a damaged control
// file.
Error fromCheckout(checkout::Error e) {
  return e == checkout::Error::Storage ? Error::Storage : Error::Corrupt;
}

using bytes::putLe;

// Reads one file of the working tree without following a link anywhere on
// the way. Missing, under a non-directory, a directory or a device: absent.
Result<FileEntry> captureFile(int root, std::string_view path) {
  if (!control_paths::validateWorktreePath(path)) return fail(Error::InvalidPath);
  FileEntry e;
  e.path = std::string(path);
  auto parent = update::openParentNoFollow(root, path, false, nullptr);
  if (!parent) {
    // An absent entry is a result, not an error: on restore it tells `swap` to remove whatever
    // then stands at the path.
    if (parent.error() == update::Error::PathMissing) return e;  // nothing on that way
    return fail(Error::Storage);
  }
  const int dir = parent->dir;
  const std::string name(parent->name);
  auto st = io::statAt(dir, name, false);
  if (!st) {
    // Something may change between opening the parent and this question, so a missing name is
    // again recorded as absent; other errors stop the capture.
    if (st.error().kind == io::ErrorKind::not_found || st.error().kind == io::ErrorKind::not_directory)
      return e;
    return fail(Error::Storage);
  }
  if (st->isSymlink()) {
    auto target = io::readlinkAt(dir, name);
    if (!target) {
      if (target.error().kind == io::ErrorKind::not_found) return e;
      return fail(Error::Storage);
    }
    e.present = true;
    e.mode = FileMode::symlink;
    e.blob = std::move(*target);
    return e;
  }
  if (!st->isRegular()) return e;
  if (st->size > kMaxContent) return fail(Error::Storage);
  // The name may have been replaced since the status was taken: `no_follow` refuses a link put
  // there, and `non_block` keeps the open from waiting on a FIFO.
  auto fd = io::openAt(dir, name, io::read_only | io::no_follow | io::non_block);
  if (!fd) {
    if (fd.error().kind == io::ErrorKind::not_found) return e;
    return fail(Error::Storage);
  }
  // Type and mode are taken from the open descriptor, so they belong to the same file as the bytes
  // read below.
  auto fst = io::fstat(fd->get());
  if (!fst || !fst->isRegular()) return fail(Error::Storage);
  auto bytes = io::readToEnd(fd->get(), kMaxContent);
  if (!bytes) return fail(Error::Storage);
  e.present = true;
  // Any of the three execute bits counts: 0644 & 0111 is 0, so regular; 0755 & 0111 is 0111, so
  // executable. Other permission bits are not kept.
  e.mode = (fst->mode & 0111) ? FileMode::executable : FileMode::regular;
  e.blob = std::move(*bytes);
  return e;
}

// The views borrow from the strings in `paths`, which must outlive the result.
template <typename S>
std::vector<std::string_view> views(std::span<const S> paths) {
  return std::vector<std::string_view>(paths.begin(), paths.end());
}

// A missing section becomes `Empty`, which `peek` turns into a plain "nothing to restore"; a
// section that fails to parse stays `Corrupt`.
Result<Slots> readJournal(int root) {
  auto payload = checkout::readSectionAlloc(root, checkout::SectionTag::undo);
  if (!payload) return fail(fromCheckout(payload.error()));
  if (!*payload) return fail(Error::Empty);
  return parseJournal(**payload);
}

}  // namespace

// Entries follow the order of `paths`, one for each path given. The first failure discards the
// whole image, so a caller never journals a partial one.
Result<Image> captureImage(int root, std::span<const std::string_view> paths) {
  Image img;
  img.files.reserve(paths.size());
  for (std::string_view p : paths) {
    auto e = captureFile(root, p);
    if (!e) return fail(e.error());
    img.files.push_back(std::move(*e));
  }
  auto rec = checkout::read(root);
  if (!rec) return fail(Error::Storage);
  img.checkout = std::move(*rec);
  auto managed = checkout::readSectionAlloc(root, checkout::SectionTag::managed);
  if (!managed) return fail(fromCheckout(managed.error()));
  // `encodeSection` stores the length in four bytes; a payload of 4 GiB or more would not fit.
  if (*managed && (*managed)->size() > 0xFFFFFFFFull) return fail(Error::Storage);
  img.managed = std::move(*managed);
  auto overlay = checkout::readSectionAlloc(root, checkout::SectionTag::merge_overlay);
  if (!overlay) return fail(fromCheckout(overlay.error()));
  if (*overlay && (*overlay)->size() > 0xFFFFFFFFull) return fail(Error::Storage);
  // An empty payload cannot be written back as a section; it reads as none.
  if (*overlay && !(*overlay)->empty()) img.overlay = std::move(**overlay);
  return img;
}

namespace {

// A flag byte, then for a present section its u32 length and its bytes.
void encodeSection(std::string& buf, const std::optional<std::string>& section) {
  buf.push_back(section ? '\1' : '\0');
  if (section) {
    putLe(buf, section->size(), 4);
    buf += *section;
  }
}

}  // namespace

// Must mirror `parseSlot` field by field. An empty slot is one zero byte; an image with no record,
// sections or files takes eight: the slot flag, three zero flags and a four-byte count.
void encodeSlot(std::string& buf, const std::optional<Image>& image) {
  if (!image) {
    buf.push_back('\0');
    return;
  }
  buf.push_back('\1');
  buf.push_back(image->checkout ? '\1' : '\0');
  if (const auto& ck = image->checkout) {
    // The strings carry no names, only their position tells them apart: `parseSlot` lists the same
    // six in the same order.
    for (const std::string* f : {&ck->version, &ck->branch, &ck->merge_parent, &ck->special_op,
                                 &ck->manifest_flags, &ck->integrate}) {
      putLe(buf, f->size(), 2);
      buf += *f;
    }
  }
  encodeSection(buf, image->managed);
  encodeSection(buf, image->overlay);
  putLe(buf, image->files.size(), 4);
  for (const FileEntry& f : image->files) {
    putLe(buf, f.path.size(), 2);
    buf += f.path;
    buf.push_back(f.present ? '\1' : '\0');
    // An absent file gets mode 0 and no content length, so its entry ends here: for the path "a/b"
    // that is 2 + 3 + 1 + 1 = 7 bytes.
    buf.push_back(f.present ? char(uint8_t(f.mode)) : '\0');
    if (f.present) {
      putLe(buf, f.blob.size(), 8);
      buf += f.blob;
    }
  }
}

// The current version is always written. `keeps_overlay` is not stored; `parseSlot` derives it
// from the version.
std::string encodeJournal(const Slots& slots) {
  std::string buf;
  buf.reserve(140);
  sidecar::begin(buf, kMagic, kVersion, sidecar::VersionWidth::one);
  encodeSlot(buf, slots.undo);
  encodeSlot(buf, slots.redo);
  sidecar::seal(buf);
  return buf;
}

// Replaces both slots at once, so a slot left empty in `slots` is lost from the journal. The
// changes in `with` go into the same `updateSections` call as the journal.
Result<void> writeJournal(int root, const Slots& slots, std::span<const checkout::SectionUpdate> with) {
  std::string payload = encodeJournal(slots);
  std::vector<checkout::SectionUpdate> updates = {{payload, checkout::SectionTag::undo}};
  updates.insert(updates.end(), with.begin(), with.end());
  auto r = checkout::updateSections(root, updates);
  if (!r) return fail(fromCheckout(r.error()));
  return {};
}

namespace {

// The section `encodeSection` wrote; false when the bytes do not hold one.
bool parseSection(Cursor& c, std::optional<std::string>& section) {
  uint64_t flag, len;
  std::string_view s;
  if (!c.takeLe(1, flag) || flag > 1) return false;
  // An absent section is a successful read: `section` keeps its empty value.
  if (flag == 0) return true;
  if (!c.takeLe(4, len) || !c.take(size_t(len), s)) return false;
  section = std::string(s);
  return true;
}

}  // namespace

// Reads one slot and leaves the cursor just after it, ready for the next. An empty slot is a
// success holding no image, distinct from the `Corrupt` error.
Result<std::optional<Image>> parseSlot(Cursor& c, uint8_t version) {
  auto corrupt = fail(Error::Corrupt);
  uint64_t flag;
  if (!c.takeLe(1, flag) || flag > 1) return corrupt;
  if (flag == 0) return std::optional<Image>{};
  Image img;
  if (!c.takeLe(1, flag) || flag > 1) return corrupt;
  if (flag == 1) {
    checkout::CheckoutState ck;
    for (std::string* f : {&ck.version, &ck.branch, &ck.merge_parent, &ck.special_op,
                           &ck.manifest_flags, &ck.integrate}) {
      uint64_t len;
      std::string_view s;
      if (!c.takeLe(2, len) || len >= 256 || !c.take(size_t(len), s)) return corrupt;
      f->assign(s);
    }
    img.checkout = std::move(ck);
  }
  if (!parseSection(c, img.managed)) return corrupt;
  // Version 4 has no overlay flag byte; reading one would take the first byte of the file count
  // and shift everything after it.
  img.keeps_overlay = version != kVersionWithoutOverlay;
  if (img.keeps_overlay && !parseSection(c, img.overlay)) return corrupt;
  uint64_t count;
  if (!c.takeLe(4, count)) return corrupt;
  // Each entry needs at least four bytes.
  if (count > (c.bytes.size() - c.pos) / 4) return corrupt;
  // The check above bounds this reservation by the bytes present: with 400 bytes left, a count
  // over 100 has already been refused.
  img.files.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    FileEntry f;
    uint64_t plen, present, mode;
    std::string_view path;
    if (!c.takeLe(2, plen) || plen == 0 || plen > kMaxPath || !c.take(size_t(plen), path))
      return corrupt;
    // A path no working file may have is never restored.
    if (!control_paths::validateWorktreePath(path)) return corrupt;
    if (!c.takeLe(1, present) || present > 1 || !c.takeLe(1, mode) || mode > 2) return corrupt;
    // A link is always present and has a target.
    if (mode == 2 && present == 0) return corrupt;
    f.path = std::string(path);
    f.present = present == 1;
    f.mode = FileMode(mode);
    if (f.present) {
      uint64_t len;
      std::string_view blob;
      // The limit is checked before the cast, so a 64-bit length cannot be cut short where
      // `size_t` is narrower.
      if (!c.takeLe(8, len) || len > kMaxContent || !c.take(size_t(len), blob)) return corrupt;
      // A link target is handed to the system as a NUL-terminated string, so an embedded NUL would
      // silently shorten it.
      if (mode == 2 && (len == 0 || len > kMaxPath || blob.find('\0') != std::string_view::npos))
        return corrupt;
      f.blob = std::string(blob);
    }
    img.files.push_back(std::move(f));
  }
  return std::optional<Image>(std::move(img));
}

// Tries the current version first, then version 4; a journal of any other version is `Corrupt`.
Result<Slots> parseJournal(std::string_view b) {
  auto corrupt = fail(Error::Corrupt);
  auto body = sidecar::open(b, kMagic, kVersion, 13, sidecar::VersionWidth::one);
  uint8_t version = kVersion;
  if (!body) {
    body = sidecar::open(b, kMagic, kVersionWithoutOverlay, 13, sidecar::VersionWidth::one);
    version = kVersionWithoutOverlay;
  }
  if (!body) return corrupt;
  // The slots start after the eight magic bytes and the one version byte.
  Cursor c{*body, 9};
  Slots s;
  auto u = parseSlot(c, version);
  if (!u) return fail(u.error());
  auto r = parseSlot(c, version);
  if (!r) return fail(r.error());
  // The two slots must use up the body exactly; leftover bytes mean the layout was misread or
  // damaged.
  if (c.pos != c.bytes.size()) return corrupt;
  s.undo = std::move(*u);
  s.redo = std::move(*r);
  return s;
}

// With "a/b" and "a/b/c" absent and "a" present, the order is "a/b/c", "a/b", "a": what lay
// beneath "a" is removed before "a" is written as a file.
bool restoreOrderLess(const FileEntry& a, const FileEntry& b) {
  if (a.present != b.present) return !a.present;
  if (!a.present && a.path.size() != b.path.size()) return a.path.size() > b.path.size();
  return a.path < b.path;
}

Result<void> record(int root, std::span<const std::string> paths) {
  auto v = views(paths);
  return record(root, std::span<const std::string_view>(v));
}

// Must run before the working files change, since it captures them as they stand. The new `Slots`
// has no redo image: an earlier redo no longer fits once a new change begins. A failed capture
// leaves the old journal in place.
Result<void> record(int root, std::span<const std::string_view> paths,
                    std::span<const checkout::SectionUpdate> with) {
  auto img = captureImage(root, paths);
  if (!img) return fail(img.error());
  Slots s;
  s.undo = std::move(*img);
  return writeJournal(root, s, with);
}

Result<void> swap(int root, Direction d) {
  // Nothing else changes the checkout between the picture and the restore.
  auto locked = checkout::WriteLock::acquire(root);
  if (!locked) return fail(fromCheckout(locked.error()));
  auto journal = readJournal(root);
  if (!journal) return fail(journal.error());
  // A reference into `journal`, which has to stay alive to the end: the write below drops this
  // slot from disk, and the restore works from the copy in memory.
  std::optional<Image>& source = d == Direction::undo_dir ? journal->undo : journal->redo;
  if (!source) return fail(Error::Empty);

  std::vector<std::string_view> paths;
  paths.reserve(source->files.size());
  for (const FileEntry& f : source->files) paths.push_back(f.path);
  auto now = captureImage(root, paths);
  if (!now) return fail(now.error());

  // The picture of the present goes to disk before anything is restored, so
  // that the opposite verb can always take a failed attempt back.
  Slots next;
  (d == Direction::undo_dir ? next.redo : next.undo) = std::move(*now);
  // Only the opposite slot is filled, so the consumed one is now empty on disk: a second undo in a
  // row gives `Empty`, while a redo and then another undo work.
  if (auto r = writeJournal(root, next); !r) return r;

  // Pointers are sorted rather than entries, which leaves the file contents where they are.
  std::vector<const FileEntry*> order;
  order.reserve(source->files.size());
  for (const FileEntry& f : source->files) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(),
                   [](const FileEntry* a, const FileEntry* b) { return restoreOrderLess(*a, *b); });
  for (const FileEntry* f : order) {
    auto r = f->present ? update::restoreFile(root, *f) : update::removeFile(root, f->path);
    // Files already restored stay restored; the picture written above covers them as well as the
    // untouched ones.
    if (!r) return fail(Error::Storage);
  }

  std::optional<std::string> record_bytes;
  if (source->checkout) record_bytes = checkout::encodeCk(*source->checkout);
  // Sections change only after every file succeeded, and in one call, so the record and the
  // tracked set move together. An empty value deletes its section, which is right for an image
  // taken when there was none.
  std::vector<checkout::SectionUpdate> sections = {
      checkout::SectionUpdate{source->managed, checkout::SectionTag::managed},
      checkout::SectionUpdate{record_bytes, checkout::SectionTag::checkout}};
  // The overlay section becomes the image's: the overlay of the merge its
  // record names, or none.
  if (source->keeps_overlay) sections.push_back({source->overlay, checkout::SectionTag::merge_overlay});
  auto r = checkout::updateSections(root, sections);
  if (!r) return fail(Error::Storage);
  return {};
}

// `Empty` from the journal and an empty slot both become a successful empty result; other errors
// are passed on.
Result<std::optional<Peek>> peek(int root, Direction d) {
  auto journal = readJournal(root);
  if (!journal) {
    if (journal.error() == Error::Empty) return std::optional<Peek>{};
    return fail(journal.error());
  }
  const std::optional<Image>& source = d == Direction::undo_dir ? journal->undo : journal->redo;
  if (!source) return std::optional<Peek>{};
  Peek p;
  for (const FileEntry& f : source->files) p.paths.push_back(f.path);
  p.restores_checkout = source->checkout.has_value();
  return std::optional<Peek>(std::move(p));
}

// An update without a value removes the section, and both slots go with it.
Result<void> clear(int root) {
  auto r = checkout::updateSections(root, {checkout::SectionUpdate{std::nullopt, checkout::SectionTag::undo}});
  if (!r) return fail(fromCheckout(r.error()));
  return {};
}

}  // namespace yot::undo
