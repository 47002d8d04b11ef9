// The sub-manifest gate and the reference collection over raw artifact
// texts: one table of census cases, clear-signed texts and the collection's
// all-or-nothing appends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "trees/sync_gating.hpp"

namespace yot::repostate {
namespace {

// Hash texts of two lengths, 64 and 40 digits; the tree texts below mix them, so one collection
// call has to take both.
const std::string H1(64, 'a');
const std::string H2(40, 'b');
const std::string kDate = "D 2024-01-02T03:04:05\n";
// All texts share this one Z line whatever they contain, so the expected results hold without a
// checksum that matches the text.
const std::string kZ = "Z " + std::string(32, '0') + "\n";

// The body has to end in a newline, because the signature marker follows it directly and must
// start a line of its own.
std::string signedText(const std::string& body) {
  return "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + body +
         "-----BEGIN PGP SIGNATURE-----\n\nabcd\n-----END PGP SIGNATURE-----\n";
}

TEST(SyncGating, CensusTable) {
  // These two lengths straddle the limit on the name part. With a D card and the bad hash "zz",
  // 1024 bytes are parsed and the failure leaves the text ungated, while 1025 bytes are not parsed
  // and the S line alone gates it.
  const std::string long_name(1025, 'n');
  const std::string name_1024(1024, 'n');
  const std::string tree_checkin = "C tree\n" + kDate + "S a.txt " + H1 + "\nS m/x " + H2 + "\nU u\n" + kZ;
  const std::string flat_checkin = "C flat\n" + kDate + "F a.txt " + H1 + "\nU u\n" + kZ;
  // The two results are independent. "S bad" alone is gated though its collection fails, and a
  // flat check-in is not gated though its collection succeeds with nothing to append. A false
  // `collected` therefore means S lines that could not be read, not a lack of them, and it goes
  // with an empty `hashes`.
  struct Case {
    const char* what;
    std::string text;
    bool gated;
    bool collected;                   // the collection's result
    std::vector<std::string> hashes;  // what it appends
  };
  const std::vector<Case> cases = {
      {"empty", "", false, true, {}},
      {"one byte", "S", false, true, {}},
      {"tree root", "S a " + H1 + "\nS b " + H2 + "\n" + kZ, true, true, {H1, H2}},
      {"tree check-in with a D card", tree_checkin, true, true, {H1, H2}},
      {"leaf node", "F a " + H1 + "\nF b " + H1 + "\n" + kZ, true, true, {}},
      {"check-in without S cards", flat_checkin, false, true, {}},
      {"unparsable S line: census", "S bad\n", true, false, {}},
      {"bare S line", "S\n" + kZ, true, true, {}},
      {"bare S after a parsable one", "S a " + H1 + "\nS\n", true, false, {}},
      {"unparsable S line with a D card", kDate + "S bad\n", false, false, {}},
      {"name part of 1025 bytes is not parsed", kDate + "S " + long_name + " zz\n", true, false, {}},
      {"name part of 1024 bytes is parsed", kDate + "S " + name_1024 + " zz\n", false, false, {}},
      {"name part of 1024 bytes that parses", kDate + "S " + name_1024 + " " + H1 + "\n", true, true, {H1}},
      {"control artifact", kDate + "T +sym " + H1 + "\nU u\n" + kZ, false, true, {}},
      {"C and Z alone", "C note\n" + kZ, true, true, {}},
      {"wiki page", kDate + "L Page\nU u\n" + kZ, false, true, {}},
      {"wiki-like text without D", "L Page\nU u\n" + kZ, false, true, {}},
      {"baseline without E", "B " + H1 + "\n" + kZ, true, true, {}},
      {"B with E", "B " + H1 + "\nE x y\n" + kZ, false, true, {}},
      {"R card", "R " + std::string(32, '1') + "\n" + kZ, true, true, {}},
      {"last line without newline", "S a " + H1, false, false, {}},
      {"lower-case line after S", "S a " + H1 + "\nx y\n", false, false, {}},
      {"O line", "F a " + H1 + "\nO\n", false, true, {}},
      {"second byte not a space", "SS a\n", false, true, {}},
      {"clear-signed tree check-in", signedText(tree_checkin), true, true, {H1, H2}},
      {"clear-signed flat check-in", signedText(flat_checkin), false, true, {}},
      {"broken clear-sign wrapper", "-----BEGIN PGP SIGNED MESSAGE-----\nS a " + H1 + "\n", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(transferGatedArtifact(c.text), c.gated);
    // A fresh vector for each case, so that its content is exactly what this one call appended, in
    // text order.
    std::vector<std::string_view> out;
    EXPECT_EQ(collectSubManifestRefs(out, c.text), c.collected);
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()), c.hashes);
  }
}

TEST(SyncGating, CollectionAppendsViewsAndKeepsWhatWasThere) {
  const std::string root = "S a " + H1 + "\nS b " + H2 + "\n" + kZ;
  // The first S line is good and only the second fails, so a collector that appended while it
  // parsed would leave H1 behind.
  const std::string bad = "S a " + H1 + "\nS ../b " + H2 + "\n";  // not a simple path
  std::vector<std::string_view> out{"kept"};
  ASSERT_TRUE(collectSubManifestRefs(out, root));
  // One entry from before plus the two hashes of `root`; `root` must outlive `out`, which owns no
  // bytes.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "kept");
  // The hashes are views into the text.
  EXPECT_GE(out[1].data(), root.data());
  EXPECT_LT(out[2].data(), root.data() + root.size());
  EXPECT_FALSE(collectSubManifestRefs(out, bad));
  // Still three: the failed call took back or never added its first hash, and the earlier entries
  // survived.
  EXPECT_EQ(out.size(), 3u);
  // An S line in the middle of another card is no S card.
  EXPECT_TRUE(collectSubManifestRefs(out, "C S a\n" + kZ));
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace yot::repostate
