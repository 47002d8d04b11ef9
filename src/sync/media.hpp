// The media types that label a sync message on the HTTP wire, and what each
// one means for the body: whether it travels in the compressed body
// container (a 4-byte big-endian length, then a zlib stream) or as the plain
// message, whether a request may carry it, whether only a clone reply uses
// it, and whether this program produces it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace yot::sync {

enum class MediaType : uint8_t {
  x_fossil = 0,
  x_fossil_debug = 1,
  x_fossil_uncompressed = 2,
};

struct MediaTypeProps {
  std::string_view wire;
  bool outer_compressed;
  bool valid_request_type;
  bool clone_reply_only;
  bool production_allowed;
};

inline constexpr std::array<MediaTypeProps, 3> kMediaTypeProps{{
    {"application/x-fossil", true, true, false, true},
    {"application/x-fossil-debug", false, true, false, false},
    {"application/x-fossil-uncompressed", false, false, true, true},
}};

constexpr const MediaTypeProps& props(MediaType m) { return kMediaTypeProps[static_cast<uint8_t>(m)]; }
constexpr std::string_view wire(MediaType m) { return props(m).wire; }
constexpr bool outer_compressed(MediaType m) { return props(m).outer_compressed; }

// The media type of a Content-Type header value: the value is cut at its
// first ";", spaces and tabs are trimmed at both ends, and the rest is
// compared with the three wire texts without regard to ASCII case. Anything
// else is no media type.
constexpr std::optional<MediaType> parseMediaType(std::string_view value) {
  if (auto semi = value.find(';'); semi != std::string_view::npos) value = value.substr(0, semi);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (uint8_t i = 0; i < kMediaTypeProps.size(); ++i) {
    const std::string_view w = kMediaTypeProps[i].wire;
    if (w.size() != value.size()) continue;
    bool same = true;
    for (size_t j = 0; j < w.size() && same; ++j) same = lower(value[j]) == w[j];
    if (same) return static_cast<MediaType>(i);
  }
  return std::nullopt;
}

}  // namespace yot::sync
