// The repository view: full derivation, crosslink records (codec, replay,
// extension, capture), change sets and the dispositions sidecar.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "model/fileindex.hpp"
#include "model/repoimage.hpp"
#include "model/repository.hpp"
#include "model/repoview.hpp"
#include "model/repoview_fixture.hpp"

namespace yot::repoview {
namespace {

using namespace testing;
using repostate::TagType;

// ---------------------------------------------------------------------------
// A textual image of every history query, by rid, for differential checks.

std::string dumpState(RepoView& v, const std::vector<std::string>& extra_names) {
  // Rids are printed as plain numbers, so two dumps are equal only when both views gave the same
  // artifacts the same rids in the same order. Callers compare the strings as a whole, which makes
  // one differing query answer enough to fail.
  auto& rs = v.state;
  std::ostringstream o;
  o << "main " << v.main_branch() << "\n";
  const uint64_t n = rs.ridCount();
  std::vector<repostate::Rid> checkins;
  // Rids run from 1 to ridCount() inclusive. That leaves 0 free as the printed mark for "no such
  // rid" in the value_or(0) calls below.
  for (repostate::Rid rid = 1; rid <= n; ++rid) {
    o << rid << " " << rs.hashOf(rid) << " lookup=" << v.lookup(rs.hashOf(rid)).value_or(0);
    // A rid may be known by name without having a time, for instance a parent the log does not
    // hold. Comment and user are dereferenced only where a time exists, and only those rids join
    // the check-in samples used further down.
    if (auto t = rs.mtimeOf(rid)) {
      checkins.push_back(rid);
      o << " t=" << *t << " c=" << *rs.commentOf(rid) << " u=" << *rs.userOf(rid);
    }
    for (auto& p : rs.picksOf(rid)) o << " q" << int(p.sign) << p.target;
    auto pit = rs.edgesOf(repostate::RepoState::EdgeDir::parents, rid);
    while (auto e = pit.next()) o << " p" << e->rid << (e->is_primary ? "*" : "");
    auto cit = rs.edgesOf(repostate::RepoState::EdgeDir::children, rid);
    while (auto e = cit.next()) o << " k" << e->rid << (e->is_primary ? "*" : "");
    o << " pp" << rs.primaryParentOf(rid).value_or(0) << " np" << rs.parentCount(rid);
    for (auto& t : rs.tagsOf(rid)) o << " [" << t.name << "=" << t.value.value_or("-") << "/" << int(t.tagtype) << "]";
    o << " leaf" << rs.isLeaf(rid) << rs.isOpenLeaf(rid) << " br=" << rs.branchValueOf(rid) << " cl"
      << rs.hasActiveClosed(rid);
    for (auto f : {repoimage::DisplayOverride::comment, repoimage::DisplayOverride::user,
                   repoimage::DisplayOverride::date})
      o << " o" << rs.displayOverride(rid, f).value_or("-");
    o << "\n";
  }
  o << "events";
  for (auto e : rs.events()) o << " " << e.rid << "@" << e.mtime;
  // The events are listed a second time through the iterator, so a view whose iterator and whose
  // vector disagree shows up in the text.
  auto ei = rs.eventsIter();
  while (auto e = ei.next()) o << " i" << e->rid;
  o << "\nnewest " << rs.newestCheckin().value_or(0) << "\ntimeline";
  for (auto r : rs.checkinsByMtime()) o << " " << r;
  o << "\nbranches";
  std::vector<std::string> branch_names;
  for (auto& b : rs.branches()) {
    o << " " << b.name << ":" << b.tip << ":" << b.mtime << ":" << b.count << ":" << b.closed;
    branch_names.emplace_back(b.name);
  }
  o << "\ntags";
  for (auto t : rs.tagNames()) o << " " << t;
  for (auto ty : {TagType::cancel, TagType::singleton, TagType::propagate}) {
    o << "\ntags" << int(ty);
    for (auto t : rs.tagNamesOfType(ty)) o << " " << t;
  }
  std::vector<repostate::Rid> leaves;
  auto li = rs.leaves();
  while (auto l = li.next()) leaves.push_back(*l);
  // Leaves are sorted so that the order the iterator yields them in does not count as a
  // difference. The resolved symbols get the same treatment below.
  std::sort(leaves.begin(), leaves.end());
  o << "\nleaves";
  for (auto l : leaves) o << " " << l;
  for (auto& b : branch_names) {
    o << "\nopen " << b;
    for (auto r : rs.openLeavesOf(b)) o << " " << r;
  }
  auto syms = rs.resolvedSymbols();
  std::sort(syms.begin(), syms.end(), [](auto& a, auto& b) { return a.name < b.name; });
  o << "\nsyms";
  for (auto& s : syms) o << " " << s.name << "=" << s.rid;
  o << "\n";
  // Pairwise queries grow with the square of the history, so at most 14 check-ins are sampled,
  // spread evenly. With 30 check-ins, index 1 picks 1*30/14 = 2 and index 13 picks 13*30/14 = 27.
  // With no check-ins k is 0 and the division is never reached.
  const size_t k = std::min<size_t>(checkins.size(), 14);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j) {
      const auto a = checkins[i * checkins.size() / k], b = checkins[j * checkins.size() / k];
      o << "mb " << a << "," << b << "=" << rs.mergeBaseOf(a, b).value_or(0) << " anc"
        << rs.isAncestorOf(a, b) << " bl" << rs.bisectLess(a, b) << "\n";
    }
  // Besides good names the list holds odd ones such as "trunk." and "tag:". Failing names matter
  // as much as resolving ones, since their error codes are dumped too.
  std::vector<std::string> names = {"tip", "trunk", "trunk.", "tag:", "current", "prev"};
  for (auto& s : syms) {
    const std::string b(s.name);
    for (auto form : {"", "root:", "start:", "merge-in:", "tag:", "sym-"}) names.push_back(form + b);
    names.push_back(b + ":2026-08-01 12:00");
    names.push_back(b + "^");
  }
  for (auto r : checkins) {
    // Four digits can match several artifacts while nine hardly ever do, so both the ambiguous and
    // the unique prefix paths get exercised.
    names.push_back(std::string(rs.hashOf(r).substr(0, 4)));
    names.push_back(std::string(rs.hashOf(r).substr(0, 9)));
    names.push_back("rid:" + std::to_string(r));
  }
  // Steps of 37 give 17 times, from stamp(0) to stamp(592). Replacing the character at index 10,
  // just past a date like 2026-08-01, gives the form with a space, and cutting to 16 characters
  // drops the seconds.
  for (int m = 0; m < 600; m += 37) {
    names.push_back(stamp(m).replace(10, 1, " "));
    names.push_back("date:" + stamp(m).substr(0, 16));
    names.push_back("local:" + stamp(m).substr(0, 16));
  }
  names.insert(names.end(), extra_names.begin(), extra_names.end());
  std::optional<repostate::Rid> hint;
  // The hint is the middle check-in by rid, so names that depend on it have history on both sides.
  // It stays unset when there are no check-ins.
  if (!checkins.empty()) hint = checkins[checkins.size() / 2];
  for (auto& nm : names) {
    for (auto type : {repostate::RepoState::NameType::checkin, repostate::RepoState::NameType::branch}) {
      // A failure is printed as "e" plus its error number, so two views must fail for the same
      // reason, not merely both fail.
      auto r = repository::resolveCheckin(rs, hint, nm, type);
      o << "res " << nm << "/" << int(type) << "=" << (r ? std::to_string(*r) : "e" + std::to_string(int(r.error())))
        << "\n";
    }
  }
  return o.str();
}

// ---------------------------------------------------------------------------
// Change sets collected from a sink.

using ChangeMap = std::map<uint64_t, std::optional<std::set<std::tuple<char, std::string, std::string>>>>;

// Keeps what a derivation or range pass emits in a form that compares with Gen::oracle. A null
// file list becomes nullopt, meaning undetermined, and stays distinct from an empty set, meaning
// nothing changed. A missing hash becomes "", which is how deletions appear in the expected sets.
// Going through a set drops the order of the files.
struct CollectSink final : ChangeSetSink {
  ChangeMap got;
  std::vector<uint64_t> order;
  void emit(uint64_t rid, const std::vector<ChangedFile>* files) override {
    order.push_back(rid);
    if (!files) {
      got[rid] = std::nullopt;
      return;
    }
    std::set<std::tuple<char, std::string, std::string>> s;
    for (auto& f : *files) s.emplace(char(f.disp), f.path, f.hash.value_or(""));
    got[rid] = s;
  }
};

// ---------------------------------------------------------------------------
// Generated histories.

struct Gen {
  // Beside the log, the generator keeps its own model of each check-in. The expected change sets
  // come from that model and not from the code under test, so the two can be held against each
  // other.
  Store s;
  std::mt19937 rng;
  struct Ci {
    std::string name;
    std::string text;
    // The complete file set of the check-in, even when its text is a delta that lists only
    // differences.
    Files eff;
    bool flat = true;
    std::optional<std::string> baseline;  // for a delta
    // Artifact names, the primary parent first. Change sets are taken against the first entry
    // only.
    std::vector<std::string> parents;
    bool written = false;
    bool readable = true;  // the model can read its D card
  };
  // In the order made, which is not the log's order once a check-in has been held back. by_name
  // maps an artifact name to its index here.
  std::vector<Ci> cis;
  std::map<std::string, size_t> by_name;
  std::set<std::string> shunned;
  std::vector<size_t> pending;  // written later than made
  int clock = 0;
  int branches = 0;
  uint64_t mid = 0;  // the log's end halfway

