// The landing actions that merge: accept, which lands a branch on its
// target (in the user's checkout, or with -R on the store), and update,
// which merges the target into the branch on the store.
//
// Merging on the store goes through a temporary working area beside the
// repository, a checkout of its own whose store location names the
// repository: only the paths both sides changed are materialised, and the
// merge and commit verbs run there against the real store.
//
// The outcome of an accept is several separate appends (the merge
// check-in, the outcome tag, the accepted reply, the closed tag, the
// target replies of stacked landings). Each names the check-in it means by
// its full name, read once, so that a push arriving meanwhile is neither
// swept in nor tagged; a failure stops the sequence and says what was left
// undone.
#include <array>
#include <cerrno>
#include <memory>
#include <utility>
#include <variant>

#include "base/io.hpp"
#include "base/textutil.hpp"
#include "cmd/landing_steps.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/report.hpp"
#include "model/repository.hpp"
#include "model/storelog.hpp"
#include "records/landing.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "worktree/merge.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::landing::detail {

namespace {

namespace L = yot::landing;
using cli::Exit;
using textutil::escapeControls;
using Rid = repository::Repository::Rid;

// The cone member of a merge whose sides changed disjoint paths: it names
// no file, so nothing is materialised.
constexpr std::string_view kNoOverlap = "__yot_landing_no_overlap__";
// The lock a working area holds for its whole life, inside it.
constexpr std::string_view kWorkLock = ".yot-tmp-landing-lock";

std::string_view shortOf(std::string_view id) { return L::abbrev(id); }

// A standard output that keeps what a called verb writes away from ours.
struct Quiet {
  std::string sink;
  cli::Writer out{&sink};
  cli::Streams s;
  explicit Quiet(cli::Writer& err) : s{out, err} {}
};

// ---- the working area --------------------------------------------------------------

// The temporary checkout of one merge on the store. It lives inside the
// repository directory (`parent`, borrowed) under `name`, holds the lock
// file locked until it is destroyed, and is removed by `destroy`.
struct Work {
  std::string abs;   // the repository directory's absolute path, "/" and `name`
  std::string name;  // kWorkPrefix and the first 12 characters of the landing's id
  io::Fd dir;        // the area
  io::Fd lock;       // kWorkLock inside it, locked
  int parent = -1;
  // The INTO tip's contents its aggregate check read, for the merge
  // check-in's R card, which holds most of the same files.
  update::KeptContents kept;

  Work() = default;
  Work(Work&& o) noexcept
      : abs(std::move(o.abs)), name(std::move(o.name)), dir(std::move(o.dir)), lock(std::move(o.lock)),
        parent(std::exchange(o.parent, -1)), kept(std::move(o.kept)) {}
  Work& operator=(Work&&) = delete;
  ~Work() { destroy(); }

