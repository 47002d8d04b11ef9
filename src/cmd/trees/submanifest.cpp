// The submanifest verb: shows and changes the repository's sub-manifest
// settings (emission on or off, the pinned partition parameter k, the
// settled cost shape) and measures k over a name set. The settings live in
// the configuration record of the store the checkout names.
#include <cstdio>
#include <new>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/foreign/verbs.hpp"
#include "foreign/fossil/fossil_import_cli.hpp"
#include "cmd/report.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "commit/submanifest.hpp"
#include "model/repository.hpp"
#include "trees/submanifest.hpp"

namespace yot::cmd::trees {

// What "yot submanifest --help" and "yot help submanifest" print.
extern const std::string_view kSubmanifestHelp = R"yot(usage: yot submanifest [show | enable [--k N] | disable | retune --k N |
                       analyze [--names PATH] [--replay-all] |
                       convert SRC DEST [--k N]] [-h|--help]

Show and change this repository's sub-manifest settings, or measure the
partition parameter. A sub-manifest lets a check-in carry its file set as a
tree of shared, content-addressed slices instead of one flat F-card list.

Emission is OFF by default and turning it on is a deliberate act with a
consequence: from the first tree this repository writes, peers below Fossil
2.29 are refused every S-bearing artifact rather than handed one they cannot
read, and turning the setting back off cannot retire artifacts already
written. The specification is provisional; a repository containing one must
be treated as a disposable test fixture.

actions:
  show      print the settings and what commits currently emit (default)
  enable    turn emission on for NEW check-ins, pinning the partition
            parameter the first time — k chosen by replaying recent
            history (the snapshot objective when there is none); --k N
            overrides. Existing check-ins stay flat, and from the next
            commit peers below Fossil 2.29 — every released fossil —
            receive nothing new from this repository
  disable   stop emitting new tree manifests (existing ones are permanent)
  retune    re-pin the partition parameter — always manual, never inferred.
            The next commit rewrites every leaf, once. No history changes.
  analyze   measure the objective for k = 1..12 over a name set, report
            the optimum, and replay recent history through the real tree
            builder and delta encoder (both cost axes, bootstrap split
            out). Changes nothing. With -R it measures a bare store (no
            checkout needed; the tip check-in's file set is analyzed) —
            the evidence a conversion decision wants, in advance.
  convert   re-mint the WHOLE history of the flat yot store SRC as
            sub-manifest trees in a new repository DEST, under a new
            project code — 'yot import-fossil SRC DEST --submanifest'
            by its proper name. SRC is never modified; DEST cannot sync
            with SRC's peers. k from --k, else the sweep over SRC's tip.
            Every pair is proven file-set-equivalent before DEST is
            published; DEST is delta-encoded as it is written.

options:
      --k N       the partition parameter, 1..12
      --names PATH  analyze a newline-separated, sorted name list from PATH
                    instead of the current check-in's file set
      --replay-all  analyze only: replay the WHOLE history instead of the
                    recent window — the full-history evidence a
                    conversion decision wants; cost scales with history
  -h, --help      show this help and exit

These settings are LOCAL to this repository and do not propagate to clones.

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// The options of submanifest: the action word first, then convert's SRC
// and DEST.
SubmanifestResult parseSubmanifestArgs(cli::Args args) {
  using K = SubmanifestResult::Kind;
  // Filled in while scanning but returned solely when the scan met neither help nor a fault. Both
  // of those hand back a different result, so a caller cannot act on half-read options.
  SubmanifestResult res;
  SubmanifestArgs& a = res.args;
  cli::FirstFault<K> fault;
  bool help = false;
  // Needed apart from the action itself, whose default is already show: it tells an action that
  // was typed from one that was assumed, and so keeps a second action word from replacing the
  // first.
  bool have_action = false;
  unsigned convert_operands = 0;
  auto operand = [&](std::string_view w) {
    if (!have_action) {
      static constexpr std::pair<std::string_view, SubmanifestAction> actions[] = {
          {"show", SubmanifestAction::show},       {"enable", SubmanifestAction::enable},
          {"disable", SubmanifestAction::disable}, {"retune", SubmanifestAction::retune},
          {"analyze", SubmanifestAction::analyze}, {"convert", SubmanifestAction::convert}};
      // An exact match settles the action and accepts the word. Running off the end of the table
      // refuses it, so an operand put before the action, as in "SRC convert", is a fault.
      for (auto& [name, act] : actions) {
        if (name == w) {
          a.action = act;
          have_action = true;
          return true;
        }
      }
      return false;
    }
    // The counter decides which slot a word fills. In "convert A B C", A goes to the source, B to
    // the destination, and C is refused because two are already taken. The other actions refuse an
    // operand straight away.
    if (a.action == SubmanifestAction::convert && convert_operands < 2) {
      (convert_operands++ == 0 ? a.src : a.dest) = w;
      return true;
    }
    return false;
  };
  // A tag rather than a variable. Giving --k an integer as its target, where the other options
  // point at the place to store, sends its value to the take callback for checking, and lets the
  // missing callback recognise the option.
  enum : int { kK };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help},
      {"--k", std::nullopt, kK, cli::Takes::next},
      {"--names", std::nullopt, &a.names_path},
      {"--replay-all", std::nullopt, &a.replay_all},
  };
  cli::scanOptions(args, table,
                   {.fault = fault,
                    .operand = operand,
                    .take =
                        [&](const cli::FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                          auto n = textutil::parseUnsigned(*v, true);
                          // The bound is that of the one-byte field: 256 would be stored as 0,
                          // which the settings read as not pinned. Values such as 0 or 13 get past
                          // this test and are left to the range checks of the actions.
                          if (!n || *n > 255)
                            fault(K::bad_k, *v);
                          else
                            a.k = static_cast<uint8_t>(*n);
                        },
                    .missing =
                        [&](const cli::FlagSpec& s, std::string_view w) {
                          // The target's type tells the two value-taking options apart. A missing
                          // value for --k is reported as a bad k, so the missing_value kind is
                          // left to stand for --names alone, and the verb words its message on
                          // that basis.
                          fault(std::holds_alternative<int>(s.target) ? K::bad_k : K::missing_value, w);
                        }});
  // Answered from a fresh result, so a fault or other options on the same line do not come along.
  // Tested before the fault, which makes help win over it.
  if (help) {
    SubmanifestResult h;
    h.args.help = true;
    return h;
  }
  // The arguments are left at their defaults here; the caller gets the kind of the first fault and
  // the word that caused it.
  if (fault) return SubmanifestResult{*fault.kind, {}, fault.word};
  return res;
}

