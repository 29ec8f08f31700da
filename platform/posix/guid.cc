/*
 * Builds a GUID from 16 random bytes, then forces the version and variant bits. The caller's value
 * is written only on success.
 */
#include <cstring>

#include "platform/guid.h"
#include "platform/random_bytes.h"

namespace platform {

bool NewGuid(Guid* guid) {
  unsigned char bytes[16];
  if (!FillRandomBytes(bytes, sizeof(bytes))) return false;
  Guid made;
  std::memcpy(&made.data1, bytes, 4);
  std::memcpy(&made.data2, bytes + 4, 2);
  std::memcpy(&made.data3, bytes + 6, 2);
  std::memcpy(made.data4, bytes + 8, 8);
  // The top four bits become 4: 0xABCD turns into 0x4BCD.
  made.data3 = static_cast<uint16_t>((made.data3 & 0x0FFF) | 0x4000);   // random version
  made.data4[0] = static_cast<uint8_t>((made.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *guid = made;
  return true;
}

}  // namespace platform
