/*
 * Turns a list of members into a gzip-compressed tar or a zip and puts it at the output path.
 * `writeArchive` bundles the blob reader, the names and the time into one Job, decides between
 * writing in place and replacing the file, and runs the same container writer over a FileSink
 * either way. The writers take the members in the order given and hold the bytes of one at a time,
 * fetched through `readMember`. The function that detects a failure prints the message and the
 * status travels up, so `writeArchive` must not report an archive failure again.
 */
#include "cmd/archive/writer.hpp"

#include <vector>

#include "archive/format.hpp"
#include "base/crc32.hpp"
#include "base/textutil.hpp"
#include "cmd/report.hpp"

namespace yot::cmd::archive {

namespace ar = yot::archive;

bool writesNothing(std::string_view output) { return output.empty() || output == "/dev/null"; }

cli::Exit openFail(cli::Writer& err, std::string_view verb, repository::Error e) {
  if (e == repository::Error::NotARepo) return cmd::reportNoCheckout(err);
  err << "yot " << verb << ": "
      << (e == repository::Error::CannotRead ? "cannot read repository: input/output error"
                                             : "cannot read repository: repository is corrupt")
      << "\n";
  return cli::Exit::failure;
}

namespace {

std::string shown(std::string_view s) { return textutil::escapeControls(s); }

// One line "yot VERB: 'PATH' WHAT"; failure.
cli::Exit memberFail(const Job& job, std::string_view path, std::string_view what) {
  job.err << "yot " << job.verb << ": '" << shown(path) << "' " << what << "\n";
  return cli::Exit::failure;
}

cli::Exit cannotWrite(const Job& job) {
  job.err << "yot " << job.verb << ": cannot write '" << shown(job.output) << "'\n";
  return cli::Exit::failure;
}

// A member's bytes, or the failure printed: the blob cannot be read, is
// gone, is larger than `max`, or is a link target no unpacker can make
// (empty, or holding a NUL).
std::optional<std::string> readMember(const Job& job, const Member& m, uint64_t max, std::string_view too_large) {
  // Failure has two levels: the outer result is a read error, the inner optional a blob the store
  // does not hold. The second can happen despite the presence check in `run`, because the store
  // may change in between.
  auto bytes = job.read(m.hash);
  if (!bytes) {
    openFail(job.err, job.verb, bytes.error());
    return std::nullopt;
  }
  if (!*bytes) {
    job.err << "yot " << job.verb << ": content for '" << shown(m.path) << "' disappeared mid-archive\n";
    return std::nullopt;
  }
  const std::string& b = **bytes;
  // `max` itself is still accepted. The blob is already in memory here, so the limit protects the
  // container's size fields, not memory use.
  if (b.size() > max) {
    memberFail(job, m.path, too_large);
    return std::nullopt;
  }
  if (m.mode == artifact::FileMode::symlink && (b.empty() || b.find('\0') != std::string::npos)) {
    memberFail(job, m.path, "has an unusable link target; refusing to archive it");
    return std::nullopt;
  }
  return std::move(**bytes);
}

std::string fullName(const Job& job, const Member& m) {
  std::string full;
  full.reserve(job.top.size() + 1 + m.path.size());
  full.append(job.top).append("/").append(m.path);
  return full;
}

}  // namespace

// Each member becomes a header, its bytes and zeros up to the next block boundary; a link is a
// header alone, with the target inside it.
cli::Exit writeTar(const Job& job, ar::FileSink& out) {
  ar::GzipWriter gz(out);
  // Two blocks of zeros serve both as the padding source and as the end-of-archive mark.
  static constexpr char kZeros[ar::kBlock * 2] = {};
  for (const Member& m : job.members) {
    const auto bytes = readMember(job, m, kTarMemberMax, "is larger than one archive member may be");
    if (!bytes) return cli::Exit::failure;
    const bool link = m.mode == artifact::FileMode::symlink;
    // The link-name field of a ustar header holds 100 bytes; a target of exactly 100 fills it with
    // no closing NUL.
    if (link && bytes->size() > 100) return memberFail(job, m.path, "links to a target too long for tar");
    const std::string full = fullName(job, m);
    // 255 bytes of top name, 1 for the slash and 4,096 of path make 4,352, so names accepted by
    // `run` just fit.
    if (full.size() > kFullNameMax) {
      job.err << "yot " << job.verb << ": '" << shown(m.path) << "' is too long to archive under '" << shown(job.top)
              << "'\n";
      return cli::Exit::failure;
    }
    const ar::UstarSplit split = ar::ustarSplit(full);
    // A name the header's own fields cannot hold travels in an extra record, which has to come
    // directly before the header it belongs to.
    if (split.long_link && !gz.write(ar::ustarLongLink(full))) return cannotWrite(job);
    // A link must announce size 0, as no data follows it; otherwise a reader would take the next
    // header for its contents.
    const uint64_t size = link ? 0 : bytes->size();
    const ar::Block head = ar::ustarHeader(split.name, split.prefix, size, ar::tarPermission(m.mode), job.mtime,
                                             link ? std::string_view(*bytes) : std::string_view(), link ? '2' : '0');
    if (!gz.write(std::string_view(head.data(), head.size()))) return cannotWrite(job);
    if (!link) {
      if (!gz.write(*bytes)) return cannotWrite(job);
      // With 512-byte blocks, a 700-byte file needs 324 zeros, and an exact multiple needs none.
      if (!gz.write(std::string_view(kZeros, ar::tarPadding(size)))) return cannotWrite(job);
    }
  }
  // The end mark must pass through the compressor before `finish` ends the gzip stream, and the
  // flush comes last to push out what that produced.
  if (!gz.write(std::string_view(kZeros, sizeof kZeros)) || !gz.finish() || !out.flush()) return cannotWrite(job);
  return cli::Exit::ok;
}

// Writes each member as a local header plus data and keeps its record in `written`; the records
// then form the central directory, and the end record points at that. Sizes and offsets have 32
// bits and the member count 16, so each is checked before it is narrowed.
cli::Exit writeZip(const Job& job, ar::FileSink& out) {
  const ar::DosDateTime when = ar::dosDateTime(job.mtime);
  constexpr uint64_t kOffsetMax = 0xFFFFFFFFu;
  std::vector<ar::ZipMember> written;
  written.reserve(job.members.size());
  std::string head;
  for (const Member& m : job.members) {
    const auto bytes = readMember(job, m, kZipMemberMax, "needs zip64, which this writer does not emit");
    if (!bytes) return cli::Exit::failure;
    const bool link = m.mode == artifact::FileMode::symlink;
    std::string full = fullName(job, m);
    // The name length is a 16-bit field, so 65,535 bytes is the longest name that fits.
    if (full.size() >= 65536) return memberFail(job, m.path, "is too long to name in a zip");
    // A local header past 4 GiB cannot be pointed at without zip64.
    if (out.offset() > kOffsetMax) return memberFail(job, m.path, "needs zip64, which this writer does not emit");
    ar::ZipMember z;
    z.path = std::move(full);
    z.crc = crc32::Crc32::hash(*bytes);
    z.uncompressed_size = static_cast<uint32_t>(bytes->size());
    // Taken before the local header is written, because the central directory must point at that
    // header's first byte.
    z.local_offset = static_cast<uint32_t>(out.offset());
    z.mode = m.mode;
    std::optional<std::string> packed;
    // Deflated only when strictly shorter than the bytes themselves.
    if (!link && !bytes->empty()) packed = ar::deflateRaw(*bytes, bytes->size());
    // Links and empty files are stored as they are. A 1,000-byte file that does not deflate to 999
    // bytes or fewer is stored too, with method 0 and both sizes 1,000.
    const std::string_view data = packed ? std::string_view(*packed) : std::string_view(*bytes);
    z.method = packed ? 8 : 0;
    z.compressed_size = static_cast<uint32_t>(data.size());
    head.clear();
    ar::writeZipLocal(head, z, when);
    if (!out.write(head) || !out.write(data)) return cannotWrite(job);
    written.push_back(std::move(z));
  }
  const uint64_t directory_offset = out.offset();
  if (directory_offset > kOffsetMax)
    return memberFail(job, job.members.back().path, "needs zip64, which this writer does not emit");
  for (const ar::ZipMember& z : written) {
    head.clear();
    ar::writeZipCentral(head, z, when);
    if (!out.write(head)) return cannotWrite(job);
  }
  const uint64_t directory_size = out.offset() - directory_offset;
  if (written.size() > 65535) {
    job.err << "yot " << job.verb << ": more members than a zip32 central directory can count\n";
    return cli::Exit::failure;
  }
  if (directory_size > kOffsetMax)
    return memberFail(job, job.members.back().path, "needs zip64, which this writer does not emit");
  head.clear();
  ar::writeZipEnd(head, static_cast<uint16_t>(written.size()), static_cast<uint32_t>(directory_size),
                   static_cast<uint32_t>(directory_offset));
  if (!out.write(head) || !out.flush()) return cannotWrite(job);
  return cli::Exit::ok;
}

cli::Exit writeArchive(Kind kind, repository::Repository& repo, cli::Streams& s, std::string_view verb,
                       std::string_view output, std::string_view top, std::span<const Member> members,
                       uint64_t mtime) {
  // Returns before any blob is read, so a member that could not be archived raises no error here.
  if (writesNothing(output)) return cli::Exit::ok;
  auto read = [&](std::string_view hash) { return repo.blob(hash); };
  const Job job{read, s.err, verb, output, top, members, mtime};
  auto write = [&](ar::FileSink& sink) { return kind == Kind::tarball ? writeTar(job, sink) : writeZip(job, sink); };
  const std::string path(output);
  auto cannotCreate = [&] {
    s.err << "yot " << verb << ": cannot create '" << shown(output) << "'\n";
    return cli::Exit::failure;
  };

  // A FIFO, a terminal or a device is written as it stands: there is
  // nothing to replace, and a reader may be waiting on it. So is whatever
  // a name under /dev or /proc stands for (/dev/stdout, /dev/fd/N): the
  // descriptor the caller handed over, even when it is a regular file,
  // which is then appended to as the shell opened it.
  const auto st = io::statAt(io::cwd, path, true);
  if ((st && !st->isRegular()) || path.starts_with("/dev/") || path.starts_with("/proc/")) {
    if (st && st->isDirectory()) return cannotCreate();
    auto fd = io::openAt(io::cwd, path, io::write_only | io::append);
    if (!fd) return cannotCreate();
    ar::FileSink sink(fd->get());
    const cli::Exit status = write(sink);
    // The message has already been printed, and bytes that reached the stream cannot be taken
    // back.
    if (status != cli::Exit::ok) return status;
    // A write error may surface only at the close, so its result counts.
    if (!fd->close()) return cannotWrite(job);
    return cli::Exit::ok;
  }

  // A link is written through, as opening it would: its target is what
  // gets replaced.
  auto target = io::finalLinkTarget(path);
  if (!target) return cannotCreate();
  io::ReplaceOps ops;
  io::ReplaceOptions options;
  options.mode = 0666;
  auto prepared = io::prepareReplace(io::cwd, *target, options, ops);
  if (!prepared) return cannotCreate();
  // Carries the outcome out of `fill`: the error handed to `finishReplace` is an empty placeholder
  // that only says the archive is incomplete.
  cli::Exit status = cli::Exit::ok;
  auto fill = [&](int fd) -> io::Result<void> {
    ar::FileSink sink(fd);
    status = write(sink);
    if (status != cli::Exit::ok) return std::unexpected(io::Error{});
    return {};
  };
  // If a blob cannot be read, `status` is already failure and is returned as it is. If `fill`
  // succeeded but the rename failed, `status` is still ok, so the message is printed here and
  // failure returned.
  if (auto r = io::finishReplace(*prepared, fill); !r) {
    // A failure of the archive itself has been reported; one of the sync
    // or the rename has not.
    if (status == cli::Exit::ok) return cannotWrite(job);
    return status;
  }
  return cli::Exit::ok;
}

}  // namespace yot::cmd::archive
