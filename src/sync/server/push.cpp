// What the server does with pushed artifacts once the scan has them: the
// content policy and the protected-branch check (both only read), then
// ingest into the request's store, and the clusters a pull mints.
#include "model/clusterindex.hpp"
#include "sync/server.hpp"
#include "text/ignore.hpp"
#include "text/lookslike.hpp"
#include "trees/sync_gating.hpp"

namespace yot::sync {

namespace {

constexpr size_t kTextBuffer = 256;

// Given both when no resolver is configured and when a lookup comes back Unavailable: a branch
// that cannot be determined refuses the push instead of letting it through.
constexpr std::string_view kCannotResolve =
    "this server cannot resolve branches, so a push against its protected branches is refused";

// `text` when it fits the text buffer, else `fallback`.
std::string fitted(std::string text, std::string_view fallback) {
  // The comparison is >=, so a composed text of 255 bytes is kept and one of 256 is replaced whole
  // rather than cut.
  if (text.size() >= kTextBuffer) return std::string(fallback);
  return text;
}

std::string_view abbrevHash(std::string_view name) { return name.substr(0, std::min<size_t>(name.size(), 12)); }

char signChar(artifact::TSign sign) {
  switch (sign) {
    case artifact::TSign::add: return '+';
    case artifact::TSign::cancel: return '-';
    case artifact::TSign::propagate: return '*';
  }
  return '+';
}

// The branch a tag speaks of: the value of "branch", or the rest of a
// "sym-" name.
std::optional<std::string_view> branchOfTag(const artifact::TCard& t) {
  // A "branch" card without a value falls through and names no branch. "sym-trunk" gives "trunk",
  // while a bare "sym-" is too short and gives nothing.
  if (t.name == "branch" && t.value && !t.value->empty()) return *t.value;
  if (t.name.size() > 4 && t.name.starts_with("sym-")) return t.name.substr(4);
  return std::nullopt;
}

// One pushed artifact that parsed, with the memo of its branch search. The hash is borrowed from
// the request's files, so those must outlive the list. The branch means something only once state
// is 2, and it may then still be empty.
struct Parsed {
  std::string_view hash;
  artifact::ImportedManifest im;
  std::optional<std::string> branch;
  uint8_t state = 0;  // unvisited, visiting, done
};

bool isCheckin(const Parsed& p) { return p.im.manifest.kind == artifact::ArtifactType::manifest; }

using Branch = std::expected<std::optional<std::string>, Unavailable>;

// The branch a propagating "branch" or "sym-" card among `tags` decides.
std::optional<std::string> decidedBy(const std::vector<artifact::TCard>& tags, bool own, std::string_view self) {
  // A "branch" card wins at once wherever it stands, while a later "sym-" card replaces an earlier
  // one. Cards *sym-a, *sym-b and *branch=c decide c; without the last one they decide b.
  std::optional<std::string> sym;
  for (const artifact::TCard& t : tags) {
    if (t.sign != artifact::TSign::propagate) continue;
    // With own set, only cards without a target count, those that speak of the artifact carrying
    // them. Otherwise only cards aimed at self count.
    if (own ? t.target.has_value() : (!t.target || *t.target != self)) continue;
    if (t.name == "branch" && t.value && !t.value->empty()) return std::string(*t.value);
    if (t.name.size() > 4 && t.name.starts_with("sym-")) sym = std::string(t.name.substr(4));
  }
  return sym;
}

// Finds the branch a pushed check-in would land on, taking the first source that answers: its own
// propagating tags, a pushed control artifact aimed at it, its first parent, and for a root the
// main branch. It recurses through pushed parents and stores each result, so a chain shared by
// several check-ins is walked once.
Branch resolveRoundBranch(std::vector<Parsed>& items, size_t i, BranchResolver& resolver) {
  Parsed& item = items[i];
  // Meeting an item still being visited means the parent links form a loop. An empty branch ends
  // the recursion there.
  if (item.state == 1) return std::optional<std::string>{};
  if (item.state == 2) return item.branch;
  item.state = 1;
  std::optional<std::string> branch = decidedBy(item.im.manifest.t, true, item.hash);
  if (!branch) {
    // Control artifacts are tried in push order and the first that decides a branch ends the
    // search.
    for (const Parsed& other : items) {
      if (other.im.manifest.kind != artifact::ArtifactType::control) continue;
      if ((branch = decidedBy(other.im.manifest.t, false, item.hash))) break;
    }
  }
  if (!branch) {
    const auto& p = item.im.manifest.p;
    std::string_view parent;
    if (!p.empty() && p.front().parents) {
      parent = *p.front().parents;
      // Parents are separated by spaces and only the first one passes its branch on, so the other
      // parents of a merge have no say.
      parent = parent.substr(0, parent.find(' '));
    }
    if (parent.empty()) {
      auto main = resolver.mainBranch();
      if (!main) {
        item.state = 2;
        return std::unexpected(Unavailable{});
      }
      branch = std::move(*main);
    } else {
      // The parent is looked for among the pushed items first, because this check runs before
      // ingest and the resolver may not know a parent that arrives in the same request.
      size_t j = 0;
      while (j < items.size() && items[j].hash != parent) ++j;
      Branch up = j < items.size() ? resolveRoundBranch(items, j, resolver) : resolver.branchOf(parent);
      if (!up) {
        // The item is marked done with an empty branch although the lookup failed. This relies on
        // callers giving up at the first Unavailable, as checkinPass does; going on would read the
        // failure as "no branch".
        items[i].state = 2;
        return up;
      }
      branch = std::move(*up);
    }
  }
  items[i].branch = branch;
  items[i].state = 2;
  return branch;
}

// Returns the refusal text for the first tag card that touches a protected branch, whatever kind
// of artifact carries it, or nothing when none does.
std::optional<std::string> tagPass(const std::vector<Parsed>& items, const std::string& globs,
                                   BranchResolver& resolver) {
  for (const Parsed& item : items) {
    for (const artifact::TCard& t : item.im.manifest.t) {
      // Of the cards an artifact puts on itself only the '+' ones are judged here. For check-ins,
      // checkinPass looks at the untargeted cards under every sign.
      if (!t.target && t.sign != artifact::TSign::add) continue;
      const std::string_view hash = abbrevHash(t.target ? *t.target : item.hash);
      const char op = signChar(t.sign);
      const auto protected_branch = branchOfTag(t);
      if (protected_branch && ignore::listMatches(globs, *protected_branch)) {
        // Cancelling a branch tag matters only if the target is already on some branch. When the
        // resolver knows of none, there is no membership to take away and the card passes.
        if (t.sign == artifact::TSign::cancel) {
          if (!t.target) continue;
          auto known = resolver.branchOf(*t.target);
          if (!known) return std::string(kCannotResolve);
          if (!*known) continue;
        }
        std::string text = "tag ";
        text.push_back(op);
        text.append(t.name).append(" on ").append(hash).append(" would change membership of protected branch '");
        text.append(*protected_branch).push_back('\'');
        return fitted(std::move(text), "a pushed tag would change membership of a protected branch");
      }
      // A "closed" tag carries no branch name, so the branch comes from its target as the server
      // knows it. A target without a known branch passes.
      if (t.name == "closed" && t.target) {
        auto known = resolver.branchOf(*t.target);
        if (!known) return std::string(kCannotResolve);
        if (*known && ignore::listMatches(globs, **known)) {
          std::string text = "tag ";
          text.push_back(op);
          text.append("closed on ").append(hash).append(" would ");
          text.append(t.sign == artifact::TSign::cancel ? "reopen" : "close").append(" protected branch '");
          text.append(**known).push_back('\'');
          return fitted(std::move(text), "a pushed tag would close a protected branch");
        }
      }
    }
  }
  return std::nullopt;
}

std::string joinText(std::string_view hash, std::string_view branch) {
  std::string text = "check-in ";
  text.append(abbrevHash(hash)).append(" would join protected branch '").append(branch).push_back('\'');
  return fitted(std::move(text), "a pushed check-in would join a protected branch");
}

// Judges the check-ins that are new to the server. The list is mutable because resolveRoundBranch
// keeps its memo in it.
std::optional<std::string> checkinPass(std::vector<Parsed>& items, const std::string& globs,
                                       BranchResolver& resolver) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (!isCheckin(items[i])) continue;
    // A check-in that already has a branch here is skipped, so sending it again is not refused as
    // a new member of a protected branch.
    auto held = resolver.branchOf(items[i].hash);
    if (!held) return std::string(kCannotResolve);
    if (*held) continue;
    // A check-in's own tags may not name a protected branch, whatever
    // their operation.
    for (const artifact::TCard& t : items[i].im.manifest.t) {
      if (t.target) continue;
      const auto named = branchOfTag(t);
      if (named && ignore::listMatches(globs, *named)) return joinText(items[i].hash, *named);
    }
    auto branch = resolveRoundBranch(items, i, resolver);
    if (!branch) return std::string(kCannotResolve);
    if (*branch && ignore::listMatches(globs, **branch)) return joinText(items[i].hash, **branch);
  }
  return std::nullopt;
}

}  // namespace

