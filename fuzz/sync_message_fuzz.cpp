// Sync messages arrive from peers: the reader must take any bytes, as a
// plain message and as a body container, and never step outside them.
// Every card it accepts goes through the readers a session applies to it
// (version pragmas, escaped texts, configuration rows).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "artifact/artifact.hpp"
#include "store/container.hpp"
#include "sync/cards.hpp"
#include "sync/config_rows.hpp"

using namespace yot::sync;

namespace {

void readAll(std::string_view message) {
  size_t cursor = 0;
  while (cursor < message.size()) {
    auto item = readItem(message, cursor);
    if (!item) return;
    if (item->next <= cursor || item->next > message.size()) std::abort();
    cursor = item->next;
    if (item->comment) continue;
    const Tokens& t = item->card.tokens;
    if (item->payload) {
      const char* p = item->payload->data();
      if (p < message.data() || p + item->payload->size() > message.data() + message.size()) std::abort();
    }
    switch (*item->card.operator_) {
      case Operator::pragma:
        (void)parseVersionPragma(t);
        if (t.len >= 3) (void)yot::artifact::decodeEscapes(t[2]);
        break;
      case Operator::error:
      case Operator::message:
      case Operator::cookie:
        if (t.len >= 2) (void)yot::artifact::decodeEscapes(t[1]);
        break;
      case Operator::config: {
        ShunPayloadBufs bufs;
        (void)parseShunConfigPayload(*item->payload, bufs);
        if (auto q = parseUserConfigPayload(*item->payload)) (void)latchUserRow(*q);
        (void)parseSubmanifestConfigPayload(*item->payload);
        break;
      }
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  readAll(in);
  if (auto plain = yot::container::decode(in, 1 << 20)) readAll(*plain);
  return 0;
}
