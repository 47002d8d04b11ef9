// The import's account of itself: the import map (one JSON object per line
// for every commit, blob, ref and annotated tag, then a summary) and the
// refs file (the destination's canonical ref names and their check-ins).
#include <algorithm>

#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

namespace {

// Turns the finished import into its two text outputs. buildProvenance walks the commits, blobs,
// refs and tags in that order, appends one JSON line per reported item to a single growing string,
// and closes with a summary line. The append helpers add to the end of that same string and return
// nothing, so the commas and braces between calls are written by hand and the call order is the
// output format. refsText and writeRefs work separately, from the finalized refs alone.
constexpr char kHex[] = "0123456789abcdef";

// The 32 raw bytes become 64 hex digits, which need no escaping inside the quotes.
void appendDigest(std::string& out, const std::array<uint8_t, 32>& d) {
  out += '"';
  out += digest::toHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  out += '"';
}

// An absent value is a bare null, while a present but empty one is "", so readers can tell the two
// apart.
void appendOptionalString(std::string& out, std::optional<std::string_view> s) {
  if (s) {
    appendJsonString(out, *s);
  } else {
    out += "null";
  }
}

void appendBool(std::string& out, bool b) { out += b ? "true" : "false"; }

// `"key":`, keys being plain ASCII.
void key(std::string& out, std::string_view k) {
  out += '"';
  out += k;
  out += "\":";
}

}  // namespace

