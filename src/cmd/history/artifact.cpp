// The artifact verb: one stored artifact, named by a hash prefix, described
// card by card or written raw.
#include <new>

#include "artifact/artifact.hpp"
#include "artifact/attachstub.hpp"
#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/history/artifact_summary.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// What "yot artifact --help" and "yot help artifact" print.
extern const std::string_view kArtifactHelp = R"yot(usage: yot artifact HASH [--raw]
                    [-R <path>] [-h|--help]

Describe one stored artifact, or dump it. HASH is a full artifact name or
an abbreviation of at least 4 hex digits, matched against every stored
artifact, file blobs included; branch and tag names are not accepted
(use 'yot info' for those). The summary gives the full name, the type
and the size, then one line per card and the Z-checksum verdict for a
structural artifact, or whether the content is binary (and what an
attachment stub describes) for anything else.

options:
      --raw            write the exact stored bytes instead of a summary
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The options of artifact.
ArtifactResult parseArtifactArgs(cli::Args args) {
  ArtifactResult res;
  ArtifactArgs& a = res.args;
  // Only one operand is taken: a second returns false and leaves the first in place.
  auto operand = [&](std::string_view w) {
    if (a.hash) return false;
    a.hash = w;
    return true;
  };
  const cli::FlagSpec table[] = {
      {"--raw", std::nullopt, &a.raw},
      {"--help", "-h", &a.help},
  };
  cli::scanOptions(args, table, {.fault = Faults{res.fault}, .operand = operand});
  return res;
}

namespace {

constexpr std::string_view kVerb = "artifact";

// Names the type for the summary's "type:" line. An event is shown as "technote" and a forum
// artifact as "forum post". The empty string after the switch is reached only by a value outside
// the listed enumerators.
std::string_view kindName(artifact::ArtifactType k) {
  using T = artifact::ArtifactType;
  switch (k) {
    case T::manifest: return "manifest";
    case T::cluster: return "cluster";
    case T::control: return "control";
    case T::wiki: return "wiki";
    case T::ticket: return "ticket";
    case T::attachment: return "attachment";
    case T::event: return "technote";
    case T::forum: return "forum post";
    case T::submanifest: return "submanifest";
  }
  return "";
}

// Tests the raw bytes, since the parsed cards no longer show the signature wrapper. Both opening
// lines are 34 characters long. A blank line, with LF or CRLF endings, must also be present,
// because it separates the armor headers from the signed text.
bool clearSigned(std::string_view b) {
  return b.size() >= 34 &&
         (b.starts_with("-----BEGIN PGP SIGNED MESSAGE-----") || b.starts_with("-----BEGIN SSH SIGNED MESSAGE-----")) &&
         (b.find("\n\n") != std::string_view::npos || b.find("\n\r\n") != std::string_view::npos);
}

// Writes a decoded card value back in the card escapes, so that a value can
// never break out of its line (a comment holding "\nZ: verified").
struct Esc {
  std::string_view v;
};
// Escaping happens only for values wrapped in Esc; anything streamed directly, such as hashes and
// timestamps, is written as parsed. A new card field with free text needs the wrapper.
cli::Writer& operator<<(cli::Writer& w, Esc e) { return w << artifact::encodeEscapes(e.v); }

// Fallback for bytes that do not parse as cards. A single NUL byte anywhere makes the content
// binary, and the stub line appears only when attachstub::parse recognizes the bytes.
void renderFileSummary(cli::Writer& out, std::string_view bytes) {
  out << "type: file\n"
      << "size: " << static_cast<uint64_t>(bytes.size()) << " bytes\n"
      << "binary: " << (bytes.find('\0') != std::string_view::npos ? "yes" : "no") << "\n";
  if (auto stub = attachstub::parse(bytes)) {
    out << "attachment-stub: " << stub->name << ", " << stub->size << " bytes external (sha256 " << stub->sha256;
    if (!stub->mimetype.empty()) out << ", " << stub->mimetype;
    out << ")\n";
  }
}

}  // namespace

// One line per card of `m` in card-letter order; the Z card is left to the
// verdict.
void renderCardLines(cli::Writer& out, const artifact::Manifest& m) {
  if (m.a) {
    out << "A " << Esc{m.a->name} << " " << Esc{m.a->target};
    if (m.a->source) out << " " << *m.a->source;
    out << "\n";
  }
  if (m.b) out << "B " << m.b->hash << "\n";
  if (m.c) out << "C " << Esc{m.c->comment} << "\n";
  if (m.d) out << "D " << m.d->timestamp << "\n";
  if (m.e) out << "E " << m.e->timestamp << " " << m.e->technote_id << "\n";
  // Optional fields follow each other without placeholders, so a card with a name alone prints
  // just "F name".
  for (const auto& f : m.f) {
    out << "F " << Esc{f.filename};
    if (f.hash) out << " " << *f.hash;
    if (f.perm) out << " " << *f.perm;
    if (f.old_name) out << " " << Esc{*f.old_name};
    out << "\n";
  }
  if (m.g) out << "G " << m.g->hash << "\n";
  if (m.h) out << "H " << Esc{m.h->title} << "\n";
  if (m.i) out << "I " << m.i->hash << "\n";
  for (const auto& j : m.j) out << "J " << j.field << " " << Esc{j.value} << "\n";
  if (m.k) out << "K " << m.k->ticket_id << "\n";
  if (m.l) out << "L " << Esc{m.l->title} << "\n";
  for (const auto& c : m.m) out << "M " << c.hash << "\n";
  if (m.n) out << "N " << Esc{m.n->mimetype} << "\n";
  // A P card without parents still prints a bare "P", which keeps it distinct from having no P
  // card.
  for (const auto& p : m.p) {
    out << "P";
    if (p.parents) {
      artifact::TokenIterator it(*p.parents);
      while (auto tok = it.next()) out << " " << *tok;
    }
    out << "\n";
  }
  for (const auto& q : m.q) {
    out << "Q " << (q.sign == artifact::QSign::cherrypick ? "+" : "-") << q.target;
    if (q.baseline) out << " " << *q.baseline;
    out << "\n";
  }
  if (m.r) out << "R " << m.r->checksum << "\n";
  for (const auto& sc : m.s) out << "S " << Esc{sc.filename} << " " << sc.hash << "\n";
  for (const auto& t : m.t) {
    // Add gives "+", cancel gives "-" and the remaining sign "*". A missing target is also written
    // as "*", so adding "closed" without target or value prints "T +closed *".
    const char sign = t.sign == artifact::TSign::add ? '+' : t.sign == artifact::TSign::cancel ? '-' : '*';
    out << "T " << sign << Esc{t.name} << " " << (t.target ? *t.target : std::string_view("*"));
    if (t.value) out << " " << Esc{*t.value};
    out << "\n";
  }
  if (m.u) out << "U " << Esc{m.u->login} << "\n";
  // Only the length of the W text is shown, so a long body does not flood the summary.
  if (m.w) out << "W " << static_cast<uint64_t>(m.w->size()) << " bytes\n";
}

