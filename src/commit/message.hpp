// The check-in comment: where it comes from (-m, a -M file or an editor run
// on a template at the checkout root), the change list the template shows,
// the editor run itself, and what becomes of the template once the commit
// has succeeded or failed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "store/logstore.hpp"

namespace yot::commit {

// The template file, always in the checkout root.
inline constexpr std::string_view kCommentFile = ".yot-ci-comment";
// A -M file and the edited template are read up to this many bytes; a
// longer file is a failure.
inline constexpr uint64_t kMessageFileLimit = 1048576;

// One changed path of a check-in. `word` is "ADDED", "DELETED" or "EDITED";
// `path` is borrowed from the F card it came from.
struct ChangeLine {
  std::string_view word;
  std::string_view path;
};

// What the commit entry point hands to the pipeline and reads after it.
struct CommitSession {
  // Set only when an editor run has returned a comment.
  bool comment_file_used = false;
};

// The whole file at `path` (resolved against the working directory), at
// most kMessageFileLimit bytes; nothing on any failure.
std::optional<std::string> readMessageFile(std::string_view path);

// The changed paths between two card lists, each sorted by file name in
// byte order (`before` is the parent's effective files, empty without a
// parent): a path only in `before` is DELETED, one only in `after` ADDED,
// one in both with another hash or mode EDITED. In path order.
std::vector<ChangeLine> commitChangeLines(std::span<const artifact::FCard> before,
                                          std::span<const artifact::FCard> after);

// True when nothing is left of `text` once blanks, tabs, carriage returns
// and line feeds are trimmed from both ends.
bool isBlankComment(std::string_view text);

// Where the comment of a commit comes from, decided before anything is
// captured.
struct CommentSource {
  enum class Kind : uint8_t {
    given,    // -m or -M: `text`, untrimmed
    editor,   // an editor runs once the change list is known
    none,     // a dry run without a comment: none is needed
    refused,  // the reason is printed; the commit ends with `exit`
  } kind = Kind::none;
  std::string_view text;  // kept in the arena
  cli::Exit exit = cli::Exit::ok;
};

// -m wins over -M (whose file is then not read); a given comment must not
// be blank. Without either, a dry run needs none; otherwise an editor may
// be opened when --editor was given, the editor setting of the checkout
// (`root_dir`, or the one found from the working directory when none is
// given) is non-empty, or standard input and standard error are both
// terminals. When none holds, the usage error (exit 2).
CommentSource chooseCommentSource(cli::Arena& arena, cli::Writer& err, const cli::Ambient& amb,
                                  std::optional<std::string_view> message,
                                  std::optional<std::string_view> message_file,
                                  std::optional<std::string_view> editor, bool dry_run,
                                  std::optional<int> root_dir);

// The template an editor run starts from.
std::string commentTemplate(std::string_view branch, std::string_view parent,
                            std::span<const ChangeLine> changes);

// The comment left in an edited template: lines whose first byte is "#"
// dropped, the rest kept with their line feeds, blank space trimmed at both
// ends.
std::string stripCommentTemplate(std::string_view bytes);

// Runs the editor on a fresh template at the checkout root and returns the
// comment (kept in `arena`), or nothing once it has printed why. The editor
// is `editor_override`, else the editor setting (repository tier from
// `cfg`, which may be absent), else VISUAL, else EDITOR. `branch` is the
// branch the check-in goes to, `parent` the parent's full name (empty
// without a parent).
std::optional<std::string_view> composeMessageInEditor(
    cli::Arena& arena, int root_dir, std::string_view root_path, cli::Writer& err,
    const cli::Ambient& amb, const logstore::Config* cfg,
    std::optional<std::string_view> editor_override, std::string_view branch,
    std::string_view parent, std::span<const ChangeLine> changes);

// After a commit whose comment came from the editor: a successful one
// (`rc` ok) deletes the template from `root_dir`, any other keeps it and
// says so on standard error.
void settleCommentFile(int root_dir, cli::Exit rc, cli::Streams& streams);

}  // namespace yot::commit
