// Pages mapped with mmap: read-only file maps and zero-filled anonymous
// memory.
#include "base/io.hpp"
#include "base/io_pages.hpp"
#include "base/io_internal.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>

namespace yot::io {

// Obtains whole mappings from the kernel: zeroed memory that can grow, zeroed memory aligned for
// huge pages, and private read-only views of files. An object's address and length are set
// together once the kernel has agreed, so a failure leaves it as it was.
MappedPages::~MappedPages() {
  if (addr_) ::munmap(addr_, len_);
}

Result<void> ZeroedPages::grow(size_t len) {
  if (len <= len_) return {};
  // Growing may move the block, after which pointers into the old one are stale. The contents are
  // kept and the added pages read as zero.
  void* a = addr_ ? ::mremap(addr_, len_, len, MREMAP_MAYMOVE)
                  : ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (a == MAP_FAILED) return fail();
  addr_ = a;
  len_ = len;
  return {};
}

Result<ZeroedPages> ZeroedPages::huge(size_t len) {
  constexpr size_t kHuge = size_t{2} << 20;
  // Keeps the rounding up and the extra huge page below from overflowing.
  if (len > SIZE_MAX - 2 * kHuge) return std::unexpected(fromErrno(ENOMEM));
  const size_t want = (len + kHuge - 1) & ~(kHuge - 1);
  // Mapped one huge page longer, then cut to an aligned run.
  void* a = ::mmap(nullptr, want + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (a == MAP_FAILED) return fail();
  char* const first = static_cast<char*>(a);
  // With `first` at 3 MiB and 2 MiB wanted, 4 MiB are mapped, up to 7. `start` becomes 4 and `end`
  // 6, and the spare megabyte on either side is unmapped.
  char* const start =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(first) + kHuge - 1) & ~uintptr_t{kHuge - 1});
  if (start > first) ::munmap(first, static_cast<size_t>(start - first));
  char* const end = start + want;
  if (first + want + kHuge > end) ::munmap(end, static_cast<size_t>(first + want + kHuge - end));
  // Only a hint: refused, the pages are ordinary ones.
  (void)::madvise(start, want, MADV_HUGEPAGE);
  ZeroedPages z;
  z.addr_ = start;
  z.len_ = want;
  return z;
}

void adviseHugePages(void* addr, size_t len) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Rounds inwards, so neighbouring memory is not touched: 1 to 6 MiB becomes 2 to 6, and 1 to 3
  // leaves nothing.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(addr) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(addr) + len) & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

Result<Mapping> mapReadOnly(int fd, uint64_t len) {
  Mapping m;
  // mmap refuses a length of zero, so an empty file gets an empty mapping.
  if (len == 0) return m;
  if (len > SIZE_MAX) return std::unexpected(fromErrno(ENOMEM));
  void* a = ::mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (a == MAP_FAILED) return fail();
  m.addr_ = a;
  m.len_ = static_cast<size_t>(len);
  return m;
}

}  // namespace yot::io
