// The import engine's state, its lookups, blob intake and the stream's end.
#include "foreign/git/git_import_impl.hpp"

#include <algorithm>
#include <cstring>

#include "workspace/control_paths.hpp"

namespace yot::git::git_import_impl {

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// added without a name. The text after the switch is reached only by a value outside the
// enumeration.
std::string_view errorName(Error e) {
  switch (e) {
    case Error::DuplicateMark: return "DuplicateMark";
    case Error::InvalidOid: return "InvalidOid";
    case Error::ConflictingOid: return "ConflictingOid";
    case Error::UnresolvedMark: return "UnresolvedMark";
    case Error::InvalidArtifactName: return "InvalidArtifactName";
    case Error::InvalidSubmanifestK: return "InvalidSubmanifestK";
    case Error::InvalidPath: return "InvalidPath";
    case Error::ReservedPath: return "ReservedPath";
    case Error::SyntaxError: return "SyntaxError";
    case Error::ParseFailure: return "ParseFailure";
    case Error::MalformedNode: return "MalformedNode";
    case Error::InvalidTimestamp: return "InvalidTimestamp";
    case Error::Overflow: return "Overflow";
    case Error::StorageFailure: return "StorageFailure";
    case Error::Cycle: return "Cycle";
    case Error::DuplicatePath: return "DuplicatePath";
    case Error::HeightExceeded: return "HeightExceeded";
    case Error::InvalidCommand: return "InvalidCommand";
    case Error::InvalidFormat: return "InvalidFormat";
    case Error::MissingNode: return "MissingNode";
    case Error::MissingPath: return "MissingPath";
    case Error::WrongNodeType: return "WrongNodeType";
    case Error::InvalidRef: return "InvalidRef";
    case Error::ArtifactShapedBlob: return "ArtifactShapedBlob";
    case Error::Storage: return "Storage";
    case Error::Corrupt: return "Corrupt";
    case Error::InputTooLarge: return "InputTooLarge";
    case Error::CanonicalRefCollision: return "CanonicalRefCollision";
    case Error::InvalidPrimaryBranch: return "InvalidPrimaryBranch";
    case Error::TooManyCommits: return "TooManyCommits";
    case Error::UnresolvedBranchHead: return "UnresolvedBranchHead";
    case Error::InvalidCommitOrder: return "InvalidCommitOrder";
    case Error::InvalidBranchHead: return "InvalidBranchHead";
    case Error::DuplicateBranchHead: return "DuplicateBranchHead";
  }
  return "Unexpected";
}

// Each editor error maps to the import error of the same name. A value outside the editor's
// enumeration becomes StorageFailure, so a caller still sees a refusal and never a success.
Error fromEditor(sme::Error e) {
  switch (e) {
    case sme::Error::Cycle: return Error::Cycle;
    case sme::Error::DuplicatePath: return Error::DuplicatePath;
    case sme::Error::HeightExceeded: return Error::HeightExceeded;
    case sme::Error::InvalidCommand: return Error::InvalidCommand;
    case sme::Error::InvalidFormat: return Error::InvalidFormat;
    case sme::Error::MalformedNode: return Error::MalformedNode;
    case sme::Error::MissingNode: return Error::MissingNode;
    case sme::Error::MissingPath: return Error::MissingPath;
    case sme::Error::StorageFailure: return Error::StorageFailure;
    case sme::Error::WrongNodeType: return Error::WrongNodeType;
  }
  return Error::StorageFailure;
}

// Only Corrupt and InputTooLarge keep their identity; the store's other errors merge into Storage.
// That value is distinct from StorageFailure, which comes from the tree editor's side through
// fromEditor and from the staging checks.
Error fromStore(logstore::Error e) {
  switch (e) {
    case logstore::Error::Corrupt: return Error::Corrupt;
    case logstore::Error::InputTooLarge: return Error::InputTooLarge;
    default: return Error::Storage;
  }
}

std::string_view reasonName(MirrorRetainReason r) {
  switch (r) {
    case MirrorRetainReason::no_candidates: return "no_candidates";
    case MirrorRetainReason::incomplete_pair: return "incomplete_pair";
    case MirrorRetainReason::unsupported_command: return "unsupported_command";
    case MirrorRetainReason::non_regular_mode: return "non_regular_mode";
    case MirrorRetainReason::uuid_syntax: return "uuid_syntax";
    case MirrorRetainReason::uuid_mismatch: return "uuid_mismatch";
    case MirrorRetainReason::candidate_unreadable: return "candidate_unreadable";
    case MirrorRetainReason::manifest_parse: return "manifest_parse";
    case MirrorRetainReason::manifest_shape: return "manifest_shape";
    case MirrorRetainReason::tree_mismatch: return "tree_mismatch";
    case MirrorRetainReason::parent_unproven: return "parent_unproven";
    case MirrorRetainReason::timestamp_mismatch: return "timestamp_mismatch";
    case MirrorRetainReason::tags_malformed: return "tags_malformed";
  }
  return "";
}

std::string_view decisionName(MirrorDecisionKind d) {
  switch (d) {
    case MirrorDecisionKind::none: return "none";
    case MirrorDecisionKind::omitted: return "omitted";
    case MirrorDecisionKind::retained: return "retained";
  }
  return "";
}

// These words are spliced into the refusal sentence that finishStream builds, so they differ from
// the enumerator names where event reads "technote" and manifest reads "check-in". Blobs reach
// that sentence only with kinds that historyChangingKind accepts, so the last two words are not
// used there.
std::string_view artifactKindWord(artifact::ArtifactType kind) {
  switch (kind) {
    case artifact::ArtifactType::control: return "control";
    case artifact::ArtifactType::wiki: return "wiki";
    case artifact::ArtifactType::ticket: return "ticket";
    case artifact::ArtifactType::event: return "technote";
    case artifact::ArtifactType::forum: return "forum post";
    case artifact::ArtifactType::attachment: return "attachment";
    case artifact::ArtifactType::cluster: return "cluster";
    case artifact::ArtifactType::manifest: return "check-in";
    case artifact::ArtifactType::submanifest: return "sub-manifest";
  }
  return "";
}

Result<ResolvedOptions> resolveOptions(const UserOptions& options) {
  ResolvedOptions out;
  out.attribution = options.attribution;
  if (const auto* t = std::get_if<SubmanifestChoice::Tree>(&options.submanifest.value)) {
    // The default is filled in before the range check, so one test covers both cases: no value
    // gives 5 and passes, while an explicit 0 or 13 is refused with InvalidSubmanifestK.
    const uint8_t k = t->k.value_or(5);
    if (k < 1 || k > 12) return std::unexpected(Error::InvalidSubmanifestK);
    out.shape = sme::TreeFormat::Tree{k, 16};
  } else {
    out.shape = sme::TreeFormat::Flat{};
  }
  return out;
}

BlobDigests digestBlob(std::string_view data) {
  // One walk over the bytes feeding all three digests a slice at a time,
  // so that each slice is read from memory once while it is in cache.
  constexpr size_t kSlice = 64 * 1024;
  digest::Hasher sha3(digest::Algo::sha3_256), sha1(digest::Algo::sha1), sha256(digest::Algo::sha256);
  // substr clamps the last slice, so 150,000 bytes are fed as 65,536, 65,536 and 18,928. Empty
  // data skips the loop, and the three results are then the digests of the empty string.
  for (size_t at = 0; at < data.size(); at += kSlice) {
    const std::string_view part = data.substr(at, kSlice);
    sha3.update(part);
    sha1.update(part);
    sha256.update(part);
  }
  BlobDigests out;
  out.name = digest::toHex(sha3.finalRaw());
  out.facts.length = data.size();
  const std::string s1 = sha1.finalRaw();
  // A raw SHA-1 is 20 bytes while the array holds 32, so the copy length comes from the digest and
  // bytes 20 to 31 keep the zeros of their initialiser. The `oid` fact is left empty here;
  // ingestBlob fills it in when the content is new.
  std::memcpy(out.facts.alternate.data(), s1.data(), s1.size());
  const std::string s256 = sha256.finalRaw();
  std::memcpy(out.facts.content.data(), s256.data(), s256.size());
  return out;
}

Result<void> checkImportPath(std::string_view path) {
  if (auto ok = control_paths::validateWorktreePath(path); !ok)
    return std::unexpected(ok.error() == control_paths::Error::ReservedPath ? Error::ReservedPath
                                                                            : Error::InvalidPath);
  // A checkout would plant a Git repository (hooks, configuration) in the
  // directory holding such a component; git itself never writes one.
  size_t start = 0;
  // The walk takes one component per turn. For "a/.GIT/b" it sees "a" at 0 to 1, then ".GIT" at 2
  // to 6, which is refused. After the last component `start` becomes the size plus one, and that
  // ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view c = path.substr(start, end - start);
    // Setting bit 0x20 folds an ASCII capital to its small letter ('G' 0x47 becomes 0x67), so
    // ".git", ".Git" and ".GIT" all match. The length test keeps longer names such as ".gitignore"
    // acceptable.
    if (c.size() == 4 && c[0] == '.' && (c[1] | 0x20) == 'g' && (c[2] | 0x20) == 'i' && (c[3] | 0x20) == 't')
      return std::unexpected(Error::ReservedPath);
    start = end + 1;
  }
  return {};
}