  explicit Gen(unsigned seed) : rng(seed) {}

  // Yields 0 to n-1 and needs n of at least 1, because a distribution with its upper bound below
  // its lower one is undefined. Callers guard the counts that could be zero.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string time() {
    // The clock advances on about one call in three, and up to one more is added to the result.
    // Times therefore tie and can run backwards: at clock 5 one artifact may get stamp(6) and the
    // next stamp(5).
    clock += pick(3) == 0 ? 1 : 0;
    return stamp(clock + pick(2));
  }

  void write(size_t i) {
    if (cis[i].written) return;
    s.put(cis[i].text);
    cis[i].written = true;
  }

  void checkin() {
    Ci c;
    Checkin k;
    k.date = time();
    k.comment = "comment " + std::to_string(cis.size());
    k.user = chance(20) ? "" : "user" + std::to_string(pick(3));
    // The first check-in must be a root because there is nothing to descend from. Later ones are
    // roots in 4% of cases, which gives histories with unrelated trees where a merge base may not
    // exist.
    const bool root = cis.empty() || chance(4);
    if (!root) {
      // The parent is one of the last six check-ins. With 10 made, the index falls between 4 and
      // 9; with fewer than six, the bound shrinks so the subtraction cannot wrap below zero.
      const size_t p = cis.size() - 1 - pick(std::min<int>(cis.size(), 6));
      c.parents.push_back(cis[p].name);
      c.eff = cis[p].eff;
      if (chance(20) && cis.size() > 1) {
        const size_t q = pick(cis.size());
        // A second parent equal to the first is dropped, so a check-in never names the same parent
        // twice.
        if (q != p) c.parents.push_back(cis[q].name);
      }
      // The unknown name goes in front and so becomes the primary parent, while the files still
      // come from p. The change set of such a check-in is undetermined.
      if (chance(5)) c.parents.insert(c.parents.begin(), sha3hex("missing" + std::to_string(cis.size())));
      if (chance(15)) {
        // The counter is raised here and read again on the next line, so both tags carry the same
        // number, such as br1 and sym-br1. The third tag cancels the sym-trunk that would
        // otherwise be inherited.
        k.tags.push_back({'*', "branch", "*", "br" + std::to_string(++branches)});
        k.tags.push_back({'*', "sym-br" + std::to_string(branches), "*", {}});
        k.tags.push_back({'-', "sym-trunk", "*", {}});
      }
      if (chance(10)) k.tags.push_back({'+', "sym-rel" + std::to_string(pick(4)), "*", {}});
      if (chance(5)) k.tags.push_back({'+', "closed", "*", {}});
      if (chance(8)) k.picks.push_back({chance(50) ? '+' : '-', cis[pick(cis.size())].name});
      // Mutate the file set.
      static const char* kPaths[] = {"a", "b/c", "b/d", "e f", "z", "b/c/x", "m"};
      // One to three edits over seven paths, possibly hitting the same path twice. The paths
      // include one with a space, and both "b/c" and "b/c/x", so a file name is also a prefix of
      // another path.
      const int edits = 1 + pick(3);
      for (int e = 0; e < edits; ++e) {
        const std::string path = kPaths[pick(7)];
        const int what = pick(4);
        if (what == 0) {
          // Erasing an absent path does nothing, so a child may end up with its parent's exact
          // files and an empty change set.
          c.eff.erase(path);
        } else if (what == 1 && c.eff.count(path)) {
          // Flips the permission and leaves the content hash alone, which must still count as a
          // modification. On a path the set lacks, this case falls through to the branch that adds
          // new content.
          c.eff[path].perm = c.eff[path].perm.empty() ? "x" : "";
        } else {
          c.eff[path] = File{sha3hex("content " + std::to_string(rng())), ""};
        }
      }
      // Shape: a delta over the parent (when flat) or over its baseline.
      const Ci& pc = cis[by_name.count(c.parents[0]) ? by_name[c.parents[0]] : p];
      // A flat parent is the baseline itself, and a delta parent lends its own baseline. The
      // baseline is therefore always flat and deltas never stack. When the first parent is the
      // made-up missing one, pc falls back to p.
      std::optional<std::string> base;
      if (pc.flat) base = pc.name;
      else base = pc.baseline;
      if (base && chance(50) && by_name.count(*base)) {
        const Files& bf = cis[by_name[*base]].eff;
        c.flat = false;
        c.baseline = base;
        k.baseline = base;
        // A delta lists only what differs from its baseline. With baseline {a:1, b:2} and files
        // {a:1, c:3}, it holds c with hash 3 and, from the loop after this one, b without a hash
        // to mark it deleted.
        for (auto& [path, f] : c.eff) {
          auto it = bf.find(path);
          if (it == bf.end() || it->second.hash != f.hash || it->second.perm != f.perm) k.files[path] = f;
        }
        for (auto& [path, f] : bf)
          if (!c.eff.count(path)) k.files[path] = File{std::nullopt, ""};
      }
    } else {
      // These tags propagate, so descendants are on trunk until a branch tag or a cancel
      // intervenes.
      k.tags.push_back({'*', "branch", "*", "trunk"});
      k.tags.push_back({'*', "sym-trunk", "*", {}});
      c.eff["a"] = File{sha3hex("root" + std::to_string(cis.size())), ""};
    }
    if (c.flat) k.files = c.eff;
    k.parents = c.parents;
    if (chance(4)) {
      k.date += "Z";  // the card grammar takes it, the history model cannot read it
      // The text still parses, so this check-in is absent from the model while the range pass over
      // the log reports its change set. oracle uses this flag to tell the two expectations apart.
      c.readable = false;
    }
    c.text = checkinText(k);
    // The name is the hash of the text, so the cards must all be final before this point. The
    // running number in the comment keeps the texts, and with them the names, distinct.
    c.name = sha3hex(c.text);
    by_name[c.name] = cis.size();
    cis.push_back(c);
    // A held-back check-in can already be chosen as a parent, so its children may enter the log
    // first and then have a lower log rid than it has.
    if (chance(15)) {
      pending.push_back(cis.size() - 1);
    } else {
      write(cis.size() - 1);
    }
  }

