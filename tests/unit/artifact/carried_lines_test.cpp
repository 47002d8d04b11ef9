// The writer that copies the F lines of cards carried from an earlier
// manifest against the writer that writes every card: over many random
// change sets of a parsed manifest (edits, exec bits, removals, renames,
// added files sorting first, last and between, escaped names) both must give
// the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "artifact/carried_lines.hpp"

namespace yot::artifact {
namespace {

std::string hashOf(std::mt19937& rng, size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string h(len, '0');
  for (auto& c : h) c = kHex[rng() % 16];
  return h;
}

// Names of every kind the writer treats differently: plain, with a byte it
// escapes, sorting first or last, deep.
std::string nameOf(std::mt19937& rng, int i) {
  static const char* kShapes[] = {"src/f%d.c", "a b/c%d", "back\\slash%d", "tab\tname%d", "0first%d",
                                  "~last%d",   "d/e/f/g%d", "!bang%d",       "x%d"};
  char buf[64];
  std::snprintf(buf, sizeof buf, kShapes[rng() % (sizeof kShapes / sizeof *kShapes)], i);
  return buf;
}

const char* permOf(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: return "x";
    case 1: return "l";
    default: return nullptr;
  }
}

bool byName(const FCard& a, const FCard& b) { return compareBytes(a.filename, b.filename) < 0; }

Manifest header(std::deque<std::string>& kept, std::string_view comment) {
  Manifest m;
  m.kind = ArtifactType::manifest;
  m.c = CCard{kept.emplace_back(comment)};
  m.d = DCard{"2026-01-02T03:04:05.678"};
  PCard p;
  p.parents = kept.emplace_back(std::string(64, 'a'));
  p.count = 1;
  m.p.push_back(p);
  m.r = RCard{"0123456789abcdef0123456789abcdef"};
  m.u = UCard{"someone"};
  return m;
}

TEST(CarriedLinesTest, CopiedLinesGiveTheWrittenText) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::deque<std::string> kept;
    // The earlier manifest, written and parsed back, so that its cards view
    // its text as a parent's do.
    std::vector<FCard> before;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      FCard c;
      c.filename = kept.emplace_back(nameOf(rng, i));
      c.hash = kept.emplace_back(hashOf(rng, rng() % 4 == 0 ? 40 : 64));
      if (const char* p = permOf(rng)) c.perm = p;
      if (rng() % 12 == 0) {
        c.old_name = kept.emplace_back("was/" + std::to_string(i));
        if (!c.perm) c.perm = "w";
      }
      before.push_back(c);
    }
    std::sort(before.begin(), before.end(), byName);
    before.erase(std::unique(before.begin(), before.end(),
                             [](const FCard& a, const FCard& b) { return a.filename == b.filename; }),
                 before.end());
    const std::string earlier_text = create(header(kept, "earlier"), before);
    auto parsed = parseForImport(earlier_text);
    ASSERT_TRUE(parsed) << "seed " << seed;
    const Manifest& earlier = parsed->manifest;
    ASSERT_TRUE(earlier.arena_state);
    const std::string_view text = earlier.arena_state->text();

    // The change set: carried cards keep their views, changed ones get
    // new strings.
    std::vector<FCard> next;
    for (const FCard& c : earlier.f) {
      FCard d = c;
      switch (rng() % 10) {
        case 0: continue;  // removed
        case 1: d.hash = kept.emplace_back(hashOf(rng, 64)); break;
        case 2: d.perm = d.perm ? std::nullopt : std::optional<std::string_view>("x"); break;
        case 3: d.old_name.reset(); break;  // a rename carried on
        case 4: {                            // renamed to a new name
          d.old_name = c.filename;
          d.filename = kept.emplace_back(std::string(c.filename) + ".moved");
          if (!d.perm) d.perm = "w";
          break;
        }
        default: break;
      }
      next.push_back(d);
    }
    const int added = static_cast<int>(rng() % 4);
    for (int i = 0; i < added; ++i) {
      FCard c;
      c.filename = kept.emplace_back(nameOf(rng, 1000 + i));
      c.hash = kept.emplace_back(hashOf(rng, 64));
      if (const char* p = permOf(rng)) c.perm = p;
      next.push_back(c);
    }
    std::sort(next.begin(), next.end(), byName);
    next.erase(std::unique(next.begin(), next.end(),
                           [](const FCard& a, const FCard& b) { return a.filename == b.filename; }),
               next.end());

    const Manifest m = header(kept, "next");
    EXPECT_EQ(create(m, next, text), create(m, next)) << "seed " << seed;
    // Any other text given as the earlier one changes nothing either.
    EXPECT_EQ(create(m, next, earlier_text), create(m, next)) << "seed " << seed;
    EXPECT_EQ(create(m, next, "F x 0123\n"), create(m, next)) << "seed " << seed;
  }
}

// Cards that view the earlier text but not as one line of it are written
// anew: fields from different lines, a hash cut short, a name that is the
// tail of a longer one.
TEST(CarriedLinesTest, ViewsThatAreNotALineAreWritten) {
  const std::string text = "C x\nF aa/b " + std::string(64, '1') + " x\nF c " + std::string(64, '2') + "\nZ 0\n";
  const std::string_view t(text);
  const size_t aa = t.find("aa/b"), one = t.find('1'), c = t.find("F c") + 2, two = t.find('2');
  struct Case {
    const char* what;
    FCard card;
  };
  auto card = [](std::string_view name, std::optional<std::string_view> hash, std::optional<std::string_view> perm) {
    FCard f;
    f.filename = name;
    f.hash = hash;
    f.perm = perm;
    return f;
  };
  const Case cases[] = {
      {"whole line", card(t.substr(aa, 4), t.substr(one, 64), t.substr(one + 65, 1))},
      {"perm dropped", card(t.substr(aa, 4), t.substr(one, 64), std::nullopt)},
      {"hash of the other line", card(t.substr(aa, 4), t.substr(two, 64), t.substr(one + 65, 1))},
      {"hash cut short", card(t.substr(c, 1), t.substr(two, 63), std::nullopt)},
      {"name's tail", card(t.substr(aa + 3, 1), t.substr(one, 64), t.substr(one + 65, 1))},
      {"no hash", card(t.substr(c, 1), std::nullopt, std::nullopt)},
  };
  Manifest m;
  m.kind = ArtifactType::manifest;
  m.c = CCard{"c"};
  for (const auto& k : cases) {
    const FCard one_card[] = {k.card};
    EXPECT_EQ(create(m, one_card, t), create(m, one_card)) << k.what;
  }
}

}  // namespace
}  // namespace yot::artifact
