// The sync verbs and their neighbours: serve, open, clone, pull, push, sync,
// remote, config, pack, shun.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "cli/cone_file.hpp"

namespace yot::rewrite {
struct Error;
}

namespace yot::cmd::sync {

// ---- the options of clone and open -----------------------------------------------

struct CloneArgs {
  std::string_view url;
  std::string_view dir;
  std::optional<std::string_view> user;
  std::optional<std::string_view> password;
  std::array<std::string_view, cli::kMaxCone> cone_members{};
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;
  std::array<std::string_view, cli::kMaxCone> cone_not_members{};
  size_t cone_not_len = 0;
  bool help = false;
  bool open = true;
  bool once = false;
};

struct CloneResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, no_url, no_dir, empty_value, too_many_cones
  } kind = Kind::ok;
  CloneArgs args;
  std::string_view word;
};
CloneResult parseCloneArgs(cli::Args args);

struct OpenArgs {
  std::optional<std::string_view> manifest;
  std::optional<std::string_view> checkin;
  std::optional<std::string_view> store;
  std::array<std::string_view, cli::kMaxCone> cone_members{};
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;
  std::array<std::string_view, cli::kMaxCone> cone_not_members{};
  size_t cone_not_len = 0;
  bool help = false;
};

struct OpenResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, repeated_option, empty_value, bad_manifest, too_many_cones
  } kind = Kind::ok;
  OpenArgs args;
  std::string_view word;
};
OpenResult parseOpenArgs(cli::Args args);

// The URL a clone saves as its remote: scheme, "://", the user and "@" when
// there is one, the host, ":" and the port in decimal, the path ("/" when
// empty), "?" and the query. The password and the fragment are dropped;
// the rest is copied as written. None when the text is not a URL with a
// scheme.
std::optional<std::string> canonicalRemoteUrl(std::string_view url);

// ---- the options of remote ---------------------------------------------------------

struct RemoteArgs {
  std::string_view url;  // empty when none
  bool unset = false;
  bool help = false;
};

struct RemoteResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, not_a_url } kind = Kind::ok;
  RemoteArgs args;
  std::string_view word;
};
// Words left to right: "--" makes every later word an operand; "-h",
// "--help" and "--unset" are flags; any other word of two or more bytes
// beginning with "-" is an unknown option; the first other word is the URL,
// a second an extra argument. Then "--unset" with a URL is an extra
// argument naming the URL, and a URL not beginning "http://" or "https://"
// (lower case) is `not_a_url`. The first fault is kept.
RemoteResult parseRemoteArgs(cli::Args args);

// ---- the verbs -------------------------------------------------------------------

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runClone(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPull(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRemote(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPack(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runShun(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// "yot VERB: " and the words of a failed store rewrite.
void rewriteFail(cli::Writer& err, std::string_view verb, const rewrite::Error& e);
// The verbs' help texts.
extern const std::string_view kServeHelp;
extern const std::string_view kOpenHelp;
extern const std::string_view kCloneHelp;
extern const std::string_view kPullHelp;
extern const std::string_view kPushHelp;
extern const std::string_view kSyncHelp;
extern const std::string_view kRemoteHelp;
extern const std::string_view kConfigHelp;
extern const std::string_view kPackHelp;
extern const std::string_view kShunHelp;

}  // namespace yot::cmd::sync
