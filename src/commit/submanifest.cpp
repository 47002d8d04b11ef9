// Sub-manifest emission inside commit, the drift advisory after it, and the
// settings record reader and writer the submanifest verb shares.
#include "model/storelog.hpp"
#include "commit/submanifest.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <new>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/io.hpp"
#include "model/repocache.hpp"

namespace yot::commit {

namespace sm = repository::submanifest;

namespace {

constexpr std::string_view kSmPre = "yot submanifest: ";

constexpr std::string_view kDriftMember = "drift";
// Shape digest, pinned k, recommended k and margin: 42 bytes. The four checksum bytes after them
// make a record of 46.
constexpr size_t kDriftBody = 32 + 1 + 1 + 8;

}  // namespace

std::string encodeRememberedDrift(const RememberedDrift& drift) {
  std::string out(reinterpret_cast<const char*>(drift.shape.data()), drift.shape.size());
  bytes::put8(out, drift.pinned_k);
  bytes::put8(out, drift.recommended_k);
  bytes::put64(out, std::bit_cast<uint64_t>(drift.margin_pct));
  // The checksum is computed before put32 appends it, so it covers exactly the kDriftBody bytes
  // that the decoder checks.
  bytes::put32(out, crc32::Crc32::hash(out));
  return out;
}

std::optional<RememberedDrift> decodeRememberedDrift(std::string_view in) {
  // The exact length is checked first, as all the reads below use fixed offsets: 32 and 33 for the
  // two k values, 34 for the margin, 42 for the checksum.
  if (in.size() != kDriftBody + 4) return std::nullopt;
  if (crc32::Crc32::hash(in.substr(0, kDriftBody)) != bytes::get32(in, kDriftBody)) return std::nullopt;
  RememberedDrift d;
  for (size_t i = 0; i < d.shape.size(); ++i) d.shape[i] = static_cast<uint8_t>(in[i]);
  d.pinned_k = static_cast<uint8_t>(in[32]);
  d.recommended_k = static_cast<uint8_t>(in[33]);
  d.margin_pct = std::bit_cast<double>(bytes::get64(in, 34));
  // Any eight bytes can be cast to a double, so infinities and NaN are turned away before they can
  // reach the advice text as a percentage.
  if (!std::isfinite(d.margin_pct)) return std::nullopt;
  return d;
}

EmissionDecision submanifestEmission(const logstore::Config* config) {
  EmissionDecision d;
  if (!config) return d;
  d.emission = sm::emission(sm::Settings::of(*config));
  d.settled_cost_shape = config->submanifest_settled_cost_shape;
  d.auto_retune = config->submanifest_auto_retune;
  return d;
}

void reportSubmanifestOutOfRange(cli::Writer& err, const sm::Emission& emission) {
  if (emission.tag != sm::Emission::Tag::out_of_range) return;
  err << "yot commit: sub-manifests: pinned submanifest-k is out of range (" << unsigned{emission.k}
      << "; must be 1..12) — emitting a flat manifest. Re-pin with 'yot submanifest retune --k N'.\n";
}

std::optional<artifact::TreeBuild> buildFullTree(std::span<const artifact::FCard> files, uint8_t k) {
  artifact::TreeBuild build = artifact::buildTree(files, k, artifact::HashAlgo::sha3_256);
  if (build.s.empty()) return std::nullopt;
  return build;
}

// Sets the flag at most once: a configuration that has it already is not written again, and a
// store without a configuration record gets one made of defaults. The record is only put here;
// unlike submanifestWrite, this function does not commit.
logstore::Result<void> setSeenSubmanifest(logstore::LogStore& store) {
  auto cfg = store.readConfig();
  if (!cfg) return std::unexpected(cfg.error());
  logstore::Config next;
  if (*cfg) {
    if ((*cfg)->config.seen_submanifest) return {};
    next = (*cfg)->config;
  }
  next.seen_submanifest = true;
  return store.putConfig(next);
}

SettledShapeChange replaceSettledCostShape(const std::optional<CostShape>& digest) {
  return digest ? SettledShapeChange::set(*digest) : SettledShapeChange::clear();
}

std::optional<logstore::OwnedConfig> submanifestConfig(int root_dir, cli::Writer& err) {
  auto file = storelog::openStoreRead(root_dir);
  if (!file) {
    err << kSmPre << "cannot read the repository\n";
    return std::nullopt;
  }
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) {
    err << kSmPre << "cannot read the repository\n";
    return std::nullopt;
  }
  auto cfg = log->readConfig();
  if (!cfg) {
    err << kSmPre << "cannot read the repository\n";
    return std::nullopt;
  }
  if (!*cfg) {
    err << kSmPre << "the repository carries no configuration\n";
    return std::nullopt;
  }
  return std::move(**cfg);
}

