// The landing fold: header variants, the deciding reply, and the store
// walk (shunned replies, clear-signed openers, many other posts).
#include <gtest/gtest.h>

#include <algorithm>

#include "artifact/artifact.hpp"
#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/sidecar.hpp"
#include "model/forumindex.hpp"
#include "model/repository_fixture.hpp"
#include "records/landing.hpp"
#include "records/records.hpp"
#include "store/logstore.hpp"

namespace yot::landing {
namespace {

using logstore::LogStore;

constexpr std::string_view kLatest = "2026-06-01T00:00:00.999";

Post opener(std::string hash, std::string body, std::string stamp = "2026-01-01T00:00:00.000") {
  return Post{std::move(hash), std::nullopt, "Title", "ann", std::move(stamp), std::move(body)};
}
Post reply(std::string hash, std::string root, std::string body, std::string stamp, std::string author = "rev") {
  return Post{std::move(hash), std::move(root), "", std::move(author), std::move(stamp), std::move(body)};
}

TEST(LandingFold, HeaderVariants) {
  struct Case {
    std::string_view body;
    bool opener;
    std::string_view branch, target, prose;
  } cases[] = {
      {"yot-landing: 1\nbranch: feat\ntarget: trunk\n\nWhy.\n", true, "feat", "trunk", "Why."},
      {"yot-landing: 1\nbranch:  feat \r\ntarget: trunk\n\n\n", true, "feat", "trunk", ""},
      {"yot-landing: 1\nbranch: \tfeat\t\ntarget: trunk\n", true, "\tfeat\t", "trunk", ""},
      {"yot-landing: 1\nbranch: a\ntarget: b\nbranch: c\n\n", true, "c", "b", ""},
      {"yot-landing: 1\nbranch: feat\ntarget: trunk\nowner: me\n\n", false, "", "", ""},
      {"yot-landing: 1\nbranch:feat\ntarget: trunk\n\n", false, "", "", ""},
      {"yot-landing: 1\nbranch: feat\nshort\n\n", false, "", "", ""},
      {"yot-landing: 1\nbranch: feat\n\n", false, "", "", ""},
      {"yot-landing: 1\nbranch: feat\ntarget:  \n\n", false, "", "", ""},
      {"yot-landing: 12\nbranch: feat\ntarget: trunk\n\n", false, "", "", ""},
      {"yot-landing: 1", false, "", "", ""},
      {"Yot-landing: 1\nbranch: feat\ntarget: trunk\n\n", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto h = parseHeader(c.body);
    ASSERT_EQ(h.has_value(), c.opener) << c.body;
    if (!h) continue;
    EXPECT_EQ(h->branch, c.branch) << c.body;
    EXPECT_EQ(h->target, c.target) << c.body;
    EXPECT_EQ(prose(c.body), c.prose) << c.body;
  }
  EXPECT_EQ(prose("no blank line\n"), "");
  EXPECT_EQ(prose("a\n\n  two lines\nhere \n"), "two lines\nhere");
}

TEST(LandingFold, Transitions) {
  EXPECT_EQ(parseTransition("yot-landing-state: rejected\n\nno\n"), State::rejected);
  EXPECT_EQ(parseTransition("yot-landing-state:\taccepted \r\n"), State::accepted);
  EXPECT_EQ(parseTransition("yot-landing-state: open\n"), State::open);
  EXPECT_EQ(parseTransition("yot-landing-state: Rejected\n"), std::nullopt);
  EXPECT_EQ(parseTransition(" yot-landing-state: rejected\n"), std::nullopt);
  EXPECT_EQ(parseTarget("yot-landing-target: release\n"), "release");
  EXPECT_EQ(parseTarget("yot-landing-target:   \n"), std::nullopt);
}

TEST(LandingFold, TheDecidingReply) {
  const std::string id(64, 'a');
  const std::string body = "yot-landing: 1\nbranch: feat\ntarget: trunk\n\nplease\n";
  std::vector<Post> posts = {
      opener(id, body),
      reply(std::string(64, '1'), id, "yot-landing-state: rejected\n\nno\n", "2026-01-02T00:00:00.000"),
      // Equal stamps: the greater hash decides.
      reply(std::string(64, '3'), id, "yot-landing-state: accepted\n\nyes\n", "2026-01-03T00:00:00.000", "b"),
      reply(std::string(64, '2'), id, "yot-landing-state: rejected\n\nno\n", "2026-01-03T00:00:00.000"),
      // Far in the future: ignored.
      reply(std::string(64, '4'), id, "yot-landing-state: rejected\n\nspam\n", "2099-01-01T00:00:00.000"),
      // A reply whose root is another post counts for nothing.
      reply(std::string(64, '5'), std::string(64, '3'), "yot-landing-state: rejected\n\n\n", "2026-02-01T00:00:00"),
      // A blank target is ignored; the last good one wins.
      reply(std::string(64, '6'), id, "yot-landing-target: release\n", "2026-01-04T00:00:00.000", "c"),
      reply(std::string(64, '7'), id, "yot-landing-target:  \n", "2026-01-05T00:00:00.000"),
      reply(std::string(64, '8'), id, "yot-landing-target: later\n", "2099-01-05T00:00:00.000"),
      reply(std::string(64, '9'), id, "just a comment\n", "2026-01-06T00:00:00.000"),
  };
  const auto ls = foldPosts(posts, kLatest);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].state, State::accepted);
  EXPECT_EQ(ls[0].settled_by, std::string(64, '3'));
  EXPECT_EQ(ls[0].settled_author, "b");
  EXPECT_EQ(ls[0].target, "release");
  EXPECT_EQ(ls[0].retarget_author, "c");
  EXPECT_EQ(ls[0].prose, "please");
  EXPECT_EQ(label(ls[0].state), "accepted");
}

TEST(LandingFold, Stacks) {
  std::vector<Landing> ls(3);
  const char* rows[3][3] = {{"aaa1", "base", "trunk"}, {"bbb1", "mid", "base"}, {"ccc1", "top", "mid"}};
  for (size_t i = 0; i < 3; ++i) {
    ls[i].id = rows[i][0];
    ls[i].branch = rows[i][1];
    ls[i].target = rows[i][2];
  }
  EXPECT_EQ(baseOf(ls, ls[2]), &ls[1]);
  EXPECT_EQ(stackDepth(ls, ls[2]), 2u);
  EXPECT_EQ(stackDepth(ls, ls[0]), 0u);
  EXPECT_EQ(stackedOn(ls, "base").size(), 1u);
  EXPECT_TRUE(cycleThrough(ls, "base", "top"));
  EXPECT_FALSE(cycleThrough(ls, "top", "trunk"));
  EXPECT_EQ(pick(ls, "bbb"), &ls[1]);
  EXPECT_EQ(pick(ls, ""), nullptr);
  ls[1].state = State::rejected;
  EXPECT_EQ(baseOf(ls, ls[2]), nullptr);
}

// ---- the store walk ---------------------------------------------------------------

struct TempDir {
  std::string path = "/tmp/yot-landing-" + io::randomHex(12);
  io::Fd fd;
  TempDir() {
    EXPECT_TRUE(io::mkdirAt(io::cwd, path, 0700));
    fd = io::openAt(io::cwd, path, io::directory).value();
  }
  ~TempDir() { (void)io::removeTreeAt(io::cwd, path); }
};

// A forum post; a reply answers its root unless `replied` names another.
std::string forum(std::optional<std::string> title, std::optional<std::string> root, std::string body,
                  std::string stamp = "2026-01-01T00:00:00.000", std::optional<std::string> replied = std::nullopt) {
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::forum;
  m.d = artifact::DCard{m.keep(stamp)};
  if (root) {
    m.g = artifact::GCard{m.keep(*root)};
    m.i = artifact::ICard{m.keep(replied.value_or(*root))};
  }
  if (title) m.h = artifact::HCard{m.keep(*title)};
  m.u = artifact::UCard{"ann"};
  m.w = m.keep(body);
  return artifact::create(m);
}

TEST(LandingFold, StoreWalk) {
  TempDir d;
  const std::string signed_opener = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" +
                                    forum("Signed", std::nullopt, "yot-landing: 1\nbranch: s\ntarget: trunk\n\n\n") +
                                    "-----BEGIN PGP SIGNATURE-----\nxx\n-----END PGP SIGNATURE-----\n";
  const std::string signed_id = digest::hex(digest::Algo::sha3_256, signed_opener);
  const std::string plain = forum("Plain", std::nullopt, "yot-landing: 1\nbranch: p\ntarget: trunk\n\n\n");
  const std::string plain_id = digest::hex(digest::Algo::sha3_256, plain);
  const std::string spam = forum(std::nullopt, plain_id, "yot-landing-state: rejected\n\nspam\n", "2026-01-02T00:00:00");
  {
    auto f = logstore::openStoreFileAppend(d.fd.get(), ".yot", true).value();
    LogStore s = LogStore::open(f.storage, 2).value();
    auto put = [&](const std::string& a) { ASSERT_TRUE(s.put(digest::raw(digest::Algo::sha3_256, a), a)); };
    put(signed_opener);
    put(plain);
    put(spam);
    // Forum posts of other threads, past any cap a walk might have.
    const std::string other_root(64, 'e');
    std::string chat = forum(std::nullopt, other_root, "chat 00000\n");
    const size_t at = chat.find("chat ") + 5;
    for (int i = 0; i < 40000; ++i) {
      const std::string n = std::to_string(100000 + i).substr(1);
      chat.replace(at, 5, n);
      chat.replace(chat.size() - 33, 32, artifact::selfChecksum(std::string_view(chat).substr(0, chat.size() - 35)));
      put(chat);
    }
    put(forum(std::nullopt, signed_id, "yot-landing-state: accepted\n\nlanded\n", "2026-01-03T00:00:00"));
    ASSERT_TRUE(s.commit());
    ASSERT_TRUE(s.putShun(digest::raw(digest::Algo::sha3_256, spam), 0, "spam"));
    ASSERT_TRUE(s.commit());
  }
  auto f = logstore::openStoreFileRead(d.fd.get(), ".yot").value();
  LogStore s = LogStore::openReadOnly(f.storage).value();
  // The fold's clock a week later: every reply is in its past.
  const auto folded = foldStore(s, 1767225600 + 7 * 86400, false);
  ASSERT_EQ(folded.landings.size(), 2u);
  EXPECT_EQ(folded.landings[0].id, signed_id);
  EXPECT_EQ(folded.landings[0].state, State::accepted);
  EXPECT_EQ(folded.landings[1].id, plain_id);
  EXPECT_EQ(folded.landings[1].state, State::open);  // its only state reply was shunned
  EXPECT_EQ(folded.posts.size(), 3u);                 // two openers and the one reply to a landing
}

// Everything a fold hands out, one line per landing and per post.
std::string dumpFold(const Folded& f) {
  std::string out;
  for (const Landing& l : f.landings)
    out += l.id + ' ' + l.branch + ' ' + l.target + ' ' + std::string(label(l.state)) + ' ' + l.settled_by + ' ' +
           l.settled_author + ' ' + l.retarget_author + ' ' + l.title + '|' + l.prose + '\n';
  for (const Post& p : f.posts) out += p.hash + ' ' + p.root.value_or("-") + ' ' + p.stamp + ' ' + p.body + '\n';
  return out;
}

// Passing over the check-ins the history knows leaves the fold as it is:
// a store of check-ins (most stored as deltas), files, wiki and ticket
// records and forum posts, some of them deltas against each other.
TEST(LandingFold, SkippingKnownCheckinsChangesNothing) {
  using repository::testing::Repo;
  Repo r;
  const auto checkins = repository::testing::linear(r, 12);
  std::string wiki = "D 2026-01-01T00:00:00\nL Page\nU ann\nW 6\nhello\n\n";
  artifact::appendZCard(wiki);
  std::string ticket = "D 2026-01-01T00:00:00\nJ status open\nK " + std::string(40, 'a') + "\nU ann\n";
  artifact::appendZCard(ticket);
  const std::string body = "yot-landing: 1\nbranch: feat\ntarget: trunk\n\nA long explanation " +
                           std::string(400, 'x') + "\n";
  const std::string first = forum("First", std::nullopt, body);
  const std::string second = forum("Second", std::nullopt, body + "more\n", "2026-01-01T00:00:01.000");
  const std::string first_id = digest::hex(digest::Algo::sha3_256, first);
  const std::vector<std::string> texts = {
      "file one\n", wiki, ticket, first, second,
      forum(std::nullopt, first_id, "yot-landing-state: rejected\n\nno\n", "2026-01-02T00:00:00"),
      forum(std::nullopt, first_id, "a remark\n", "2026-01-02T00:00:01"),
      forum(std::nullopt, std::string(64, 'e'), "another thread\n"),
  };
  r.append(texts);
  repository::testing::linear(r, 3, 100, checkins.back());

  repository::Repository repo;
  ASSERT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full).has_value());
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  LogStore s = LogStore::openReadOnly(f.storage).value();
  const std::vector<bool> skip = records::checkinEntries(repo, s);
  size_t marked = 0;
  for (logstore::Rid rid = 1; rid <= s.entryCount(); ++rid) {
    const bool is_checkin = rid < skip.size() && skip[rid];
    marked += is_checkin;
    auto bytes = s.content(rid).value();
    ASSERT_TRUE(bytes);
    const bool manifest = bytes->starts_with("C ");
    EXPECT_EQ(is_checkin, manifest) << rid;
  }
  EXPECT_EQ(marked, 15u);
  // The second opener is stored as a delta against the first.
  const auto second_rid = s.lookup(digest::raw(digest::Algo::sha3_256, second));
  ASSERT_TRUE(second_rid);
  EXPECT_EQ(s.kindOf(*second_rid), logstore::FrameKind::delta);

  for (const bool discussion : {false, true}) {
    const std::string whole = dumpFold(foldStore(s, 1767225600 + 7 * 86400, discussion));
    EXPECT_EQ(dumpFold(foldStore(s, 1767225600 + 7 * 86400, discussion, skip)), whole);
    EXPECT_NE(whole.find(first_id), std::string::npos);
  }
}