  void control() {
    // The target is drawn from all check-ins made, including ones still held back or shunned, so a
    // tag may arrive before the artifact it names.
    const std::string target = cis[pick(cis.size())].name;
    std::vector<Tag> tags;
    switch (pick(6)) {
      case 0: tags.push_back({'*', "branch", target, "other" + std::to_string(pick(3))}); break;
      // With no branches yet, max() keeps the argument of pick at 1, and the cancel aims at
      // sym-br1, a tag nobody has set.
      case 1: tags.push_back({'-', "sym-br" + std::to_string(1 + pick(std::max(branches, 1))), target, {}}); break;
      case 2: tags.push_back({'+', "sym-ctl" + std::to_string(pick(3)), target, {}}); break;
      case 3: tags.push_back({chance(50) ? '+' : '-', "closed", target, {}}); break;
      case 4: tags.push_back({'*', "sym-prop", target, {}}); break;
      default: tags.push_back({'+', "comment", target, "amended"}); break;
    }
    // Together with case 0 this puts a set and a cancel of "branch" on the same target into one
    // artifact, so the order in which tags apply matters.
    if (chance(30)) tags.push_back({'-', "branch", target, {}});
    s.put(controlText(time(), tags));
  }

  void run(int steps) {
    // Most runs leave the main branch unconfigured. The rest set "main" or an empty value, which
    // counts as unset and gives trunk.
    if (chance(30)) s.config(chance(50) ? "main" : "");
    for (int i = 0; i < steps; ++i) {
      // Check-ins still held back here are written after the halfway mark,
      // below children already written before it.
      if (i == steps / 2) mid = s.log->end;
      // Of 100 draws, 60 make a check-in, 20 a control, 5 a wiki page, 3 a cluster, 5 shun and 7
      // release a held-back check-in. In the second half the shun draws fall through to the last
      // branch, which then gets 12.
      const int what = pick(100);
      if (what < 60 || cis.empty()) {
        checkin();
      } else if (what < 80) {
        control();
      } else if (what < 85) {
        s.put(wikiText(time(), "Page" + std::to_string(i), "text " + std::to_string(i)));
      } else if (what < 88) {
        s.put(clusterText({cis[pick(cis.size())].name}));
      } else if (what < 93 && i < steps / 2) {
        // Shun a stored check-in (before the halfway mark only: the shun
        // table is part of every cache key).
        const size_t c = pick(cis.size());
        if (cis[c].written && !shunned.count(cis[c].name)) {
          s.shun(cis[c].name);
          shunned.insert(cis[c].name);
        }
      } else if (!pending.empty()) {
        // Released in the order they were made. Nothing happens on this draw when none is waiting.
        write(pending.front());
        pending.erase(pending.begin());
      }
    }
    // Whatever is still held back is written at the end, so each check-in the generator made
    // reaches the log.
    for (size_t p : pending) write(p);
    pending.clear();
  }

  // True for a check-in that is stored and not shunned. Made-up parent names are not in by_name
  // and so count as absent.
  bool present(const std::string& name) {
    auto it = by_name.find(name);
    return it != by_name.end() && cis[it->second].written && !shunned.count(name);
  }

  // The change sets every linked check-in should report, by log rid.
  ChangeMap oracle(const logstore::LogStore& log, bool linked_only) {
    ChangeMap out;
    for (const Ci& c : cis) {
      // With linked_only, check-ins whose date the model cannot read are left out. The parent's
      // own readable flag is not tested below, because its file list serves as the base even if
      // the model never linked it.
      if (!present(c.name) || (linked_only && !c.readable)) continue;
      const auto rid = *log.lookup(sha3raw(c.text));
      bool known = true;
      const Files* parent = nullptr;
      static const Files kNone;
      // A change set needs the check-in's own files and its primary parent's. It is undetermined
      // when the primary parent is absent, when that parent's baseline is absent, or when the
      // check-in's own baseline is absent. Other parents play no part.
      if (!c.parents.empty()) {
        if (!present(c.parents[0])) known = false;
        else {
          const Ci& p = cis[by_name[c.parents[0]]];
          parent = &p.eff;
          if (p.baseline && !present(*p.baseline)) known = false;
        }
      }
      if (c.baseline && !present(*c.baseline)) known = false;
      if (!known) {
        out[rid] = std::nullopt;
        continue;
      }
      // A root is compared with an empty set, so each of its files counts as added.
      if (!parent) parent = &kNone;
      std::set<std::tuple<char, std::string, std::string>> s;
      for (auto& [path, f] : c.eff) {
        auto it = parent->find(path);
        if (it == parent->end()) s.emplace('A', path, *f.hash);
        else if (it->second.hash != f.hash || it->second.perm != f.perm) s.emplace('M', path, *f.hash);
      }
      for (auto& [path, f] : *parent)
        if (!c.eff.count(path)) s.emplace('D', path, "");
      out[rid] = s;
    }
    return out;
  }
};

// The artifact names of a record body, in order.
std::vector<std::string> recordNames(std::string_view body) {
  std::vector<std::string> out;
  RecordIter it(body);
  for (;;) {
    // An unreadable record ends the list just as the body's end does, so a damaged body gives a
    // shorter list that fails the comparison rather than a crash.
    auto r = it.next();
    if (!r || !*r) break;
    out.emplace_back((*r)->hash);
  }
  return out;
}

// The parameter is the seed of Gen, so a failing case names the history that reproduces it.
class Differential : public ::testing::TestWithParam<unsigned> {};

