/*
 * Supplies the API address, version and User-Agent from build settings; the address alone can be
 * overridden, through an environment variable read again on each call.
 */
#include "telemetry/api_base.h"

#include <cstdlib>

#ifndef PELORA_API_BASE_DEFAULT
#error "the build passes PELORA_API_BASE_DEFAULT"
#endif
#ifndef PELORA_VERSION
#error "the build passes PELORA_VERSION"
#endif

std::string ApiBaseAddress() {
  const char* from_environment = std::getenv("PELORA_API_BASE");
  std::string base = from_environment != nullptr && from_environment[0] != '\0'
                         ? from_environment
                         : PELORA_API_BASE_DEFAULT;
  // Paths such as "/api/collect" are appended as they are.
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are all gone: "host//" gives "host", and "/" an empty string.
  return base;
}

std::string InstallerVersion() {
  return PELORA_VERSION;
}

std::string InstallerUserAgent() {
  return "pelora-installer/" + InstallerVersion();
}
