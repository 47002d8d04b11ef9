// The scan of a sync request: every card read into the request scan, pushed
// files verified against their names, pushed deltas rebuilt against a base
// the store holds or one pushed later in the same request.
#include <charconv>

#include "store/delta.hpp"
#include "sync/server.hpp"

namespace yot::sync {

namespace {

// Tests the length alone, 40 for SHA-1 or 64 for SHA3-256, and says nothing about the characters.
bool isFullName(std::string_view name) { return name.size() == 40 || name.size() == 64; }

bool isSha1Hex(std::string_view s) { return s.size() == 40 && artifact::validateName(s); }

// Accepts a plain decimal number that fills the whole text. Empty input, a sign, trailing
// characters and a value past 64 bits all give nothing.
std::optional<uint64_t> parseU64(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

enum class RebuildFault : uint8_t { BasisAbsent, Malformed };

// No command of a delta yields more than the whole base or its own literal
// bytes, so a declared target past this bound is a lie told before the
// target is allocated.
bool plausibleTarget(std::string_view base, std::string_view delta) {
  auto declared = delta::targetSize(delta);
  if (!declared) return false;
  const uint64_t d = delta.size();
  const uint64_t b = base.size();
  // A delta of d bytes holds at most d commands, so it yields at most b * d copied bytes plus d
  // literal ones. With a base of 100 bytes and a delta of 10 the bound is 1010. The test in front
  // keeps the product from wrapping round: where it would, the bound becomes the largest value.
  const uint64_t bound = (b != 0 && d > (UINT64_MAX - d) / b) ? UINT64_MAX : b * d + d;
  return *declared <= bound;
}

// The declared size is tested before the delta is applied, because applying it allocates the
// target. The result must then hash to the name it was sent under, so a delta against the wrong
// base fails here too.
std::expected<std::string, RebuildFault> rebuild(std::string_view hash, std::string_view base,
                                                 std::string_view delta) {
  if (!plausibleTarget(base, delta)) return std::unexpected(RebuildFault::Malformed);
  auto bytes = delta::apply(base, delta);
  if (!bytes) return std::unexpected(RebuildFault::Malformed);
  if (!artifact::validateName(hash) || !artifact::verify(hash, *bytes)) return std::unexpected(RebuildFault::Malformed);
  return std::move(*bytes);
}

// Reads one file card with its payload and returns the offset after that payload. A full file is
// verified and added at once; a delta is rebuilt if its base is held, and otherwise deferred or
// reduced to a wanted name. Full payloads are views into the message, which must outlive the scan.
std::expected<size_t, RespondFault> scanFile(const Server& server, repostate::ArtifactStore& store,
                                             std::string_view message, const Line& line, const Tokens& t,
                                             RequestScan& scan) {
  const MalformedLine malformed{Operator::file};
  auto head = parseFileCard(t);
  if (!head) return std::unexpected(malformed);
  auto payload = consumeContentPayload(message, line.next, head->size);
  if (!payload) return std::unexpected(malformed);
  // A refused name is skipped without verification, but its payload has been consumed, so scanning
  // resumes at the next card. The client gets no error for it.
  if (server.refusesInbound(head->hash)) return payload->next;
  if (!head->deltasrc) {
    if (!artifact::validateName(head->hash) || !artifact::verify(head->hash, payload->bytes))
      return std::unexpected(malformed);
    scan.addFile({head->hash, payload->bytes, nullptr});
    return payload->next;
  }
  const std::string_view src = *head->deltasrc;
  // Both names of a delta must be artifact names, as a full file's must: a
  // target no rebuild could carry, or a base no store could hold, is a bad
  // line rather than a basis to wait for.
  if (!artifact::validateName(head->hash) || !artifact::validateName(src)) return std::unexpected(malformed);
  std::optional<std::string_view> base;
  if (auto rid = store.lookup(src)) base = store.content(*rid);
  if (!base) {
    // A shunned base is refused when pushed, so deferring the delta would usually end in the whole
    // request failing. The delta is dropped instead, and its base's name is kept for ingest to
    // intern.
    if (isFullName(src) && server.shunned(src))
      scan.delta_phantoms.push_back(src);
    else
      scan.deferred_deltas.push_back({head->hash, src, payload->bytes});
    return payload->next;
  }
  auto bytes = rebuild(head->hash, *base, payload->bytes);
  if (!bytes) return std::unexpected(malformed);
  // The rebuilt bytes live in a string on the heap because the file entry holds a view of them. A
  // string stored inline could move its short contents when the file list grows, leaving the view
  // dangling.
  auto owned = std::make_unique<std::string>(std::move(*bytes));
  const std::string_view view = *owned;
  scan.addFile({head->hash, view, std::move(owned)});
  return payload->next;
}

void scanPragma(const Tokens& t, RequestScan& scan) {
  if (t.len < 2) return;
  const auto name = parsePragmaName(t[1]);
  if (!name) return;
  switch (*name) {
    case PragmaName::client_version: {
      // A later unusable version pragma clears an earlier one.
      scan.client_version = parseVersionPragma(t);
      break;
    }
    case PragmaName::cone:
      if (t.len == 3 && !t.surplus && scan.cone_members.size() < kMaxConePragmaMembers)
        scan.cone_members.push_back(t[2]);
      break;
    case PragmaName::cone_not:
      if (t.len == 3 && !t.surplus &&
          scan.cone_members.size() + scan.cone_not_members.size() < kMaxConePragmaMembers)
        scan.cone_not_members.push_back(t[2]);
      break;
    case PragmaName::send_catalog: scan.send_catalog = true; break;
    case PragmaName::req_clusters: scan.req_clusters = true; break;
    default: break;
  }
}

// True when `area` (after its "/") is a non-empty prefix of `word`.
bool areaPrefixOf(std::string_view rest, std::string_view word) {
  return !rest.empty() && rest.size() <= word.size() && word.substr(0, rest.size()) == rest;
}

// Handles one card and returns the offset where the next begins. For file and config cards that
// lies past the payload, so payload bytes are not read as cards. Most faults quote the line as a
// bad command; file and config cards report a malformed line.
std::expected<size_t, RespondFault> scanCard(const Server& server, repostate::ArtifactStore& store,
                                             std::string_view message, const Line& line, const CardClass& card,
                                             RequestScan& scan) {
  const Tokens& t = card.tokens;
  const BadCommand bad{line.bytes};
  const size_t next = line.next;
  switch (*card.operator_) {
    case Operator::login: {
      if (t.len != 4 || t.surplus || t[1].empty() || !isSha1Hex(t[2]) || !isSha1Hex(t[3]))
        return std::unexpected(bad);
      ++scan.login_count;
      // The first login is the one kept, along with the offset just after its line. Later ones
      // raise the count but do not replace it.
      if (!scan.login) {
        scan.login = LoginCard{t[1], t[2], t[3]};
        scan.login_body_start = next;
      }
      return next;
    }
    case Operator::push:
    case Operator::pull:
      if (t.len < 3) return std::unexpected(bad);
      if (*card.operator_ == Operator::pull) scan.pull = true;
      return next;
    case Operator::clone: {
      const CloneRequest req = classifyCloneRequest(t);
      if (req.cls == CloneRequestClass::invalid_seqno) return std::unexpected(InvalidCloneSeqno{});
      if (req.cls == CloneRequestClass::malformed) return std::unexpected(bad);
      scan.clone_start = req.seqno;
      return next;
    }
    case Operator::file: return scanFile(server, store, message, line, t, scan);
    case Operator::igot:
      // The optional third token may only be "1". It is checked but not recorded, so both forms
      // are treated alike.
      if (t.surplus || !(t.len == 2 || (t.len == 3 && t[2] == "1")) || !isFullName(t[1]))
        return std::unexpected(bad);
      scan.igots.push_back(t[1]);
      return next;
    case Operator::gimme:
      if (t.len != 2 || t.surplus || !isFullName(t[1])) return std::unexpected(bad);
      scan.gimmes.push_back(t[1]);
      return next;
    case Operator::reqconfig: {
      if (t.len < 2 || t[1].empty() || t[1].front() != '/') return std::unexpected(bad);
      const std::string_view area = t[1];
      // "/config" must match exactly, while the group areas may be shortened: "/sh" selects the
      // shun list, and so do "/a" and "/all". Other areas are accepted and ignored.
      if (area == "/config") {
        scan.reqconfig_scalar = true;
      } else if (areaPrefixOf(area.substr(1), "shun") || areaPrefixOf(area.substr(1), "all")) {
        scan.reqconfig_shun = true;
      }
      return next;
    }
    case Operator::config: {
      const MalformedLine malformed{Operator::config};
      auto head = parseConfigCard(t);
      if (!head) return std::unexpected(malformed);
      auto payload = consumeConfigPayload(message, next, head->size);
      if (!payload) return std::unexpected(malformed);
      // Payloads of other groups are consumed and dropped. If "/config" is pushed more than once,
      // the last payload counts.
      if (head->groupname == "/config") scan.config_push = payload->bytes;
      return payload->next;
    }
    case Operator::pragma: scanPragma(t, scan); return next;
    default: return std::unexpected(bad);
  }
}

}  // namespace

// Keeps the file list and its index by name in step. If the index insertion throws, the entry is
// taken off again, so no file is left that a deferred delta could not find as its base. A repeated
// name stays in the list twice, and the index points at the later one.
void RequestScan::addFile(RequestFile file) {
  files.push_back(std::move(file));
  try {
    received.insert_or_assign(files.back().hash, files.size() - 1);
  } catch (...) {
    files.pop_back();
    throw;
  }
}

// Results that are neither accepted nor an invalid sequence number return the default-made value,
// which carries no usable start.
CloneRequest classifyCloneRequest(const Tokens& t) {
  CloneRequest out;
  if (t.len != 3 || t.surplus) return out;
  const auto version = parseU64(t[1]);
  if (!version) return out;
  for (char c : t[2])
    if (c < '0' || c > '9') return out;
  const auto seqno = parseU64(t[2]);
  if (!seqno) return out;
  // Zero is tested before the version, so "clone 3 0" is an invalid sequence number and "clone 3
  // 1" is accepted with start 1. Version 2 with a nonzero number gets the default result.
  if (*version >= 2 && *seqno == 0) {
    out.cls = CloneRequestClass::invalid_seqno;
  } else if (*version == 3) {
    out.cls = CloneRequestClass::accept;
    out.seqno = *seqno;
  }
  return out;
}

// Rebuilds deferred deltas in repeated passes until none is left. If A needs B and B needs a
// pushed C, the first pass skips A and builds B from C, and the second builds A from B. A rebuild
// that fails ends the request.
ScanResult resolveDeferredDeltas(RequestScan& scan, repostate::ArtifactStore& store) {
  while (!scan.deferred_deltas.empty()) {
    bool progress = false;
    size_t i = 0;
    while (i < scan.deferred_deltas.size()) {
      // Copied, because removing the entry below overwrites its slot.
      const DeferredDelta d = scan.deferred_deltas[i];
      std::optional<std::string_view> base;
      // Files from this request are tried before the store, since they are not ingested until the
      // scan is over.
      if (auto it = scan.received.find(d.deltasrc); it != scan.received.end()) {
        base = scan.files[it->second].payload;
      } else if (auto rid = store.lookup(d.deltasrc)) {
        base = store.content(*rid);
      }
      if (!base) {
        ++i;
        continue;
      }
      auto bytes = rebuild(d.hash, *base, d.delta);
      if (!bytes) return std::unexpected(MalformedLine{Operator::file});
      auto owned = std::make_unique<std::string>(std::move(*bytes));
      const std::string_view view = *owned;
      scan.addFile({d.hash, view, std::move(owned)});
      // The last entry fills the gap and i stays put, so the entry moved in is looked at next.
      scan.deferred_deltas[i] = scan.deferred_deltas.back();
      scan.deferred_deltas.pop_back();
      progress = true;
    }
    // A pass that builds nothing cannot be followed by one that does, so the wait ends here. This
    // also stops two deltas that name each other as base. The first one left is reported.
    if (!progress && !scan.deferred_deltas.empty()) {
      const DeferredDelta& first = scan.deferred_deltas.front();
      return std::unexpected(DeltaBasisAbsent{first.hash, first.deltasrc});
    }
  }
  return {};
}

ScanResult scanRequest(const Server& server, repostate::ArtifactStore& store, std::string_view message,
                       RequestScan& scan) {
  size_t cursor = 0;
  while (cursor < message.size()) {
    auto line = readLine(message, cursor);
    // When no line can be read, the whole rest of the message is quoted as the bad command, which
    // is why emitError has to be able to cut it.
    if (!line) return std::unexpected(BadCommand{message.substr(cursor)});
    if (isCommentLine(line->bytes)) {
      cursor = line->next;
      continue;
    }
    const CardClass card = classifyCard(line->bytes);
    if (!card.operator_) return std::unexpected(BadCommand{line->bytes});
    if (card.disposition == Disposition::unknown_operator || card.disposition == Disposition::malformed_content)
      return std::unexpected(MalformedLine{*card.operator_});
    auto next = scanCard(server, store, message, *line, card, scan);
    if (!next) return std::unexpected(std::move(next.error()));
    cursor = *next;
  }
  // Runs only after the last card, because a delta may come before the file it is based on.
  return resolveDeferredDeltas(scan, store);
}

bool Server::shunned(std::string_view name) const { return shun != nullptr && shun->contains(name); }

// Names of any other length pass here and are left to validateName. Under the shun_sha1 policy
// every 40-character name is refused, whether or not it is on the shun list.
bool Server::refusesInbound(std::string_view name) const {
  if (!isFullName(name)) return false;
  if (name.size() == 40 && hash_policy == artifact::HashPolicy::shun_sha1) return true;
  return shunned(name);
}

}  // namespace yot::sync
