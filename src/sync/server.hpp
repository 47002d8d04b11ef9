// The server side of the sync protocol: one request message in, one reply
// message out. The engine scans every card of the request, resolves pushed
// deltas, checks the login, takes a pushed sub-manifest configuration, and
// then either answers a clone or runs the push checks, takes the pushed
// artifacts into the store it was handed, mints clusters for a pull and
// writes the ordinary reply. Any refusal replaces the whole reply by one
// error card.
//
// Nothing is kept between requests. Until ingest the store is only read, so
// a refused request leaves it exactly as it was. Lines, names and plain
// payloads are views into the request, which the caller keeps alive until
// the reply is sent; only reconstructed deltas are copied. Nothing is sized
// from a declared field before the field is checked against the message.
//
// Exhausted memory throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/repostate.hpp"
#include "sync/cards.hpp"
#include "sync/config_rows.hpp"
#include "sync/login.hpp"
#include "sync/media.hpp"
#include "sync/sets.hpp"
#include "workspace/cone.hpp"

namespace yot::sync {

// ---- refusals ----------------------------------------------------------------

struct BadCommand {
  std::string_view line;
};
struct MalformedLine {
  Operator op = Operator::file;
};
struct DeltaBasisAbsent {
  std::string_view target;
  std::string_view deltasrc;
};
struct Unauthorized {};
struct InvalidCloneSeqno {};
struct ConfigPushUnauthorized {};
struct SparseOrigin {};
struct ContentPolicy {
  std::string text;
};

// A refusal of a request, answered with one error card.
using RespondFault = std::variant<BadCommand, MalformedLine, DeltaBasisAbsent, Unauthorized, InvalidCloneSeqno,
                                  ConfigPushUnauthorized, SparseOrigin, ContentPolicy>;

enum class ServerError : uint8_t {
  ResponseTooLarge,  // an error card or text over its buffer, or a reply over 512 MiB
};

// ---- the scanned request -----------------------------------------------------

struct RequestFile {
  std::string_view hash;
  std::string_view payload;             // into the message, or into `owned`
  std::unique_ptr<std::string> owned;   // a reconstructed delta
};

struct DeferredDelta {
  std::string_view hash;
  std::string_view deltasrc;
  std::string_view delta;
};

struct RequestScan {
  std::vector<std::string_view> igots;
  std::vector<std::string_view> gimmes;
  std::vector<RequestFile> files;
  std::unordered_map<std::string_view, size_t> received;  // name -> index into files
  std::vector<DeferredDelta> deferred_deltas;
  std::vector<std::string_view> cone_members;      // as sent (escaped)
  std::vector<std::string_view> cone_not_members;  // as sent
  size_t login_count = 0;
  std::optional<LoginCard> login;
  size_t login_body_start = 0;
  std::optional<uint64_t> clone_start;
  std::optional<std::string_view> config_push;
  std::vector<std::string_view> delta_phantoms;
  std::optional<VersionInfo> client_version;
  bool send_catalog = false;
  bool req_clusters = false;
  bool pull = false;
  bool reqconfig_scalar = false;
  bool reqconfig_shun = false;  // the shun group (the only table area served)

  // Appends a file and records its index under its name (a later file of
  // the same name takes the index).
  void addFile(RequestFile file);
};

inline constexpr size_t kMaxConePragmaMembers = 255;
inline constexpr size_t kMaxCloneConeMember = 8'192;

enum class CloneRequestClass : uint8_t { accept, invalid_seqno, malformed };
struct CloneRequest {
  CloneRequestClass cls = CloneRequestClass::malformed;
  uint64_t seqno = 0;
};
CloneRequest classifyCloneRequest(const Tokens& t);

// ---- push policy -------------------------------------------------------------

struct PushPolicy {
  std::string binary_glob;
  std::string crlf_glob;
  std::string protect_globs;
};

// Branch lookups for the protected-branch check.
struct Unavailable {};
class BranchResolver {
 public:
  virtual ~BranchResolver() = default;
  // The branch the repository records for a check-in; none when the name is
  // not a known check-in.
  virtual std::expected<std::optional<std::string>, Unavailable> branchOf(std::string_view name) = 0;
  virtual std::expected<std::string, Unavailable> mainBranch() = 0;
};

inline constexpr uint32_t kSubmanifestPeerVersion = 22'900;

// ---- the server ----------------------------------------------------------------

class Server {
 public:
  struct Reply {
    std::string_view body;  // the caller's output buffer
    MediaType media = MediaType::x_fossil;
    SubmanifestConfig config_apply;
  };

  std::optional<Credential> credential;
  // A server that takes nothing: every request that pushes files is
  // refused as unauthorized, whatever its login (pulls and clones are
  // answered). For a server with no credential and no trusted front.
  bool read_only = false;
  std::string self_servercode;
  std::string project_code;
  size_t clone_batch_max = 65'536;
  size_t clone_batch_bytes = 4'194'304;
  ConeClassifier* cone_classifier = nullptr;  // none: never classifies
  PushPolicy push_policy;
  BranchResolver* branch_of = nullptr;
  std::optional<std::vector<bool>> clustered;
  std::vector<std::string> cluster_names;
  std::optional<cone::Cone> origin_cone;
  std::vector<ShunRow> shun_rows;
  const ShunSet* shun = nullptr;  // none: nothing is shunned
  VersionInfo version;
  bool submanifests_enabled = false;
  bool seen_submanifest = false;
  uint8_t submanifest_k = 0;
  bool submanifest_auto_retune = false;
  artifact::HashPolicy hash_policy = artifact::HashPolicy::auto_;

  // Answers one request. `out` is emptied and the reply built in it.
  std::expected<Reply, ServerError> respondWithMedia(repostate::ArtifactStore& store, std::string_view body,
                                                     std::optional<std::string_view> cookie,
                                                     std::string& out) const;

  bool shunned(std::string_view name) const;
  // A pushed name the server does not take: shunned, or SHA-1 under a
  // policy that shuns SHA-1. Only full-length names are tested.
  bool refusesInbound(std::string_view name) const;
  bool submanifestGateArmed() const { return submanifests_enabled || seen_submanifest; }
};

// ---- pieces of the pipeline (exposed for their tests) ------------------------

using ScanResult = std::expected<void, RespondFault>;

// Every card of the request into `scan`, the deferred deltas resolved last.
ScanResult scanRequest(const Server& server, repostate::ArtifactStore& store, std::string_view message,
                       RequestScan& scan);
// Resolves the deltas whose base came later in the same request.
ScanResult resolveDeferredDeltas(RequestScan& scan, repostate::ArtifactStore& store);

// The login check; none when the request may go on.
std::optional<RespondFault> authFault(const Server& server, const RequestScan& scan, std::string_view message,
                                      std::optional<std::string_view> cookie);

// The content-policy and protected-branch refusal texts.
std::optional<std::string> pushPolicyFault(const PushPolicy& policy, const RequestScan& scan);
std::optional<std::string> pushProtectFault(const Server& server, const std::vector<RequestFile>& files);

// Takes the accepted pushed files, igot names and shunned delta bases into
// the store.
void ingest(const Server& server, repostate::ArtifactStore& store, const RequestScan& scan);

// Mints clusters over the held artifacts `clustered` does not cover and puts
// them into the store.
void mintClusters(repostate::ArtifactStore& store, const std::vector<bool>& clustered);

// The error card alone in `out`.
std::expected<void, ServerError> emitError(const RespondFault& fault, std::string& out);

// The text of a refusal, before the card escapes.
std::expected<std::string, ServerError> faultText(const RespondFault& fault);

}  // namespace yot::sync