TEST_P(Differential, DerivationReplayAndExtensionAgree) {
  Gen g(GetParam());
  g.run(90);
  const logstore::LogStore& log = *g.s.log;

  std::string body;
  std::optional<BuiltDispositions> built;
  CollectSink finfo;
  // One derivation yields the references for the whole test: the state dump, the record body, the
  // dispositions and the change sets. The other ways of building a view are compared with these.
  auto full = RepoView::loadInner(log, &body, nullptr, &built, &finfo);
  ASSERT_TRUE(full.has_value());
  const std::string want = dumpState(**full, {});
  EXPECT_EQ(finfo.got, g.oracle(log, true));

  // Capture without a model writes the same records.
  std::string captured;
  // The range from 0 to UINT64_MAX covers the log whatever its length, and the result must equal
  // the body byte for byte.
  ASSERT_TRUE(captureRecords(log, 0, UINT64_MAX, captured).has_value());
  EXPECT_EQ(captured, body);

  // Replay.
  auto replay = RepoView::buildFromRecordBody(body, (*full)->main_branch());
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(dumpState(**replay, {}), want);

  // Extension: the records of the log as it stood halfway, then the frames
  // appended since.
  Snapshot half(g.s.file.data, g.mid);
  std::string pbody;
  auto prefix = RepoView::loadInner(*half.log, &pbody, nullptr, nullptr, nullptr);
  ASSERT_TRUE(prefix.has_value());
  // A change set recorded halfway may be undetermined where the whole log
  // knows it (a parent written later), so the halfway records match the
  // whole log's in their artifacts, not byte for byte; the records of the
  // later frames match exactly.
  const auto below = recordPrefixBelow(log, body, g.mid);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(recordNames(body.substr(0, *below)), recordNames(pbody));
  // This view holds the first half only. The extension below must start exactly at g.mid, where
  // the records in pbody end, or frames would be missed or applied twice.
  auto ext = RepoView::buildFromRecordBody(pbody, (*full)->main_branch());
  ASSERT_TRUE(ext.has_value());
  std::string ebody = pbody;
  CollectSink efinfo;
  ASSERT_TRUE((*ext)->extendCapturing(log, g.mid, &ebody, &efinfo).has_value());
  EXPECT_EQ(dumpState(**ext, {}), want);
  // Only the part after the old prefix is compared byte for byte, since that part was written with
  // the same knowledge as the whole log's tail.
  EXPECT_EQ(ebody.substr(pbody.size()), body.substr(*below));
  EXPECT_EQ(recordNames(ebody), recordNames(body));
  ChangeMap later;
  // The extension reports frames from the halfway offset on and stays silent about older ones,
  // even where a late parent would now settle them.
  for (auto& [rid, cs] : finfo.got)
    if (log.offsetOf(static_cast<logstore::Rid>(rid)) >= g.mid) later[rid] = cs;
  EXPECT_EQ(efinfo.got, later);

  std::string rsink;
  // Does the replay and the extension in one call. The sink ends up with the whole body, the given
  // prefix included, not just the new records.
  auto resumed = RepoView::resumeFrom(log, pbody, g.mid, rsink);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(rsink, ebody);
  EXPECT_EQ(dumpState(**resumed, {}), want);

  // Dispositions of the whole log, and of the halfway log used on the
  // grown one, skip only what does not matter.
  auto bytes = serializeDispositions(log, *built);
  ASSERT_TRUE(bytes.has_value());
  auto disp = parseDispositions(*bytes, log);
  ASSERT_TRUE(disp.has_value());
  auto again = RepoView::loadInner(log, nullptr, &*disp, nullptr, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(dumpState(**again, {}), want);

  std::optional<BuiltDispositions> hbuilt;
  ASSERT_TRUE(RepoView::loadInner(*half.log, nullptr, nullptr, &hbuilt, nullptr).has_value());
  auto hbytes = serializeDispositions(*half.log, *hbuilt);
  ASSERT_TRUE(hbytes.has_value());
  // Dispositions of the shorter log are parsed against the longer one and accepted, because the
  // log only grew. The derivation then has to judge the new frames itself, and the rebuilt bitmap
  // must equal the one made without any help.
  auto hdisp = parseDispositions(*hbytes, log);
  ASSERT_TRUE(hdisp.has_value());
  std::optional<BuiltDispositions> rebuilt;
  auto grown = RepoView::loadInner(log, nullptr, &*hdisp, &rebuilt, nullptr);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(dumpState(**grown, {}), want);
  EXPECT_EQ(rebuilt->bits, built->bits);

  // Every change set of the log, linked or not, through the range pass.
  CollectSink all;
  eachChangeSet(log, 0, log.entryCount(), all);
  EXPECT_EQ(all.got, g.oracle(log, false));

  // The per-path index, built in small chunks as the log of a path builds it
  // (each chunk absorbing the blob of the last), answers like a walk over
  // all change sets.
  std::optional<std::string> blob;
  uint64_t covered = 0;
  // Each round covers up to 7 more entries, so a log of 20 is indexed in steps ending at 7, 14 and
  // 20. The end of one range is the start of the next, which is why n_rids of the absorbed index
  // must equal covered.
  while (covered < log.entryCount()) {
    fileindex::Builder b;
    if (blob) {
      auto idx = fileindex::parse(*blob, log);
      ASSERT_TRUE(idx.has_value());
      EXPECT_EQ(idx->n_rids, covered);
      b.absorb(*idx);
    }
    const uint64_t upto = std::min<uint64_t>(covered + 7, log.entryCount());
    eachChangeSet(log, covered, upto, b);
    blob = fileindex::serialize(log, b, upto);
    ASSERT_TRUE(blob.has_value());
    covered = upto;
  }
  auto idx = fileindex::parse(*blob, log);
  ASSERT_TRUE(idx.has_value());
  // The expected index is the change sets turned inside out. The map is walked in rising rid
  // order, so each path's list comes out sorted as the index returns it.
  std::map<std::string, std::vector<uint32_t>> by_path;
  std::vector<uint32_t> unknown;
  for (auto& [rid, cs] : all.got) {
    if (!cs) unknown.push_back(static_cast<uint32_t>(rid));
    else
      for (auto& f : *cs) by_path[std::get<1>(f)].push_back(static_cast<uint32_t>(rid));
  }
  EXPECT_EQ(idx->unknownRids(), unknown);
  EXPECT_EQ(idx->n_paths, by_path.size());
  for (auto& [path, rids] : by_path) EXPECT_EQ(idx->changedBy(path), rids) << path;
  // Lookup is by exact path: "b" is only a directory prefix of "b/c" and "b/d" and was never a
  // file itself.
  EXPECT_FALSE(idx->changedBy("b"));
  EXPECT_FALSE(idx->changedBy("never"));

  // The index a derivation's change-set sink builds agrees with that walk
  // for the check-ins it linked.
  fileindex::Builder from_derivation;
  for (auto& [rid, cs] : finfo.got) {
    std::vector<ChangedFile> files;
    // Turns the collected sets back into file lists. The empty string stood for a missing hash, so
    // it becomes nullopt again, and an undetermined set becomes a null pointer.
    if (cs)
      for (auto& [d, path, hash] : *cs)
        files.push_back({path, hash.empty() ? std::nullopt : std::optional(hash), FileDisp(d)});
    from_derivation.emit(rid, cs ? &files : nullptr);
  }
  auto dblob = fileindex::serialize(log, from_derivation, log.entryCount());
  auto didx = fileindex::parse(*dblob, log);
  ASSERT_TRUE(didx.has_value());
  for (auto& [path, rids] : by_path) {
    std::vector<uint32_t> linked;
    for (auto r : rids)
      if (finfo.got.count(r)) linked.push_back(r);
    // A path touched only by check-ins that were not linked is missing from this index, and
    // value_or makes that equal to an empty list.
    EXPECT_EQ(didx->changedBy(path).value_or(std::vector<uint32_t>{}), linked) << path;
  }
}

// Range leaves out its upper bound, so the seeds are 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Range(1u, 9u));

// ---------------------------------------------------------------------------
// Record codec

TEST(RepoViewRecords, RoundTripAndLayout) {
  std::string body;
  std::vector<repostate::TagOp> tags = {{"sym-x", std::nullopt, std::nullopt, TagType::propagate},
                                        {"branch", std::string_view("ab12"), std::string_view("v"), TagType::singleton}};
  // Comment and user are passed on purpose: the size check below proves that a control record does
  // not store them.
  encodeRecord(body, RecordKind::control, "cafe", 7, {}, tags, "ignored", "ignored", {}, nullptr);
  // kind, name, mtime, no parents, two tags, nothing after them.
  EXPECT_EQ(body.size(), 1 + 6 + 8 + 4 + 4 + (1 + 7 + 1 + 1) + (1 + 8 + 1 + 6 + 1 + 5));
  std::vector<std::string_view> parents = {"p1", "p2"};
  std::vector<repostate::Pick> picks = {{"aa", artifact::QSign::backout}};
  std::vector<ChangedFile> files = {{"f", std::string("h1"), FileDisp::added}, {"g", std::nullopt, FileDisp::deleted}};
  // Where the first and second records end. These two offsets are the only cuts below that leave a
  // well-formed body.
  const size_t at = body.size();
  encodeRecord(body, RecordKind::manifest, "beef", 9, parents, {}, "comment", "", picks, &files);
  const size_t at2 = body.size();
  encodeRecord(body, RecordKind::manifest, "f00d", 10, {}, {}, "", "me", {}, nullptr);
  EXPECT_EQ(body.back(), '\x01');  // undetermined: the mark ends the record

  // The result of next() has two layers: the outer one is empty when the record is corrupt, and
  // the inner one is empty at a clean end of the body.
  RecordIter it(body);
  auto a = it.next();
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->kind, RecordKind::control);
  EXPECT_FALSE((*a)->files_known);
  EXPECT_TRUE((*a)->comment.empty());
  ASSERT_EQ((*a)->tags.size(), 2u);
  EXPECT_EQ((*a)->tags[1].target.value_or(""), "ab12");
  EXPECT_EQ((*a)->tags[1].value.value_or(""), "v");
  EXPECT_EQ(it.r.pos, at);
  auto b = it.next();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->parents, parents);
  EXPECT_EQ((*b)->comment, "comment");
  ASSERT_EQ((*b)->picks.size(), 1u);
  EXPECT_EQ((*b)->picks[0].sign, artifact::QSign::backout);
  ASSERT_TRUE((*b)->files_known);
  ASSERT_EQ((*b)->files.size(), 2u);
  EXPECT_EQ((*b)->files[0].hash.value_or(""), "h1");
  EXPECT_FALSE((*b)->files[1].hash);
  auto c = it.next();
  ASSERT_TRUE(c && *c);
  EXPECT_FALSE((*c)->files_known);
  EXPECT_EQ((*c)->user, "me");
  auto end = it.next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(*end);

  // Every cut short body is Corrupt at the record it cuts.
  for (size_t cut = 1; cut < body.size(); ++cut) {
    RecordIter t(std::string_view(body).substr(0, cut));
    bool failed = false;
    for (;;) {
      auto r = t.next();
      if (!r) {
        failed = true;
        break;
      }
      if (!*r) break;
    }
    const bool boundary = cut == at || cut == at2;
    EXPECT_EQ(failed, !boundary) << cut;
  }
}

