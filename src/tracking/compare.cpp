/*
 * Loads the current check-in of a working tree from the store and compares files on disk with its
 * file cards. CheckinBaseline::open reads, verifies and parses the check-in, then sets up a walk
 * that joins its list with that of its baseline. Until open has succeeded, findFile finds nothing.
 * A card found by path or by the walk can go to inspectDiffFile, which looks at the disk and gives
 * one verdict. File lists are passed as spans into parsed check-ins, so the holder of a parse must
 * outlive the lists taken from it.
 */
#include "tracking/compare.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "base/digest.hpp"
#include "model/storelog.hpp"
#include "model/repository.hpp"
#include "workspace/checkout.hpp"

namespace yot::tracking {

// A check-in this large has its name checked beside its parse.
constexpr size_t kParallelNameCheck = size_t{1} << 20;

std::optional<std::string> decodeDiffId(std::string_view text) {
  return digest::fromHex(text, {digest::HexCase::lower, digest::kNameLengths});
}

// The file list of a parsed check-in: the flattened list of a tree, else
// its F cards.
static std::span<const artifact::FCard> ownFiles(const artifact::Manifest& m) {
  if (m.flattened) return *m.flattened;
  return m.f;
}

// Keeps the last check-in it resolved, so that repeated lookups in one baseline parse it once. The
// returned list points into `held_`; resolving a different name drops that parse and leaves
// earlier lists dangling.
std::optional<artifact::ManifestFiles> DiffBaselineResolver::resolveFn(std::string_view name) {
  if (held_ && name == name_)
    return artifact::ManifestFiles{held_->manifest.b ? std::optional(held_->manifest.b->hash) : std::nullopt,
                                   ownFiles(held_->manifest)};
  held_.reset();
  name_.clear();
  if (!log_) return std::nullopt;
  auto digest = decodeDiffId(name);
  if (!digest) return std::nullopt;
  auto rid = log_->lookup(*digest);
  // An unknown, phantom or shunned name gives none without touching `failure`; only the read and
  // content errors further down set it.
  if (!rid || log_->isPhantom(*rid) || log_->shunned(*digest)) return std::nullopt;
  auto bytes = log_->contentAtOffset(log_->offsetOf(*rid), 32, *digest, nullptr);
  if (!bytes) {
    failure = bytes.error() == logstore::Error::Corrupt ? Failure::corrupt : Failure::storage;
    return std::nullopt;
  }
  // The stored bytes must hash to the name asked for before they are parsed, so damaged content is
  // reported as corrupt and not used as a baseline.
  if (!artifact::verify(name, *bytes)) {
    failure = Failure::corrupt;
    return std::nullopt;
  }
  auto parsed = artifact::parseForImportOwned(*bytes);
  if (!parsed) {
    failure = Failure::corrupt;
    return std::nullopt;
  }
  if (parsed->manifest.kind != artifact::ArtifactType::manifest) return std::nullopt;
  // A check-in with a tree has to be flattened before it is held, since ownFiles can only give the
  // full list once `flattened` is filled.
  if (!parsed->manifest.s.empty() && !repository::Repository::flattenTreeFromLog(*log_, parsed->manifest)) {
    failure = Failure::corrupt;
    return std::nullopt;
  }
  // Parse and name are stored together and only after every check has passed, so a failed resolve
  // cannot be answered from the cache later.
  held_ = std::move(*parsed);
  name_ = std::string(name);
  return artifact::ManifestFiles{held_->manifest.b ? std::optional(held_->manifest.b->hash) : std::nullopt,
                                 ownFiles(held_->manifest)};
}

std::expected<void, CheckinBaseline::OpenFailure> CheckinBaseline::open(int root, std::string_view current) {
  using Kind = OpenFailure::Kind;
  // Every failure after this point leaves the object closed. The members go in reverse order of
  // dependence: the walk before the cone and the parse it reads from, and the log before the file
  // whose storage it was opened on.
  auto failWith = [&](OpenFailure f) -> std::expected<void, OpenFailure> {
    walk_ = {};
    sparse_cone_.reset();
    current_.reset();
    current_bytes_.clear();
    log_.reset();
    file_ = {};
    return std::unexpected(f);
  };
  if (current.empty()) return failWith({Kind::current_corrupt});
  auto f = storelog::openStoreRead(root);
  if (!f) return failWith({Kind::log, logstore::Error::Storage});
  // The file moves into its member first because the log is opened on `file_.storage`, which has
  // to live as long as the log does.
  file_ = std::move(*f);
  auto log = storelog::openLogAdoptingIndex(root, file_.storage, storelog::SidecarMode::refresh_on_scan);
  if (!log) return failWith({Kind::log, log.error() == logstore::Error::Corrupt ? logstore::Error::Corrupt
                                                                                : logstore::Error::Storage});
  log_.emplace(std::move(*log));
  auto digest = decodeDiffId(current);
  if (!digest) return failWith({Kind::current_corrupt});
  auto rid = log_->lookup(*digest);
  if (!rid) return failWith({Kind::current_corrupt});
  auto bytes = log_->content(*rid);
  if (!bytes) return failWith({Kind::log, bytes.error() == logstore::Error::Corrupt ? logstore::Error::Corrupt
                                                                                    : logstore::Error::Storage});
  // A read can succeed and still yield no content; for the current check-in that counts as an
  // invalid manifest, not as a storage error.
  if (!bytes->has_value()) return failWith({Kind::current_corrupt});
  current_bytes_ = std::move(**bytes);
  // The parse takes the text over rather than copying it, and only reads
  // it: a large check-in's name is checked on a thread of its own meanwhile.
  // The text's buffer stays where it is (moved into the parse's arena and,
  // should the parse fail, back) until the check has been joined.
  const std::string_view text = current_bytes_;
  // The naming thread writes `named` and `naming_failed`, so with a thread running neither may be
  // read here before the join.
  bool named = false;
  std::exception_ptr naming_failed;
  std::thread naming;
  if (text.size() >= kParallelNameCheck) {
    try {
      naming = std::thread([&named, &naming_failed, current, text] {
        try {
          named = artifact::verify(current, text);
        } catch (...) {
          naming_failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  // Reached for a text under 1048576 bytes, or when the system refused a thread. The name is then
  // checked before the parse, so a mismatch costs no parsing.
  if (!naming.joinable()) {
    named = artifact::verify(current, text);
    if (!named) return failWith({Kind::current_corrupt});
  }
  // The guard joins when the lambda ends, also when the parse throws; destroying a thread that is
  // still joinable would terminate the process. The join also comes before any use of the parse
  // result or of `named`.
  auto parsed = [&] {
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{naming};
    return artifact::parseForImportOwned(current_bytes_);
  }();
  // Tested before `named`, which stays false when the check threw: running out of memory there
  // would otherwise be reported as a corrupt check-in.
  if (naming_failed) std::rethrow_exception(naming_failed);
  if (!named) return failWith({Kind::current_corrupt});
  if (!parsed || parsed->manifest.kind != artifact::ArtifactType::manifest) return failWith({Kind::current_corrupt});
  current_ = std::move(*parsed);
  if (!current_->manifest.s.empty() && !repository::Repository::flattenTreeFromLog(*log_, current_->manifest))
    return failWith({Kind::current_corrupt});
  // The resolver keeps a pointer to the log, so it is made only once `log_` holds its final value,
  // and before enumerate, which may ask it for the baseline.
  resolver_ = DiffBaselineResolver(&*log_);
  const artifact::Manifest& m = current_->manifest;
  artifact::ManifestFiles files{m.b ? std::optional(m.b->hash) : std::nullopt, ownFiles(m)};
  auto w = artifact::enumerate(files, resolver_);
  if (!w) {
    OpenFailure fail{Kind::baseline};
    if (w.error() == artifact::Error::BaselineUnresolvable) fail.baseline = resolver_.failure;
    return failWith(fail);
  }
  walk_ = std::move(*w);
  auto c = update::readStoredCone(root);
  if (!c) return failWith({Kind::current_corrupt});
  sparse_cone_ = std::move(*c);
  if (sparse_cone_) {
    // The filter holds a pointer to the cone inside the member, so `sparse_cone_` must not be
    // reset or replaced while the walk is in use. Without a stored cone no filter is set.
    const cone::Cone* cn = &*sparse_cone_;
    walk_.sparse = [cn](std::string_view p) { return cn->covers(p); };
  }
  return {};
}

// The card of `path` in one list, scanning in order and stopping at the
// first name after it; `removed` tells a hashless (delta removal) match.
static std::optional<artifact::FCard> scanList(std::span<const artifact::FCard> list, std::string_view path,
                                               bool& found) {
  found = false;
  for (const auto& c : list) {
    // Relies on the list being sorted by name in byte order; in an unsorted list a later match
    // would be missed.
    if (c.filename > path) break;
    if (c.filename == path) {
      found = true;
      if (c.hash) return c;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<artifact::FCard> CheckinBaseline::findFile(std::string_view path) {
  if (!current_) return std::nullopt;
  const artifact::Manifest& m = current_->manifest;
  bool found = false;
  auto own = scanList(ownFiles(m), path, found);
  // A removal card counts as found and ends the search with none. If the check-in lists "a"
  // without a hash and its baseline lists "a" with one, the file is gone, and looking further
  // would bring it back.
  if (found || !m.b) return own;
  auto base = resolver_.resolveFn(m.b->hash);
  // Baselines go one level deep: a baseline that names a baseline of its own is not followed, and
  // the path counts as not found.
  if (!base || base->baseline_hash) return std::nullopt;
  return scanList(base->files, path, found);
}

bool CheckinBaseline::pathCleanAgainstCheckin(int root, std::string_view path) {
  auto card = findFile(path);
  return card && inspectDiffFile(root, path, &*card, nullptr) == DiffInspection::same;
}

std::optional<artifact::FCard> nextEffectiveFile(artifact::MergeWalk& walk) {
  // Cards without a hash mark removals, so they are passed over and the caller sees only files
  // that exist in the check-in.
  while (auto c = walk.next())
    if (c->hash) return c;
  return std::nullopt;
}

bool strictlyAscending(std::span<const std::string> paths) {
  // Equal neighbours fail too, so a true result also rules out duplicates. Lists of no or one path
  // pass.
  for (size_t i = 1; i < paths.size(); ++i)
    if (!(paths[i - 1] < paths[i])) return false;
  return true;
}

// The content name of `bytes` in the algorithm a card's name implies, or
// none for a name of another length.
static std::optional<std::string> nameLike(std::string_view card_hash, std::string_view bytes) {
  // A name is the digest in hex, two digits per byte: 64 digits for the 32 bytes of SHA3-256, 40
  // for the 20 bytes of SHA-1.
  if (card_hash.size() == 64) return digest::hex(digest::Algo::sha3_256, bytes);
  if (card_hash.size() == 40) return digest::hex(digest::Algo::sha1, bytes);
  return std::nullopt;
}


// Converted to Nanos before the multiplication, so the product is computed in that type: 2 s and 5
// ns give 2000000005.
static Nanos mtimeOf(const io::Stat& st) { return Nanos(st.mtime_sec) * 1'000'000'000 + st.mtime_nsec; }

static bool execDiffers(const io::Stat& st, const artifact::FCard& card) {
  // Called for regular files only, so a card that says symlink differs whatever the permission
  // bits are.
  if (card.mode == artifact::FileMode::symlink) return true;
  return st.isExecutable() != (card.mode == artifact::FileMode::executable);
}

DiffInspection inspectDiffFile(int root, std::string_view path, const artifact::FCard* card, TreeStat* stat,
                               update::ParentCache* parents, const update::Result<update::ExistingPath>* taken) {
  // What a missing file means depends on the card: with one the file was deleted, without one
  // there is nothing to report.
  const DiffInspection absent = card ? DiffInspection::deleted : DiffInspection::none;
  update::ParentCache local;
  update::ParentCache& cache = parents ? *parents : local;
  try {
    auto st = taken ? *taken : update::statExistingCached(&cache, root, path);
    if (!st) return DiffInspection::io_error;
    if (!st->has_value()) return absent;
    const io::Stat& s = **st;
    if (s.isSymlink()) {
      // A link is compared by its target text, as the update writes it.
      if (!card) return DiffInspection::added;
      if (card->mode != artifact::FileMode::symlink) return DiffInspection::modified;
      auto parent = update::openParentCached(cache, root, path, false, nullptr);
      // The path existed at the stat but can vanish before it is opened, so a missing parent or
      // link here means absent, not an error.
      if (!parent) return parent.error() == update::Error::PathMissing ? absent : DiffInspection::io_error;
      auto target = io::readlinkAt(parent->dir, std::string(parent->name));
      if (!target) return target.error().kind == io::ErrorKind::not_found ? absent : DiffInspection::io_error;
      auto name = nameLike(card->hash.value_or(""), *target);
      // A card without a hash ends here as well, since the empty name has no known length; the
      // dereference of `card->hash` below relies on that.
      if (!name) return DiffInspection::corrupt;
      return *name == *card->hash ? DiffInspection::same : DiffInspection::modified;
    }
    // A directory, pipe or device in the file's place counts as the file being absent.
    if (!s.isRegular()) return absent;
    if (stat && card && card->hash) {
      // When the recorded size and time still vouch for the file, its recorded hash stands in for
      // reading the content.
      if (const TreeStat::Entry* e = stat->lookup(path);
          e && stat->trusted(*e, s.size, mtimeOf(s), card->hash->size())) {
        // The execute bit is checked apart from the hash, which covers content only: a changed
        // mode with the same bytes is still a modification.
        if (execDiffers(s, *card)) return DiffInspection::modified;
        return e->hash == *card->hash ? DiffInspection::same : DiffInspection::modified;
      }
    }
    auto parent = update::openParentCached(cache, root, path, false, nullptr);
    if (!parent) return parent.error() == update::Error::PathMissing ? absent : DiffInspection::io_error;
    // The path may have been replaced since the stat: no_follow refuses a link put in its place,
    // and non_block keeps the open from waiting on a pipe without a writer.
    auto fd = io::openAt(parent->dir, std::string(parent->name), io::read_only | io::no_follow | io::non_block);
    if (!fd) {
      const auto k = fd.error().kind;
      return k == io::ErrorKind::not_found || k == io::ErrorKind::symlink ? absent : DiffInspection::io_error;
    }
    // Type, mode, size and time are taken again from the open descriptor, so they describe the
    // very file that is read below.
    auto fs = io::fstat(fd->get());
    if (!fs) return DiffInspection::io_error;
    if (!fs->isRegular()) return absent;
    if (!card) return DiffInspection::added;
    if (execDiffers(*fs, *card)) return DiffInspection::modified;
    // Tested before the buffer is allocated, because the whole file is held in memory for hashing.
    if (fs->size > kMaxCompared) return DiffInspection::io_error;
    std::string bytes(fs->size, '\0');
    auto n = io::pread(fd->get(), bytes, 0);
    // A short read means the file shrank after fstat; a hash of the zero-padded buffer would be
    // wrong, so this is an error.
    if (!n || *n != fs->size) return DiffInspection::io_error;
    auto name = nameLike(card->hash.value_or(""), bytes);
    if (!name) return DiffInspection::corrupt;
    // Noted whether or not the content matches, so a later call can tell a modified file without
    // reading it, too.
    if (stat) stat->note(path, mtimeOf(*fs), fs->size, *name);
    return *name == *card->hash ? DiffInspection::same : DiffInspection::modified;
  } catch (const std::bad_alloc&) {
    return DiffInspection::oom;
  }
}

cli::Exit compareOpenFail(cli::Writer& err, std::string_view verb, const CheckinBaseline::OpenFailure& f) {
  using Kind = CheckinBaseline::OpenFailure::Kind;
  using F = DiffBaselineResolver::Failure;
  err << "yot " << verb;
  switch (f.kind) {
    case Kind::log:
      // Any log error other than Corrupt is worded as an input/output error, matching how open
      // narrows the errors it passes on.
      err << (f.log == logstore::Error::Corrupt ? ": cannot read repository: repository is corrupt\n"
                                                : ": cannot read repository: input/output error\n");
      break;
    case Kind::current_corrupt: err << ": current check-in is not a valid manifest\n"; break;
    case Kind::baseline:
      switch (f.baseline) {
        case F::unresolved: err << ": cannot resolve baseline\n"; break;
        case F::storage: err << ": cannot read repository: input/output error\n"; break;
        case F::corrupt: err << ": cannot read repository: repository is corrupt\n"; break;
        case F::oom: err << ": out of memory\n"; break;
      }
      break;
  }
  return cli::Exit::failure;
}

cli::Exit compareFail(cli::Writer& err, std::string_view verb, WalkError e) {
  err << "yot " << verb;
  switch (e) {
    case WalkError::OutOfMemory: err << ": out of memory\n"; break;
    case WalkError::Storage: err << ": cannot compare working tree: input/output error\n"; break;
    case WalkError::Corrupt: err << ": cannot compare: repository is corrupt\n"; break;
  }
  return cli::Exit::failure;
}

}  // namespace yot::tracking
