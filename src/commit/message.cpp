/*
 * Settles the check-in comment, from the choice of its source to the fate of the template file.
 * chooseCommentSource either yields text at once, refuses, or answers that an editor is to run. In
 * that last case the output of commitChangeLines goes to composeMessageInEditor, which writes it
 * into a template, waits for the editor and strips the result back to plain text.
 * settleCommentFile comes last, since it needs the outcome of the commit. The template on disk is
 * the state these later steps share.
 */
#include "cli/locate.hpp"
#include "commit/message.hpp"

#include <string>

#include "base/io.hpp"
#include "base/textutil.hpp"
#include "commit/ownership.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"

namespace yot::commit {

namespace {

// ChangeLine::word views these literals, which last for the whole program; its path lasts only as
// long as the card's name.
constexpr std::string_view kAdded = "ADDED";
constexpr std::string_view kDeleted = "DELETED";
constexpr std::string_view kEdited = "EDITED";

// A card without a hash reads as an empty one, so two such cards compare equal in
// commitChangeLines.
std::string_view hashOf(const artifact::FCard& c) { return c.hash ? *c.hash : std::string_view(); }

// The editor setting of the checkout at `root_dir`, or of the one found
// from the working directory; empty when there is none or it cannot be
// resolved.
bool editorSettingIsSet(const cli::Ambient& amb, std::optional<int> root_dir) {
  // Declared outside the block because root_dir takes only the descriptor held by `found`, which
  // has to live until resolveSetting has used it.
  std::optional<cli::Root> found;
  if (!root_dir) {
    found = cli::discoverRoot();
    if (!found) return false;
    root_dir = found->dir.get();
  }
  auto r = settings::resolveSetting(*root_dir, amb, settings::Setting::editor);
  return r && !r->value.empty();
}

}  // namespace

std::optional<std::string> readMessageFile(std::string_view path) {
  if (path.empty()) return std::nullopt;
  auto bytes = io::readFileAt(io::cwd, std::string(path), kMessageFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Walks both lists in step, which works only when both are sorted by file name. With a, b before
// and b, c after, it reports a as DELETED, compares the two b cards, then reports c as ADDED.
std::vector<ChangeLine> commitChangeLines(std::span<const artifact::FCard> before,
                                          std::span<const artifact::FCard> after) {
  std::vector<ChangeLine> out;
  size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    // The end checks come before the name comparisons, so neither list is indexed past its end
    // once the other still has entries.
    if (j == after.size() || (i < before.size() && before[i].filename < after[j].filename)) {
      out.push_back({kDeleted, before[i].filename});
      ++i;
    } else if (i == before.size() || before[i].filename > after[j].filename) {
      out.push_back({kAdded, after[j].filename});
      ++j;
    } else {
      if (hashOf(before[i]) != hashOf(after[j]) || before[i].mode != after[j].mode)
        out.push_back({kEdited, after[j].filename});
      ++i;
      ++j;
    }
  }
  return out;
}

bool isBlankComment(std::string_view text) { return textutil::trimBlanks(text).empty(); }

CommentSource chooseCommentSource(cli::Arena& arena, cli::Writer& err, const cli::Ambient& amb,
                                  std::optional<std::string_view> message,
                                  std::optional<std::string_view> message_file,
                                  std::optional<std::string_view> editor, bool dry_run,
                                  std::optional<int> root_dir) {
  CommentSource src;
  if (message || message_file) {
    if (message) {
      src.text = *message;
    } else {
      auto bytes = readMessageFile(*message_file);
      if (!bytes) {
        err << "yot commit: cannot read the message file '" << *message_file << "'\n";
        src.kind = CommentSource::Kind::refused;
        src.exit = cli::Exit::failure;
        return src;
      }
      src.text = arena.keep(std::move(*bytes));
    }
    // Only the test trims: the text handed on keeps its surrounding blank space.
    if (isBlankComment(src.text)) {
      err << "yot commit: aborting \xe2\x80\x94 empty check-in message\n";
      src.kind = CommentSource::Kind::refused;
      src.exit = cli::Exit::failure;
      return src;
    }
    src.kind = CommentSource::Kind::given;
    return src;
  }
  // Reached only without -m or -M, so a dry run given a blank message is still refused above.
  if (dry_run) return src;
  // Standard output is not looked at, so redirecting it does not rule out the editor.
  if (editor || editorSettingIsSet(amb, root_dir) || (io::isTerminal(0) && io::isTerminal(2))) {
    src.kind = CommentSource::Kind::editor;
    return src;
  }
  err << "yot commit: a check-in message is required\n"
         "  give one with -m <message>,\n"
         "  run from a terminal to compose it in $EDITOR,\n"
         "  or set an editor: yot settings editor <command>\n"
         "try 'yot commit --help'\n";
  src.kind = CommentSource::Kind::refused;
  src.exit = cli::Exit::usage;
  return src;
}

std::string commentTemplate(std::string_view branch, std::string_view parent,
                            std::span<const ChangeLine> changes) {
  std::string t;
  // The leading line feed leaves an empty first line for the comment, above the '#' lines that
  // stripCommentTemplate drops.
  t += "\n# Enter a check-in comment. Lines starting with '#' are ignored;\n"
       "# an empty comment aborts the commit.\n"
       "#\n";
  t += "# branch: ";
  t += branch;
  t += '\n';
  if (!parent.empty()) {
    t += "# parent: ";
    t += parent.substr(0, 12);
    t += '\n';
  }
  t += "#\n";
  for (const auto& c : changes) {
    t += "# ";
    t += c.word;
    // Pads the word to eight columns so that the paths line up: ADDED gets three spaces, EDITED
    // two and DELETED one.
    if (c.word.size() < 8) t.append(8 - c.word.size(), ' ');
    t += c.path;
    t += '\n';
  }
  return t;
}

std::string stripCommentTemplate(std::string_view bytes) {
  std::string kept;
  size_t start = 0;
  // The bound is inclusive, so text ending in a line feed yields one last empty piece. For "fix\n#
  // x\n" the pieces are "fix", "# x" and "", which leave "fix\n\n" and, once trimmed, "fix".
  while (start <= bytes.size()) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view piece = bytes.substr(start, nl - start);
    if (piece.empty() || piece.front() != '#') {
      kept += piece;
      kept += '\n';
    }
    start = nl + 1;
  }
  return std::string(textutil::trimBlanks(kept));
}

// Once the template is written, no failure path removes it, so whatever was typed and saved stays
// on disk.
std::optional<std::string_view> composeMessageInEditor(
    cli::Arena& arena, int root_dir, std::string_view root_path, cli::Writer& err,
    const cli::Ambient& amb, const logstore::Config* cfg,
    std::optional<std::string_view> editor_override, std::string_view branch,
    std::string_view parent, std::span<const ChangeLine> changes) {
  const std::string file(kCommentFile);
  // The editor sees this process's environment less the sync password.
  std::vector<std::string> env = cli::childEnvironment(amb);

  std::string editor;
  bool chosen = false;
  if (editor_override) {
    editor = std::string(*editor_override);
    chosen = true;
  }
  if (!chosen) {
    auto r = settings::localSetting(root_dir, amb, cfg, settings::Setting::editor);
    if (!r.value.empty()) {
      // The owner check applies only to a command that came from the repository tier. When it
      // reports an owner the run ends here, without falling back to VISUAL or EDITOR.
      if (r.source == settings::Source::repository) {
        if (auto owner = foreignStoreOwner(root_dir)) {
          reportForeignCommand(err, "editor", *owner);
          return std::nullopt;
        }
      }
      editor = std::move(r.value);
      chosen = true;
    }
  }
  for (std::string_view var : {"VISUAL", "EDITOR"}) {
    if (chosen) break;
    if (auto v = amb.env(var)) {
      editor = std::string(*v);
      chosen = true;
    }
  }
  if (!chosen) {
    err << "yot commit: no editor: set $VISUAL or $EDITOR, 'yot settings editor PROG', pass "
           "--editor PROG, or give the comment with -m\n";
    return std::nullopt;
  }

  // Replaces a comment kept from an earlier failed run; that text can be reused only through -M,
  // which opens no editor.
  if (!io::atomicReplace(root_dir, file, commentTemplate(branch, parent, changes), 0666)) {
    err << "yot commit: cannot write " << kCommentFile << "\n";
    return std::nullopt;
  }

  // The template's path reaches the shell as its first positional
  // parameter, so no byte of it is ever read as shell syntax.
  io::SpawnOptions opts;
  // The editor string itself is shell text and may carry arguments: "vi -n" runs as vi -n "$1".
  // The word after the script becomes $0, which makes the path $1.
  opts.argv = {"/bin/sh", "-c", editor + " \"$1\"", "yot-editor",
               std::string(root_path) + "/" + file};
  opts.env = std::move(env);
  opts.cwd = std::string(root_path);
  // Writes out pending messages before the editor starts, as they could otherwise appear late.
  err.flush();
  auto child = io::spawn(opts);
  if (!child) {
    err << "yot commit: cannot start the editor '" << editor << "'\n";
    return std::nullopt;
  }
  auto ending = child->waitEnding();
  if (!ending) {
    err << "yot commit: the editor '" << editor << "' did not finish\n";
    return std::nullopt;
  }
  if (!ending->exited) {
    err << "yot commit: the editor did not exit normally; comment kept in " << kCommentFile << "\n";
    return std::nullopt;
  }
  if (ending->status != 0) {
    err << "yot commit: the editor exited with status " << ending->status << "; comment kept in "
        << kCommentFile << "\n";
    return std::nullopt;
  }

  // Opened again by name, so an editor that saves by replacing the file is read correctly. The
  // size limit counts the '#' lines too.
  auto bytes = io::readRegularAt(root_dir, file, kMessageFileLimit);
  if (!bytes) {
    err << "yot commit: cannot read " << kCommentFile << " back\n";
    return std::nullopt;
  }
  std::string comment = stripCommentTemplate(*bytes);
  if (comment.empty()) {
    err << "yot commit: aborting \xe2\x80\x94 empty check-in message (template kept in "
        << kCommentFile << ")\n";
    return std::nullopt;
  }
  // The returned view needs the arena's copy, because the local string ends with this call.
  return arena.keep(std::move(comment));
}

void settleCommentFile(int root_dir, cli::Exit rc, cli::Streams& streams) {
  // The result of the deletion is ignored: a template that cannot be removed does not change the
  // outcome of a finished commit.
  if (rc == cli::Exit::ok) {
    (void)io::unlinkAt(root_dir, std::string(kCommentFile));
    return;
  }
  streams.err << "yot commit: your comment is kept in " << kCommentFile << "; pass -M "
              << kCommentFile << " to reuse it\n";
}

}  // namespace yot::commit
