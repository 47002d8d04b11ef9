// The scan of the working tree against its current check-in.
#include <algorithm>

#include "base/digest.hpp"
#include "workspace/checkout.hpp"
#include "workspace/control_paths.hpp"
#include "worktree/status_preload.hpp"
#include "worktree/update.hpp"

namespace yot::update {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

bool execBits(const io::Stat& st) { return (st.mode & 0111) != 0; }

// Whether a regular file's execute bits agree with the entry's mode.
bool modeFits(const PlanEntry& e, const io::Stat& st) {
  return execBits(st) == (e.mode == artifact::FileMode::executable);
}

// Collects divergences, or fails at the first one when there is no list.
struct Sink {
  std::vector<Divergence>* found;
  Result<void> add(std::string_view path, DivergenceKind kind) {
    if (!found) return fail(Error::WorktreeNotClean);
    found->push_back(Divergence{std::string(path), kind});
    return {};
  }
};

// The plan the cache's rows describe, when they are the check-in's and the
// tracked set's; nothing otherwise.
std::optional<Plan> planFromCache(const VStat& cache, std::string_view version,
                                  const managed::ManagedSet& current) {
  if (cache.checkin.empty() || cache.checkin != version) return std::nullopt;
  Plan plan;
  plan.entries.reserve(cache.entries.size());
  for (const VStat::Entry& row : cache.entries) {
    if (!control_paths::validateWorktreePath(row.path)) return std::nullopt;
    PlanEntry e;
    e.path = row.path;
    e.name = digest::toHex(std::string_view(reinterpret_cast<const char*>(row.row.digest.data()),
                                            row.row.digest_len));
    e.digest = row.row.digest;
    e.digest_len = row.row.digest_len;
    e.mode = row.row.mode;
    plan.entries.push_back(std::move(e));
  }
  if (!Plan::validateTopology(plan.entries)) return std::nullopt;
  if (!sameMembership(plan.entries, current.paths)) return std::nullopt;
  return plan;
}

// Whether the cache's rows are the entries' paths, contents and modes, in
// order.
bool rowsAre(const VStat& cache, std::span<const PlanEntry> entries) {
  if (cache.entries.size() != entries.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const VStat::Entry& row = cache.entries[i];
    const PlanEntry& e = entries[i];
    if (row.path != e.path || row.row.mode != e.mode || row.row.digest_len != e.digest_len ||
        !std::equal(e.digest.begin(), e.digest.begin() + e.digest_len, row.row.digest.begin()))
      return false;
  }
  return true;
}

// Whether the working file equals the entry's stored content. `st` is the
// entry's status (a final link not followed).
Result<bool> sameAsStored(const logstore::LogStore& log, int worktree, ParentCache& parents,
                          const PlanEntry& e, const io::Stat& st) {
  if (e.mode == artifact::FileMode::symlink ? !st.isSymlink() : !(st.isRegular() && modeFits(e, st)))
    return false;
  auto rid = log.lookup(e.digestBytes());
  if (!rid || log.isPhantom(*rid) || log.shunned(e.digestBytes())) return fail(Error::CurrentStateInvalid);
  auto stored = log.content(*rid);
  if (!stored) return fail(stored.error() == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage);
  if (!*stored || !artifact::verify(e.name, **stored)) return fail(Error::CurrentStateInvalid);
  const std::string& want = **stored;

  auto parent = openParentCached(parents, worktree, e.path, false, nullptr);
  if (!parent) {
    if (parent.error() == Error::PathMissing) return false;
    return fail(parent.error());
  }
  const std::string name(parent->name);
  if (e.mode == artifact::FileMode::symlink) {
    auto target = io::readlinkAt(parent->dir, name);
    if (!target) {
      if (target.error().kind == io::ErrorKind::not_found) return false;
      return fail(Error::Storage);
    }
    return *target == want;
  }
  if (st.size != want.size()) return false;
  auto fd = io::openAt(parent->dir, name, io::read_only | io::no_follow | io::non_block);
  if (!fd) {
    const auto k = fd.error().kind;
    if (k == io::ErrorKind::not_found || k == io::ErrorKind::symlink) return false;  // replaced meanwhile
    return fail(Error::Storage);
  }
  auto fst = io::fstat(fd->get());
  if (!fst) return fail(Error::Storage);
  if (!fst->isRegular() || fst->size != want.size()) return false;
  // Compared in slices: the file is never held whole beside its stored copy.
  char buf[65536];
  uint64_t off = 0;
  while (off < want.size()) {
    const size_t n = size_t(std::min<uint64_t>(sizeof buf, want.size() - off));
    auto got = io::pread(fd->get(), std::span<char>(buf, n), off);
    if (!got) return fail(Error::Storage);
    if (*got != n || std::string_view(buf, n) != std::string_view(want).substr(size_t(off), n)) return false;
    off += n;
  }
  // A file that grew after the status was read differs.
  char extra;
  auto more = io::pread(fd->get(), std::span<char>(&extra, 1), off);
  if (!more) return fail(Error::Storage);
  return *more == 0;
}

}  // namespace

bool sameMembership(std::span<const PlanEntry> entries, std::span<const std::string> paths) {
  if (entries.size() != paths.size()) return false;
  for (size_t i = 0; i < paths.size(); ++i)
    if (entries[i].path != paths[i]) return false;
  return true;
}