// Passing over the entries the derivation found to hold no forum post
// leaves the fold as it is, whatever state the member describes: written
// by a full derivation, an older prefix with posts appended after it,
// carried through an extension, under another shun list, damaged, and not
// written by a derivation that skipped frames.
TEST(LandingFold, SkippingNonPostsChangesNothing) {
  using repository::testing::Repo;
  Repo r;
  const auto checkins = repository::testing::linear(r, 6);
  const std::string body = "yot-landing: 1\nbranch: feat\ntarget: trunk\n\nWhy " + std::string(400, 'x') + "\n";
  const std::string first = forum("First", std::nullopt, body);
  const std::string second = forum("Second", std::nullopt, body + "more\n", "2026-01-01T00:00:01.000");
  const std::string first_id = digest::hex(digest::Algo::sha3_256, first);
  // An opener that is also the bytes of a check-in's file.
  const std::string as_file = forum("Filed", std::nullopt, "yot-landing: 1\nbranch: filed\ntarget: trunk\n\n\n");
  const std::string as_file_id = digest::hex(digest::Algo::sha3_256, as_file);
  repository::testing::Ci ci;
  ci.date = repository::testing::stamp(50);
  ci.parents = {checkins.back()};
  ci.files["post.txt"] = as_file_id;
  const std::string spam = forum(std::nullopt, first_id, "yot-landing-state: rejected\n\nspam\n", "2026-01-02T00:00:00");
  const std::string spam_remark = forum(std::nullopt, first_id, "buy now\n", "2026-01-02T00:00:02");
  // A clear-signed opener, replies rooted in capitals, a reply to a reply,
  // a reply under a SHA-1 root and a thread of a later header version.
  const std::string signed_opener =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" +
      forum("Signed", std::nullopt, "yot-landing: 1\nbranch: s\ntarget: trunk\n\nsigned\n") +
      "-----BEGIN PGP SIGNATURE-----\nxx\n-----END PGP SIGNATURE-----\n";
  const std::string signed_id = digest::hex(digest::Algo::sha3_256, signed_opener);
  const auto upper = [](std::string h) {
    std::transform(h.begin(), h.end(), h.begin(), [](char ch) { return std::toupper(ch); });
    return h;
  };
  const std::string remark = forum(std::nullopt, first_id, "a remark\n", "2026-01-02T00:00:01");
  const std::string remark_id = digest::hex(digest::Algo::sha3_256, remark);
  const auto names = r.append(
      {"file one\n", first, second, spam, as_file, repository::testing::checkinText(ci), remark,
       forum(std::nullopt, std::string(64, 'e'), "another thread\n"), spam_remark, signed_opener,
       forum(std::nullopt, upper(first_id), "in capitals\n", "2026-01-02T00:00:03"),
       forum(std::nullopt, first_id, "an answer to the remark\n", "2026-01-02T00:00:04", remark_id),
       forum(std::nullopt, upper(signed_id), "yot-landing-target: feat\n", "2026-01-02T00:00:05"),
       forum(std::nullopt, std::string(40, 'a'), "yot-landing-state: rejected\n", "2026-01-02T00:00:06"),
       forum("Twelve", std::nullopt, "yot-landing: 12\nbranch: t\ntarget: trunk\n\n\n")});
  repository::testing::linear(r, 2, 100, names[5]);

  const int64_t clock = 1767225600 + 7 * 86400;
  const std::vector<std::optional<std::string>> prefixes = {
      std::nullopt, first_id, first_id.substr(0, 12), upper(first_id).substr(0, 12), signed_id.substr(0, 1), "",
      "zz"};
  // Folds the store as it is now with and without the marks the member
  // gives over `repo`'s history, for every prefix of `prefixes` and both
  // modes, with the marks of the posts each fold wants and of every post;
  // `member` tells whether it is in effect (it marks more than the
  // check-ins). Returns the folds without a prefix.
  auto check = [&](const repository::Repository& repo, bool member, const char* what) {
    SCOPED_TRACE(what);
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    LogStore s = LogStore::openReadOnly(f.storage).value();
    const auto marked = [](const std::vector<bool>& v) { return std::count(v.begin(), v.end(), true); };
    const std::vector<bool> skip = records::nonPostEntries(repo, s);
    const std::vector<bool> checkin_marks = records::checkinEntries(repo, s);
    const auto idx = forumindex::load(r.fd(), s);
    EXPECT_EQ(idx.has_value(), member);
    EXPECT_EQ(marked(skip) > marked(checkin_marks), member);
    // Without the discussion the other thread's reply is passed over too.
    EXPECT_EQ(marked(records::nonPostEntries(repo, s, nullptr, wantedBy(false, std::nullopt))) > marked(skip), member);
    std::string out;
    for (const bool discussion : {false, true}) {
      for (const auto& prefix : prefixes) {
        SCOPED_TRACE(prefix.value_or("(every discussion)"));
        const std::string whole = dumpFold(foldStore(s, clock, discussion, {}, nullptr, prefix));
        const auto wanted = wantedBy(discussion, prefix);
        EXPECT_EQ(dumpFold(foldStore(s, clock, discussion, skip, nullptr, prefix)), whole);
        EXPECT_EQ(dumpFold(foldStore(s, clock, discussion, records::nonPostEntries(repo, s, nullptr, wanted),
                                     nullptr, prefix)),
                  whole);
        // The member's marks alone, as a fold over a log the member covers
        // whole uses them.
        std::vector<bool> member_marks;
        if (idx) forumindex::markNonPosts(*idx, s, member_marks, wanted);
        EXPECT_EQ(dumpFold(foldStore(s, clock, discussion, member_marks, nullptr, prefix)), whole);
        if (!prefix) out += whole;
      }
    }
    EXPECT_NE(out.find(as_file_id), std::string::npos);
    EXPECT_NE(out.find(signed_id), std::string::npos);
    return out;
  };
  // The member a fold that reads every entry notes, for the log as it is.
  const auto notedByFold = [&] {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    LogStore s = LogStore::openReadOnly(f.storage).value();
    PostNotes notes;
    (void)foldStore(s, clock, false, {}, &notes);
    EXPECT_TRUE(notes.complete);
    return forumindex::serialize(s, std::move(notes.posts)).value();
  };

  repository::Repository derived;
  ASSERT_TRUE(derived.open(r.fd(), false, repocache::LoadMode::full).has_value());
  EXPECT_EQ(derived.way, repository::Repository::Way::derivation);
  ASSERT_TRUE(r.has("forums"));
  const std::string before = check(derived, true, "derived");
  EXPECT_NE(before.find(" rejected "), std::string::npos);  // the spam decides, until it is shunned
  EXPECT_NE(before.find("buy now"), std::string::npos);
  // The derivation and a fold note every post alike.
  EXPECT_EQ(notedByFold(), r.member("forums"));

  // A member of the first version (offsets only) is no member.
  {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    LogStore s = LogStore::openReadOnly(f.storage).value();
    const auto v2 = forumindex::load(r.fd(), s).value();
    std::string v1;
    sidecar::begin(v1, "yotF", 1);
    logstore::putLogKey(v1, v2.key);
    bytes::putLe(v1, logstore::shunFingerprint(s.shun_entries), 4);
    bytes::putLe(v1, v2.posts.size(), 8);
    for (const auto& n : v2.posts) bytes::putLe(v1, n.offset, 8);
    sidecar::seal(v1);
    const std::string kept = r.member("forums");
    r.dir.put(".yot-cache/forums", v1);
    EXPECT_EQ(check(derived, false, "version 1"), before);
    r.dir.put(".yot-cache/forums", kept);
  }

  // Posts appended after the member's key are read whole.
  const std::string late = forum("Late", std::nullopt, "yot-landing: 1\nbranch: late\ntarget: trunk\n\n\n");
  r.append({late, forum(std::nullopt, as_file_id, "yot-landing-state: accepted\n\nin\n", "2026-01-03T00:00:00"),
            forum(std::nullopt, std::string(64, 'e'), "more chat\n")});
  const std::string appended = check(derived, true, "appended after the member");
  EXPECT_NE(appended.find(digest::hex(digest::Algo::sha3_256, late)), std::string::npos);
  EXPECT_NE(appended.find(" accepted "), std::string::npos);

  // Reopening extends the cache and the member with it.
  const std::string at_derivation = r.member("forums");
  repository::Repository extended;
  ASSERT_TRUE(extended.open(r.fd(), false, repocache::LoadMode::full).has_value());
  EXPECT_EQ(extended.way, repository::Repository::Way::extension);
  {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    LogStore s = LogStore::openReadOnly(f.storage).value();
    auto idx = forumindex::load(r.fd(), s);
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->key, s.logKey().value());
  }
  EXPECT_EQ(check(extended, true, "extended"), appended);

  // A member older than the cache is not carried by the cache's extension
  // (the frames between the two were not read): it stays as it is, and
  // holds for its prefix.
  r.dir.put(".yot-cache/forums", at_derivation);
  r.append({forum(std::nullopt, std::string(64, 'e'), "chat again\n")});
  {
    repository::Repository carried;
    ASSERT_TRUE(carried.open(r.fd(), false, repocache::LoadMode::full).has_value());
    EXPECT_EQ(carried.way, repository::Repository::Way::extension);
    EXPECT_EQ(r.member("forums"), at_derivation);
    check(carried, true, "older than the cache");
  }

  // Another shun list: the member no longer holds until it is derived again.
  r.withLog([&](LogStore& s) {
    ASSERT_TRUE(s.putShun(digest::raw(digest::Algo::sha3_256, spam), 0, "spam"));
    ASSERT_TRUE(s.putShun(digest::raw(digest::Algo::sha3_256, spam_remark), 0, "spam"));
  });
  const std::string shunned = check(extended, false, "shunned since");
  EXPECT_EQ(shunned.find(" rejected "), std::string::npos);
  EXPECT_EQ(shunned.find("buy now"), std::string::npos);
  repository::Repository rederived;
  ASSERT_TRUE(rederived.open(r.fd(), false, repocache::LoadMode::full).has_value());
  EXPECT_EQ(check(rederived, true, "derived under the shun"), shunned);
  EXPECT_EQ(notedByFold(), r.member("forums"));

  // A damaged member counts as absent.
  std::string bytes = r.member("forums");
  bytes[bytes.size() / 2] ^= 1;
  r.dir.put(".yot-cache/forums", bytes);
  EXPECT_EQ(check(rederived, false, "damaged"), shunned);

  // A derivation that passes over frames by the dispositions does not see
  // every post, and writes no member.
  r.drop("forums");
  r.drop("repo");
  r.drop("checkpoint");
  repository::Repository skipping;
  ASSERT_TRUE(skipping.open(r.fd(), false, repocache::LoadMode::full).has_value());
  EXPECT_EQ(skipping.way, repository::Repository::Way::derivation);
  EXPECT_FALSE(r.has("forums"));
  EXPECT_EQ(check(skipping, false, "derived by the dispositions"), shunned);

  // A fold that reads every other entry notes the posts among them; the
  // member made of its notes holds, and later extensions carry it.
  {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    LogStore s = LogStore::openReadOnly(f.storage).value();
    PostNotes notes;
    const std::string noted = dumpFold(foldStore(s, clock, false, records::checkinEntries(skipping, s), &notes));
    EXPECT_EQ(noted, dumpFold(foldStore(s, clock, false)));
    EXPECT_TRUE(notes.complete);
    forumindex::store(r.fd(), s, std::move(notes.posts));
  }
  EXPECT_EQ(check(skipping, true, "noted by a fold"), shunned);
  r.append({forum("Last", std::nullopt, "yot-landing: 1\nbranch: last\ntarget: trunk\n\n\n")});
  repository::Repository again;
  ASSERT_TRUE(again.open(r.fd(), false, repocache::LoadMode::full).has_value());
  EXPECT_EQ(again.way, repository::Repository::Way::extension);
  EXPECT_NE(check(again, true, "extended from the noted member").find("branch: last"), std::string::npos);
}

