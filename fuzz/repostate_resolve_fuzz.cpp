// Check-in names come from the command line and time stamps from D cards:
// resolution and the time readers must answer every text without crashing,
// and only ever with a check-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/repository.hpp"
#include "model/repostate.hpp"

namespace {

using namespace yot::repostate;

// Builds a four-check-in history once and resolves each input against it: a root, its child, a
// grandchild that starts branch feature, and a two-parent check-in joining that grandchild with
// the root. `store` is declared before `rs` because `rs` is constructed from it.
struct Fixture {
  MemStore store;
  RepoState rs{store};

  Fixture() {
    // Pads the prefix to 40 characters, so hx('1', "abcd") is "abcd" followed by 36 ones.
    auto hx = [](char c, std::string_view prefix) {
      std::string h(prefix);
      h.resize(40, c);
      return h;
    };
    // Shared prefixes make short names ambiguous: "abc" fits a and b, "dead" fits c and d.
    const std::string a = hx('1', "abcd"), b = hx('2', "abce"), c = hx('3', "dead"), d = hx('4', "dead");
    TagOp trunk[] = {{"branch", std::nullopt, "trunk", TagType::propagate},
                     {"sym-trunk", std::nullopt, std::nullopt, TagType::propagate}};
    TagOp feature[] = {{"branch", std::nullopt, "feature", TagType::propagate},
                       {"sym-feature", std::nullopt, std::nullopt, TagType::propagate},
                       {"sym-trunk", std::nullopt, std::nullopt, TagType::cancel}};
    std::string_view pa[] = {a}, pb[] = {b}, pc[] = {c, a};
    rs.crosslink(Record{a, *parseMtime("2026-07-30T10:00:00"), {}, trunk, "root", "u", {}});
    rs.crosslink(Record{b, *parseMtime("2026-07-31T10:00:00"), pa, {}, "", "", {}});
    rs.crosslink(Record{c, *parseMtime("2026-08-01T10:00:00"), pb, feature, "", "", {}});
    // Same time as c, so a date alone cannot separate the two.
    rs.crosslink(Record{d, *parseMtime("2026-08-01T10:00:00"), pc, {}, "", "", {}});
    // Shares "abcd" with the root but is no check-in, which gives the hasEvent test below a wrong
    // answer to catch.
    store.put(hx('5', "abcd"), "a file");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)expandTimestamp(text, TimestampMode::upper_bound);
  (void)expandTimestamp(text, TimestampMode::direct);
  (void)parseMtime(text);
  if (auto split = compoundSplit(text)) {
    if (split->name.empty() || split->name.size() >= text.size()) std::abort();
  }
  for (auto type : {RepoState::NameType::checkin, RepoState::NameType::branch}) {
    auto r = yot::repository::resolveCheckin(fx.rs, Rid{3}, text, type);
    if (r && !fx.rs.hasEvent(*r)) std::abort();
  }
  return 0;
}
