// The Fossil-mirror classifier: Git commits that carry "manifest",
// "manifest.uuid" and "manifest.tags" of a real check-in (written by this
// system's own commit verb) leave them out only when the whole proof holds,
// in both tree shapes; every other commit keeps them as files, with its
// reason.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "cli/timefmt.hpp"
#include "commit/commit_fixture.hpp"
#include "foreign/git/git_import_impl.hpp"
#include "foreign/git_harness.hpp"
#include "foreign/git_import_engine.hpp"
#include "model/repository/tree_resolver.hpp"

namespace yot::git::git_import_impl {
namespace {

using namespace testing;
using R = MirrorRetainReason;

// ---- the Fossil side: two check-ins made by the commit verb ---------------------------------

struct Checkin {
  // The name is what "manifest.uuid" has to hold, and the text is the stored manifest that goes
  // into "manifest".
  std::string name, text;
  // Whole seconds, as a Git commit records them; the D value below also has the milliseconds.
  int64_t epoch = 0;
  std::string d;  // its D value
};
struct Checkins {
  Checkin a, b;  // b is a's child, with a.txt changed
};

constexpr std::string_view kAlpha = "alpha\n", kAlphaTwo = "alpha two\n", kBeta = "beta\n";
// The smallest text that mirrorTagsGrammar accepts: one branch line and one tag line, each with
// its line feed.
constexpr std::string_view kTags = "branch trunk\ntag trunk\n";

// Built on the first call and then shared by every test, so it is handed out as const. The lambda
// returns a value, where gtest's ASSERT macros cannot be used, so a failed commit is recorded and
// the function goes on; users of the result may then see empty names.
const Checkins& checkins() {
  static const Checkins made = [] {
    Checkins out;
    commit::testing::StoredCheckout co;
    co.amb.now_epoch = kT0;
    // The 250 milliseconds give the D value a fraction, which Git times lack. That difference lets
    // the tests tell an adopted Fossil time from a Git time.
    co.amb.now_ms = 250;
    EXPECT_TRUE(io::mkdirAt(co.root.fd(), "src", 0755));
    co.root.put("a.txt", kAlpha);
    co.root.put("src/b.txt", kBeta);
    co.track({"a.txt", "src/b.txt"});
    // Commits the checkout as it stands, then reads the new check-in back from the store: its
    // name, its exact text and its D value. The clock and the files must be set before the call.
    auto one = [&](Checkin& c, const char* message) {
      commit::testing::Capture cap;
      EXPECT_EQ(co.commit(cap, {"-m", message, "-q"}), cli::Exit::ok) << cap.err;
      c.name = co.current();
      c.text = co.stored(c.name);
      c.epoch = co.amb.now_epoch;
      auto parsed = artifact::parse(c.text);
      EXPECT_TRUE(parsed && parsed->d) << c.text;
      if (parsed && parsed->d) c.d = std::string(parsed->d->timestamp);
    };
    one(out.a, "first");
    // One minute later, so the two check-ins can never match each other's time.
    co.amb.now_epoch += 60;
    co.root.put("a.txt", kAlphaTwo);
    one(out.b, "second");
    return out;
  }();
  return made;
}

// ---- the Git side ---------------------------------------------------------------------------

// Blob marks every scenario has.
enum : uint64_t { kA = 1, kB, kA2, kManA, kUuidA, kTagsOk, kManB, kUuidB, kFirstFree };

// Feed these before any commit, since the commits refer to the blobs by mark. The base blobs take
// marks 1 to 8, rows add their own from kFirstFree, which is 9, and commits start at 100, so the
// ranges do not meet.
std::vector<gfe::Event> baseBlobs(const Checkins& f) {
  return {blob(kA, std::string(kAlpha)),       blob(kB, std::string(kBeta)),   blob(kA2, std::string(kAlphaTwo)),
          blob(kManA, f.a.text),               blob(kUuidA, f.a.name + "\n"),  blob(kTagsOk, std::string(kTags)),
          blob(kManB, f.b.text),               blob(kUuidB, f.b.name + "\n")};
}

gfe::FileCommand Rn(std::string from, std::string to) { return gfe::Rename{std::move(from), std::move(to)}; }

// A root commit holding a's files and a's mirror files, at a's time.
CommitSpec mirrorOfA(uint64_t mark = 100) {
  // The order of the commands is relied on: rows replace index 2 (manifest), 3 (manifest.uuid) and
  // 4 (manifest.tags), and one drops the last with pop_back. Insert nothing before them without
  // changing those rows.
  return {.mark = mark,
          .commands = {M(kA, "a.txt"), M(kB, "src/b.txt"), M(kManA, "manifest"), M(kUuidA, "manifest.uuid"),
                       M(kTagsOk, "manifest.tags")},
          .time = checkins().a.epoch};
}
// Its child holding b's files and b's mirror files, at b's time.
CommitSpec mirrorOfB(uint64_t from = 100, uint64_t mark = 101) {
  // Only the changes are listed. "src/b.txt" and "manifest.tags" come from the parent commit, so
  // this spec without a parent describes an incomplete tree.
  return {.mark = mark,
          .from = mk(from),
          .commands = {M(kA2, "a.txt"), M(kManB, "manifest"), M(kUuidB, "manifest.uuid")},
          .time = checkins().b.epoch};
}
// Works on its own copy of the spec and returns it, so a row can state just what differs from a
// correct mirror.
CommitSpec with(CommitSpec s, std::function<void(CommitSpec&)> change) {
  change(s);
  return s;
}

// One flat layout and two tree layouts, with k = 1 and k = 12, all under the same attribution. The
// decision must not depend on how the check-in is stored.
std::vector<UserOptions> bothShapes(Attribution who = Attribution::committer) {
  std::vector<UserOptions> out = {flatOptions(), treeOptions(1), treeOptions(12)};
  for (auto& o : out) o.attribution = who;
  return out;
}
std::string shapeName(const UserOptions& o) {
  if (std::holds_alternative<SubmanifestChoice::Flat>(o.submanifest.value)) return "flat";
  // Reads k without a check, so it needs options with k set, as treeOptions gives them here.
  return "tree k=" + std::to_string(*std::get<SubmanifestChoice::Tree>(o.submanifest.value).k);
}

// A check-in's files, flattened from the raw generation: name → blob.
std::map<std::string, std::string> filesOf(Engine& e, const ImportedObject& o) {
  auto parsed = artifact::parse(e.stored(o.hash));
  EXPECT_TRUE(parsed);
  if (!parsed) return {};
  // In the tree shapes the stored manifest does not list all files directly, so the tree is
  // expanded first. The loop below reads the flattened list when there is one and the plain F
  // cards otherwise.
  EXPECT_TRUE(repository::flattenTreeFromLog(*e.log, *parsed));
  std::map<std::string, std::string> out;
  for (const auto& f : parsed->flattened ? *parsed->flattened : parsed->f)
    out[std::string(f.filename)] = std::string(f.hash.value_or(""));
  return out;
}
// A check-in that cannot be parsed gives an empty string, so the comparison fails with a message
// instead of reading a missing D card.
std::string dOf(Engine& e, const ImportedObject& o) {
  auto parsed = artifact::parse(e.stored(o.hash));
  return parsed && parsed->d ? std::string(parsed->d->timestamp) : std::string();
}
// The time a check-in has when no Fossil time is adopted: the author's or the committer's, by the
// attribution in use. value() throws if the time cannot be written.
std::string gitTime(const ImportedObject& o, Attribution who) {
  return formatWriterTimestamp(who == Attribution::author ? o.author.timestamp : o.committer.timestamp).value();
}

// A check-in manifest composed by the artifact writer, with the given
// files (name, hash) and a's time.
std::string composed(const std::vector<std::pair<std::string, std::string>>& files,
                     std::optional<std::string> baseline = std::nullopt) {
  // No parent card is set, so the result fits a root commit. Its D value is a's, so a spec made
  // from mirrorOfA also agrees in time.
  artifact::Manifest m;
  // With a baseline the manifest gets a B card and becomes a delta, which lists only what differs
  // from that baseline.
  if (baseline) m.b = artifact::BCard{m.keep(*baseline)};
  m.c = artifact::CCard{"composed"};
  m.d = artifact::DCard{m.keep(checkins().a.d)};
  for (const auto& [name, hash] : files) m.f.push_back(artifact::FCard{m.keep(name), m.keep(hash), {}, {}, {}});
  m.u = artifact::UCard{"alice"};
  return artifact::create(m);
}
// Sixty bytes with the line feed, compared byte for byte. It is removed only at the end of the
// text or right before a signature block.
constexpr std::string_view kCleaningLine = "# Remove this line to create a well-formed Fossil manifest.\n";
// a's text clear-signed, with the extra comment line just before the
// signature block or without it.
std::string signedA(const Checkins& f, bool with_line) {
  // The file in the Git commit has the line, but its name is the hash of the text without it.
  // Tests therefore build both forms: true for "manifest", false for the name.
  return "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + f.a.text + (with_line ? std::string(kCleaningLine) : "") +
         "-----BEGIN PGP SIGNATURE-----\n\nc2lnbmF0dXJl\n-----END PGP SIGNATURE-----\n";
}
// A delta of a: its baseline and the one file that changed.
std::string deltaOfA(const Checkins& f) { return composed({{"a.txt", sha3(kAlphaTwo)}}, f.a.name); }

// ---- one row per decision -------------------------------------------------------------------

using EventsFn = std::function<std::vector<gfe::Event>(const Checkins&)>;
using NameFn = std::function<std::optional<std::string>(const Checkins&)>;
// The default for rows in which the commit must end with neither a validated nor an attested name.
std::optional<std::string> noName(const Checkins&) { return std::nullopt; }

// A row holds functions and not finished events, because every shape gets a new engine and a new
// event list from them.
struct Row {
  std::string label;
  EventsFn events;  // the commits after the base blobs; the last one is judged
  MirrorDecisionKind kind;
  // Compared only for retained rows. Omitted rows pass no_candidates just to fill the place.
  R reason;
  // The Fossil name the last record carries: validated when omitted,
  // attested when retained.
  NameFn name;
  Attribution who;
  std::optional<uint64_t> shun_mark;  // a blob made unreadable before the commits

