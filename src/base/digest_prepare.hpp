// Setting up the digests ahead of their first use: OpenSSL's configuration
// and its provider cost a few milliseconds on the first digest of a process,
// which a caller that waits on something else can pay meanwhile.
#pragma once

#include <thread>

namespace yot::digest {

// Sets up every digest that `Hasher` offers; the first digest otherwise
// pays it.
void prepare();

// Runs `prepare` on a thread of its own for the object's lifetime, joined
// at its end; where no thread can be started the first digest prepares.
class PrepareAside {
 public:
  PrepareAside();
  PrepareAside(const PrepareAside&) = delete;
  PrepareAside& operator=(const PrepareAside&) = delete;
  ~PrepareAside();

 private:
  std::thread thread_;
};

}  // namespace yot::digest
