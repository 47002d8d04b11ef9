// Setting up the digests ahead of their first use: OpenSSL's configuration
// and its provider cost a few milliseconds on the first digest of a process,
// which a caller that waits on something else can pay meanwhile.
#pragma once

namespace yot::digest {

// Sets up every digest that `Hasher` offers; the first digest otherwise
// pays it.
void prepare();

}  // namespace yot::digest
