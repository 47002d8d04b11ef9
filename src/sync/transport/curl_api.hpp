// The HTTP client library, loaded the first time a transport or a URL needs
// it. Most commands never talk to a peer, and linking the library into the
// program made every start of it load some thirty shared libraries that the
// client pulls in (TLS, HTTP/2, IDN, LDAP, Kerberos, ...).
#pragma once

#include <curl/curl.h>

namespace yot::transport::libcurl {

// The entry points of the client library that the transport uses. Each
// member has the library's own signature.
struct Api {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart what, char** part, unsigned int flags);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
  void (*free)(void* p);
};

// The loaded library; loads it on the first call (thread-safe). When the
// library cannot be loaded, the program stops as the dynamic loader would
// have stopped it at start: the loader's reason on standard error and exit
// status 127. The library is a dependency of the program like any other;
// it is only loaded later.
const Api& api();

}  // namespace yot::transport::libcurl
