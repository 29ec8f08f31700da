#pragma once

#include <cstdint>

namespace platform {

// A GUID in the system's layout: one 32-bit part, two 16-bit parts, 8 bytes.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// A new, unique GUID: CoCreateGuid on Windows, elsewhere a random (version 4)
// one from the system's cryptographic random source. False when none can be
// made; `guid` is then untouched.
bool NewGuid(Guid* guid);

}  // namespace platform