// ---- the engine ----------------------------------------------------------------------

Result<std::unique_ptr<Importer>> Importer::init(logstore::LogStore& log, sme::TreeStore& tree_store,
                                                 const UserOptions& options) {
  auto resolved = resolveOptions(options);
  if (!resolved) return std::unexpected(resolved.error());
  // The constructor is private, so std::make_unique could not call it; the raw new is owned by the
  // unique_ptr at once, and a later failure in this function frees the engine.
  std::unique_ptr<Importer> imp(new Importer(log, tree_store));
  imp->format.hash_algo = artifact::HashAlgo::sha3_256;
  std::visit([&](const auto& s) { imp->format.shape = s; }, resolved->shape);
  imp->attribution = resolved->attribution;
  // The hash algorithm and shape must be in `format` by now, because the editor is created from
  // it. The editor's own error is translated so that callers meet only this engine's error type.
  auto editor = sme::TreeEditor::init(tree_store, imp->format, options.tree_cache_bytes);
  if (!editor) return std::unexpected(fromEditor(editor.error()));
  imp->tree_editor_ = std::move(*editor);
  // This byte enters the chain straight after the domain text and ahead of any record. Changing or
  // moving it changes every digest derived from the chain.
  imp->provenance_chain.byte(0x02);
  return imp;
}