Result<Plan> scanTree(int worktree, const logstore::LogStore& log, const managed::ManagedSet& current,
                      std::vector<Divergence>* found, std::vector<std::optional<io::Stat>>* seen,
                      HeldPlan held) {
  for (const std::string& p : current.paths)
    if (!control_paths::validateWorktreePath(p)) return fail(Error::CurrentStateInvalid);
  // The tracked files' statuses are taken on a few threads meanwhile; the
  // walk below reads them in plan order as it would have asked for them.
  StatusPreload ahead;
  ahead.start(worktree, current.paths, StatusPreload::defaultThreads(current.paths.size()));

  auto record = checkout::read(worktree);
  if (!record) return fail(record.error() == checkout::Error::Storage ? Error::Storage : Error::CurrentStateInvalid);
  auto sparse = readStoredCone(worktree);
  if (!sparse) return fail(sparse.error());

  const size_t first_found = found ? found->size() : 0;
  Sink sink{found};
  auto sortFound = [&] {
    if (!found) return;
    std::stable_sort(found->begin() + ptrdiff_t(first_found), found->end(),
                     [](const Divergence& a, const Divergence& b) { return a.path < b.path; });
  };

  if (!*record || (*record)->version.empty()) {
    // Nothing checked out yet: everything tracked is new.
    for (const std::string& p : current.paths)
      if (auto r = sink.add(p, DivergenceKind::added); !r) return fail(r.error());
    if (*record && (!(*record)->merge_parent.empty() || !(*record)->special_op.empty()))
      return fail(Error::CurrentStateInvalid);
    sortFound();
    return Plan();
  }
  const std::string& version = (*record)->version;

  // The cache stands in for the manifest when it belongs to this check-in
  // and lists exactly the tracked files. A whole plan of this check-in the
  // caller made is what the manifest gives without a cone; when the cache
  // holds just its entries, it is also what the cache would give.
  const VStat cache = VStat::load(worktree);
  std::optional<Plan> given;
  if (!*sparse && held.plan && *held.plan && held.checkin == version) given = std::move(*held.plan);
  if (held.plan) held.plan->reset();
  std::optional<Plan> cached =
      given && rowsAre(cache, given->entries) ? std::move(given) : planFromCache(cache, version, current);
  if (!cached && given) cached = std::move(given);
  Plan plan;
  if (cached) {
    plan = std::move(*cached);
  } else {
    auto built = buildPlan(log, version, *sparse ? &**sparse : nullptr);
    if (!built) {
      const Error e = built.error();
      if (e == Error::Storage || e == Error::Corrupt) return fail(e);
      return fail(Error::CurrentStateInvalid);
    }
    plan = std::move(*built);
  }

  // Membership: a sorted merge of the plan's paths with the tracked paths.
  std::vector<bool> tracked(plan.entries.size(), true);
  const bool same = sameMembership(plan.entries, current.paths);
  if (!same) {
    if (!found) return fail(Error::WorktreeNotClean);
    size_t i = 0, j = 0;
    const auto& ps = current.paths;
    while (i < plan.entries.size() || j < ps.size()) {
      if (j == ps.size() || (i < plan.entries.size() && plan.entries[i].path < ps[j])) {
        tracked[i] = false;
        (void)sink.add(plan.entries[i].path, DivergenceKind::removed);
        ++i;
      } else if (i == plan.entries.size() || ps[j] < plan.entries[i].path) {
        (void)sink.add(ps[j], DivergenceKind::added);
        ++j;
      } else {
        ++i;
        ++j;
      }
    }
  }

  // Each tracked file of the plan against its content. Paths come sorted,
  // so one directory handle serves the files of a directory in a row.
  ParentCache parents;
  if (seen) seen->assign(plan.entries.size(), std::nullopt);
  ahead.wait();
  // With the same membership, plan entry i is tracked path i.
  const bool taken_ahead = same && ahead.covers(current.paths);
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    if (!tracked[i]) continue;
    const PlanEntry& e = plan.entries[i];
    std::optional<Result<ExistingPath>> taken;
    if (taken_ahead) taken = ahead.at(i);
    auto st = taken ? std::move(*taken) : statExistingCached(&parents, worktree, e.path);
    if (!st) return fail(st.error());
    if (!*st) {
      if (auto r = sink.add(e.path, e.mode == artifact::FileMode::symlink ? DivergenceKind::modified
                                                                           : DivergenceKind::missing);
          !r)
        return fail(r.error());
      continue;
    }
    if (e.mode != artifact::FileMode::symlink && (*st)->isRegular() && modeFits(e, **st) &&
        cache.proves(e, **st, i)) {
      if (seen) (*seen)[i] = **st;
      continue;
    }
    auto same_content = sameAsStored(log, worktree, parents, e, **st);
    if (!same_content) return fail(same_content.error());
    if (!*same_content) {
      if (auto r = sink.add(e.path, DivergenceKind::modified); !r) return fail(r.error());
    } else if (seen) {
      (*seen)[i] = **st;
    }
  }
  sortFound();
  return plan;
}

Result<void> requireCleanTree(int worktree, const logstore::LogStore& log) {
  auto set = managed::ManagedSet::read(worktree);
  if (!set) return fail(set.error() == managed::Error::Storage ? Error::Storage : Error::CurrentStateInvalid);
  auto plan = scanTree(worktree, log, *set, nullptr);
  if (!plan) return fail(plan.error());
  return {};
}

}  // namespace yot::update
