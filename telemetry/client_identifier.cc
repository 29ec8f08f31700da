/*
 * Provides an identifier that persists in the registry. GetClientIdentifier tries the first key,
 * then the second, and makes a new identifier if both yield nothing. What did not come from the
 * first key is written there, so later calls find it at once.
 */
#include "telemetry/client_identifier.h"

#include <cstdio>
#include <string>

#include "platform/guid.h"
#include "platform/registry/registry_key.h"
#include "platform/system_time.h"

namespace {

using platform::RegistryKey;

// Gives 32 hexadecimal digits without dashes or braces, or an empty string if no GUID could be
// made.
std::string GuidText() {
  platform::Guid guid;
  if (!platform::NewGuid(&guid)) return {};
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
  // Without text_only, whatever QueryString left in `text` is returned even when it reports
  // another result.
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
  // If the GUID fails, the text is just a dash and the time, which still is not empty.
  return GuidText() + "-" + std::to_string(platform::MicrosecondsSinceUnixEpoch());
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
