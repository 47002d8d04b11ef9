/*
 * Puts the check-ins still to be exported in an order where parents come first, and turns them one
 * at a time into fast-import events. `translateCommit` compares a check-in's files with its first
 * parent's, adds a blob event for content not sent before and ends with the commit; `writeEventOf`
 * then puts those events on the stream. The translator carries marks, commit references and the
 * last file list from one commit to the next, so a run goes through one translator in plan order.
 * A parent that was neither translated, seeded nor found by the earlier lookup fails its child
 * with ParentUnmapped.
 */
#include "foreign/git/git_export_impl.hpp"

#include <algorithm>
#include <queue>
#include <unordered_set>

#include "model/repository/blob_chunks.hpp"

namespace yot::git::git_export_impl {

namespace {

using Repository = repository::Repository;

// The pieces a blob too large to hold is read and sent in.
constexpr size_t kBlobPiece = 64 << 10;

// Folds ASCII letters by hand, so the locale plays no part. ".GIT" and ".Git" match; ".gitignore"
// fails on its length, which also keeps the four index reads in range.
bool caseEqualGit(std::string_view seg) {
  if (seg.size() != 4 || seg[0] != '.') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(seg[1]) == 'g' && lower(seg[2]) == 'i' && lower(seg[3]) == 't';
}

// A mode outside the three listed would come out as regular too, since the switch has no default.
fe::FileMode gitMode(artifact::FileMode m) {
  switch (m) {
    case artifact::FileMode::executable: return fe::FileMode::executable;
    case artifact::FileMode::symlink: return fe::FileMode::symlink;
    case artifact::FileMode::regular: break;
  }
  return fe::FileMode::regular;
}

// The parents named by a manifest's P cards, in order.
std::vector<std::string_view> parentTokens(const artifact::Manifest& m) {
  // The views point into the manifest's own card text, so they last no longer than the manifest.
  // Two blanks in a row give an empty token, which is dropped: "a  b" yields a and b.
  std::vector<std::string_view> out;
  for (const artifact::PCard& p : m.p) {
    if (!p.parents) continue;
    std::string_view rest = *p.parents;
    while (!rest.empty()) {
      const size_t sp = rest.find(' ');
      const std::string_view tok = rest.substr(0, sp);
      if (!tok.empty()) out.push_back(tok);
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
  }
  return out;
}

}  // namespace

// With no default in the switch, a value outside the list ends at the plain "Error" below.
std::string_view errorName(Error e) {
  switch (e) {
    case Error::EnumerationFailed: return "EnumerationFailed";
    case Error::ParentUnmapped: return "ParentUnmapped";
    case Error::ParentUnreadable: return "ParentUnreadable";
    case Error::ForbiddenPath: return "ForbiddenPath";
    case Error::BlobUnreadable: return "BlobUnreadable";
    case Error::OutOfMemory: return "OutOfMemory";
  }
  return "Error";
}

// A topological sort that counts, for each check-in, the parents it must wait for, and releases it
// when that count reaches zero. Time only decides between check-ins that are ready together: a
// child whose clock ran behind its parent's still comes after the parent.
std::vector<Rid> plan(const repostate::RepoState& state, const AlreadyExported& exported) {
  // Only the check-ins to send are sorted and ranked, the only ones the
  // queue orders: a run that sends a few of a long history sorts a few.
  const std::vector<Rid> newest_first =
      state.checkinsByMtime([&](Rid rid) { return !exported(state.hashOf(rid)); });
  // The oldest check-in has rank 0: for newest_first = C, B, A the ranks are C 2, B 1, A 0. Ranks
  // are distinct, so two check-ins with the same time still have a fixed order.
  std::unordered_map<Rid, uint64_t> rank;
  auto rankOf = [&](Rid r) {
    auto it = rank.find(r);
    return it == rank.end() ? uint64_t{0} : it->second;
  };

  std::unordered_map<Rid, uint32_t> in_degree;
  std::unordered_map<Rid, std::vector<Rid>> children;
  std::vector<Rid> counted;
  for (size_t i = 0; i < newest_first.size(); ++i) {
    const Rid rid = newest_first[i];
    rank[rid] = newest_first.size() - 1 - i;
    uint32_t deg = 0;
    auto parents = state.parentsOf(rid);
    while (auto e = parents.next()) {
      // Parents that will not be in this plan must not be counted: nothing would ever bring the
      // child's count down for them, and the child would be left out.
      if (!state.mtimeOf(e->rid) || exported(state.hashOf(e->rid))) continue;
      ++deg;
      children[e->rid].push_back(rid);
    }
    in_degree[rid] = deg;
    counted.push_back(rid);
  }
  // priority_queue puts the greatest element on top, so the comparison is turned round to bring
  // the lowest rank, the oldest, up first.
  auto later = [&](Rid a, Rid b) { return rankOf(a) > rankOf(b); };
  std::priority_queue<Rid, std::vector<Rid>, decltype(later)> ready(later);
  for (Rid rid : counted)
    if (in_degree[rid] == 0) ready.push(rid);
  std::vector<Rid> out;
  out.reserve(counted.size());
  while (!ready.empty()) {
    const Rid rid = ready.top();
    ready.pop();
    out.push_back(rid);
    auto it = children.find(rid);
    if (it == children.end()) continue;
    for (Rid child : it->second)
      if (--in_degree[child] == 0) ready.push(child);
  }
  return out;
}

// Works in one pass, judging a byte by what was already written rather than by the input, so a
// replaced byte counts as its replacement. "a b" gives "a-b", "a/.b" gives "a/-b", "a.lock/b"
// gives "a.lock-/b". Different branch names can give the same ref.
std::string refForBranch(std::string_view branch) {
  std::string ref = "refs/heads/";
  const size_t base = ref.size();
  // At the start of the name this answers '/', so that a leading '.' or '/' is handled like one at
  // the start of a later component.
  auto prev = [&]() -> char { return ref.size() > base ? ref.back() : '/'; };
  // Ends the component just written: one ending in ".lock" gets a "-",
  // one that is only "@" becomes "-".
  auto closeComponent = [&] {
    // The prefix itself holds slashes, so the search finds one even in the first component.
    const size_t start = ref.find_last_of('/') + 1;
    const std::string_view comp(ref.data() + start, ref.size() - start);
    if (comp.ends_with(".lock")) ref.push_back('-');
    else if (comp == "@") ref.back() = start == base ? '_' : '-';
  };
  for (unsigned char c : branch) {
    char out = static_cast<char>(c);
    if (c < 32 || c == ' ' || c == '*' || c == ':' || c == '?' || c == '[' || c == '\\' || c == '^' || c == '~' ||
        c == 127)
      out = '-';
    else if (c == '.' && (prev() == '.' || prev() == '/'))
      out = '-';
    else if (c == '{' && ref.size() > base && prev() == '@')
      out = '-';
    else if (c == '/') {
      if (prev() == '/') out = '-';
      else closeComponent();
    }
    // The name must not begin with "-", be it the branch's own or a replacement: "-x" and "/x"
    // both become "_x".
    if (out == '-' && ref.size() == base) out = '_';
    ref.push_back(out);
  }
  if (ref.size() == base) ref += "unnamed";
  // A trailing slash is replaced before the last component is closed, so "x/" becomes "x-" rather
  // than ending in an empty component.
  if (ref.back() == '/') ref.back() = '-';
  if (ref.back() == '.') ref.back() = '-';
  closeComponent();
  return ref;
}

// Walks the segments between slashes. A leading, trailing or doubled slash shows up as an empty
// segment, so "/a", "a/" and "a//b" are all refused.
bool validatePathForGit(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == ".." || caseEqualGit(seg)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Bytes are taken as unsigned, so those from 0x80 up (UTF-8 text) pass unchanged instead of
// comparing as negative and below 0x20. A login "<ann>" becomes "_ann_"; replacing comes before
// trimming, so a tab at an end stays as "_".
std::string identityName(std::string_view login) {
  std::string name;
  name.reserve(login.size());
  for (unsigned char c : login) name.push_back(c < 0x20 || c == 0x7F || c == '<' || c == '>' ? '_' : static_cast<char>(c));
  const size_t b = name.find_first_not_of(' ');
  if (b == std::string::npos) return "unknown";
  const size_t e = name.find_last_not_of(' ');
  return name.substr(b, e - b + 1);
}

// Expects a name already through `identityName`, which has replaced the angle brackets and control
// bytes: "Ann Lee" gives "Ann_Lee".
std::string emailLocalPart(std::string_view name) {
  std::string local(name);
  for (char& c : local)
    if (c == ' ') c = '_';
  return local;
}

// Refuses blanks, control bytes and angle brackets, which would break up the "<local@domain>" part
// of an identity line.
bool validEmailDomain(std::string_view domain) {
  for (unsigned char c : domain)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>') return false;
  return true;
}

// A second call for the same check-in replaces the first id.
void Translator::seedExported(std::string_view hash, std::string_view oid) {
  commit_refs_.insert_or_assign(std::string(hash), fe::ObjectRef::oid(std::string(oid)));
}

// This run's marks and the seeds are asked first, then the earlier lookup, whose answer is kept so
// that it is asked once per name found. The pointer stays good while entries are added, since
// unordered_map does not move its elements; it goes with the translator.
const fe::ObjectRef* Translator::commitRef(std::string_view hash) const {
  const std::string key(hash);
  if (auto it = commit_refs_.find(key); it != commit_refs_.end()) return &it->second;
  if (!earlier_) return nullptr;
  const std::optional<std::string_view> oid = earlier_(hash);
  if (!oid) return nullptr;
  return &commit_refs_.emplace(key, fe::ObjectRef::oid(std::string(*oid))).first->second;
}

// Adds the command that sets one file, with the blob event before it if this content has no mark
// yet. Blobs are known by content hash, so the same content at a second path or in a later commit
// reuses the first mark and sends nothing.
std::expected<void, Error> Translator::modifyFor(Repository& repo, TranslatedCommit& out,
                                                 std::vector<fe::FileCommand>& commands,
                                                 const artifact::FCard& card) {
  if (!validatePathForGit(card.filename)) {
    fault_.setPath(card.filename);
    return std::unexpected(Error::ForbiddenPath);
  }
  if (!card.hash) {
    fault_.setPath(card.filename);
    return std::unexpected(Error::BlobUnreadable);
  }
  const std::string hash(*card.hash);
  uint64_t mark = 0;
  if (auto it = blob_marks_.find(hash); it != blob_marks_.end()) {
    mark = it->second;
  } else {
    auto unreadable = [&] {
      fault_.setPath(card.filename);
      return std::unexpected(Error::BlobUnreadable);
    };
    fe::Blob blob;
    auto whole = repository::blobWholeLength(repo, hash);
    if (!whole) return unreadable();
    // A blob exactly at the limit is still held whole. With no length known beforehand, the blob
    // also takes the whole route.
    if (*whole && **whole > whole_blob_limit_) {
      // Checked now, so that a bad blob fails the commit before any of it
      // is written; sent later, read again.
      auto length = repository::blobInPieces(repo, hash, kBlobPiece, [](std::string_view) { return true; });
      if (!length || !*length) return unreadable();
      // The index is taken before the event is added, so it is the place the blob is about to get.
      // With two events present, the entry says 2 and the blob becomes events[2].
      out.in_pieces.push_back({out.events.size(), hash, **length, std::string(card.filename)});
    } else {
      auto content = repo.blob(hash);
      if (!content || !*content) return unreadable();
      blob.data = std::move(**content);
    }
    // The mark is taken after the content has been read, so a blob that fails uses up no number.
    mark = next_mark_++;
    blob.mark = mark;
    out.events.emplace_back(std::move(blob));
    blob_marks_.emplace(hash, mark);
  }
  commands.emplace_back(fe::Modify{fe::ObjectRef::mark(mark), std::string(card.filename), gitMode(card.mode)});
  return {};
}

std::expected<void, std::optional<git_fast_import::Error>> Translator::writeEventOf(
    Repository& repo, git_fast_import::Writer& writer, git_fast_import::Out& out, const TranslatedCommit& t,
    size_t i) {
  const fe::Event& ev = t.events[i];
  const auto piece = std::find_if(t.in_pieces.begin(), t.in_pieces.end(),
                                  [i](const TranslatedCommit::InPieces& p) { return p.event == i; });
  if (piece == t.in_pieces.end()) {
    if (auto w = writer.writeEvent(out, ev); !w) return std::unexpected(w.error());
    return {};
  }
  // Two flags tell a sink that refused bytes from a blob that came back short, long or unreadable,
  // since the writer reports both as a failure of the callback. The length goes into the record
  // ahead of the data, so the byte count must match it exactly.
  bool sink_failed = false, read_failed = false;
  auto w = writer.writeBlobInPieces(out, std::get<fe::Blob>(ev).mark, piece->length, [&] {
    auto n = repository::blobInPieces(repo, piece->hash, kBlobPiece, [&](std::string_view bytes) {
      sink_failed = !out.write(bytes);
      return !sink_failed;
    });
    read_failed = !sink_failed && !(n && *n && **n == piece->length);
    return !sink_failed && !read_failed;
  });
  if (w) return {};
  // A sink failure keeps the writer's own error; the empty error is kept for the blob that did not
  // read back.
  if (!read_failed) return std::unexpected(w.error());
  fault_.setPath(piece->path);
  return std::unexpected(std::nullopt);
}

// Merges two file lists in step, which needs both in ascending name order. Old a, b and new b, c
// give: delete a, compare b, modify c. A file whose hash and mode are both unchanged gives no
// command.
std::expected<void, Error> Translator::diffInto(Repository& repo, TranslatedCommit& out,
                                                std::vector<fe::FileCommand>& commands,
                                                const Repository::FileList& parent,
                                                const Repository::FileList& current) {
  auto olds = parent.iterator();
  auto news = current.iterator();
  auto o = olds.next();
  auto n = news.next();
  while (o || n) {
    if (!o || (n && n->filename < o->filename)) {
      if (auto r = modifyFor(repo, out, commands, *n); !r) return r;
      n = news.next();
    } else if (!n || o->filename < n->filename) {
      commands.emplace_back(fe::Delete{std::string(o->filename)});
      o = olds.next();
    } else {
      if (o->hash != n->hash || o->mode != n->mode)
        if (auto r = modifyFor(repo, out, commands, *n); !r) return r;
      o = olds.next();
      n = news.next();
    }
  }
  return {};
}

// Builds the whole commit in memory and registers it at the very end, so a failed check-in leaves
// no commit reference for its children to find.
std::expected<TranslatedCommit, Error> Translator::translateCommit(Repository& repo, Rid rid) {
  const std::string name(repo.hashOf(rid));
  fault_ = Fault{};
  fault_.setHash(name);
  auto fail = [&](Error e, std::string_view path = {}) -> std::expected<TranslatedCommit, Error> {
    if (!path.empty()) fault_.setPath(path);
    return std::unexpected(e);
  };

  auto files = repo.filesImpl(rid, nullptr, &cache_);
  if (!files || !*files) return fail(Error::EnumerationFailed);
  const artifact::Manifest& m = (*files)->target.manifest;
  const std::vector<std::string_view> parents = parentTokens(m);

  TranslatedCommit out;
  fe::Commit commit;
  // The diff is against the first parent alone, because fast-import starts the commit from the
  // tree of `from`; merge parents add ancestry and no files.
  if (!parents.empty()) {
    const auto prid = repo.lookup(parents.front());
    if (!prid) return fail(Error::ParentUnmapped);
    std::optional<Repository::FileList> read;
    const Repository::FileList* pfiles = nullptr;
    // The kept list is used in place, so `last_files_` must not be replaced until the diff is
    // done.
    if (last_rid_ == *prid && last_files_) {
      pfiles = &*last_files_;
    } else {
      auto r = repo.filesImpl(*prid, nullptr, &cache_);
      if (!r || !*r) return fail(Error::ParentUnreadable, parents.front());
      read = std::move(**r);
      pfiles = &*read;
    }
    if (auto r = diffInto(repo, out, commit.commands, *pfiles, **files); !r) return std::unexpected(r.error());
  } else {
    // With no parent to compare with, the tree is emptied and then listed in full.
    commit.commands.emplace_back(fe::DeleteAll{});
    auto it = (*files)->iterator();
    while (auto f = it.next())
      if (auto r = modifyFor(repo, out, commit.commands, *f); !r) return std::unexpected(r.error());
  }

  for (size_t i = 0; i < parents.size(); ++i) {
    const fe::ObjectRef* ref = commitRef(parents[i]);
    if (!ref) return fail(Error::ParentUnmapped, parents[i]);
    if (i == 0) commit.from = *ref;
    else commit.merges.push_back(*ref);
  }

  fe::Identity who;
  who.name = identityName(m.u ? m.u->login : std::string_view("unknown"));
  who.email = emailLocalPart(who.name) + "@" + email_domain_;
  // Milliseconds become whole seconds, 1500 giving 1. Without a D card, or with a time that does
  // not parse, the identity keeps its default timestamp.
  if (m.d)
    if (auto ms = repostate::parseMtime(m.d->timestamp)) who.timestamp = static_cast<int64_t>(*ms / 1000);
  commit.author = who;
  commit.committer = std::move(who);
  if (m.c) commit.message = std::string(m.c->comment);
  commit.ref = std::string(kPendingRef);
  // Blobs took their numbers from the same counter earlier, so the marks of a commit's new blobs
  // are below its own.
  commit.mark = next_mark_++;
  out.mark = commit.mark;
  out.events.emplace_back(std::move(commit));
  commit_refs_.insert_or_assign(name, fe::ObjectRef::mark(out.mark));
  // This comes last because `m` and `parents` point into the list being moved away.
  last_files_ = std::move(**files);
  last_rid_ = rid;
  return out;
}

}  // namespace yot::git::git_export_impl