  // The area as the merge and commit verbs take it.
  std::optional<commit::NamedCheckout> named() const {
    auto fd = io::openAt(dir.get(), ".", io::read_only | io::directory);
    if (!fd) return std::nullopt;
    return commit::NamedCheckout{abs, std::move(*fd), &kept};
  }
  // Deletes the area, then lets its lock go: no other run can take the
  // name for a leftover while the tree is being removed.
  void destroy() {
    if (parent < 0) return;
    (void)io::removeTreeAt(parent, name);
    dir = io::Fd();
    lock = io::Fd();
    parent = -1;
  }
};

enum class Clear : uint8_t { cleared, busy, in_the_way };

// Removes what a killed run left at `name`: only a working area of this
// store (its checkout record names `store_abs`) or an empty directory.
// A live area of another run holds its lock and is left alone.
Clear clearLeftover(int parent, const std::string& name, std::string_view store_abs) {
  auto st = io::statAt(parent, name, false);
  if (!st) return Clear::cleared;
  if (!st->isDirectory()) return Clear::in_the_way;
  auto dir = io::openAt(parent, name, io::read_only | io::directory | io::no_follow);
  if (!dir) return Clear::in_the_way;
  io::Fd lock;
  if (auto f = io::openRegularAt(dir->get(), std::string(kWorkLock), io::read_write | io::no_follow)) {
    if (!io::lock(f->get(), io::LockMode::exclusive_try)) return Clear::busy;
    lock = std::move(*f);
  }
  bool ours = false;
  if (auto loc = checkout::readSectionAlloc(dir->get(), checkout::SectionTag::store_location); loc && *loc)
    ours = **loc == store_abs;
  if (!ours) {
    // An area killed before it wrote its record holds at most its lock.
    auto names = io::listDir(dir->get());
    if (!names) return Clear::in_the_way;
    ours = names->empty() || (names->size() == 1 && names->front() == kWorkLock);
  }
  if (!ours) return Clear::in_the_way;
  return io::removeTreeAt(parent, name) ? Clear::cleared : Clear::in_the_way;
}

// Checks the aggregate of the INTO tip `into_tip` once, keeping the
// contents it reads in the area for the merge's commit, and records a match
// among the area's proofs so that materialising the tip does not read them
// all again. Anything but a match is left to the materialisation, which
// checks again and fails as it would have.
void proveInto(Work& w, const logstore::LogStore& log, std::string_view into_tip) {
  std::array<uint8_t, 32> raw{};
  auto len = update::decodeValidatedName(into_tip, raw);
  if (!len) return;
  auto plan = update::buildPlan(log, into_tip, nullptr);
  if (!plan || !plan->r_checksum) return;
  auto v = update::checkPlanAggregate(log, *plan, &w.kept);
  if (!v || *v != update::AggregateVerdict::matched) return;
  update::AggregateProofs proofs = update::AggregateProofs::load(w.dir.get());
  proofs.add(std::string_view(reinterpret_cast<const char*>(raw.data()), *len));
  proofs.store(w.dir.get());
}

// Builds the working area over the INTO tip with `members` as its cone,
// reading the store through `repo`, the open that resolved the tip; none
// after saying why, with nothing left behind.
std::optional<Work> ephemeralCheckout(cli::Streams& s, int parent, std::string_view parent_abs,
                                      std::string_view into_tip, std::span<const std::string_view> members,
                                      std::string_view id, repository::Repository& repo) {
  Work w;
  w.name = std::string(kWorkPrefix).append(shortOf(id));
  w.abs = std::string(parent_abs).append("/").append(w.name);
  const std::string store_abs(parent_abs);
  auto busy = [&] {
    s.err << kPre << "another accept or update of " << shortOf(id) << " is running\n";
    return std::nullopt;
  };
  switch (clearLeftover(parent, w.name, store_abs)) {
    case Clear::cleared: break;
    case Clear::busy: return busy();
    case Clear::in_the_way:
      s.err << kPre << "'" << escapeControls(w.name) << "' is in the way of the working area; move it\n";
      return std::nullopt;
  }
  auto made = io::mkdirAt(parent, w.name, 0777);
  if (!made) {
    if (made.error().code == EEXIST) return busy();
    s.err << kPre << "cannot create a working area beside the repository\n";
    return std::nullopt;
  }
  w.parent = parent;  // from here on the destructor removes the area
  auto cannotCreate = [&] {
    s.err << kPre << "cannot create a working area beside the repository\n";
    return std::nullopt;
  };
  auto dir = io::openAt(parent, w.name, io::read_only | io::directory | io::no_follow);
  if (!dir) return cannotCreate();
  w.dir = std::move(*dir);
  auto lock = io::openRegularAt(w.dir.get(), std::string(kWorkLock),
                                io::read_write | io::create | io::exclusive | io::no_follow, 0600);
  if (!lock) return cannotCreate();
  if (!io::lock(lock->get(), io::LockMode::exclusive_try)) {
    w.parent = -1;  // another run took the name meanwhile: its area stays
    return busy();
  }
  w.lock = std::move(*lock);
  // The name must still be this directory: a run that cleared it as a
  // leftover between the mkdir and the lock has removed it.
  auto here = io::statAt(parent, w.name, false);
  auto mine = io::fstat(w.dir.get());
  if (!here || !mine || here->ino != mine->ino || here->dev != mine->dev) {
    w.parent = -1;
    return cannotCreate();
  }

  checkout::CheckoutState fresh;
  fresh.branch = "trunk";
  if (!checkout::writeFresh(w.dir.get(), fresh) ||
      !checkout::updateSections(w.dir.get(), {{std::string_view(store_abs), checkout::SectionTag::store_location}})) {
    s.err << kPre << "cannot write the working area\n";
    return std::nullopt;
  }
  auto cone = cone::Cone::init(members, {});
  if (!cone) {
    s.err << kPre << "cannot scope the working area\n";
    return std::nullopt;
  }
  auto log = repo.logStore();
  if (!log) {
    s.err << kPre << "cannot read the repository\n";
    return std::nullopt;
  }
  proveInto(w, **log, into_tip);
  if (!update::applyCheckinWith(w.dir.get(), **log, into_tip, update::ManifestOpt::inherit(),
                                update::SparseOpt::set(std::move(*cone)), &repo, nullptr)) {
    s.err << kPre << "cannot materialize the target for the merge\n";
    return std::nullopt;
  }
  return w;
}

// ---- merging on the store -----------------------------------------------------------

struct Written {
  std::string name;  // the full name of the merge check-in
};
struct UpToDate {};
struct Unrelated {};
struct Conflicts {};
struct Failure {};
using MergeOnStore = std::variant<Written, UpToDate, Unrelated, Conflicts, Failure>;

// What one merge on the store is asked to do.
struct StoreMerge {
  std::string_view author, message;
  std::string_view into, from;  // names: the branch merged into, the check-in merged
  std::string_view label;       // the merge's word in the messages
  std::string_view verb;        // "accept" or "update", for the advice
};

// The full name of the check-in `name` resolves to now, read quietly;
// none when it does not resolve.
std::optional<std::string> tipOf(const cli::Ambient& ambient, std::string_view name) {
  repository::Repository repo;
  cli::Root root;
  std::string ignored;
  cli::Writer quiet(&ignored);
  cli::Streams q{quiet, quiet};
  if (cmd::openRepo(q, kVerb, ambient.repo(), false, true, repo, root) != Exit::ok) return std::nullopt;
  auto rid = repo.resolve(name);
  if (!rid) return std::nullopt;
  return std::string(repo.hashOf(*rid));
}

// The version the checkout record of `root` holds; empty when none.
std::string recordedVersion(int root) {
  auto rec = checkout::read(root);
  if (!rec || !*rec) return {};
  return (*rec)->version;
}

// An open of the repository that a later step of the same run reuses
// instead of opening again, while the store is still the file it was just
// before the open, at the same size and time: nothing was appended or
// swapped in meanwhile, so what the open read is still the store's.
struct Seen {
  repository::Repository repo;
  cli::Root root;
  std::optional<io::Stat> store;  // the store file before the open

