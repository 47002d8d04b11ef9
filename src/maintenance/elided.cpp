/*
 * Joins an index of an open store file with its one-time classification by a cone, and answers
 * each later drop query from the two through a plain function pointer and context.
 */
#include "maintenance/elided.hpp"

#include <new>

#include "base/digest.hpp"

namespace yot::elided {

std::unique_ptr<ElidedDropper> ElidedDropper::build(int fd, uint64_t size, const cone::Cone& cone) {
  try {
    auto index = logindex::LogIndexStore::openFromFile(fd, size);
    if (!index) return nullptr;
    auto d = std::make_unique<ElidedDropper>();
    d->index = std::move(*index);
    // Reads the store held by d->index, so the index has to be moved in first.
    d->classification = sparse::classifyKeepRids(d->index->store(), cone);
    return d;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ElidedDropper::drop(std::string_view name) const {
  if (inner.drops(name)) return true;
  // The name arrives as raw digest bytes; the index is asked in hex.
  const auto rid = index->lookup(digest::toHex(name));
  return rid && classification.elided(*rid);
}

namespace {
bool dropsElided(const void* ctx, std::string_view name) { return static_cast<const ElidedDropper*>(ctx)->drop(name); }
}  // namespace

pack::Filter ElidedDropper::filter() const { return {this, dropsElided}; }

}  // namespace yot::elided
