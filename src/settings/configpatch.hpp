// The one way any verb changes the repository configuration record: a patch
// applied to the newest record and appended whole, under the store lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/vocab.hpp"
#include "workspace/checkout.hpp"
#include "store/logstore.hpp"

namespace yot::settings {

struct Credential {
  std::string user;
  std::string secret_hex;  // 40 lower-case hexadecimal digits
};

// New values of configuration fields; absent fields keep their values, a
// present empty string clears its field.
struct ConfigPatch {
  std::optional<std::string> manifest;
  std::optional<Credential> login;
  std::optional<std::string> remote_url, autosync_mode, editor, before_commit_trust, empty_dirs,
      ignore_glob, crlf_glob, pgp_command, crnl_glob, clean_glob, project_code, encoding_glob,
      dotfiles, mimetypes, attachment_size_limit, binary_glob, before_commit, keep_glob;
  std::optional<bool> autosync_off, clearsign_set, autosync_set, clearsign, submanifest_auto_retune;
  std::optional<uint8_t> submanifest_k;
  std::optional<bool> enable_submanifests;

  bool any() const;
  void applyTo(logstore::Config& c) const;
};

enum class PatchError : uint8_t {
  Corrupt,
  Storage,
  TooLong,  // the record would grow past what a reader accepts
};
// Applies a patch to the store of a checkout or store directory, under the
// exclusive store lock, made durable by one sync. `fault`, when given,
// receives the detail of a Corrupt or Storage error.
std::expected<void, PatchError> updateConfig(int root_dir, const ConfigPatch& patch,
                                             yot::checkout::StoreAt at = yot::checkout::StoreAt::location,
                                             cli::StoreFault* fault = nullptr);
// The same for a store already open for appending.
std::expected<void, PatchError> updateConfigOpen(logstore::LogStore& log, const ConfigPatch& patch);

}  // namespace yot::settings