bool submanifestWrite(int root_dir, std::optional<bool> enable, std::optional<uint8_t> k,
                      SettledShapeChange settled, cli::Writer& err) {
  auto file = storelog::openStoreAppend(root_dir);
  if (!file) {
    err << kSmPre << "cannot write the repository\n";
    return false;
  }
  // Only the frames after the log-index sidecar are walked, as the
  // commit before this write walked them.
  auto log = storelog::openLogForAppend(root_dir, file->storage, 2);
  if (!log) {
    err << kSmPre << "cannot write the repository\n";
    return false;
  }
  auto cfg = log->readConfig();
  if (!cfg) {
    // A record that does not read is a damaged or unreadable store, not a
    // store without settings: say so.
    err << kSmPre << "cannot read the repository\n";
    return false;
  }
  if (!*cfg) {
    err << kSmPre << "the repository carries no configuration\n";
    return false;
  }
  // The whole record is copied and put back, so settings that the arguments leave out keep their
  // values.
  logstore::Config next = (**cfg).config;
  if (enable) next.enable_submanifests = *enable;
  if (k) next.submanifest_k = *k;
  // Three cases are needed because an empty digest alone could not tell "leave the settled shape
  // as it is" from "remove it".
  switch (settled.kind) {
    case SettledShapeChange::Kind::unchanged: break;
    case SettledShapeChange::Kind::clear: next.submanifest_settled_cost_shape.reset(); break;
    case SettledShapeChange::Kind::set: next.submanifest_settled_cost_shape = settled.digest; break;
  }
  if (!log->putConfig(next) || !log->commit()) {
    err << kSmPre << "cannot write the repository\n";
    return false;
  }
  return true;
}