TEST(RepoViewRecords, MalformedFieldsAreCorrupt) {
  // Encodes a single record with a non-null file list, so its mark says the files are known even
  // when the list is empty. Each case below then damages one field.
  auto one = [](RecordKind k, std::vector<repostate::TagOp> tags, std::vector<repostate::Pick> picks,
                std::vector<ChangedFile> files) {
    std::string s;
    encodeRecord(s, k, "ab", 1, {}, tags, "", "", picks, &files);
    return s;
  };
  std::string base = one(RecordKind::manifest, {}, {}, {});
  // Offsets: kind 0, name 1..4, mtime 5..12, parents 13..16, tags 17..20,
  // comment 21..24, user 25..26, picks 27..28, mark 29.
  struct Case {
    const char* what;
    std::string body;
  };
  std::vector<Case> cases;
  {
    std::string s = base;
    s[0] = 2;
    cases.push_back({"kind 2", s});
  }
  {
    std::string s = base;
    s[29] = 2;
    cases.push_back({"files mark 2", s});
  }
  {
    std::string s = one(RecordKind::manifest, {{"t", std::nullopt, std::nullopt, TagType::cancel}}, {}, {});
    // With one tag in the record, the type byte comes directly after the tag count, at offset 21.
    s[21] = 3;
    cases.push_back({"tag type 3", s});
  }
  {
    std::string s = one(RecordKind::manifest, {}, {{"aa", artifact::QSign::cherrypick}}, {});
    // With one pick, the sign follows the 2-byte count at 27..28, so offset 29 is now the sign and
    // no longer the files mark.
    s[29] = 2;
    cases.push_back({"pick sign 2", s});
  }
  {
    std::string s = one(RecordKind::manifest, {}, {}, {{"p", std::nullopt, FileDisp::deleted}});
    // The mark at 29 is followed by a 4-byte file count at 30..33, so the first file's disposition
    // sits at 34. Changing only that byte makes it contradict the absent hash.
    s[34] = 'A';
    cases.push_back({"added without hash", s});
  }
  {
    std::string s = one(RecordKind::manifest, {}, {}, {{"p", std::string("h"), FileDisp::modified}});
    s[34] = 'D';
    cases.push_back({"deleted with hash", s});
  }
  {
    std::string s = one(RecordKind::manifest, {}, {}, {{"p", std::string("h"), FileDisp::modified}});
    s[34] = 'X';
    cases.push_back({"disposition X", s});
  }
  {
    std::string s = base;
    // Zeroes the 2-byte name length and removes the two name bytes at 3..4, so the rest of the
    // record still lines up and the empty name is the only fault.
    s[1] = 0;
    s[2] = 0;
    s.erase(3, 2);
    cases.push_back({"empty name", s});
  }
  {
    std::string s = base;
    s[13] = 1;  // one parent the body does not hold
    cases.push_back({"parent count past the end", s});
  }
  for (auto& c : cases) {
    RecordIter it(c.body);
    EXPECT_FALSE(it.next().has_value()) << c.what;
    EXPECT_FALSE(RepoView::buildFromRecordBody(c.body, "trunk").has_value()) << c.what;
  }
  // The unchanged base must read well, otherwise the failures above would prove nothing about the
  // single edits.
  RecordIter ok(base);
  EXPECT_TRUE(ok.next().has_value());
}

TEST(RepoViewRecords, EmptyBodyReplaysToEmptyView) {
  auto v = RepoView::buildFromRecordBody("", "main");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->state.ridCount(), 0u);
  EXPECT_EQ((*v)->main_branch(), "main");
}

// ---------------------------------------------------------------------------
// Derivation

TEST(RepoViewDerive, EmptyLogAndConfiguredBranch) {
  Store s;
  std::optional<BuiltDispositions> built;
  auto v = RepoView::loadInner(*s.log, nullptr, nullptr, &built, nullptr);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->main_branch(), "trunk");
  EXPECT_EQ(built->n_rids, 0u);
  EXPECT_TRUE(built->bits.empty());
  auto bytes = serializeDispositions(*s.log, *built);
  ASSERT_TRUE(bytes.has_value());
  // With no rids there is no bitmap, so these 50 bytes are the fixed part of the format.
  EXPECT_EQ(bytes->size(), 50u);
  EXPECT_TRUE(parseDispositions(*bytes, *s.log).has_value());

  // An empty setting must behave like none at all, and a later setting replaces an earlier one.
  s.config("");
  EXPECT_EQ((*RepoView::load(*s.log))->main_branch(), "trunk");
  s.config("main");
  auto w = RepoView::load(*s.log);
  EXPECT_EQ((*w)->main_branch(), "main");
  EXPECT_EQ((*w)->state.mainBranch(), "main");
  ASSERT_TRUE((*w)->owned_config.has_value());
}

