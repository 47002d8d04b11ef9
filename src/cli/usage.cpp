// The buffered writers, the ambient lookup and the usage-error printer.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "cli/cli.hpp"
#include "base/io.hpp"

namespace yot::cli {

// Gathers small writes in the buffer and hands large ones straight to the descriptor. A true
// result may only mean that the bytes are buffered; a failure can still show at a later write or
// flush.
bool Writer::write(std::string_view bytes) {
  if (failed_) return false;
  if (sink_) {
    sink_->append(bytes);
    return true;
  }
  // A write that fills the buffer exactly stays in it. With 4090 bytes held, 10 more exceed 4096,
  // so the 4090 go out first and the 10 are then buffered.
  if (len_ + bytes.size() > kBufferSize) {
    if (!flush()) return false;
    // The buffer is empty after the flush, so writing directly keeps the bytes in order; it also
    // keeps the copy below within the buffer.
    if (bytes.size() >= kBufferSize) {
      if (auto r = io::writeAll(fd_, bytes); !r) {
        failed_ = true;
        error_ = r.error();
        return false;
      }
      return true;
    }
  }
  std::memcpy(buf_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
  return true;
}

bool Writer::flush() {
  if (sink_ || len_ == 0) return !failed_;
  size_t n = len_;
  // Emptied before the write, so that after a failure the destructor's flush does not send the
  // same bytes again.
  len_ = 0;
  if (failed_) return false;
  if (auto r = io::writeAll(fd_, std::string_view(buf_, n)); !r) {
    failed_ = true;
    error_ = r.error();
  }
  return !failed_;
}

Writer& Writer::operator<<(uint64_t n) {
  // The largest value has 20 digits, so 24 bytes are enough. Digits are produced from the last to
  // the first, filling the array from its end.
  char buf[24];
  char* p = buf + sizeof buf;
  // The body runs at least once, so that zero prints as "0".
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  write(std::string_view(p, static_cast<size_t>(buf + sizeof buf - p)));
  return *this;
}

Writer& Writer::operator<<(int64_t n) {
  if (n < 0) {
    put('-');
    // Negating the smallest int64_t would overflow. Adding one first gives 9223372036854775807
    // after negation, and the unsigned addition then yields 9223372036854775808.
    return *this << (static_cast<uint64_t>(-(n + 1)) + 1);
  }
  return *this << static_cast<uint64_t>(n);
}

std::optional<std::string_view> Ambient::env(std::string_view name) const {
  for (const auto& e : environ) {
    // The "=" must follow the name directly, so a name that is only the start of a longer one does
    // not match. "NAME=" yields an empty value, which differs from an absent one. The first match
    // wins, and the view points into environ.
    if (e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name))
      return std::string_view(e).substr(name.size() + 1);
  }
  return std::nullopt;
}

// Kinds whose text names no word ignore the argument. The text goes through the writer's buffer
// and is not flushed here; the constant result lets a caller return this call directly.
Exit usageError(Writer& w, std::string_view verb, UsageKind kind, std::string_view word) {
  w << "yot " << verb;
  switch (kind) {
    case UsageKind::unknown_option: w << ": unknown option '" << word << "'"; break;
    case UsageKind::extra_argument: w << ": unexpected argument '" << word << "'"; break;
    case UsageKind::no_paths: w << ": no paths given"; break;
    case UsageKind::no_checkin: w << ": no check-in given"; break;
    case UsageKind::no_name: w << ": no name given"; break;
    case UsageKind::no_file: w << ": no file given"; break;
    case UsageKind::no_hash: w << ": no hash given"; break;
    case UsageKind::no_url: w << ": no repository URL given"; break;
    case UsageKind::no_dir: w << ": no target directory given"; break;
    case UsageKind::bad_subcommand:
      // An empty word stands for a subcommand that was not given at all.
      if (word.empty())
        w << ": no subcommand given";
      else
        w << ": unknown subcommand '" << word << "'";
      break;
    case UsageKind::no_override:
      w << ": no override given; give at least one of --comment/--user/--date/--branch";
      break;
    case UsageKind::repeated_option: w << ": option '" << word << "' given more than once"; break;
    case UsageKind::empty_value: w << ": option '" << word << "' needs a non-empty value"; break;
    case UsageKind::bad_date:
      w << ": invalid date '" << word << "' (expected YYYY-MM-DDTHH:MM:SS)";
      break;
    case UsageKind::bad_manifest:
      w << ": invalid --manifest value '" << word
        << "' (expected any combination of r, u, t, or on/off)";
      break;
    case UsageKind::bad_limit:
      w << ": invalid -n value '" << word << "' (expected a whole number of entries, 0 for all)";
      break;
    case UsageKind::repo_unsupported:
      w << ": " << word << " is not supported here; '" << verb << "' works in a checkout, and "
        << word << " names a repository with no working tree";
      break;
    case UsageKind::too_many_cones:
      w << ": too many --cone members (the cone holds at most 255); '" << word
        << "' is one too many";
      break;
    case UsageKind::cone_and_dense: w << ": --cone and --dense contradict; pass one"; break;
    case UsageKind::option_not_for_subcommand:
      w << ": option '" << word << "' does not apply to this subcommand";
      break;
  }
  w << "\ntry 'yot " << verb << " --help'\n";
  return Exit::usage;
}

}  // namespace yot::cli

namespace yot::cli {

std::vector<std::string> childEnvironment(const Ambient& ambient) {
  std::vector<std::string> out;
  out.reserve(ambient.environ.size());
  // The "=" is part of the tested prefix, so variables whose names merely begin with YOT_PASSWORD
  // are kept.
  for (const auto& e : ambient.environ)
    if (!e.starts_with("YOT_PASSWORD=")) out.push_back(e);
  return out;
}

}  // namespace yot::cli