  // The constructor supplies the defaults, so most rows stop after the reason and only a few name
  // an attribution or a blob to shun.
  Row(std::string l, EventsFn e, MirrorDecisionKind k, R r, NameFn n = noName, Attribution w = Attribution::committer,
      std::optional<uint64_t> shun = std::nullopt)
      : label(std::move(l)), events(std::move(e)), kind(k), reason(r), name(std::move(n)), who(w), shun_mark(shun) {}
};

std::optional<std::string> nameA(const Checkins& f) { return f.a.name; }
std::optional<std::string> nameB(const Checkins& f) { return f.b.name; }

// Each retain reason needs at least one row here, since the test fails for a reason that no row
// covers. Most rows start from a correct mirror and break one thing, so the reason reported points
// at that one check.
std::vector<Row> rows() {
  using K = MirrorDecisionKind;
  std::vector<Row> r;
  r.push_back({"omitted: a root commit", [](auto&) { return std::vector<gfe::Event>{commit(mirrorOfA())}; },
               K::omitted, R::no_candidates, nameA});
  // The first commit is proven to be check-in a, and b's manifest names a as its parent, so the
  // child's parent can be matched by name.
  r.push_back({"omitted: its child, parents proven",
               [](auto&) { return std::vector<gfe::Event>{commit(mirrorOfA()), commit(mirrorOfB())}; }, K::omitted,
               R::no_candidates, nameB});
  r.push_back({"omitted: author attribution",
               [](const Checkins& f) {
                 // The harness sets the author's time seven seconds before the commit's. With
                 // epoch + 7 the author's time is exactly a's, while the committer's would not
                 // match.
                 return std::vector<gfe::Event>{commit(with(mirrorOfA(), [&](auto& s) { s.time = f.a.epoch + 7; }))};
               },
               K::omitted, R::no_candidates, nameA, Attribution::author});
  r.push_back({"omitted: no tags file",
               [](auto&) {
                 // Removes the last command, "manifest.tags". The proof needs the other two files;
                 // the tags file may be missing.
                 return std::vector<gfe::Event>{commit(with(mirrorOfA(), [](auto& s) { s.commands.pop_back(); }))};
               },
               K::omitted, R::no_candidates, nameA});
  r.push_back({"omitted: the extra comment line at the end",
               [](const Checkins& f) {
                 // "manifest.uuid" still holds a's own name, so the pair agrees only if the line
                 // is removed before the text is hashed.
                 return std::vector<gfe::Event>{
                     blob(kFirstFree, f.a.text + std::string(kCleaningLine)),
                     commit(with(mirrorOfA(), [](auto& s) { s.commands[2] = M(kFirstFree, "manifest"); }))};
               },
               K::omitted, R::no_candidates, nameA});
  r.push_back({"omitted: a clear-signed manifest, the line before its signature",
               [](const Checkins& f) {
                 // The name in the second blob is the hash of the signed text without the extra
                 // line. The signature is part of the hashed bytes, so the validated name differs
                 // from a's.
                 return std::vector<gfe::Event>{blob(kFirstFree, signedA(f, true)),
                                                blob(kFirstFree + 1, sha3(signedA(f, false)) + "\n"),
                                                commit(with(mirrorOfA(), [](auto& s) {
                                                  s.commands[2] = M(kFirstFree, "manifest");
                                                  s.commands[3] = M(kFirstFree + 1, "manifest.uuid");
                                                }))};
               },
               K::omitted, R::no_candidates,
               [](const Checkins& f) -> std::optional<std::string> { return sha3(signedA(f, false)); }});
  r.push_back({"no_candidates: the three files deleted",
               [](auto&) {
                 // The parent is an omitted mirror, but its Git tree still holds the three files,
                 // so the child has something to delete.
                 return std::vector<gfe::Event>{
                     commit(mirrorOfA()),
                     commit({.mark = 101,
                             .from = mk(100),
                             .commands = {D("manifest"), D("manifest.uuid"), D("manifest.tags")}})};
               },
               K::retained, R::no_candidates});
  r.push_back({"incomplete_pair: only the tags file",
               [](auto&) {
                 // A tags file alone proves nothing, as there is no manifest to hash and no name
                 // to compare it with.
                 return std::vector<gfe::Event>{
                     commit({.mark = 100, .commands = {M(kA, "a.txt"), M(kTagsOk, "manifest.tags")}})};
               },
               K::retained, R::incomplete_pair});
  r.push_back({"unsupported_command: manifest renamed",
               [](auto&) {
                 // The rename also leaves the commit without "manifest", but the reason reported
                 // is the command and not the incomplete pair.
                 return std::vector<gfe::Event>{
                     commit(mirrorOfA()),
                     commit({.mark = 101, .from = mk(100), .commands = {Rn("manifest", "manifest.old")}})};
               },
               K::retained, R::unsupported_command});
  r.push_back({"non_regular_mode: an executable manifest",
               [](auto&) {
                 return std::vector<gfe::Event>{commit(with(mirrorOfA(), [](auto& s) {
                   // The same bytes as in a correct mirror; only the file mode differs.
                   s.commands[2] = M(kManA, "manifest", gfe::FileMode::executable);
                 }))};
               },
               K::retained, R::non_regular_mode});
  r.push_back({"uuid_syntax: two final line feeds",
               [](const Checkins& f) {
                 // The name must be followed by exactly one line feed, so a correct name with two
                 // is already refused for its form.
                 return std::vector<gfe::Event>{
                     blob(kFirstFree, f.a.name + "\n\n"),
                     commit(with(mirrorOfA(), [](auto& s) { s.commands[3] = M(kFirstFree, "manifest.uuid"); }))};
               },
               K::retained, R::uuid_syntax});
  r.push_back({"uuid_mismatch: the name of another check-in",
               [](auto&) {
                 // b's name has the right form, but a's manifest does not hash to it.
                 return std::vector<gfe::Event>{
                     commit(with(mirrorOfA(), [](auto& s) { s.commands[3] = M(kUuidB, "manifest.uuid"); }))};
               },
               K::retained, R::uuid_mismatch});
  r.push_back({"uuid_mismatch: the extra comment line inside the cards stays",
               [](const Checkins& f) {
                 std::string text = f.a.text;
                 // find gives the line feed before the D card, and + 1 puts the line at the start
                 // of that card. There it is neither last nor before a signature, so it stays in
                 // the text, and the hash is no longer a's name.
                 text.insert(text.find("\nD ") + 1, kCleaningLine);
                 return std::vector<gfe::Event>{
                     blob(kFirstFree, text),
                     commit(with(mirrorOfA(), [](auto& s) { s.commands[2] = M(kFirstFree, "manifest"); }))};
               },
               K::retained, R::uuid_mismatch});
  // Nothing is wrong with the commit itself. The blob with a's name is shunned after it has been
  // stored, so the classifier can no longer read it.
  r.push_back({"candidate_unreadable: the name's blob shunned",
               [](auto&) { return std::vector<gfe::Event>{commit(mirrorOfA())}; }, K::retained,
               R::candidate_unreadable, noName, Attribution::committer, kUuidA});
  r.push_back({"manifest_parse: bytes after the Z card",
               [](const Checkins& f) {
                 const std::string text = f.a.text + "more\n";
                 // The second blob is the correct hash of the longer text. The pair therefore
                 // agrees, the check moves on to parsing, and the name is attested although the
                 // commit is retained.
                 return std::vector<gfe::Event>{blob(kFirstFree, text), blob(kFirstFree + 1, sha3(text) + "\n"),
                                                commit(with(mirrorOfA(), [](auto& s) {
                                                  s.commands[2] = M(kFirstFree, "manifest");
                                                  s.commands[3] = M(kFirstFree + 1, "manifest.uuid");
                                                }))};
               },
               K::retained, R::manifest_parse,
               [](const Checkins& f) -> std::optional<std::string> { return sha3(f.a.text + "more\n"); }});
  r.push_back({"manifest_shape: a delta manifest",
               [](const Checkins& f) {
                 // The name matches this text and the text parses, so the baseline card is what
                 // gets refused. The text names only "a.txt" itself and takes the rest from a.
                 const std::string text = deltaOfA(f);
                 return std::vector<gfe::Event>{blob(kFirstFree, text), blob(kFirstFree + 1, sha3(text) + "\n"),
                                                commit(with(mirrorOfA(), [](auto& s) {
                                                  s.commands[2] = M(kFirstFree, "manifest");
                                                  s.commands[3] = M(kFirstFree + 1, "manifest.uuid");
                                                }))};
               },
               K::retained, R::manifest_shape,
               [](const Checkins& f) -> std::optional<std::string> { return sha3(deltaOfA(f)); }});
  r.push_back({"tree_mismatch: one more file",
               [](auto&) {
                 // The new path reuses blob kB, so the content is known, but a's manifest lists no
                 // "zz.txt".
                 return std::vector<gfe::Event>{
                     commit(with(mirrorOfA(), [](auto& s) { s.commands.push_back(M(kB, "zz.txt")); }))};
               },
               K::retained, R::tree_mismatch, nameA});
  r.push_back({"parent_unproven: a child check-in on a root commit",
               [](auto&) {
                 return std::vector<gfe::Event>{commit(with(mirrorOfB(), [](auto& s) {
                   s.from.reset();
                   // With no parent to inherit from, every file of b is listed. The tree then
                   // matches b's manifest, and only the parent it names, a, has no counterpart in
                   // Git.
                   s.commands = {M(kA2, "a.txt"), M(kB, "src/b.txt"), M(kManB, "manifest"), M(kUuidB, "manifest.uuid")};
                 }))};
               },
               K::retained, R::parent_unproven, nameB});
  r.push_back({"timestamp_mismatch: one second later",
               [](const Checkins& f) {
                 // One second is already too far; only the fraction of a second may differ.
                 return std::vector<gfe::Event>{commit(with(mirrorOfA(), [&](auto& s) { s.time = f.a.epoch + 1; }))};
               },
               K::retained, R::timestamp_mismatch, nameA});
  // The committer's time equals a's here, but the author's is seven seconds earlier, and that is
  // the one read.
  r.push_back({"timestamp_mismatch: author attribution reads the author's time",
               [](auto&) { return std::vector<gfe::Event>{commit(mirrorOfA())}; }, K::retained,
               R::timestamp_mismatch, nameA, Attribution::author});
  r.push_back({"tags_malformed: a branch without tags",
               [](auto&) {
                 // The name and its manifest agree, yet no name is attested for this reason,
                 // unlike for the mismatches of tree, parent and time.
                 return std::vector<gfe::Event>{
                     blob(kFirstFree, "branch trunk\n"),
                     commit(with(mirrorOfA(), [](auto& s) { s.commands[4] = M(kFirstFree, "manifest.tags"); }))};
               },
               K::retained, R::tags_malformed});
  return r;
}

TEST(GitImportMirror, OneRowPerDecisionInEveryShape) {
  const Checkins& f = checkins();
  ASSERT_FALSE(f.a.name.empty());
  ASSERT_FALSE(f.b.name.empty());
  // Nineteen characters is a time in whole seconds, such as 2020-01-02T03:04:05. With that length
  // the adopted time and the Git time would be the same text, and the D checks below would show
  // nothing.
  ASSERT_NE(f.a.d.size(), 19u) << "the commit verb writes milliseconds: " << f.a.d;
  std::array<bool, kRetainReasons> seen{};
  for (const Row& row : rows()) {
    // Omitted rows are left out, or their filler reason would count as coverage of no_candidates.
    if (row.kind == MirrorDecisionKind::retained) seen[static_cast<size_t>(row.reason)] = true;
    for (const UserOptions& o : bothShapes(row.who)) {
      SCOPED_TRACE(row.label + ", " + shapeName(o));
      // Each row and shape starts with empty marks, objects and census, so the counts below are
      // exact.
      Engine e(o);
      ASSERT_TRUE(e.feedAll(baseBlobs(f)));
      if (row.shun_mark) {
        // The shun has to come after the base blobs, which bind the mark to a stored name, and
        // before the commit that reads it. putShun takes the decoded name, not its text.
        const std::string& name = std::get<0>(e.imp->marks.at(*row.shun_mark));
        ASSERT_TRUE(e.log->putShun(*Importer::decodeName(name), 0, "test"));
      }
      ASSERT_TRUE(e.feedAll(row.events(f)));
      const ImportedObject& last = e.imp->objects.back();
      EXPECT_EQ(decisionName(last.decision), decisionName(row.kind));
      const std::optional<std::string> name = row.name(f);
      const auto files = filesOf(e, last);
      if (row.kind == MirrorDecisionKind::omitted) {
        EXPECT_TRUE(last.mirror.omitted);
        EXPECT_EQ(last.mirror.validated_uuid, name);
        EXPECT_FALSE(last.mirror.attested_uuid);
        for (const auto m : kMirrorNames) EXPECT_FALSE(files.contains(std::string(m))) << m;
        // The check-in takes the Fossil time as written, fraction and all.
        EXPECT_EQ(dOf(e, last), name == f.b.name ? f.b.d : f.a.d);
        // Holds for rows with two commits as well: every commit in an omitted row is a proven
        // mirror, not only the last.
        EXPECT_EQ(e.imp->mirror_census.commits_validated, e.imp->objects.size());
      } else {
        EXPECT_EQ(reasonName(last.retain_reason), reasonName(row.reason));
        EXPECT_FALSE(last.mirror.omitted);
        EXPECT_FALSE(last.mirror.validated_uuid);
        // Rows without a name compare two empty optionals, so this also checks that nothing is
        // attested when the name was not established.
        EXPECT_EQ(last.mirror.attested_uuid, name);
        EXPECT_EQ(dOf(e, last), gitTime(last, row.who)) << "a retained manifest leaves the Git time";
        // Whatever mirror file the commit holds is an ordinary file of it.
        for (size_t i = 0; i < 3; ++i)
          EXPECT_EQ(files.contains(std::string(kMirrorNames[i])), last.mirror.entries[i].has_value()) << i;
        // Earlier commits in a retained row are correct mirrors and are omitted, so only the
        // judged commit is counted.
        EXPECT_EQ(e.imp->mirror_census.retained_by_reason[static_cast<size_t>(row.reason)], 1u);
        EXPECT_EQ(e.imp->mirror_census.commits_retained, 1u);
      }
      // Deleting every mirror file leaves no candidate to count.
      const uint64_t with_candidates = row.reason == R::no_candidates && row.kind == MirrorDecisionKind::retained
                                           ? e.imp->objects.size() - 1
                                           : e.imp->objects.size();
      // Only the row that deletes all three files is one short: two commits, of which one has
      // candidates.
      EXPECT_EQ(e.imp->mirror_census.commits_with_candidates, with_candidates);
      // In rows where the first commit took a Fossil time and the second is retained, that time
      // must not be left over for the second.
      EXPECT_FALSE(e.imp->adopted_timestamp && row.kind != MirrorDecisionKind::omitted);
    }
  }
  // A new retain reason without a row fails here, with its name in the message.
  for (size_t i = 0; i < kRetainReasons; ++i) EXPECT_TRUE(seen[i]) << reasonName(static_cast<R>(i));
}

// ---- the faults the proof mends -------------------------------------------------------------

// A later commit that keeps a mirrored parent's three files while another
// file changes is no copy of that check-in: its files stay, in every shape.
// The check-in after it, carrying b's pair, is proven through the name the
// kept files attest.
TEST(GitImportMirror, KeepingTheFilesWhileOthersChangeKeepsThem) {
  const Checkins& f = checkins();
  for (const UserOptions& o : bothShapes()) {
    SCOPED_TRACE(shapeName(o));
    Engine e(o);
    ASSERT_TRUE(e.feedAll(baseBlobs(f)));
    ASSERT_TRUE(e.feed(commit(mirrorOfA())));
    // The commit touches only "a.txt" and inherits the three mirror files from its Git parent,
    // although the parent's stored check-in left them out. Those files must now show up in the
    // stored tree.
    ASSERT_TRUE(e.feed(commit({.mark = 101, .from = mk(100), .commands = {M(kA2, "a.txt")}, .time = f.b.epoch})));
    const ImportedObject& kept = e.commit(1);
    EXPECT_EQ(kept.decision, MirrorDecisionKind::retained);
    // a's manifest gives "a.txt" the hash of the first text, but the tree holds the second. The
    // time differs too, since this is b's epoch; the tree is the reason reported.
    EXPECT_EQ(reasonName(kept.retain_reason), "tree_mismatch");
    EXPECT_EQ(kept.mirror.attested_uuid, f.a.name);
    EXPECT_FALSE(kept.mirror.validated_uuid);
    auto files = filesOf(e, kept);
    EXPECT_EQ(files["manifest"], sha3(f.a.text));
    EXPECT_EQ(files["manifest.uuid"], sha3(f.a.name + "\n"));
    EXPECT_EQ(files["manifest.tags"], sha3(kTags));
    EXPECT_EQ(files["a.txt"], sha3(kAlphaTwo));
    EXPECT_EQ(dOf(e, kept), gitTime(kept, Attribution::committer));
    // b follows the retained commit here. Its manifest names a as the parent, and the retained
    // commit attests a's name, which is enough for the proof.
    ASSERT_TRUE(e.feed(commit(mirrorOfB(101, 102))));
    const ImportedObject& next = e.commit(2);
    EXPECT_EQ(next.decision, MirrorDecisionKind::omitted);
    EXPECT_EQ(next.mirror.validated_uuid, f.b.name);
    files = filesOf(e, next);
    EXPECT_FALSE(files.contains("manifest"));
    EXPECT_FALSE(files.contains("manifest.tags"));
    EXPECT_EQ(dOf(e, next), f.b.d);
    // Blobs that a stored tree still names are not dropped.
    EXPECT_EQ(e.imp->mirror_retained_refs.at(sha3(f.a.text)), 1u);
    // Two Git commits hold a's manifest, but just the retained one stores it, hence the count of
    // one above. b's manifest is only in an omitted commit: its count is zero, and it is still a
    // candidate.
    EXPECT_EQ(e.imp->mirror_retained_refs.at(sha3(f.b.text)), 0u);
    EXPECT_TRUE(e.imp->mirror_candidates.contains(sha3(f.b.text)));
  }
}

// A Fossil manifest that names files by SHA-1 matches through the blobs'
// alternate digests; a wrong one does not.
TEST(GitImportMirror, ShaOneNamesMatchThroughTheAlternateDigest) {
  const Checkins& f = checkins();
  const std::string good =
      composed({{"a.txt", digest::hex(digest::Algo::sha1, kAlpha)}, {"src/b.txt", digest::hex(digest::Algo::sha1, kBeta)}});
  // "a.txt" gets the digest of the other file's content: well formed and known to the import, but
  // wrong for this path.
  const std::string bad =
      composed({{"a.txt", digest::hex(digest::Algo::sha1, kBeta)}, {"src/b.txt", digest::hex(digest::Algo::sha1, kBeta)}});
  for (const auto& [text, omitted] : {std::pair{good, true}, std::pair{bad, false}}) {
    for (const UserOptions& o : bothShapes()) {
      SCOPED_TRACE(shapeName(o) + (omitted ? ", good" : ", bad"));
      Engine e(o);
      // The manifest itself is also named by SHA-1, so "manifest.uuid" holds 40 digits and not 64,
      // and the pair has to agree in that form too.
      const std::string name = artifact::artifactName(artifact::HashAlgo::sha1, text);
      ASSERT_EQ(name.size(), 40u);
      ASSERT_TRUE(e.feedAll(baseBlobs(f)));
      ASSERT_TRUE(e.feedAll({blob(kFirstFree, text), blob(kFirstFree + 1, name + "\n"),
                             commit(with(mirrorOfA(), [](auto& s) {
                               s.commands[2] = M(kFirstFree, "manifest");
                               s.commands[3] = M(kFirstFree + 1, "manifest.uuid");
                             }))}));
      const ImportedObject& c = e.commit(0);
      const MirrorCensus& census = e.imp->mirror_census;
      if (omitted) {
        EXPECT_EQ(c.decision, MirrorDecisionKind::omitted);
        EXPECT_EQ(c.mirror.validated_uuid, name);
        // Two files, two F cards, and each is matched through a SHA-1 digest.
        EXPECT_EQ(census.digest_cache_hits, 2u);
        EXPECT_EQ(census.f_cards_compared, 2u);
      } else {
        EXPECT_EQ(reasonName(c.retain_reason), "tree_mismatch");
        EXPECT_EQ(census.digest_cache_hits, 1u);
      }
      // Names of 40 digits are not compared as text with the import's own 64-digit names, in the
      // good case or in the bad one.
      EXPECT_EQ(census.name_comparisons, 0u);
    }
  }
}

// A failed commit keeps no adopted time and no tallies of its comparison.
TEST(GitImportMirror, AFailedCommitLeavesTheCensusAndTheTime) {
  const Checkins& f = checkins();
  Engine e;
  ASSERT_TRUE(e.feedAll(baseBlobs(f)));
  // A copy, because the engine goes on changing its own census.
  const MirrorCensus before = e.imp->mirror_census;
  // Fails only at before_flush and lets the other points pass, so the commit breaks off late, when
  // its state could already have been changed.
  e.imp->fault_hook = [](FaultPoint p) -> Result<void> {
    if (p == FaultPoint::before_flush) return std::unexpected(Error::StorageFailure);
    return {};
  };
  EXPECT_EQ(e.feed(commit(mirrorOfA())).error(), Error::StorageFailure);
  EXPECT_FALSE(e.imp->adopted_timestamp);
  EXPECT_EQ(e.imp->mirror_census.f_cards_compared, before.f_cards_compared);
  EXPECT_TRUE(e.imp->mirror_candidates.empty());
  EXPECT_TRUE(e.imp->mirror_retained_refs.empty());
  // Without the hook the same commit, with the same mark, has to succeed on the second try.
  e.imp->fault_hook = nullptr;
  ASSERT_TRUE(e.feed(commit(mirrorOfA())));
  // Two cards and three candidates are the numbers of a single run. Had the failed try left its
  // tally behind, the cards would be four.
  EXPECT_EQ(e.imp->mirror_census.f_cards_compared, 2u);
  EXPECT_EQ(e.imp->mirror_census.candidate_artifacts, 3u);
  EXPECT_EQ(e.imp->mirror_candidates.size(), 3u);
}

// ---- the texts --------------------------------------------------------------------------------

TEST(GitImportMirror, CleaningTimeAndTagsTexts) {
  const std::string line(kCleaningLine);
  // Guards the constant itself: a typing error in it would otherwise spoil every case below.
  ASSERT_EQ(line.size(), 60u);
  const std::string sig = "-----BEGIN PGP SIGNATURE-----\n";
  const std::string cards = "C x\nD 2020-01-01T00:00:00\nU u\nZ 0123\n";
  // Removed at the very end of the text. The Z value is no real checksum, which does not matter,
  // as only the extra line is looked for.
  EXPECT_EQ(cleanMirrorManifest(cards + line), cards);
  EXPECT_EQ(cleanMirrorManifest(cards + line + sig + "\nabc\n"), cards + sig + "\nabc\n");
  // Cutting the header to 29 characters takes off only its line feed. Without it the header does
  // not count as a signature, so the extra line stays.
  EXPECT_EQ(cleanMirrorManifest(cards + line + sig.substr(0, 29)), cards + line + sig.substr(0, 29));
  EXPECT_EQ(cleanMirrorManifest("C x\n" + line + "U u\n"), "C x\n" + line + "U u\n");
  EXPECT_EQ(cleanMirrorManifest(line + cards + line), line + cards);  // the last one counts

  struct T {
    std::string_view value;
    bool match;
  };
  // The second argument is the Git time in whole seconds. A fraction is ignored if it is a dot
  // with one or more digits, so ".250" matches; a bare dot, a letter, a zone mark, another second
  // or missing seconds do not.
  for (const T& t : {T{"2020-01-02T03:04:05", true}, T{"2020-01-02T03:04:05.1", true},
                     T{"2020-01-02T03:04:05.250", true}, T{"2020-01-02T03:04:05.", false},
                     T{"2020-01-02T03:04:05.2x", false}, T{"2020-01-02T03:04:05Z", false},
                     T{"2020-01-02T03:04:06", false}, T{"2020-01-02T03:04", false}})
    EXPECT_EQ(mirrorTimestampMatches(t.value, "2020-01-02T03:04:05"), t.match) << t.value;

  struct G {
    std::string_view text;
    bool ok;
  };
  // One branch line comes first, then one or more tag lines, each with a value and a final line
  // feed. A second branch line, the reverse order, an empty line at the end or an empty text is
  // refused.
  for (const G& g : {G{"branch trunk\ntag trunk\n", true}, G{"branch b\ntag x\ntag y\n", true},
                     G{"branch trunk\n", false}, G{"branch trunk\ntag trunk", false},
                     G{"branch \ntag trunk\n", false}, G{"branch trunk\ntag \n", false},
                     G{"tag trunk\nbranch trunk\n", false}, G{"branch trunk\ntag trunk\n\n", false},
                     G{"branch trunk\nbranch other\ntag t\n", false}, G{"", false}})
    EXPECT_EQ(mirrorTagsGrammar(g.text), g.ok) << g.text;
}

// ---- a real Git history --------------------------------------------------------------------

// A Git repository that mirrors the two check-ins, made with git's own
// commands, and exported as import-git exports it.
TEST(GitImportMirror, AGitMirrorOfTwoCheckinsLeavesTheFilesOut) {
  const Checkins& f = checkins();
  testgit::Scratch s;
  testgit::sh(s, "git init -q -b main repo && mkdir repo/src");
  auto write = [&](const std::string& rel, std::string_view bytes) { testgit::writeFile(s / ("repo/" + rel), std::string(bytes)); };
  // Stages everything, deletions included, and sets author and committer to the same second, so
  // the result holds for either attribution. The "@" makes git read the number as seconds since
  // 1970. The message goes into single quotes as it is, so it must not contain one.
  auto commitAt = [&](int64_t epoch, const std::string& message) {
    const std::string d = "'@" + std::to_string(epoch) + " +0000'";
    testgit::sh(s, "cd repo && git add -A && GIT_AUTHOR_DATE=" + d + " GIT_COMMITTER_DATE=" + d +
                       " git commit -q -m '" + message + "'");
  };
  write("a.txt", kAlpha);
  write("src/b.txt", kBeta);
  write("manifest", f.a.text);
  write("manifest.uuid", f.a.name + "\n");
  // Written once; the second commit keeps the same file, so both commits share one tags blob.
  write("manifest.tags", kTags);
  commitAt(f.a.epoch, "first");
  write("a.txt", kAlphaTwo);
  write("manifest", f.b.text);
  write("manifest.uuid", f.b.name + "\n");
  commitAt(f.b.epoch, "second");
  // The repository is exported once, and the same stream is then imported in each shape.
  const std::string stream = testgit::sh(s, exportScript(s / "repo"));
  for (const UserOptions& o : bothShapes()) {
    SCOPED_TRACE(shapeName(o));
    Engine e(o);
    std::string failure;
    ASSERT_TRUE(importStream(e, stream, &failure)) << failure;
    ASSERT_EQ(e.imp->objects.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const ImportedObject& c = e.commit(i);
      const Checkin& fossil = i == 0 ? f.a : f.b;
      EXPECT_EQ(c.decision, MirrorDecisionKind::omitted) << reasonName(c.retain_reason);
      EXPECT_EQ(c.mirror.validated_uuid, fossil.name);
      EXPECT_EQ(dOf(e, c), fossil.d);
      const auto files = filesOf(e, c);
      // Just "a.txt" and "src/b.txt" remain of the five files in each Git commit.
      EXPECT_EQ(files.size(), 2u);
      EXPECT_EQ(files.at("a.txt"), sha3(i == 0 ? kAlpha : kAlphaTwo));
    }
    // Every mirror blob is a candidate that no stored tree names.
    EXPECT_EQ(e.imp->mirror_candidates.size(), 5u);
    // The five candidates are two manifests, two names and the one shared tags blob. at() throws
    // for a missing key, so each needs an entry even when its count is zero.
    for (const auto& key : e.imp->mirror_candidates) EXPECT_EQ(e.imp->mirror_retained_refs.at(key), 0u);
    EXPECT_EQ(e.imp->mirror_census.commits_validated, 2u);
    EXPECT_EQ(e.imp->mirror_census.commits_with_candidates, 2u);
    // The commit verb names files as the import does: compared as text.
    EXPECT_EQ(e.imp->mirror_census.f_cards_compared, 4u);
    // Two check-ins with two files each make four cards, and each is settled by comparing names as
    // text, with no need for an alternate digest.
    EXPECT_EQ(e.imp->mirror_census.name_comparisons, 4u);
    EXPECT_EQ(e.imp->mirror_census.digest_cache_hits, 0u);
  }
}

}  // namespace
}  // namespace yot::git::git_import_impl
