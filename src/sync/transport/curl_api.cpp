#include "sync/transport/curl_api.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace yot::transport::libcurl {
namespace {

// The soname of the client library's stable interface.
constexpr const char* kLibrary = "libcurl.so.4";

[[noreturn]] void unavailable(const char* why) {
  // Written straight to the descriptor, as the dynamic loader does: this
  // runs below every verb, and nothing of the command can go on.
  const char* prefix = "yot: error while loading shared libraries: ";
  const char* text = why != nullptr ? why : kLibrary;
  (void)!::write(2, prefix, std::strlen(prefix));
  (void)!::write(2, text, std::strlen(text));
  (void)!::write(2, "\n", 1);
  ::_exit(127);
}

template <typename F>
void bind(void* lib, F& slot, const char* name) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) unavailable(::dlerror());
  slot = reinterpret_cast<F>(sym);
}

Api load() {
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) unavailable(::dlerror());
  // The handle is never closed: the library stays for the life of the
  // process, as a linked one would.
  Api a{};
  bind(lib, a.global_init, "curl_global_init");
  bind(lib, a.easy_init, "curl_easy_init");
  bind(lib, a.easy_setopt, "curl_easy_setopt");
  bind(lib, a.easy_perform, "curl_easy_perform");
  bind(lib, a.easy_cleanup, "curl_easy_cleanup");
  bind(lib, a.slist_append, "curl_slist_append");
  bind(lib, a.slist_free_all, "curl_slist_free_all");
  bind(lib, a.url, "curl_url");
  bind(lib, a.url_cleanup, "curl_url_cleanup");
  bind(lib, a.url_get, "curl_url_get");
  bind(lib, a.url_set, "curl_url_set");
  bind(lib, a.free, "curl_free");
  return a;
}

}  // namespace

const Api& api() {
  static const Api loaded = load();
  return loaded;
}

}  // namespace yot::transport::libcurl
