#include "sync/logindex_store.hpp"

#include <new>

#include "base/digest.hpp"

namespace yot::logindex {

namespace {

Error fromLog(logstore::Error e) { return e == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage; }

void appendHex(std::string& out, std::string_view raw) {
  for (const char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(digest::hexDigit(b >> 4));
    out.push_back(digest::hexDigit(b));
  }
}

}  // namespace

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::openFromFile(int fd, uint64_t size) {
  std::unique_ptr<LogIndexStore> s(new LogIndexStore());
  s->fs.emplace(fd, size);
  if (auto r = s->build(*s->fs); !r) return std::unexpected(r.error());
  return s;
}

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::open(storage::StorageFile& file) {
  std::unique_ptr<LogIndexStore> s(new LogIndexStore());
  if (auto r = s->build(file); !r) return std::unexpected(r.error());
  return s;
}

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::openGrown(const LogIndexStore& older, int fd,
                                                                 uint64_t size) {
  if (older.log) {
    auto bytes = older.log->serializeIndex();
    if (bytes) {
      std::unique_ptr<LogIndexStore> s(new LogIndexStore());
      s->fs.emplace(fd, size);
      bool extended = false;
      auto opened = logstore::LogStore::openReadOnlyIndexed(*s->fs, std::move(*bytes), extended);
      if (!opened) return std::unexpected(fromLog(opened.error()));
      if (*opened) {
        s->log.emplace(std::move(**opened));
        if (auto r = s->index(); !r) return std::unexpected(r.error());
        return s;
      }
    }
  }
  return openFromFile(fd, size);
}

Result<void> LogIndexStore::build(storage::StorageFile& file) {
  auto opened = logstore::LogStore::openReadOnly(file);
  if (!opened) return std::unexpected(fromLog(opened.error()));
  log.emplace(std::move(*opened));
  return index();
}

Result<void> LogIndexStore::index() {

  auto cfg = log->readConfig();
  if (!cfg) return std::unexpected(fromLog(cfg.error()));
  if (*cfg) {
    const logstore::Config& c = (*cfg)->config;
    seen_submanifest = c.seen_submanifest;
    submanifests_enabled = c.enable_submanifests;
    submanifest_k = c.submanifest_k;
    submanifest_auto_retune = c.submanifest_auto_retune;
    policy_binary_glob = c.binary_glob;
    policy_crlf_glob = c.crlf_glob;
    // A stored byte outside the five policies counts as no policy.
    hash_policy = c.hash_policy <= 4 ? static_cast<artifact::HashPolicy>(c.hash_policy)
                                     : artifact::HashPolicy::auto_;
  }

  size_t hex_len = 0;
  for (const auto& row : log->shun_entries) {
    shun.digests.insert(logstore::DigestKey(row.hash));
    hex_len += 2 * row.hash.size();
  }
  shun_hex.reserve(hex_len);
  for (const auto& row : log->shun_entries) {
    const size_t at = shun_hex.size();
    appendHex(shun_hex, row.hash);
    shun_rows.push_back({std::string_view(shun_hex).substr(at), row.epoch, row.reason});
  }

  const std::vector<logstore::Rid> order = log->ridsInPersistedOrder();
  size_t n = 0, arena = 0;
  for (const logstore::Rid r : order) {
    if (log->kindOf(r) == logstore::FrameKind::config) continue;
    ++n;
    arena += 2 * log->hashOf(r).size();
  }
  rids.reserve(n);
  names.reserve(n);
  masked.assign(n, false);
  content_memo.resize(n);
  wire_memo.resize(n);
  by_name.reserve(n);
  name_arena.reserve(arena);  // never grows past this: the views stay valid
  for (const logstore::Rid r : order) {
    if (log->kindOf(r) == logstore::FrameKind::config) continue;
    const size_t i = rids.size();
    rids.push_back(r);
    const std::string_view digest = log->hashOf(r);
    const size_t at = name_arena.size();
    appendHex(name_arena, digest);
    const std::string_view name = std::string_view(name_arena).substr(at);
    names.push_back(name);
    masked[i] = !shun.digests.empty() && shun.digests.contains(logstore::DigestKey(digest));
    if (!masked[i]) by_name.emplace(name, i + 1);
  }
  return {};
}

std::optional<LogIndexStore::Rid> LogIndexStore::maskedRidFor(std::string_view hash) const {
  if (shun.digests.empty()) return std::nullopt;
  for (size_t i = 0; i < masked.size(); ++i)
    if (masked[i] && names[i] == hash) return i + 1;
  return std::nullopt;
}

LogIndexStore::Rid LogIndexStore::intern(std::string_view hash) {
  if (auto it = by_name.find(hash); it != by_name.end()) return it->second;
  if (auto m = maskedRidFor(hash)) return *m;
  return logRids() + appendix.intern(hash);
}

LogIndexStore::Rid LogIndexStore::put(std::string_view hash, std::string_view bytes) {
  if (auto it = by_name.find(hash); it != by_name.end()) return it->second;
  if (auto m = maskedRidFor(hash)) return *m;
  return logRids() + appendix.put(hash, bytes);
}

std::optional<std::string_view> LogIndexStore::content(Rid rid) {
  const uint64_t n = logRids();
  if (rid > n) return appendix.materializeDepth(rid - n, repostate::MemStore::kMaxDepth);
  const size_t i = rid - 1;
  if (masked[i]) return std::nullopt;
  if (content_memo[i]) return *content_memo[i];
  const logstore::Rid r = rids[i];
  if (log->isPhantom(r)) return std::nullopt;
  const std::string_view digest = log->hashOf(r);
  if (log->shunned(digest)) return std::nullopt;
  auto bytes = log->contentAtOffset(log->offsetOf(r), 32, digest, nullptr, log->frameSpanOf(r));
  if (!bytes) {
    read_fault = true;
    return std::nullopt;
  }
  content_memo[i] = std::make_unique<std::string>(std::move(*bytes));
  return *content_memo[i];
}

std::string_view LogIndexStore::hashOf(Rid rid) {
  const uint64_t n = logRids();
  return rid > n ? appendix.hashOf(rid - n) : names[rid - 1];
}

std::optional<LogIndexStore::Rid> LogIndexStore::lookup(std::string_view hash) {
  if (auto it = by_name.find(hash); it != by_name.end()) return it->second;
  if (auto r = appendix.lookup(hash)) return logRids() + *r;
  return std::nullopt;
}

uint64_t LogIndexStore::count() { return logRids() + appendix.count(); }

std::optional<repostate::WireFrame> LogIndexStore::wire(Rid rid) {
  const uint64_t n = logRids();
  if (rid > n) return appendix.wire(rid - n);
  const size_t i = rid - 1;
  if (masked[i]) return std::nullopt;
  auto frameOf = [](const WireHold& h) {
    repostate::WireFrame f{h.container, std::nullopt};
    if (h.delta) f.delta = repostate::WireFrame::Delta{h.delta->src_hex, h.delta->target_size};
    return f;
  };
  if (wire_memo[i]) return frameOf(*wire_memo[i]);
  const logstore::Rid r = rids[i];
  if (log->isPhantom(r)) return std::nullopt;
  auto w = log->wireOfEntry(log->entry(r), logstore::LogStore::ReadMask::masked);
  if (!w) {
    read_fault = true;
    return std::nullopt;
  }
  if (!*w) return std::nullopt;
  auto hold = std::make_unique<WireHold>();
  if (auto* d = std::get_if<logstore::LogStore::Wire::Delta>(&(*w)->form)) {
    // A delta is offered only when its base may be offered too.
    if (shun.digests.contains(logstore::DigestKey(d->baseHash()))) return std::nullopt;
    try {
      std::string src;
      appendHex(src, d->baseHash());
      hold->delta = WireHold::Delta{std::move(src), d->target_size};
    } catch (const std::bad_alloc&) {
      read_fault = true;
      return std::nullopt;
    }
    hold->container = std::move(d->container);
  } else {
    hold->container = std::move(std::get<logstore::LogStore::Wire::Full>((*w)->form).container);
  }
  wire_memo[i] = std::move(hold);
  return frameOf(*wire_memo[i]);
}

void LogIndexStore::retain(Rid rid, const repostate::WireIngest& ingest) {
  const uint64_t n = logRids();
  if (rid > n) appendix.retain(rid - n, ingest);
}

bool LogIndexStore::held(Rid rid) {
  const uint64_t n = logRids();
  return rid > n ? appendix.held(rid - n) : !masked[rid - 1];
}

void LogIndexStore::releaseTransient() {
  for (auto& m : content_memo) m.reset();
  for (auto& m : wire_memo) m.reset();
  read_fault = false;
}

const std::vector<bool>* LogIndexStore::classifyCone(std::span<const std::string_view> members,
                                                     std::span<const std::string_view> not_members) {
  if (members.empty() || members.size() + not_members.size() > cone::kMaxEntries) return nullptr;
  try {
    std::vector<std::string> decoded_m, decoded_x;
    decoded_m.reserve(members.size());
    decoded_x.reserve(not_members.size());
    for (auto p : members) decoded_m.push_back(artifact::decodeEscapes(p));
    for (auto p : not_members) decoded_x.push_back(artifact::decodeEscapes(p));
    std::vector<std::string_view> vm(decoded_m.begin(), decoded_m.end());
    std::vector<std::string_view> vx(decoded_x.begin(), decoded_x.end());
    auto c = cone::Cone::init(vm, vx);
    if (!c) return nullptr;
    const std::array<uint8_t, 32> key = c->digest();  // SHA3-256 of its canonical bytes
    if (cone_memo && cone_memo_digest == key) return &cone_memo->keep;
    sparse::SparseClassification fresh = sparse::classifyKeepRids(store(), *c);
    cone_memo.reset();
    cone_memo = std::move(fresh);
    cone_memo_digest = key;
    return &cone_memo->keep;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace yot::logindex