TEST(RepoViewDerive, TimestampsTheModelCannotReadLeaveTheArtifactOut) {
  Store s;
  Checkin root;
  root.date = "2026-08-01T10:00:00.250";
  root.files["a"] = File{sha3hex("x"), ""};
  const std::string r = s.put(checkinText(root));
  struct Case {
    std::string date;
    bool linked;
  };
  // A fraction of a second and a bare date can be read, while a trailing Z or an offset cannot.
  // The control artifact below has a Z as well, so its tag must not take effect.
  const std::vector<Case> cases = {
      {"2026-08-01T10:00:01.123", true},  {"2026-08-01T10:00:02Z", false},
      {"2026-08-01T10:00:03+01:00", false}, {"2026-08-01", true}};
  std::vector<std::string> names;
  for (auto& c : cases) {
    Checkin k;
    k.date = c.date;
    k.parents = {r};
    k.comment = c.date;
    names.push_back(s.put(checkinText(k)));
  }
  const std::string ctl = s.put(controlText("2026-08-01T11:00:00Z", {{'+', "sym-x", r, {}}}));
  std::string body;
  std::optional<BuiltDispositions> built;
  auto v = RepoView::loadInner(*s.log, &body, nullptr, &built, nullptr);
  ASSERT_TRUE(v.has_value());
  auto& rs = (*v)->state;
  // 2026-08-01T10:00:00 UTC is 1785578400 seconds after the epoch; times are kept in milliseconds,
  // so the .250 survives as the last three digits.
  EXPECT_EQ(rs.mtimeOf(*(*v)->lookup(r)), 1785578400250u);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto rid = (*v)->lookup(names[i]);
    // A check-in left out may have no rid at all or one without an event. Both count as not
    // linked.
    EXPECT_EQ(rid && rs.hasEvent(*rid), cases[i].linked) << cases[i].date;
    // Rebuilds the same text to find the rid in the log. The bitmap is indexed by log rids, which
    // differ from the view's rids once artifacts are left out.
    const auto lrid = *s.log->lookup(sha3raw(checkinText([&] {
      Checkin k;
      k.date = cases[i].date;
      k.parents = {r};
      k.comment = cases[i].date;
      return k;
    }())));
    // Log rids start at 1 and bits are filled from the lowest up: rid 1 is bit 0 of byte 0, and
    // rid 9 would be bit 0 of byte 1.
    EXPECT_EQ(((uint8_t(built->bits[(lrid - 1) / 8]) >> ((lrid - 1) % 8)) & 1) != 0, cases[i].linked);
  }
  EXPECT_FALSE((*v)->lookup(ctl).has_value());
  EXPECT_FALSE(rs.activeTagValue(*(*v)->lookup(r), "sym-x").has_value());
  // The store still holds them, and the replayed body agrees.
  EXPECT_TRUE(s.log->lookup(sha3raw(controlText("2026-08-01T11:00:00Z", {{'+', "sym-x", r, {}}}))));
  auto replay = RepoView::buildFromRecordBody(body, "trunk");
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(dumpState(**replay, {}), dumpState(**v, {}));
}

TEST(RepoViewDerive, OtherKindsNeverEnterTheModel) {
  Store s;
  Checkin root;
  root.date = stamp(0);
  root.files["a"] = File{sha3hex("x"), ""};
  const std::string r = s.put(checkinText(root));
  s.put(wikiText(stamp(1), "Page", "hello"));
  s.put(clusterText({r}));
  s.put("not an artifact at all\n");
  std::optional<BuiltDispositions> built;
  auto v = RepoView::loadInner(*s.log, nullptr, nullptr, &built, nullptr);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->state.ridCount(), 1u);
  EXPECT_EQ(built->n_rids, 4u);
  // The log counts all four frames, but only rid 1, the check-in, has its bit set. The wiki page,
  // the cluster and the plain text leave bits 1 to 3 clear.
  EXPECT_EQ(uint8_t(built->bits[0]), 1u);
}

TEST(RepoViewDerive, ClearBitsAreNeverRead) {
  Store s;
  Checkin root;
  root.date = stamp(0);
  const std::string r = s.put(checkinText(root));
  Checkin child;
  child.date = stamp(1);
  child.parents = {r};
  s.put(checkinText(child));
  std::optional<BuiltDispositions> built;
  ASSERT_TRUE(RepoView::loadInner(*s.log, nullptr, nullptr, &built, nullptr).has_value());
  EXPECT_EQ(uint8_t(built->bits[0]), 3u);
  // Pretend the second frame was found irrelevant: it is skipped unread.
  built->bits[0] = 1;
  // Serialising the edited bitmap gives it a matching checksum, so the parser accepts it. The
  // single event at the end then shows that the clear bit alone kept the child from being read.
  auto bytes = serializeDispositions(*s.log, *built);
  auto d = parseDispositions(*bytes, *s.log);
  ASSERT_TRUE(d.has_value());
  auto v = RepoView::loadInner(*s.log, nullptr, &*d, nullptr, nullptr);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->state.events().size(), 1u);
}

TEST(RepoViewDispositions, DamagedOrStaleSidecarsAreIgnored) {
  Store s;
  Checkin root;
  root.date = stamp(0);
  const std::string r = s.put(checkinText(root));
  std::optional<BuiltDispositions> built;
  ASSERT_TRUE(RepoView::loadInner(*s.log, nullptr, nullptr, &built, nullptr).has_value());
  const std::string good = *serializeDispositions(*s.log, *built);
  ASSERT_TRUE(parseDispositions(good, *s.log));
  // Cuts run from 0 to one byte short of the full length, so an empty sidecar must be refused as
  // well.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(parseDispositions(good.substr(0, cut), *s.log)) << cut;
  for (size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    // Flips one bit in each byte in turn, header and checksum included, so no part of the sidecar
    // may go unchecked.
    flipped[i] ^= 0x10;
    EXPECT_FALSE(parseDispositions(flipped, *s.log)) << i;
  }
  // A bitmap whose length disagrees with n_rids, under a valid CRC.
  {
    BuiltDispositions b = *built;
    // The extra byte is under the checksum, which is computed when this copy is serialised. Only
    // the comparison of the bitmap's length with n_rids can refuse it.
    b.bits.push_back('\0');
    EXPECT_FALSE(parseDispositions(*serializeDispositions(*s.log, b), *s.log));
  }
  // The log grew: still a prefix.
  Checkin child;
  child.date = stamp(1);
  child.parents = {r};
  s.put(checkinText(child));
  EXPECT_TRUE(parseDispositions(good, *s.log));
  // The shun table changed.
  {
    Store t;
    t.put(checkinText(root));
    std::optional<BuiltDispositions> tb;
    ASSERT_TRUE(RepoView::loadInner(*t.log, nullptr, nullptr, &tb, nullptr).has_value());
    const std::string before = *serializeDispositions(*t.log, *tb);
    // The shunned name is one the log does not hold. The change to the table is enough to make the
    // sidecar stale.
    t.shun(sha3hex("something"));
    EXPECT_FALSE(parseDispositions(before, *t.log));
  }
  // The last frame was rewritten: same length, other bytes.
  {
    Store t;
    t.put(checkinText(root));
    std::optional<BuiltDispositions> tb;
    ASSERT_TRUE(RepoView::loadInner(*t.log, nullptr, nullptr, &tb, nullptr).has_value());
    const std::string before = *serializeDispositions(*t.log, *tb);
    Store u;
    Checkin other = root;
    other.comment = "d";  // same length
    u.put(checkinText(other));
    // The lengths must match here, or a refusal could come from the log's size rather than from
    // the rewritten bytes.
    ASSERT_EQ(u.file.data.size(), t.file.data.size());
    EXPECT_FALSE(parseDispositions(before, *u.log));
  }
}

// ---------------------------------------------------------------------------
// Change sets of hand-made shapes

