// Stores for the tests of the sync subsystem's store bridge: logs over the
// in-memory store file, artifact texts, the wire forms a session receives,
// and a generated history with deltas, delta manifests, tree-shaped
// check-ins and clusters.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::synctest {

using testutil::MemStorage;
using testutil::sha1hex;
using testutil::sha3hex;
using testutil::sha3raw;

// A text of `lines` numbered lines, different for each `i`.
inline std::string blobText(int i, int lines = 40) {
  std::string s;
  for (int l = 0; l < lines; ++l) s += "blob " + std::to_string(i) + " line " + std::to_string(l) + "\n";
  return s;
}

inline std::string stamp(int minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-08-%02dT%02d:%02d:00", 1 + minutes / 1440, (minutes / 60) % 24,
                minutes % 60);
  return buf;
}

// A check-in of `files` (path -> name), with an optional parent.
inline std::string checkinText(const std::map<std::string, std::string>& files, int minute,
                               const std::string& parent = {}) {
  std::string t = "C c" + std::to_string(minute) + "\nD " + stamp(minute) + "\n";
  for (const auto& [p, h] : files) t += "F " + p + " " + h + "\n";
  if (!parent.empty()) t += "P " + parent + "\n";
  t += "U u\n";
  artifact::appendZCard(t);
  return t;
}

// A cluster of the names, sorted.
inline std::string clusterText(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string t;
  for (const auto& n : names) t += "M " + n + "\n";
  artifact::appendZCard(t);
  return t;
}

// A log over an in-memory store file.
struct MemLog {
  MemStorage m;
  std::optional<logstore::LogStore> log;

  explicit MemLog(std::string bytes = {}) : m(std::move(bytes)) { log.emplace(logstore::LogStore::open(m, 2).value()); }
  logstore::LogStore& operator*() { return *log; }
  logstore::LogStore* operator->() { return &*log; }
  // Stores `text` under the storage policy and returns its name.
  std::string put(const std::string& text, std::optional<logstore::Rid> hint = std::nullopt) {
    EXPECT_TRUE(log->putArtifact(sha3raw(text), text, hint).has_value());
    return sha3hex(text);
  }
  logstore::Rid rid(const std::string& name) { return log->lookup(testutil::unhex(name)).value(); }
  void commit() { ASSERT_TRUE(log->commit().has_value()); }
};

// How a session got an artifact.
enum class Form { plain, full, delta };

// Hands the session store `mem` the artifact `rid` of `src` in the form its
// frame has (a delta frame as a delta against its base's name), or as
// plaintext when `plain` is set or the frame is raw.
inline repostate::Rid carry(const logstore::LogStore& src, logstore::Rid rid, repostate::MemStore& mem,
                            bool plain = false) {
  const std::string name = digest::toHex(src.hashOf(rid));
  auto w = src.wireOfEntry(src.entry(rid), logstore::LogStore::ReadMask::maintenance).value();
  if (plain || !w) return mem.put(name, src.contentUnmasked(rid).value().value());
  const repostate::Rid r = mem.intern(name);
  if (auto* d = std::get_if<logstore::LogStore::Wire::Delta>(&w->form)) {
    const std::string base = digest::toHex(d->baseHash());
    mem.retain(r, {repostate::WireIngest::Delta{base, d->container, d->target_size}});
  } else {
    mem.retain(r, {repostate::WireIngest::Full{std::get<logstore::LogStore::Wire::Full>(w->form).container}});
  }
  return r;
}

// A history of `n` check-ins over 24 files, each changing one or two files
// (the new versions stored as deltas against the old ones): after every
// full check-in two delta manifests against it, every fifth check-in
// tree-shaped with its sub-manifests, and a cluster of every ten
// check-ins' names.
struct Generated {
  std::vector<std::string> texts;                // in the order they were made
  std::vector<std::optional<size_t>> hint;       // an earlier text the text is a revision of
  std::vector<std::string> checkins;             // names
  size_t trees = 0, delta_manifests = 0, clusters = 0;