// Decides by trying: the bytes must pass frameNoZ and then assemble to count as a structural
// artifact. If either step fails, m stays empty and the bytes are summarized as a plain file,
// which is still a success.
cli::Exit renderArtifactSummary(cli::Streams& s, std::string_view name, std::string_view bytes) {
  s.out << name << "\n";
  const auto text = artifact::frameNoZ(bytes);
  std::optional<artifact::Manifest> m;
  if (text) {
    if (auto parsed = artifact::assemble(*text)) m = std::move(*parsed);
  }
  if (!m) {
    renderFileSummary(s.out, bytes);
    return cli::Exit::ok;
  }
  // The size is that of the stored bytes, including any signature wrapper, and not of the stripped
  // card text.
  s.out << "type: " << kindName(m->kind) << "\n"
        << "size: " << static_cast<uint64_t>(bytes.size()) << " bytes\n";
  if (clearSigned(bytes)) s.out << "signature: clearsigned (cards read from the stripped body)\n";
  renderCardLines(s.out, *m);
  // The checksum covers the card text without its last 35 bytes, the Z card itself: for 1035 bytes
  // the first 1000 are hashed. The length test keeps the unsigned subtraction from wrapping.
  // Without a Z card no verdict is printed.
  if (m->z && text->size() >= 35) {
    const bool ok = artifact::selfChecksum(text->substr(0, text->size() - 35)) == m->z->checksum;
    s.out << "Z: " << (ok ? "verified" : "checksum mismatch") << "\n";
  }
  return cli::Exit::ok;
}

// The prefix folded to lower case, when it is 4 to 64 hexadecimal digits.
std::optional<std::string> canonicalizeHexPrefix(std::string_view hash) {
  // Rejecting everything but hexadecimal digits here lets the loop below fold just A to F: "AB12"
  // becomes "ab12", and digits pass unchanged.
  if (!digest::isHex(hash, {digest::HexCase::either, digest::HexLengths::between(4, 64)})) return std::nullopt;
  std::string out(hash);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

// Used for a malformed prefix, for no match and for a name without bytes, so the three look alike
// to the user. The operand is shown as typed, with control characters escaped.
cli::Exit artifactNotFound(cli::Writer& err, std::string_view hash) {
  err << "yot artifact: no artifact matches '" << textutil::escapeControls(hash) << "'\n";
  return cli::Exit::failure;
}

}  // namespace

cli::Exit runArtifact(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  const ArtifactResult parsed = parseArtifactArgs(args);
  const ArtifactArgs& a = parsed.args;
  if (a.help) {
    s.out << kArtifactHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);
  if (!a.hash) return cli::usageError(s.err, kVerb, cli::UsageKind::no_hash);

  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, repo_override, false, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  // The prefix is checked after the repository is open, so outside a repository that problem is
  // reported first. A malformed prefix ends with the failure status, not as a usage error.
  const auto prefix = canonicalizeHexPrefix(*a.hash);
  if (!prefix) return artifactNotFound(s.err, *a.hash);
  // Three outcomes are told apart: an ambiguous prefix gets its own message, other errors go to
  // repoOpenFail, and an empty success means that nothing matched.
  auto full = repo.resolveArtifactPrefix(*prefix);
  if (!full) {
    if (full.error() == repository::Error::Ambiguous) {
      s.err << "yot artifact: hash '" << textutil::escapeControls(*a.hash) << "' is ambiguous\n";
      return cli::Exit::failure;
    }
    return cmd::repoOpenFail(s.err, kVerb, full.error());
  }
  if (!*full) return artifactNotFound(s.err, *a.hash);
  auto bytes = repo.blob(**full);
  if (!bytes) return cmd::repoOpenFail(s.err, kVerb, bytes.error());
  if (!*bytes) return artifactNotFound(s.err, *a.hash);
  // Raw output is the stored bytes alone, with no name line before them and no newline added, so
  // it can be piped or hashed.
  if (a.raw) {
    s.out.write(**bytes);
    return cli::Exit::ok;
  }
  return renderArtifactSummary(s, **full, **bytes);
}



}  // namespace yot::cmd::history