  static std::optional<io::Stat> storeFile(const cli::Root& r) {
    auto f = storelog::openStoreRead(r.dir.get(), r.store_at);
    if (!f) return std::nullopt;
    auto st = io::fstat(f->fd.get());
    if (!st) return std::nullopt;
    return *st;
  }
  bool current() const {
    if (!store) return false;
    auto now = storeFile(root);
    return now && now->dev == store->dev && now->ino == store->ino && now->size == store->size &&
           now->mtime_sec == store->mtime_sec && now->mtime_nsec == store->mtime_nsec;
  }
};

// Opens the repository `ambient` names; none after the reason was printed.
std::unique_ptr<Seen> openSeen(cli::Streams& s, std::optional<std::string_view> repo_value) {
  auto seen = std::make_unique<Seen>();
  if (auto r = cli::resolveRoot(repo_value)) seen->store = Seen::storeFile(*r);
  if (cmd::openRepo(s, kVerb, repo_value, false, true, seen->repo, seen->root) != Exit::ok) return nullptr;
  return seen;
}

// The same without a word: a failure is left to the step that needs the
// open, which opens again and says why.
std::unique_ptr<Seen> openSeenQuietly(std::optional<std::string_view> repo_value) {
  std::string ignored;
  cli::Writer quiet(&ignored);
  cli::Streams q{quiet, quiet};
  return openSeen(q, repo_value);
}

// What an earlier look at the repository found, for a merge on the store
// that would look again: the open, and its probe of the same two tips when
// it made one.
struct Prior {
  std::unique_ptr<Seen> seen;
  const merge::Probe* probe = nullptr;
};

// What the first look at the repository found.
struct Looked {
  std::string tip;         // the branch tip's full name
  std::string target_tip;  // the target tip's full name
  merge::Mergeability::Kind verdict = merge::Mergeability::Kind::clean;
  merge::Probe probe;          // of the branch into the target
  std::unique_ptr<Seen> seen;  // the open it was read through, for the next step
};

MergeOnStore mergeOnStore(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, const L::Landing& l,
                          const StoreMerge& m, Prior prior = {}) {
  std::string into_tip, from_tip;
  std::vector<std::string> both;
  io::Fd held;
  cli::Root root;
  int parent = -1;
  // The look before this one read the same store and probed the same
  // tips: while nothing was appended since, its open and probe stand. The
  // open serves the working area's build too, and goes before the merge.
  const bool reused = prior.seen && prior.seen->current();
  std::unique_ptr<Seen> seen = reused ? std::move(prior.seen) : openSeen(s, ambient.repo());
  if (!seen) return Failure{};
  {
    prior.seen.reset();
    repository::Repository& repo = seen->repo;
    root = std::move(seen->root);
    parent = root.dir.get();
    if (root.store_at == checkout::StoreAt::location) {
      auto dir = storelog::storeDirOfRoot(root.dir.get(), held);
      if (!dir) {
        s.err << kPre << "cannot read the repository\n";
        return Failure{};
      }
      parent = *dir;
    }
    auto into = repo.resolve(m.into);
    if (!into) {
      s.err << kPre << "'" << escapeControls(m.into) << "' not found\n";
      return Failure{};
    }
    auto from = repo.resolve(m.from);
    if (!from) {
      s.err << kPre << "'" << escapeControls(m.from) << "' not found\n";
      return Failure{};
    }
    std::optional<merge::Probe> probe;
    if (reused && prior.probe) {
      probe = *prior.probe;
    } else if (auto fresh = merge::probeMergeability(repo, *into, *from)) {
      probe = std::move(*fresh);
    } else {
      s.err << kPre << "cannot read the repository\n";
      return Failure{};
    }
    using K = merge::Mergeability::Kind;
    switch (probe->verdict.kind) {
      case K::up_to_date: return UpToDate{};
      case K::unrelated: return Unrelated{};
      case K::conflicts:
        s.err << kPre << m.label << " does not merge cleanly into '" << escapeControls(m.into)
              << "'; nothing was written\n";
        for (const std::string& p : probe->verdict.paths) s.err << kPre << "conflict " << escapeControls(p) << '\n';
        s.err << kPre << "merge the target into the branch from a checkout, resolve, and push\n";
        return Conflicts{};
      case K::clean: break;
    }
    if (probe->both_modified.size() > cone::kMaxEntries) {
      s.err << kPre << static_cast<uint64_t>(probe->both_modified.size()) << " files changed on both sides, past the "
            << static_cast<uint64_t>(cone::kMaxEntries) << "-member cone bound; " << m.verb
            << " this from a checkout\n";
      return Failure{};
    }
    into_tip = repo.hashOf(*into);
    from_tip = repo.hashOf(*from);
    both = std::move(probe->both_modified);
  }
  auto parent_abs = io::directoryPath(parent);
  if (!parent_abs) {
    s.err << kPre << "cannot create a working area beside the repository\n";
    return Failure{};
  }
  std::vector<std::string_view> members(both.begin(), both.end());
  if (members.empty()) members.push_back(kNoOverlap);
  auto work = ephemeralCheckout(s, parent, *parent_abs, into_tip, members, l.id, seen->repo);
  seen.reset();
  if (!work) return Failure{};
  auto named = work->named();
  if (!named) {
    s.err << kPre << "cannot create a working area beside the repository\n";
    return Failure{};
  }

  {
    Quiet q(s.err);
    const std::string_view args[] = {from_tip, "--no-sync"};
    if (calls.merge(args, q.s, ambient, &*named) != Exit::ok) {
      s.err << kPre << m.label << " failed to merge; nothing was written\n";
      return Failure{};
    }
  }
  {
    Quiet q(s.err);
    const std::string_view args[] = {"-m", m.message, "--user", m.author, "--no-sync"};
    if (calls.commit(args, q.s, ambient, &*named) != Exit::ok) {
      // The commit verb can fail after its check-in is durable: the
      // area's record, or else INTO's tip, tells.
      std::string recorded = recordedVersion(work->dir.get());
      if (recorded == into_tip) recorded = tipOf(ambient, m.into).value_or(into_tip);
      if (recorded != into_tip && !recorded.empty()) {
        s.err << kPre << "the merge was recorded as " << recorded.substr(0, 12) << ", but the commit did not finish; "
              << (m.verb == "accept" ? "run accept again to settle the landing" : "the updated reply was not written")
              << '\n';
      } else {
        s.err << kPre << "the merge did not commit; nothing was written\n";
      }
      return Failure{};
    }
  }
  std::string merged = recordedVersion(work->dir.get());
  work->destroy();
  if (merged.empty() || merged == into_tip) {
    s.err << kPre << "the merge did not commit; nothing was written\n";
    return Failure{};
  }
  return Written{std::move(merged)};
}

// ---- accept -------------------------------------------------------------------------

// Refuses a landing whose target is the branch of another landing:
// stacked on an open one, or aimed at one already settled.
bool refuseIfStacked(cli::Streams& s, std::span<const L::Landing> landings, const L::Landing& l) {
  const L::Landing* its = nullptr;
  for (const L::Landing& m : landings)
    if (m.id != l.id && m.branch == l.target) {
      its = &m;
      break;
    }
  if (!its) return false;
  const std::string_view me = shortOf(l.id), other = shortOf(its->id);
  const std::string target = escapeControls(l.target), its_target = escapeControls(its->target);
  switch (its->state) {
    case L::State::open:
      s.err << kPre << me << " lands on '" << target << "', which has its own open landing " << other << '\n'
            << kPre << "land " << other << " first, or retarget this one with 'yot landing retarget " << me
            << " --to BRANCH'\n";
      break;
    case L::State::accepted:
      s.err << kPre << me << " lands on '" << target << "', which already landed (" << other << ")\n"
            << kPre << "retarget it with 'yot landing retarget " << me << " --to " << its_target << "'\n";
      break;
    case L::State::rejected:
      s.err << kPre << me << " lands on '" << target << "', whose landing " << other << " was rejected\n"
            << kPre << "landing here would put this work on a branch nobody will land;\n"
            << kPre << "retarget it with 'yot landing retarget " << me << " --to " << its_target << "'\n";
      break;
  }
  return true;
}

// Refuses a target that someone other than the opener and the accepting
// user redirected, unless `--to` confirms it; `--to` naming another target
// refuses too.
bool refuseRedirected(cli::Streams& s, const L::Landing& l, std::string_view author,
                      std::optional<std::string_view> to) {
  const std::string_view me = shortOf(l.id);
  if (to) {
    if (*to == l.target) return false;
    s.err << kPre << me << " lands on '" << escapeControls(l.target) << "', not '" << escapeControls(*to)
          << "'; nothing was written\n";
    return true;
  }
  if (l.retarget_author.empty() || l.retarget_author == l.author || l.retarget_author == author) return false;
  const std::string target = escapeControls(l.target);
  s.err << kPre << me << " was retargeted to '" << target << "' by " << escapeControls(l.retarget_author) << " at "
        << escapeControls(l.retarget_stamp) << "; accept it with '--to " << target << "' to confirm\n";
  return true;
}

// Runs the tag verb with "add" "--raw" NAME CHECKIN [VALUE].
bool rawTag(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, std::string_view name,
            std::string_view checkin, std::optional<std::string_view> value) {
  Quiet q(s.err);
  std::vector<std::string_view> args{"add", "--raw", name, checkin};
  if (value) args.push_back(*value);
  return calls.tag(args, q.s, ambient) == Exit::ok;
}

// Closes the landed branch at TIP, the tip that landed.
void closeLandedBranch(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, const L::Landing& l,
                       std::string_view tip) {
  if (rawTag(s, ambient, calls, "closed", tip, std::nullopt)) return;
  s.err << kPre << "'" << escapeControls(l.branch) << "' landed but stayed an open leaf; close it with 'yot tag add "
        << "--raw closed " << tip << "'\n";
}

// Points the landings stacked on the landed branch at its target.
void retargetChildren(cli::Streams& s, const cli::Ambient& ambient, Calls& calls,
                      std::span<const L::Landing> landings, const L::Landing& l, std::string_view author,
                      std::optional<std::string_view> mimetype) {
  uint64_t written = 0;
  const std::string target = escapeControls(l.target);
  for (const L::Landing* child : L::stackedOn(landings, l.branch)) {
    if (child->id == l.id || child->target == l.target) continue;
    std::string body = "yot-landing-target: ";
    body.append(l.target).append("\n");
    if (calls.reply(s, ambient, author, child->id, child->id, body, mimetype)) {
      ++written;
      continue;
    }
    const std::string_view cs = shortOf(child->id);
    s.err << kPre << cs << " still lands on '" << escapeControls(child->target)
          << "'; retarget it with 'yot landing retarget " << cs << " --to " << target << "'\n";
  }
  if (written) s.out << "retargeted " << written << " stacked landing(s) onto '" << target << "'\n";
}

// The accepted reply, the report, the closing and the retargeting, after
// the outcome tag is written.
Exit finishAccept(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, const Picked& p, std::string_view tip,
                  std::string_view body, std::string_view suffix, std::optional<std::string_view> mimetype,
                  std::string_view landed) {
  const L::Landing& l = p.landing();
  if (!calls.reply(s, ambient, p.author, l.id, l.id, body, mimetype)) {
    s.err << kPre << "landed as " << landed.substr(0, 12)
          << ", but the accepted reply was not written; run accept again to settle the landing\n";
    return Exit::failure;
  }
  s.out << "accepted " << shortOf(l.id) << ' ' << escapeControls(l.branch) << " -> " << escapeControls(l.target)
        << suffix << '\n';
  closeLandedBranch(s, ambient, calls, l, tip);
  retargetChildren(s, ambient, calls, p.folded.landings, l, p.author, mimetype);
  return Exit::ok;
}

std::string acceptedBody(std::string_view message) {
  std::string body = "yot-landing-state: accepted\n\n";
  body.append(message).append("\n");
  return body;
}

// The branch is in the target already: tag the target tip that contains
// it, settle the thread, close the branch.
Exit settleAlreadyIn(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, const Picked& p,
                     std::string_view tip, std::string_view target_tip, std::optional<std::string_view> mimetype) {
  const L::Landing& l = p.landing();
  if (!rawTag(s, ambient, calls, "landing", target_tip, l.id)) {
    s.err << kPre << "the branch is already in the target, but the outcome tag failed\n";
    return Exit::failure;
  }
  std::string message = "'";
  message.append(l.branch).append("' was already contained in '").append(l.target).append("'; nothing to merge.");
  return finishAccept(s, ambient, calls, p, tip, acceptedBody(message), " (already contained; nothing to merge)",
                      mimetype, target_tip);
}

Exit acceptBare(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, const Picked& p, Looked& look,
                std::string_view message, std::optional<std::string_view> mimetype) {
  const L::Landing& l = p.landing();
  const std::string_view tip = look.tip;
  const StoreMerge m{p.author, message, l.target, tip, shortOf(l.id), "accept"};
  const MergeOnStore outcome = mergeOnStore(s, ambient, calls, l, m, Prior{std::move(look.seen), &look.probe});
  if (const auto* w = std::get_if<Written>(&outcome)) {
    if (!rawTag(s, ambient, calls, "landing", w->name, l.id)) {
      s.err << kPre << "landed, but the outcome tag failed\n";
      return Exit::failure;
    }
    return finishAccept(s, ambient, calls, p, tip, acceptedBody(message), "", mimetype, w->name);
  }
  if (std::holds_alternative<UpToDate>(outcome)) {
    s.err << kPre << "'" << escapeControls(l.branch) << "' is already contained in '" << escapeControls(l.target)
          << "'; nothing to land\n";
    return Exit::failure;
  }
  if (std::holds_alternative<Unrelated>(outcome)) {
    s.err << kPre << "'" << escapeControls(l.branch) << "' and '" << escapeControls(l.target)
          << "' share no common ancestor\n";
    return Exit::failure;
  }
  if (std::holds_alternative<Conflicts>(outcome)) return Exit::conflicts;
  return Exit::failure;
}


std::optional<Looked> lookAt(cli::Streams& s, const cli::Ambient& ambient, const L::Landing& l,
                             std::optional<std::string_view> expect_tip, Exit& rc, std::unique_ptr<Seen> early) {
  rc = Exit::failure;
  auto seen = early && early->current() ? std::move(early) : openSeen(s, ambient.repo());
  if (!seen) return std::nullopt;
  repository::Repository& repo = seen->repo;
  auto target = repo.resolve(l.target);
  if (!target) {
    s.err << kPre << "target '" << escapeControls(l.target) << "' not found\n";
    return std::nullopt;
  }
  auto branch = repo.resolve(l.branch);
  if (!branch) {
    s.err << kPre << "branch '" << escapeControls(l.branch) << "' not found\n";
    return std::nullopt;
  }
  Looked out;
  out.tip = repo.hashOf(*branch);
  out.target_tip = repo.hashOf(*target);
  if (expect_tip) {
    auto named = repo.resolve(*expect_tip);
    if (!named) {
      s.err << kPre << "--expect-tip '" << escapeControls(*expect_tip) << "' names no check-in\n";
      return std::nullopt;
    }
    if (*named != *branch) {
      s.err << kPre << "branch " << escapeControls(l.branch) << " is at " << out.tip << ", not "
            << escapeControls(*expect_tip) << "; nothing was written\n";
      rc = Exit::stale_tip;
      return std::nullopt;
    }
  }
  auto probe = merge::probeMergeability(repo, *target, *branch);
  if (!probe) {
    s.err << kPre << "cannot read the repository\n";
    return std::nullopt;
  }
  out.verdict = probe->verdict.kind;
  out.probe = std::move(*probe);
  out.seen = std::move(seen);
  return out;
}

// The checkout accept works in: on the target's tip, with nothing
// uncommitted; none after saying why.
std::optional<cli::Root> checkoutForAccept(cli::Streams& s, const L::Landing& l, std::string_view target_tip,
                                           std::unique_ptr<Seen> seen) {
  if (!seen || !seen->current()) seen = openSeen(s, std::nullopt);
  if (!seen) return std::nullopt;
  repository::Repository& repo = seen->repo;
  cli::Root root = std::move(seen->root);
  const auto current = repo.currentCheckoutRid();
  if (!current) {
    s.err << kPre << "accept works in a checkout\n";
    return std::nullopt;
  }
  const std::string_view on = repo.branchOf(*current);
  if (on != l.target) {
    s.err << kPre << "this checkout is on '" << escapeControls(on) << "'; " << shortOf(l.id) << " lands on '"
          << escapeControls(l.target) << "' \u2014 update first\n";
    return std::nullopt;
  }
  if (repo.hashOf(*current) != target_tip) {
    s.err << kPre << "this checkout is behind the tip of '" << escapeControls(l.target) << "' \u2014 update first\n";
    return std::nullopt;
  }
  bool dirty = true;
  if (auto rec = checkout::read(root.dir.get()); rec && *rec) {
    const checkout::CheckoutState& r = **rec;
    if (r.merge_parent.empty() && r.special_op.empty() && r.in_progress.empty()) {
      auto log = repo.logStore();
      dirty = !log || !update::requireCleanTree(root.dir.get(), **log);
    }
  }
  if (dirty) {
    s.err << kPre << "this checkout has uncommitted changes; commit or stash them, then accept\n";
    return std::nullopt;
  }
  return root;
}

Exit acceptInCheckout(cli::Streams& s, const cli::Ambient& ambient, Calls& calls, const Picked& p, Looked& look,
                      std::string_view message, std::optional<std::string_view> mimetype) {
  const L::Landing& l = p.landing();
  const std::string_view me = shortOf(l.id);
  auto root = checkoutForAccept(s, l, look.target_tip, std::move(look.seen));
  if (!root) return Exit::failure;
  {
    Quiet q(s.err);
    const std::string_view args[] = {look.tip};
    if (calls.merge(args, q.s, ambient, nullptr) != Exit::ok) {
      s.err << kPre << me << " did not merge cleanly; resolve and commit, then accept again\n";
      return Exit::failure;
    }
  }
  const std::string before = recordedVersion(root->dir.get());
  {
    Quiet q(s.err);
    const std::string_view args[] = {"-m", message, "--user", p.author};
    if (calls.commit(args, q.s, ambient, nullptr) != Exit::ok) {
      const std::string after = recordedVersion(root->dir.get());
      std::string tip = tipOf(ambient, l.target).value_or(before);
      if (after != before && !after.empty()) tip = after;
      if (tip != before && !tip.empty())
        s.err << kPre << "the merge was recorded as " << tip.substr(0, 12)
              << ", but the commit did not finish; run accept again to settle the landing\n";
      else
        s.err << kPre << "the merge is in the working tree but the commit failed; commit it yourself, then accept "
                         "again\n";
      return Exit::failure;
    }
  }
  const std::string merged = recordedVersion(root->dir.get());
  if (merged.empty() || merged == before) {
    s.err << kPre << "the merge is in the working tree but the commit failed; commit it yourself, then accept "
                     "again\n";
    return Exit::failure;
  }
  if (!rawTag(s, ambient, calls, "landing", merged, l.id)) {
    s.err << kPre << "merged and committed, but the outcome tag failed\n";
    return Exit::failure;
  }
  return finishAccept(s, ambient, calls, p, look.tip, acceptedBody(message), "", mimetype, merged);
}

}  // namespace

