/*
 * Remembers how merge conflicts were resolved, reuses those resolutions, and runs the verb that
 * lists, shows and forgets them. An entry begins as pending when replayAtMerge meets a conflict it
 * cannot resolve, and promoteAtCommit gives it a resolution once the working file holds no marker.
 * A later merge with the same path and conflicted bytes then takes that resolution, while
 * dropPendingAtUndo discards the pending entries of an undone merge. The hooks share no state in
 * memory: each loads the list from the root directory, works on it and stores it again. The verb
 * loads the list once and hands it to the chosen action.
 */
#include "cmd/precedent.hpp"

#include <algorithm>
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cli/strict_scan.hpp"

namespace yot::cmd::precedent {

// What "yot precedent --help" and "yot help precedent" print.
extern const std::string_view kPrecedentHelp = R"yot(usage: yot precedent [list | show ID | forget ID | forget --all] [-h|--help]
       yot rerere ...   (the same verb, for people arriving from git)

Reuse a conflict resolution you already authored. When a merge produces a
conflict whose bytes match one remembered here, the remembered resolution
is used instead of writing markers into the working tree.

Precedents live in the LOCAL `.yot-precedent` sidecar: never synced, never
an artifact, invisible to fossil. Losing the file costs one hand
resolution and nothing else, so damage degrades to "no precedents" rather
than failing the merge -- reported, never silent.

A precedent is keyed by the file path and the conflicted bytes together,
which are exact: the conflict envelope carries all three sides. It is also
whole-file, so a file whose OTHER conflict changed will not replay. That
under-fires on purpose; a resolution spliced into a neighbourhood that
moved would be a plausible wrong answer written silently.

A merge run with `--no-precedent` declines replay for that invocation and
behaves exactly as it did before this feature existed. Declining does not
forget: use `forget` for that.

actions:
  list            one line per precedent: id, path, sizes (the default)
  show ID         the conflict a precedent fires on, and its resolution
  forget ID       drop one; the next such merge conflicts normally again
  forget --all    drop every one

ID is a prefix of the id `list` prints. An ambiguous prefix is refused.

options:
  --all       with `forget`, drop every precedent
  -h, --help  show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)

aliases: rerere
)yot";

namespace pr = yot::precedent;

namespace {

constexpr std::string_view kVerb = "precedent";

}  // namespace

// ---- hooks ------------------------------------------------------------------------

ReplayReport replayAtMerge(int root, std::span<update::MergeEntry> entries,
                           std::vector<std::string>& conflicted, bool enabled, cli::Writer& err) {
  ReplayReport report;
  // Returning before the load means that a disabled or conflict-free merge neither reads nor
  // writes the sidecar.
  if (!enabled || conflicted.empty()) return report;
  pr::Loaded loaded;
  // When memory runs out here, `conflicted` has not been touched yet, so the merge goes on with
  // its conflicts as they were.
  if (!cmd::ranWithinMemory([&] { loaded = pr::load(root); })) return report;
  report.damaged = loaded.damaged;
  pr::Precedents& list = loaded.precedents;
  std::vector<std::string> still;
  still.reserve(conflicted.size());
  for (std::string& path : conflicted) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const update::MergeEntry& e) { return e.path == path; });
    // Only a write action has bytes to look up. A path with no entry, or with another action,
    // stays conflicted and is not recorded.
    if (it == entries.end() || it->action.tag != update::MergeAction::Tag::write) {
      still.push_back(std::move(path));
      continue;
    }
    // The key must be taken while the entry still holds the conflicted bytes and `path` has not
    // been moved from; both can change further down.
    const pr::Key k = pr::key(path, it->action.bytes);
    if (const pr::Entry* known = list.find(k)) {
      // Only the bytes are replaced, so the rest of the merge entry stays as the merge planned it.
      // Skipping the push below is what takes the path off the conflict list.
      it->action.bytes = known->resolved;
      ++report.replayed;
      err << "yot merge: " << textutil::escapeControls(path) << " resolved from precedent\n";
      continue;
    }
    (void)cmd::ranWithinMemory([&] {
      // Recording is a side benefit: if memory runs out, the path is still kept as conflicted
      // below and just goes uncounted.
      if (list.recordPending(path, it->action.bytes)) ++report.recorded;
    });
    still.push_back(std::move(path));
  }
  // The caller gets back only the unresolved paths, in their old order: with a, b and c conflicted
  // and b replayed, a and c remain.
  conflicted = std::move(still);
  (void)pr::store(list, root);
  if (report.replayed)
    err << "yot merge: " << report.replayed
        << " file(s) resolved from precedent; 'yot precedent show' to inspect, 'yot precedent "
           "forget' to undo the memory\n";
  return report;
}

