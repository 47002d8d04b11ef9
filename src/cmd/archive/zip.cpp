// The zip verb: its help text; the work is shared with tarball (run.cpp).
#include "cmd/archive/verbs.hpp"

#include "cmd/archive/run.hpp"

namespace yot::cmd::archive {

// What "yot zip --help" and "yot help zip" print.
extern const std::string_view kZipHelp = R"yot(usage: yot zip VERSION [OUTPUTFILE] [--name DIR] [--include GLOBS]
              [--exclude GLOBS] [--list] [--no-cache] [-R <path>]
              [-h|--help]

Write the files of check-in VERSION to OUTPUTFILE as a zip archive.
VERSION is any check-in name that 'yot info' accepts. No working tree is
involved or created, so this works on a bare store through -R. Every
member lies under one top-level directory: --name DIR, else OUTPUTFILE's
base name without its archive suffix (release-1.2.zip puts every member
under release-1.2/), else the check-in's 16-character short id.

Nothing partial is written: a selected file whose content the store lacks
ends the verb, and so does a path that is reserved, would unpack outside
the top-level directory, or is both a file and a directory. OUTPUTFILE is
replaced only by a complete archive; a failed run leaves it as it was.
OUTPUTFILE /dev/null writes nothing. A check-in records files only, so
the archive holds no directory entries and no empty directories; the
unpacker makes the parents.

options:
      --name DIR       the top-level directory inside the archive
      --include GLOBS  archive only the files that match the list
      --exclude GLOBS  archive no file that matches the list (a file
                       matching both lists is excluded)
      --list           print the member names instead of writing an
                       archive (OUTPUTFILE may then be left out)
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, content the
     store lacks) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no check-in or
     no output file)
)yot";

// Passes the arguments on unparsed, together with the streams and the ambient, and adds just
// Kind::zip, which tells the shared run() which verb was called. Nothing is checked, printed or
// caught at this level, so an empty argument list or an unknown option reaches run() as the user
// typed it, and the Exit that comes back is the verb's exit status unchanged. The statuses 0, 1
// and 2 promised in kZipHelp therefore depend on what run() returns: a change to the options or
// exit codes there has to be matched in that text, because nothing in this function ties the two
// together.
cli::Exit runZip(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return run(Kind::zip, args, s, ambient);
}

}  // namespace yot::cmd::archive