Exit acceptLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o, Calls& calls) {
  const auto id = o.id();
  if (!id) {
    s.err << kPre << "accept needs a landing id\n";
    return Exit::usage;
  }
  // One open serves the fold and the look at the tips.
  auto early = openSeenQuietly(ambient.repo());
  const auto picked = authorAndLanding(s, ambient, o, *id, early ? &early->repo : nullptr);
  if (!picked) return Exit::failure;
  const L::Landing& l = picked->landing();
  if (settledSay(s, l)) return Exit::failure;
  if (refuseRedirected(s, l, picked->author, o.to)) return Exit::failure;
  if (refuseIfStacked(s, picked->folded.landings, l)) return Exit::failure;

  Exit rc = Exit::failure;
  auto look = lookAt(s, ambient, l, o.expect_tip, rc, std::move(early));
  if (!look) return rc;
  using K = merge::Mergeability::Kind;
  if (look->verdict != K::clean && look->verdict != K::conflicts) look->seen.reset();
  if (look->verdict == K::up_to_date)
    return settleAlreadyIn(s, ambient, calls, *picked, look->tip, look->target_tip, o.mimetype);
  if (look->verdict == K::unrelated) {
    s.err << kPre << "'" << escapeControls(l.branch) << "' and '" << escapeControls(l.target)
          << "' share no common ancestor\n";
    return Exit::failure;
  }
  std::string message = o.message ? std::string(*o.message) : "land " + l.branch;
  if (ambient.repo_override) return acceptBare(s, ambient, calls, *picked, *look, message, o.mimetype);
  return acceptInCheckout(s, ambient, calls, *picked, *look, message, o.mimetype);
}