// The first test covers a marker at offset 0, which has no line feed before it. The trailing space
// is part of the marker, so "x\n<<<<<<< y" counts, while "x <<<<<<< y" or a bare run of seven
// signs at a line's end does not.
bool hasMarker(std::string_view bytes) {
  static constexpr std::string_view kMarker = "<<<<<<< ";
  return bytes.starts_with(kMarker) || bytes.find("\n<<<<<<< ") != std::string_view::npos;
}

uint64_t promoteAtCommit(int root, std::span<const std::string_view> changed, cli::Writer& err) {
  pr::Loaded loaded;
  if (!cmd::ranWithinMemory([&] { loaded = pr::load(root); })) return 0;
  pr::Precedents& list = loaded.precedents;
  uint64_t learned = 0;
  for (pr::Entry& e : list.entries) {
    // Entries that already have a resolution are skipped, so a commit does not replace what was
    // learned before.
    if (!e.pending) continue;
    if (std::find(changed.begin(), changed.end(), e.path) == changed.end()) continue;
    // Read without following a link anywhere on the way; anything but a
    // regular file of at most 1 GiB is passed over.
    auto content = update::readWorktreeContent(root, e.path);
    if (!content || content->kind != update::WorktreeContent::Kind::content) continue;
    const std::string& bytes = content->content.bytes;
    // A file that still holds a marker is not a resolution; its entry stays pending.
    if (hasMarker(bytes)) continue;
    // The resolution is filed under the key made from the conflicted bytes at merge time, not from
    // the file's present content, because the next merge looks it up by those conflicted bytes.
    if (list.resolve(e.key, bytes)) ++learned;
  }
  // Nothing is written when nothing was learned, and the message appears only after the store
  // succeeded.
  if (learned && pr::store(list, root))
    err << "yot commit: remembered " << learned << " conflict resolution(s) as precedent\n";
  return learned;
}

// The count lives outside the guarded block so that it can be returned after the loaded list is
// gone. The sidecar is rewritten only if an entry was dropped.
uint64_t dropPendingAtUndo(int root, std::span<const std::string_view> paths) {
  size_t dropped = 0;
  (void)cmd::ranWithinMemory([&] {
    pr::Loaded loaded = pr::load(root);
    dropped = loaded.precedents.forgetPending(paths);
    if (dropped) (void)pr::store(loaded.precedents, root);
  });
  return dropped;
}

// ---- the verb ---------------------------------------------------------------------

const pr::Entry* resolveOne(const pr::Precedents& list, std::string_view id, cli::Writer& err) {
  // The result points into `list`, so it must not be used after the list changes. For ids
  // beginning 12ab and 12cd, "12" gives two matches and is refused, while "12a" selects the first.
  // An empty id is a prefix of every id, so it selects an entry only when the list has exactly
  // one.
  const pr::Entry* found = nullptr;
  uint64_t matches = 0;
  for (const pr::Entry& e : list.entries) {
    if (!pr::idOf(e.key).starts_with(id)) continue;
    if (!matches++) found = &e;
  }
  if (matches == 1) return found;
  if (matches == 0)
    err << "yot precedent: no precedent matches '" << id << "'\n";
  else
    err << "yot precedent: '" << id << "' matches " << matches << " precedents; use more characters\n";
  return nullptr;
}

// Output may still be buffered when an action ends, so the exit status waits for the flush: text
// that could not be written turns success into failure.
static cli::Exit flushed(cli::Writer& out) {
  return out.flush() ? cli::Exit::ok : cli::Exit::failure;
}

cli::Exit listAction(const pr::Precedents& list, cli::Writer& out) {
  if (list.entries.empty()) {
    out << "no precedents\n";
    return flushed(out);
  }
  for (const pr::Entry& e : list.entries) {
    // The shortened id can be given back to show or forget, since both accept a prefix.
    out << std::string_view(pr::idOf(e.key)).substr(0, 12) << "  " << e.path;
    if (e.pending)
      out << "  pending (conflicted at merge, not yet resolved)\n";
    else
      out << "  " << uint64_t(e.conflicted.size()) << " conflicted, " << uint64_t(e.resolved.size())
          << " resolved\n";
  }
  return flushed(out);
}

