// The verbs of tree-shaped manifests and the rebuild checkpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cmd::trees {

// ---- the options of submanifest --------------------------------------------------

enum class SubmanifestAction : uint8_t { show = 0, enable, disable, retune, analyze, convert };

struct SubmanifestArgs {
  std::optional<std::string_view> names_path;
  std::optional<std::string_view> src;
  std::optional<std::string_view> dest;
  SubmanifestAction action = SubmanifestAction::show;
  std::optional<uint8_t> k;
  bool replay_all = false;
  bool help = false;
};

struct SubmanifestResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, bad_k, missing_value } kind =
      Kind::ok;
  SubmanifestArgs args;
  std::string_view word;
};
SubmanifestResult parseSubmanifestArgs(cli::Args args);

// ---- the verbs -------------------------------------------------------------------

cli::Exit runSubmanifest(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCheckpoint(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// The checkpoint actions on the checkout at `root`, the sidecar taken from
// the checkout's store directory.
cli::Exit checkpointShow(int root, cli::Writer& out, cli::Writer& err);
cli::Exit checkpointBuild(int root, std::optional<std::string_view> checkin, cli::Writer& out, cli::Writer& err);
cli::Exit checkpointVerify(int root, cli::Writer& out, cli::Writer& err);

// The verbs' help texts.
extern const std::string_view kSubmanifestHelp;
extern const std::string_view kCheckpointHelp;

}  // namespace yot::cmd::trees
