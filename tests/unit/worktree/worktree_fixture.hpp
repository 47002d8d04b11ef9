// A content log in memory with writers of check-in texts (flat, delta and
// tree-shaped), and a scratch checkout whose record and tracked set point at
// them, for the tests of plans, the scan and the update transaction.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"
#include "workspace/managed.hpp"
#include "testutil/hex.hpp"

namespace yot::testutil {

using testutil::sha3hex;
using testutil::sha3raw;

// One file of a check-in: its content (none: a delta card that removes the
// file, or a content name given in `name` instead) and permission.
struct TFile {
  TFile(std::optional<std::string> c, std::string p = "", std::optional<std::string> n = std::nullopt)
      : content(std::move(c)), perm(std::move(p)), name(std::move(n)) {}
  std::optional<std::string> content;
  std::string perm;  // "", "x" or "l"
  std::optional<std::string> name;  // the content name to write, when not the content's
};
using Files = std::map<std::string, TFile>;

class MemLog {
 public:
  MemLog() { log.emplace(logstore::LogStore::open(file, 2).value()); }

  std::string put(std::string_view bytes) {
    EXPECT_TRUE(log->putArtifact(sha3raw(bytes), bytes).has_value());
    return sha3hex(bytes);
  }

  // The text of a check-in manifest; contents are stored as they are named.
  // With `with_r` the R card covers the files.
  std::string checkinText(const Files& files, std::optional<std::string> baseline = std::nullopt,
                          bool with_r = false, int stamp = 0) {
    std::string t;
    if (baseline) t += "B " + *baseline + "\n";
    t += "C c\nD 2026-01-01T00:00:" + std::string(stamp < 10 ? "0" : "") + std::to_string(stamp) + "\n";
    artifact::ChecksumAggregator agg;
    for (const auto& [path, f] : files) {
      t += "F " + artifact::encodeEscapes(path);
      std::optional<std::string> name = f.name;
      if (!name && f.content) name = put(*f.content);
      if (name) {
        t += " " + *name;
        if (!f.perm.empty()) t += " " + f.perm;
      }
      t += "\n";
      if (f.content) agg.update(path, *f.content);
    }
    if (with_r) t += "R " + agg.final() + "\n";
    t += "U u\n";
    artifact::appendZCard(t);
    return t;
  }
  std::string checkin(const Files& files, std::optional<std::string> baseline = std::nullopt,
                      bool with_r = false, int stamp = 0) {
    return put(checkinText(files, baseline, with_r, stamp));
  }

  // A tree-shaped check-in of the files (all with content), cut with k = 1.
  std::string treeCheckin(const Files& files) {
    std::vector<artifact::FCard> cards;
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& [path, f] : files) names.push_back(put(*f.content));
    size_t i = 0;
    for (const auto& [path, f] : files) {
      artifact::FCard c;
      c.filename = path;
      c.hash = names[i++];
      if (!f.perm.empty()) c.perm = f.perm;
      c.mode = artifact::fileModeOf(c.perm);
      cards.push_back(c);
    }
    auto tree = artifact::buildTree(cards, 1, artifact::HashAlgo::sha3_256);
    EXPECT_FALSE(tree.flat());
    for (const auto& n : tree.subs) put(n.bytes);
    std::string t = "C c\nD 2026-01-01T00:00:00\n";
    for (const auto& s : tree.s) artifact::appendSCard(t, s);
    t += "U u\n";
    artifact::appendZCard(t);
    return put(t);
  }

  MemStorage file;
  std::optional<logstore::LogStore> log;
};

// A checkout root whose record names `version` and whose tracked set holds
// `tracked`.
inline void setCheckout(const ScratchDir& root, const std::string& version,
                        const std::vector<std::string>& tracked) {
  checkout::CheckoutState st;
  st.version = version;
  st.branch = "trunk";
  ASSERT_TRUE(checkout::write(root.fd(), st));
  auto set = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(tracked));
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->write(root.fd()));
}

// Every entry of the tree below `dir` into `out`: directories as "dir"
// (keyed with a trailing "/"), links as "link:" and the target, files as
// "file:" or "exec:" and the bytes. Root names that `skip_root` picks are
// left out.
inline void walkTree(int dir, const std::string& prefix, std::map<std::string, std::string>& out,
                     const std::function<bool(std::string_view)>& skip_root) {
  auto names = io::listDir(dir);
  ASSERT_TRUE(names);
  for (const std::string& n : *names) {
    if (prefix.empty() && skip_root(n)) continue;
    const std::string path = prefix + n;
    auto st = io::statAt(dir, n, false);
    ASSERT_TRUE(st);
    if (st->isDirectory()) {
      out[path + "/"] = "dir";
      auto sub = io::openAt(dir, n, io::read_only | io::directory | io::no_follow);
      ASSERT_TRUE(sub);
      walkTree(sub->get(), path + "/", out, skip_root);
    } else if (st->isSymlink()) {
      out[path] = "link:" + io::readlinkAt(dir, n).value();
    } else {
      out[path] = std::string((st->mode & 0111) ? "exec:" : "file:") +
                  io::readFileAt(dir, n, UINT64_MAX, false).value();
    }
  }
}

}  // namespace yot::testutil
