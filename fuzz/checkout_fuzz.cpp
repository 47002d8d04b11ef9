// Feeds arbitrary bytes to every reader of the checkout control file's
// sections (container prefix, checkout record, tracked set, undo journal,
// bisect record, sparse cone, pending-merge overlay) and checks that what a
// reader accepts its writer gives back: byte for byte where the format has
// one spelling, and as the same value read again where it has several.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workspace/bisect.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "workspace/managed.hpp"
#include "worktree/undo.hpp"
#include "worktree/update.hpp"

using namespace yot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  if (auto t = checkout::parsePrefix(b.substr(0, checkout::kMaxPrefix), size)) {
    uint64_t sum = t->payload_start + 4;
    for (auto len : t->lens) sum += len;
    if (sum != size) std::abort();
  }
  if (auto r = checkout::parseCk(b)) {
    auto again = checkout::parseCk(checkout::encodeCk(*r));
    if (!again || !(*again == *r)) std::abort();
  }
  if (auto s = managed::ManagedSet::parse(b)) {
    if (s->encode() != b || s->bytes != size || !s->sortedUnique()) std::abort();
  }
  if (auto j = undo::parseJournal(b)) {
    auto again = undo::parseJournal(undo::encodeJournal(*j));
    if (!again || again->undo != j->undo || again->redo != j->redo) std::abort();
  }
  if (auto s = bisect::parse(b)) {
    auto enc = bisect::encode(*s);
    if (!enc || *enc != b) std::abort();
  }
  if (auto c = cone::Cone::parse(b)) {
    if (c->serialize() != b) std::abort();
    for (auto& m : c->members)
      if (!c->covers(m)) std::abort();
    for (auto& x : c->not_members)
      if (c->covers(x)) std::abort();
  }
  if (auto o = update::decodeOverlay(b)) {
    auto enc = update::encodeOverlay(*o);
    if (!enc || *enc != b) std::abort();
  }
  return 0;
}
