// The purge planner over small stores: who may go, what goes with them,
// and every blocker.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "maintenance/purge.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::purge {
namespace {

using logstore::LogStore;
using logstore::Rid;
using testutil::MemStorage;
using testutil::sha3hex;
using testutil::sha3raw;

// A store built artifact by artifact; names are lower-case hexadecimal.
struct Store {
  // Declared before the log because members are initialised in declaration order, and the log is
  // opened over this storage.
  MemStorage mem;
  LogStore log = LogStore::open(mem, 2).value();
  std::map<std::string, std::string> label;  // name to the test's word for it

  // Stores the bytes under their SHA3 name and remembers the word, which run later uses to turn
  // record ids back into readable names. Putting the same bytes again replaces the word. The check
  // is an EXPECT because gtest's ASSERT macros only work in functions returning void.
  std::string put(const std::string& bytes, const std::string& word) {
    EXPECT_TRUE(log.putArtifact(sha3raw(bytes), bytes).has_value());
    label[sha3hex(bytes)] = word;
    return sha3hex(bytes);
  }
  std::string blob(const std::string& content) { return put(content, "blob " + content); }
  // A check-in of files (path, name), with parents and a baseline.
  std::string checkin(const std::string& word, std::vector<std::pair<std::string, std::string>> files,
                      std::vector<std::string> parents = {}, std::optional<std::string> baseline = {},
                      bool bad_z = false) {
    // Cards go out in ascending letter order: B, C, D, F, P, U, with Z appended last. Files are
    // written in the order given, not sorted as tag and cluster do, so callers list them by path.
    std::string t;
    if (baseline) t += "B " + *baseline + "\n";
    t += "C " + word + "\nD 2026-01-01T00:00:00\n";
    for (const auto& [path, name] : files) t += "F " + path + " " + name + "\n";
    if (!parents.empty()) {
      t += "P";
      for (const auto& p : parents) t += " " + p;
      t += "\n";
    }
    t += "U tester\n";
    artifact::appendZCard(t);
    // Changes one digit of the Z card, picking '1' for a '0' and '0' for the rest so that it
    // surely differs. The name is computed afterwards in put, so the artifact still matches its
    // own name and only its inner checksum is wrong.
    if (bad_z) t[t.size() - 3] = t[t.size() - 3] == '0' ? '1' : '0';
    return put(t, word);
  }
  // Targets are sorted before they are numbered, so tag names and targets rise together: word "t"
  // with two targets gives "T +t0" for the smaller name and "T +t1" for the larger.
  std::string tag(const std::string& word, std::vector<std::string> targets) {
    std::string t = "D 2026-01-02T00:00:00\n";
    std::sort(targets.begin(), targets.end());
    for (size_t i = 0; i < targets.size(); ++i) t += "T +" + word + std::to_string(i) + " " + targets[i] + "\n";
    t += "U tester\n";
    artifact::appendZCard(t);
    return put(t, word);
  }
  // Members are sorted, so a caller may list them in whatever order reads best.
  std::string cluster(const std::string& word, std::vector<std::string> members) {
    std::sort(members.begin(), members.end());
    std::string t;
    for (const auto& m : members) t += "M " + m + "\n";
    artifact::appendZCard(t);
    return put(t, word);
  }
  // Gives 0 for a name the log does not know; run passes that on, and the planner is expected to
  // answer not_found.
  Rid rid(const std::string& name) { return log.lookup(testutil::unhex(name)).value_or(0); }
};

// Three endings are told apart: error set means the call failed; no error with planned false means
// no plan was made, and blockers say why; planned true means drop and the counts are filled.
struct Outcome {
  std::optional<Error> error;
  bool planned = false;
  std::vector<std::string> drop;                          // words, persisted order
  std::vector<std::optional<Blocker>> blockers;           // per target
  uint64_t checkins = 0, controls = 0, others = 0, bytes = 0;
};

// Runs the planner with current, if given, as the only checked-out record, and flattens the nested
// result into an Outcome.
Outcome run(Store& s, const std::vector<std::string>& names, std::optional<std::string> current = {}) {
  std::vector<Target> targets;
  for (const auto& n : names) targets.push_back({n, s.rid(n), std::nullopt});
  std::vector<Rid> co;
  if (current) co.push_back(s.rid(*current));
  auto r = plan(s.log, targets, co);
  Outcome o;
  // Copied before the result is examined, because the planner writes its blockers into targets and
  // they matter most when no plan comes back.
  for (const auto& t : targets) o.blockers.push_back(t.blocker);
  if (!r) {
    o.error = r.error();
    return o;
  }
  if (!*r) return o;
  o.planned = true;
  for (Rid rid : (*r)->drop) {
    const std::string hex = digest::toHex(s.log.hashOf(rid));
    // The contains check keeps operator[] from inserting an empty label, and an unlabelled record
    // shows up in a failure as its hex name.
    o.drop.push_back(s.label.contains(hex) ? s.label[hex] : hex);
  }
  o.checkins = (*r)->checkins, o.controls = (*r)->controls, o.others = (*r)->others, o.bytes = (*r)->bytes;
  return o;
}

// root R (f: v1, g: shared), A on R (f: v2, g), B on A (f: v3, g).
struct Chain {
  Store s;
  std::string v1, v2, v3, g, R, A, B;
  Chain() {
    // The blobs come before the check-in that names them, since its text needs their names. The
    // drop lists below rely on this order too: they expect "blob v3" ahead of "B".
    v1 = s.blob("v1"), g = s.blob("shared"), R = s.checkin("R", {{"f", v1}, {"g", g}});
    v2 = s.blob("v2"), A = s.checkin("A", {{"f", v2}, {"g", g}}, {R});
    v3 = s.blob("v3"), B = s.checkin("B", {{"f", v3}, {"g", g}}, {A});
  }
};

using B = Blocker;
// Marks a target without a blocker in the table, where B::x is a Blocker value but c.B is a
// check-in's name.
constexpr std::nullopt_t none = std::nullopt;

TEST(PurgePlan, Cases) {
  struct Case {
    const char* name;
    // Deferred, so each case builds its own store when the loop reaches it and no case sees
    // another's artifacts.
    std::function<Outcome()> run;
    bool planned;
    std::vector<std::string> drop;
    std::vector<std::optional<Blocker>> blockers;
    std::optional<Error> error = {};
  };
  const std::vector<Case> cases = {
      {"a leaf: its check-in and the blob only it has",
       [] { Chain c; return run(c.s, {c.B}); }, true, {"blob v3", "B"}, {none}},
      {"a child named with its parent: both go",
       [] { Chain c; return run(c.s, {c.A, c.B}); }, true, {"blob v2", "A", "blob v3", "B"}, {none, none}},
      {"the parent alone: not a leaf",
       [] { Chain c; return run(c.s, {c.A}); }, false, {}, {B::not_a_leaf}},
      {"a merge child naming it as second parent",
       [] {
         Chain c;
         // B appears only as the second parent here, so a leaf test that looked at first parents
         // alone would let it go.
         const auto M = c.s.checkin("M", {{"f", c.v1}}, {c.R, c.B});
         (void)M;
         return run(c.s, {c.B});
       },
       false, {}, {B::not_a_leaf}},
      {"the current check-in; the leaf pass does not run",
       [] { Chain c; return run(c.s, {c.B, c.A}, c.B); }, false, {}, {B::current_checkout, none}},
      {"a phantom, a shunned and a bad-Z check-in",
       [] {
         Chain c;
         const std::string ph = sha3hex("never stored");
         // Interning gives the name a record id without any bytes. The last target, "unknown", has
         // no id at all, and both must come out as not_found.
         c.s.log.intern(testutil::unhex(ph));
         const auto S = c.s.checkin("S", {{"f", c.v1}}, {c.B});
         EXPECT_TRUE(c.s.log.putShun(testutil::unhex(S), 0, ""));
         const auto Z = c.s.checkin("Z", {{"f", c.v1}}, {c.B}, {}, true);
         return run(c.s, {ph, S, Z, sha3hex("unknown")});
       },
       false, {}, {B::not_found, B::not_a_checkin, B::not_a_checkin, B::not_found}},
      {"a tag naming only the target goes with it",
       [] {
         Chain c;
         c.s.tag("t", {c.B});
         return run(c.s, {c.B});
       },
       true, {"blob v3", "B", "t"}, {none}},
      {"a tag naming the target and a kept check-in",
       [] {
         Chain c;
         // The tag cannot be dropped while it also names A, which stays, so it blocks B instead of
         // going with it.
         c.s.tag("t", {c.A, c.B});
         return run(c.s, {c.B});
       },
       false, {}, {B::still_named}},
      {"a cluster listing it",
       [] {
         Chain c;
         c.s.cluster("cl", {c.B, c.v1});
         return run(c.s, {c.B});
       },
       false, {}, {B::still_named}},
      {"a cluster listing only a dropped blob keeps nothing and blocks nothing",
       [] {
         Chain c;
         c.s.cluster("cl", {c.v3});
         return run(c.s, {c.B});
       },
       true, {"blob v3", "B"}, {none}},
      {"a kept delta manifest whose baseline is the target",
       [] {
         Chain c;
         // The parent is R, not B, so B is still a leaf and the baseline card alone names it.
         c.s.checkin("D", {{"h", c.v1}}, {c.R}, c.B);
         return run(c.s, {c.B});
       },
       false, {}, {B::still_named}},
      {"the same check-in named twice",
       [] { Chain c; return run(c.s, {c.B, c.B}); }, false, {}, {none, none}, Error::PlanIncomplete},
  };
  // Drop and blockers are compared as whole vectors, so order counts as well as content.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome o = k.run();
    EXPECT_EQ(o.error, k.error);
    EXPECT_EQ(o.planned, k.planned);
    EXPECT_EQ(o.drop, k.drop);
    EXPECT_EQ(o.blockers, k.blockers);
  }
}

TEST(PurgePlan, CountsAndBytes) {
  Chain c;
  // With this tag the plan holds one record of each kind: check-in B, control t and blob v3.
  c.s.tag("t", {c.B});
  std::vector<Target> targets = {{"B", c.s.rid(c.B), std::nullopt}};
  auto p = plan(c.s.log, targets, {}).value().value();
  EXPECT_EQ(p.checkins, 1u);
  EXPECT_EQ(p.controls, 1u);
  EXPECT_EQ(p.others, 1u);
  uint64_t bytes = 0;
  // Adds up the frame spans separately, to compare with the planner's own total; the last check
  // rules out two zero sums agreeing.
  for (Rid r : p.drop) bytes += c.s.log.frameSpanOf(r);
  EXPECT_EQ(p.bytes, bytes);
  EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace yot::purge
