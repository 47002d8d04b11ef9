// The strict reader on several threads against the reader on the calling
// thread alone: over valid check-ins and over check-ins with one fault put
// at every F card in turn (so at the first, a middle and the last share and
// on both sides of every share boundary), for several thread counts, and
// over a seeded random sweep, both must give the same manifest (every
// field, every view pointing at the same place of the text or holding the
// same decoded bytes, the same order) or the same error.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/diagcounters.hpp"
#include "base/digest.hpp"

namespace yot::artifact {
namespace {

using namespace std::string_literals;

constexpr ReadThreads kOneThread{SIZE_MAX, SIZE_MAX, 1, true};
// Every text of these tests takes the threaded path with `n` shares, read
// by threads of their own when `spawn` (starting threads is slow under the
// sanitizers: the wide sweeps run the shares one after another on the
// calling thread, split and joined just the same).
ReadThreads threads(unsigned n, bool spawn) { return ReadThreads{0, 1, n, spawn}; }

// ---- comparing manifests ------------------------------------------------

// A view as the comparison sees it: where it points in its manifest's card
// text, or, when it points elsewhere (a decoded copy), its bytes.
std::string where(const Manifest& m, std::string_view v) {
  const std::string_view text = m.arena_state->text();
  if (v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size() && !text.empty()) {
    return "text@" + std::to_string(v.data() - text.data()) + "+" + std::to_string(v.size());
  }
  return "kept:" + std::string(v);
}
std::string where(const Manifest& m, const std::optional<std::string_view>& v) {
  return v ? where(m, *v) : "absent";
}

// Every field of a manifest, one line each, views by `where`.
std::string describe(const Manifest& m) {
  std::string out;
  auto line = [&](std::string_view name, const std::string& value) {
    out.append(name).append("=").append(value).append("\n");
  };
  line("kind", std::to_string(static_cast<int>(m.kind)));
  if (m.n) line("n", where(m, m.n->mimetype));
  if (m.a) line("a", where(m, m.a->name) + " " + where(m, m.a->target) + " " + where(m, m.a->source));
  if (m.b) line("b", where(m, m.b->hash));
  if (m.c) line("c", where(m, m.c->comment));
  if (m.d) line("d", where(m, m.d->timestamp));
  if (m.e) line("e", where(m, m.e->timestamp) + " " + where(m, m.e->technote_id));
  if (m.g) line("g", where(m, m.g->hash));
  if (m.h) line("h", where(m, m.h->title));
  if (m.i) line("i", where(m, m.i->hash));
  if (m.k) line("k", where(m, m.k->ticket_id));
  if (m.l) line("l", where(m, m.l->title));
  if (m.r) line("r", where(m, m.r->checksum));
  if (m.u) line("u", where(m, m.u->login));
  if (m.z) line("z", where(m, m.z->checksum));
  line("w", where(m, m.w));
  line("f.size", std::to_string(m.f.size()));
  for (const FCard& f : m.f) {
    line("f", where(m, f.filename) + " " + where(m, f.hash) + " " + where(m, f.perm) + " " + where(m, f.old_name) +
                  " " + std::to_string(static_cast<int>(f.mode)));
  }
  for (const JCard& j : m.j) line("j", where(m, j.field) + " " + where(m, j.value));
  for (const MCard& x : m.m) line("m", where(m, x.hash));
  for (const PCard& p : m.p) line("p", where(m, p.parents) + " " + std::to_string(p.count));
  for (const QCard& q : m.q) {
    line("q", where(m, q.target) + " " + where(m, q.baseline) + " " + std::to_string(static_cast<int>(q.sign)));
  }
  for (const SCard& s : m.s) line("s", where(m, s.filename) + " " + where(m, s.hash));
  for (const TCard& t : m.t) {
    line("t", where(m, t.name) + " " + where(m, t.target) + " " + where(m, t.value) + " " +
                  std::to_string(static_cast<int>(t.sign)));
  }
  line("flattened", m.flattened ? "present" : "absent");
  return out;
}

std::string describe(const std::expected<Manifest, Error>& r) {
  return r ? describe(*r) : "error " + std::string(errorName(r.error()));
}

// The strict reader's entry points with and without threads over one text
// must agree; parseOwned must also leave failed bytes as they were.
void expectSameEverywhere(const std::string& text, unsigned n, bool spawn, const std::string& label) {
  SCOPED_TRACE(label + " with " + std::to_string(n) + (spawn ? " threads" : " shares on one thread"));
  const std::string one = describe(parse(text, kOneThread));
  EXPECT_EQ(describe(parse(text, threads(n, spawn))), one);
  EXPECT_EQ(describe(assemble(text, threads(n, spawn))), describe(assemble(text, kOneThread)));
  // What the owned parse leaves of the caller's bytes agrees too (empty
  // once taken over, as they were when refused or copied).
  std::string bytes = text;
  std::string bytes_one = text;
  EXPECT_EQ(describe(parseOwned(bytes, threads(n, spawn))), one);
  EXPECT_EQ(describe(parseOwned(bytes_one, kOneThread)), one);
  EXPECT_EQ(bytes, bytes_one);
}

// ---- building check-ins ----------------------------------------------------

const std::string H40 = "0123456789abcdef0123456789ABCDEF01234567";

std::string hash64(size_t i) { return digest::hex(digest::Algo::sha3_256, std::to_string(i)); }

// A check-in of `n` files in ascending order, with a mix of what F cards
// may hold: hashes of both lengths and cases, permissions, old names,
// names that need escapes (space, tab, carriage return, backslash, a
// trailing backslash), and, when `hashless` is set, cards without hash.
std::string checkIn(size_t n, bool hashless = false, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Manifest m;
  m.c = CCard{"a comment\nof two lines"};
  m.d = DCard{"2026-12-16T04:30:00"};
  std::vector<std::string> names;
  std::vector<std::string> hashes;
  names.reserve(n);
  hashes.reserve(n);
  const std::string tails[] = {"", "", "", ".txt", " with space", "\ttab", "\rcr", "back\\slash", "end\\"};
  char prefix[48];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(prefix, sizeof prefix, "d%03zu/f%06zu", i / 50, i);
    names.push_back(prefix + tails[rng() % std::size(tails)]);
    hashes.push_back(rng() % 5 == 0 ? H40 : hash64(i));
  }
  const std::string perms[] = {"", "", "x", "l", "w", "rwx"};
  for (size_t i = 0; i < n; ++i) {
    FCard f;
    f.filename = names[i];
    if (!(hashless && rng() % 7 == 0)) {
      f.hash = hashes[i];
      const std::string& perm = perms[rng() % std::size(perms)];
      if (!perm.empty()) {
        f.perm = perm;
        f.mode = fileModeOf(perm);
        if (rng() % 4 == 0) f.old_name = std::string_view(rng() % 2 ? "old/na me" : "old/plain");
      }
    }
    m.f.push_back(f);
  }
  static const std::string parent = hash64(999999);
  m.p.push_back(PCard{parent, 1});
  m.r = RCard{"0123456789abcdef0123456789abcdef"};
  m.t.push_back(TCard{"branch", std::nullopt, "trunk", TSign::propagate});
  m.t.push_back(TCard{"sym-trunk", std::nullopt, std::nullopt, TSign::propagate});
  m.u = UCard{"bench"};
  return create(m);
}

// The text's lines, each with its newline.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The lines joined, with the final Z card made to match what comes before.
std::string joinWithZ(const std::vector<std::string>& ls) {
  std::string out;
  for (size_t i = 0; i + 1 < ls.size(); ++i) out += ls[i];
  appendZCard(out);
  return out;
}

std::vector<size_t> fLineIndexes(const std::vector<std::string>& ls) {
  std::vector<size_t> out;
  for (size_t i = 0; i < ls.size(); ++i) {
    if (ls[i].starts_with("F ")) out.push_back(i);
  }
  return out;
}

// One fault put at one F line (index `at` of the text's lines; `f` is the
// list of F line indexes, `fi` its position in it).
struct Fault {
  const char* name;
  void (*apply)(std::vector<std::string>& ls, size_t at, const std::vector<size_t>& f, size_t fi);
};

std::string nameOf(const std::string& line) { return line.substr(2, line.find_first_of(" \n", 2) - 2); }

const Fault kFaults[] = {
    {"none", [](auto&, size_t, const auto&, size_t) {}},
    {"swapped with the next",
     [](auto& ls, size_t at, const auto& f, size_t fi) {
       if (fi + 1 < f.size()) std::swap(ls[at], ls[f[fi + 1]]);
     }},
    {"same name as the one before",
     [](auto& ls, size_t at, const auto& f, size_t fi) {
       if (fi > 0) ls[at] = "F " + nameOf(ls[f[fi - 1]]) + ls[at].substr(ls[at].find_first_of(" \n", 2));
     }},
    {"copy of the one before",
     [](auto& ls, size_t at, const auto& f, size_t fi) {
       if (fi > 0) ls[at] = ls[f[fi - 1]];
     }},
    {"hash with a non-hex digit",
     [](auto& ls, size_t at, const auto&, size_t) {
       size_t sp = ls[at].find(' ', 2);
       if (sp != std::string::npos) ls[at][sp + 3] = 'g';
     }},
    {"hash one digit short",
     [](auto& ls, size_t at, const auto&, size_t) {
       size_t sp = ls[at].find(' ', 2);
       if (sp != std::string::npos) ls[at].erase(sp + 1, 1);
     }},
    {"escape that makes a dot-dot component",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at].insert(ls[at].find('/') + 1, "\\.\\./"); }},
    {"escape that makes a trailing slash",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at].insert(ls[at].find_first_of(" \n", 2), "\\/"); }},
    {"escaped space before the name's end",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at].insert(ls[at].find_first_of(" \n", 2), "\\s"); }},
    {"reserved name",
     [](auto& ls, size_t at, const auto&, size_t) {
       ls[at].insert(ls[at].find_first_of(" \n", 2), "/_FOSSIL_");
     }},
    {"empty permission",
     [](auto& ls, size_t at, const auto&, size_t) {
       size_t sp = ls[at].find(' ', 2);
       if (sp != std::string::npos) ls[at].insert(ls[at].size() - 1, "  old");
     }},
    {"a fifth token",
     [](auto& ls, size_t at, const auto&, size_t) {
       if (ls[at].find(' ', 2) != std::string::npos) ls[at].insert(ls[at].size() - 1, " x old extra");
     }},
    {"trailing space", [](auto& ls, size_t at, const auto&, size_t) { ls[at].insert(ls[at].size() - 1, " "); }},
    {"carriage return before the newline",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at].insert(ls[at].size() - 1, "\r"); }},
    {"bare F", [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "F\n"; }},
    {"F and a tab", [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "F\t" + ls[at].substr(2); }},
    {"empty line before", [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "\n" + ls[at]; }},
    {"two lines joined",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at].back() = ' '; }},
    {"G card among the F cards",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "G " + H40 + "\n" + ls[at]; }},
    {"E card among the F cards",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "E 2026-12-16 " + H40 + "\n" + ls[at]; }},
    {"W card among the F cards",
     [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "W 9\nF a\nF\nF b\n" + ls[at]; }},
    {"O line among the F cards", [](auto& ls, size_t at, const auto&, size_t) { ls[at] = "O x\n" + ls[at]; }},
    {"line of F cards ends the text early",
     [](auto& ls, size_t at, const auto&, size_t) { ls.resize(at + 1); ls.push_back("Z x\n"); }},
};

