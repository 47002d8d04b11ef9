// The log walks: the order over merges and phantoms, the store walk and the
// derived walk agreeing line for line, with and without a path filter and
// with and without the change index.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "history/logwalk.hpp"
#include "history/pathfilter.hpp"
#include "model/repository_fixture.hpp"

namespace yot::history {
namespace {

using repository::testing::checkinText;
using repository::testing::Ci;
using repository::testing::Repo;
using repository::testing::sha3hex;
using repository::testing::stamp;

// A history with a merge, a shared ancestor, a phantom parent and a delta
// manifest:
//   C root; A and B children of C; M = A + B; D = M + ghost (delta of M).
struct History {
  Repo repo;
  std::string c, a, b, m, d, ghost = std::string(64, '7');

  History() {
    Ci ci;
    ci.date = stamp(0);
    ci.files = {{"f", sha3hex("f1")}, {"g", sha3hex("g1")}};
    c = repo.put(checkinText(ci));
    ci.date = stamp(1);
    ci.parents = {c};
    ci.files = {{"f", sha3hex("f2")}, {"g", sha3hex("g1")}};
    a = repo.put(checkinText(ci));
    ci.date = stamp(2);
    ci.files = {{"f", sha3hex("f1")}, {"g", sha3hex("g2")}, {"h", sha3hex("h")}};
    b = repo.put(checkinText(ci));
    ci.date = stamp(3);
    ci.parents = {a, b};
    ci.files = {{"f", sha3hex("f2")}, {"g", sha3hex("g2")}, {"h", sha3hex("h")}};
    m = repo.put(checkinText(ci));
    Ci delta;
    delta.date = stamp(4);
    delta.parents = {m, ghost};
    delta.baseline = m;
    delta.files = {{"h", std::nullopt}, {"f", sha3hex("f3")}};
    d = repo.put(checkinText(delta));
  }