struct Shapes : ::testing::Test {
  Store s;
  ChangeMap derive() {
    // Each call derives the whole log anew, so it sees whatever the test has stored so far.
    CollectSink sink;
    auto v = RepoView::loadInner(*s.log, nullptr, nullptr, nullptr, &sink);
    EXPECT_TRUE(v.has_value());
    return sink.got;
  }
  // Finds a log rid from the artifact's text. The text must have been stored, since the lookup
  // result is dereferenced unchecked.
  uint64_t rid(const std::string& text) { return *s.log->lookup(sha3raw(text)); }
  using Set = std::set<std::tuple<char, std::string, std::string>>;
};

TEST_F(Shapes, FlatDeltaAndMissingParents) {
  const std::string h1 = sha3hex("1"), h2 = sha3hex("2"), h3 = sha3hex("3");
  Checkin root;
  root.date = stamp(0);
  root.files = {{"a", {h1, ""}}, {"b", {h2, ""}}, {"c", {h3, ""}}};
  const std::string rt = checkinText(root);
  const std::string r = s.put(rt);
  // Flat child: mode change only, one deletion, one addition.
  Checkin flat;
  flat.date = stamp(1);
  flat.parents = {r};
  flat.files = {{"a", {h1, "x"}}, {"b", {h2, ""}}, {"d", {h3, ""}}};
  const std::string ft = checkinText(flat);
  s.put(ft);
  // Two deltas on the same baseline: the parent changes b, the child deletes it.
  Checkin d1;
  d1.date = stamp(2);
  d1.parents = {r};
  d1.baseline = r;
  d1.files = {{"b", {h3, ""}}};
  const std::string d1t = checkinText(d1);
  const std::string d1n = s.put(d1t);
  Checkin d2;
  d2.date = stamp(3);
  d2.parents = {d1n};
  d2.baseline = r;
  d2.files = {{"b", {std::nullopt, ""}}, {"e", {h1, "l"}}};
  const std::string d2t = checkinText(d2);
  s.put(d2t);
  // A flat check-in whose parent is a delta.
  Checkin f2;
  f2.date = stamp(4);
  f2.parents = {d1n};
  f2.files = {{"a", {h1, ""}}, {"c", {h3, ""}}};
  const std::string f2t = checkinText(f2);
  s.put(f2t);
  // A parent the log does not hold; a delta whose baseline it does not hold.
  Checkin orphan;
  orphan.date = stamp(5);
  orphan.parents = {sha3hex("nowhere")};
  const std::string ot = checkinText(orphan);
  s.put(ot);
  Checkin nobase;
  nobase.date = stamp(6);
  nobase.parents = {r};
  nobase.baseline = sha3hex("nowhere");
  const std::string nt = checkinText(nobase);
  s.put(nt);

  auto got = derive();
  EXPECT_EQ(got[rid(rt)], Set({{'A', "a", h1}, {'A', "b", h2}, {'A', "c", h3}}));
  EXPECT_EQ(got[rid(ft)], Set({{'M', "a", h1}, {'D', "c", ""}, {'A', "d", h3}}));
  EXPECT_EQ(got[rid(d1t)], Set({{'M', "b", h3}}));
  // The parent's files are a:h1, b:h3 and c:h3, taken from the baseline plus its one change. The
  // child drops b and adds e on the same baseline, so c, which neither delta lists, must not
  // appear.
  EXPECT_EQ(got[rid(d2t)], Set({{'D', "b", ""}, {'A', "e", h1}}));
  EXPECT_EQ(got[rid(f2t)], Set({{'D', "b", ""}}));
  EXPECT_EQ(got[rid(ot)], std::nullopt);
  EXPECT_EQ(got[rid(nt)], std::nullopt);
}

TEST_F(Shapes, FlatMethodsEmitInPathOrder) {
  Checkin root;
  root.date = stamp(0);
  for (auto p : {"z", "b", "m", "a/b", "a b"}) root.files[p] = File{sha3hex(p), ""};
  s.put(checkinText(root));
  logstore::PlaintextCache cache(1 << 20, 16);
  ListMemo memo;
  auto m = artifact::parseForImport(checkinText(root));
  ASSERT_TRUE(m.has_value());
  // Calls the capture directly and keeps its vector, because CollectSink's sets would hide the
  // emission order.
  std::vector<ChangedFile> out;
  ASSERT_TRUE(captureChangeSet(*s.log, &cache, memo, m->manifest, {}, out));
  std::vector<std::string> paths;
  for (auto& f : out) paths.push_back(f.path);
  // The order is by bytes: a space (0x20) sorts before a slash (0x2F), so "a b" precedes "a/b".
  EXPECT_EQ(paths, (std::vector<std::string>{"a b", "a/b", "b", "m", "z"}));
}

// Tree-shaped check-ins: leaves named after their first file, interior
// nodes naming leaves.
struct Trees : Shapes {
  // Holds only file cards and the closing Z card, with no date, so it is not a check-in in its own
  // right. The Z card is a checksum of the text before it and so must be added last.
  std::string leaf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string t;
    for (auto& [name, content] : files) t += "F " + name + " " + sha3hex(content) + "\n";
    artifact::appendZCard(t);
    return s.put(t);
  }
  std::string interior(const std::vector<std::pair<std::string, std::string>>& subs) {
    std::string t;
    for (auto& [name, hash] : subs) t += "S " + name + " " + hash + "\n";
    artifact::appendZCard(t);
    return s.put(t);
  }
  // Cards are written in letter order: C, D, P, S, U. The caller may ask for the text, which rid()
  // needs to find the entry again.
  std::string tree(int minute, std::optional<std::string> parent,
                   const std::vector<std::pair<std::string, std::string>>& subs, std::string* text = nullptr) {
    std::string t = "C tree\nD " + stamp(minute) + "\n";
    if (parent) t += "P " + *parent + "\n";
    for (auto& [name, hash] : subs) t += "S " + name + " " + hash + "\n";
    t += "U u\n";
    artifact::appendZCard(t);
    if (text) *text = t;
    return s.put(t);
  }
  static std::string h(const std::string& content) { return sha3hex(content); }
};

