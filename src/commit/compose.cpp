// Composition of file lists and T cards, and minting control artifacts.
#include "commit/compose.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/digest.hpp"
#include "cli/timefmt.hpp"
#include "model/storelog.hpp"

namespace yot::compose {

using artifact::FCard;
using artifact::TCard;

ComposeResult composeFCards(const ComposeInput& input) {
  // Only the cards are copied; their names and hashes remain views into the strings behind
  // `input.captured`, which must outlive the result.
  return composeFCards(input, std::vector<FCard>(input.captured.begin(), input.captured.end()));
}

ComposeResult composeFCards(const ComposeInput& input, std::vector<FCard>&& captured) {
  ComposeResult result;
  result.f = std::move(captured);

  // A sparse cone forces carrying even under `snapshot`, since paths outside the cone cannot be
  // judged from the captured set. It follows that `snapshot` inside the block below implies a
  // non-null `sparse`, which the `covers` call relies on.
  const bool carry = input.policy == ComposePolicy::carry_forward || input.sparse != nullptr;
  if (carry) {
    // Paths a captured card takes over: its own, and the one it moved from.
    std::unordered_set<std::string_view> taken;
    for (const FCard& c : result.f) {
      taken.insert(c.filename);
      // A capture of "b" with old name "a" takes both names, so neither the parent's "a" nor its
      // "b" is carried next to it.
      if (c.old_name) taken.insert(*c.old_name);
    }
    for (const FCard& p : input.parent) {
      // Inside the cone the captured set decides under a snapshot.
      if (input.policy == ComposePolicy::snapshot && input.sparse->covers(p.filename)) continue;
      if (taken.contains(p.filename)) continue;
      FCard kept = p;
      // A rename belongs to the check-in that made it, so the carried card drops it. A "w" goes
      // with it, while another permission such as "x" stays, as does a "w" on a card without an
      // old name.
      if (kept.old_name) {
        kept.old_name.reset();
        if (kept.perm == "w") kept.perm.reset();
      }
      result.f.push_back(kept);
    }
  }
  // Captured cards usually come in order already; names are unique, so any
  // sort gives the same list.
  const auto byName = [](const FCard& a, const FCard& b) { return artifact::compareBytes(a.filename, b.filename) < 0; };
  if (!std::is_sorted(result.f.begin(), result.f.end(), byName)) std::sort(result.f.begin(), result.f.end(), byName);

  // The size test comes first because `std::equal` gets no end for the parent and would run past a
  // shorter one. Cards are compared by position, which works only while both lists are sorted by
  // name. A difference in `perm` alone still counts as unchanged.
  result.unchanged = result.f.size() == input.parent.size() &&
                     std::equal(result.f.begin(), result.f.end(), input.parent.begin(),
                                [](const FCard& a, const FCard& b) {
                                  return a.filename == b.filename && a.hash == b.hash && a.mode == b.mode;
                                });
  return result;
}

std::vector<TCard> composeTagCards(cli::Arena& arena, std::string_view target, const TagCardSpec& spec) {
  TCard card;
  card.name = spec.raw ? arena.keep(std::string(spec.name)) : arena.keep("sym-" + std::string(spec.name));
  card.target = arena.keep(std::string(target));
  // Without a value the card's value stays unset, which is distinct from an empty one.
  if (spec.value) card.value = arena.keep(std::string(*spec.value));
  card.sign = spec.sign;
  return {card};
}

std::vector<TCard> composeAmendTags(cli::Arena& arena, std::string_view checkin, const AmendOverrides& o) {
  std::vector<TCard> cards;
  auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    // The target is left unset here; `retargetTCards` fills it in for the whole list at the end.
    if (value) cards.push_back(TCard{name, std::nullopt, arena.keep(*value), artifact::TSign::add});
  };
  add("comment", o.comment);
  add("user", o.user);
  add("date", o.date);
  if (o.branch) {
    // The composed tags may view strings in `scratch`, which dies with this block, so each name
    // and value is copied into `arena` before its card is kept.
    artifact::Arena scratch;
    artifact::ComposeCommitTagsInput in;
    in.branch = *o.branch;
    in.parent_syms.assign(o.parent_syms.begin(), o.parent_syms.end());
    for (const TCard& t : artifact::composeCommitTags(scratch, in)) {
      TCard c = t;
      c.name = arena.keep(std::string(t.name));
      if (t.value) c.value = arena.keep(std::string(*t.value));
      cards.push_back(c);
    }
  }
  // The cards were gathered by kind of override, not in reader order. A stable sort leaves cards
  // that compare equal in the order they were added.
  std::stable_sort(cards.begin(), cards.end(), artifact::tagTokenLess);
  artifact::retargetTCards(cards, arena.keep(std::string(checkin)));
  return cards;
}

}  // namespace yot::compose

namespace yot::compose {

std::expected<std::string, logstore::Error> mintControlArtifact(int root_dir, const cli::Ambient& ambient,
                                                                std::span<const artifact::TCard> tags,
                                                                io::Error* cause) {
  // The manifest's date card views this string, so it has to live until `create` has produced the
  // text.
  const std::string when = cli::formatWriterTimestampMs(ambient.now_epoch, ambient.now_ms);
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::control;
  m.d = artifact::DCard{when};
  m.t.assign(tags.begin(), tags.end());
  m.u = artifact::UCard{ambient.user_env ? std::string_view(*ambient.user_env) : std::string_view()};
  const std::string text = artifact::create(m);

  // The store lock is held from here until `file` is destroyed.
  auto file = storelog::openStoreAppend(root_dir);
  if (!file) {
    if (cause) *cause = file.error().io;
    return std::unexpected(logstore::Error::Storage);
  }
  auto failed = [&](logstore::Error e) {
    // The storage's last error is copied out only for a Storage failure; for other errors `cause`
    // keeps what the caller put there.
    if (cause && e == logstore::Error::Storage) *cause = file->storage.lastError();
    return std::unexpected(e);
  };
  auto log = storelog::openLogForAppend(root_dir, file->storage, 0);
  if (!log) return failed(log.error());

  const std::string raw = digest::raw(digest::Algo::sha3_256, text);
  if (auto put = log->putArtifact(raw, text); !put) return failed(put.error());
  // The durability point of the control artifact.
  if (auto c = log->commit(); !c) return failed(logstore::Error::Storage);
  return digest::toHex(raw);
}

std::string_view digestToWireName(std::string_view digest, std::span<char, 64> buffer) {
  // The cap keeps the writes within the 64 characters of `buffer`; a 20-byte digest gives 40.
  const size_t n = std::min<size_t>(digest.size(), 32);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that a byte of 0x80 or more is not sign-extended by the shift: 0xa7 yields 10
    // for the first digit.
    const auto b = static_cast<uint8_t>(digest[i]);
    buffer[2 * i] = yot::digest::hexDigit(b >> 4);
    buffer[2 * i + 1] = yot::digest::hexDigit(b);
  }
  return std::string_view(buffer.data(), 2 * n);
}

}  // namespace yot::compose
