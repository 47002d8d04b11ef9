// The configuration export file: the shun or user table as a text file of
// config cards, each "config GROUP SIZE" on a line of its own, then SIZE
// bytes of payload (the row exactly as a config card carries it over the
// wire) and a line feed. Two "#" lines name the area and the repository;
// nothing in the file depends on the time it was written, so two exports
// of one table are the same bytes.
//
// The reader takes its input from outside: every row goes through the
// config-card row readers, nothing is sized from the file's numbers before
// they are checked against the bytes that are there, and a file that is
// not one or is cut short is refused whole before anything is applied.
//
// Applying rows to a store (shun rows added, user rows appended by the
// store's merge rule) is here too, so that a pull and a file apply alike.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/logstore.hpp"
#include "sync/config_rows.hpp"

namespace yot::sync {

// Largest file `config import` and `config merge` read.
inline constexpr uint64_t kConfigFileMax = uint64_t{8} << 20;

// "/shun" for "shun", "/user" for "user", none for any other word.
std::optional<std::string_view> configGroupOf(std::string_view word);

// The two header lines of an export of AREA ("shun" or "user") from the
// repository named `repo_name`.
void appendExportHeader(std::string& out, std::string_view area, std::string_view repo_name);
// One card: "config GROUP SIZE", a line feed, the payload, a line feed.
void appendExportCard(std::string& out, std::string_view group, std::string_view payload);

// The whole export of the store's shun table (in table order) or of its
// effective user table (sorted by login). A row whose payload does not fit
// its row buffer is left out. `rows` receives the count written. The user
// export holds password hashes: the caller wipes it when done.
std::string exportShunTable(const logstore::LogStore& log, std::string_view repo_name, uint64_t& rows);
std::string exportUserTable(const logstore::LogStore& log, std::string_view repo_name, uint64_t& rows);

// ---- reading -----------------------------------------------------------------

// The cards of a file that read, as views of their payloads in the file's
// text (which must outlive them), so that a large file is not copied row
// by row before it is applied.
struct ConfigFileCards {
  std::vector<std::string_view> users;  // /user payloads, in file order
  std::vector<std::string_view> shuns;  // /shun payloads, in file order
  uint64_t skipped = 0;                 // /shun or /user cards that did not read
  uint64_t other_cards = 0;             // cards of any other group
};

enum class ConfigFileError : uint8_t {
  NotAnExport,  // a line that is neither a card line, a comment nor empty
  Truncated,    // a payload running past the end or not followed by a line feed
};

// Reads a whole file card by card; every /shun and /user payload kept has
// been read through its row reader. Throws std::bad_alloc.
std::expected<ConfigFileCards, ConfigFileError> readConfigFile(std::string_view text);

// The row of a payload that `readConfigFile` kept.
ShunRow shunRowOf(std::string_view payload, ShunPayloadBufs& bufs);
OwnedUserRow userRowOf(std::string_view payload);

// ---- applying rows -----------------------------------------------------------

struct ShunAdoption {
  uint64_t added = 0;      // rows put (a digest already shunned counts too)
  uint64_t grown = 0;      // rows new to the table
  uint64_t skipped = 0;    // rows the store refused
  std::vector<std::string> held_back;  // hashes of artifacts this store holds
};

// Row `i` of `n`, its texts in the buffers given.
using ShunRowAt = std::function<ShunRow(size_t i, ShunPayloadBufs& bufs)>;
using UserRowAt = std::function<UserRow(size_t i, OwnedUserRow& scratch)>;

// Puts every row into the shun table of `log` (opened for appending). A row
// naming an artifact the store holds (content, not a mere name) and not yet
// shunned is held back unless `force`: shunning it would make it unreadable
// at once. A storage failure ends the run with its error; what was put
// stays appended, uncommitted. Throws std::bad_alloc.
logstore::Result<ShunAdoption> adoptShunRows(logstore::LogStore& log, size_t n, const ShunRowAt& at, bool force);
logstore::Result<ShunAdoption> adoptShunRows(logstore::LogStore& log, std::span<const OwnedShunRow> rows,
                                             bool force);

struct UserAppend {
  uint64_t appended = 0;
  uint64_t skipped = 0;  // login or a field over the store's limits
};

// Appends every row to the user frames of `log`, after a reset frame when
// `replace`. A storage failure ends the run with its error. Throws
// std::bad_alloc.
logstore::Result<UserAppend> appendUserRows(logstore::LogStore& log, size_t n, const UserRowAt& at, bool replace);
logstore::Result<UserAppend> appendUserRows(logstore::LogStore& log, std::span<const OwnedUserRow> rows,
                                            bool replace);

// Whether any row carries a password hash (the store must then be made
// owner-only before they are appended).
bool anyPassword(std::span<const OwnedUserRow> rows);
// The same for the /user payloads of a file.
bool anyPassword(std::span<const std::string_view> user_payloads);

}  // namespace yot::sync
