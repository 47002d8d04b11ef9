// Configuration rows come from peers and from export files: the /shun,
// /user and /config readers take any bytes; a row they accept writes back
// to a row that reads as the same.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/config_rows.hpp"

using namespace yot::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  ShunPayloadBufs bufs;
  if (auto row = parseShunConfigPayload(in, bufs)) {
    std::array<char, kShunRowMax> out;
    auto written = writeShunConfigPayload(*row, out);
    if (!written) std::abort();
    ShunPayloadBufs again_bufs;
    auto again = parseShunConfigPayload(*written, again_bufs);
    if (!again || again->hash != row->hash || again->epoch != row->epoch || again->reason != row->reason)
      std::abort();
  }
  if (auto quoted = parseUserConfigPayload(in)) {
    if (auto row = latchUserRow(*quoted)) {
      if (row->login.size() <= kUserLoginMax && row->pw.size() <= kUserFieldMax &&
          row->cap.size() <= kUserFieldMax && row->info.size() <= kUserFieldMax) {
        std::array<char, kUserRowMax> out;
        auto written = writeUserConfigPayload(row->view(), out);
        if (!written) std::abort();
        auto again = latchUserRow(parseUserConfigPayload(*written).value());
        if (!again || again->login != row->login || again->pw.view() != row->pw.view() ||
            again->cap != row->cap || again->info != row->info || again->mtime != row->mtime)
          std::abort();
      }
    }
  }
  (void)parseSubmanifestConfigPayload(in);
  std::array<char, 64> buf;
  (void)fossilUnquote(in, buf);
  return 0;
}
