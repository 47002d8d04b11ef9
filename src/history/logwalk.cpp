// The store walk and the derived walk of the log verb.
#include "history/logwalk.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/textutil.hpp"
#include "model/repository.hpp"

namespace yot::history {

namespace {

// A field of the long record: card escapes, then whatever control bytes
// the escapes leave raw.
std::string recordField(std::string_view text) {
  return textutil::escapeControls(artifact::encodeEscapes(text));
}

// Storage failures keep their own code; every other log error becomes Corrupt.
WalkError fromLog(logstore::Error e) {
  return e == logstore::Error::Storage ? WalkError::Storage : WalkError::Corrupt;
}

// Callers raise the count after writing a line and then ask, so a limit of 2 ends the walk right
// after the second line. Without a limit the answer is always false.
bool reached(uint64_t emitted, std::optional<uint64_t> limit) { return limit && emitted >= *limit; }

// A filter's verdict turned into the walk's errors.
std::expected<bool, WalkError> changes(const LogPathFilter& filter, PathProbe& probe, std::string_view name,
                                       const artifact::Manifest& m) {
  auto r = logChangesPath(*filter.repo, probe, name, m, filter.path);
  if (!r) return std::unexpected(r.error() == PathError::Storage ? WalkError::Storage : WalkError::Corrupt);
  return *r;
}

}  // namespace

void logEmit(cli::Writer& out, std::string_view name, const artifact::Manifest& m, bool long_form) {
  out << "checkin " << name;
  if (long_form) {
    out << ' ' << (m.d ? textutil::escapeControls(m.d->timestamp) : std::string("-"));
    out << ' ' << (m.u ? recordField(m.u->login) : std::string("-"));
    // This blank is written even without a comment, so a long record keeps its last separator and
    // an empty fourth field.
    out << ' ';
    if (m.c) out << recordField(m.c->comment);
  }
  out << '\n';
}

std::expected<void, WalkError> walkLog(const logstore::LogStore& log, std::string_view start,
                                       cli::Writer& out, const LogPathFilter* filter,
                                       std::optional<uint64_t> limit, bool long_form) {
  std::vector<std::string> pending{std::string(start)};
  std::unordered_set<std::string> visited;
  // The probe borrows this cache by pointer, so the cache is declared first and outlives it.
  logstore::PlaintextCache plaintext(kWalkCacheBytes, kWalkCacheEntries);
  PathProbe probe(plaintext);
  uint64_t emitted = 0;
  bool first = true;
  while (!pending.empty() && !out.failed()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    // Names are marked when taken off the stack, not when pushed, so one may wait there twice. If
    // C has parents B and A, and B has parent A, the stack goes from A, B to A, A; the first A
    // taken is printed under B and the second is dropped here.
    if (!visited.insert(name).second) continue;
    const bool is_start = first;
    first = false;
    // This check has to come before decodeName, whose result is dereferenced without a test.
    if (!artifact::validateName(name))
      return std::unexpected(is_start ? WalkError::InvalidRoot : WalkError::InvalidTarget);
    auto digest = repository::decodeName(name);
    std::optional<std::string> bytes;
    // A name the log lacks, a phantom entry and an entry that yields no content all leave `bytes`
    // empty and are handled below as a phantom. A failed read ends the walk instead.
    if (auto rid = log.lookup(*digest); rid && !log.isPhantom(*rid)) {
      auto content = log.contentOfEntry(log.entry(*rid), logstore::LogStore::ReadMask::masked, &plaintext);
      if (!content) return std::unexpected(fromLog(content.error()));
      bytes = std::move(*content);
    }
    if (!bytes) {
      if (is_start) return std::unexpected(WalkError::MissingRoot);
      if (!filter) {
        out << "phantom " << name << '\n';
        if (reached(++emitted, limit)) return {};
      }
      continue;
    }
    if (!artifact::verify(name, *bytes)) return std::unexpected(WalkError::Corrupt);
    auto parsed = artifact::parseForImport(*bytes);
    if (!parsed || parsed->manifest.kind != artifact::ArtifactType::manifest)
      return std::unexpected(is_start ? WalkError::InvalidRoot : WalkError::InvalidTarget);
    const artifact::Manifest& m = parsed->manifest;
    bool show = true;
    if (filter) {
      const auto mrid = filter->repo->lookup(name);
      const bool unknown = mrid && filter->unknown && filter->unknown->contains(*mrid);
      // The index settles the matter only for a check-in it knows. One in `unknown`, or any when
      // there is no index, has its content compared with its primary parent's.
      if (filter->changed && !unknown) {
        show = mrid && filter->changed->contains(*mrid);
      } else {
        auto c = changes(*filter, probe, name, m);
        if (!c) return std::unexpected(c.error());
        show = *c;
      }
    }
    if (show) {
      logEmit(out, name, m, long_form);
      if (reached(++emitted, limit)) return {};
    }
    // Parents are pushed even when the filter hid this check-in, since an ancestor may still
    // change the path.
    const size_t run = pending.size();
    for (const auto& p : m.p) {
      if (!p.parents) continue;
      artifact::TokenIterator tokens(*p.parents);
      while (auto t = tokens.next()) pending.emplace_back(*t);
    }
    // Only the names just pushed are reversed: parents P1, P2 end up as P2, P1, so P1 is taken
    // next and older entries stay beneath.
    std::reverse(pending.begin() + static_cast<ptrdiff_t>(run), pending.end());
  }
  return {};
}

void pushParents(const repository::Repository& repo, Rid rid, std::vector<Rid>& stack) {
  const size_t run = stack.size();
  for (auto it = repo.state().parentsOf(rid); auto e = it.next();) stack.push_back(e->rid);
  std::reverse(stack.begin() + static_cast<ptrdiff_t>(run), stack.end());
}

std::expected<void, WalkError> walkLogDerived(repository::Repository& repo, std::string_view start,
                                              cli::Writer& out, std::optional<uint64_t> limit,
                                              const LogPathFilter* filter, bool long_form) {
  const auto& state = repo.state();
  auto root = repo.lookup(start);
  // A rid without an mtime is not treated as a check-in: as the start it is an error, further down
  // a phantom.
  if (!root || !state.mtimeOf(*root)) return std::unexpected(WalkError::MissingRoot);
  std::vector<Rid> pending{*root};
  std::unordered_set<Rid> visited;
  logstore::PlaintextCache plaintext(kWalkCacheBytes, kWalkCacheEntries);
  PathProbe probe(plaintext);
  uint64_t emitted = 0;
  while (!pending.empty() && !out.failed()) {
    const Rid rid = pending.back();
    pending.pop_back();
    if (!visited.insert(rid).second) continue;
    const std::string_view name = repo.hashOf(rid);
    if (!state.mtimeOf(rid)) {
      if (!filter) {
        out << "phantom " << name << '\n';
        if (reached(++emitted, limit)) return {};
      }
      continue;
    }
    if (!filter) {
      bool written = false;
      if (long_form) {
        // When the manifest cannot be had, the short line below is written instead, so the
        // check-in still appears and counts toward the limit.
        auto m = repo.manifestCached(rid, plaintext);
        if (m && *m) {
          logEmit(out, name, (*m)->manifest, true);
          written = true;
        }
      }
      if (!written) out << "checkin " << name << '\n';
      if (reached(++emitted, limit)) return {};
    } else {
      // `unknown` is dereferenced untested because it is present whenever `changed` is. A
      // candidate is still compared by content before it is printed.
      const bool candidate = !filter->changed || filter->unknown->contains(rid) || filter->changed->contains(rid);
      if (candidate) {
        auto m = repo.manifestCached(rid, plaintext);
        if (m && *m) {
          auto c = changes(*filter, probe, name, (*m)->manifest);
          if (!c) return std::unexpected(c.error());
          if (*c) {
            logEmit(out, name, (*m)->manifest, long_form);
            if (reached(++emitted, limit)) return {};
          }
        }
      }
    }
    // Reached for filtered-out check-ins as well; the parents come from the model, so no manifest
    // is needed to go on.
    pushParents(repo, rid, pending);
  }
  return {};
}

}  // namespace yot::history
