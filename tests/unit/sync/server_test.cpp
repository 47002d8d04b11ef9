// The sync server engine against hand-written request/reply pairs over the
// small store of tests/fixtures/sync/server/store (names from sha1sum,
// wire containers from Python's zlib), and tables of pushes and hostile
// requests, each refused with exactly its one error card and the store
// left as it was.
#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "model/clusterindex.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "sync/login.hpp"
#include "sync/logindex_store.hpp"
#include "sync/server.hpp"
#include "testutil/hex.hpp"
#include "testutil/name_set.hpp"

namespace yot::sync {
namespace {

using testutil::MemStorage;

// Sends raw request bodies through Server::respondWithMedia and compares the reply bytes, the
// media type and what the store holds afterwards. Most tests build a Fixture, which loads the
// store from disk, set options on its server, and then call answer; card builders such as
// fileCard, deltaCard and signedBody put the requests together. The pair and refusal tables run
// twice, over the in-memory store and over an overlay on a store log, so both roads must give the
// same bytes. Setup has to come before the request, since the server reads its options while it
// answers.
std::string fixtureDir() { return std::string(YOT_FIXTURES) + "/sync/server"; }

std::string readFixture(const std::string& path) {
  // A missing file fails the test without stopping it: the caller goes on with an empty string,
  // and the path in the message tells which fixture was absent.
  auto bytes = io::readFileAt(io::cwd, path, UINT64_MAX, false);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or("");
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  // Extraction splits on runs of whitespace, so there are no empty words and a field of a fixture
  // line cannot itself contain a space.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A last line without a newline is still read. Comments count just when the # is in the first
  // column; an indented one would come through as data.
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

// Expected texts are written in plain form and escaped here, so "not authorized" becomes "error
// not\sauthorized" and the whole text stays one token of the card.
std::string errorCard(std::string_view text) { return "error " + artifact::encodeEscapes(text) + "\n"; }

using testutil::NameSet;

// The fixture store: rids in the order of STORE, every held entry with its
// wire container; the shun set of SHUN.
struct Fixture {
  repostate::MemStore store;
  NameSet shun;
  // Holds a pointer to the shun member above once the constructor has run, so a Fixture has to
  // stay where it was built: a copy's server would still look at the first one's set.
  Server server;
  std::vector<std::string> shun_text;  // owns the views of server.shun_rows

  Fixture() {
    const std::string dir = fixtureDir() + "/store/";
    for (const std::string& l : lines(readFixture(dir + "STORE"))) {
      const auto w = words(l);
      // A dash instead of a file name marks a phantom: the name is interned and takes the next
      // rid, but has no content.
      if (w[1] == "-") {
        store.intern(w[0]);
        continue;
      }
      const std::string bytes = readFixture(dir + w[1]);
      // Checks the stored file against its name at load time, so a damaged fixture shows up here
      // and not as a puzzling difference in some reply.
      EXPECT_TRUE(artifact::verify(w[0], bytes)) << w[1];
      const auto rid = store.put(w[0], bytes);
      const std::string container = readFixture(dir + w[1] + ".z");
      // The prepared container becomes the entry's wire form, which a clone sends as it stands;
      // the expected replies thus do not hang on how the local zlib would compress the same text.
      store.retain(rid, repostate::WireIngest{repostate::WireIngest::Full{container}});
    }
    for (const std::string& l : lines(readFixture(dir + "SHUN"))) shun.names.insert(l);
    server.shun = &shun;
    server.self_servercode = "sc";
    server.project_code = "pc";
    // The shun rows view these strings, and a short string keeps its characters inside the string
    // object, so a reallocation would leave the views dangling. A shun_row option adds two
    // strings, so eight places serve four rows.
    shun_text.reserve(8);
  }

  // Must run before the request is answered. Lines are an option word and its arguments; a
  // misspelt option fails the test, since ignoring it would let a pair run with the wrong setup.
  void applyOpts(const std::string& text) {
    for (const std::string& l : lines(text)) {
      const auto w = words(l);
      if (w[0] == "batch_max") server.clone_batch_max = std::stoul(w[1]);
      else if (w[0] == "batch_bytes") server.clone_batch_bytes = std::stoul(w[1]);
      else if (w[0] == "shun_row") {
        // Both strings go in before the row is built, so the name is then the last but one and the
        // reason the last.
        shun_text.push_back(w[1]);
        shun_text.push_back(w[3]);
        server.shun_rows.push_back({shun_text[shun_text.size() - 2], std::stoll(w[2]), shun_text.back()});
      } else if (w[0] == "version") {
        server.version = {static_cast<uint32_t>(std::stoul(w[1])),
                          DateTime{static_cast<uint32_t>(std::stoul(w[2])), static_cast<uint32_t>(std::stoul(w[3]))}};
      } else if (w[0] == "clustered") {
        // Indexed by rid, and rids start at 1, so the vector has one place more than the store has
        // names and index 0 stays unused. With five names it gets six places, and "clustered 2 4"
        // sets places 2 and 4.
        server.clustered.emplace(store.count() + 1, false);
        for (size_t i = 1; i < w.size(); ++i) (*server.clustered)[std::stoul(w[i])] = true;
      } else if (w[0] == "cluster") {
        server.cluster_names.push_back(w[1]);
      } else {
        ADD_FAILURE() << "unknown option " << l;
      }
    }
  }

  // No cookie and an empty cookie are different inputs: nullopt lets the request stand on its body
  // alone, while an empty string is judged as a login and refused.
  std::expected<Server::Reply, ServerError> answer(std::string_view request, std::string& out,
                                                   std::optional<std::string_view> cookie = std::nullopt) {
    return server.respondWithMedia(store, request, cookie, out);
  }

  // Accepted when `refusal` is empty; otherwise answered by exactly that
  // error card, the store left as it was.
  void expectAnswer(std::string_view request, std::string_view refusal) {
    const std::string before = snapshot();
    std::string out;
    auto reply = answer(request, out);
    // A refused request is still an answered one: the expected holds a reply whose body is the
    // error card. The error side is for a reply that could not be produced, such as one over the
    // size limit.
    ASSERT_TRUE(reply.has_value());
    if (refusal.empty()) {
      // Just the start of the body is looked at, since an accepted request may get different cards
      // from test to test.
      EXPECT_FALSE(std::string(reply->body).starts_with("error")) << reply->body;
    } else {
      EXPECT_EQ(std::string(reply->body), errorCard(refusal));
      EXPECT_EQ(snapshot(), before);
    }
  }

  // Everything a request could change in the store.
  std::string snapshot() {
    std::string s;
    // Rids run from 1 to count() inclusive. A name that was merely heard of also gets a rid, so an
    // interned phantom changes the snapshot by a line of its own, and a phantom that gains content
    // turns from p to h.
    for (repostate::Rid rid = 1; rid <= store.count(); ++rid) {
      s.append(store.hashOf(rid)).push_back(store.held(rid) ? 'h' : 'p');
      if (auto c = store.content(rid)) s.append(*c);
      s.push_back('\n');
    }
    return s;
  }
};

// ---- request/reply pairs -----------------------------------------------------

struct PairCase {
  // Also the stem of the fixture files: "pull" reads pull.req and pull.reply, and pull.opts if
  // there is one.
  const char* name;
  MediaType media;
};

// The three clone pairs expect the uncompressed media type, as a clone reply carries cfile
// payloads that are zlib containers already.
const PairCase kPairCases[] = {
    {"empty", MediaType::x_fossil},
    {"pull", MediaType::x_fossil},
    {"clone-count", MediaType::x_fossil_uncompressed},
    {"clone-bytes", MediaType::x_fossil_uncompressed},
    {"clone-rest", MediaType::x_fossil_uncompressed},
    {"reqconfig", MediaType::x_fossil},
    {"server-version", MediaType::x_fossil},
    {"version-only", MediaType::x_fossil},
    {"req-clusters", MediaType::x_fossil},
    {"send-catalog", MediaType::x_fossil},
};

// GoogleTest allows just letters, digits and underscores in a parameter name, so "clone-count" has
// to become "clone_count".
std::string pairName(const ::testing::TestParamInfo<PairCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

class ServerPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(ServerPairs, ReplyIsTheFixture) {
  const PairCase& c = GetParam();
  Fixture f;
  const std::string base = fixtureDir() + "/" + c.name;
  // Read directly and not through readFixture, because a pair without options has no .opts file
  // and that must not fail the test.
  if (auto opts = io::readFileAt(io::cwd, base + ".opts", UINT64_MAX, false)) f.applyOpts(*opts);
  const std::string request = readFixture(base + ".req");
  std::string out;
  auto reply = f.answer(request, out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->media, c.media);
  EXPECT_EQ(std::string(reply->body), readFixture(base + ".reply"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ServerPairs,
                         ::testing::ValuesIn(kPairCases), pairName);

// The same pairs answered as serve answers them: through a write overlay
// over the view of a store log holding the fixture's artifacts (each with
// its fixture container as its stored form) and its shun row as a shun
// frame. A log has no frame for a name without content, so the fixture's
// phantoms cannot come from the file: they are interned into the view once
// it is built, as the names a session hears of are, and take the same rids.
class SnapshotPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(SnapshotPairs, ReplyFromAStoreLogIsTheFixture) {
  const PairCase& c = GetParam();
  const std::string dir = fixtureDir() + "/store/";
  // at() throws if the SHUN file lists nothing, where an index would read past the end. This first
  // name alone goes into the log as a shun frame.
  const std::string shunned = lines(readFixture(dir + "SHUN")).at(0);
  MemStorage file;
  std::vector<std::string> phantoms;
  {
    // The log lives in its own block, so it is committed and gone before the view below opens the
    // same storage.
    auto log = logstore::LogStore::open(file, 2).value();
    for (const std::string& l : lines(readFixture(dir + "STORE"))) {
      const auto w = words(l);
      if (w[1] == "-") {
        // Set aside until the view exists. They are interned after the held names, so their rids
        // match the fixture's as long as STORE lists its phantoms last; the loop over the rids
        // below would catch any other order.
        phantoms.push_back(w[0]);
        continue;
      }
      // The log takes names as raw bytes where the fixture files have hex, hence unhex. The
      // container goes in as it is, so a clone from the log can send the same bytes as one from
      // the fixture store.
      ASSERT_TRUE(log.putContainer(testutil::unhex(w[0]), readFixture(dir + w[1] + ".z")).has_value());
    }
    // Time and reason have to equal those of the shun_row option in the fixtures, as the rows are
    // compared field by field further down.
    ASSERT_TRUE(log.putShun(testutil::unhex(shunned), 1'700'000'000, "spam").has_value());
    ASSERT_TRUE(log.commit().has_value());
  }
  auto view = logindex::LogIndexStore::open(file).value();
  for (const std::string& name : phantoms) view->intern(name);

  Fixture f;
  const std::string base = fixtureDir() + "/" + c.name;
  if (auto opts = io::readFileAt(io::cwd, base + ".opts", UINT64_MAX, false)) f.applyOpts(*opts);
  // The view lists what the fixture store lists, rid for rid.
  ASSERT_EQ(view->count(), f.store.count());
  // The counts were asserted equal first, so a rid valid in the view is valid in the fixture store
  // too. Replies list names in terms of rids, so a shifted rid would otherwise appear as a reply
  // in the wrong order.
  for (repostate::Rid rid = 1; rid <= view->count(); ++rid) {
    EXPECT_EQ(view->hashOf(rid), f.store.hashOf(rid));
    EXPECT_EQ(view->held(rid), f.store.held(rid));
  }
  Server& server = f.server;
  // From here on the server uses the view's shun set, not the fixture's. The view is declared
  // before f and so outlives the server that points into it.
  server.shun = &view->shun;
  // The shun row an option gives is the one the log holds.
  if (!server.shun_rows.empty()) {
    // Sizes are asserted before row 0 is read, so an empty list in the view ends the test here and
    // is not indexed.
    ASSERT_EQ(view->shun_rows.size(), server.shun_rows.size());
    EXPECT_EQ(view->shun_rows[0].hash, server.shun_rows[0].hash);
    EXPECT_EQ(view->shun_rows[0].epoch, server.shun_rows[0].epoch);
    EXPECT_EQ(view->shun_rows[0].reason, server.shun_rows[0].reason);
  }
  server.shun_rows = view->shun_rows;
  // Takes what the request writes and leaves the view alone. The fixture's own store plays no part
  // in the answer; f supplies the server and its options.
  repostate::OverlayStore overlay(*view);
  std::string out;
  auto reply = server.respondWithMedia(overlay, readFixture(base + ".req"), std::nullopt, out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->media, c.media);
  EXPECT_EQ(std::string(reply->body), readFixture(base + ".reply"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SnapshotPairs,
                         ::testing::ValuesIn(kPairCases), pairName);

// ---- refusals ----------------------------------------------------------------

std::string fileCard(std::string_view bytes, std::string_view name = {}) {
  // Without a name the card gets the SHA-1 of its bytes and is well formed; a given name is used
  // as it stands, which lets a test state a wrong name or a SHA3-256 one.
  const std::string n = name.empty() ? digest::hex(digest::Algo::sha1, bytes) : std::string(name);
  // The size counts the payload alone and no newline is added after it: "alpha\n" gives a size of
  // 6, and the next card may start right behind the payload's last byte.
  return "file " + n + " " + std::to_string(bytes.size()) + "\n" + std::string(bytes);
}

std::string deltaCard(std::string_view base, std::string_view target) {
  const std::string d = delta::create(base, target).value();
  // The target's name comes first and the base's second, and the size is that of the delta, not of
  // the text it makes. Both names are SHA-1, so this cannot build a card for a SHA3-256 name.
  return "file " + digest::hex(digest::Algo::sha1, target) + " " + digest::hex(digest::Algo::sha1, base) + " " +
         std::to_string(d.size()) + "\n" + d;
}

const std::string kAlpha = "d046cd9b7ffb7661e449683313d41f6fc33e3130";
// Has the form of a nonce, a signature or a name, so a card with it passes the format checks and
// is refused, if at all, for what it claims.
const std::string kHex40 = std::string(40, 'a');
// A space doubles when it is escaped to \s, so a quoted line of 32,751 spaces takes 65,502 bytes
// in the card; the case with all spaces tries just that.
constexpr size_t kMaxQuoted = 32'751;

struct RefusalCase {
  const char* what;
  std::string request;
  // The refusal before escaping; the tests pass it through errorCard to get the bytes of the
  // reply.
  std::string text;
  std::optional<std::string> cookie = std::nullopt;
  // Gives the server testCredential(), after which pushes need a login. Without it a plain push is
  // accepted, so such a case would not be refused at all.
  bool with_credential = false;
};

// The server and the signing helpers use the same user and secret, so a login made from this one
// verifies; the wrong-user and wrong-secret cases change one of the two and keep the other.
Credential testCredential() { return Credential{"alice", secret::SecretBuffer(std::string(40, '7'))}; }

// The login is computed over the body, so the body has to be complete here: a card added to the
// result afterwards would not be covered by the signature.
std::string signedBody(std::string_view body, const Credential& cred) {
  std::string request;
  EXPECT_TRUE(appendBodyLogin(request, cred, body).has_value());
  return request;
}

std::vector<RefusalCase> refusalCases() {
  const Credential cred = testCredential();
  // A sound push with the right name for its content, so where it is refused the login is the
  // cause and not the card.
  const std::string pushed = fileCard("new content\n");
  // These cases run against a server without a credential. A refusal quotes the offending line,
  // not the request: without a final newline the pull line passes and the igot line is quoted.
  // Sizes are checked against what follows: "config /config 1" takes the x, then finds y where the
  // newline must be, and 99,999,999,999 is more than 32 bits can hold.
  std::vector<RefusalCase> cases = {
      {"no final newline", "pull sc pc\nigot " + kAlpha, "bad command: igot " + kAlpha},
      {"empty line", "pull sc pc\n\n", "bad command: "},
      {"only separators", " \t\n", "bad command:  \t"},
      {"unknown operator", "frobnicate x\n", "bad command: frobnicate x"},
      {"cfile from a client", "cfile " + kAlpha + " 1 1\nx\n", "bad command: cfile " + kAlpha + " 1 1"},
      {"file with seven tokens", "file a b c d e f\n", "malformed file line"},
      {"file payload past the end", "file " + kAlpha + " 100\nalpha\n", "malformed file line"},
      {"file size over 32 bits", "file " + kAlpha + " 99999999999\n", "malformed file line"},
      {"full file not its name", fileCard("alpha\n", std::string(40, 'b')), "malformed file line"},
      {"full file with upper-case name", fileCard("zulu\n", "D046CD9B7FFB7661E449683313D41F6FC33E3130"),
       "malformed file line"},
      {"full file with a short name", fileCard("zulu\n", "abc"), "malformed file line"},
      {"config payload past the end", "config /config 500\nx\n", "malformed config line"},
      {"config payload without newline", "config /config 1\nxy", "malformed config line"},
      {"delta basis nowhere", deltaCard("nowhere base\n", "nowhere target\n"),
       "delta basis not held: " + digest::hex(digest::Algo::sha1, std::string_view("nowhere target\n")) +
           " against " + digest::hex(digest::Algo::sha1, std::string_view("nowhere base\n"))},
      {"delta to a short name", "file abc " + kAlpha + " 1\nx\n", "malformed file line"},
      {"delta from a long base name", "file " + kAlpha + " " + std::string(300, 'b') + " 1\nx\n",
       "malformed file line"},
      {"delta from an upper-case base", "file " + kAlpha + " D046CD9B7FFB7661E449683313D41F6FC33E3130 1\nx\n",
       "malformed file line"},
      {"two login cards", "login u " + kHex40 + " " + kHex40 + "\nlogin u " + kHex40 + " " + kHex40 + "\n",
       "not authorized"},
      {"cookie and card", "login u " + kHex40 + " " + kHex40 + "\n", "not authorized",
       "login+u+" + kHex40 + "+" + kHex40},
      {"login nonce not hex", "login u " + std::string(40, 'g') + " " + kHex40 + "\n", "bad command: login u " +
                                                                                          std::string(40, 'g') +
                                                                                          " " + kHex40},
      {"cookie bad escape", "pull sc pc\n", "not authorized", "login+%4+" + kHex40 + "+" + kHex40},
      {"cookie non-hex escape", "pull sc pc\n", "not authorized", "login+%zz+" + kHex40 + "+" + kHex40},
      {"cookie escaped space in user", "pull sc pc\n", "not authorized", "login+a%20b+" + kHex40 + "+" + kHex40},
      {"cookie five fields", "pull sc pc\n", "not authorized", "login+u+" + kHex40 + "+" + kHex40 + "+x"},
      {"cookie wrong word", "pull sc pc\n", "not authorized", "logon+u+" + kHex40 + "+" + kHex40},
      {"cookie empty", "pull sc pc\n", "not authorized", ""},
      {"clone 3 0", "clone 3 0\n", "invalid clone sequence number"},
      {"clone 2 0", "clone 2 0\n", "invalid clone sequence number"},
      {"clone 2 5", "clone 2 5\n", "bad command: clone 2 5"},
      {"clone 1 1", "clone 1 1\n", "bad command: clone 1 1"},
      {"clone without seqno", "clone 3\n", "bad command: clone 3"},
      {"clone signed seqno", "clone 3 +1\n", "bad command: clone 3 +1"},
      {"igot short name", "igot abc\n", "bad command: igot abc"},
      {"gimme private mark", "gimme " + kAlpha + " 1\n", "bad command: gimme " + kAlpha + " 1"},
      {"reqconfig without slash", "reqconfig config\n", "bad command: reqconfig config"},
      {"push short", "push sc\n", "bad command: push sc"},
      {"config push without credential", "config /config 3\nabc\n", "not authorized to push configuration"},
      // A line is quoted whole up to 32,751 bytes, which fit the card's
      // scratch however they escape; a longer rest is cut there.
      {"long rest quoted whole", std::string(kMaxQuoted, ' '), "bad command: " + std::string(kMaxQuoted, ' ')},
      {"longer rest cut", "pull sc pc\nigot " + std::string(40'000, ' '),
       "bad command: " + ("igot " + std::string(40'000, ' ')).substr(0, kMaxQuoted)},
      {"line past the line limit", std::string(70'000, 'z') + "\npull sc pc\n",
       "bad command: " + std::string(kMaxQuoted, 'z')},
  };
  // Refused only by a server with a credential.
  cases.push_back({"push without login", pushed, "not authorized", std::nullopt, true});
  // The signature comes from the nonce of the pull line alone, the card states another nonce, and
  // the body sent has an igot line besides.
  cases.push_back({"signature over another body",
                   "login alice " + kHex40 + " " + computeSignature(computeNonce("pull sc pc\n"),
                                                                    cred.secret_hex.view()) +
                       "\npull sc pc\nigot " + kAlpha + "\n",
                   "not authorized", std::nullopt, true});
  // Signed with the server's own secret, so the user name is the one thing that does not match.
  cases.push_back({"wrong user", signedBody("pull sc pc\n", Credential{"bob", secret::SecretBuffer(std::string(40, '7'))}),
                   "not authorized", std::nullopt, true});
  // The user name is right and the signature was made over this very body, but with eights for
  // sevens in the secret.
  cases.push_back({"wrong secret", signedBody(pushed, Credential{"alice", secret::SecretBuffer(std::string(40, '8'))}),
                   "not authorized", std::nullopt, true});
  // The cookie has the right word, user and number of fields, so it gets past the format checks
  // that stop the earlier cookie cases and fails on its signature.
  cases.push_back({"cookie over another request", "pull sc pc\n", "not authorized", "login+alice+" + kHex40 + "+" + kHex40,
                   true});
  // The cookie is signed for exactly this request and would do for pushing a file, yet
  // configuration asks for a login card in the body.
  cases.push_back({"config push with cookie only", "config /config 3\nabc\n", "not authorized to push configuration",
                   [&] {
                     std::array<char, kCookieBufferSize> buf;
                     // The buffer is filled to n bytes and the string is cut to that length; it
                     // also makes a copy that outlives the lambda's local buffer.
                     const size_t n = cookieLoginFor(cred, "config /config 3\nabc\n", buf).value();
                     return std::string(buf.data(), n);
                   }(),
                   true});
  return cases;
}

TEST(ServerRefusals, EachIsItsOneErrorCardAndTheStoreStays) {
  for (const RefusalCase& c : refusalCases()) {
    SCOPED_TRACE(c.what);
    // A new store for every case, so that one case cannot leave behind what another is judged by.
    Fixture f;
    if (c.with_credential) f.server.credential = testCredential();
    const std::string before = f.snapshot();
    // Text left over from an earlier use must not reach the reply, and the comparison with the
    // whole card below would show it.
    std::string out = "stale";
    auto reply = f.answer(c.request, out, c.cookie);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->media, MediaType::x_fossil);
    EXPECT_EQ(std::string(reply->body), errorCard(c.text));
    EXPECT_EQ(f.snapshot(), before);
  }
}

// The same table against the serve road's store: a write overlay over the
// view of a store file. A refusal adds nothing to the overlay, and the file
// stays byte for byte as it was.
TEST(ServerRefusals, StoreFileAndOverlayStayUnchanged) {
  MemStorage file;
  {
    auto log = logstore::LogStore::open(file, 2).value();
    for (const char* text : {"alpha\n", "bravo\n"}) {
      const std::string_view t(text);
      // The log takes the raw digest as the name, not its hex form.
      ASSERT_TRUE(log.putArtifact(digest::raw(digest::Algo::sha1, t), t, std::nullopt).has_value());
    }
    ASSERT_TRUE(log.commit().has_value());
  }
  // Taken after the commit and before the first request, so any later write to the storage would
  // change it.
  const std::string file_digest = digest::hex(digest::Algo::sha256, file.data);
  auto view = logindex::LogIndexStore::open(file).value();
  for (const RefusalCase& c : refusalCases()) {
    SCOPED_TRACE(c.what);
    // The view is shared by the whole table while the overlay is new for each case, which keeps
    // the two counts below about this case alone.
    repostate::OverlayStore overlay(*view);
    Server server;
    if (c.with_credential) server.credential = testCredential();
    std::string out;
    auto reply = server.respondWithMedia(overlay, c.request, c.cookie, out);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(std::string(reply->body), errorCard(c.text));
    // The count includes names without content, so equality shows that a refused request did not
    // even leave a phantom; the written count covers content.
    EXPECT_EQ(overlay.count(), view->count());
    EXPECT_EQ(overlay.writtenCount(), 0u);
  }
  EXPECT_EQ(digest::hex(digest::Algo::sha256, file.data), file_digest);
}

// The delta-basis text has a 256-byte buffer; no request reaches it, since
// both names of a pushed delta are checked in the scan.
TEST(ServerRefusals, DeltaBasisTextStopsAtItsBuffer) {
  const std::string target(64, 'a');
  struct Case {
    size_t src_len;
    bool fits;
  };
  // The fixed words take 22 and 9 bytes and the target 64, so a base of 160 gives 255 bytes and
  // fits, while 161 gives 256 and is refused. Text and card have to agree on the limit, as a
  // cut-off name would mislead whoever reads it.
  for (const Case c : {Case{160, true}, Case{161, false}, Case{4'000, false}}) {
    SCOPED_TRACE(c.src_len);
    const std::string src(c.src_len, 'b');
    const RespondFault fault = DeltaBasisAbsent{target, src};
    auto text = faultText(fault);
    std::string out = "stale";
    auto card = emitError(fault, out);
    ASSERT_EQ(text.has_value(), c.fits);
    ASSERT_EQ(card.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(text->size(), 255u);
      EXPECT_EQ(out, errorCard("delta basis not held: " + target + " against " + src));
    } else {
      EXPECT_EQ(text.error(), ServerError::ResponseTooLarge);
      EXPECT_EQ(card.error(), ServerError::ResponseTooLarge);
    }
  }
}

// A finished reply over the limit is refused, ordinary or clone; one at
// the limit goes out. The limit is lowered to the size of the reply itself.
TEST(ServerReply, AReplyOverTheLimitIsTooLarge) {
  // The temporary Fixture lasts until the end of the statement, and by then the name has been
  // copied into the new string.
  const std::string gimme = "gimme " + std::string(Fixture().store.hashOf(2)) + "\n";
  // A single file, the same file asked for twice, and a clone, so the limit is tried on both kinds
  // of reply.
  for (const std::string& request : {gimme, gimme + gimme, std::string("clone 3 1\n")}) {
    SCOPED_TRACE(request);
    Fixture f;
    std::string out;
    auto whole = f.answer(request, out);
    ASSERT_TRUE(whole.has_value());
    ASSERT_FALSE(std::string(whole->body).starts_with("error"));
    // Copied, since the calls below are handed the same out buffer.
    const std::string expected(whole->body);

    // The limit is inclusive: a reply of exactly reply_max bytes passes, and with the limit one
    // byte lower the same reply comes back as an error without a body.
    f.server.reply_max = expected.size();
    auto at = f.answer(request, out);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(std::string(at->body), expected);

    f.server.reply_max = expected.size() - 1;
    auto over = f.answer(request, out);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), ServerError::ResponseTooLarge);
  }
}

// Under the shun-SHA-1 policy a pushed SHA-1 name is skipped without a word,
// whole or as a delta; a SHA3-256 name is taken. Other policies take both.
TEST(ServerPush, ShunSha1PolicySkipsPushedSha1Names) {
  const std::string sha1_text = "pushed under sha1\n";
  const std::string sha3_text = "pushed under sha3\n";
  const std::string sha1_name = digest::hex(digest::Algo::sha1, sha1_text);
  const std::string sha3_name = digest::hex(digest::Algo::sha3_256, sha3_text);
  const std::string delta_target = "alpha\nand a delta\n";
  // The delta's base is held in the fixture store, so if the delta's target is missing afterwards,
  // the policy is the cause and not an absent base.
  const std::string request = fileCard(sha1_text) + fileCard(sha3_text, sha3_name) + deltaCard("alpha\n", delta_target);
  for (const auto policy : {artifact::HashPolicy::shun_sha1, artifact::HashPolicy::auto_, artifact::HashPolicy::sha3_only}) {
    SCOPED_TRACE(static_cast<int>(policy));
    Fixture f;
    f.server.hash_policy = policy;
    const bool shuns = policy == artifact::HashPolicy::shun_sha1;
    EXPECT_EQ(f.server.refusesInbound(sha1_name), shuns);
    EXPECT_FALSE(f.server.refusesInbound(sha3_name));
    // Too short to be a SHA-1 name, so the policy lets it by; a file card with such a name is
    // refused as malformed elsewhere.
    EXPECT_FALSE(f.server.refusesInbound("abc"));
    std::string out;
    auto reply = f.answer(request, out);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(std::string(reply->body).starts_with("error")) << reply->body;
    // lookup also finds names without content, so an empty result shows that the skipped file was
    // not even noted as a phantom to ask for later.
    EXPECT_EQ(f.store.lookup(sha1_name).has_value(), !shuns);
    EXPECT_EQ(f.store.lookup(digest::hex(digest::Algo::sha1, delta_target)).has_value(), !shuns);
    auto rid = f.store.lookup(sha3_name);
    ASSERT_TRUE(rid.has_value());
    EXPECT_EQ(f.store.content(*rid), std::optional<std::string_view>(sha3_text));
  }
}

// ---- logins that pass ----------------------------------------------------------

TEST(ServerLogin, SignedBodyAndCookieLoginsPassAndOnlyTheBodyPushesConfig) {
  const Credential cred = testCredential();
  const std::string row = "0 'enable-submanifests' value 'on'";
  // The size is that of the row, 34 bytes, without the newline after it; the card still needs that
  // newline, or it is refused as malformed.
  const std::string config = "config /config " + std::to_string(row.size()) + "\n" + row + "\n";
  {
    Fixture f;
    f.server.credential = testCredential();
    std::string out;
    auto reply = f.answer(signedBody(config + fileCard("pushed\n"), cred), out);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(std::string(reply->body).starts_with("error")) << reply->body;
    // The setting comes back in the reply as something to apply, and the caller is left to act on
    // it.
    EXPECT_EQ(reply->config_apply.enable, std::optional<bool>(true));
    EXPECT_TRUE(f.store.lookup(digest::hex(digest::Algo::sha1, std::string_view("pushed\n"))).has_value());
  }
  {
    Fixture f;
    f.server.credential = testCredential();
    const std::string request = fileCard("pushed\n");
    std::array<char, kCookieBufferSize> buf;
    // Signed over the exact bytes sent below; a cookie made for another request is refused.
    const size_t n = cookieLoginFor(cred, request, buf).value();
    std::string out;
    auto reply = f.answer(request, out, std::string_view(buf.data(), n));
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(std::string(reply->body).starts_with("error"));
  }
  {
    // Without a credential a push needs no login; a card's nonce is any hex.
    Fixture f;
    std::string out;
    auto reply = f.answer("login u " + kHex40 + " " + kHex40 + "\n" + fileCard("pushed\n"), out);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(std::string(reply->body).starts_with("error"));
  }
}

// ---- pushes ------------------------------------------------------------------

TEST(ServerPush, DeltaWithItsBaseLaterInTheRequestIsStored) {
  Fixture f;
  const std::string base = "the base text\nof several lines\n";
  const std::string mid = "the base text\nof several lines\nand one more\n";
  const std::string top = "the base text\nof several lines\nand one more\nand another\n";
  // A chain whose links arrive in reverse order.
  const std::string request = deltaCard(mid, top) + deltaCard(base, mid) + fileCard(base);
  std::string out;
  auto reply = f.answer(request, out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(std::string(reply->body).starts_with("error")) << reply->body;
  for (const std::string* text : {&base, &mid, &top}) {
    auto rid = f.store.lookup(digest::hex(digest::Algo::sha1, *text));
    ASSERT_TRUE(rid.has_value());
    // Compares the expanded text, so a link applied to the wrong base would show even though its
    // name is in the store.
    EXPECT_EQ(f.store.content(*rid), std::optional<std::string_view>(*text));
  }
}

TEST(ServerPush, DeltaAgainstAHeldBaseIsStoredAndAWrongResultRefused) {
  Fixture f;
  std::string out;
  auto reply = f.answer(deltaCard("alpha\n", "alpha\nbeta\n"), out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(f.store.lookup(digest::hex(digest::Algo::sha1, std::string_view("alpha\nbeta\n"))).has_value());

  // A second store, so that the snapshot does not include the delta accepted above.
  Fixture g;
  const std::string before = g.snapshot();
  std::string card = deltaCard("alpha\n", "alpha\ngamma\n");
  // "file " is five characters long, so the 40 from there on are the target's name. Size, base and
  // delta stay valid, which leaves the check of the result against its name to refuse the card.
  card.replace(5, 40, std::string(40, 'c'));  // the stated name is not the result's
  reply = g.answer(card, out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::string(reply->body), errorCard("malformed file line"));
  EXPECT_EQ(g.snapshot(), before);
}

TEST(ServerPush, ShunnedDeltaBaseIsDroppedAndNotAskedFor) {
  Fixture f;
  const std::string shunned = "20f3a96083e2ca48619fb2f2966f8740695a6426";
  const std::string d = delta::create("shunned\n", "shunned\nmore\n").value();
  // Written out by hand because the base is given as a fixed name, the one the search below looks
  // for.
  const std::string card = "file " + digest::hex(digest::Algo::sha1, std::string_view("shunned\nmore\n")) + " " +
                           shunned + " " + std::to_string(d.size()) + "\n" + d;
  std::string out;
  auto reply = f.answer(card, out);
  ASSERT_TRUE(reply.has_value());
  // A missing base would normally be asked for by name, so the name must not occur anywhere in the
  // reply.
  EXPECT_EQ(std::string(reply->body).find(shunned), std::string::npos);
}

TEST(ServerPush, ContentPolicyJudgesContentPushedWithItsManifest) {
  // The length is passed because the literal has a zero byte in it; without it the string would
  // end after "PNG".
  const std::string png = std::string("PNG\0data", 8);
  const std::string png_name = digest::hex(digest::Algo::sha1, png);
  const auto manifest = [&](std::string_view file) {
    std::string m = "C init\nD 2026-01-01T00:00:00\nF " + std::string(file) + " " + png_name + "\nU alice\n";
    // The digest is worked out from the text as it stands before the append, so the Z card covers
    // all the lines above it and not itself.
    m += "Z " + digest::hex(digest::Algo::md5, m) + "\n";
    return m;
  };
  struct Case {
    std::string file;
    // Without the content the manifest only names a file the server cannot look at, so the last
    // case is accepted although logo.dat does not match the glob.
    bool with_content;
    std::string binary, crlf;
    std::string text;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"logo.png", true, "*.png", "", ""},
      {"logo.dat", true, "*.png", "", "'logo.dat' violates this server's binary-glob"},
      {"logo.dat", true, "", "*.txt", ""},  // binary content is judged by binary-glob alone
      {"logo.dat", false, "*.png", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.with_content ? " with content" : " alone"));
    Fixture f;
    f.server.push_policy.binary_glob = c.binary;
    f.server.push_policy.crlf_glob = c.crlf;
    // The manifest comes first and its content after it, so the verdict has to wait until the
    // request has been read to its end.
    f.expectAnswer(fileCard(manifest(c.file)) + (c.with_content ? fileCard(png) : ""), c.text);
  }
}

// A repository that knows one check-in on trunk.
class TrunkResolver final : public BranchResolver {
 public:
  std::string known;
  bool unavailable = false;
  // Three answers are kept apart: an error when branches cannot be resolved, "trunk" for the known
  // check-in, and an empty optional for a name it does not know.
  std::expected<std::optional<std::string>, Unavailable> branchOf(std::string_view name) override {
    if (unavailable) return std::unexpected(Unavailable{});
    if (name == known) return std::optional<std::string>("trunk");
    return std::optional<std::string>{};
  }
  std::expected<std::string, Unavailable> mainBranch() override { return std::string("trunk"); }
};

// The text has to be complete and end in a newline, since the Z card goes on a line of its own and
// a card added later would make its digest wrong.
std::string withZ(std::string m) {
  m += "Z " + digest::hex(digest::Algo::md5, m) + "\n";
  return m;
}

TEST(ServerPush, ProtectedBranches) {
  const std::string parent = std::string(40, '1');
  // Has no branch tag of its own, so its branch follows from the parent, which the resolver places
  // on trunk.
  const std::string checkin = withZ("C new\nD 2026-01-01T00:00:00\nP " + parent + "\nU alice\n");
  const std::string name = digest::hex(digest::Algo::sha1, checkin);
  const std::string own_branch =
      withZ("C new\nD 2026-01-01T00:00:00\nP " + parent + "\nT *branch * feature\nT *sym-feature *\nU alice\n");
  const std::string own_trunk = withZ("C new\nD 2026-01-01T00:00:00\nP " + parent + "\nT +sym-trunk *\nU alice\n");
  // Its own branch decides feature, but it still names trunk.
  const std::string own_cancel =
      withZ("C new\nD 2026-01-01T00:00:00\nP " + parent + "\nT *branch * feature\nT -sym-trunk *\nU alice\n");
  // This and the next two have no C or P card: they are tags placed on the parent, so the refusal
  // names the parent's first 12 digits and not the tag artifact's own.
  const std::string sym_tag = withZ("D 2026-01-01T00:00:00\nT +sym-trunk " + parent + "\nU alice\n");
  const std::string close_tag = withZ("D 2026-01-01T00:00:00\nT +closed " + parent + "\nU alice\n");
  const std::string reopen_tag = withZ("D 2026-01-01T00:00:00\nT -closed " + parent + "\nU alice\n");
  const std::string p12 = parent.substr(0, 12);
  struct Case {
    const char* what;
    std::string pushed;
    std::string text;
    bool resolver = true;
  };
  const std::vector<Case> cases = {
      {"joins trunk", checkin, "check-in " + name.substr(0, 12) + " would join protected branch 'trunk'"},
      {"own branch tag", own_branch, ""},
      {"own added tag names trunk", own_trunk,
       "tag +sym-trunk on " + digest::hex(digest::Algo::sha1, own_trunk).substr(0, 12) +
           " would change membership of protected branch 'trunk'"},
      {"own cancelled tag names trunk", own_cancel,
       "check-in " + digest::hex(digest::Algo::sha1, own_cancel).substr(0, 12) +
           " would join protected branch 'trunk'"},
      {"sym tag", sym_tag, "tag +sym-trunk on " + p12 + " would change membership of protected branch 'trunk'"},
      {"close", close_tag, "tag +closed on " + p12 + " would close protected branch 'trunk'"},
      {"reopen", reopen_tag, "tag -closed on " + p12 + " would reopen protected branch 'trunk'"},
      {"no resolver", "", "this server cannot resolve branches, so a push against its protected branches is refused",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    TrunkResolver resolver;
    resolver.known = parent;
    // Protection alone is enough to need a resolver. The last case leaves it out, and then even a
    // plain pull line with nothing pushed is refused.
    f.server.push_policy.protect_globs = "trunk";
    if (c.resolver) f.server.branch_of = &resolver;
    // An empty text in the table means the push must be accepted, which is how the case with its
    // own branch gets by although its parent is on trunk.
    f.expectAnswer(c.pushed.empty() ? "pull sc pc\n" : fileCard(c.pushed), c.text);
  }
}

// ---- scan limits -------------------------------------------------------------

TEST(ServerScan, ConeMembersStopAt255AndCloneMembersAt8192Bytes) {
  Fixture f;
  std::string request;
  for (int i = 0; i < 300; ++i) request += "pragma cone d" + std::to_string(i) + "\n";
  RequestScan scan;
  // Calls the scan directly, as the number of members kept cannot be read from a reply. The
  // members past the 255th are dropped without an error.
  ASSERT_TRUE(scanRequest(f.server, f.store, request, scan).has_value());
  EXPECT_EQ(scan.cone_members.size(), 255u);

  f.server.origin_cone = cone::Cone::init(std::vector<std::string_view>{"src"}, {}).value();
  std::string out;
  // This member is 8,204 bytes long, over the limit of 8,192. It lies under src, which the origin
  // covers, so the refusal shows that a member past the limit does not count as a request for a
  // cone.
  auto reply = f.answer("pragma cone src/" + std::string(8'200, 'x') + "\nclone 3 1\n", out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(std::string(reply->body).starts_with("error sparse\\sorigin"));
}

TEST(ServerScan, SparseOriginAdmitsCoveredMembersOnly) {
  struct Case {
    std::string pragmas;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"pragma cone src\n", false},
      {"pragma cone src/lib\n", true},
      {"pragma cone doc\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pragmas);
    Fixture f;
    f.server.origin_cone =
        cone::Cone::init(std::vector<std::string_view>{"src"}, std::vector<std::string_view>{"src/gen"}).value();
    std::string out;
    auto reply = f.answer(c.pragmas + "clone 3 1\n", out);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(std::string(reply->body).starts_with("error"), !c.admitted) << reply->body;
  }
}

TEST(ServerScan, CloneSendsStoredDeltasVerbatimWithoutAnExtraNewline) {
  Fixture f;
  const std::string name(40, '5');
  const std::string src(f.store.hashOf(1));
  // Fifteen bytes with the start of a zlib stream but no real data behind it, so the expected
  // reply can come about only by copying the bytes, not by unpacking them. The last byte is a
  // newline, which shows up an extra one.
  const std::string container = std::string("\x78\x9c delta bytes\n", 15);
  const auto rid = f.store.intern(name);
  f.store.retain(rid, repostate::WireIngest{repostate::WireIngest::Delta{src, container, 77}});
  std::string out;
  // Starting at the new rid, the last in the store, leaves this one entry to send; clone_seqno 0
  // then says that nothing is left.
  auto reply = f.answer("clone 3 " + std::to_string(rid) + "\n", out);
  ASSERT_TRUE(reply.has_value());
  // The card states name, base, full size 77 and container size 15, the first number being the one
  // given to retain and not a measured one.
  EXPECT_EQ(std::string(reply->body), "pragma avoid-submanifests\ncfile " + name + " " + src + " 77 15\n" +
                                          container + "clone_seqno 0\npush sc pc\n");
}

// A classifier that keeps rids 1 and 3 of a cone named "src"; rids past
// its set are not judged.
class KeepOddClassifier final : public ConeClassifier {
 public:
  // Indexed by rid, with place 0 unused. The four places reach to rid 3, so rid 4 lies outside.
  std::vector<bool> keep{false, true, false, true};
  const std::vector<bool>* classify(std::span<const std::string_view> members,
                                    std::span<const std::string_view>) override {
    // The pointer is to this object's own vector, so the classifier has to outlive the requests it
    // serves. A null pointer says that the cone cannot be classified.
    return members.size() == 1 && members[0] == "src" ? &keep : nullptr;
  }
};

TEST(ServerScan, ACloneAndACatalogOfAConeSkipRidsTheConeDoesNotKeep) {
  Fixture f;
  KeepOddClassifier classifier;
  f.server.cone_classifier = &classifier;
  // Copied from the store before the requests, in rid order; p is the fourth, past the
  // classifier's set, and is expected as a gimme because the store lacks its content.
  const std::string a(f.store.hashOf(1)), b(f.store.hashOf(2)), c(f.store.hashOf(3)), p(f.store.hashOf(4));
  std::string out;
  auto reply = f.answer("pragma cone src\nclone 3 1\n", out);
  ASSERT_TRUE(reply.has_value());
  const std::string body(reply->body);
  EXPECT_NE(body.find("cfile " + a), std::string::npos);
  EXPECT_EQ(body.find("cfile " + b), std::string::npos);
  EXPECT_NE(body.find("cfile " + c), std::string::npos);
  EXPECT_TRUE(body.ends_with("clone_seqno 0\npush sc pc\n"));

  reply = f.answer("pragma cone src\n", out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::string(reply->body),
            "pragma avoid-submanifests\nigot " + a + "\nigot " + c + "\ngimme " + p + "\n");
  // A cone the classifier cannot classify allows everything.
  reply = f.answer("pragma cone doc\n", out);
  ASSERT_TRUE(reply.has_value());
  // b is the name that the cone src held back above, so finding it here shows that a null
  // classification filters nothing.
  EXPECT_NE(std::string(reply->body).find("igot " + b), std::string::npos);
}

// ---- clusters ------------------------------------------------------------------

TEST(ServerClusters, MintingCutsAndNamesClusters) {
  struct Case {
    size_t names;
    std::vector<size_t> pieces;
  };
  // A set under 100 names gives no cluster. Cuts are of 800, but a rest of up to 900 stays whole:
  // 1,700 leaves 900 after the first cut, while 1,800 leaves 1,000, which is cut once more into
  // 800 and 200.
  const std::vector<Case> cases = {{99, {}}, {100, {100}}, {901, {800, 101}}, {1'700, {800, 900}},
                                   {1'800, {800, 800, 200}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    repostate::MemStore store;
    for (size_t i = 0; i < c.names; ++i) {
      const std::string text = "blob " + std::to_string(i) + "\n";
      store.put(digest::hex(digest::Algo::sha1, text), text);
    }
    store.intern(std::string(40, 'f'));  // a phantom is never a member
    const auto texts = clusterindex::mintClusters(store, {});
    ASSERT_EQ(texts.size(), c.pieces.size());
    // Empty at first, so it sorts before any name. Comparing each cluster's first member with the
    // last of the one before shows that the order runs on across clusters and that no name is in
    // two of them.
    std::string last;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::vector<std::string> members;
      ASSERT_TRUE(clusterindex::collectClusterMembers(texts[i], members));
      EXPECT_EQ(members.size(), c.pieces[i]);
      EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
      EXPECT_LT(last, members.front());
      last = members.back();
      // Searched from the end because the Z card is the last line; the 32 digits after it are the
      // MD5 of everything before it.
      const size_t z = texts[i].rfind("Z ");
      EXPECT_EQ(texts[i].substr(z + 2, 32), digest::hex(digest::Algo::md5, texts[i].substr(0, z)));
      EXPECT_TRUE(artifact::parseForImport(texts[i]).has_value());
    }
  }
}

TEST(ServerClusters, PullMintsAndAnnouncesSha3Clusters) {
  Fixture f;
  // Above the 100 names a cluster needs, and together with the fixture's few still within one
  // piece.
  for (int i = 0; i < 120; ++i) {
    const std::string text = "blob " + std::to_string(i) + "\n";
    f.store.put(digest::hex(digest::Algo::sha1, text), text);
  }
  // An empty vector is not the same as no vector: it is present and marks no rid as clustered, so
  // every held name is still open for minting.
  f.server.clustered = std::vector<bool>{};
  const uint64_t before = f.store.count();
  std::string out;
  auto reply = f.answer("pull sc pc\n", out);
  ASSERT_TRUE(reply.has_value());
  // The pull itself adds the cluster to the store, as one new entry at the next rid.
  ASSERT_EQ(f.store.count(), before + 1);
  const std::string name(f.store.hashOf(before + 1));
  // 64 hex digits, so the cluster is named by SHA3-256 although the blobs added above have SHA-1
  // names.
  EXPECT_EQ(name.size(), 64u);
  EXPECT_TRUE(artifact::verify(name, *f.store.content(before + 1)));
  EXPECT_NE(std::string(reply->body).find("igot " + name + "\n"), std::string::npos);
}

// ---- the sub-manifest gate -----------------------------------------------------

TEST(ServerGate, OldClientsGetNoSubmanifestsAndTheErrorCard) {
  const std::string sub = withZ("F a.txt " + std::string(40, '2') + "\nS " + std::string(40, '3') + " a\n");
  Fixture f;
  // Both switches are set by hand, since putting the sub-manifest straight into the store bypasses
  // the server.
  f.server.seen_submanifest = true;
  f.server.submanifests_enabled = true;
  const std::string name = digest::hex(digest::Algo::sha1, sub);
  f.store.put(name, sub);
  const std::string withheld = errorCard("Fossil version 2.29 or later required for sub-manifests.");
  std::string out;
  auto reply = f.answer("pragma client-version 22800\ngimme " + name + "\n", out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::string(reply->body).find("file " + name), std::string::npos);
  // The card is searched for in the body and not at its start: the request as a whole is answered,
  // and just the sub-manifest is held back.
  EXPECT_NE(std::string(reply->body).find(withheld), std::string::npos);

  reply = f.answer("clone 3 1\n", out);
  ASSERT_TRUE(reply.has_value());
  // This request states no client version, and a client that does not say is treated like an old
  // one.
  EXPECT_TRUE(std::string(reply->body).ends_with(withheld));

  // 22900 is the number for 2.29, the version the card asks for, so the lowest version admitted
  // gets the sub-manifest and no error card.
  reply = f.answer("pragma client-version 22900\nclone 3 1\n", out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(std::string(reply->body).find("cfile " + name), std::string::npos);
  EXPECT_EQ(std::string(reply->body).find("error"), std::string::npos);
}

}  // namespace
}  // namespace yot::sync
