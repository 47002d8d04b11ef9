// The words of client sessions and the round progress line.
#include "cmd/sync/texts.hpp"

#include "base/textutil.hpp"
#include "cmd/sync/client.hpp"

namespace yot::cmd::sync {

// An armed credential wins over a challenge, so a 401 that comes after a login was sent reads as a
// refusal and not as a request to give one.
BasicState basicStateOf(const transport::Transport& t) {
  if (t.basicArmed()) return BasicState::sent;
  if (t.basicChallenged()) return BasicState::challenged;
  return BasicState::none;
}

// Scans the table in order and stops at the first equal code. The views point at string literals,
// so a result stays valid after the call. A code that is not listed gives none: 418 matches no
// row, and transportFail then prints "HTTP 418 (unrecognized)".
std::optional<std::string_view> httpReasonPhrase(int code) {
  struct Entry {
    int code;
    std::string_view phrase;
  };
  // The status codes registered for HTTP with their reason phrases.
  static constexpr Entry kTable[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Entry& e : kTable)
    if (e.code == code) return e.phrase;
  return std::nullopt;
}

// The password is cut before control bytes are escaped, so urlWithoutPassword reads the URL as it
// was given and not a text already changed by escapes.
std::string shownUrl(std::string_view url) { return textutil::escapeControls(urlWithoutPassword(url)); }

std::string shownPeerText(std::string_view text) { return textutil::escapeControls(text); }

// Writes one whole line: the prefix goes out once before the switch, and each case adds the rest
// with its line feed. Errors other than the two named cases share the "cannot open" text.
void syncOpenFail(cli::Writer& err, std::string_view verb, std::string_view url, transport::Error e) {
  err << "yot " << verb << ": ";
  switch (e) {
    case transport::Error::InvalidUrl: err << "'" << shownUrl(url) << "' is not a valid URL\n"; return;
    case transport::Error::UnsupportedScheme:
      err << "unsupported URL scheme in '" << shownUrl(url) << "' (use http or https)\n";
      return;
    default: err << "cannot open '" << shownUrl(url) << "'\n"; return;
  }
}

namespace {

// "refusing to send credentials over unencrypted http://REST; use
// https://REST": REST is the URL after a leading "http://" in any case,
// or the whole URL without one.
void insecureCredential(cli::Writer& err, std::string_view url) {
  // `rest` is a view into this string, so the string has to live until the message is written.
  // Cutting it from the shown form also keeps the password out of both URLs in the line.
  const std::string shown = shownUrl(url);
  std::string_view rest = shown;
  // The size test keeps rest[i] in range for the seven bytes compared below; a shorter text cannot
  // hold the prefix and is printed whole.
  if (rest.size() >= 7) {
    bool http = true;
    constexpr std::string_view kHttp = "http://";
    for (size_t i = 0; i < 7; ++i) {
      char c = rest[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kHttp[i]) http = false;
    }
    if (http) rest.remove_prefix(7);
  }
  err << "refusing to send credentials over unencrypted http://" << rest << "; use https://" << rest << "\n";
}

// Finishes a line whose "yot VERB: " prefix syncRunFail has already written, so every path must
// write its words and a single line feed. `status` and `basic` matter for ProtocolError alone, and
// `refused_origin` for LoginRedirect alone.
void transportFail(cli::Writer& err, std::string_view url, transport::Error e, std::optional<int> status,
                   BasicState basic, std::string_view refused_origin) {
  using E = transport::Error;
  switch (e) {
    case E::ReplyTruncated:
    case E::ReplyMalformed: err << "the peer sent a malformed reply\n"; return;
    case E::InsecureCredential: insecureCredential(err, url); return;
    case E::RedirectLimit: err << "too many HTTP redirects\n"; return;
    case E::MissingLocation: err << "the peer sent a redirect with no location\n"; return;
    case E::ReplyTooLarge: err << "the peer's reply exceeded the size limit\n"; return;
    case E::RequestTooLarge: err << "the sync request exceeded the transport limit\n"; return;
    case E::InvalidUrl: err << "a redirect target was not a valid URL\n"; return;
    case E::UnsupportedScheme: err << "a redirect named an unsupported URL scheme\n"; return;
    case E::InsecureRedirect: err << "the peer redirected HTTPS to plaintext HTTP\n"; return;
    case E::RedirectNotAllowed: err << "the peer redirected on a transport that forbids it\n"; return;
    case E::ConnectionFailed: err << "cannot connect to " << shownUrl(url) << "\n"; return;
    case E::ConnectionLost:
      err << "the connection to " << shownUrl(url) << " was lost before the reply was complete\n";
      return;
    case E::LoginRedirect:
      // The origin comes from the peer's redirect, so its control bytes are escaped before they
      // can reach a terminal.
      err << "the peer redirected a logged-in request to " << textutil::escapeControls(refused_origin)
          << "; not following it (name that URL yourself)\n";
      return;
    case E::ProtocolError:
      // This test must stay ahead of the dereferences below, since the session may fail without a
      // recorded status.
      if (!status) {
        err << "the peer answered with an unexpected HTTP status\n";
        return;
      }
      // A 401 gets its own words because the remedy depends on how far the login went: no method
      // offered, a login wanted, or a login refused.
      if (*status == 401) {
        switch (basic) {
          case BasicState::none: err << "the peer answered HTTP 401 (Unauthorized) without saying how to log in\n"; return;
          case BasicState::challenged:
            err << "the peer wants a login (HTTP 401): give --user and --password, or set YOT_PASSWORD\n";
            return;
          case BasicState::sent: err << "the peer refused the login (HTTP 401)\n"; return;
        }
      }
      // Any other status is named with its phrase, as in "HTTP 503 (Service Unavailable)".
      err << "the peer answered HTTP " << *status << " (" << httpReasonPhrase(*status).value_or("unrecognized")
          << ")\n";
      return;
  }
  // Reached by the transport errors that have no case above; the switch has no default.
  err << "out of memory\n";
}

}  // namespace

// `f.transport` is read only when the kind is Transport. A default-constructed SessionFailure has
// the kind OutOfMemory and so prints "out of memory".
void syncRunFail(cli::Writer& err, std::string_view verb, std::string_view url, const SessionFailure& f,
                 std::optional<int> last_status, BasicState basic, bool is_clone,
                 std::string_view refused_origin) {
  err << "yot " << verb << ": ";
  switch (f.kind) {
    case SessionError::Transport: transportFail(err, url, f.transport, last_status, basic, refused_origin); return;
    case SessionError::RoundLimitExceeded:
      err << "the peer kept the exchange open without transferring anything\n";
      return;
    case SessionError::FatalProtocolError: err << "the peer sent a fatal protocol error\n"; return;
    case SessionError::Corrupt: err << "a received artifact failed verification\n"; return;
    case SessionError::Storage:
      // A clone is creating its store, so the same kind is worded as a failed write there and as a
      // failed read for the other verbs.
      err << (is_clone ? "cannot write the cloned repository\n" : "cannot read repository: input/output error\n");
      return;
    case SessionError::OutOfMemory: break;
  }
  err << "out of memory\n";
}

void notePlaintext(cli::Writer& err, std::string_view verb, std::string_view url) {
  // Advice only: nothing is returned, and the caller cannot tell whether the note was printed.
  if (!transport::plaintextToRemote(url)) return;
  err << "yot " << verb << ": note: " << shownUrl(url)
      << " is unencrypted http; what this exchange carries is readable in transit\n";
}

void noRemoteError(cli::Writer& err, std::string_view verb) {
  err << "yot " << verb << ": no repository URL given and no saved remote\n"
      << "set one with 'yot remote URL', or pass the URL explicitly\n";
}

void reportUvSkipped(cli::Streams& s, std::string_view verb, uint64_t count) {
  if (count == 0) return;
  s.err << "yot " << verb << ": " << count << " unversioned file(s) not transferred (unsupported)\n";
}

// Once a flush has failed, later calls return here, so a broken error stream costs the session
// nothing more. The new text is not padded, so it covers the old one when it is at least as long,
// as with growing numbers.
void CloneProgress::emit(uint64_t round, uint64_t total_received) {
  if (dead_) return;
  // Set before the write, so finishLine knows that a line may be open even if this write fails.
  emitted_ = true;
  *err_ << "\rround " << round << ": " << total_received << " bytes received";
  // The text ends without a line feed, so it needs an explicit flush to show at once.
  if (!err_->flush()) dead_ = true;
}

void CloneProgress::finishLine() {
  if (!emitted_) return;
  // Cleared before the dead_ test, so a second call, such as the destructor's after an explicit
  // one, adds no blank line. A later emit opens a new line that needs finishing again.
  emitted_ = false;
  if (dead_) return;
  err_->put('\n');
  err_->flush();
}

}  // namespace yot::cmd::sync
