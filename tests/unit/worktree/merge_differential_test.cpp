// The probe and the real merge over generated histories: small seeded
// random histories of two branches from one root, with edits, renames (whose
// cards carry yot's "w" beside the old name), mode changes and links. The
// probe's verdict must be the merge's outcome, the merge must apply, and the
// files it writes must have the mode the three-way rule gives.
#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <random>

#include "base/textutil.hpp"
#include "model/repository_fixture.hpp"
#include "workspace/cone.hpp"
#include "workspace/checkout.hpp"
#include "worktree/merge.hpp"
#include "worktree/update.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot::merge {
namespace {

namespace rt = repository::testing;
using artifact::FileMode;

struct File {
  std::string bytes;
  FileMode mode = FileMode::regular;
  std::optional<std::string> old_name;  // set on the check-in that renamed it
};
using Tree = std::map<std::string, File>;

const std::vector<std::string> kPaths = {"a", "b", "c", "d", "e"};

std::string permToken(const File& f) {
  switch (f.mode) {
    case FileMode::executable: return "x";
    case FileMode::symlink: return "l";
    case FileMode::regular: break;
  }
  // A renamed regular file carries "w" so that the old name has its place.
  return f.old_name ? "w" : "";
}

class History {
 public:
  explicit History(uint32_t seed) : rng_(seed) {}

  // Stores a check-in of `tree` on `parent` and returns its name; the old
  // names of the tree are consumed.
  std::string commit(Tree& tree, const std::optional<std::string>& parent) {
    std::string t = "C c" + std::to_string(minute_) + "\n";
    t += "D " + rt::stamp(minute_++) + "\n";
    std::vector<std::string> blobs;
    for (auto& [path, f] : tree) {
      blobs.push_back(f.bytes);
      t += "F " + path + " " + rt::sha3hex(f.bytes);
      const std::string perm = permToken(f);
      if (!perm.empty()) t += " " + perm;
      if (f.old_name) t += " " + *f.old_name;
      t += "\n";
      f.old_name.reset();
    }
    if (parent) t += "P " + *parent + "\n";
    t += "U u\n";
    artifact::appendZCard(t);
    store.append(blobs);
    return store.put(t);
  }

  Tree root() {
    Tree t;
    for (const std::string& p : kPaths)
      if (pick(3) != 0) t[p] = freshFile();
    return t;
  }

  // One to three random changes to `tree`.
  void change(Tree& tree) {
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      const std::string& path = kPaths[pick(kPaths.size())];
      auto it = tree.find(path);
      if (it == tree.end()) {
        tree[path] = freshFile();
        continue;
      }
      File& f = it->second;
      switch (pick(6)) {
        case 0:  // edit one line (or retarget a link)
          if (f.mode == FileMode::symlink) f.bytes = "t" + std::to_string(pick(3));
          else editLine(f.bytes);
          break;
        case 1:  // flip the execute bit
          if (f.mode != FileMode::symlink)
            f.mode = f.mode == FileMode::regular ? FileMode::executable : FileMode::regular;
          break;
        case 2:  // become a link, or a file again
          if (f.mode == FileMode::symlink) f = freshFile();
          else f = File{"t" + std::to_string(pick(3)), FileMode::symlink, std::nullopt};
          break;
        case 3: tree.erase(it); break;
        case 4: {  // rename onto a free path, if there is one
          std::string to;
          for (size_t k = 0, start = pick(kPaths.size()); k < kPaths.size() && to.empty(); ++k)
            if (!tree.contains(kPaths[(start + k) % kPaths.size()])) to = kPaths[(start + k) % kPaths.size()];
          if (to.empty()) break;
          File moved = f;
          moved.old_name = path;
          tree.erase(it);
          tree[to] = std::move(moved);
          break;
        }
        default:  // edit and flip together
          if (f.mode != FileMode::symlink) {
            editLine(f.bytes);
            f.mode = f.mode == FileMode::regular ? FileMode::executable : FileMode::regular;
          }
          break;
      }
    }
  }

  rt::Repo store;