// ---- the tests ------------------------------------------------------------

TEST(ThreadedReader, TakesTheThreadedPath) {
  const std::string text = checkIn(200);
  const uint64_t before = threaded_f_runs.load();
  ASSERT_TRUE(parse(text, threads(4, true)));
  EXPECT_EQ(threaded_f_runs.load(), before + 1);
  ASSERT_TRUE(parse(text, threads(4, false)));
  EXPECT_EQ(threaded_f_runs.load(), before + 2);
  ASSERT_TRUE(parse(text, kOneThread));
  EXPECT_EQ(threaded_f_runs.load(), before + 2);
  // The default sizes keep a small text on the calling thread.
  ASSERT_TRUE(parse(text));
  EXPECT_EQ(threaded_f_runs.load(), before + 2);
}

TEST(ThreadedReader, ValidCheckInsAgree) {
  for (size_t n : {1, 2, 7, 64, 300}) {
    for (bool hashless : {false, true}) {
      const std::string text = checkIn(n, hashless, static_cast<uint32_t>(n));
      ASSERT_TRUE(parse(text, kOneThread)) << n;
      for (unsigned k : {2u, 3u, 8u}) expectSameEverywhere(text, k, true, std::to_string(n) + " files");
    }
  }
}

TEST(ThreadedReader, OneFaultAtEveryCardAgrees) {
  // 40 cards over up to 8 threads: every card is the first or the last of
  // a share, or lies inside one, for some thread count.
  const std::string text = checkIn(40, true, 7);
  const std::vector<std::string> base = lines(text);
  const std::vector<size_t> f = fLineIndexes(base);
  ASSERT_EQ(f.size(), 40u);
  for (const Fault& fault : kFaults) {
    for (size_t fi = 0; fi < f.size(); ++fi) {
      std::vector<std::string> ls = base;
      fault.apply(ls, f[fi], f, fi);
      const std::string faulty = joinWithZ(ls);
      const std::string label = std::string(fault.name) + " at card " + std::to_string(fi);
      for (unsigned k : {2u, 3u, 5u, 8u}) expectSameEverywhere(faulty, k, false, label);
      // On real threads at the first, a middle and the last card.
      if (fi == 0 || fi == 21 || fi + 1 == f.size()) expectSameEverywhere(faulty, 8, true, label);
    }
  }
}

