// What the verbs compose before they record something: the F-card list of a
// new check-in from its parent's cards and the captured working files, the
// T cards of a tag operation and of an amendment, the minting of a control
// artifact straight into the store, and the hexadecimal name of a digest.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "cli/vocab.hpp"
#include "workspace/cone.hpp"
#include "store/logstore.hpp"

namespace yot::compose {

enum class ComposePolicy : uint8_t {
  // The captured set is the new check-in (within the cone, when there is one).
  snapshot = 0,
  // Captured files replace their parent cards; everything else is carried.
  carry_forward = 1,
};

struct ComposeInput {
  std::span<const artifact::FCard> parent;  // the parent's effective cards, sorted by name
  // The captured working files; a file moved to a new path carries its
  // previous path in `old_name`.
  std::span<const artifact::FCard> captured;
  const cone::Cone* sparse = nullptr;  // the checkout's sparse cone, when it has one
  ComposePolicy policy = ComposePolicy::snapshot;
};

struct ComposeResult {
  // Sorted by file name; the views point where the input's cards pointed.
  std::vector<artifact::FCard> f;
  // The list is the parent's in file name, content hash and mode.
  bool unchanged = false;
};

// The F cards of a new check-in. A parent card is carried (without its old
// name, and without a "w" permission that only accompanied the old name)
// under `carry_forward`, or under `snapshot` with a cone when the cone does
// not cover its path; never when a captured card has its name or moved away
// from it.
ComposeResult composeFCards(const ComposeInput& input);
// The same, with the captured cards handed over: the new list is built in
// their storage rather than in a copy (`input.captured` is not read).
ComposeResult composeFCards(const ComposeInput& input, std::vector<artifact::FCard>&& captured);

struct TagCardSpec {
  std::string_view name;
  std::optional<std::string_view> value;
  artifact::TSign sign = artifact::TSign::add;
  bool raw = false;  // the name as given, without the "sym-" prefix
};

// The one T card of a tag operation on `target`; its strings are kept in
// `arena`.
std::vector<artifact::TCard> composeTagCards(cli::Arena& arena, std::string_view target, const TagCardSpec& spec);

struct AmendOverrides {
  std::optional<std::string> comment;
  std::optional<std::string> user;
  std::optional<std::string> date;
  std::optional<std::string> branch;
  std::vector<std::string> parent_syms;  // the amended check-in's "sym-" tags
};

// The T cards of an amendment of `checkin`, every one aimed at it, in
// reader order; strings kept in `arena`.
std::vector<artifact::TCard> composeAmendTags(cli::Arena& arena, std::string_view checkin,
                                              const AmendOverrides& overrides);


// Writes a control artifact of the T cards (which are in reader order and
// aimed at other artifacts), stamped with the ambient time in milliseconds
// and the ambient user, appends it to the store of the checkout or store
// directory `root_dir` under the store lock and commits the store. Returns
// the artifact's name: the SHA3-256 of its text as 64 lower-case hexadecimal
// digits. A store that cannot be opened, or whose commit fails, is Storage;
// otherwise the failures of opening the log and of appending pass through.
// Even when only the commit failed, the bytes may stand in the file. On a
// Storage failure `cause`, when given, receives the system's failure behind
// it (left at its default when none is known).
std::expected<std::string, logstore::Error> mintControlArtifact(int root_dir, const cli::Ambient& ambient,
                                                                std::span<const artifact::TCard> tags,
                                                                io::Error* cause = nullptr);

// The lower-case hexadecimal text of a raw digest of at most 32 bytes (bytes
// beyond 32 are not written), two digits per byte, as a view of `buffer`.
std::string_view digestToWireName(std::string_view digest, std::span<char, 64> buffer);

}  // namespace yot::compose
