// Repositories on disk for the tests of the repository facade, the open
// sequence and the rebuild checkpoint: a scratch store directory, writers of
// check-in and control artifact texts, a fixture that opens the facade on
// the store, and a dump of everything a history model answers, for
// comparing the ways of opening.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "workspace/checkout_testutil.hpp"
#include "base/digest.hpp"
#include "store/logstore.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "testutil/hex.hpp"

namespace yot::repository::testing {

using testutil::sha3hex;
using testutil::sha3raw;

// "2026-08-01T00:00:00" plus `minutes`.
inline std::string stamp(int minutes) {
  const int d = 1 + minutes / 1440, h = (minutes / 60) % 24, m = minutes % 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-08-%02dT%02d:%02d:00", d, h, m);
  return buf;
}

struct Ci {
  std::string date;
  std::vector<std::string> parents;
  std::map<std::string, std::optional<std::string>> files;  // none: removed by a delta
  std::optional<std::string> baseline;
  std::vector<std::string> tags;  // whole T card lines without "T ", in order
  std::string comment = "c";
  std::string user = "u";
};

inline std::string checkinText(const Ci& c) {
  std::string t;
  if (c.baseline) t += "B " + *c.baseline + "\n";
  t += "C " + artifact::encodeEscapes(c.comment) + "\n";
  t += "D " + c.date + "\n";
  for (const auto& [path, hash] : c.files) {
    t += "F " + artifact::encodeEscapes(path);
    if (hash) t += " " + *hash;
    t += "\n";
  }
  if (!c.parents.empty()) {
    t += "P";
    for (const auto& p : c.parents) t += " " + p;
    t += "\n";
  }
  for (const auto& g : c.tags) t += "T " + g + "\n";
  t += "U " + c.user + "\n";
  artifact::appendZCard(t);
  return t;
}

inline std::string controlText(const std::string& date, const std::vector<std::string>& tags) {
  std::string t = "D " + date + "\n";
  for (const auto& g : tags) t += "T " + g + "\n";
  t += "U u\n";
  artifact::appendZCard(t);
  return t;
}

// A store directory with ".yot" in it.
class Repo {
 public:
  Repo() { append({}); }

  int fd() const { return dir.fd(); }

  // Appends the texts as artifacts (under the storage policy) in one batch
  // and returns their names.
  std::vector<std::string> append(const std::vector<std::string>& texts) {
    auto f = logstore::openStoreFileAppend(fd(), ".yot", true).value();
    logstore::LogStore s = logstore::LogStore::open(f.storage, 2).value();
    std::vector<std::string> names;
    for (const auto& t : texts) {
      EXPECT_TRUE(s.putArtifact(sha3raw(t), t).has_value());
      names.push_back(sha3hex(t));
    }
    EXPECT_TRUE(s.commit().has_value());
    return names;
  }
  std::string put(const std::string& text) { return append({text}).front(); }
  // Runs `fn` over the store opened for appending, then commits.
  template <typename Fn>
  void withLog(Fn fn) {
    auto f = logstore::openStoreFileAppend(fd(), ".yot", true).value();
    logstore::LogStore s = logstore::LogStore::open(f.storage, 2).value();
    fn(s);
    EXPECT_TRUE(s.commit().has_value());
  }
  uint64_t size() const { return io::statAt(fd(), ".yot", false).value().size; }
  bool has(const std::string& member) const { return dir.exists(".yot-cache/" + member); }
  std::string member(const std::string& m) const { return dir.get(".yot-cache/" + m); }
  void drop(const std::string& m) { (void)io::unlinkAt(fd(), ".yot-cache/" + m); }

  testutil::ScratchDir dir;
};

// The content name of `content`.
inline std::string h(const std::string& content) { return sha3hex(content); }

// A test over one store `r`, with the facade `repo` opened on it anew by
// `open()`.
class OpenedRepoTest : public ::testing::Test {
 protected:
  Repository& open() {
    repo = std::make_unique<Repository>();
    EXPECT_TRUE(repo->open(r.fd(), false, repocache::LoadMode::full).has_value());
    return *repo;
  }
  Repository::Rid rid(const std::string& name) { return repo->lookup(name).value(); }

  Repo r;
  std::unique_ptr<Repository> repo;
};

// A linear history of `n` check-ins, each adding one file; returns names.
inline std::vector<std::string> linear(Repo& r, int n, int start_minute = 0,
                                       std::optional<std::string> parent = std::nullopt) {
  std::vector<std::string> texts, names;
  for (int i = 0; i < n; ++i) {
    Ci c;
    c.date = stamp(start_minute + i);
    if (parent) c.parents = {*parent};
    c.files["f" + std::to_string(start_minute + i)] = sha3hex("content " + std::to_string(i));
    c.comment = "check-in " + std::to_string(start_minute + i);
    const std::string t = checkinText(c);
    parent = r.put(t);
    names.push_back(*parent);
  }
  return names;
}

// Everything the history model answers, one line per fact.
inline std::string dump(Repository& repo) {
  const auto& rs = repo.state();
  std::string s = "main " + repo.mainBranch() + "\n";
  for (repostate::Rid r = 1; r <= rs.ridCount(); ++r) {
    s += std::to_string(r) + " " + std::string(repo.hashOf(r));
    if (rs.hasEvent(r)) {
      s += " t=" + std::to_string(rs.mtimeOf(r).value_or(0));
      s += " c=" + std::string(rs.commentOf(r).value_or("-"));
      s += " u=" + std::string(rs.userOf(r).value_or("-"));
      s += " b=" + std::string(repo.branchOf(r));
    }
    auto it = rs.parentsOf(r);
    while (auto e = it.next()) s += " p" + std::string(e->is_primary ? "*" : "") + std::to_string(e->rid);
    for (const auto& t : rs.tagsOf(r)) {
      s += " [" + std::string(t.name) + "=" + std::string(t.value.value_or("")) + "/" +
           std::to_string(int(t.tagtype)) + "]";
    }
    if (rs.isLeaf(r)) s += rs.isOpenLeaf(r) ? " leaf" : " closed-leaf";
    s += "\n";
  }
  return s;
}

}  // namespace yot::repository::testing