  std::string add(std::string t, std::optional<size_t> h = std::nullopt) {
    texts.push_back(std::move(t));
    hint.push_back(h);
    return sha3hex(texts.back());
  }
  // Stores every text into `log` in order (the revisions as deltas where
  // the storage policy finds one).
  void writeInto(logstore::LogStore& log) const {
    std::vector<logstore::Rid> rids;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::optional<logstore::Rid> h;
      if (hint[i]) h = rids[*hint[i]];
      rids.push_back(log.putArtifact(sha3raw(texts[i]), texts[i], h).value());
    }
  }
};

inline Generated generateHistory(int n) {
  Generated g;
  constexpr int kFiles = 24;
  std::vector<std::string> content(kFiles), hash(kFiles);
  std::vector<size_t> at(kFiles);
  auto path = [](int k) { return "d" + std::to_string(k % 3) + "/f" + std::to_string(k) + ".txt"; };
  for (int k = 0; k < kFiles; ++k) {
    content[k] = blobText(1000 + k, 60);
    hash[k] = g.add(content[k]);
    at[k] = g.texts.size() - 1;
  }
  std::string parent, baseline;
  std::map<std::string, std::string> base_files;
  std::vector<std::string> recent;
  for (int i = 0; i < n; ++i) {
    for (int k : {i % kFiles, (i * 7 + 3) % kFiles}) {
      content[k] += "revision " + std::to_string(i) + "\n";
      hash[k] = g.add(content[k], at[k]);
      at[k] = g.texts.size() - 1;
    }
    std::map<std::string, std::string> files;
    for (int k = 0; k < kFiles; ++k) files[path(k)] = hash[k];
    const bool is_delta = (i % 5 == 1 || i % 5 == 2) && !baseline.empty();
    bool is_tree = i % 5 == 4;
    std::string slines;
    if (is_tree) {
      std::vector<artifact::FCard> cards;
      for (const auto& [p, h] : files)
        cards.push_back({p, std::string_view(h), std::nullopt, std::nullopt, artifact::FileMode::regular});
      const artifact::TreeBuild tb = artifact::buildTree(cards, 2, artifact::HashAlgo::sha3_256);
      if (tb.flat()) {
        is_tree = false;
      } else {
        for (const auto& sub : tb.subs) {
          // Sub-manifests shared with an earlier tree are made once.
          const std::string sname = sha3hex(sub.bytes);
          if (std::find(g.texts.begin(), g.texts.end(), std::string(sub.bytes)) == g.texts.end())
            g.add(std::string(sub.bytes));
          (void)sname;
        }
        for (const auto& sc : tb.s) artifact::appendSCard(slines, sc);
      }
    }
    std::string t;
    if (is_delta) t += "B " + baseline + "\n";
    t += "C check-in\\s" + std::to_string(i) + "\nD " + stamp(i) + "\n";
    if (is_delta) {
      for (const auto& [p, h] : files)
        if (base_files[p] != h) t += "F " + p + " " + h + "\n";
    } else if (!is_tree) {
      for (const auto& [p, h] : files) t += "F " + p + " " + h + "\n";
    }
    if (!parent.empty()) t += "P " + parent + "\n";
    t += slines;
    if (i == 0) t += "T *branch * trunk\nT *sym-trunk *\n";
    t += "U dev" + std::to_string(i % 3) + "\n";
    artifact::appendZCard(t);
    const std::string name = g.add(t);
    if (is_delta) ++g.delta_manifests;
    if (is_tree) ++g.trees;
    if (!is_delta && !is_tree) {
      baseline = name;
      base_files = files;
    }
    parent = name;
    g.checkins.push_back(name);
    recent.push_back(name);
    if (i % 10 == 9) {
      g.add(clusterText(recent));
      ++g.clusters;
      recent.clear();
    }
  }
  return g;
}

}  // namespace yot::synctest
