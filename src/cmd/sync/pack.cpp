// The pack verb: rewrites the repository's store into a compact new
// generation (deltas against lineage, superseded configuration records
// gone, shunned artifacts' bytes reclaimed), and keeps the key of the
// generation it left so that a second pack of an unchanged store does
// nothing.
#include <string>
#include <vector>

#include "cli/locate.hpp"
#include "cli/scan.hpp"
#include "cli/usage.hpp"
#include "base/digest.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/verbs.hpp"
#include "maintenance/elided.hpp"
#include "maintenance/pack.hpp"
#include "maintenance/rewrite.hpp"
#include "model/repocache.hpp"
#include "model/storelog.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"

namespace yot::cmd::sync {

// What "yot pack --help" and "yot help pack" print.
extern const std::string_view kPackHelp = R"yot(usage: yot pack [--drop-elided] [-h|--help]

Repack the repository's store into a compact new generation: full-form
artifacts are re-encoded as deltas against their lineage, superseded
configuration records are dropped, and the bytes of shunned artifacts are
reclaimed (a shun alone only masks an artifact). Every other artifact's
name and content are preserved exactly; only the on-disk layout changes.
A second pack of an unchanged store does nothing. Works on the checkout
found from the working directory (no -R).

options:
      --drop-elided    also drop the file contents the store's sparse cone
                       elides (needs a store cone; 'yot help sparse')
  -h, --help           show this help and exit

exit status:
  0  success (also when already packed)
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

constexpr std::string_view kPrefix = "yot pack: ";
constexpr std::string_view kPackedMember = "packed";
constexpr std::string_view kPackedMagic = "yPK1";
constexpr size_t kPackedSize = 32;

std::string packedKeyBytes(const logstore::LogStore::LogKey& key) {
  std::string b(kPackedMagic);
  logstore::putLogKey(b, key);
  return b;
}

// Whether ".yot-cache/packed" names exactly this state of the store.
bool alreadyPacked(int dir, const logstore::LogStore::LogKey& key) {
  const auto bytes = repocache::tryLoadMember(dir, kPackedMember, kPackedSize + 1);
  return bytes && bytes->size() == kPackedSize && *bytes == packedKeyBytes(key);
}

std::string_view reasonWords(const rewrite::Error& e) {
  using K = rewrite::Error::Kind;
  if (e.kind == K::Corrupt) return "repository is corrupt";
  if (e.kind == K::OutOfMemory) return "out of memory";
  switch (e.io.kind) {
    case io::ErrorKind::permission_denied: return "permission denied";
    case io::ErrorKind::no_space: return "no space left on device";
    case io::ErrorKind::not_found: return "no such file or directory";
    case io::ErrorKind::read_only: return "read-only file system";
    default: break;
  }
  return "input/output error";
}

// The check-ins the registered working trees (and this one) are on, as
// raw digests.
std::vector<std::string> protectedCheckins(int root, int store_dir) {
  std::vector<std::string> out;
  auto add = [&](int dir) {
    auto record = checkout::read(dir);
    if (!record || !*record || (*record)->version.empty()) return;
    if (auto d = digest::fromHex((*record)->version, {digest::HexCase::either, digest::kNameLengths}))
      out.push_back(std::move(*d));
  };
  add(root);
  for (const auto& path : repocache::readWorktrees(store_dir)) {
    auto dir = io::openAt(io::cwd, path, io::directory | io::read_only);
    if (dir) add(dir->get());
  }
  return out;
}

cli::Exit cannotRead(cli::Writer& err, std::string_view why) {
  err << kPrefix << "cannot read repository: " << why << "\n";
  return cli::Exit::failure;
}

}  // namespace

void renderPackStats(cli::Writer& out, const pack::PackStats& st) {
  out << (st.bytes_after < st.bytes_before || st.dropped != 0 ? "packed" : "already packed") << ": "
      << st.artifacts << " artifacts walked, " << st.deltas << " re-deltaed, ";
  if (st.dropped != 0) out << st.dropped << " shunned reclaimed, ";
  out << st.bytes_before << " -> " << st.bytes_after << " bytes\n";
}

void rewriteFail(cli::Writer& err, std::string_view verb, const rewrite::Error& e) {
  err << "yot " << verb << ": ";
  if (e.kind == rewrite::Error::Kind::DirectoryNotSynced) {
    err << "the new generation is in place, but its directory could not be synced: " << reasonWords(e) << "\n";
    return;
  }
  err << reasonWords(e) << "\n";
}

void packFail(cli::Writer& err, const rewrite::Error& e) { rewriteFail(err, "pack", e); }

void recordPackedGeneration(int dir) {
  auto file = logstore::openStoreFileRead(dir, ".yot");
  if (!file) return;
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) return;
  auto key = log->logKey();
  if (!key) return;
  repocache::storeMember(dir, kPackedMember, packedKeyBytes(*key));
  storelog::refreshSettingLogIndex(dir, *log);
}

