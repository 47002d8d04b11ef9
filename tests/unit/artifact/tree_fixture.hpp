// File sets for the tree tests: keys with a chosen boundary score, a file
// set that owns the names its cards point into, random name sets.
#pragma once

#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "testutil/hex.hpp"

namespace yot::artifact::treefix {

using testutil::sha3hex;

// Keys with a known score, found by counting up (deterministic).
inline std::string keyWithScore(uint16_t at_least, uint16_t below, const std::string& prefix = "k") {
  for (int i = 0;; ++i) {
    std::string key = prefix + std::to_string(i);
    const uint16_t z = zbits(key);
    if (z >= at_least && z < below) return key;
  }
}

// Owns the names and hashes of a file set so that the cards' views stay valid.
struct FileSet {
  std::set<std::string> names;
  std::vector<std::string> hashes;
  std::deque<std::string> old_names;
  std::vector<FCard> cards;

  explicit FileSet(std::set<std::string> n) : names(std::move(n)) {
    hashes.reserve(names.size());
    for (const auto& name : names) hashes.push_back(sha3hex("content of " + name));
    size_t i = 0;
    for (const auto& name : names) {
      FCard c{name, hashes[i], std::nullopt, std::nullopt, FileMode::regular};
      // An old name is written after a permission token, so a renamed file
      // carries one.
      if (i % 7 == 3 || i % 11 == 5) c.perm = "x", c.mode = FileMode::executable;
      if (i % 11 == 5) c.old_name = old_names.emplace_back("old name\\" + std::to_string(i));
      cards.push_back(c);
      ++i;
    }
  }
};

// Random file sets for the differential checks.
inline std::set<std::string> randomNames(std::mt19937& rng, size_t n) {
  static const std::string alphabet = "abcdefgh_- \\";
  std::uniform_int_distribution<size_t> len(1, 12);
  std::uniform_int_distribution<size_t> ch(0, alphabet.size() - 1);
  std::set<std::string> names;
  while (names.size() < n) {
    std::string s;
    const size_t l = len(rng);
    for (size_t i = 0; i < l; ++i) s += alphabet[ch(rng)];
    names.insert(s);
  }
  return names;
}

}  // namespace yot::artifact::treefix