// Applies the content globs to files named by pushed check-ins and returns the first violation. It
// can judge only content that came in the same request, so an F card without a hash, or whose
// content was not pushed, is passed over.
std::optional<std::string> pushPolicyFault(const PushPolicy& policy, const RequestScan& scan) {
  if (policy.binary_glob.empty() && policy.crlf_glob.empty()) return std::nullopt;
  for (const RequestFile& file : scan.files) {
    auto im = artifact::parseForImport(file.payload);
    if (!im || im->manifest.kind != artifact::ArtifactType::manifest) continue;
    for (const artifact::FCard& f : im->manifest.f) {
      if (!f.hash) continue;
      const RequestFile* content = nullptr;
      for (const RequestFile& c : scan.files) {
        if (c.hash == *f.hash) {
          content = &c;
          break;
        }
      }
      if (content == nullptr) continue;
      const lookslike::Look look = lookslike::classify(content->payload);
      std::string_view violation;
      // NUL is tested before CR, so a file holding both answers to the binary glob alone. Each
      // glob lists the names that are exempt, and an empty glob switches its own rule off.
      if (look.nul) {
        if (!policy.binary_glob.empty() && !ignore::listMatches(policy.binary_glob, f.filename))
          violation = "binary-glob";
      } else if (look.cr) {
        if (!policy.crlf_glob.empty() && !ignore::listMatches(policy.crlf_glob, f.filename))
          violation = "crlf-glob";
      }
      if (violation.empty()) continue;
      std::string text = "'";
      text.append(f.filename).append("' violates this server's ").append(violation);
      return fitted(std::move(text), "a pushed file violates this server's content policy");
    }
  }
  return std::nullopt;
}