 private:
  int pick(size_t n) { return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng_)); }
  File freshFile() {
    std::string s;
    for (int i = 0; i < 6; ++i) s += "l" + std::to_string(i) + "\n";
    editLine(s);
    return File{s, pick(3) == 0 ? FileMode::executable : FileMode::regular, std::nullopt};
  }
  void editLine(std::string& text) {
    std::vector<std::string> lines;
    for (auto it = textutil::Lines(text); auto l = it.next();) lines.emplace_back(*l);
    lines[pick(lines.size())] = "e" + std::to_string(pick(4));
    text.clear();
    for (const auto& l : lines) text += l + "\n";
  }
  std::mt19937 rng_;
  int minute_ = 0;
};

// The tree as the test's own model says a decided path ends up: content by
// names, the mode three-way, a link only for a side that is one.
std::optional<File> decided(const std::optional<File>& b, const std::optional<File>& c, const std::optional<File>& o) {
  auto same = [](const std::optional<File>& x, const std::optional<File>& y) {
    if (!x || !y) return !x && !y;
    return x->bytes == y->bytes;
  };
  std::optional<File> result;
  bool from_current = true;
  if (same(o, c) || same(o, b)) result = c;
  else {
    result = o;
    from_current = false;
  }
  if (!result) return std::nullopt;
  FileMode mode = result->mode;
  if (c && o) mode = (b && c->mode == b->mode) ? o->mode : c->mode;
  const FileMode source = from_current ? c->mode : o->mode;
  if (mode == FileMode::symlink && source != FileMode::symlink) mode = FileMode::regular;
  return File{result->bytes, mode, std::nullopt};
}

std::string shown(const File& f) {
  switch (f.mode) {
    case FileMode::symlink: return "link:" + f.bytes;
    case FileMode::executable: return "exec:" + f.bytes;
    case FileMode::regular: break;
  }
  return "file:" + f.bytes;
}

std::optional<File> at(const Tree& t, const std::string& p) {
  auto it = t.find(p);
  return it == t.end() ? std::nullopt : std::optional<File>(it->second);
}

