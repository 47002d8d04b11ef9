// Stores built in memory for the repository-view tests: an in-memory store
// file, and writers of check-ins (flat and delta), control artifacts and
// other artifacts as card text.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::repoview::testing {

using testutil::sha3hex;
using testutil::sha3raw;

// "2026-08-01T00:00:00" plus `minutes`.
inline std::string stamp(int minutes) {
  int d = 1 + minutes / 1440, h = (minutes / 60) % 24, m = minutes % 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-08-%02dT%02d:%02d:00", d, h, m);
  return buf;
}

struct File {
  std::optional<std::string> hash;  // none: removed by a delta
  std::string perm;                 // "", "x" or "l"
};
using Files = std::map<std::string, File>;

struct Tag {
  char sign = '+';  // '+', '-', '*'
  std::string name;
  std::string target = "*";
  std::optional<std::string> value;
};

struct Checkin {
  std::string date;
  std::string comment = "c";
  std::string user = "u";
  std::vector<std::string> parents;
  std::optional<std::string> baseline;
  Files files;  // F cards as written (a delta's cards when `baseline` is set)
  std::vector<Tag> tags;
  std::vector<std::pair<char, std::string>> picks;
};

inline void sortTags(std::vector<Tag>& tags) {
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) {
    return std::tie(a.sign, a.name, a.target) < std::tie(b.sign, b.name, b.target);
  });
}

inline void appendTags(std::string& t, std::vector<Tag> tags) {
  sortTags(tags);
  for (const Tag& g : tags) {
    t += "T " + std::string(1, g.sign) + g.name + " " + g.target;
    if (g.value) t += " " + artifact::encodeEscapes(*g.value);
    t += "\n";
  }
}

inline std::string checkinText(const Checkin& c) {
  std::string t;
  if (c.baseline) t += "B " + *c.baseline + "\n";
  t += "C " + artifact::encodeEscapes(c.comment) + "\n";
  t += "D " + c.date + "\n";
  for (const auto& [path, f] : c.files) {
    t += "F " + artifact::encodeEscapes(path);
    if (f.hash) {
      t += " " + *f.hash;
      if (!f.perm.empty()) t += " " + f.perm;
    }
    t += "\n";
  }
  if (!c.parents.empty()) {
    t += "P";
    for (const auto& p : c.parents) t += " " + p;
    t += "\n";
  }
  for (const auto& [sign, target] : c.picks) t += "Q " + std::string(1, sign) + target + "\n";
  appendTags(t, c.tags);
  t += "U " + artifact::encodeEscapes(c.user) + "\n";
  artifact::appendZCard(t);
  return t;
}

inline std::string controlText(const std::string& date, const std::vector<Tag>& tags) {
  std::string t = "D " + date + "\n";
  appendTags(t, tags);
  artifact::appendZCard(t);
  return t;
}

inline std::string wikiText(const std::string& date, const std::string& title, const std::string& body) {
  std::string t = "D " + date + "\nL " + title + "\nU u\nW " + std::to_string(body.size()) + "\n" + body + "\n";
  artifact::appendZCard(t);
  return t;
}

inline std::string clusterText(const std::vector<std::string>& names) {
  std::string t;
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& n : sorted) t += "M " + n + "\n";
  artifact::appendZCard(t);
  return t;
}

// A store in memory with helpers to append artifacts by text.
struct Store {
  testutil::MemStorage file;
  std::optional<logstore::LogStore> log;

  Store() { log.emplace(std::move(*logstore::LogStore::open(file, 2))); }

  // Appends the text (deltified by the storage policy) and returns its name.
  std::string put(const std::string& text) {
    auto r = log->putArtifact(sha3raw(text), text);
    if (!r) std::abort();
    return sha3hex(text);
  }
  void shun(const std::string& hex_name) {
    std::string raw;
    for (size_t i = 0; i < hex_name.size(); i += 2)
      raw.push_back(static_cast<char>(std::stoi(hex_name.substr(i, 2), nullptr, 16)));
    if (!log->putShun(raw, 1, "test")) std::abort();
  }
  void config(const std::string& default_branch) {
    logstore::Config c;
    c.default_branch = default_branch;
    if (!log->putConfig(c)) std::abort();
  }
};

// A read-only log over a copy of the first `len` bytes of a store file.
struct Snapshot {
  testutil::MemStorage file;
  std::optional<logstore::LogStore> log;
  Snapshot(const std::string& data, size_t len) {
    file.data = data.substr(0, len);
    auto l = logstore::LogStore::openReadOnly(file);
    if (!l) std::abort();
    log.emplace(std::move(*l));
  }
};

}  // namespace yot::repoview::testing
