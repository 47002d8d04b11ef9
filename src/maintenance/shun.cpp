/*
 * Sorts each operand of a shun into a disposition and appends shun rows to the store.
 * Classification only reads: the operand goes from hexadecimal text to a digest, then past the
 * guarded check-ins, then to one of four outcomes set by two questions, whether it is held and
 * whether it is shunned. Appending is separate: it takes finished rows and the key of the store as
 * the caller examined it, and refuses a store whose tail no longer fits that key.
 */
#include "maintenance/shun.hpp"

#include <new>

#include "base/digest.hpp"
#include "maintenance/rewrite.hpp"

namespace yot::shun {

using logstore::LogStore;

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An entry alone is not enough: a phantom's rid is dropped here, so both callers treat it as not
// held.
std::optional<logstore::Rid> heldRid(const LogStore& store, std::string_view digest) {
  auto rid = store.lookup(digest);
  if (!rid || store.isPhantom(*rid)) return std::nullopt;
  return rid;
}

}  // namespace

Result<ShunTarget> classifyShunTarget(const LogStore& store, std::span<const ProtectedCheckin> guarded,
                                      std::string_view operand) {
  ShunTarget t;
  t.name = std::string(operand);
  // 1. 4 to 64 hexadecimal digits, folded to lower case.
  std::string hex(operand);
  for (char& c : hex)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  // Folding must come first, since `isHexDigit` refuses capitals: "ABCD" passes as "abcd", while
  // "abc" is too short.
  bool digits = hex.size() >= 4 && hex.size() <= 64;
  for (char c : hex) digits = digits && isHexDigit(c);
  if (!digits) {
    t.disposition = ShunDisposition::not_a_name;
    return t;
  }
  // 2. A prefix of a held artifact's name, else a full name.
  auto found = store.resolveHexPrefix(hex);
  if (!found) {
    if (found.error() != logstore::Error::Ambiguous) return std::unexpected(Error::Corrupt);
    t.disposition = ShunDisposition::ambiguous;
    return t;
  }
  if (*found) {
    t.digest = std::string(store.hashOf(**found));
  } else if (hex.size() == 40 || hex.size() == 64) {
    // A full name need not be held: 40 digits give a 20-byte digest that can still be shunned,
    // whereas 12 unmatched digits end as unresolved.
    t.digest = digest::fromHex(hex).value_or(std::string());
  } else {
    t.disposition = ShunDisposition::unresolved;
    return t;
  }
  // 3.
  t.name = digest::toHex(t.digest);
  // Tested before the shun table, so a guarded check-in blocks even when shunned already.
  // `protector` points into `guarded`, which must outlive the target.
  for (const ProtectedCheckin& p : guarded) {
    if (p.digest != t.digest) continue;
    t.disposition = ShunDisposition::current_checkout;
    t.protector = &p;
    return t;
  }
  // 4.
  const bool shunned = store.shunned(t.digest);
  const auto rid = heldRid(store, t.digest);
  if (!rid) {
    t.disposition = shunned ? ShunDisposition::already : ShunDisposition::absent;
    return t;
  }
  t.disposition = shunned ? ShunDisposition::reclaim : ShunDisposition::remove;
  // The content only fills in `kind`: if it does not parse, `kind` stays empty and the disposition
  // stands, but a failed read fails the call.
  auto bytes = store.contentUnmasked(*rid);
  if (!bytes) return std::unexpected(bytes.error() == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage);
  if (*bytes) {
    if (auto text = artifact::frameNoZ(**bytes)) {
      if (auto m = artifact::assemble(*text, artifact::ReadThreads{.spawn = false})) t.kind = m->kind;
    }
  }
  return t;
}

uint64_t deferredStillHeld(const LogStore& store, std::span<const ShunTarget> targets) {
  uint64_t n = 0;
  for (const auto& row : store.shun_entries) {
    bool named = false;
    for (const auto& t : targets) named = named || (!t.digest.empty() && t.digest == row.hash);
    if (!named && heldRid(store, row.hash)) ++n;
  }
  return n;
}

Result<void> shunAppendRows(int dir, const std::string& name, const LogStore::LogKey& key,
                            std::span<const logstore::ShunRecord> rows) {
  // Declared in the order taken, released in the reverse: the store, then
  // the appenders' lock, then ".yot-tmp-pack" deleted and its lock let go.
  auto lock = rewrite::RewriteLock::take(dir);
  if (!lock) return std::unexpected(lock.error().kind == rewrite::Error::Kind::RewriteBusy ? Error::RewriteBusy
                                                                                           : Error::Storage);
  auto file = logstore::openStoreFileAppend(dir, name, false);
  if (!file) return std::unexpected(Error::Storage);
  // Checked only with the appenders' lock held, or another append could land between the check and
  // these rows.
  if (!LogStore::validateTail(file->storage, key)) return std::unexpected(Error::TailChanged);
  auto log = LogStore::open(file->storage, 0);
  if (!log) return std::unexpected(log.error() == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage);
  // A row refused part way leaves none of them behind.
  const auto mark = log->appendMark();
  for (const auto& row : rows) {
    // If the third of three rows is refused, the first two are cut off with it.
    if (auto p = log->putShun(row.hash, row.epoch, row.reason); !p) {
      (void)log->cutBackTo(mark);
      switch (p.error()) {
        case logstore::Error::BadKey: return std::unexpected(Error::BadKey);
        case logstore::Error::ReasonTooLong: return std::unexpected(Error::ReasonTooLong);
        default: return std::unexpected(Error::Storage);
      }
    }
  }
  if (auto c = log->commit(); !c) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace yot::shun
