// What pull, push and sync share before and around a client session.
#include "cmd/sync/client.hpp"

#include <new>

#include "base/secret.hpp"
#include "model/storelog.hpp"
#include "sync/sync.hpp"
#include "sync/transport/url.hpp"

namespace yot::cmd::sync {

namespace {

// The authority of a URL: after the first "://", up to the first "/" or
// the end. Its offset in the URL, or none without "://".
struct Authority {
  // Kept so that a position within text can be turned back into a position in the whole URL, as
  // urlWithoutPassword does.
  size_t begin = 0;
  std::string_view text;
};
std::optional<Authority> authorityOf(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const size_t begin = sep + 3;
  const size_t end = url.find('/', begin);
  return Authority{begin, url.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin)};
}

}  // namespace

std::optional<std::string_view> urlUser(std::string_view url) {
  auto a = authorityOf(url);
  if (!a) return std::nullopt;
  const size_t at = a->text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view info = a->text.substr(0, at);
  info = info.substr(0, info.find(':'));
  if (info.empty()) return std::nullopt;
  return info;
}

std::string urlWithoutPassword(std::string_view url) {
  auto a = authorityOf(url);
  if (!a) return std::string(url);
  const size_t at = a->text.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = a->text.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, a->begin + colon));
  out.append(url.substr(a->begin + at));
  return out;
}

std::optional<std::string> urlOrigin(std::string_view url) {
  auto p = transport::url::parse(url, true);
  if (!p) return std::nullopt;
  return transport::url::origin(*p);
}

// Wipes the login secret before its memory is released. Pointers handed out by get() end here too.
StoreConfigRead::~StoreConfigRead() {
  if (config_) secret::wipe(config_->config.login_secret_hex.data(), config_->config.login_secret_hex.size());
}

// None means the store could not be opened or read, a null pointer that it holds no configuration,
// and otherwise the pointer is to a configuration this object owns. The outcome is remembered,
// failure included, so later calls do not read again.
std::optional<logstore::Config*> StoreConfigRead::get() {
  if (!read_) {
    auto opened = storelog::openStoreLogForRead(root_->dir.get(), root_->store_at);
    auto config = opened ? (*opened)->log->readConfig()
                         : logstore::Result<std::optional<logstore::OwnedConfig>>(std::unexpected(opened.error()));
    // Set only after the read has returned, so memory running out during it leaves the next call
    // free to try again.
    read_ = true;
    failed_ = !config;
    if (config && *config) config_ = std::move(**config);
  }
  if (failed_) return std::nullopt;
  return config_ ? &config_->config : nullptr;
}

// An explicit URL is returned without touching the store. An empty one asks for the saved remote,
// as autosync does.
std::expected<std::string, RemoteError> resolveRemoteUrl(const cli::Root& root, std::string_view url) {
  if (!url.empty()) return std::string(url);
  try {
    StoreConfigRead config(root);
    return resolveRemoteUrl(config, url);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RemoteError::OutOfMemory);
  }
}

// Lets a caller share one read of the store between this and repoSyncIdentity. The URL is returned
// as a copy, so it may outlive config.
std::expected<std::string, RemoteError> resolveRemoteUrl(StoreConfigRead& config, std::string_view url) {
  if (!url.empty()) return std::string(url);
  try {
    auto c = config.get();
    if (!c) return std::unexpected(RemoteError::Storage);
    if (!*c) return std::unexpected(RemoteError::NoRemote);
    const std::string& remote = (*c)->remote_url;
    // A saved remote longer than kMaxRemote is treated like none at all.
    if (remote.empty() || remote.size() > kMaxRemote) return std::unexpected(RemoteError::NoRemote);
    return remote;
  } catch (const std::bad_alloc&) {
    return std::unexpected(RemoteError::OutOfMemory);
  }
}

PullResult parsePullArgs(cli::Args args) {
  PullResult res;
  PullArgs& a = res.args;
  cli::FirstFault<PullResult::Kind> first;
  // Kept apart from the URL's text so that an empty first operand still uses up the single place.
  bool have_url = false;
  auto operand = [&](std::string_view w) {
    if (have_url) return false;
    a.url = w;
    have_url = true;
    return true;
  };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--user", std::nullopt, &a.user},
      {"--password", std::nullopt, &a.password},
  };
  cli::scanOptions(args, table, {.fault = first, .operand = operand});
  // A fault is recorded even beside --help; the caller decides which one wins.
  if (first) {
    res.kind = *first.kind;
    res.word = first.word;
  }
  return res;
}

std::expected<RepoSyncIdentity, IdentityError> repoSyncIdentity(const cli::Root& root) {
  try {
    StoreConfigRead config(root);
    return repoSyncIdentity(root, config);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IdentityError::OutOfMemory);
  }
}

std::expected<RepoSyncIdentity, IdentityError> repoSyncIdentity(const cli::Root& root, StoreConfigRead& config) {
  try {
    RepoSyncIdentity id;
    id.project_code = "0000000000000000";
    auto c = config.get();
    if (!c) return std::unexpected(IdentityError::Storage);
    if (*c) {
      const logstore::Config& cfg = **c;
      // A stored code that is empty or longer than 64 bytes is passed over, and the default set
      // above stays, as it does when there is no configuration.
      if (!cfg.project_code.empty() && cfg.project_code.size() <= 64) id.project_code = cfg.project_code;
      id.seen_submanifest = cfg.seen_submanifest;
      id.enable_submanifests = cfg.enable_submanifests;
    }
    // Derived from root.abs alone, so the same root gives the same code on each call and nothing
    // has to be stored for it.
    id.server_code = yot::sync::sha1HexOf({"yot-servercode/", root.abs});
    return id;
  } catch (const std::bad_alloc&) {
    return std::unexpected(IdentityError::OutOfMemory);
  }
}

}  // namespace yot::cmd::sync
