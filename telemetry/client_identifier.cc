#include "telemetry/client_identifier.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/random_bytes.h"
#include "telemetry/registry_key.h"

namespace {

// A version-4 GUID in the layout the identifier's text follows.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

std::string GuidText() {
  unsigned char bytes[16];
  if (!platform::FillRandomBytes(bytes, sizeof(bytes))) return {};
  Guid guid{};
  std::memcpy(&guid.data1, bytes, 4);
  std::memcpy(&guid.data2, bytes + 4, 2);
  std::memcpy(&guid.data3, bytes + 6, 2);
  std::memcpy(guid.data4, bytes + 8, 8);
  guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);   // random version
  guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[100];
  std::snprintf(text, sizeof(text), "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", guid.data1,
                guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

std::string ReadValue(const char* key_name, const char* value_name, bool text_only) {
  RegistryKey key(key_name);
  std::string text;
  if (key.Open(false) != RegistryKey::kOk) return {};
  int result = key.QueryString(value_name, &text);
  if (text_only && result != RegistryKey::kOk) return {};
  return text;
}

void StoreIdentifier(const std::string& identifier) {
  // A store that cannot be written costs only the identifier's persistence.
  RegistryKey key(kClientIdentifierKey);
  if (key.Open(true) == RegistryKey::kOk) key.SetString(kClientIdentifierValue, identifier);
}

}  // namespace

std::string MakeClientIdentifier() {
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return GuidText() + "-" + std::to_string(micros);
}

std::string GetClientIdentifier() {
  // The stored value is taken whatever its type, the second one only as text.
  std::string identifier = ReadValue(kClientIdentifierKey, kClientIdentifierValue, false);
  if (!identifier.empty()) return identifier;
  identifier = ReadValue(kSecondIdentifierKey, kSecondIdentifierValue, true);
  if (identifier.empty()) identifier = MakeClientIdentifier();
  StoreIdentifier(identifier);
  return identifier;
}