// ---- update -------------------------------------------------------------------------

Exit updateLanding(cli::Streams& s, const cli::Ambient& ambient, const Options& o, Calls& calls) {
  const auto id = o.id();
  if (!id) {
    s.err << kPre << "update needs a landing id\n";
    return Exit::usage;
  }
  // One open serves the fold and the merge's look at the tips.
  auto early = openSeenQuietly(ambient.repo());
  const auto picked = authorAndLanding(s, ambient, o, *id, early ? &early->repo : nullptr);
  if (!picked) return Exit::failure;
  const L::Landing& l = picked->landing();
  if (settledSay(s, l)) return Exit::failure;
  const std::string message = o.message ? std::string(*o.message) : "update " + l.branch + " from " + l.target;
  const std::string label = "'" + escapeControls(l.target) + "'";
  const StoreMerge m{picked->author, message, l.branch, l.target, label, "update"};
  const MergeOnStore outcome = mergeOnStore(s, ambient, calls, l, m, Prior{std::move(early), nullptr});
  const std::string branch = escapeControls(l.branch), target = escapeControls(l.target);
  if (const auto* w = std::get_if<Written>(&outcome)) {
    std::string body = "yot-landing-updated: ";
    body.append(w->name).append("\n\n").append(message).append("\n");
    auto name = calls.reply(s, ambient, picked->author, l.id, l.id, body, o.mimetype);
    if (!name) return Exit::failure;
    s.out << "updated " << shortOf(l.id) << ' ' << branch << " <- " << target << ' ' << w->name.substr(0, 12) << '\n'
          << *name << '\n';
    return Exit::ok;
  }
  if (std::holds_alternative<UpToDate>(outcome)) {
    s.out << "'" << branch << "' already contains '" << target << "'; nothing to do\n";
    return Exit::ok;
  }
  if (std::holds_alternative<Unrelated>(outcome)) {
    s.err << kPre << "'" << branch << "' and '" << target << "' share no common ancestor\n";
    return Exit::failure;
  }
  if (std::holds_alternative<Conflicts>(outcome)) return Exit::conflicts;
  return Exit::failure;
}

}  // namespace yot::cmd::landing::detail