// Dispatch goes by the variant's index, so these case numbers must follow the order of
// alternatives in gfe::Event; std::get throws if they drift apart. Blob, commit and reset counters
// rise only after their handler succeeds, which keeps a refused record out of the totals. The tag
// handler's result is passed on without touching a counter here. The diagnostic is cleared first
// so that an explanation from an earlier record cannot be taken for this one's.
Result<void> Importer::ingest(gfe::Event& event) {
  diagnostic.clear();
  switch (event.index()) {
    case 0:
      if (auto r = ingestBlob(std::get<gfe::Blob>(event)); !r) return r;
      ++work.blobs;
      return {};
    case 1:
      if (auto r = ingestCommit(std::get<gfe::Commit>(event)); !r) return r;
      ++work.commits;
      return {};
    case 2:
      if (auto r = ingestReset(std::get<gfe::Reset>(event)); !r) return r;
      ++work.resets;
      return {};
    case 3:
      return ingestTag(std::get<gfe::Tag>(event));
    default:
      return finishStream();
  }
}

Result<std::string> Importer::canonicalOid(std::string_view oid) {
  // The digit check comes first, so the loop below has only the letters A to F left to fold:
  // "AB12" becomes "ab12", while an empty text or 65 digits is InvalidOid. The `oids` map is
  // searched with the folded form, so a reference in either case finds the same entry.
  if (oid.empty() || oid.size() > 64 || !digest::hexDigitsOnly(oid, digest::HexCase::either))
    return std::unexpected(Error::InvalidOid);
  std::string out(oid);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A mark may stand for a commit or for an annotated tag, whose stored check-in name is returned
// directly. A blob's mark, an unknown mark and an object id recorded as a blob all give
// UnresolvedMark; only a malformed id gives InvalidOid. The alternatives are picked by index
// because std::string occurs twice in MarkState and cannot be selected by type.
Result<std::string> Importer::resolveCommit(const gfe::ObjectRef& ref) const {
  if (ref.isMark()) {
    auto it = marks.find(ref.markValue());
    if (it == marks.end()) return std::unexpected(Error::UnresolvedMark);
    if (const auto* c = std::get_if<1>(&it->second)) return c->checkin_hash;
    if (it->second.index() == 2) return std::get<2>(it->second);
    return std::unexpected(Error::UnresolvedMark);
  }
  auto oid = canonicalOid(ref.oidText());
  if (!oid) return std::unexpected(oid.error());
  auto it = oids.find(*oid);
  if (it == oids.end() || it->second.kind != ObjectKind::commit) return std::unexpected(Error::UnresolvedMark);
  return it->second.hash;
}

// This is stricter than resolveCommit: a tag's mark stores a check-in name but no position in
// `objects`, so it is UnresolvedMark here. An object id likewise needs a recorded index as well as
// the commit kind.
Result<size_t> Importer::resolveCommitObjectIndex(const gfe::ObjectRef& ref) const {
  if (ref.isMark()) {
    auto it = marks.find(ref.markValue());
    if (it == marks.end()) return std::unexpected(Error::UnresolvedMark);
    if (const auto* c = std::get_if<1>(&it->second)) return c->object_index;
    return std::unexpected(Error::UnresolvedMark);
  }
  auto oid = canonicalOid(ref.oidText());
  if (!oid) return std::unexpected(oid.error());
  auto it = oids.find(*oid);
  if (it == oids.end() || it->second.kind != ObjectKind::commit || !it->second.object_index)
    return std::unexpected(Error::UnresolvedMark);
  return *it->second.object_index;
}

Result<std::string> Importer::resolveBlob(const gfe::ObjectRef& ref) const {
  if (ref.isMark()) {
    auto it = marks.find(ref.markValue());
    if (it == marks.end() || it->second.index() != 0) return std::unexpected(Error::UnresolvedMark);
    return std::get<0>(it->second);
  }
  auto oid = canonicalOid(ref.oidText());
  if (!oid) return std::unexpected(oid.error());
  auto it = oids.find(*oid);
  if (it == oids.end() || it->second.kind != ObjectKind::blob) return std::unexpected(Error::UnresolvedMark);
  return it->second.hash;
}

// The id must already be in canonical form, since it is looked up as given. True means the caller
// should insert it; false means there is nothing to insert, either because no id was given or
// because the same binding exists. For example, an id seen twice with the same blob gives false
// the second time, but with different content it gives ConflictingOid.
Result<bool> Importer::canBindOid(const std::optional<std::string>& oid, ObjectKind kind,
                                  std::string_view hash) const {
  if (!oid) return false;
  auto it = oids.find(*oid);
  if (it == oids.end()) return true;
  if (it->second.kind == kind && it->second.hash == hash) return false;
  return std::unexpected(Error::ConflictingOid);
}

Result<std::string> Importer::decodeName(std::string_view name) {
  auto raw = digest::fromHex(name, {digest::HexCase::lower, digest::kNameLengths});
  if (!raw) return std::unexpected(Error::InvalidArtifactName);
  return std::move(*raw);
}

// ---- blob intake ---------------------------------------------------------------------

namespace {

constexpr std::string_view kSignedHeader = "-----BEGIN PGP SIGNED MESSAGE-----\n";

// A cheap filter that spares most file contents a parse: an artifact starts with a capital letter
// followed by a space or line feed, or with the signature header, which is 35 bytes long. A false
// match such as "A note" costs only a parse that then fails.
bool looksLikeArtifact(std::string_view data) {
  if (data.size() < 2) return false;
  if (data[0] >= 'A' && data[0] <= 'Z' && (data[1] == '\n' || data[1] == ' ')) return true;
  return data.size() >= 35 && data.starts_with(kSignedHeader);
}

// The card text ends in "Z ", 32 hexadecimal digits and a line feed.
bool endsInZLine(std::string_view text) {
  // The 35 bytes are 2 for "Z ", 32 digits and 1 line feed. Only the form is tested here, not
  // whether the digits match the text.
  if (text.size() < 35) return false;
  const std::string_view z = text.substr(text.size() - 35);
  return z.starts_with("Z ") && z.back() == '\n' &&
         digest::hexDigitsOnly(z.substr(2, 32), digest::HexCase::either);
}

// Check-in manifests and sub-manifests are left out. ingestBlob handles the former in its own
// branch, by counting them, and stores the latter as plain files without further notice.
bool historyChangingKind(artifact::ArtifactType k) {
  switch (k) {
    case artifact::ArtifactType::control:
    case artifact::ArtifactType::wiki:
    case artifact::ArtifactType::ticket:
    case artifact::ArtifactType::event:
    case artifact::ArtifactType::forum:
    case artifact::ArtifactType::attachment:
    case artifact::ArtifactType::cluster: return true;
    default: return false;
  }
}

// Every full artifact name the artifact's cards refer to.
std::vector<std::string> namesReferred(const artifact::Manifest& m) {
  std::vector<std::string> out;
  // Card values that are not full artifact names are dropped here, because finishStream compares
  // these names for equality with complete check-in names.
  auto add = [&](std::string_view v) {
    if (artifact::validateName(v)) out.emplace_back(v);
  };
  for (const auto& t : m.t)
    if (t.target) add(*t.target);
  if (m.a) add(m.a->target);
  if (m.b) add(m.b->hash);
  if (m.g) add(m.g->hash);
  if (m.i) add(m.i->hash);
  for (const auto& c : m.m) add(c.hash);
  for (const auto& q : m.q) {
    add(q.target);
    if (q.baseline) add(*q.baseline);
  }
  for (const auto& p : m.p) {
    if (!p.parents) continue;
    artifact::TokenIterator it(*p.parents);
    while (auto tok = it.next()) add(*tok);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b, b and then a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// The work runs in a fixed order: classify the text, compute digests, check the object id, make
// room and build every map node, write to the store, then publish. Everything that can fail stands
// before the first change to the engine's maps, so a refused blob leaves no mark, id or fact
// behind.
Result<void> Importer::ingestBlob(gfe::Blob& blob) {
  if (marks.contains(blob.mark)) return std::unexpected(Error::DuplicateMark);

  bool checkin_shaped = false;
  std::optional<ArtifactShapedBlob> shaped;
  if (looksLikeArtifact(blob.data)) {
    // A failed parse is no error; the blob is then simply a file that happens to begin like an
    // artifact.
    if (auto parsed = artifact::parseForImport(blob.data)) {
      const artifact::ArtifactType kind = parsed->manifest.kind;
      if (kind == artifact::ArtifactType::manifest) {
        checkin_shaped = true;
      } else if (historyChangingKind(kind) && !parsed->normalized &&
                 endsInZLine(artifact::stripSignatureWrapper(blob.data))) {
        // The hash stays empty because the digests are not computed yet; it is filled in just
        // before the store write. A text gets here only if its parse was not flagged as normalized
        // and a Z line remains at the end once any signature wrapper is removed.
        shaped = ArtifactShapedBlob{{}, blob.original_oid, kind, namesReferred(parsed->manifest)};
      }
    }
  }

  BlobDigests d = digestBlob(blob.data);
  auto raw = decodeName(d.name);
  if (!raw) return std::unexpected(raw.error());
  std::optional<std::string> oid;
  if (blob.original_oid) {
    auto c = canonicalOid(*blob.original_oid);
    if (!c) return std::unexpected(c.error());
    oid = std::move(*c);
  }
  auto bind = canBindOid(oid, ObjectKind::blob, d.name);
  if (!bind) return std::unexpected(bind.error());

  // Room first, so that recording below cannot fail half-way.
  reserveOneMore(marks);
  if (*bind) reserveOneMore(oids);
  reserveOneMore(blobs);
  reserveOneMore(blob_facts);
  if (shaped) reserveOneMore(artifact_shaped);
  // reserveOneMore makes room for buckets but not for the node itself. Building the entry in a
  // scratch map and extracting it does that allocation now, so that the later insert only links a
  // finished node.
  std::unordered_map<uint64_t, MarkState> mark_node_src;
  mark_node_src.emplace(blob.mark, MarkState(std::in_place_index<0>, d.name));
  auto mark_node = mark_node_src.extract(blob.mark);
  std::unordered_map<std::string, OidState> oid_node_src;
  decltype(oid_node_src)::node_type oid_node;
  if (*bind) {
    oid_node_src.emplace(*oid, OidState{d.name, std::nullopt, ObjectKind::blob});
    oid_node = oid_node_src.extract(*oid);
  }
  std::unordered_map<std::string, BlobFacts> facts_node_src;
  decltype(facts_node_src)::node_type facts_node;
  // Blobs with equal content share one facts entry, and the first one's object id stays in it,
  // spelled as the stream wrote it. For a repeat the node handle remains empty and nothing is
  // inserted below.
  if (!blob_facts.contains(d.name)) {
    d.facts.oid = blob.original_oid;
    facts_node_src.emplace(d.name, d.facts);
    facts_node = facts_node_src.extract(d.name);
  }
  ImportedBlob record{blob.original_oid, d.name};
  if (shaped) shaped->hash = d.name;

  // This is the last step that may fail. A store error returns while marks, ids, facts and lists
  // are still untouched apart from reserved room.
  if (auto put = log_->putArtifact(*raw, blob.data); !put) return std::unexpected(fromStore(put.error()));

  // From here on nothing allocates: nodes are relinked and the vectors have spare capacity. Moving
  // an allocating step below this line could leave a blob recorded in some maps and missing from
  // others.
  marks.insert(std::move(mark_node));
  if (oid_node) oids.insert(std::move(oid_node));
  if (facts_node) blob_facts.insert(std::move(facts_node));
  blobs.push_back(std::move(record));
  if (shaped) artifact_shaped.push_back(std::move(*shaped));
  if (checkin_shaped) ++work.checkin_shaped_blobs;
  return {};
}

// ---- the stream's end ---------------------------------------------------------------------

Result<void> Importer::finishStream() {
  // A blob that is a complete artifact aimed at a check-in of this import
  // would, once published, change the imported history (a tag or cancel on
  // the check-in, an attachment or a reply to it).
  if (artifact_shaped.empty()) return {};
  // The comparison waits for the end of the stream because a blob can arrive before the commit
  // whose check-in it names. The set borrows its views from `objects`, which must not change while
  // it is in use.
  std::unordered_set<std::string_view> checkins;
  checkins.reserve(objects.size());
  for (const auto& o : objects) checkins.insert(o.hash);
  for (const auto& b : artifact_shaped) {
    for (const auto& name : b.names) {
      if (!checkins.contains(name)) continue;
      std::string line = "import-git: blob ";
      // The Git id as the stream wrote it is preferred, since that is what a user can look up in
      // the source repository; the artifact name stands in when the stream gave none.
      line += b.oid ? *b.oid : b.hash;
      line += " is a complete ";
      line += artifactKindWord(b.kind);
      line += " artifact that would change the imported history; remove it from the source history and re-run\n";
      diagnostic.set(line, "import-git: a blob is a complete artifact that would change the imported history\n");
      return std::unexpected(Error::ArtifactShapedBlob);
    }
  }
  return {};
}

std::optional<std::string> artifactShapedNote(const Importer& imp) {
  const auto& list = imp.artifact_shaped;
  if (list.empty()) return std::nullopt;
  std::string line = "import-git: note: " + std::to_string(list.size()) +
                     " blob(s) are complete artifacts and are read as such:";
  for (size_t i = 0; i < list.size() && i < 10; ++i) {
    line += ' ';
    line += list[i].oid ? *list[i].oid : list[i].hash;
  }
  // The ellipsis appears only when names were left out: ten blobs are all listed without it, while
  // twelve give ten names and then the ellipsis, with the full count already stated at the start.
  if (list.size() > 10) line += " \xe2\x80\xa6";
  line += '\n';
  return line;
}

std::optional<std::string> skippedTagsNote(const WorkCounters& work) {
  if (work.skipped_non_commit_tags == 0) return std::nullopt;
  return "import-git: skipped " + std::to_string(work.skipped_non_commit_tags) + " tag(s) that name no commit\n";
}

// ---- reading the raw generation -------------------------------------------------------------

Result<std::optional<std::string>> Importer::loadCandidateBytes(std::string_view name) {
  // An unusable name is an answer here, not an error: it gives an empty optional, and only a
  // failed read of a known artifact gives an Error. loadParentRoot treats the same conditions as
  // failures, because a commit cannot be built without its parent.
  auto raw = digest::fromHex(name, {digest::HexCase::lower, digest::kNameLengths});
  if (!raw) return std::optional<std::string>{};
  auto rid = log_->lookup(*raw);
  if (!rid || log_->isPhantom(*rid) || log_->isShunned(*raw)) return std::optional<std::string>{};
  auto bytes = log_->content(*rid);
  if (!bytes) return std::unexpected(fromStore(bytes.error()));
  return std::move(*bytes);
}

Result<ParentRoot> Importer::loadParentRoot(std::string_view name) {
  auto raw = decodeName(name);
  if (!raw) return std::unexpected(raw.error());
  auto rid = log_->lookup(*raw);
  if (!rid || log_->isPhantom(*rid) || log_->isShunned(*raw)) return std::unexpected(Error::UnresolvedMark);
  // Both calls return an optional inside an expected, hence the two checks that follow: the outer
  // one for a store failure, the inner one for an artifact without content, which counts as
  // unresolved.
  auto bytes = parent_cache_ ? log_->contentCached(*rid, *parent_cache_) : log_->content(*rid);
  if (!bytes) return std::unexpected(fromStore(bytes.error()));
  if (!*bytes) return std::unexpected(Error::UnresolvedMark);
  auto parsed = artifact::parseOwned(**bytes);
  if (!parsed)
    return std::unexpected(parsed.error() == artifact::Error::SyntaxError ? Error::SyntaxError : Error::ParseFailure);
  return ParentRoot{std::move(*parsed)};
}

Result<uint64_t> serializedFCardCount(std::string_view text) {
  auto parsed = artifact::parse(text);
  if (!parsed)
    return std::unexpected(parsed.error() == artifact::Error::SyntaxError ? Error::SyntaxError : Error::ParseFailure);
  return parsed->f.size();
}

// ---- the staging store ----------------------------------------------------------------------

sme::Result<sme::LoadedBytes> StagingStore::load_fn(std::string_view name) {
  if (auto it = index_.find(name); it != index_.end()) return sme::LoadedBytes{nodes_[it->second].bytes};
  return base_->load_fn(name);
}

// Staging the same node twice succeeds without adding a copy, while different bytes under a known
// name are refused. A new node must verify against its name, so a wrongly named one cannot reach
// the base store through flush.
sme::Result<void> StagingStore::put_fn(std::string_view name, std::string_view bytes) {
  if (auto it = index_.find(name); it != index_.end()) {
    if (nodes_[it->second].bytes == bytes) return {};
    return std::unexpected(sme::Error::StorageFailure);
  }
  if (!artifact::verify(name, bytes)) return std::unexpected(sme::Error::StorageFailure);
  reserveOneMore(index_);
  nodes_.push_back({std::string(name), std::string(bytes)});
  try {
    // The key is a view of the name held in the deque element, not of the argument, which may not
    // outlive the call. A deque keeps its elements in place when it grows at the end, so earlier
    // keys stay valid. The emplace still allocates its node; if that throws, the element is
    // removed again to keep `nodes_` and `index_` in step.
    index_.emplace(nodes_.back().name, nodes_.size() - 1);
  } catch (...) {
    nodes_.pop_back();
    throw;
  }
  return {};
}

// The nodes are staged one by one, so when one is refused those before it remain staged.
sme::Result<void> StagingStore::put_batch_fn(std::span<const sme::StoreBatchNode> nodes) {
  for (const auto& n : nodes)
    if (auto r = put_fn(n.name, n.bytes); !r) return r;
  return {};
}

std::optional<artifact::SubManifestView> StagedSubResolver::resolveFn(std::string_view name) {
  auto remember = [&](Error e) {
    // Only the first error is kept, since later ones may merely follow from it. The caller must
    // read `failure` after the comparison, because the empty result alone does not tell an error
    // from a node of another kind, which sets none.
    if (!failure) failure = e;
  };
  auto bytes = staged_->load_fn(name);
  if (!bytes) {
    remember(fromEditor(bytes.error()));
    return std::nullopt;
  }
  auto parsed = artifact::parseOwned(bytes->bytes);
  if (!parsed) {
    remember(parsed.error() == artifact::Error::SyntaxError ? Error::SyntaxError : Error::ParseFailure);
    return std::nullopt;
  }
  if (parsed->kind != artifact::ArtifactType::submanifest) return std::nullopt;
  // The returned view points into this stored parse, so `loaded_` must be a container that does
  // not move its elements as it grows; a vector would invalidate views handed out earlier.
  const artifact::Manifest& m = loaded_.emplace_back(std::move(*parsed));
  return artifact::SubManifestView{m.f, m.s};
}

// Nodes the base store already holds with the same bytes are not counted as new. For instance, a
// manifest with 3 F cards, one node already stored and one new node of 40 F cards and 900 bytes
// give 43 cards and 900 bytes.
Result<StagingStore::Observation> StagingStore::observation(std::string_view manifest_text) {
  Observation o;
  auto count = serializedFCardCount(manifest_text);
  if (!count) return std::unexpected(count.error());
  o.serialized_f_cards = *count;
  for (const auto& n : nodes_) {
    auto existing = base_->load_fn(n.name);
    if (existing) {
      if (existing->bytes == n.bytes) continue;
      return std::unexpected(Error::StorageFailure);
    }
    // Only MissingNode shows that the node is new; another load error says nothing about that and
    // ends the count.
    if (existing.error() != sme::Error::MissingNode) return std::unexpected(fromEditor(existing.error()));
    auto f = serializedFCardCount(n.bytes);
    if (!f) return std::unexpected(f.error());
    // Each sum is tested by subtracting from the maximum, because adding first would wrap around
    // and hide the overflow.
    if (*f > UINT64_MAX - o.serialized_f_cards || n.bytes.size() > UINT64_MAX - o.staged_artifact_bytes)
      return std::unexpected(Error::Overflow);
    o.serialized_f_cards += *f;
    o.staged_artifact_bytes += n.bytes.size();
  }
  return o;
}

// The manifest goes last, so the nodes it refers to come before it in the batch. Staged nodes that
// the base already holds are sent too. The batch holds views into `nodes_` and the arguments,
// which must stay unchanged until the call returns, and the staged nodes are not cleared
// afterwards.
sme::Result<void> StagingStore::flush(std::string_view manifest_name, std::string_view manifest_text) {
  std::vector<sme::StoreBatchNode> batch;
  batch.reserve(nodes_.size() + 1);
  for (const auto& n : nodes_) batch.push_back({n.name, n.bytes});
  batch.push_back({manifest_name, manifest_text});
  return base_->put_batch_fn(batch);
}

}  // namespace yot::git::git_import_impl