// Text that is not valid UTF-8 is written whole as hex in an object, so no byte is lost: the
// single byte 0x80 gives {"bytes":"80"}. A reader of the map must therefore accept either a string
// or such an object for every value written here.
void appendJsonString(std::string& out, std::string_view bytes) {
  if (!textutil::validUtf8(bytes)) {
    out += "{\"bytes\":\"";
    out += digest::toHex(bytes);
    out += "\"}";
    return;
  }
  out += '"';
  for (char c : bytes) {
    // Plain char may be signed. Without the cast, bytes from 0x80 up would compare as negative,
    // fall below 0x20 and be escaped as control characters.
    const auto b = static_cast<uint8_t>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendNumber(std::string& out, uint64_t n) { out += std::to_string(n); }

void appendSignedNumber(std::string& out, int64_t n) { out += std::to_string(n); }

void appendIdentityJson(std::string& out, const OwnedIdentity& id) {
  out += '{';
  key(out, "name");
  appendJsonString(out, id.name);
  out += ',';
  key(out, "email");
  appendJsonString(out, id.email);
  out += ',';
  key(out, "timestamp");
  appendSignedNumber(out, id.timestamp);
  out += ',';
  key(out, "timezone_offset_minutes");
  appendSignedNumber(out, id.timezone_offset_minutes);
  out += '}';
}

Result<std::string> Importer::buildProvenance(const FinalizedRefs& refs, const VerificationLedger& ledger) const {
  std::string out;
  uint64_t dropped = 0;
  // Counted up front from the ledger's own flags, for the summary line at the end.
  for (const auto& a : ledger.candidates) dropped += a.dropped ? 1 : 0;

  // Commits with a Git object id, in ingestion order.
  for (size_t i = 0; i < objects.size() && i < ledger.commits.size(); ++i) {
    // The two lists are parallel: index i must mean the same commit in both. The loop ends with
    // the shorter one.
    const ImportedObject& obj = objects[i];
    const LedgerCommit& lc = ledger.commits[i];
    if (!obj.oid) continue;
    out += "{\"kind\":\"commit\",\"oid\":";
    appendJsonString(out, *obj.oid);
    out += ",\"yot\":";
    appendJsonString(out, obj.hash);
    out += ",\"author\":";
    appendIdentityJson(out, obj.author);
    out += ",\"committer\":";
    appendIdentityJson(out, obj.committer);
    out += ",\"tree_digest\":";
    appendDigest(out, obj.tree_digest);
    out += ",\"mirror\":{\"decision\":";
    appendJsonString(out, decisionName(obj.decision));
    out += ",\"reason\":";
    // The reason is read only for a retained commit; for other decisions the field is not
    // consulted and null is written.
    appendOptionalString(out, obj.decision == MirrorDecisionKind::retained
                                  ? std::optional<std::string_view>(reasonName(obj.retain_reason))
                                  : std::nullopt);
    out += ",\"candidates\":[";
    bool first = true;
    for (const auto& c : lc.candidates) {
      // Slots may be empty, so the comma depends on whether an entry was already written and not
      // on the slot's index. With the first slot empty and two filled, one comma is written
      // between the two.
      if (!c) continue;
      if (!first) out += ',';
      first = false;
      out += "{\"path\":";
      appendJsonString(out, c->path);
      out += ",\"yot\":";
      appendJsonString(out, c->name);
      out += ",\"oid\":";
      appendOptionalString(out, c->oid);
      out += '}';
    }
    out += "]},\"provenance_digest\":";
    appendDigest(out, obj.provenance_digest);
    out += ",\"warning\":null}\n";
  }

  // Blobs with a Git object id, in ingestion order.
  for (const ImportedBlob& b : blobs) {
    if (!b.oid) continue;
    // Counts are kept by content hash, so blobs with equal content report the same count.
    const auto counted = mirror_retained_refs.find(b.hash);
    const bool candidate = mirror_candidates.contains(b.hash);
    out += "{\"kind\":\"blob\",\"oid\":";
    appendJsonString(out, *b.oid);
    out += ",\"yot\":";
    appendJsonString(out, b.hash);
    out += ",\"retained_references\":";
    appendNumber(out, counted != mirror_retained_refs.end() ? counted->second : 0);
    out += ",\"mirror_candidate\":";
    appendBool(out, candidate);
    out += ",\"dropped\":";
    // A blob is dropped when it is a mirror candidate and its recorded count is zero. A candidate
    // that some commit still references, with a count of 2 for example, is reported as kept.
    appendBool(out, candidate && counted != mirror_retained_refs.end() && counted->second == 0);
    out += ",\"warning\":null}\n";
  }

  // Refs not last set by an annotated tag, in finalized order.
  for (const FinalizedRef& r : refs.refs) {
    // These refs are described by the tag lines further down. A source missing from the index
    // still gets its line here.
    if (auto it = ref_index.find(r.source);
        it != ref_index.end() && ref_states[it->second].origin == RefOrigin::annotated_tag)
      continue;
    out += "{\"kind\":\"ref\",\"source\":";
    appendJsonString(out, r.source);
    out += ",\"canonical\":";
    appendJsonString(out, r.canonical);
    out += ",\"yot\":";
    appendJsonString(out, r.target);
    out += ",\"warning\":";
    // Annotated tags were skipped above, so a tag ref that gets this far is a lightweight one.
    if (r.source.starts_with("refs/tags/")) {
      appendJsonString(out, "lightweight tag has no annotated metadata");
    } else {
      out += "null";
    }
    out += "}\n";
  }

  // Annotated tags, in stream order.
  for (const ImportedTag& t : tags) {
    auto canonical = canonicalRef(t.source);
    // A tag name that cannot be made canonical fails the whole map; the lines built so far are
    // discarded.
    if (!canonical) return std::unexpected(canonical.error());
    out += "{\"kind\":\"tag\",\"source\":";
    appendJsonString(out, t.source);
    out += ",\"canonical\":";
    appendJsonString(out, *canonical);
    out += ",\"name\":";
    appendJsonString(out, t.name);
    out += ",\"oid\":";
    appendOptionalString(out, t.oid);
    out += ",\"target_yot\":";
    appendJsonString(out, t.target);
    out += ",\"tagger\":";
    appendIdentityJson(out, t.tagger);
    out += ",\"message\":";
    appendJsonString(out, t.message);
    out += ",\"warning\":null}\n";
  }

  out += "{\"kind\":\"summary\",\"commits\":";
  // Counts every imported commit, including those without a Git object id, so it can exceed the
  // number of commit lines.
  appendNumber(out, objects.size());
  out += ",\"candidate_artifacts\":";
  appendNumber(out, ledger.candidates.size());
  out += ",\"dropped_artifacts\":";
  appendNumber(out, dropped);
  out += ",\"provenance_digest\":";
  appendDigest(out, ledger.provenance_digest);
  out += ",\"warning\":null}\n";
  return out;
}

}  // namespace yot::git::git_import_impl

namespace yot::git::git_import_cli {

// Sorts pointers, leaving the caller's span in its own order. The order is by the bytes of the
// canonical name, so the file does not depend on the order in which refs were finalized. With no
// refs, the header line is the entire text.
std::string refsText(std::span<const git_import_impl::FinalizedRef> refs) {
  std::vector<const git_import_impl::FinalizedRef*> sorted;
  sorted.reserve(refs.size());
  for (const auto& r : refs) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return artifact::compareBytes(a->canonical, b->canonical) < 0; });
  std::string text;
  // A starting capacity only; the string grows past it as needed.
  text.reserve(159);
  text += "# yot packed-refs v1\n";
  for (const auto* r : sorted) {
    text += r->canonical;
    text += ' ';
    text += r->target;
    text += '\n';
  }
  return text;
}

// The complete text is built before the replacement starts, and the result of that step is
// returned unchanged.
io::Result<void> writeRefs(int dir, std::span<const git_import_impl::FinalizedRef> refs) {
  return io::atomicReplace(dir, "refs", refsText(refs));
}

}  // namespace yot::git::git_import_cli