// A fold that keeps the discussion of the landings one id prefix names
// gives the same landings as one keeping every discussion, and the same
// posts of those landings, in the same order: replies whose G card is
// upper-case, a clear-signed reply, a remark holding another landing's id,
// posts of other threads, state and target replies of every landing.
TEST(LandingFold, OneLandingsDiscussionChangesNoLanding) {
  TempDir d;
  const std::string a = forum("A", std::nullopt, "yot-landing: 1\nbranch: a\ntarget: trunk\n\nwhy a\n");
  const std::string b = forum("B", std::nullopt, "yot-landing: 1\nbranch: b\ntarget: a\n\n\n");
  const std::string c = forum("C", std::nullopt, "yot-landing: 1\nbranch: c\ntarget: trunk\n\n\n");
  const std::string a_id = digest::hex(digest::Algo::sha3_256, a);
  const std::string b_id = digest::hex(digest::Algo::sha3_256, b);
  const std::string c_id = digest::hex(digest::Algo::sha3_256, c);
  std::string upper_a = a_id;
  std::transform(upper_a.begin(), upper_a.end(), upper_a.begin(), [](char ch) { return std::toupper(ch); });
  const std::string signed_reply = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" +
                                   forum(std::nullopt, b_id, "signed remark on b\n", "2026-01-02T00:00:07") +
                                   "-----BEGIN PGP SIGNATURE-----\nxx\n-----END PGP SIGNATURE-----\n";
  const std::vector<std::string> texts = {
      a, b, c,
      forum(std::nullopt, a_id, "first remark on a\n", "2026-01-02T00:00:01"),
      forum(std::nullopt, upper_a, "remark on a, its root in capitals\n", "2026-01-02T00:00:02"),
      forum(std::nullopt, b_id, "remark on b naming " + a_id + "\n", "2026-01-02T00:00:03"),
      forum(std::nullopt, c_id, "yot-landing-state: rejected\n\nnot now\n", "2026-01-02T00:00:04"),
      forum(std::nullopt, b_id, "yot-landing-target: trunk\n", "2026-01-02T00:00:05"),
      forum(std::nullopt, std::string(64, 'e'), "another thread naming " + b_id + "\n"),
      forum("Chat", std::nullopt, "an ordinary thread\n"),
      signed_reply,
      forum(std::nullopt, upper_a, "yot-landing-state: accepted\n\nlanded\n", "2026-01-02T00:00:08"),
      forum(std::nullopt, c_id, "remark on c\n", "2026-01-02T00:00:09"),
  };
  {
    auto f = logstore::openStoreFileAppend(d.fd.get(), ".yot", true).value();
    LogStore s = LogStore::open(f.storage, 2).value();
    for (const std::string& t : texts) ASSERT_TRUE(s.put(digest::raw(digest::Algo::sha3_256, t), t));
    ASSERT_TRUE(s.commit());
  }
  auto f = logstore::openStoreFileRead(d.fd.get(), ".yot").value();
  LogStore s = LogStore::openReadOnly(f.storage).value();
  const int64_t clock = 1767225600 + 7 * 86400;
  const Folded whole = foldStore(s, clock, true);
  ASSERT_EQ(whole.landings.size(), 3u);
  EXPECT_EQ(whole.landings[0].state, State::accepted);
  EXPECT_EQ(whole.landings[1].target, "trunk");
  EXPECT_EQ(whole.landings[2].state, State::rejected);
  // The landings alone, and the posts whose root begins with `prefix`.
  const auto landingsOf = [](const Folded& f) { return dumpFold(Folded{f.landings, {}}); };
  const auto postsOf = [](const Folded& f, std::string_view prefix) {
    Folded only;
    for (const Post& p : f.posts)
      if (p.root && p.root->starts_with(prefix)) only.posts.push_back(p);
    return dumpFold(only);
  };
  const std::vector<std::string> prefixes = {a_id, b_id, c_id, a_id.substr(0, 12), b_id.substr(0, 1), "",
                                             upper_a.substr(0, 12), "zz", std::string(64, '0')};
  for (const std::string& prefix : prefixes) {
    const Folded one = foldStore(s, clock, true, {}, nullptr, prefix);
    EXPECT_EQ(landingsOf(one), landingsOf(whole)) << prefix;
    EXPECT_EQ(postsOf(one, prefix), postsOf(whole, prefix)) << prefix;
    // Every other post kept is an opener or a state or target reply.
    for (const Post& p : one.posts) {
      if (p.root && !p.root->starts_with(prefix)) {
        EXPECT_TRUE(p.body.starts_with("yot-landing-")) << prefix << ' ' << p.body;
      }
    }
  }
  // The full id of a keeps its three replies, two of them rooted in capitals.
  const Folded of_a = foldStore(s, clock, true, {}, nullptr, a_id);
  EXPECT_EQ(std::count_if(of_a.posts.begin(), of_a.posts.end(),
                          [&](const Post& p) { return p.root == a_id; }),
            3);
  EXPECT_EQ(std::count_if(of_a.posts.begin(), of_a.posts.end(),
                          [&](const Post& p) { return p.root == b_id; }),
            1);  // b's target reply only: the remark naming a is b's discussion
}

