/*
 * Builds the lines of sync messages by appending them to a string the caller owns. writeFile and
 * writeReqconfig format their line in a ScratchLine first, so a line that does not fit is reported
 * as NoSpaceLeft with nothing appended; the other writers append piece by piece and have no error
 * to return. Lines end in a newline, and where a payload follows, its line carries the payload's
 * byte count.
 */
#include <charconv>

#include "artifact/artifact.hpp"
#include "sync/cards.hpp"

namespace yot::sync {
namespace {

// A line formatted in a fixed scratch buffer; `overflow` once anything did
// not fit.
class ScratchLine {
 public:
  explicit ScratchLine(std::span<char> buf) : buf_(buf) {}
  ScratchLine& text(std::string_view s) {
    // len_ never exceeds buf_.size(), so the subtraction cannot wrap. Once one piece is refused,
    // later ones are dropped too, even if they would fit, so no line comes out with a gap in it.
    if (overflow_ || s.size() > buf_.size() - len_) {
      overflow_ = true;
      return *this;
    }
    s.copy(buf_.data() + len_, s.size());
    len_ += s.size();
    return *this;
  }
  template <typename Int>
  ScratchLine& number(Int v) {
    // A 64-bit integer takes at most 20 characters, sign included, so to_chars has room and its
    // error code is not looked at.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    return text({digits, static_cast<size_t>(r.ptr - digits)});
  }
  Result<void> appendTo(std::string& out) const {
    if (overflow_) return std::unexpected(Error::NoSpaceLeft);
    appendCard(out, {buf_.data(), len_});
    return {};
  }

 private:
  std::span<char> buf_;
  size_t len_ = 0;
  bool overflow_ = false;
};

template <typename Int>
void appendNumber(std::string& out, Int v) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, static_cast<size_t>(r.ptr - digits));
}

// `v` in exactly `width` digits, zeros in front (more digits when it needs them).
void appendPadded(std::string& out, uint32_t v, size_t width) {
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  const auto n = static_cast<size_t>(r.ptr - digits);
  // The test also keeps width - n from wrapping: 930 at width 6 has n = 3 and becomes 000930.
  if (n < width) out.append(width - n, '0');
  out.append(digits, n);
}

}  // namespace

void appendCard(std::string& buf, std::string_view text) {
  // Room for both pieces is taken first, so running out of memory throws before buf has changed.
  buf.reserve(buf.size() + text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
}

Result<void> writeFile(std::string& buf, std::string_view name, std::string_view content) {
  std::array<char, 128> scratch;
  ScratchLine head(scratch);
  // The 128 bytes bound this line, not the content: with a 20-digit size, 5 + 102 + 1 + 20 leaves
  // room for a name of 102 bytes. The newline is added outside the scratch.
  head.text("file ").text(name).text(" ").number(content.size());
  if (auto r = head.appendTo(buf); !r) return r;
  buf.append(content);
  return {};
}

void writeCfileCard(std::string& buf, std::string_view name, std::optional<std::string_view> deltasrc,
                    uint32_t uncompressed_size, std::string_view container) {
  buf.append("cfile ").append(name);
  if (deltasrc) buf.append(" ").append(*deltasrc);
  buf.push_back(' ');
  appendNumber(buf, uncompressed_size);
  buf.push_back(' ');
  appendNumber(buf, container.size());
  buf.push_back('\n');
  buf.append(container);
  // This newline is not in the size written above: a container of abc is announced as 3 bytes and
  // takes 4. One that already ends in a newline gets no second.
  if (container.empty() || container.back() != '\n') buf.push_back('\n');
}

Result<void> writeReqconfig(std::string& buf, std::string_view area, std::span<char> scratch) {
  ScratchLine line(scratch);
  line.text("reqconfig ").text(area);
  return line.appendTo(buf);
}

void writeClientVersion(std::string& buf, const VersionInfo& version) {
  writeVersionPragma(buf, PragmaName::client_version, version);
}

void writeVersionPragma(std::string& buf, PragmaName which, const VersionInfo& version) {
  buf.append("pragma ");
  buf.append(pragmaNameText(which));
  buf.push_back(' ');
  appendNumber(buf, version.version);
  if (version.datetime) {
    buf.push_back(' ');
    appendPadded(buf, version.datetime->date, 8);
    buf.push_back(' ');
    appendPadded(buf, version.datetime->time, 6);
  }
  buf.push_back('\n');
}

void writeConePragma(std::string& buf, PragmaName which, std::string_view member) {
  buf.append("pragma ").append(pragmaNameText(which)).push_back(' ');
  artifact::encodeEscapes(buf, member);
  buf.push_back('\n');
}

void writeIgot(std::string& buf, std::string_view name) { buf.append("igot ").append(name).push_back('\n'); }

void writeGimme(std::string& buf, std::string_view name) { buf.append("gimme ").append(name).push_back('\n'); }

void writeCloneCard(std::string& buf, int64_t seqno) {
  buf.append("clone ");
  appendNumber(buf, kCloneProtocolVersion);
  buf.push_back(' ');
  appendNumber(buf, seqno);
  buf.push_back('\n');
}

void writePushPullCard(std::string& buf, PushPull dir, std::string_view servercode, std::string_view projectcode) {
  buf.append(dir == PushPull::pull ? "pull " : "push ").append(servercode).append(" ").append(projectcode);
  buf.push_back('\n');
}

}  // namespace yot::sync