std::string formatMargin(double margin) {
  char buf[400];
  // Without a precision argument, to_chars writes the shortest digits that read back as the same
  // double: 12.5 gives "12.5". Fixed notation needs up to 309 digits for the largest doubles and
  // somewhat more characters for the tiniest, which the buffer holds.
  auto r = std::to_chars(buf, buf + sizeof buf, margin, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Tries the cheapest answer first: the settled shape, then the remembered verdict, then a fresh
// drift check. `priced` is set only when a fresh check found drift, which tells
// commitSubmanifestAdvice that there is something new to store. Neither `settled` nor `drift` set
// means that no drift was found.
DriftVerdict weighDrift(std::optional<int> store_dir, std::span<const artifact::FCard> files, uint8_t pinned_k,
                        const std::optional<CostShape>& settled) {
  DriftVerdict v;
  v.shape = sm::costShapeDigest(files);
  if (settled && *settled == v.shape) {
    v.settled = true;
    return v;
  }
  // A verdict declined or left unanswered before holds for the same
  // shape at the same pinned k.
  if (store_dir) {
    if (auto bytes = repocache::tryLoadMember(*store_dir, kDriftMember, kDriftBody + 4)) {
      v.drift = decodeRememberedDrift(*bytes);
      // A remembered verdict for another file shape or another pinned k says nothing about this
      // commit, so it is dropped and the check below runs.
      if (v.drift && (v.drift->shape != v.shape || v.drift->pinned_k != pinned_k)) v.drift.reset();
    }
  }
  if (!v.drift) {
    if (auto check = sm::driftCheck(files, pinned_k, artifact::HashAlgo::sha3_256)) {
      v.drift = RememberedDrift{v.shape, pinned_k, check->recommended.k, check->margin_pct};
      v.priced = true;
    }
  }
  return v;
}

// Uses the caller's verdict if one is given, else weighs the files here. No drift settles the
// shape silently; drift prints the advice and, with auto_retune or a yes, writes the recommended
// k.
void commitSubmanifestAdvice(int root_dir, cli::Streams& s, std::span<const artifact::FCard> files,
                             std::optional<uint8_t> pinned_k, bool tree_emitted,
                             const std::optional<CostShape>& settled, bool auto_retune, bool no_advice,
                             const DriftVerdict* weighed) {
  if (no_advice || !tree_emitted || !pinned_k) return;
  DriftVerdict verdict;
  io::Fd held;
  std::optional<int> store_dir;
  try {
    if (weighed && weighed->settled) return;  // this shape was weighed already
    store_dir = storelog::storeDirOfRoot(root_dir, held);
    verdict = weighed ? *weighed : weighDrift(store_dir, files, *pinned_k, settled);
    if (verdict.settled) return;
    // A verdict that came from the cache is not written back. A failure to store is ignored, at
    // the cost of weighing the files again next time.
    if (verdict.drift && verdict.priced && store_dir && repocache::ensureCacheDir(*store_dir))
      repocache::storeMember(*store_dir, kDriftMember, encodeRememberedDrift(*verdict.drift));
  } catch (const std::bad_alloc&) {
    // The advice is optional, so running out of memory while weighing drops it instead of passing
    // the exception on.
    return;
  }
  const CostShape& shape = verdict.shape;
  const std::optional<RememberedDrift>& drift = verdict.drift;
  // Recording the shape as settled lets a later call with the same shape stop before any pricing.
  // The two nullopt arguments leave the enable setting and k alone.
  if (!drift) {
    (void)submanifestWrite(root_dir, std::nullopt, std::nullopt, SettledShapeChange::set(shape), s.err);
    return;
  }
  const unsigned pinned = *pinned_k;
  const unsigned recommended = drift->recommended_k;
  s.out << "submanifest-k has drifted from " << pinned << " to " << recommended << " ("
        << formatMargin(drift->margin_pct) << "% read-cost improvement)\n";
  if (!auto_retune) {
    // The question goes to the error stream, so the advice on the output stream has to be flushed
    // to appear before it.
    s.out.flush();
    // Without a yes the shape stays unsettled, so the advice comes again.
    if (!promptRetune(s.err)) return;
  }
  // The new k and the settled shape go into one configuration record, so neither is committed
  // without the other. The change is announced only after the write has succeeded.
  if (!submanifestWrite(root_dir, std::nullopt, drift->recommended_k, SettledShapeChange::set(shape), s.err)) return;
  s.out << "submanifest-k: " << pinned << " -> " << recommended << "\n" << kRetuneNote;
}

bool promptRetuneOn(int in, cli::Writer& err) {
  // Without a terminal the answer is no, so a commit run from a script does not wait for input.
  if (!io::isTerminal(in)) return false;
  err << "retune now? [y/N] ";
  err.flush();
  char buf[8];
  auto n = io::read(in, buf);
  if (!n || *n == 0) return false;
  // Only the first byte of a single read counts: "yes" accepts, while an empty line or a leading
  // space declines.
  return buf[0] == 'y' || buf[0] == 'Y';
}

bool promptRetune(cli::Writer& err) { return promptRetuneOn(0, err); }

}  // namespace yot::commit
