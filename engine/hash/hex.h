#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quern {

// Lower-case hex of a digest, two digits per byte ("%02x").
inline std::string ToHex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace quern