cli::Exit showAction(const pr::Precedents& list, std::optional<std::string_view> id, cli::Streams& s) {
  if (!id) {
    s.err << "yot precedent show: an ID is required\n";
    return cli::Exit::failure;
  }
  const pr::Entry* e = resolveOne(list, *id, s.err);
  if (!e) return cli::Exit::failure;
  // Both texts are written byte for byte, with no line feed added after the resolution.
  s.out << "path: " << e->path << "\n\n--- conflicted ---\n" << e->conflicted << "\n--- resolved ---\n"
        << e->resolved;
  return flushed(s.out);
}

cli::Exit forgetAction(int root, pr::Precedents& list, std::optional<std::string_view> id, bool all,
                       cli::Streams& s) {
  uint64_t dropped = 0;
  if (all) {
    // The contradiction is refused before the list is touched, so a stray ID next to --all drops
    // nothing.
    if (id) {
      s.err << "yot precedent forget: --all takes no ID\n";
      return cli::Exit::failure;
    }
    dropped = list.forgetAll();
  } else {
    if (!id) {
      s.err << "yot precedent forget: an ID is required (or --all)\n";
      return cli::Exit::failure;
    }
    const pr::Entry* e = resolveOne(list, *id, s.err);
    if (!e) return cli::Exit::failure;
    // The key is copied first because `e` points into the list that the next call shrinks.
    const pr::Key k = e->key;
    list.forget(k);
    dropped = 1;
  }
  // Until this store succeeds the change exists only in memory, so success is reported after it.
  if (!pr::store(list, root)) {
    s.err << "yot precedent: cannot write " << pr::kFileName << ": input/output error\n";
    return cli::Exit::failure;
  }
  if (all)
    s.out << "forgot " << dropped << " precedent(s)\n";
  else
    s.out << "forgot 1 precedent\n";
  return flushed(s.out);
}

cli::Exit runPrecedent(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  enum class Action : uint8_t { none, list, show, forget };
  Action action = Action::none;
  std::optional<std::string_view> id;
  bool all = false, help = false;
  // Help and the first fault each end the scan at once; every word that
  // begins with "-" is an option, "--" and "-" too.
  cli::FirstFault<cli::UsageKind> fault;
  const cli::FlagSpec table[] = {{"--help", "-h", &help}, {"--all", std::nullopt, &all}};
  auto operand = [&](std::string_view w) {
    if (w.starts_with("-")) {
      fault(cli::UsageKind::unknown_option, w);
    } else if (action == Action::none && (w == "list" || w == "show" || w == "forget")) {
      // Only the first action word counts as one. In "show list", `action` is already set when
      // "list" arrives, so it becomes the ID.
      action = w == "list" ? Action::list : w == "show" ? Action::show : Action::forget;
    } else {
      // A second ID is turned down by returning false, as with the last word of "show ab cd".
      if (id) return false;
      id = w;
    }
    return true;
  };
  cli::scanStrict(args, table, help, fault, operand);
  if (help) {
    s.out << kPrecedentHelp;
    return flushed(s.out);
  }
  if (fault) return cli::usageError(s.err, kVerb, *fault.kind, fault.word);
  auto root = cli::discoverRoot();
  if (!root) return cmd::reportNoCheckout(s.err);
  pr::Loaded loaded = pr::load(root->dir.get());
  // Damage is only a warning: the action still runs on the loaded list, so a plain listing can
  // still end in success.
  if (loaded.damaged)
    s.err << "yot precedent: the .yot-precedent sidecar was unreadable and has been treated as empty; "
             "remembered resolutions are gone, nothing else is affected\n";
  switch (action) {
    case Action::none:
    case Action::list: return listAction(loaded.precedents, s.out);
    case Action::show: return showAction(loaded.precedents, id, s);
    case Action::forget: return forgetAction(root->dir.get(), loaded.precedents, id, all, s);
  }
  // Each enumerator returns inside the switch; this line gives the function a result on the
  // remaining path.
  return cli::Exit::failure;
}

}  // namespace yot::cmd::precedent
