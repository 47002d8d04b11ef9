// The verify verb: the store's own check, two passes over the store file
// as it stood when the run began (every frame's checksums, then every
// artifact rebuilt and re-hashed), through the one handle opened then.
// Read-only and lock-free: nothing is written, not even a sidecar.
#include "cmd/verify.hpp"

#include <new>

#include "base/digest.hpp"
#include "cli/scan.hpp"
#include "cli/usage.hpp"
#include "cmd/report.hpp"
#include "maintenance/verify.hpp"
#include "model/repocache.hpp"
#include "model/storelog.hpp"

namespace yot::cmd::verify {

// What "yot verify --help" and "yot help verify" print.
extern const std::string_view kVerifyHelp = R"yot(usage: yot verify [-R <path>] [-h|--help]

Check the repository's store file for damage and report every finding:
what is damaged, where, and how much of the store was read. Two passes:
the first reads every frame and checks its checksums (a flipped bit on
disk); the second reconstructs every stored artifact through its delta
chain and re-hashes it against its own name (a checksum valid over the
wrong bytes). Read-only and lock-free: it writes nothing and never
truncates, so it is safe beside a running 'yot serve'.

Not checked: configuration, shun and user records beyond their
checksums, well-hashed but malformed manifests, derived caches, and
frames appended after verify started. An incomplete final frame (an
interrupted write) is reported but is not a fault. On a sparse store
elided artifacts are counted, never reported as damage.

options:
  -R, --repo <path>    check this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  no fault was found
  1  a fault was found, the store could not be read, or this is not a
     yot repository
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

// Used by the findings and diagnostics sent to the error stream; the summary lines on standard
// output go without it.
constexpr std::string_view kPrefix = "yot verify: ";

// "N noun" with the noun in the plural unless N is 1.
void counted(cli::Writer& w, uint64_t n, std::string_view noun) {
  // Zero takes the plural too, so 0 gives "0 artifacts" and 1 gives "1 artifact". Just an "s" is
  // appended, so a noun passed here must form its plural that way.
  w << n << ' ' << noun << (n == 1 ? "" : "s");
}

// The default also catches config and shun, but frameFinding words those two itself before it asks
// here.
std::string_view kindWords(logstore::FrameKind k) {
  switch (k) {
    case logstore::FrameKind::raw: return "full content";
    case logstore::FrameKind::zlib: return "compressed content";
    case logstore::FrameKind::delta: return "delta";
    default: return "user row";
  }
}

void frameFinding(cli::Writer& err, const logstore::FrameFault& f) {
  // With a bad header only the offset is used: the kind and digest are left alone, and the message
  // says the walk ends here.
  if (f.in_header) {
    err << kPrefix << "frame at offset " << f.offset << ": "
        << (f.cause == logstore::Error::Corrupt ? "header checksum failed" : "input/output error")
        << "; cannot verify past this point\n";
    return;
  }
  // The header held, so the frame can be named by its kind and digest. An empty kind equals
  // neither config nor shun, so it falls to the last branch and reads as a user row.
  err << kPrefix << "frame at offset " << f.offset << " (";
  if (f.kind == logstore::FrameKind::config)
    err << "config record";
  else if (f.kind == logstore::FrameKind::shun)
    err << "shun row for " << digest::toHex(f.digest());
  else
    err << digest::toHex(f.digest()) << ", " << kindWords(f.kind.value_or(logstore::FrameKind::user));
  err << "): "
      << (f.cause == logstore::Error::Corrupt ? "payload checksum mismatch" : "payload bytes could not be read")
      << "\n";
}

// A mismatch means the content was rebuilt but hashed to another name, so cause is consulted only
// in the other case, where rebuilding failed.
void artifactFinding(cli::Writer& err, const yot::verify::ArtifactFinding& f) {
  err << kPrefix << "artifact " << f.hex << (f.shunned ? " (shunned, not yet reclaimed)" : "") << ": ";
  if (f.mismatch)
    err << "content does not hash to its name\n";
  else
    err << "cannot reconstruct: " << reasonOf(f.cause) << "\n";
}

void advisory(cli::Writer& err) {
  err << kPrefix << "cloning from a healthy peer is the reliable repair; 'yot pack' drops artifacts already shunned\n";
}

// Shared by a failed open and a failed size query, both of which end the run before anything is
// checked.
cli::Exit cannotRead(cli::Writer& err) {
  err << kPrefix << "cannot read repository: input/output error\n";
  return cli::Exit::failure;
}

cli::Exit verifyStore(cli::Streams& s, const cli::Root& root) {
  // 3. The store file, read-only and without a lock, and its size now:
  // both passes read only up to it.
  auto file = storelog::openStoreRead(root.dir.get(), root.store_at);
  if (!file) return cannotRead(s.err);
  const auto size = file->storage.size();
  if (!size) return cannotRead(s.err);
  // This view uses the descriptor held by file, as does the later prefix view, so file has to stay
  // in scope until both passes are done.
  storage::FileStorage whole(file->fd.get(), *size);

  // 4. The store cone, when the store is sparse.
  std::optional<yot::verify::SparseTracker> tracker;
  {
    // Declared outside the if so that it lives until the cone has been read.
    io::Fd held;
    // If either the store directory or the cone is not obtained, the tracker stays empty and the
    // store is handled as one that is not sparse, without a message.
    if (auto dir = storelog::storeDirOfRoot(root.dir.get(), held, root.store_at))
      if (auto cone = repocache::readStoreCone(*dir)) tracker.emplace(std::move(*cone));
  }

  // 5.
  auto walk = logstore::FrameVerifier::init(whole);
  // Without a readable file header no frame can be walked, so the run ends here with no tally and
  // no summary line.
  if (!walk) {
    s.err << kPrefix << "the store's file header is unreadable: " << reasonOf(walk.error()) << "\n";
    advisory(s.err);
    return cli::Exit::failure;
  }

  // 6. The first pass.
  yot::verify::Tally tally;
  // Assigned at each frame fault rather than accumulated, so it reflects the latest one. That is
  // enough as long as a header fault is the last fault the walk yields.
  bool header_fault = false;
  while (auto step = walk->next()) {
    if (const auto* f = std::get_if<logstore::FrameFault>(&*step)) {
      ++tally.frame_faults;
      frameFinding(s.err, *f);
      header_fault = f->in_header;
    } else if (const auto* t = std::get_if<logstore::TornFrame>(&*step)) {
      // A torn frame is reported but not counted in the tally, so on its own it adds no fault.
      s.err << kPrefix << "incomplete final frame at offset " << t->offset
            << " from an interrupted write; the next write truncates it, this is not corruption\n";
    }
  }
  // Taken after the loop, when the walk has gone as far as it can, because bytes_checked sets the
  // limit of the second pass and both figures go into the summary.
  const logstore::VerifyTotals totals = walk->totals();

  // 7. The second pass, unless the walk could not go on: over the whole
  // file, or over the frames before a torn final one.
  if (header_fault) {
    s.err << kPrefix << "per-artifact verification skipped: the frame walk could not continue\n";
  } else {
    // For example, in a 1000-byte file whose torn frame starts at offset 900, this view ends at
    // 900, so the second pass does not meet the partial frame.
    storage::FileStorage prefix(file->fd.get(), totals.bytes_checked);
    // Each finding is printed through the callback while the pass runs, and the tally is passed in
    // to collect the counts. A null tracker tells the pass that the store is not sparse.
    auto failed = yot::verify::verifyArtifacts(prefix, tally, tracker ? &*tracker : nullptr,
                                          [&](const yot::verify::ArtifactFinding& f) { artifactFinding(s.err, f); });
    // A pass that could not start is reported here but does not return: the summary below still
    // prints, and the exit status still comes from the tally.
    if (failed) {
      if (failed->kind == yot::verify::PassFailure::Kind::open)
        s.err << kPrefix << "the store could not be opened for per-artifact verification: "
              << reasonOf(failed->cause) << "\n";
      else
        s.err << kPrefix << "the store could not be inventoried for per-artifact verification: out of memory\n";
    }
  }

  // 8.
  if (tracker) {
    // Printed whether or not faults were found. It comes after the second pass because that pass
    // is handed the tracker.
    s.out << "sparse store: cone of ";
    counted(s.out, tracker->cone.members.size(), "member");
    s.out << "; ";
    counted(s.out, tracker->elidedCount(), "artifact");
    s.out << " deliberately elided\n";
  }

  // 9.
  const uint64_t b = totals.bytes_checked;
  // From here the tally alone decides the exit status. With 3 frames, 2 artifacts and 4096 bytes
  // the line reads "verified: 3 frames, 2 artifacts, 4096 bytes, 0 faults".
  if (!tally.failed()) {
    s.out << "verified: ";
    counted(s.out, totals.frames, "frame");
    if (tally.artifacts) {
      s.out << ", ";
      counted(s.out, *tally.artifacts, "artifact");
      s.out << ", " << b << " bytes, 0 faults\n";
    } else {
      s.out << ", " << b << " bytes, 0 faults; per-artifact verification did not run\n";
    }
    return cli::Exit::ok;
  }
  // The failure summary sets the bytes checked against the whole size to show how far the walk
  // got, as in "1 frame fault, 0 artifact faults, 900 of 1000 bytes checked".
  s.err << kPrefix;
  counted(s.err, tally.frame_faults, "frame fault");
  if (tally.artifacts) {
    s.err << ", ";
    counted(s.err, tally.artifact_faults, "artifact fault");
    s.err << ", " << b << " of " << totals.total << " bytes checked\n";
  } else {
    s.err << ", " << b << " of " << totals.total << " bytes checked; per-artifact verification did not run\n";
  }
  advisory(s.err);
  return cli::Exit::failure;
}

}  // namespace

// Arguments are settled before any repository is looked for, so help and usage errors work outside
// one.
cli::Exit runVerify(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  // 1.
  const auto parsed = cli::parseNoPositionalArgs(args);
  if (parsed.help) {
    s.out << kVerifyHelp;
    return cli::Exit::ok;
  }
  if (parsed.kind == cli::NoPositionalResult::Kind::unknown_option)
    return cli::usageError(s.err, "verify", cli::UsageKind::unknown_option, parsed.word);
  if (parsed.kind == cli::NoPositionalResult::Kind::extra_argument)
    return cli::usageError(s.err, "verify", cli::UsageKind::extra_argument, parsed.word);

  // 2.
  std::optional<cli::Root> root;
  // Running out of memory and finding no repository both leave root empty, so the result of
  // ranWithinMemory is what tells the two apart.
  if (!ranWithinMemory([&] { root = cli::resolveRoot(ambient.repo()); })) {
    stateOom(s.err, "verify");
    return cli::Exit::failure;
  }
  if (!root) return reportNoRoot(s.err, "verify", ambient.repo());
  return verifyStore(s, *root);
}

}  // namespace yot::cmd::verify
