// The one way any verb changes the repository configuration record: a patch
// applied to the newest record and appended whole, under the store lock.
#include "workspace/checkout.hpp"
#include "cli/vocab.hpp"
#include "model/storelog.hpp"
#include "settings/configpatch.hpp"

namespace yot::settings {

// Looks at presence, not value: a field holding false or an empty string counts as a change. A
// field added to the struct has to be listed both here and in applyTo.
bool ConfigPatch::any() const {
  return manifest || login || remote_url || autosync_mode || editor || before_commit_trust ||
         empty_dirs || ignore_glob || crlf_glob || pgp_command || crnl_glob || clean_glob ||
         project_code || encoding_glob || dotfiles || mimetypes || attachment_size_limit ||
         binary_glob || before_commit || keep_glob || autosync_off || clearsign_set ||
         autosync_set || clearsign || submanifest_auto_retune || submanifest_k ||
         enable_submanifests;
}

void ConfigPatch::applyTo(logstore::Config& c) const {
  // The test is on the optional itself, so a present false, 0 or empty string is still written
  // over the old value.
  auto set = [](auto& field, const auto& value) {
    if (value) field = *value;
  };
  set(c.manifest, manifest);
  // User and secret sit in one optional, so a patch replaces both or neither.
  if (login) {
    c.login_user = login->user;
    c.login_secret_hex = login->secret_hex;
  }
  set(c.remote_url, remote_url);
  set(c.autosync_mode, autosync_mode);
  set(c.editor, editor);
  set(c.before_commit_trust, before_commit_trust);
  set(c.empty_dirs, empty_dirs);
  set(c.ignore_glob, ignore_glob);
  set(c.crlf_glob, crlf_glob);
  set(c.pgp_command, pgp_command);
  set(c.crnl_glob, crnl_glob);
  set(c.clean_glob, clean_glob);
  set(c.project_code, project_code);
  set(c.encoding_glob, encoding_glob);
  set(c.dotfiles, dotfiles);
  set(c.mimetypes, mimetypes);
  set(c.attachment_size_limit, attachment_size_limit);
  set(c.binary_glob, binary_glob);
  set(c.before_commit, before_commit);
  set(c.keep_glob, keep_glob);
  set(c.autosync_off, autosync_off);
  set(c.clearsign_set, clearsign_set);
  set(c.autosync_set, autosync_set);
  set(c.clearsign, clearsign);
  set(c.submanifest_auto_retune, submanifest_auto_retune);
  set(c.submanifest_k, submanifest_k);
  set(c.enable_submanifests, enable_submanifests);
}

// Patches a copy of the newest record and appends that copy whole, so fields the patch leaves out
// carry over. The caller must already hold the store lock: a record another writer appended
// between the read and the commit would be superseded by stale fields.
std::expected<void, PatchError> updateConfigOpen(logstore::LogStore& log, const ConfigPatch& patch) {
  auto old = log.readConfig();
  if (!old) return std::unexpected(old.error() == logstore::Error::Corrupt ? PatchError::Corrupt
                                                                           : PatchError::Storage);
  // A readable log without a configuration record is Corrupt too, since there is nothing to patch.
  if (!*old) return std::unexpected(PatchError::Corrupt);
  logstore::Config next = (*old)->config;
  patch.applyTo(next);
  if (auto r = log.putConfig(next); !r)
    return std::unexpected(r.error() == logstore::Error::ConfigTooLong ? PatchError::TooLong
                                                                       : PatchError::Storage);
  // The put record becomes durable only here; the error returns above leave before the commit.
  if (auto r = log.commit(); !r) return std::unexpected(PatchError::Storage);
  return {};
}

std::expected<void, PatchError> updateConfig(int root_dir, const ConfigPatch& patch,
                                             checkout::StoreAt at, cli::StoreFault* fault) {
  auto file = storelog::openStoreAppend(root_dir, at);
  if (!file) {
    if (fault) *fault = storelog::faultOf(file.error());
    return std::unexpected(PatchError::Storage);
  }
  // Takes the cause from the storage while the file is still open, then hands the error back for
  // the caller to return.
  auto noted = [&](PatchError e) {
    if (fault) {
      fault->kind = e == PatchError::Corrupt ? cli::StoreFault::Kind::corrupt : cli::StoreFault::Kind::io;
      fault->cause = file->storage.lastError();
    }
    return std::unexpected(e);
  };
  auto log = storelog::openLogForAppend(root_dir, file->storage, 0, at);
  // An open error other than Storage is reported as Corrupt.
  if (!log) return noted(log.error() == logstore::Error::Storage ? PatchError::Storage : PatchError::Corrupt);
  auto r = updateConfigOpen(*log, patch);
  // TooLong goes back without touching the fault, because it concerns the size of the new record
  // and not the state of the store.
  if (!r && r.error() != PatchError::TooLong) return noted(r.error());
  return r;
}

}  // namespace yot::settings
