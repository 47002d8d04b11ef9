// The shared rules of the record verbs, the record append and the store
// scans they answer from.
#include "records/records.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "artifact/attachstub.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "model/forumindex.hpp"
#include "model/storelog.hpp"
#include "sync/reposets.hpp"
#include "sync/sets.hpp"

namespace yot::records {

using logstore::LogStore;
using logstore::Rid;

// ---- shared rules ---------------------------------------------------------------

std::optional<std::string> readBounded(int fd, uint64_t budget) {
  auto got = io::readToEnd(fd, budget - 1);
  if (!got) return std::nullopt;
  return std::move(*got);
}

std::optional<std::string_view> resolveAuthor(std::optional<std::string_view> user_option,
                                              const std::optional<std::string>& user_env) {
  std::optional<std::string_view> who = user_option;
  if (!who && user_env) who = std::string_view(*user_env);
  if (!who || who->empty()) return std::nullopt;
  return who;
}

std::optional<std::string_view> nCard(std::optional<std::string_view> mimetype, bool suppress_default) {
  if (!mimetype || mimetype->empty()) return std::nullopt;
  if (suppress_default && *mimetype == "text/x-fossil-wiki") return std::nullopt;
  return mimetype;
}

bool jLessThan(const artifact::JCard& a, const artifact::JCard& b) {
  return artifact::compareBytes(a.field, b.field) < 0;
}

bool technoteTagUsable(std::string_view tag) {
  return !tag.empty() && tag.find_first_of(" \t\n\r") == std::string_view::npos;
}

std::optional<std::string_view> finalPathComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty()) return std::nullopt;
  return path;
}

