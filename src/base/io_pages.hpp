// Hints about how anonymous memory is backed, beside the io module's own
// page-backed buffers.
#pragma once

#include <cstddef>

namespace yot::io {

// Marks the whole 2 MiB pages inside [addr, addr + len) for the kernel's
// huge pages where it offers them (only a hint: nothing changes where it
// does not): memory written there for the first time then takes one fault
// per 2 MiB instead of one per 4 KiB.
void adviseHugePages(void* addr, size_t len);

}  // namespace yot::io