cli::Exit runPack(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  // 1. "--drop-elided" anywhere; the rest takes no operands.
  bool drop_elided = false;
  std::vector<std::string_view> rest;
  for (const auto a : args) {
    if (a == "--drop-elided")
      drop_elided = true;
    else
      rest.push_back(a);
  }
  const auto parsed = cli::parseNoPositionalArgs(rest);
  if (parsed.help) {
    s.out << kPackHelp;
    return cli::Exit::ok;
  }
  if (parsed.kind == cli::NoPositionalResult::Kind::unknown_option)
    return cli::usageError(s.err, "pack", cli::UsageKind::unknown_option, parsed.word);
  if (parsed.kind == cli::NoPositionalResult::Kind::extra_argument)
    return cli::usageError(s.err, "pack", cli::UsageKind::extra_argument, parsed.word);

  // 2, 3. The checkout and its store's directory.
  auto root = cli::discoverRoot();
  if (!root) return reportNoCheckout(s.err);
  io::Fd held;
  const std::optional<int> store_dir = storelog::storeDirOfRoot(root->dir.get(), held);
  if (!store_dir) return cannotRead(s.err, "input/output error");
  auto at = rewrite::locateStoreFile(*store_dir, ".yot");
  if (!at) return cannotRead(s.err, "input/output error");

  // 4. The store as it stands, every frame header checked. A torn final
  // frame is a crash's leftover, not damage: it is cut under the
  // appenders' lock, as the next append would cut it, and the store read
  // again.
  std::optional<logstore::StoreFile> file;
  std::optional<logstore::LogStore> src;
  for (int pass = 0; pass < 2; ++pass) {
    src.reset();
    auto f = logstore::openStoreFileRead(at->dir, at->name);
    if (!f) return cannotRead(s.err, "input/output error");
    file.emplace(std::move(*f));
    auto opened = logstore::LogStore::openReadOnly(file->storage);
    if (!opened) return cannotRead(s.err, reasonOf(opened.error()));
    src.emplace(std::move(*opened));
    if (src->end == file->storage.end() || pass == 1) break;
    src.reset();
    if (auto r = rewrite::repairTornTail(at->dir, at->name); !r)
      return cannotRead(s.err, r.error().kind == rewrite::Error::Kind::Corrupt ? "repository is corrupt"
                                                                               : reasonOf(r.error().io));
  }

  // 5.
  auto key = src->logKey();
  if (!key) {
    packFail(s.err, {rewrite::Error::Kind::Corrupt, {}});
    return cli::Exit::failure;
  }

  // 6. The filter.
  // With --drop-elided the packed-generation key is neither read nor
  // written: the key describes a pack that kept every blob.
  std::unique_ptr<elided::ElidedDropper> dropper;
  pack::Filter filter = pack::dropsIfShunned(*src);
  if (drop_elided) {
    const auto cone = repocache::readStoreCone(*store_dir);
    if (!cone) {
      s.err << kPrefix << "--drop-elided needs a store cone and this store has none\n"
            << kPrefix << "narrow first ('yot update --cone=...'), or drop the flag\n";
      return cli::Exit::failure;
    }
    dropper = elided::ElidedDropper::build(file->fd.get(), src->end, *cone);
    if (!dropper) {
      s.err << kPrefix << "cannot classify the store for --drop-elided\n";
      return cli::Exit::failure;
    }
    dropper->composed(filter);
    filter = dropper->filter();
  } else if (alreadyPacked(*store_dir, *key)) {
    s.out << "already packed; nothing to do\n";
    return cli::Exit::ok;
  }

  // A shun row adopted from a peer may name the check-in a working tree is
  // on; reclaiming it would leave that tree on nothing.
  for (const auto& d : protectedCheckins(root->dir.get(), *store_dir)) {
    if (!filter.drops(d)) continue;
    s.err << kPrefix << digest::toHex(d) << " is the check-in this checkout is on; refusing\n"
          << "run 'yot update' to a different check-in first\n";
    return cli::Exit::failure;
  }

  // 7. The rewrite.
  auto stats = rewrite::rewriteAndSwap(at->dir, at->name, *src, *key, filter, {}, *store_dir);
  if (!stats) {
    switch (stats.error().kind) {
      case rewrite::Error::Kind::RewriteBusy:
        s.err << kPrefix << "another repository rewrite is in progress; try again when it finishes\n";
        break;
      case rewrite::Error::Kind::TailChanged:
        s.err << kPrefix << "repository changed during pack; aborted (original is intact)\n";
        break;
      default: packFail(s.err, stats.error()); break;
    }
    return cli::Exit::failure;
  }

  // 8.
  renderPackStats(s.out, *stats);
  if (!drop_elided) recordPackedGeneration(*store_dir);
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
