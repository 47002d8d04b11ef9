// Records: the rules the record verbs share (the author, the body read
// from standard input, the N card, the ticket field order, technote tags,
// the final path component of an attachment name), the one way a record
// reaches the store, and the store scans the verbs answer from (known
// ticket ids, thread roots, live attachments, attachment targets).
//
// Nothing here prints: every failure is a value the verb words.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/forumindex.hpp"
#include "model/repository.hpp"
#include "model/storelog.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"

namespace yot::records {

// ---- shared rules -----------------------------------------------------------

// A body read from standard input must be shorter than this.
inline constexpr uint64_t kBodyBudget = uint64_t{16} << 20;
// Attachment content must be shorter than this.
inline constexpr uint64_t kAttachmentBudget = uint64_t{1} << 30;
// Unset attachment-size-limit.
inline constexpr uint64_t kDefaultAttachmentLimit = uint64_t{1} << 20;

// The whole of `fd` when it is shorter than `budget`; none when the read
// fails or the budget runs out before the end of input.
std::optional<std::string> readBounded(int fd, uint64_t budget);

// The `--user` value when given, else the ambient user; none when that is
// absent or empty.
std::optional<std::string_view> resolveAuthor(std::optional<std::string_view> user_option,
                                              const std::optional<std::string>& user_env);

// The N card's mimetype: none without one or for an empty one, and with
// `suppress_default` none for the wiki markup readers assume anyway.
std::optional<std::string_view> nCard(std::optional<std::string_view> mimetype, bool suppress_default);

// Ticket field order: bytewise, a prefix first.
bool jLessThan(const artifact::JCard& a, const artifact::JCard& b);

// A technote tag: non-empty, without blank, tab, line feed or carriage return.
bool technoteTagUsable(std::string_view tag);

// The last component of a path once trailing "/" are dropped; none when
// nothing is left.
std::optional<std::string_view> finalPathComponent(std::string_view path);

// 40 lower-case hexadecimal digits of fresh secure randomness.
std::string freshId();

// Whether a composed text frames, ends in a Z card that matches it,
// assembles, and is of `kind`.
bool selfCheck(std::string_view text, artifact::ArtifactType kind);

// Whether `content` holds the whole line "K " ID (a line feed before and after).
bool holdsTicketLine(std::string_view content, std::string_view id);

// ---- store scans --------------------------------------------------------------

// The root's store opened read-only without a lock, from its log-index
// sidecar when that fits. The sidecar is not rewritten here: a record verb
// reads a store it or a sibling has just appended to, and storing the
// whole index anew for each would cost more than the tail walk it saves;
// `appendRecord` stores it once the walk has grown to
// `kSidecarRefreshFrames` frames.
using Opened = std::unique_ptr<storelog::OpenedStoreLog>;
inline constexpr size_t kSidecarRefreshFrames = 1024;
std::expected<Opened, logstore::Error> openForRead(int root_dir, checkout::StoreAt at);

// Calls `visit` with the content of every entry after `after_offset` (0:
// every entry) in store order, phantoms and shunned names left out. An entry
// that cannot be read is passed over; memory running out throws. `visit`
// returns false to end the scan.
void scanContents(logstore::LogStore& log, uint64_t after_offset,
                  const std::function<bool(logstore::Rid, std::string_view)>& visit);
// The same, passing over the entries `skip` marks (indexed by rid; rids
// past its end are read) without reading them. `unread`, when given, is
// set when an entry was passed over because it could not be read.
void scanContents(logstore::LogStore& log, uint64_t after_offset,
                  const std::function<bool(logstore::Rid, std::string_view)>& visit, const std::vector<bool>& skip,
                  bool* unread = nullptr);
// The entries of `log` that hold a check-in manifest the repository's
// history knows, marked by rid for `scanContents`.
std::vector<bool> checkinEntries(const repository::Repository& repo, const logstore::LogStore& log);
// The same marks, and those of the entries that the repository's
// derivation found to hold no forum post (".yot-cache/forums", when it
// holds for `log`; `from_member` tells whether it did), or to hold a post
// `wanted` refuses: what a reader of forum threads need not read.
std::vector<bool> nonPostEntries(const repository::Repository& repo, const logstore::LogStore& log,
                                 bool* from_member = nullptr, const forumindex::Wanted& wanted = {});

// ---- appending a record ----------------------------------------------------------

struct Appended {
  std::string record;              // the record's name, 64 hexadecimal digits
  std::optional<std::string> blob;  // the blob's name when one was stored
};
enum class AppendError : uint8_t { Write, UnknownTicket };

// Locks the store of the root (waiting for the lock), checks that
// `known_ticket`, when given, is carried by some stored artifact, appends
// `blob` (when given) and then `text` under their SHA3-256 names, and makes
// both durable with the one commit of the store.
//
// The ticket check reads the store once without the lock and then, under
// it, only the frames appended since (the whole store again when it was
// rewritten meanwhile): the answer the locked scan would give, with the
// lock held for the tail only.
//
// The store is read without the lock first (`seen`, when the caller has
// read it already through `openForRead`), and when nothing was appended
// since, the append goes through the log as read instead of opening it
// again under the lock: the lock is held for the append and the ticket
// check's tail only.
std::expected<Appended, AppendError> appendRecord(int root_dir, checkout::StoreAt at, std::string_view text,
                                                  std::optional<std::string_view> blob,
                                                  std::optional<std::string_view> known_ticket,
                                                  Opened seen = nullptr);

// What the last appendRecord did under the store lock, for the counters
// and the benchmarks: how long it held the lock, how many entries its
// ticket check read there, and whether it opened the log there.
struct LockStats {
  uint64_t held_us = 0;
  uint64_t scanned_locked = 0;
  bool reopened = false;
  bool sidecar_stored = false;  // the index sidecar was stored anew after the append
  bool valid = false;
};
LockStats lastLockStats();

// For tests: runs once, at the next append, between the unlocked ticket
// scan and taking the lock.
void setAfterPrescanHook(std::function<void()> hook);

// `s` with A to Z in lower case: hashes as every reader compares them.
std::string lowered(std::string_view s);

// ---- thread roots -------------------------------------------------------------------

enum class ThreadError : uint8_t { Unreadable, NotAHash, Unknown, NotForum };

// The thread root of the forum post named `hash` (40 or 64 hexadecimal
// digits of either case): its G card when it is a reply, else its own name;
// in lower case either way, read from `log` (opened without a lock).
std::expected<std::string, ThreadError> resolveThreadRoot(const logstore::LogStore& log, std::string_view hash);

// ---- attachments --------------------------------------------------------------------

struct LiveAttachment {
  std::string target;
  std::string name;
  std::optional<std::string> source;
  std::string date;
  std::string user;
  std::optional<std::string> mimetype;
  uint64_t rid = 0;
};

// The row shown for one live attachment.
struct AttachmentRow {
  const LiveAttachment* entry = nullptr;
  uint64_t size = 0;
  bool external = false;
  std::string stub_sha256;
  std::string stub_mimetype;
};

// TARGET equals the target, or is a hexadecimal prefix (at least 4 digits)
// of it.
bool targetMatches(std::string_view wanted, std::string_view target);
bool liveLess(const LiveAttachment& a, const LiveAttachment& b);

// The newest attachment record of every (target, name) pair.
std::map<std::string, LiveAttachment> collectAttachments(logstore::LogStore& log);
// The live ones (with a source), of `target` when given, in list order,
// with their blob's size and kind.
std::vector<AttachmentRow> liveRows(logstore::LogStore& log, const std::map<std::string, LiveAttachment>& all,
                                    std::optional<std::string_view> target);

// What an attachment TARGET names: a hexadecimal prefix of exactly one
// check-in, ticket or technote becomes that one's full name; several are
// `candidates`; anything else stays as given.
struct TargetResolution {
  std::string target;
  std::vector<std::string> candidates;  // non-empty: ambiguous
};
TargetResolution resolveAttachTarget(logstore::LogStore& log, std::string_view target);

}  // namespace yot::records