using namespace yot::commit;

namespace {

namespace sm = repository::submanifest;
using cli::Exit;

constexpr std::string_view kPre = "yot submanifest: ";

// Printed at the end of both show and enable, the two places where a user sees or turns on the
// settings.
constexpr std::string_view kScope =
    "\n"
    "scope: a CLONE adopts these settings from its origin (§6.3 project scope, over\n"
    "the sync §9.3 configuration exchange), so a fresh clone partitions the way this\n"
    "repository does. An EXISTING repository is not refreshed by a later pull or\n"
    "sync — change it here and on each peer. Repositories pinned differently still\n"
    "exchange artifacts correctly (§6.4) — they just stop sharing sub-manifests.\n";

constexpr std::string_view kWarning =
    "WARNING: enabling sub-manifests makes this repository write tree manifests; from the first one, peers "
    "below Fossil 2.29 will be refused every S-bearing artifact rather than receive a converted or downgraded "
    "one, and disabling the setting later cannot retire the artifacts already written. While this "
    "specification is provisional a repository containing an S-bearing artifact must not be synchronized with "
    "any repository that is not itself a disposable test fixture.\n";

// Largest name file analyze reads.
constexpr uint64_t kNamesCap = uint64_t{1} << 30;

// One decimal for reports, rounded by printf: 12.34 gives "12.3". The bounded write cuts an
// extreme value short instead of overrunning the buffer.
std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The file set of the current check-in of `repo` (null when it could not
// be opened), copied into `arena`; with `fallback_tip` and no current
// check-in (a bare store), the tip's.
std::optional<std::vector<artifact::FCard>> submanifestNamesOf(cli::Arena& arena, repository::Repository* repo_or_null,
                                                               bool fallback_tip, cli::Streams& s) {
  // Takes null for a repository that failed to open, so callers can pass the outcome of an open
  // straight in and have the failure reported here.
  if (!repo_or_null) {
    s.err << kPre << "cannot read the repository\n";
    return std::nullopt;
  }
  repository::Repository& repo = *repo_or_null;
  std::optional<repository::Repository::Rid> rid = repo.currentCheckoutRid();
  // Analyze asks for this fallback because it may be pointed at a bare store. Enable does not, so
  // a pin is not chosen from a check-in the user has not opened. The notice goes to the output, as
  // part of the report, and a failing lookup falls through to the error below.
  if (!rid && fallback_tip) {
    if (auto tip = repo.resolve("tip")) {
      s.out << "no checkout open — analyzing the tip check-in's file set\n";
      rid = *tip;
    }
  }
  if (!rid) {
    s.err << kPre << "no check-in is open, so there is no file set to work from\n";
    return std::nullopt;
  }
  auto list = repo.files(*rid);
  // Two failures are folded here: the lookup itself may fail, or it may succeed and hold a null
  // list.
  if (!list || !*list) {
    s.err << kPre << "cannot read the current check-in\n";
    return std::nullopt;
  }
  std::vector<artifact::FCard> out;
  auto walk = (*list)->iterator();
  // The text fields of a card are views, so copying the card alone would leave them pointing into
  // the file list, which is local to this function. Their text is moved to the caller's arena and
  // the views redirected there. The returned cards are therefore good for as long as that arena
  // lives.
  while (auto c = walk.next()) {
    artifact::FCard card = *c;
    card.filename = arena.keep(std::string(c->filename));
    if (c->hash) card.hash = arena.keep(std::string(*c->hash));
    if (c->perm) card.perm = arena.keep(std::string(*c->perm));
    if (c->old_name) card.old_name = arena.keep(std::string(*c->old_name));
    out.push_back(card);
  }
  return out;
}

// The repository of the checkout, its history as the cache holds it.
bool openCached(repository::Repository& repo, const cli::Root& root) {
  // The false lets the history come from the cache. That is enough for the file set of the current
  // check-in, but not for a replay, which goes through openForReplay.
  return repo.open(root.dir.get(), false, repocache::LoadMode::full, root.store_at).has_value();
}

// The cost shape of the current check-in's file set in `repo` (null when
// it could not be opened); none, silently, when anything fails or no
// check-in is current.
std::optional<CostShape> submanifestSettledShapeOf(repository::Repository* repo_or_null) {
  // The steps below give up without a word because the shape is a by-product: enable and retune go
  // on to write their settings whether or not there is one.
  if (!repo_or_null) return std::nullopt;
  repository::Repository& repo = *repo_or_null;
  const auto rid = repo.currentCheckoutRid();
  if (!rid) return std::nullopt;
  auto list = repo.files(*rid);
  if (!list || !*list) return std::nullopt;
  // Unlike the name set built for pricing, these cards are copied without an arena. Their views
  // stay good because list is still in scope when the digest is taken; a version that returned the
  // cards would need the copies.
  std::vector<artifact::FCard> cards;
  auto walk = (*list)->iterator();
  while (auto c = walk.next()) cards.push_back(*c);
  return sm::costShapeDigest(cards);
}

// For callers that have no open repository. The repository lives on this stack frame and the shape
// is returned by value, so nothing refers to it afterwards.
std::optional<CostShape> submanifestSettledShape(const cli::Root& root) {
  repository::Repository repo;
  return submanifestSettledShapeOf(openCached(repo, root) ? &repo : nullptr);
}

// Priced as if the hashes were SHA3-256, whatever the cards came from. The names read from a file
// are given made-up hashes of that same length, so both sources are costed alike.
std::array<sm::Cost, 12> submanifestCosts(std::span<const artifact::FCard> files) {
  return sm::costsOfEveryK(files, artifact::HashAlgo::sha3_256);
}

// The repository for a replay, its history derived from the log itself: the
// replay walks the check-ins in the order the derivation records them,
// which a history loaded from the cache does not list.
bool openForReplay(repository::Repository& repo, const cli::Root& root) {
  // The true asks for derivation from the log, the one difference from openCached. It is the
  // slower way in, so it is used just where a replay may follow.
  return repo.open(root.dir.get(), true, repocache::LoadMode::full, root.store_at).has_value();
}

// (got − base) · 100 / base.
double signedPct(uint64_t got, uint64_t base) {
  // Both sides become doubles before the subtraction, because an unsigned difference would wrap
  // whenever got is the smaller: 80 against 100 gives -20. The base is expected to be nonzero;
  // floating division by zero would yield an infinity or a NaN rather than a percentage.
  return (static_cast<double>(got) - static_cast<double>(base)) * 100.0 / static_cast<double>(base);
}

// The k values replayed around an optimum: it and its neighbours in 1..12.
std::vector<uint8_t> armsAround(uint8_t k) {
  // The ends are clipped: 1 gives {1, 2}, 6 gives {5, 6, 7} and 12 gives {11, 12}. The argument is
  // expected to lie in 1..12 already, as no test here would keep 0 or 13 out of the list.
  std::vector<uint8_t> arms;
  if (k > 1) arms.push_back(static_cast<uint8_t>(k - 1));
  arms.push_back(k);
  if (k < 12) arms.push_back(static_cast<uint8_t>(k + 1));
  return arms;
}

// ---- show, enable, disable, retune ---------------------------------------------

Exit submanifestShow(const cli::Root& root, cli::Streams& s) {
  auto cfg = submanifestConfig(root.dir.get(), s.err);
  // No message is added because the error stream was already handed to the reader of the
  // configuration.
  if (!cfg) return Exit::failure;
  const logstore::Config& c = cfg->config;
  s.out << "enable-submanifests: " << (c.enable_submanifests ? "on" : "off") << "\n";
  // Zero is the stored form of "no k pinned", which is why it gets words instead of a number. A
  // real k is widened to unsigned first, so the writer is given a number and not a one-byte
  // character type.
  if (c.submanifest_k != 0)
    s.out << "submanifest-k:       " << unsigned{c.submanifest_k} << "\n";
  else
    s.out << "submanifest-k:       (not pinned)\n";
  s.out << "submanifest-auto-retune: " << (c.submanifest_auto_retune ? "on" : "off") << "\n";
  s.out << "seen-submanifest:    " << (c.seen_submanifest ? "yes (this repository holds S-bearing artifacts)" : "no")
        << "\n";
  // What commits do is worked out from the settings together, not from the switch alone: with the
  // switch on and a pinned k outside 1..12 the answer is still flat manifests, and the line says
  // why.
  const sm::Emission e = sm::emission(sm::Settings::of(c));
  switch (e.tag) {
    case sm::Emission::Tag::off: s.out << "commits emit: flat manifests\n"; break;
    case sm::Emission::Tag::tree:
      s.out << "commits emit: tree manifests, partitioned at k=" << unsigned{e.k} << "\n";
      break;
    case sm::Emission::Tag::out_of_range:
      s.out << "commits emit: flat manifests — sub-manifests: pinned submanifest-k is out of range ("
            << unsigned{e.k} << "; must be 1..12)\n";
      break;
  }
  s.out << kScope;
  return Exit::ok;
}

// The snapshot optimum refined by replaying the last 200 check-ins of
// `repo` (null when it has no history derived for a replay) at it and its
// neighbours; the snapshot itself, silently, when the history cannot be
// replayed or says nothing.
uint8_t submanifestReplayK(repository::Repository* repo, uint8_t snapshot, cli::Writer& out) {
  if (!repo) return snapshot;
  const std::vector<uint8_t> arms = armsAround(snapshot);
  // Preset to an error because the lambda may be cut short. Here an out-of-memory replay is also
  // caught by the return value, and both roads lead back to the snapshot.
  std::expected<sm::Replay, sm::ReplayError> r = std::unexpected(sm::ReplayError::Storage);
  if (!cmd::ranWithinMemory([&] { r = sm::replay(*repo, 200, arms); })) return snapshot;
  // The first replayed commit is counted as bootstrap and kept out of the steady-state figures.
  // With fewer than two commits there is no steady state to compare, so the snapshot stands.
  if (!r || r->commits < 2) return snapshot;
  const auto winner = r->bestArm();
  if (!winner) return snapshot;
  // Printed whenever the replay produced a winner, even one equal to the snapshot, so the user can
  // see that history was consulted. Both values appear side by side for comparison.
  out << "k=" << unsigned{winner->k} << " by replaying " << static_cast<uint64_t>(r->commits)
      << " commits (steady-state materialization " << fixed1(signedPct(winner->steady_full, r->flat_full_steady))
      << "% vs flat; snapshot optimum k=" << unsigned{snapshot} << ").\n";
  return winner->k;
}

// The repository enable selects k from, and analyze reads: opened once,
// for the file set, the replay and the settled shape alike. Its history is derived from the log
// so that the replay can walk it; when that fails, the cache's history
// answers the rest and there is no replay (`replayable` false). Null when
// neither opens.
struct SelectionRepo {
  repository::Repository repo;
  bool opened = false;
  bool replayable = false;
  explicit SelectionRepo(const cli::Root& root) {
    replayable = openForReplay(repo, root);
    // The cached open is tried, on the same object, just when the derivation from the log failed.
    // A repository fit for replay is thus also marked as opened, while opened alone does not
    // promise a replay.
    opened = replayable || openCached(repo, root);
  }
  // The pointers from both accessors lead into this object, so it must stay in place while they
  // are used. Its owners hold it in an optional and build it there with emplace, without moving
  // it.
  repository::Repository* get() { return opened ? &repo : nullptr; }
  repository::Repository* forReplay() { return replayable ? &repo : nullptr; }
};

// The k enable pins when none is pinned and none is given: the snapshot
// optimum of the current check-in's file set. Sets `analyzed` to the number
// of names priced. None after the reason.
std::optional<uint8_t> submanifestSelectK(SelectionRepo& sel, cli::Streams& s, size_t& analyzed) {
  // Declared before the file set because the cards view text held here. Both end with this
  // function, and just the chosen k and the count leave it.
  cli::Arena arena;
  auto files = submanifestNamesOf(arena, sel.get(), false, s);
  // The reason has already been printed by the reader of the file set; this adds the way out,
  // which is to name a k by hand.
  if (!files) {
    s.err << kPre
          << "no file set to select a partition parameter from — pin one explicitly with 'yot submanifest "
             "enable --k N'.\n";
    return std::nullopt;
  }
  if (files->empty()) {
    s.err << kPre << "the current check-in holds no files, so there is nothing to\n"
          << "select a partition parameter from — pin one with 'yot submanifest enable --k N'.\n";
    return std::nullopt;
  }
  const auto costs = submanifestCosts(*files);
  // Empty when no k yields a tree. That is a property of the name set rather than a read failure,
  // so the message names the count and still offers an explicit pin.
  const auto snapshot = sm::best(costs);
  if (!snapshot) {
    s.err << kPre << "no k partitions this repository's " << static_cast<uint64_t>(files->size())
          << " names into a tree (§6.2 step 2),\n"
          << "so no parameter can be selected — pin one with 'yot submanifest enable --k N' if you want one "
             "anyway.\n";
    return std::nullopt;
  }
  // Written after the last test that can fail, so the caller's count stays at zero unless a k
  // really was selected.
  analyzed = files->size();
  return submanifestReplayK(sel.forReplay(), snapshot->k, s.out);
}

// The k comes from the existing pin, else from --k, else from the analysis. The configuration is
// written once, after the checks have passed, so a refusal leaves the settings as they were.
Exit submanifestEnable(const cli::Root& root, std::optional<uint8_t> given, cli::Streams& s) {
  auto cfg = submanifestConfig(root.dir.get(), s.err);
  if (!cfg) return Exit::failure;
  const uint8_t pinned = cfg->config.submanifest_k;
  uint8_t k = 0;
  bool selected = false;
  size_t analyzed = 0;
  // Filled in just when a k has to be selected, since opening with derivation is the costly path.
  // It outlives the selection so that the same repository can supply the settled shape.
  std::optional<SelectionRepo> sel;
  if (pinned != 0) {
    // A pin is not moved from here. With 5 pinned, "--k 7" is refused and pointed to retune, while
    // "--k 5" or no option at all keeps 5 and goes on to turn emission on.
    if (given && *given != pinned) {
      s.err << kPre << "k is already pinned to " << unsigned{pinned}
            << "; changing it is a re-tune — use 'yot submanifest retune --k " << unsigned{*given} << "'\n";
      return Exit::failure;
    }
    k = pinned;
  } else if (given) {
    k = *given;
  } else {
    sel.emplace(root);
    auto chosen = submanifestSelectK(*sel, s, analyzed);
    if (!chosen) return Exit::failure;
    k = *chosen;
    selected = true;
  }
  // Placed after the three sources meet, so it covers them together: a 13 from the command line is
  // stopped here, and so is an unusable pin already stored in the configuration.
  if (!sm::inRange(k)) {
    s.err << kPre << "k must be 1..12 (got " << unsigned{k} << ")\n";
    return Exit::failure;
  }
  // Reuses the repository opened for the selection when there is one, which saves a second load of
  // the history; otherwise one is opened just for the shape.
  const auto shape = sel ? submanifestSettledShapeOf(sel->get()) : submanifestSettledShape(root);
  // The switch, the pin and the settled shape go out in a single call. The success text follows
  // it, so nothing is announced before the write has succeeded.
  if (!submanifestWrite(root.dir.get(), true, k, replaceSettledCostShape(shape), s.err)) return Exit::failure;
  s.out << "enable-submanifests: on (submanifest-k pinned to " << unsigned{k} << ")\n"
        << "existing check-ins stay flat; from the next commit, peers below Fossil 2.29 — every\n"
        << "released fossil — receive nothing new from this repository. To re-mint the whole\n"
        << "history as trees in a new repository: 'yot submanifest convert SRC DEST'.\n";
  // The count is meaningful solely on the selection path. With a pinned or given k nothing was
  // priced and it is still zero.
  if (selected) {
    s.out << "submanifest-k was selected by the §6.3 analysis over this check-in's "
          << static_cast<uint64_t>(analyzed) << " names;\n"
          << "'yot submanifest analyze' shows the full table, 'retune --k N' moves the pin.\n";
  }
  s.out << "\n" << kWarning << kScope;
  return Exit::ok;
}

Exit submanifestDisable(const cli::Root& root, cli::Streams& s) {
  // The switch alone is given a value. With no k passed and the shape marked unchanged, the pin
  // stays for a later enable to find and keep.
  if (!submanifestWrite(root.dir.get(), false, std::nullopt, SettledShapeChange::unchanged(), s.err))
    return Exit::failure;
  s.out << "enable-submanifests: off\n";
  // Read after the write, to learn whether tree manifests already exist. A failure here drops the
  // note but not the success, because emission is already off by then.
  auto cfg = submanifestConfig(root.dir.get(), s.err);
  if (cfg && cfg->config.seen_submanifest) {
    s.out << "note: this repository already holds S-bearing artifacts. Disabling stops new\n"
          << "tree manifests; it cannot retire the existing ones, and peers below Fossil\n"
          << "2.29 are still refused every one of them.\n";
  }
  return Exit::ok;
}

Exit submanifestRetune(const cli::Root& root, std::optional<uint8_t> k, cli::Streams& s) {
  // Unlike enable, this does not fall back to an analysis: a re-tune makes the next commit rewrite
  // its leaves, so the value has to come from the user.
  if (!k) {
    s.err << kPre << "retune needs an explicit value: 'yot submanifest retune --k N'.\n"
          << "A re-tune is always manual; run 'yot submanifest analyze' first if you want the analyzed optimum.\n";
    return Exit::failure;
  }
  if (!sm::inRange(*k)) {
    s.err << kPre << "k must be 1..12 (got " << unsigned{*k} << ")\n";
    return Exit::failure;
  }
  auto cfg = submanifestConfig(root.dir.get(), s.err);
  if (!cfg) return Exit::failure;
  const uint8_t old = cfg->config.submanifest_k;
  // Compared before the repository is opened or anything is written, so repeating the same retune
  // costs one read of the configuration. With nothing pinned the old value is 0, which differs
  // from every k that passed the range test, and the retune sets a first pin.
  if (old == *k) {
    s.out << "submanifest-k: already " << unsigned{*k} << " — nothing to do\n";
    return Exit::ok;
  }
  const auto shape = submanifestSettledShape(root);
  if (!submanifestWrite(root.dir.get(), std::nullopt, *k, replaceSettledCostShape(shape), s.err))
    return Exit::failure;
  s.out << "submanifest-k: " << unsigned{old} << " -> " << unsigned{*k} << "\n";
  // The configuration was read before the write, but the write passed no value for the switch, so
  // the copy is still right about it. With emission off no rewrite is coming and the note is left
  // out.
  if (cfg->config.enable_submanifests) s.out << kRetuneNote;
  return Exit::ok;
}

// ---- analyze ----------------------------------------------------------------------

// The name list of a file: one name per non-empty line (a carriage return
// before the line feed dropped), each with a synthetic hash of SHA3-256
// length whose first eight bytes count the lines. None after the reason.
std::optional<std::vector<artifact::FCard>> submanifestNamesFromFile(cli::Arena& arena, std::string_view path,
                                                                     cli::Writer& err) {
  // The path is taken relative to the current directory, and the size is capped at 2^30 bytes. A
  // file that cannot be read in full under that cap ends in the one message below.
  auto text = io::readFileAt(io::cwd, std::string(path), kNamesCap);
  if (!text) {
    err << kPre << "cannot read '" << path << "'\n";
    return std::nullopt;
  }
  std::vector<artifact::FCard> cards;
  uint64_t line = 0;
  for (textutil::Lines lines(*text); auto raw = lines.next();) {
    const std::string_view name = textutil::withoutTrailingCr(*raw);
    // Skipped ahead of the counter, so blank lines neither become names nor use up a number.
    if (name.empty()) continue;
    ++line;
    std::string hash(64, '0');
    for (int i = 0; i < 8; ++i) {
      const unsigned byte = (line >> (8 * i)) & 0xff;
      hash[2 * i] = digest::hexDigit(byte >> 4);
      hash[2 * i + 1] = digest::hexDigit(byte);
    }
    artifact::FCard c;
    // The name is a view into the file's text, which is freed when this function returns, so it is
    // copied to the arena along with the hash.
    c.filename = arena.keep(std::string(name));
    c.hash = arena.keep(std::move(hash));
    c.mode = artifact::FileMode::regular;
    // Comparing neighbours is enough to prove the order of the whole list. Equal names fail too,
    // because zero counts as a fault. The order is by bytes, so "a.c" followed by "B.c" is
    // refused: B is 0x42 and a is 0x61.
    if (!cards.empty() && artifact::compareBytes(cards.back().filename, c.filename) >= 0) {
      err << kPre << "'" << c.filename << "' is not in canonical order after '" << cards.back().filename
          << "' (the name list must be sorted, with no duplicates)\n";
      return std::nullopt;
    }
    cards.push_back(c);
  }
  return cards;
}

// The replay report of analyze.
void renderReplay(const sm::Replay& r, cli::Writer& out) {
  const uint64_t c = r.commits;
  // One commit is all bootstrap and has no later commits to average, and the divisions below rely
  // on a count of at least two.
  if (c < 2) {
    out << "\nreplay: only " << c
        << " replayable commit(s) — too little history to measure; not evidence either way.\n";
    return;
  }
  out << "\nreplayed over the last " << c << " commits (this repository's own history):\n"
      << "flat (actual):   store " << r.flat_store << " bytes, full-form " << r.flat_full << " bytes\n";
  char buf[128];
  for (const sm::ReplayArm& arm : r.arms) {
    std::snprintf(buf, sizeof buf, "k=%-2u", unsigned{arm.k});
    out << std::string_view(buf);
    // An arm that built no tree cost the same as flat by construction, so percentages for it would
    // look like a measurement. It gets a sentence instead.
    if (arm.all_flat) {
      out << "  every replayed commit built flat (§6.2 step 2) — no evidence at this k\n";
      continue;
    }
    std::snprintf(buf, sizeof buf, "  steady state: full-form %6.1f%%, store %6.1f%%; bootstrap ",
                  signedPct(arm.steady_full, r.flat_full_steady), signedPct(arm.steady_store, r.flat_store_steady));
    out << std::string_view(buf) << arm.bootstrap_store << " bytes";
    // Signed: the arm may cost less at bootstrap than the flat first commit,
    // or more per later commit.
    const int64_t extra =
        static_cast<int64_t>(arm.bootstrap_store) - static_cast<int64_t>(r.flat_store - r.flat_store_steady);
    const int64_t saving = static_cast<int64_t>(r.flat_store_steady) - static_cast<int64_t>(arm.steady_store);
    const auto later = static_cast<int64_t>(c - 1);
    // Extra is what the arm spends at bootstrap beyond the flat first commit; saving is what it
    // wins back later. With 100 commits, extra 4000 and saving 7920, later is 99, each commit
    // saves 80 bytes and the answer is 4000 / 80 + 1 = 51. Requiring saving to reach later keeps
    // that quotient at 1 or more, so nothing divides by zero. An arm with no extra cost, or saving
    // under a byte per commit, prints no breakeven.
    if (saving <= 0)
      out << ", breakeven: never on store bytes";
    else if (extra > 0 && saving >= later)
      out << ", breakeven ~" << extra / (saving / later) + 1 << " commits";
    out << "\n";
  }
  const auto best = r.bestArm();
  if (!best) return;
  // The verdict rests on full-form bytes, not on the store bytes listed above. A tie goes to flat,
  // since an equal cost gives no reason to switch formats.
  if (best->steady_full >= r.flat_full_steady) {
    out << "verdict: no replayed k beat the flat arm's steady-state full-form cost over\n"
        << "this window — this churn pattern favors flat manifests.\n";
    return;
  }
  out << "verdict: k=" << unsigned{best->k} << " — steady-state full-form "
      << fixed1(signedPct(best->steady_full, r.flat_full_steady)) << "% vs flat over this window.\n";
  if (r.insideDesignEnvelope()) {
    // Integer division, so the average is rounded down: 1535 bytes is shown as 1 KB.
    out << "note: flat materialization averages " << r.flatFullSteadyPerCommit() / 1024
        << " KB/commit — inside the format's design\n"
        << "envelope, so the absolute saving is small; the real decision is the permanent\n"
        << "compatibility spend, and that one is yours.\n";
  }
}

// The replay section of analyze: the last 200 check-ins of `repo` (null
// when it has no history derived for a replay; all of them with
// `replay_all`) at the optimum and its neighbours.
void submanifestReplaySection(repository::Repository* repo, uint8_t optimum, bool replay_all, cli::Writer& out) {
  // SIZE_MAX stands for no limit, as no history can hold that many check-ins.
  const size_t window = replay_all ? SIZE_MAX : 200;
  if (!repo) {
    out << "\nreplay: cannot open the repository — skipped.\n";
    return;
  }
  const std::vector<uint8_t> arms = armsAround(optimum);
  // Preset to an error so that running out of memory, which leaves it untouched, ends in the same
  // skipped message as a failed read. That is why the result of the wrapper can be ignored on the
  // next line.
  std::expected<sm::Replay, sm::ReplayError> r = std::unexpected(sm::ReplayError::Storage);
  (void)cmd::ranWithinMemory([&] { r = sm::replay(*repo, window, arms); });
  // A replay that fails costs the report this section and nothing more; the table is already out
  // and the verb still succeeds.
  if (!r) {
    out << "\nreplay: failed reading history — skipped.\n";
    return;
  }
  renderReplay(*r, out);
}

// Prices the name set at the twelve k values, prints the table and the optimum, then replays
// history around that optimum when there is a repository to replay. It writes no settings.
Exit submanifestAnalyze(const cli::Root& root, std::optional<std::string_view> names_path, bool replay_all,
                        cli::Streams& s) {
  // Holds the text that the cards view, for either source, and so is declared before them.
  cli::Arena arena;
  std::optional<std::vector<artifact::FCard>> files;
  // Without --names the checkout's repository gives the file set and the
  // replay from one open.
  std::optional<SelectionRepo> sel;
  if (!names_path) sel.emplace(root);
  // The repository is dereferenced on the second branch alone, which is the case where it was just
  // filled in.
  files = names_path ? submanifestNamesFromFile(arena, *names_path, s.err)
                     : submanifestNamesOf(arena, sel->get(), true, s);
  if (!files) {
    if (!names_path) s.err << kPre << "analyze a name list instead with '--names PATH'\n";
    return Exit::failure;
  }
  // Stopped here because the table and the logarithm in the prediction have no meaning for zero
  // names.
  if (files->empty()) {
    s.err << kPre << "the name set is empty — nothing to analyze\n";
    return Exit::failure;
  }
  const uint64_t n = files->size();
  s.out << "names: " << n << "\n\n"
        << "  k   leaves  depth   S-bytes  wmean-leaf     total   flat-F-bytes\n";
  std::array<sm::Cost, 12> costs;
  costs = submanifestCosts(*files);
  char row[256];
  for (const sm::Cost& c : costs) {
    // At such a k the set does not split into a tree, so the tree columns are replaced by a note.
    // The flat size is still printed, since it is the figure the other rows are compared with.
    if (c.flat) {
      std::snprintf(row, sizeof row, "%3u   %s   %12zu\n", unsigned{c.k}, " (flat: fewer than two groups, §6.2 step 2)",
                    c.flat_bytes);
    } else {
      std::snprintf(row, sizeof row, "%3u   %6zu  %5zu  %8zu  %10.1f  %8.1f   %12zu\n", unsigned{c.k}, c.leaves,
                    c.heights, c.s_bytes, c.weighted_mean_leaf_bytes, c.total, c.flat_bytes);
    }
    s.out << std::string_view(row);
  }
  if (names_path) {
    s.out << "\nreplay: unavailable with --names — a name list carries no commit history,\n"
          << "and history is what decides whether enabling pays (see 'yot submanifest --help').\n";
  }
  // No optimum is an answer, not a failure: the table stands, the replay is skipped for want of a
  // k to centre on, and the exit status is success.
  const auto winner = sm::best(costs);
  if (!winner) {
    s.out << "\nno k partitions this name set into a tree (§6.2 step 2) — commits stay flat at every k.\n";
    return Exit::ok;
  }
  // The prediction gives a quick check on the measured optimum. For 4096 names the base-2
  // logarithm is 12, so it prints 6.0.
  s.out << "\nanalyzed optimum: k=" << unsigned{winner->k} << " (objective " << fixed1(winner->total) << ")\n"
        << "§6.5 prediction:  ~" << fixed1(sm::predictedK(files->size())) << " (half the base-2 log of " << n
        << " names)\n";
  // Empty when the names came from a file, a case already explained above the optimum. A
  // repository that opened from the cache alone passes null here and is reported as skipped.
  if (sel) submanifestReplaySection(sel->forReplay(), winner->k, replay_all, s.out);
  s.out << "\nAdvisory only — any pinned k yields conforming artifacts (§6.3). Nothing was\n"
        << "changed; move the pin with 'yot submanifest retune --k N' (§6.4, manual only).\n";
  return Exit::ok;
}

}  // namespace

// Judges the words first and looks for the repository last, so help and wrong usage are answered
// without one.
static cli::Exit submanifestVerb(cli::Args args, cli::Streams& s, std::optional<std::string_view> repo_override) {
  const SubmanifestResult parsed = parseSubmanifestArgs(args);
  const SubmanifestArgs& a = parsed.args;
  if (a.help) {
    s.out << kSubmanifestHelp;
    return Exit::ok;
  }
  switch (parsed.kind) {
    case SubmanifestResult::Kind::ok: break;
    case SubmanifestResult::Kind::unknown_option:
      return cli::usageError(s.err, "submanifest", cli::UsageKind::unknown_option, parsed.word);
    case SubmanifestResult::Kind::extra_argument:
      return cli::usageError(s.err, "submanifest", cli::UsageKind::extra_argument, parsed.word);
    // Covers a value that is not a number, one above 255, and a --k with nothing after it. In that
    // last case the quoted word is the one the scanner reported.
    case SubmanifestResult::Kind::bad_k:
      s.err << kPre << "--k wants an integer 1..12 (got '" << parsed.word << "')\n"
            << "try 'yot submanifest --help'\n";
      return Exit::usage;
    case SubmanifestResult::Kind::missing_value:
      s.err << kPre << "--names wants a path\ntry 'yot submanifest --help'\n";
      return Exit::usage;
  }
  const bool analyze = a.action == SubmanifestAction::analyze;
  // The other actions read or write the settings of the checkout's own repository, so an override
  // is refused outright rather than ignored.
  if (repo_override && !analyze) {
    s.err << kPre << "-R/--repo works with 'analyze' only; settings live in the repository the checkout names\n";
    return Exit::failure;
  }
  if (a.replay_all && !analyze) {
    s.err << kPre << "--replay-all is an 'analyze' option\n";
    return Exit::usage;
  }
  std::optional<cli::Root> root = cli::resolveRoot(repo_override);
  if (!root) return cmd::reportNoRoot(s.err, "submanifest", repo_override);
  switch (a.action) {
    case SubmanifestAction::show: return submanifestShow(*root, s);
    case SubmanifestAction::enable: return submanifestEnable(*root, a.k, s);
    case SubmanifestAction::disable: return submanifestDisable(*root, s);
    case SubmanifestAction::retune: return submanifestRetune(*root, a.k, s);
    case SubmanifestAction::analyze: return submanifestAnalyze(*root, a.names_path, a.replay_all, s);
    case SubmanifestAction::convert: break;  // the dispatcher hands convert to the re-mint
  }
  return Exit::ok;
}

// The submanifest verb, with its "convert" action routed to the re-mint
// import before the verb itself sees it.
cli::Exit runSubmanifest(cli::Args args, cli::Streams& s, const cli::Ambient& amb) {
  auto r = parseSubmanifestArgs(args);
  // Faults and help are sent on as well, even when convert was typed, because the verb holds the
  // messages for them. It is given the raw words and parses them again, reaching the same result.
  if (r.kind != SubmanifestResult::Kind::ok || r.args.help ||
      r.args.action != SubmanifestAction::convert)
    return submanifestVerb(args, s, amb.repo());
  // The source is tested first: operands fill in order, so with no source there is no destination
  // either, and the message asks for both.
  if (!r.args.src) {
    s.err << "yot submanifest convert: wants SRC (a flat yot store) and DEST (a directory to "
             "create)\ntry 'yot submanifest --help'\n";
    return Exit::usage;
  }
  if (!r.args.dest) {
    s.err << "yot submanifest convert: wants DEST, the directory to create\n"
             "try 'yot submanifest --help'\n";
    return Exit::usage;
  }
  // The shared parser accepts these options with any action, so convert has to refuse them itself
  // before anything is created.
  if (r.args.names_path || r.args.replay_all) {
    s.err << "yot submanifest convert: --names and --replay-all are 'analyze' options\n";
    return Exit::usage;
  }
  // The k is handed over as parsed, empty when --k was not given, and without a range test on this
  // path.
  return fossil::fossil_import_cli::runSubmanifestImport(*r.args.src, *r.args.dest, r.args.k,
                                                         "submanifest convert", s, amb,
                                                         foreign::fossilSyncVerbs());
}

}  // namespace yot::cmd::trees