// The marks of a member are its `mayHoldPost` answers, entry by entry:
// noted offsets among entries, offsets of no entry, none noted, every
// entry noted, and a member of a prefix (the entries after it may hold
// posts).
TEST(LandingFold, MarksAreTheMembersAnswers) {
  TempDir d;
  {
    auto f = logstore::openStoreFileAppend(d.fd.get(), ".yot", true).value();
    LogStore s = LogStore::open(f.storage, 2).value();
    for (int i = 0; i < 40; ++i) {
      const std::string t = "entry " + std::to_string(i) + "\n";
      ASSERT_TRUE(s.put(digest::raw(digest::Algo::sha3_256, t), t));
    }
    ASSERT_TRUE(s.commit());
  }
  auto f = logstore::openStoreFileRead(d.fd.get(), ".yot").value();
  LogStore s = LogStore::openReadOnly(f.storage).value();
  const auto key = s.logKey().value();
  std::vector<uint64_t> at;
  for (logstore::Rid rid = 1; rid <= s.entryCount(); ++rid) at.push_back(s.offsetOf(rid));
  auto prefix = key;
  prefix.end = at[30];
  const std::vector<std::pair<logstore::LogStore::LogKey, std::vector<uint64_t>>> members = {
      {key, {}},
      {key, at},
      {key, {at[0], at[1], at[7], at[39]}},
      {key, {at[2] - 1, at[2], at[3] + 1, at[20], at[39] + 1}},
      {prefix, {at[4], at[29]}},
      {prefix, {}},
  };
  // Every other post of a kind the reader does not want.
  const forumindex::Wanted wanted = [](const forumindex::Noted& n) { return n.kind != forumindex::PostKind::other; };
  for (size_t m = 0; m < members.size(); ++m) {
    forumindex::Index idx{members[m].first, {}};
    for (const uint64_t o : members[m].second)
      idx.posts.push_back(forumindex::Noted{o, static_cast<forumindex::PostKind>(idx.posts.size() % 4), {}});
    std::vector<bool> marks, wanted_marks;
    forumindex::markNonPosts(idx, s, marks);
    forumindex::markNonPosts(idx, s, wanted_marks, wanted);
    ASSERT_EQ(marks.size(), s.entryCount() + 1) << m;
    ASSERT_EQ(wanted_marks.size(), s.entryCount() + 1) << m;
    for (logstore::Rid rid = 1; rid <= s.entryCount(); ++rid) {
      const uint64_t at = s.offsetOf(rid);
      EXPECT_EQ(marks[rid], !idx.mayHoldPost(at)) << m << " rid " << rid;
      const forumindex::Noted* n = idx.find(at);
      EXPECT_EQ(wanted_marks[rid], at < idx.key.end && (!n || !wanted(*n))) << m << " rid " << rid;
    }
  }
}

