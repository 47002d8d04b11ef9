// yot-test-seed: builds checkout states for the command-line transcripts and
// the benchmarks while the verbs that make them do not exist yet.
//
//   yot-test-seed track ROOT PATH...        add paths to the tracked set ("-": read them from stdin)
//   yot-test-seed untrack ROOT PATH...      drop paths from the tracked set
//   yot-test-seed commit ROOT [--date D] [--comment C] [--user U] [--branch B] [--tag NAME] [--parent NAME]
//                                           store every tracked file and a check-in of them, and make
//                                           it the checkout's current check-in; prints its name
//                                           [--merge NAME]... extra parents after the primary one
//                                           [--cherrypick NAME] [--backout NAME]  Q cards
//                                           [--tree K] a tree-shaped check-in: S cards of the
//                                           sub-manifests of partition parameter K
//                                           [--defer FILE] write the check-in to FILE instead of the
//                                           store and leave the checkout alone (see put)
//                                           [--omit PATH]... name PATH's content in the check-in
//                                           without storing it (a version a sparse store lacks)
//   yot-test-seed put ROOT FILE [NAME]      store the artifact bytes of FILE as they are (under
//                                           NAME, which need not be their name, when given)
//   yot-test-seed shun ROOT NAME [REASON]   append a shun row for NAME (as a peer's row is adopted;
//                                           card escapes in REASON are undone, so "\n" is a line feed)
//   yot-test-seed control ROOT [--date D] [--user U] TCARD...
//                                           store a control artifact of the T cards ("+closed NAME",
//                                           "+comment NAME text\swith\sescapes", ...); prints its name
//   yot-test-seed record ROOT FIELD VALUE   set a field of the checkout record (branch, merge_parent,
//                                           special_op, manifest_flags, version)
//   yot-test-seed relocate ROOT DIR         move the store into DIR and record that location
//   yot-test-seed cone ROOT MEMBER...       store a sparse cone ("!PATH": an exclusion; none: make
//                                           the checkout dense)
//   yot-test-seed precedent ROOT PATH CONFLICTED [RESOLVED]
//                                           remember a conflict (pending without RESOLVED)
//   yot-test-seed user ROOT LOGIN CAP PW INFO MTIME
//                                           append a row of the user table (card escapes in the
//                                           fields are undone first, so that "\t" is a tab)
//   yot-test-seed show ROOT NAME            print the stored text of the artifact NAME
//   yot-test-seed submanifest ROOT on|off K [auto]
//                                           set the sub-manifest fields of the configuration record
//   yot-test-seed remote ROOT URL           save URL as the remote of the configuration record
//   yot-test-seed deltas ROOT               record in the configuration that delta manifests were
//                                           seen, so that commits may write them on full parents
//   yot-test-seed killed N VERB ARG...      run the yot verb, killed (SIGKILL) just before the N-th
//                                           working file it changes while applying an update or a
//                                           merge: a command cut short midway
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "main/entry.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "workspace/managed.hpp"
#include "worktree/precedent.hpp"
#include "worktree/update.hpp"

using namespace yot;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "yot-test-seed: " << msg << "\n";
  std::exit(1);
}

io::Fd openRoot(const std::string& path) {
  auto fd = io::openAt(io::cwd, path, io::read_only | io::directory);
  if (!fd) die("cannot open " + path);
  return std::move(*fd);
}

std::vector<std::string> pathsFrom(int argc, char** argv, int first) {
  std::vector<std::string> out;
  for (int i = first; i < argc; ++i) {
    if (std::string(argv[i]) == "-") {
      std::string line;
      while (std::getline(std::cin, line))
        if (!line.empty()) out.push_back(line);
    } else {
      out.push_back(argv[i]);
    }
  }
  return out;
}

