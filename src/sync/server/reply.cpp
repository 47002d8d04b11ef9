// The pipeline of one sync request and the replies it writes: the error
// card, the clone reply and the ordinary reply.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "store/container.hpp"
#include "sync/server.hpp"
#include "trees/sync_gating.hpp"

namespace yot::sync {

namespace {

// Room for one card built on its own (the error card and the signal cards).
constexpr size_t kCardScratch = 65'535;
// The longest line a bad-command card quotes: every byte may take two once
// escaped, and the words around it fit in the rest.
constexpr size_t kMaxQuotedLine = (kCardScratch - 32) / 2;
// Room for a refusal text put together from names.
constexpr size_t kTextBuffer = 256;
// Room past a clone reply's byte budget, for the artifact that crosses it.
constexpr size_t kCloneSlack = 65'536;

constexpr std::string_view kSubmanifestsWithheld = "Fossil version 2.29 or later required for sub-manifests.";

using Expected = std::expected<void, ServerError>;

// Builds the card apart from the reply and measures it after escaping, so on ResponseTooLarge the
// reply is left as it was.
Expected appendSignalCard(std::string& out, std::string_view text) {
  std::string card = "error ";
  artifact::encodeEscapes(card, text);
  card.push_back('\n');
  if (card.size() > kCardScratch) return std::unexpected(ServerError::ResponseTooLarge);
  out.append(card);
  return {};
}

void appendServerVersion(const Server& server, const RequestScan& scan, std::string& out) {
  if (!scan.client_version || !scan.client_version->datetime) return;
  VersionInfo v;
  v.version = std::max(server.version.version, kSubmanifestPeerVersion);
  v.datetime = server.version.datetime.value_or(DateTime{});
  writeVersionPragma(out, PragmaName::server_version, v);
}

void appendAvoidSubmanifests(bool enabled, std::string& out) {
  if (!enabled) out.append("pragma avoid-submanifests\n");
}

// The client is too old for sub-manifests (or did not say) while the
// repository uses them.
bool peerGateRefuses(const Server& server, const RequestScan& scan) {
  if (!server.submanifestGateArmed()) return false;
  return !scan.client_version || scan.client_version->version < kSubmanifestPeerVersion;
}

// Null means no restriction, which is the case when the client named no cone members or the server
// has no classifier. Callers must pass the result to outsideAllowed rather than index it.
const std::vector<bool>* allowedSet(const Server& server, const RequestScan& scan) {
  if (scan.cone_members.empty() || server.cone_classifier == nullptr) return nullptr;
  return server.cone_classifier->classify(scan.cone_members, scan.cone_not_members);
}

// A rid past the end of the set counts as allowed, so an artifact the classification does not
// reach is sent, not held back.
bool outsideAllowed(const std::vector<bool>* allowed, repostate::Rid rid) {
  return allowed != nullptr && rid < allowed->size() && !(*allowed)[rid];
}

// An exclusion of the origin cone lying beneath `member`.
bool excludedBeneath(const cone::Cone& origin, std::string_view member) {
  for (const std::string& ex : origin.not_members) {
    // The slash check keeps to whole path components: for member "src/a" the exclusion "src/a/b"
    // lies beneath it, "src/ab" does not, and "src/a" itself is not counted here.
    if (ex.size() > member.size() && ex.starts_with(member) && ex[member.size()] == '/') return true;
  }
  return false;
}

// Decides whether a server that holds only a cone can serve this clone. Each requested member must
// be covered with nothing excluded beneath it, and a request without a cone is turned down because
// it asks for everything. The client's own exclusions are not consulted: asking for "src" without
// "src/x" is still refused if the origin lacks "src/x".
bool cloneConeAdmissible(const cone::Cone& origin, const RequestScan& scan) {
  if (scan.cone_members.empty()) return false;
  for (std::string_view sent : scan.cone_members) {
    if (sent.size() > kMaxCloneConeMember) return false;
    const std::string member = artifact::decodeEscapes(sent);
    if (!origin.covers(member)) return false;
    if (excludedBeneath(origin, member)) return false;
  }
  return true;
}

// One cfile card for a rid; false when the store can give nothing for it.
bool appendCloneArtifact(repostate::ArtifactStore& store, repostate::Rid rid, std::string& out) {
  const std::string_view name = store.hashOf(rid);
  // The stored wire form is preferred, since it goes out without being encoded again. It is passed
  // over when a delta's target size does not fit the card's 32-bit field or a container does not
  // declare its length; the full content is then encoded afresh.
  if (auto w = store.wire(rid)) {
    if (w->delta) {
      if (w->delta->target_size <= UINT32_MAX) {
        writeCfileCard(out, name, w->delta->src_hash, static_cast<uint32_t>(w->delta->target_size), w->container);
        return true;
      }
    } else if (auto usize = container::declaredLength(w->container)) {
      writeCfileCard(out, name, std::nullopt, *usize, w->container);
      return true;
    }
  }
  auto content = store.content(rid);
  if (!content || content->size() > UINT32_MAX) return false;
  auto container = container::encode(*content);
  if (!container) return false;
  writeCfileCard(out, name, std::nullopt, static_cast<uint32_t>(content->size()), *container);
  return true;
}

// Walks the rids upward from the client's sequence number until a budget is spent or the store
// ends, then tells the client where to resume. Classifying the request guarantees a start of at
// least 1.
Expected emitCloneReply(const Server& server, repostate::ArtifactStore& store, const RequestScan& scan,
                        std::string& out) {
  appendServerVersion(server, scan, out);
  appendAvoidSubmanifests(server.submanifests_enabled, out);
  const std::vector<bool>* allowed = allowedSet(server, scan);
  const bool gate = peerGateRefuses(server, scan);
  bool withheld = false;
  const uint64_t n = store.count();
  const size_t begin = out.size();
  // Room for the batch is taken at once: a reply grown by doubling holds
  // its old and its new buffer at each copy. The slack covers the cards of
  // a last artifact of ordinary size; a larger one grows the reply once.
  const size_t room = out.size() + std::min(server.clone_batch_bytes, server.reply_max) + kCloneSlack;
  if (out.capacity() < room) out.reserve(room);
  size_t written = 0;
  uint64_t stop_at = 0;
  for (repostate::Rid rid = *scan.clone_start; rid <= n; ++rid) {
    // Both budgets are tested before an artifact is written, so the reply may pass the byte budget
    // by one artifact but does not split it. The rid that was not written becomes the resume
    // point.
    if (out.size() - begin >= server.clone_batch_bytes || written >= server.clone_batch_max) {
      stop_at = rid;
      break;
    }
    if (outsideAllowed(allowed, rid)) continue;
    // Content is read only while the gate is armed, since the check has to look inside each
    // artifact. A withheld artifact does not count as written.
    if (gate) {
      auto content = store.content(rid);
      if (content && repostate::transferGatedArtifact(*content)) {
        withheld = true;
        continue;
      }
    }
    if (appendCloneArtifact(store, rid, out)) ++written;
  }
  // Zero tells the client that the walk reached the end. With a limit of two artifacts and rids 1
  // to 3 all sendable, a start of 1 writes 1 and 2 and answers 3; the next request starts at 3,
  // writes one and answers 0.
  out.append("clone_seqno ").append(std::to_string(stop_at)).push_back('\n');
  writePushPullCard(out, PushPull::push, server.self_servercode, server.project_code);
  if (withheld) return appendSignalCard(out, kSubmanifestsWithheld);
  return {};
}

// The payload is put together first because the card's header states its length. The newline after
// the payload is not part of that length.
Expected appendScalarConfig(const Server& server, std::string& out) {
  std::array<char, 64> name_buf;
  std::array<char, 16> value_buf;
  std::string payload;
  // Adds one row of the form "0 name value v", with a newline between rows but none after the
  // last. The quoting buffers have fixed sizes, and a name or value that does not fit fails the
  // whole reply.
  const auto row = [&](std::string_view name, std::string_view value) -> Expected {
    auto qn = fossilQuote(name, name_buf);
    if (!qn) return std::unexpected(ServerError::ResponseTooLarge);
    if (!payload.empty()) payload.push_back('\n');
    payload.append("0 ").append(*qn).append(" value ");
    auto qv = fossilQuote(value, value_buf);
    if (!qv) return std::unexpected(ServerError::ResponseTooLarge);
    payload.append(*qv);
    return {};
  };
  if (auto r = row("enable-submanifests", server.submanifests_enabled ? "on" : "off"); !r) return r;
  if (auto r = row("submanifest-k", std::to_string(server.submanifest_k)); !r) return r;
  if (auto r = row("submanifest-auto-retune", server.submanifest_auto_retune ? "on" : "off"); !r) return r;
  out.append("config /config ").append(std::to_string(payload.size())).push_back('\n');
  out.append(payload).push_back('\n');
  return {};
}

// Writes one card for each shun row. A row that is too long or cannot be written is left out, so a
// single odd row does not cost the client the others.
void appendGroupConfig(const Server& server, std::string& out) {
  std::array<char, kShunRowMax> buf;
  for (const ShunRow& row : server.shun_rows) {
    if (row.hash.size() > 64 || row.reason.size() > kShunReasonMax) continue;
    auto payload = writeShunConfigPayload(row, buf);
    if (!payload) continue;
    out.append("config /shun ").append(std::to_string(payload->size())).push_back('\n');
    out.append(*payload).push_back('\n');
  }
}

// Writes the ordinary reply from the state ingest has left: configuration, the files asked for,
// clusters, then one pass over the store that offers what is held and requests what is not. Run
// before ingest, it would miss the names this request introduced.
Expected emitReply(const Server& server, repostate::ArtifactStore& store, const RequestScan& scan,
                   std::string& out) {
  appendServerVersion(server, scan, out);
  appendAvoidSubmanifests(server.submanifests_enabled, out);
  if (scan.reqconfig_scalar)
    if (auto r = appendScalarConfig(server, out); !r) return r;
  if (scan.reqconfig_shun) appendGroupConfig(server, out);

  const bool gate = peerGateRefuses(server, scan);
  bool withheld = false;
  for (std::string_view name : scan.gimmes) {
    auto rid = store.lookup(name);
    // A file the server does not know or hold is skipped silently, so the client gets no error for
    // it.
    if (!rid) continue;
    auto content = store.content(*rid);
    if (!content) continue;
    if (gate && repostate::transferGatedArtifact(*content)) {
      withheld = true;
      continue;
    }
    if (!writeFile(out, name, *content)) return std::unexpected(ServerError::ResponseTooLarge);
    // Refused now rather than after the rest: a short request naming one
    // large artifact many times must not build a reply of gigabytes.
    if (out.size() > server.reply_max) return std::unexpected(ServerError::ResponseTooLarge);
  }
  if (withheld)
    if (auto r = appendSignalCard(out, kSubmanifestsWithheld); !r) return r;

  if (scan.req_clusters && !server.cluster_names.empty()) {
    out.append("# sending-clusters\n");
    for (const std::string& name : server.cluster_names) writeIgot(out, name);
    out.append("# end-of-clusters\n");
  }

  // Names the client announced or asked for need no igot. The set holds views into the request,
  // which must stay alive until the walk ends.
  std::unordered_set<std::string_view> known(scan.igots.begin(), scan.igots.end());
  known.insert(scan.gimmes.begin(), scan.gimmes.end());
  const std::vector<bool>* allowed = allowedSet(server, scan);
  const uint64_t n = store.count();
  // Rids start at 1, and the count itself is a valid rid, hence the <=.
  for (repostate::Rid rid = 1; rid <= n; ++rid) {
    const std::string_view name = store.hashOf(rid);
    if (store.held(rid)) {
      if (outsideAllowed(allowed, rid)) continue;
      // Artifacts already covered by a cluster are not offered one by one unless the client asked
      // for the full catalog. A rid beyond the end of the bitmap is treated as not clustered and
      // is offered.
      if (!scan.send_catalog && server.clustered && rid < server.clustered->size() && (*server.clustered)[rid])
        continue;
      if (known.contains(name)) continue;
      writeIgot(out, name);
    } else {
      // A name without content is requested from the client, except a shunned one, which scanFile
      // would drop again on arrival. If the client sent an igot for an artifact not held here,
      // ingest interned it and this is where its gimme is written.
      if ((name.size() == 40 || name.size() == 64) && server.shunned(name)) continue;
      writeGimme(out, name);
    }
  }
  return {};
}

}  // namespace

// Turns a fault into the words of its error card. The visitor needs an overload for every
// alternative of the variant, so adding a fault without a text does not compile.
std::expected<std::string, ServerError> faultText(const RespondFault& fault) {
  struct Visit {
    std::expected<std::string, ServerError> operator()(const BadCommand& f) const {
      return "bad command: " + std::string(f.line);
    }
    std::expected<std::string, ServerError> operator()(const MalformedLine& f) const {
      return "malformed " + std::string(operatorName(f.op)) + " line";
    }
    std::expected<std::string, ServerError> operator()(const DeltaBasisAbsent& f) const {
      std::string text = "delta basis not held: ";
      text.append(f.target).append(" against ").append(f.deltasrc);
      // The two names come from the request, so their combined text is bounded, and at 256 bytes
      // or more the call fails instead of cutting it.
      if (text.size() >= kTextBuffer) return std::unexpected(ServerError::ResponseTooLarge);
      return text;
    }
    std::expected<std::string, ServerError> operator()(const Unauthorized&) const { return "not authorized"; }
    std::expected<std::string, ServerError> operator()(const InvalidCloneSeqno&) const {
      return "invalid clone sequence number";
    }
    std::expected<std::string, ServerError> operator()(const ConfigPushUnauthorized&) const {
      return "not authorized to push configuration";
    }
    std::expected<std::string, ServerError> operator()(const SparseOrigin&) const {
      return "sparse origin does not cover the requested clone cone; clone from a dense peer or request a "
             "covered cone";
    }
    std::expected<std::string, ServerError> operator()(const ContentPolicy& f) const { return f.text; }
  };
  return std::visit(Visit{}, fault);
}

// Clears the reply first, so the error card stands alone even if other output had been written.
// With the limits above, a bad line of 32,751 bytes is quoted whole and one of 32,752 is cut to
// 32,751.
std::expected<void, ServerError> emitError(const RespondFault& fault, std::string& out) {
  out.clear();
  // A bad command quotes the offending line, which may be the whole rest of
  // a request that ends without a newline. It is cut so that the card fits
  // its scratch whatever the line holds: the client still learns which card
  // was refused, and a long malformed request is still answered.
  if (auto* bad = std::get_if<BadCommand>(&fault); bad && 2 * bad->line.size() + 32 > kCardScratch)
    return appendSignalCard(out, "bad command: " + std::string(bad->line.substr(0, kMaxQuotedLine)));
  auto text = faultText(fault);
  if (!text) return std::unexpected(text.error());
  return appendSignalCard(out, *text);
}

// Runs one request from scan to reply. Every check that can refuse comes before ingest, so a
// refused request stores none of its files. A ServerError from emitReply or from the final size
// check comes after ingest, when the pushed files are already in the store.
std::expected<Server::Reply, ServerError> Server::respondWithMedia(repostate::ArtifactStore& store,
                                                                   std::string_view body,
                                                                   std::optional<std::string_view> cookie,
                                                                   std::string& out) const {
  out.clear();
  RequestScan scan;
  // A refusal is still a normal reply: the error card is the body and the configuration is empty,
  // so nothing pushed gets applied. Only a failure to write the card becomes a ServerError.
  const auto refuse = [&](const RespondFault& fault) -> std::expected<Reply, ServerError> {
    if (auto r = emitError(fault, out); !r) return std::unexpected(r.error());
    return Reply{out, MediaType::x_fossil, {}};
  };
  if (auto r = scanRequest(*this, store, body, scan); !r) return refuse(r.error());
  // Authorization follows the scan because it works on the login card the scan found. It comes
  // before the configuration, clone and push steps, which all act on the request.
  if (auto fault = authFault(*this, scan, body, cookie)) return refuse(*fault);

  SubmanifestConfig apply;
  if (scan.config_push) {
    // Pushing configuration takes both a server with a credential and a request with a login card,
    // on top of authFault having passed.
    if (!credential || !scan.login) return refuse(ConfigPushUnauthorized{});
    apply = parseSubmanifestConfigPayload(*scan.config_push);
  }

  const auto finish = [&](MediaType media) -> std::expected<Reply, ServerError> {
    if (out.size() > reply_max) return std::unexpected(ServerError::ResponseTooLarge);
    return Reply{out, media, apply};
  };

  // A clone returns from here, so any files in the same request are neither checked against the
  // push policy nor ingested.
  if (scan.clone_start) {
    if (origin_cone && !cloneConeAdmissible(*origin_cone, scan)) return refuse(SparseOrigin{});
    if (auto r = emitCloneReply(*this, store, scan, out); !r) return std::unexpected(r.error());
    return finish(MediaType::x_fossil_uncompressed);
  }

  if (auto text = pushPolicyFault(push_policy, scan)) return refuse(ContentPolicy{std::move(*text)});
  if (auto text = pushProtectFault(*this, scan.files)) return refuse(ContentPolicy{std::move(*text)});

  // The order matters: ingest adds the new artifacts and names, minting then sees them, and the
  // reply's walk covers both.
  ingest(*this, store, scan);
  if (scan.pull && clustered) mintClusters(store, *clustered);
  if (auto r = emitReply(*this, store, scan, out); !r) return std::unexpected(r.error());
  return finish(MediaType::x_fossil);
}

}  // namespace yot::sync