std::string freshId() {
  std::array<uint8_t, 20> raw{};
  io::randomBytes(raw);
  return digest::toHex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

bool selfCheck(std::string_view text, artifact::ArtifactType kind) {
  const auto card = artifact::frameNoZ(text);
  if (!card || card->size() < 35) return false;
  const std::string_view z = card->substr(card->size() - 35);
  if (!z.starts_with("Z ") || z.back() != '\n') return false;
  if (artifact::verifyZCard(*card) != artifact::ZVerdict::match) return false;
  auto m = artifact::assemble(*card);
  return m && m->kind == kind;
}

bool holdsTicketLine(std::string_view content, std::string_view id) {
  std::string needle;
  needle.reserve(id.size() + 4);
  needle.append("\nK ").append(id).push_back('\n');
  return content.find(needle) != std::string_view::npos;
}

// ---- store scans ------------------------------------------------------------------

std::expected<Opened, logstore::Error> openForRead(int root_dir, checkout::StoreAt at) {
  auto f = storelog::openStoreRead(root_dir, at);
  if (!f) return std::unexpected(logstore::Error::Storage);
  auto opened = std::make_unique<storelog::OpenedStoreLog>();
  opened->file = std::move(*f);
  auto log = storelog::openLogAdoptingIndex(root_dir, opened->file.storage, storelog::SidecarMode::read_only, at);
  if (!log) return std::unexpected(log.error());
  opened->log.emplace(std::move(*log));
  return opened;
}

void scanContents(LogStore& log, uint64_t from_offset, const std::function<bool(Rid, std::string_view)>& visit) {
  scanContents(log, from_offset, visit, {});
}

void scanContents(LogStore& log, uint64_t from_offset, const std::function<bool(Rid, std::string_view)>& visit,
                  const std::vector<bool>& skip, bool* unread) {
  // Delta bases are rebuilt once for the chains that share them. A chain
  // is read from its end back to its base: small windows, so that each
  // step back costs little more than its own frame.
  logstore::PlaintextCache cache(uint64_t{64} << 20, 4096);
  LogStore::ReadAheadScope ahead(log, size_t{16} << 10, 16);
  const size_t n = log.entryCount();
  for (Rid rid = 1; rid <= n; ++rid) {
    if (rid < skip.size() && skip[rid]) continue;
    const LogStore::Entry e = log.entry(rid);
    if (e.phantom || e.offset < from_offset) continue;
    auto bytes = log.contentOfEntry(e, LogStore::ReadMask::masked, &cache);
    if (!bytes && unread) *unread = true;
    if (!bytes || !*bytes) continue;
    if (!visit(rid, **bytes)) return;
  }
}

std::vector<bool> checkinEntries(const repository::Repository& repo, const LogStore& log) {
  std::vector<bool> marks;
  if (!repo.isOpen()) return marks;
  const digest::HexRules names{.letters = digest::HexCase::either, .lengths = digest::HexLengths::exactly(40, 64)};
  std::array<char, logstore::kMaxDigestLen> raw{};
  for (const auto& ev : repo.state().events()) {
    const std::string_view hex = repo.hashOf(ev.rid);
    if (!digest::fromHexInto(hex, names, std::span<char>(raw))) continue;
    const auto rid = log.lookup(std::string_view(raw.data(), hex.size() / 2));
    if (!rid) continue;
    if (marks.size() <= *rid) marks.resize(*rid + 1);
    marks[*rid] = true;
  }
  return marks;
}

std::vector<bool> nonPostEntries(const repository::Repository& repo, const LogStore& log, bool* from_member,
                                 const forumindex::Wanted& wanted) {
  std::vector<bool> marks = checkinEntries(repo, log);
  if (from_member) *from_member = false;
  if (!repo.isOpen()) return marks;
  if (auto posts = forumindex::load(repo.rootDir(), log)) {
    forumindex::markNonPosts(*posts, log, marks, wanted);
    if (from_member) *from_member = true;
  }
  return marks;
}

// ---- appending a record -------------------------------------------------------------

namespace {

LockStats g_stats;
std::function<void()> g_after_prescan;

uint64_t microsSince(const io::Timespec& t0) {
  const io::Timespec t1 = io::monotonic();
  return static_cast<uint64_t>((t1.sec - t0.sec) * 1000000 + (t1.nsec - t0.nsec) / 1000);
}

// The digest of the first artifact after `from_offset` that carries the
// ticket line, or none.
std::optional<std::string> findTicketLine(LogStore& log, uint64_t from_offset, std::string_view id,
                                          uint64_t* visited = nullptr) {
  std::optional<std::string> hit;
  scanContents(log, from_offset, [&](Rid rid, std::string_view content) {
    if (visited) ++*visited;
    if (!holdsTicketLine(content, id)) return true;
    hit = std::string(log.hashOf(rid));
    return false;
  });
  return hit;
}

// What the unlocked scan saw: the log as it stood, and the artifact that
// carried the line.
struct Prescan {
  LogStore::LogKey key;
  std::optional<std::string> hit;
};

std::optional<Prescan> prescan(LogStore& log, std::string_view id) {
  auto key = log.logKey();
  if (!key) return std::nullopt;
  return Prescan{*key, findTicketLine(log, 0, id)};
}

// The locked part of `appendRecord`: takes the store lock, checks the
// ticket, appends and commits; the lock is released on return.
// `through_seen` tells whether the append went through `seen`'s log.
std::expected<Appended, AppendError> appendLocked(int root_dir, checkout::StoreAt at, std::string_view text,
                                                  std::optional<std::string_view> blob,
                                                  std::optional<std::string_view> known_ticket, Opened& seen,
                                                  const std::optional<Prescan>& before,
                                                  const std::optional<LogStore::LogKey>& seen_key,
                                                  bool& through_seen) {
  // The store lock is held from here until `file` goes.
  auto file = storelog::openStoreAppend(root_dir, at);
  if (!file) return std::unexpected(AppendError::Write);
  const io::Timespec locked = io::monotonic();
  struct Held {
    const io::Timespec& since;
    ~Held() {
      g_stats.held_us = microsSince(since);
      g_stats.valid = true;
    }
  } held{locked};

  // When the locked file is exactly the log this command read (nothing was
  // appended or rewritten since), that log's index holds for it: reads and
  // appends go through the locked handle, and the log is not opened again.
  // Otherwise it is opened afresh, as an appender opens it.
  const bool grew = before && LogStore::validatePrefix(file->storage, before->key);
  std::optional<LogStore> fresh;
  LogStore* log = nullptr;
  if (seen_key && LogStore::validateTail(file->storage, *seen_key)) {
    log = &*seen->log;
    log->file = &file->storage;
    through_seen = true;
  } else {
    auto opened = storelog::openLogForAppend(root_dir, file->storage, 0, at);
    if (!opened) return std::unexpected(AppendError::Write);
    log = &fresh.emplace(std::move(*opened));
    g_stats.reopened = true;
  }

  if (known_ticket) {
    bool known = false;
    if (grew) {
      // Only the log's tail is new. A hit of the scan still counts unless
      // its name was shunned meanwhile.
      if (before->hit && !log->shunned(*before->hit)) known = true;
      else if (before->hit) known = findTicketLine(*log, 0, *known_ticket, &g_stats.scanned_locked).has_value();
      else known = findTicketLine(*log, before->key.end, *known_ticket, &g_stats.scanned_locked).has_value();
    } else {
      known = findTicketLine(*log, 0, *known_ticket, &g_stats.scanned_locked).has_value();
    }
    if (!known) return std::unexpected(AppendError::UnknownTicket);
  }

  Appended out;
  if (blob) {
    const std::string raw = digest::raw(digest::Algo::sha3_256, *blob);
    if (!log->putArtifact(raw, *blob)) return std::unexpected(AppendError::Write);
    out.blob = digest::toHex(raw);
  }
  const std::string raw = digest::raw(digest::Algo::sha3_256, text);
  if (!log->putArtifact(raw, text, std::nullopt, true)) return std::unexpected(AppendError::Write);
  out.record = digest::toHex(raw);
  // The durability point: the blob and the record become durable together.
  if (!log->commit()) return std::unexpected(AppendError::Write);
  return out;
}

}  // namespace

LockStats lastLockStats() { return g_stats; }
void setAfterPrescanHook(std::function<void()> hook) { g_after_prescan = std::move(hook); }

std::expected<Appended, AppendError> appendRecord(int root_dir, checkout::StoreAt at, std::string_view text,
                                                  std::optional<std::string_view> blob,
                                                  std::optional<std::string_view> known_ticket, Opened seen) {
  // The log is read before the lock is taken, so that the lock is held for
  // the append (and the ticket check's tail) only.
  if (!seen)
    if (auto opened = openForRead(root_dir, at)) seen = std::move(*opened);
  // How many frames the open walked past the index sidecar (all of them
  // when there was none).
  const size_t walked = seen ? seen->log->entryCount() - seen->log->borrowed_entries : 0;
  std::optional<Prescan> before;
  if (known_ticket && seen) before = prescan(*seen->log, *known_ticket);
  // Where the log read stood: the key its index answers for.
  std::optional<LogStore::LogKey> seen_key;
  if (before) seen_key = before->key;
  else if (seen)
    if (auto key = seen->log->logKey()) seen_key = *key;
  if (g_after_prescan) {
    auto hook = std::move(g_after_prescan);
    g_after_prescan = nullptr;
    hook();
  }
  g_stats = {};

  bool through_seen = false;
  auto out = appendLocked(root_dir, at, text, blob, known_ticket, seen, before, seen_key, through_seen);
  // The log goes back to the handle it was read through: the same file.
  if (through_seen) seen->log->file = &seen->file.storage;
  // Outside the lock: once the record verbs' opens walk many frames past
  // the sidecar, it is stored anew (it only saves time; nothing here fails
  // the append). Storing it after every append would cost more than the
  // walk it saves.
  if (out && through_seen && walked >= kSidecarRefreshFrames) {
    io::Fd held;
    storelog::refreshSettingLogIndex(storelog::storeDirOfRoot(root_dir, held, at).value_or(root_dir), *seen->log);
    g_stats.sidecar_stored = true;
  }
  return out;
}

// ---- thread roots ---------------------------------------------------------------------

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::expected<std::string, ThreadError> resolveThreadRoot(const LogStore& log, std::string_view hash) {
  std::array<char, 32> buf;
  const auto digest = reposets::shunHexToDigest(hash, buf);
  if (!digest) return std::unexpected(ThreadError::NotAHash);
  const auto rid = log.lookup(*digest);
  if (!rid) return std::unexpected(ThreadError::Unknown);
  auto content = log.content(*rid);
  if (!content || !*content) return std::unexpected(ThreadError::Unknown);
  auto post = artifact::parse(**content);
  if (!post || post->kind != artifact::ArtifactType::forum) return std::unexpected(ThreadError::NotForum);
  // Thread keys are compared as text by every reader: always lower case.
  return lowered(post->g ? post->g->hash : hash);
}

// ---- attachments -------------------------------------------------------------------------

bool targetMatches(std::string_view wanted, std::string_view target) {
  if (wanted == target) return true;
  const digest::HexRules any_case{.letters = digest::HexCase::either, .lengths = digest::HexLengths::any()};
  return wanted.size() >= 4 && wanted.size() <= target.size() && digest::isHex(wanted, any_case) &&
         digest::isHex(target, any_case) && target.starts_with(wanted);
}

bool liveLess(const LiveAttachment& a, const LiveAttachment& b) {
  if (const auto c = artifact::compareBytes(a.target, b.target); c != 0) return c < 0;
  return artifact::compareBytes(a.name, b.name) < 0;
}

std::map<std::string, LiveAttachment> collectAttachments(LogStore& log) {
  std::map<std::string, LiveAttachment> live;
  scanContents(log, 0, [&](Rid rid, std::string_view content) {
    if (!content.starts_with("A ")) return true;
    auto m = artifact::parse(content);
    if (!m || m->kind != artifact::ArtifactType::attachment || !m->a) return true;
    std::string key(m->a->target);
    key.push_back('\0');
    key.append(m->a->name);
    const std::string_view date = m->d ? m->d->timestamp : std::string_view();
    auto it = live.find(key);
    if (it != live.end()) {
      const auto c = artifact::compareBytes(date, it->second.date);
      if (!(c > 0 || (c == 0 && rid > it->second.rid))) return true;
    }
    LiveAttachment& e = live[key];
    e.target = std::string(m->a->target);
    e.name = std::string(m->a->name);
    e.source = m->a->source ? std::optional<std::string>(std::string(*m->a->source)) : std::nullopt;
    e.date = std::string(date);
    e.user = m->u ? std::string(m->u->login) : std::string();
    e.mimetype = m->n ? std::optional<std::string>(std::string(m->n->mimetype)) : std::nullopt;
    e.rid = rid;
    return true;
  });
  return live;
}

std::vector<AttachmentRow> liveRows(LogStore& log, const std::map<std::string, LiveAttachment>& all,
                                    std::optional<std::string_view> target) {
  std::vector<const LiveAttachment*> picked;
  for (const auto& [key, e] : all)
    if (e.source && (!target || targetMatches(*target, e.target))) picked.push_back(&e);
  std::sort(picked.begin(), picked.end(),
            [](const LiveAttachment* a, const LiveAttachment* b) { return liveLess(*a, *b); });
  std::vector<AttachmentRow> rows;
  rows.reserve(picked.size());
  const digest::HexRules source_rules{.letters = digest::HexCase::either, .lengths = digest::HexLengths::evenBetween(0, 64)};
  for (const LiveAttachment* e : picked) {
    AttachmentRow row;
    row.entry = e;
    const auto raw = digest::fromHex(*e->source, source_rules);
    const auto rid = raw ? log.lookup(*raw) : std::nullopt;
    if (rid && !log.isPhantom(*rid)) {
      if (auto content = log.content(*rid); content && *content) {
        row.size = (*content)->size();
        if (auto stub = attachstub::parse(**content)) {
          row.external = true;
          row.size = stub->size;
          row.stub_sha256 = std::string(stub->sha256);
          row.stub_mimetype = std::string(stub->mimetype);
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TargetResolution resolveAttachTarget(LogStore& log, std::string_view target) {
  TargetResolution out;
  out.target = std::string(target);
  const digest::HexRules any_case{.letters = digest::HexCase::either, .lengths = digest::HexLengths::between(4, 63)};
  // A full name is recorded as given; so is anything that is no prefix.
  if (target.size() == 40 || !digest::isHex(target, any_case)) return out;
  const std::string prefix = lowered(target);
  std::set<std::string> found;
  // Check-ins: artifacts whose own name begins with the prefix.
  for (Rid rid = 1; rid <= log.entryCount(); ++rid) {
    if (log.isPhantom(rid)) continue;
    std::string name = digest::toHex(log.hashOf(rid));
    if (!name.starts_with(prefix) || log.shunned(log.hashOf(rid))) continue;
    auto content = log.content(rid);
    if (!content || !*content) continue;
    auto m = artifact::parse(**content);
    if (m && m->kind == artifact::ArtifactType::manifest) found.insert(std::move(name));
  }
  // Tickets and technotes: the ids their K and E cards carry.
  scanContents(log, 0, [&](Rid, std::string_view content) {
    if (content.find(prefix) == std::string_view::npos) return true;
    const bool ticket = content.find("\nK " + prefix) != std::string_view::npos;
    const bool event = content.starts_with("E ") || content.find("\nE ") != std::string_view::npos;
    if (!ticket && !event) return true;
    auto m = artifact::parse(content);
    if (!m) return true;
    if (m->kind == artifact::ArtifactType::ticket && m->k && m->k->ticket_id.starts_with(prefix))
      found.insert(std::string(m->k->ticket_id));
    if (m->kind == artifact::ArtifactType::event && m->e && m->e->technote_id.starts_with(prefix))
      found.insert(std::string(m->e->technote_id));
    return true;
  });
  if (found.size() == 1) out.target = *found.begin();
  else if (found.size() > 1) out.candidates.assign(found.begin(), found.end());
  return out;
}

}  // namespace yot::records