TEST(MergeDifferential, ProbeAgreesWithTheMergeOnGeneratedHistories) {
  int conflicted = 0, clean = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    History h(seed);
    Tree base = h.root();
    const std::string root = h.commit(base, std::nullopt);
    Tree ours = base, theirs = base;
    std::string tip_ours = root, tip_theirs = root;
    // One or two check-ins a side: a tip that renamed carries "w".
    for (int i = 0; i < 1 + int(seed % 2); ++i) {
      h.change(ours);
      tip_ours = h.commit(ours, tip_ours);
    }
    for (int i = 0; i < 1 + int(seed / 2 % 2); ++i) {
      h.change(theirs);
      tip_theirs = h.commit(theirs, tip_theirs);
    }

    repository::Repository repo;
    ASSERT_TRUE(repo.open(h.store.fd(), false, repocache::LoadMode::full, checkout::StoreAt::here));
    const Rid current = repo.lookup(tip_ours).value(), other = repo.lookup(tip_theirs).value();
    const auto merge_base = repo.state().mergeBaseOf(current, other);
    ASSERT_TRUE(merge_base);

    auto probe = probeMergeability(repo, current, other);
    ASSERT_TRUE(probe.has_value());
    auto computed = computeMerge(repo, merge_base, current, other, LocalSide{}, nullptr, merge3::Strategy::conflict);
    ASSERT_TRUE(computed.has_value());

    std::vector<std::string> merge_conflicts = computed->conflicts;
    std::sort(merge_conflicts.begin(), merge_conflicts.end());
    if (merge_conflicts.empty()) {
      EXPECT_EQ(probe->verdict.kind, Mergeability::Kind::clean);
      ++clean;
    } else {
      EXPECT_EQ(probe->verdict.kind, Mergeability::Kind::conflicts);
      EXPECT_EQ(probe->verdict.paths, merge_conflicts);
      ++conflicted;
    }

    // Outside a cone that holds only "a", the merge decides on names: the
    // paths changed on both sides are the probe's both-modified ones, and
    // every overlay permission is one the next check-in's cards can hold.
    const std::string_view member = "a";
    auto cone = cone::Cone::init(std::span(&member, 1), {});
    ASSERT_TRUE(cone);
    auto sparse = computeMerge(repo, merge_base, current, other, LocalSide{}, &*cone, merge3::Strategy::conflict);
    ASSERT_TRUE(sparse.has_value());
    std::vector<std::string> outside;
    for (const std::string& p : probe->both_modified)
      if (p != "a") outside.push_back(p);
    EXPECT_EQ(sparse->cross_cone, outside);
    std::map<std::string, const OverlayChange*> overlay;
    for (const OverlayChange& c : sparse->overlay) {
      EXPECT_TRUE(!c.perm || *c.perm == "x" || *c.perm == "l") << c.path << " " << *c.perm;
      overlay[c.path] = &c;
    }
    // Each decided path outside the cone is recorded exactly when it ends
    // up other than the current check-in has it.
    for (const std::string& p : kPaths) {
      if (p == "a" || std::find(outside.begin(), outside.end(), p) != outside.end()) continue;
      const auto c = at(ours, p), want = decided(at(base, p), c, at(theirs, p));
      const auto got = overlay.find(p);
      const bool moves = want ? !c || shown(*want) != shown(*c) : c.has_value();
      ASSERT_EQ(got != overlay.end(), moves) << p;
      if (!moves) continue;
      const OverlayChange& o = *got->second;
      if (!want) {
        EXPECT_FALSE(o.hash) << p;
        continue;
      }
      EXPECT_EQ(o.hash, rt::sha3hex(want->bytes)) << p;
      EXPECT_EQ(o.perm, update::permOfMode(want->mode)) << p;
    }

    // The merge applies over a tree at the current check-in, and each path
    // the names decide ends up as the model says.
    testutil::ScratchDir wt;
    std::vector<std::string> tracked;
    for (const auto& [path, f] : ours) {
      tracked.push_back(path);
      ASSERT_TRUE(update::writePayload(wt.fd(), path, f.bytes, f.mode, false, nullptr, false, nullptr));
    }
    testutil::setCheckout(wt, tip_ours, tracked);
    checkout::CheckoutState next;
    next.version = tip_ours;
    next.branch = "trunk";
    next.merge_parent = tip_theirs;
    auto applied = update::applyMerge(wt.fd(), computed->entries, std::nullopt, next);
    ASSERT_TRUE(applied.has_value()) << update::errorName(applied.error());

    std::map<std::string, std::string> picture;
    testutil::walkTree(wt.fd(), "", picture, [](std::string_view n) { return n == ".yot-checkout"; });
    for (const std::string& p : kPaths) {
      const auto b = at(base, p), c = at(ours, p), o = at(theirs, p);
      const auto got = picture.find(p);
      if (std::find(probe->both_modified.begin(), probe->both_modified.end(), p) != probe->both_modified.end()) {
        // Merged or conflicted text is a file, executable as the rule says.
        if (got == picture.end()) continue;  // deleted by the merge
        EXPECT_FALSE(got->second.starts_with("link:")) << p;
        continue;
      }
      const auto want = decided(b, c, o);
      if (!want) {
        EXPECT_EQ(got, picture.end()) << p;
        continue;
      }
      ASSERT_NE(got, picture.end()) << p;
      EXPECT_EQ(got->second, shown(*want)) << p;
    }
  }
  // The generator reaches both outcomes.
  EXPECT_GT(conflicted, 10);
  EXPECT_GT(clean, 10);
}

TEST(MergeDifferential, ModeMergesThreeWay) {
  using M = FileMode;
  struct Case {
    std::optional<M> base, current, other;
    M want;
  };
  const std::vector<Case> cases = {
      {M::regular, M::regular, M::executable, M::executable},  // only the other side changed it
      {M::regular, M::executable, M::regular, M::executable},  // only this side changed it
      {M::executable, M::regular, M::regular, M::regular},     // both dropped it
      {M::regular, M::executable, M::symlink, M::executable},  // both changed: this side's
      {std::nullopt, M::regular, M::executable, M::regular},   // no base: this side's
      {M::regular, std::nullopt, M::executable, M::executable},
      {M::executable, M::executable, std::nullopt, M::executable},
      {std::nullopt, std::nullopt, std::nullopt, M::regular},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeMode(c.base, c.current, c.other), c.want);
}

}  // namespace
}  // namespace yot::merge
