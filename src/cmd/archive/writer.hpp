// The archive writer of the tarball and zip verbs: the selected files of one
// check-in as a gzip-compressed ustar file or a zip file, byte for byte the
// same for the same check-in and options on any machine at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/deflate.hpp"
#include "artifact/artifact.hpp"
#include "cli/cli.hpp"
#include "model/repository.hpp"

namespace yot::cmd::archive {

enum class Kind : uint8_t { tarball = 0, zip = 1 };

// One file to archive, in archive order; the views borrow the check-in's
// file list.
struct Member {
  std::string_view path;  // repository-relative
  std::string_view hash;  // the blob's hexadecimal name
  artifact::FileMode mode = artifact::FileMode::regular;
};

// The largest member each container takes, in bytes.
inline constexpr uint64_t kTarMemberMax = uint64_t{1} << 32;
inline constexpr uint64_t kZipMemberMax = 0xFFFFFFFFu;
// The room for TOP, "/" and a path.
inline constexpr size_t kFullNameMax = 4352;

// Whether an output path writes nothing: "/dev/null" or the empty path.
bool writesNothing(std::string_view output);

// "yot VERB: ..." for a failed blob lookup or read: "out of memory",
// "cannot read repository: input/output error", the two-line no-checkout
// text (without the prefix) for NotARepo, else "cannot read repository:
// repository is corrupt". Returns failure.
cli::Exit openFail(cli::Writer& err, std::string_view verb, repository::Error e);

// The bytes of a blob by hexadecimal name; nothing when the store does not
// hold it.
using BlobReader = cli::FnRef<repository::Result<std::optional<std::string>>(std::string_view)>;

// What the two container writers share: where the diagnostics go and what
// they name, and the members with their time.
struct Job {
  BlobReader read;
  cli::Writer& err;
  std::string_view verb;    // "tarball" or "zip"
  std::string_view output;  // as the user named it, for "cannot write"
  std::string_view top;     // the top-level directory, 1 to 255 bytes, no "/"
  std::span<const Member> members;
  uint64_t mtime = 0;  // seconds since the Unix epoch
};

// Write the whole container into `out` and flush it; on any failure one
// diagnostic is printed and the result is failure (what was written stays
// in `out`).
cli::Exit writeTar(const Job& job, yot::archive::FileSink& out);
cli::Exit writeZip(const Job& job, yot::archive::FileSink& out);

// Writes the archive of `kind` to `output` (relative to the working
// directory). Nothing is written for `writesNothing`. An output that exists
// and is not a regular file (a FIFO, a terminal), or a name under /dev/ or
// /proc/ (/dev/stdout), is written in place as a stream, appending to a
// regular file; anything else is replaced whole only once the archive is
// complete and synced, through a temporary beside it (through a symbolic
// link, beside its target): a failed run leaves an existing file as it
// was and no partial file behind. A new file gets 0666 less the umask, a
// replaced one keeps its permission bits.
cli::Exit writeArchive(Kind kind, repository::Repository& repo, cli::Streams& s, std::string_view verb,
                       std::string_view output, std::string_view top, std::span<const Member> members,
                       uint64_t mtime);

}  // namespace yot::cmd::archive