TEST(ThreadedReader, SpecialTextsAgree) {
  const std::string text = checkIn(60);
  std::string bad_z = text;
  bad_z[bad_z.size() - 2] = bad_z[bad_z.size() - 2] == '0' ? '1' : '0';
  std::vector<std::string> ls = lines(text);
  const std::vector<size_t> f = fLineIndexes(ls);
  // A fault and a wrong Z card: the Z check decides.
  std::vector<std::string> faulty = ls;
  faulty[f[30]] = "F\n";
  std::string faulty_bad_z;
  for (const std::string& l : faulty) faulty_bad_z += l;
  // Only F cards: no Z card at all; without the last newline.
  std::string only_f;
  for (size_t i : f) only_f += ls[i];
  std::string only_f_open = only_f.substr(0, only_f.size() - 1);
  // F cards followed by a long W body of F-like lines (a manifest may not
  // hold W: the kind tables refuse it, whatever the body holds).
  std::string with_w;
  for (size_t i = 0; i < static_cast<size_t>(f.back()) + 1; ++i) with_w += ls[i];
  std::string body;
  for (size_t i : f) body += ls[i];
  body += "F\nnot a card\n";
  with_w += "W " + std::to_string(body.size()) + "\n" + body + "\n";
  appendZCard(with_w);
  // The same text clear-signed.
  const std::string signed_text = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + text +
                                  "-----BEGIN PGP SIGNATURE-----\nxyz\n-----END PGP SIGNATURE-----\n";
  // A header card far longer than a share, so that the run begins after
  // the first shares.
  Manifest m;
  m.c = CCard{m.keep(std::string(4000, 'c'))};
  m.d = DCard{"2026-12-16"};
  for (int i = 0; i < 20; ++i) m.f.push_back(FCard{m.keep("f" + std::to_string(100 + i)), H40, {}, {}, {}});
  const std::string long_header = create(m);

  // A W card before the F cards, its body of F lines: the run is not
  // where the first F line stands.
  std::string w_first = "D 2026-12-16\nW " + std::to_string(body.size()) + "\n" + body + "\n";
  for (size_t i : f) w_first += ls[i];
  appendZCard(w_first);

  const std::pair<const char*, std::string> cases[] = {
      {"W body before the F cards", w_first},
      {"wrong Z card", bad_z},
      {"fault and wrong Z card", faulty_bad_z},
      {"only F cards", only_f},
      {"only F cards, last line open", only_f_open},
      {"W body after the F cards", with_w},
      {"clear-signed", signed_text},
      {"long header", long_header},
  };
  for (const auto& [label, t] : cases) {
    for (unsigned k : {2u, 3u, 8u}) {
      expectSameEverywhere(t, k, false, label);
      expectSameEverywhere(t, k, true, label);
    }
  }
}

TEST(ThreadedReader, RandomSweepAgrees) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 150; ++round) {
    const size_t n = 1 + rng() % 120;
    const std::string text = checkIn(n, rng() % 2, rng());
    std::vector<std::string> ls = lines(text);
    const std::vector<size_t> f = fLineIndexes(ls);
    // Up to two faults, so that a later share's fault must not hide an
    // earlier one, nor stand for it.
    const int faults = rng() % 3;
    std::string label = std::to_string(n) + " files";
    for (int i = 0; i < faults; ++i) {
      const Fault& fault = kFaults[rng() % std::size(kFaults)];
      const size_t fi = rng() % f.size();
      // Cutting the text short must come last: later faults need its lines.
      if (&fault == &kFaults[std::size(kFaults) - 1] && i + 1 < faults) continue;
      fault.apply(ls, f[fi], f, fi);
      label += std::string(", ") + fault.name + " at card " + std::to_string(fi);
    }
    const std::string faulty = joinWithZ(ls);
    expectSameEverywhere(faulty, 2 + rng() % 7, round % 10 == 0, label);
  }
}

}  // namespace
}  // namespace yot::artifact
