// The log index's list of entries, kept in chunks of a fixed size: growing
// it allocates one more chunk and moves nothing, so the list never stands
// twice in memory and never holds more than one chunk's room it does not
// use. An element stays where it is until the list shrinks below it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace yot::logstore {

template <typename T, size_t kShift = 10>
class ChunkedList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr size_t kChunk = size_t{1} << kShift;

  ChunkedList() = default;
  ChunkedList(ChunkedList&& o) noexcept : chunks_(std::move(o.chunks_)), size_(std::exchange(o.size_, 0)) {
    o.chunks_.clear();
  }
  ChunkedList& operator=(ChunkedList&& o) noexcept {
    if (this != &o) {
      chunks_ = std::move(o.chunks_);
      o.chunks_.clear();
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ChunkedList(const ChunkedList&) = delete;
  ChunkedList& operator=(const ChunkedList&) = delete;

  // A copy made on purpose: copying a long list is never implicit.
  ChunkedList clone() const {
    ChunkedList c;
    c.resize(size_);
    for (size_t k = 0; k < chunks_.size() && (k << kShift) < size_; ++k)
      std::copy_n(chunks_[k].get(), std::min(kChunk, size_ - (k << kShift)), c.chunks_[k].get());
    return c;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  T& back() { return (*this)[size_ - 1]; }

  // Room for one more element, so that the next `push_back` cannot fail.
  void reserveOne() {
    if (size_ < capacity()) return;
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<size_t>(8, 2 * chunks_.size()));
    chunks_.push_back(std::make_unique<T[]>(kChunk));
  }
  void push_back(const T& v) {
    reserveOne();
    (*this)[size_++] = v;
  }
  void pop_back() {
    --size_;
    release();
  }
  // Elements added by growing are value-initialised.
  void resize(size_t n) {
    while (capacity() < n) {
      if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<size_t>(8, 2 * chunks_.size()));
      chunks_.push_back(std::make_unique<T[]>(kChunk));
    }
    for (size_t i = size_; i < n; ++i) (*this)[i] = T{};
    size_ = n;
    release();
  }
  size_t capacity() const { return chunks_.size() << kShift; }
  size_t chunkCount() const { return chunks_.size(); }

 private:
  // Lets go of the chunks after the one the next element goes into.
  void release() {
    const size_t keep = (size_ >> kShift) + 1;
    if (chunks_.size() > keep) chunks_.resize(keep);
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace yot::logstore