TEST_F(Trees, ChangeSetsOfTreeShapedCheckins) {
  const std::string l1 = leaf({{"a", "a1"}, {"b", "b1"}});
  const std::string l2 = leaf({{"m", "m1"}, {"n", "n1"}});
  const std::string l2b = leaf({{"m", "m2"}, {"n", "n1"}});
  std::string t0t, t1t, t2t, t3t, t4t, t5t;
  const std::string t0 = tree(0, std::nullopt, {{"a", l1}, {"m", l2}}, &t0t);
  // One leaf differs: only its differing file.
  const std::string t1 = tree(1, t0, {{"a", l1}, {"m", l2b}}, &t1t);
  // Files move between subtrees: each reported once, as the check-in's side
  // emitted it, and never as deleted.
  const std::string l3 = leaf({{"a", "a1"}, {"b", "b1"}, {"m", "m3"}});
  const std::string l4 = leaf({{"n", "n1"}});
  const std::string t2 = tree(2, t1, {{"a", l3}, {"n", l4}}, &t2t);
  // Nested: an interior node over two leaves where a leaf stood. The
  // comparison does not look inside a subtree that moved, so its files are
  // reported as the check-in's side has them.
  const std::string l5 = leaf({{"n", "n1"}, {"o", "o1"}});
  const std::string in = interior({{"a", l3}, {"n", l5}});
  const std::string t3 = tree(3, t2, {{"a", in}}, &t3t);
  // A sub-manifest the log does not hold.
  const std::string t4 = tree(4, t3, {{"a", h("missing leaf")}}, &t4t);
  // A flat check-in over a tree parent, and a tree over a flat parent.
  Checkin flat;
  flat.date = stamp(5);
  flat.parents = {t3};
  flat.files = {{"a", {h("a1"), ""}}, {"b", {h("b1"), ""}}, {"n", {h("n1"), "x"}}};
  const std::string ft = checkinText(flat);
  const std::string f = s.put(ft);
  const std::string t5 = tree(6, f, {{"a", l1}}, &t5t);

  // The counter is global and other tests raise it too, so only its growth during this derivation
  // says anything.
  const uint64_t subs_before = repoview::tree_subs_resolved.load();
  auto got = derive();
  EXPECT_GT(repoview::tree_subs_resolved.load(), subs_before);
  EXPECT_EQ(got[rid(t0t)], Set({{'A', "a", h("a1")}, {'A', "b", h("b1")}, {'A', "m", h("m1")}, {'A', "n", h("n1")}}));
  EXPECT_EQ(got[rid(t1t)], Set({{'M', "m", h("m2")}}));
  // n has content n1 on both sides and is still reported as added, because it now sits under a
  // subtree that the parent did not have.
  EXPECT_EQ(got[rid(t2t)], Set({{'A', "m", h("m3")}, {'A', "n", h("n1")}}));
  EXPECT_EQ(got[rid(t3t)], Set({{'A', "a", h("a1")},
                                 {'A', "b", h("b1")},
                                 {'A', "m", h("m3")},
                                 {'A', "n", h("n1")},
                                 {'A', "o", h("o1")}}));
  EXPECT_EQ(got[rid(t4t)], std::nullopt);
  // A flat list against a tree is compared file by file: m and o are gone, n differs only in its
  // permission, and a and b match and stay out.
  EXPECT_EQ(got[rid(ft)], Set({{'D', "m", ""}, {'M', "n", h("n1")}, {'D', "o", ""}}));
  EXPECT_EQ(got[rid(t5t)], Set({{'D', "n", ""}}));
}

TEST_F(Trees, UnchangedSubtreesAreNotRead) {
  std::vector<std::pair<std::string, std::string>> subs;
  for (char c = 'a'; c <= 'j'; ++c) subs.push_back({std::string(1, c), leaf({{std::string(1, c), "v1"}})});
  const std::string t0 = tree(0, std::nullopt, subs);
  // Index 4 is the leaf "e"; the other nine keep their hashes.
  subs[4].second = leaf({{"e", "v2"}});
  std::string t1t;
  tree(1, t0, subs, &t1t);
  auto m = artifact::parseForImport(t1t);
  ASSERT_TRUE(m.has_value());
  logstore::PlaintextCache cache(1 << 20, 16);
  ListMemo memo;
  const uint64_t before = repoview::tree_subs_resolved.load();
  std::vector<ChangedFile> out;
  const std::vector<std::string_view> parents = {t0};
  ASSERT_TRUE(captureChangeSet(*s.log, &cache, memo, m->manifest, parents, out));
  // Two reads are the old and the new leaf of "e". The nine subtrees with equal hashes on both
  // sides are skipped without being opened.
  EXPECT_EQ(repoview::tree_subs_resolved.load() - before, 2u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path, "e");
  EXPECT_EQ(out[0].disp, FileDisp::modified);
}

TEST(RepoViewMemo, EvictsOnlyWhatTheCurrentStepDidNotUse) {
  Store s;
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) {
    Checkin c;
    c.date = stamp(i);
    c.comment = "n" + std::to_string(i);
    names.push_back(s.put(checkinText(c)));
  }
  ListMemo memo;
  memo.beginStep();
  // Within one step nothing is evicted, past the entry budget too.
  for (auto& n : names) ASSERT_NE(memo.manifest(*s.log, nullptr, n), nullptr);
  EXPECT_EQ(memo.size(), 70u);
  memo.beginStep();
  memo.manifest(*s.log, nullptr, names[0]);  // used in this step
  Checkin extra;
  extra.date = stamp(100);
  const std::string en = s.put(checkinText(extra));
  ASSERT_NE(memo.manifest(*s.log, nullptr, en), nullptr);
  // 70 entries plus the new one make 71, so seven go. names[0] was touched in this step and
  // survives, which leaves names[1] to names[7] as the least recently used.
  EXPECT_EQ(memo.size(), 64u);
  EXPECT_NE(memo.find(names[0]), nullptr);
  EXPECT_EQ(memo.find(names[1]), nullptr);  // the least recently used go first
  EXPECT_NE(memo.find(names[69]), nullptr);
  // Names that are malformed or not check-ins give nothing.
  EXPECT_EQ(memo.manifest(*s.log, nullptr, "abc"), nullptr);
  EXPECT_EQ(memo.manifest(*s.log, nullptr, sha3hex("absent")), nullptr);
  EXPECT_EQ(memo.manifest(*s.log, nullptr, s.put(wikiText(stamp(1), "P", "x"))), nullptr);
}

TEST(RepoViewMemo, ADerivationKeepsTheMemoWithinItsBudget) {
  Store s;
  std::string parent;
  // A chain of 70 check-ins is longer than the memo's 64 entries, so the derivation has to evict
  // on the way.
  for (int i = 0; i < 70; ++i) {
    Checkin c;
    c.date = stamp(i);
    c.comment = "n" + std::to_string(i);
    if (!parent.empty()) c.parents = {parent};
    parent = s.put(checkinText(c));
  }
  // With and without the change sets, which begin steps of their own.
  for (const bool with_records : {false, true}) {
    Handover handover;
    std::string body;
    auto v = RepoView::loadInner(*s.log, with_records ? &body : nullptr, nullptr, nullptr, nullptr, &handover);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)->state.events().size(), 70u);
    EXPECT_LE(handover.memo.size(), ListMemo::kMaxEntries) << with_records;
    // The last check-in of the chain must still be in the memo when it is handed over; it was the
    // most recently used.
    EXPECT_NE(handover.memo.find(parent), nullptr);
  }
}

}  // namespace
}  // namespace yot::repoview

namespace yot::repoview {
namespace {

TEST(RepoViewImage, ImageBackedViewLooksNamesUpInTheImage) {
  Gen g(21);
  g.run(40);
  auto full = RepoView::load(*g.s.log);
  ASSERT_TRUE(full.has_value());
  // The image reads from these bytes, so it is given shared ownership of the string along with a
  // view of it. The string must be filled before the load and left unchanged afterwards.
  auto owner = std::make_shared<std::string>();
  ASSERT_TRUE(repoimage::serialize((*full)->state, (*full)->main_branch(), *owner));
  auto img = repoimage::Image::load(owner, *owner);
  ASSERT_TRUE(img.has_value());
  auto v = RepoView::fromImage(*img, (*full)->main_branch());
  EXPECT_EQ(v->state.backing(), repostate::RepoState::Backing::image);
  EXPECT_EQ(v->main_branch(), (*full)->main_branch());
  // Stops the test on a mismatch, because the loop below uses the same rid in both views.
  ASSERT_EQ(v->state.ridCount(), (*full)->state.ridCount());
  for (repostate::Rid rid = 1; rid <= v->state.ridCount(); ++rid) {
    const std::string name((*full)->hashOf(rid));
    EXPECT_EQ(v->hashOf(rid), name);
    // Name lookup and hashOf must be inverses in the image, with the same rids the derived view
    // assigned.
    EXPECT_EQ(v->lookup(name), rid);
    EXPECT_EQ(v->state.mtimeOf(rid), (*full)->state.mtimeOf(rid));
  }
  EXPECT_FALSE(v->lookup(sha3hex("no such artifact")));
}

}  // namespace
}  // namespace yot::repoview