  std::string name(std::string_view h) const {
    for (auto [n, v] : {std::pair{"C", &c}, {"A", &a}, {"B", &b}, {"M", &m}, {"D", &d}, {"ghost", &ghost}})
      if (*v == h) return n;
    return std::string(h);
  }
  // The walk's lines with the names replaced by letters.
  std::string letters(const std::string& out) const {
    std::string r;
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      std::string line = out.substr(at, nl - at);
      const size_t sp = line.find(' ');
      const size_t end = line.find(' ', sp + 1);
      r += line.substr(0, sp + 1) + name(line.substr(sp + 1, end - sp - 1)) +
           (end == std::string::npos ? "" : line.substr(end)) + "\n";
      at = nl + 1;
    }
    return r;
  }
};

struct Walked {
  std::string out;
  std::optional<WalkError> error;
};

Walked storeWalk(History& h, repository::Repository& repo, std::string_view start,
                 const LogPathFilter* filter, std::optional<uint64_t> limit, bool long_form) {
  Walked w;
  auto log = repo.logStore();
  EXPECT_TRUE(log.has_value());
  {
    cli::Writer out(&w.out);
    auto r = walkLog(**log, start, out, filter, limit, long_form);
    if (!r) w.error = r.error();
  }
  w.out = h.letters(w.out);
  return w;
}

Walked derivedWalk(History& h, repository::Repository& repo, std::string_view start,
                   const LogPathFilter* filter, std::optional<uint64_t> limit, bool long_form) {
  Walked w;
  {
    cli::Writer out(&w.out);
    auto r = walkLogDerived(repo, start, out, limit, filter, long_form);
    if (!r) w.error = r.error();
  }
  w.out = h.letters(w.out);
  return w;
}

TEST(LogWalk, OrderOverMergesAndPhantoms) {
  History h;
  repository::Repository repo;
  ASSERT_TRUE(repo.open(h.repo.fd(), false, repocache::LoadMode::fast_read, checkout::StoreAt::here));
  const std::string all = "checkin D\ncheckin M\ncheckin A\ncheckin C\ncheckin B\nphantom ghost\n";
  EXPECT_EQ(storeWalk(h, repo, h.d, nullptr, {}, false).out, all);
  EXPECT_EQ(derivedWalk(h, repo, h.d, nullptr, {}, false).out, all);
  EXPECT_EQ(derivedWalk(h, repo, h.d, nullptr, 2, false).out, "checkin D\ncheckin M\n");
  EXPECT_EQ(derivedWalk(h, repo, h.c, nullptr, 1, false).out, "checkin C\n");
  // The long lines agree whichever walk writes them.
  const auto s = storeWalk(h, repo, h.d, nullptr, {}, true);
  EXPECT_EQ(s.out, derivedWalk(h, repo, h.d, nullptr, {}, true).out);
  EXPECT_NE(s.out.find("checkin C " + stamp(0) + " u c\n"), std::string::npos) << s.out;
  // The start must be a check-in the walk can read.
  EXPECT_EQ(storeWalk(h, repo, h.ghost, nullptr, {}, false).error, WalkError::MissingRoot);
  EXPECT_EQ(derivedWalk(h, repo, h.ghost, nullptr, {}, false).error, WalkError::MissingRoot);
  EXPECT_EQ(storeWalk(h, repo, "xyz", nullptr, {}, false).error, WalkError::InvalidRoot);
}

TEST(LogWalk, PathFilterAgreesAcrossWalksAndIndex) {
  History h;
  repository::Repository repo;
  ASSERT_TRUE(repo.open(h.repo.fd(), false, repocache::LoadMode::fast_read, checkout::StoreAt::here));
  auto log = repo.logStore();
  ASSERT_TRUE(log.has_value());
  struct Case {
    const char* path;
    const char* lines;
  };
  // f: C adds, A edits, B keeps C's, M keeps A's, D edits (through a delta).
  // g: B edits, M takes B's against A's. h: B adds, M takes it, D deletes.
  const Case cases[] = {
      {"f", "checkin D\ncheckin A\ncheckin C\n"},
      {"g", "checkin M\ncheckin C\ncheckin B\n"},
      {"h", "checkin D\ncheckin M\ncheckin B\n"},
      {"nowhere", ""},
  };
  for (const auto& c : cases) {
    for (bool no_index : {false, true}) {
      PathChanges pc = loadPathChanges(h.repo.fd(), **log, repo, c.path, no_index);
      EXPECT_EQ(pc.changed.has_value(), !no_index);
      LogPathFilter filter{&repo, c.path, pc.changed, pc.unknown};
      for (bool long_form : {false, true}) {
        const auto d = derivedWalk(h, repo, h.d, &filter, {}, long_form);
        const auto s = storeWalk(h, repo, h.d, &filter, {}, long_form);
        EXPECT_FALSE(d.error);
        EXPECT_EQ(d.out, s.out) << c.path;
        if (!long_form) {
          EXPECT_EQ(d.out, c.lines) << c.path << " no_index=" << no_index;
        }
      }
      EXPECT_EQ(derivedWalk(h, repo, h.d, &filter, 1, false).out,
                std::string(c.lines).substr(0, std::string(c.lines).find('\n') + 1));
    }
  }
}

// Every check-in's change sets read at once agree with the per-path reads
// of the same index: the same check-ins, the same recorded contents, and
// only the wanted paths.
TEST(LogWalk, ChangeSetsAgreeWithPathChanges) {
  History h;
  repository::Repository repo;
  ASSERT_TRUE(repo.open(h.repo.fd(), false, repocache::LoadMode::fast_read, checkout::StoreAt::here));
  auto log = repo.logStore();
  ASSERT_TRUE(log.has_value());
  EXPECT_FALSE(loadChangeSets(h.repo.fd(), **log, repo, true, [](std::string_view) { return true; }));
  auto sets = loadChangeSets(h.repo.fd(), **log, repo, false, [](std::string_view p) { return p != "g"; });
  ASSERT_TRUE(sets.has_value());
  std::map<std::pair<Rid, std::string>, std::optional<std::string>> from_sets;
  for (const auto& [rid, paths] : sets->changed) {
    // Sorted, each path once.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end(),
                                 [](const ChangedPath& x, const ChangedPath& y) { return x.path >= y.path; }),
              paths.end());
    for (const ChangedPath& c : paths) {
      EXPECT_NE(c.path, "g");
      EXPECT_TRUE(c.recorded);
      from_sets[{rid, std::string(c.path)}] = c.hash;
    }
  }
  std::map<std::pair<Rid, std::string>, std::optional<std::string>> from_paths;
  for (const char* path : {"f", "h"}) {
    PathChanges pc = loadPathChanges(h.repo.fd(), **log, repo, path, false);
    ASSERT_TRUE(pc.changed.has_value());
    EXPECT_EQ(*pc.unknown, sets->unknown);
    for (Rid rid : *pc.changed) from_paths[{rid, path}] = pc.content.at(rid);
  }
  EXPECT_EQ(from_sets, from_paths);
  // D removed h and changed f to f3.
  const Rid d = repo.lookup(h.d).value();
  EXPECT_EQ(from_sets.at({d, "f"}), sha3hex("f3"));
  EXPECT_EQ(from_sets.at({d, "h"}), std::nullopt);
}

}  // namespace
}  // namespace yot::history