int storeDir(int root, io::Fd& holder) {
  auto loc = checkout::storeDirOf(root);
  if (!loc) die("cannot read the store location");
  if (loc->has_value()) {
    holder = std::move(**loc);
    return holder.get();
  }
  return root;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  if (argc < 3) die("usage: yot-test-seed track|untrack|commit|record|relocate|cone ROOT ...");
  const std::string cmd = argv[1];
  if (cmd == "killed" && argc >= 4) {
    static uint64_t left = std::stoull(argv[2]);
    update::before_working_change = [](std::string_view) {
      if (--left == 0) std::raise(SIGKILL);
    };
    std::vector<char*> verb_argv = {const_cast<char*>("yot")};
    for (int i = 3; i <= argc; ++i) verb_argv.push_back(argv[i]);
    return yot::main::main(argc - 2, verb_argv.data(), envp);
  }
  io::Fd root = openRoot(argv[2]);
  const int r = root.get();

  if (cmd == "track" || cmd == "untrack") {
    auto set = managed::ManagedSet::read(r);
    if (!set) die("cannot read the tracked set");
    for (const auto& p : pathsFrom(argc, argv, 3)) {
      if (cmd == "track") {
        if (!set->insert(p)) die("cannot track " + p);
      } else {
        set->remove(p);
      }
    }
    if (!set->write(r)) die("cannot write the tracked set");
    return 0;
  }

  if (cmd == "commit") {
    std::string date = "2026-01-01T00:00:00", comment = "seed", user = "seed", branch, tag;
    std::optional<std::string> parent_opt, defer;
    int tree_k = 0;
    std::vector<std::string> merges, qcards, omit;
    for (int i = 3; i + 1 < argc; i += 2) {
      const std::string o = argv[i], v = argv[i + 1];
      if (o == "--date") date = v;
      else if (o == "--comment") comment = v;
      else if (o == "--user") user = v;
      else if (o == "--branch") branch = v;
      else if (o == "--tag") tag = v;
      else if (o == "--parent") parent_opt = v;
      else if (o == "--merge") merges.push_back(v);
      else if (o == "--cherrypick") qcards.push_back("Q +" + v + "\n");
      else if (o == "--backout") qcards.push_back("Q -" + v + "\n");
      else if (o == "--defer") defer = v;
      else if (o == "--tree") tree_k = std::stoi(v);
      else if (o == "--omit") omit.push_back(v);
      else die("unknown option " + o);
    }
    auto rec = checkout::read(r);
    if (!rec || !rec->has_value()) die("no checkout record");
    checkout::CheckoutState st = **rec;
    const std::string parent = parent_opt.value_or(st.version);
    auto set = managed::ManagedSet::read(r);
    if (!set) die("cannot read the tracked set");
    io::Fd sdh;
    const int sd = storeDir(r, sdh);
    auto f = logstore::openStoreFileAppend(sd, ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    std::string text = "C " + artifact::encodeEscapes(comment) + "\nD " + date + "\n";
    std::vector<std::string> kept, hashes, perms;
    std::string flines;
    for (const auto& p : set->paths) {
      auto s = io::statAt(r, p, false);
      if (!s) continue;
      std::string bytes;
      std::string perm;
      if (s->isSymlink()) {
        auto t = io::readlinkAt(r, p);
        if (!t) die("cannot read link " + p);
        bytes = *t;
        perm = " l";
      } else {
        auto b = io::readFileAt(r, p);
        if (!b) die("cannot read " + p);
        bytes = *b;
        if (s->isExecutable()) perm = " x";
      }
      const std::string raw = digest::raw(digest::Algo::sha3_256, bytes);
      const bool omitted = std::find(omit.begin(), omit.end(), p) != omit.end();
      if (!omitted && !log->lookup(raw) && !log->putArtifact(raw, bytes)) die("cannot store " + p);
      flines += "F " + artifact::encodeEscapes(p) + " " + digest::toHex(raw) + perm + "\n";
      kept.push_back(p);
      hashes.push_back(digest::toHex(raw));
      perms.push_back(perm.empty() ? "" : perm.substr(1));
    }
    std::string slines;
    if (tree_k > 0) {
      std::vector<artifact::FCard> cards;
      for (size_t i = 0; i < kept.size(); ++i) {
        artifact::FCard c{kept[i], hashes[i], std::nullopt, std::nullopt, artifact::FileMode::regular};
        if (!perms[i].empty()) c.perm = perms[i];
        c.mode = artifact::fileModeOf(c.perm);
        cards.push_back(c);
      }
      const artifact::TreeBuild tb = artifact::buildTree(cards, static_cast<uint8_t>(tree_k), artifact::HashAlgo::sha3_256);
      if (tb.flat()) die("the files make no tree at this K");
      for (const auto& sub : tb.subs) {
        const std::string sub_raw = digest::raw(digest::Algo::sha3_256, sub.bytes);
        if (!log->lookup(sub_raw) && !log->putArtifact(sub_raw, sub.bytes)) die("cannot store a sub-manifest");
      }
      for (const auto& sc : tb.s) artifact::appendSCard(slines, sc);
    } else {
      text += flines;
    }
    if (!parent.empty()) {
      text += "P " + parent;
      for (const auto& m : merges) text += " " + m;
      text += "\n";
    }
    for (const auto& q : qcards) text += q;
    text += slines;
    // T cards in card order: "+" sorts before "*".
    if (!tag.empty()) text += "T +sym-" + tag + " *\n";
    if (!branch.empty()) {
      text += "T *branch * " + branch + "\n";
      text += "T *sym-" + branch + " *\n";
    }
    text += "U " + artifact::encodeEscapes(user) + "\n";
    artifact::appendZCard(text);
    const std::string raw = digest::raw(digest::Algo::sha3_256, text);
    if (defer) {
      if (!log->commit()) die("cannot commit the store");
      if (!io::atomicReplace(io::cwd, *defer, text)) die("cannot write " + *defer);
      std::cout << digest::toHex(raw) << "\n";
      return 0;
    }
    if (!log->putArtifact(raw, text)) die("cannot store the check-in");
    if (!log->commit()) die("cannot commit the store");
    st.version = digest::toHex(raw);
    if (!branch.empty()) st.branch = branch;
    if (!checkout::write(r, st)) die("cannot write the checkout record");
    auto now = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(kept));
    if (!now || !now->write(r)) die("cannot write the tracked set");
    std::cout << st.version << "\n";
    return 0;
  }

  if (cmd == "user" && argc == 8) {
    io::Fd sdh;
    auto f = logstore::openStoreFileAppend(storeDir(r, sdh), ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    logstore::UserRecord row;
    row.login = artifact::decodeEscapes(argv[3]);
    row.cap = artifact::decodeEscapes(argv[4]);
    row.pw = artifact::decodeEscapes(argv[5]);
    row.info = artifact::decodeEscapes(argv[6]);
    row.mtime = std::stoll(argv[7]);
    if (!log->putUser(row) || !log->commit()) die("cannot store the user row");
    return 0;
  }

  if (cmd == "put" && (argc == 4 || argc == 5)) {
    auto bytes = io::readFileAt(io::cwd, argv[3]);
    if (!bytes) die(std::string("cannot read ") + argv[3]);
    io::Fd sdh;
    auto f = logstore::openStoreFileAppend(storeDir(r, sdh), ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    std::string raw = digest::raw(digest::Algo::sha3_256, *bytes);
    if (argc == 5) {
      auto named = digest::fromHex(argv[4]);
      if (!named) die(std::string("not a name: ") + argv[4]);
      raw = *named;
    }
    if (!log->putArtifact(raw, *bytes) || !log->commit()) die("cannot store the artifact");
    return 0;
  }

  // Every file of DIR in name order, under its SHA3-256 name, made durable
  // by one commit (for benchmarks that fill a store with many artifacts).
  if (cmd == "put-dir" && argc == 4) {
    auto dir = io::openAt(io::cwd, argv[3], io::read_only | io::directory);
    if (!dir) die(std::string("cannot open ") + argv[3]);
    auto names = io::listDir(dir->get());
    if (!names) die(std::string("cannot list ") + argv[3]);
    std::sort(names->begin(), names->end());
    io::Fd sdh;
    auto f = logstore::openStoreFileAppend(storeDir(r, sdh), ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    for (const std::string& n : *names) {
      auto bytes = io::readFileAt(dir->get(), n);
      if (!bytes) die("cannot read " + n);
      const std::string raw = digest::raw(digest::Algo::sha3_256, *bytes);
      if (!log->lookup(raw) && !log->putArtifact(raw, *bytes)) die("cannot store " + n);
    }
    if (!log->commit()) die("cannot commit the store");
    return 0;
  }

  if (cmd == "shun" && (argc == 4 || argc == 5)) {
    auto named = digest::fromHex(argv[3]);
    if (!named) die(std::string("not a name: ") + argv[3]);
    io::Fd sdh;
    auto f = logstore::openStoreFileAppend(storeDir(r, sdh), ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    const std::string reason = argc == 5 ? artifact::decodeEscapes(argv[4]) : std::string("seeded");
    if (!log->putShun(*named, 1700000000, reason) || !log->commit()) die("cannot store the row");
    return 0;
  }

  if (cmd == "control") {
    std::string date = "2026-01-01T00:00:00", user = "seed", text;
    std::vector<std::string> cards;
    for (int i = 3; i < argc; ++i) {
      const std::string o = argv[i];
      if ((o == "--date" || o == "--user") && i + 1 < argc) (o == "--date" ? date : user) = argv[++i];
      else cards.push_back(o);
    }
    std::sort(cards.begin(), cards.end());
    text = "D " + date + "\n";
    for (const auto& c : cards) text += "T " + c + "\n";
    text += "U " + artifact::encodeEscapes(user) + "\n";
    artifact::appendZCard(text);
    io::Fd sdh;
    auto f = logstore::openStoreFileAppend(storeDir(r, sdh), ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    const std::string raw = digest::raw(digest::Algo::sha3_256, text);
    if (!log->putArtifact(raw, text) || !log->commit()) die("cannot store the control artifact");
    std::cout << digest::toHex(raw) << "\n";
    return 0;
  }

  if (cmd == "record" && argc == 5) {
    auto rec = checkout::read(r);
    if (!rec || !rec->has_value()) die("no checkout record");
    checkout::CheckoutState st = **rec;
    const std::string field = argv[3], value = argv[4];
    if (field == "branch") st.branch = value;
    else if (field == "merge_parent") st.merge_parent = value;
    else if (field == "special_op") st.special_op = value;
    else if (field == "manifest_flags") st.manifest_flags = value;
    else if (field == "version") st.version = value;
    else die("unknown field " + field);
    if (!checkout::write(r, st)) die("cannot write the checkout record");
    return 0;
  }

  if (cmd == "relocate" && argc == 4) {
    const std::string dir = argv[3];
    io::Fd to = openRoot(dir);
    if (!io::renameAt(r, ".yot", to.get(), ".yot")) die("cannot move the store");
    const std::string loc = dir;
    if (!checkout::updateSections(r, {checkout::SectionUpdate{loc, checkout::SectionTag::store_location}}))
      die("cannot write the store location");
    return 0;
  }

  if (cmd == "cone") {
    std::vector<std::string> members = pathsFrom(argc, argv, 3);
    if (members.empty()) {
      if (!checkout::updateSections(r, {checkout::SectionUpdate{std::nullopt, checkout::SectionTag::cone}}))
        die("cannot delete the cone");
      return 0;
    }
    std::vector<std::string_view> views, exclusions;
    for (const std::string& m : members) {
      if (m.starts_with("!")) exclusions.push_back(std::string_view(m).substr(1));
      else views.push_back(m);
    }
    auto c = cone::Cone::init(views, exclusions);
    if (!c) die("not a cone");
    const std::string bytes = c->serialize();
    if (!checkout::updateSections(r, {checkout::SectionUpdate{bytes, checkout::SectionTag::cone}}))
      die("cannot write the cone");
    return 0;
  }
  if (cmd == "precedent" && (argc == 5 || argc == 6)) {
    auto loaded = precedent::load(r);
    if (!loaded.precedents.recordPending(argv[3], argv[4])) die("cannot record the precedent");
    if (argc == 6) loaded.precedents.resolve(precedent::key(argv[3], argv[4]), argv[5]);
    if (!precedent::store(loaded.precedents, r)) die("cannot write the precedents");
    return 0;
  }
  if (cmd == "show" && argc == 4) {
    io::Fd sdh;
    auto f = logstore::openStoreFileRead(storeDir(r, sdh), ".yot");
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::openReadOnly(f->storage);
    if (!log) die("cannot open the log");
    auto named = digest::fromHex(argv[3]);
    if (!named) die(std::string("not a name: ") + argv[3]);
    auto rid = log->lookup(*named);
    if (!rid) die(std::string("absent: ") + argv[3]);
    auto text = log->content(*rid);
    if (!text || !*text) die(std::string("unreadable: ") + argv[3]);
    std::cout << **text;
    return 0;
  }

  // Appends the newest configuration record (an empty one when there is
  // none) with `change` applied.
  auto patchConfig = [&](auto change) {
    io::Fd sdh;
    auto f = logstore::openStoreFileAppend(storeDir(r, sdh), ".yot", false);
    if (!f) die("cannot open the store");
    auto log = logstore::LogStore::open(f->storage, 2);
    if (!log) die("cannot open the log");
    auto old = log->readConfig();
    if (!old) die("cannot read the configuration");
    logstore::Config c = *old ? (**old).config : logstore::Config{};
    change(c);
    if (!log->putConfig(c) || !log->commit()) die("cannot write the configuration");
    return 0;
  };
  if (cmd == "submanifest" && (argc == 5 || argc == 6)) {
    return patchConfig([&](logstore::Config& c) {
      c.enable_submanifests = std::string(argv[3]) == "on";
      c.submanifest_k = static_cast<uint8_t>(std::stoi(argv[4]));
      c.submanifest_auto_retune = argc == 6 && std::string(argv[5]) == "auto";
    });
  }
  if (cmd == "remote" && argc == 4) return patchConfig([&](logstore::Config& c) { c.remote_url = argv[3]; });
  // A fixed project code, so that two stores built by the same steps hold
  // the same bytes after their first frames.
  if (cmd == "project" && argc == 4)
    return patchConfig([&](logstore::Config& c) { c.project_code = argv[3]; });
  if (cmd == "deltas" && argc == 3) return patchConfig([](logstore::Config& c) { c.seen_delta_manifest = true; });
  die("unknown command " + cmd);
}
