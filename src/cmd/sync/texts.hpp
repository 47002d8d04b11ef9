// The words of client sessions: what clone, pull, push, sync and config
// print when a transport does not open or a session fails, the note about
// unencrypted http, the missing remote, the unversioned-files warning, and
// the one progress line a person at a terminal sees while rounds run.
//
// Every line begins with the verb's prefix ("yot pull: ") and names a URL
// only without the password of its user information.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"
#include "sync/transport.hpp"

namespace yot::cmd::sync {

// What the transport knew of HTTP Basic when the session failed: picks the
// text of a 401.
enum class BasicState : uint8_t { none = 0, challenged = 1, sent = 2 };

// `sent` when a Basic credential was armed on the transport, else
// `challenged` when the peer offered Basic, else `none`.
BasicState basicStateOf(const transport::Transport& t);

// The failures of a session beyond the transport's own: the round loop's
// and those of the local store while the session runs.
enum class SessionError : uint8_t {
  Transport,            // see `transport`
  RoundLimitExceeded,   // the peer kept the exchange open without transferring anything
  FatalProtocolError,   // the peer ended the session with an error card
  Corrupt,              // a received artifact failed verification
  Storage,              // the local store could not be read while the session ran
  OutOfMemory,
};

struct SessionFailure {
  SessionError kind = SessionError::OutOfMemory;
  transport::Error transport = transport::Error::ProtocolError;  // for kind Transport
};

// The registered reason phrase of an HTTP status code; none for a code
// without one.
std::optional<std::string_view> httpReasonPhrase(int code);

// `url` named in a line: without its password, control bytes escaped.
std::string shownUrl(std::string_view url);

// A failure of `transport::Transport::open`.
void syncOpenFail(cli::Writer& err, std::string_view verb, std::string_view url, transport::Error e);

// A failure of a session, with the transport's last HTTP status and the
// state of HTTP Basic. `is_clone` picks the clone's words for Storage;
// `refused_origin` is where a refused redirect of a logged-in request led
// (`transport::Transport::refusedRedirectOrigin`).
void syncRunFail(cli::Writer& err, std::string_view verb, std::string_view url, const SessionFailure& f,
                 std::optional<int> last_status, BasicState basic, bool is_clone = false,
                 std::string_view refused_origin = {});

// "yot VERB: note: URL is unencrypted http; ..." when what goes to `url`
// travels unencrypted to another machine; nothing otherwise.
void notePlaintext(cli::Writer& err, std::string_view verb, std::string_view url);

// The two lines of a verb that has no URL and no saved remote.
void noRemoteError(cli::Writer& err, std::string_view verb);

// "yot VERB: N unversioned file(s) not transferred (unsupported)" on the
// error stream when `count` is not 0.
void reportUvSkipped(cli::Streams& s, std::string_view verb, uint64_t count);

// A peer's text (its error, its refusal, a project code) as a line may
// show it: control bytes escaped, never raw.
std::string shownPeerText(std::string_view text);

// The round progress line on standard error: redrawn after every round
// with a carriage return alone, ended by `finishLine`.
class CloneProgress {
 public:
  explicit CloneProgress(cli::Writer& err) : err_(&err) {}
  CloneProgress(const CloneProgress&) = delete;
  CloneProgress& operator=(const CloneProgress&) = delete;
  ~CloneProgress() { finishLine(); }

  // "\rround R: N bytes received", flushed. A write that fails stops the
  // line for good; the session goes on.
  void emit(uint64_t round, uint64_t total_received);
  // One line feed when a line is open; nothing otherwise. Called before any
  // other line reaches standard output or standard error.
  void finishLine();
  bool emitted() const { return emitted_; }

 private:
  cli::Writer* err_;
  bool emitted_ = false;
  bool dead_ = false;
};

}  // namespace yot::cmd::sync