std::optional<std::string> pushProtectFault(const Server& server, const std::vector<RequestFile>& files) {
  const std::string& globs = server.push_policy.protect_globs;
  if (globs.empty()) return std::nullopt;
  if (server.branch_of == nullptr) return std::string(kCannotResolve);
  if (files.empty()) return std::nullopt;
  std::vector<Parsed> items;
  for (const RequestFile& file : files) {
    auto im = artifact::parseForImport(file.payload);
    // Plain file content does not parse as an artifact and carries no tags, so it drops out here.
    if (!im) continue;
    items.push_back(Parsed{file.hash, std::move(*im), std::nullopt, 0});
  }
  if (auto text = tagPass(items, globs, *server.branch_of)) return text;
  return checkinPass(items, globs, *server.branch_of);
}

// Stores the pushed files, then interns each name they or the client mention. Interning gives a
// name a rid without content, and emitReply later asks the client for those rids with gimme cards.
// A name left out here would not be requested by this reply.
void ingest(const Server& server, repostate::ArtifactStore& store, const RequestScan& scan) {
  std::vector<std::string_view> refs;
  std::vector<std::string> members;
  for (const RequestFile& file : scan.files) {
    if (server.refusesInbound(file.hash)) continue;
    store.put(file.hash, file.payload);
    refs.clear();
    if (repostate::collectSubManifestRefs(refs, file.payload)) {
      for (std::string_view ref : refs) store.intern(ref);
      members.clear();
      if (clusterindex::collectClusterMembers(file.payload, members))
        for (const std::string& m : members) store.intern(m);
    }
  }
  // Names the client announced, and the shunned bases of dropped deltas, also get a rid if they
  // had none.
  for (std::string_view name : scan.igots) store.intern(name);
  for (std::string_view name : scan.delta_phantoms) store.intern(name);
}

// Each cluster text is stored under its own SHA3-256 name. Run after ingest and before the reply
// is written, so that emitReply's walk over the store reaches the new clusters.
void mintClusters(repostate::ArtifactStore& store, const std::vector<bool>& clustered) {
  for (const std::string& text : clusterindex::mintClusters(store, clustered))
    store.put(artifact::artifactName(artifact::HashAlgo::sha3_256, text), text);
}

}  // namespace yot::sync