// A post's kind comes from its G card and the start of its body: roots of
// either case and of SHA-1 length, openers of other header versions.
TEST(LandingFold, PostKinds) {
  using forumindex::PostKind;
  const std::string lower(64, 'a'), upper(64, 'A');
  const struct {
    std::optional<std::string> g;
    std::string body;
    PostKind kind;
  } cases[] = {
      {std::nullopt, "yot-landing: 1\nbranch: a\ntarget: b\n", PostKind::opener},
      {std::nullopt, "yot-landing: 1\n", PostKind::opener},
      {std::nullopt, "yot-landing: 1", PostKind::other},
      {std::nullopt, "yot-landing: 12\nbranch: a\ntarget: b\n", PostKind::other},
      {std::nullopt, "yot-landing-state: open\n", PostKind::other},
      {std::nullopt, "", PostKind::other},
      {lower, "a remark\n", PostKind::reply},
      {upper, "a remark\n", PostKind::reply},
      {lower, "yot-landing-state: rejected\n", PostKind::marked},
      {upper, "yot-landing-target: trunk\n", PostKind::marked},
      {lower, "yot-landing: 1\nbranch: a\ntarget: b\n", PostKind::reply},
      {lower, " yot-landing-state: rejected\n", PostKind::reply},
      {std::string(40, 'a'), "yot-landing-state: rejected\n", PostKind::other},
      {std::string(63, 'a') + "g", "yot-landing-state: rejected\n", PostKind::other},
      {std::string(66, 'a'), "a remark\n", PostKind::other},
  };
  for (const auto& c : cases) {
    const forumindex::Noted n = forumindex::noteOf(7, c.g, c.body);
    EXPECT_EQ(n.offset, 7u);
    EXPECT_EQ(n.kind, c.kind) << c.g.value_or("-") << ' ' << c.body;
    EXPECT_EQ(n.rootHex(), n.isReply() ? lower : std::string(64, '0')) << c.body;
  }
}

}  // namespace
}  // namespace yot::landing
