// Quick tests on raw artifact text for the sync protocol: whether an
// artifact is sub-manifest-bearing (a peer that cannot read sub-manifests
// must not be sent it), and which sub-manifest nodes it names. Neither
// builds a parsed artifact. A clear-signed text is judged by its body, the
// same body the artifact reader parses.
#pragma once

#include <string_view>
#include <vector>

namespace yot::repostate {

// True when the artifact carries a parsable S card (or one whose name part
// is longer than 1024 bytes), or when its set of card letters classifies it
// as a sub-manifest (no D card, and S, or the cards of a manifest, or a C
// card alone among the content letters). Text that is not a clean sequence
// of newline-ended card lines is not gated. Never fails, allocates nothing.
bool transferGatedArtifact(std::string_view bytes);

// Appends the hash of every S card of the artifact to `out`, in text order,
// as views into `bytes`. True with nothing appended when the text has no
// line beginning "S "; true after appending when the text is well formed;
// false, appending nothing, when a line is not a card line, the last line
// lacks its newline or an S line does not parse. On std::bad_alloc `out`
// holds what it held before.
bool collectSubManifestRefs(std::vector<std::string_view>& out, std::string_view bytes);

}  // namespace yot::repostate
