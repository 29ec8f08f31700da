/*
 * Forwards the version query to the platform layer, outputs and result untouched.
 */
#include "telemetry/os_version.h"

#include "platform/kernel_version.h"

bool QueryOsVersion(int* major, int* minor, int* build, uint32_t* product_type) {
  return platform::QueryKernelVersion(major, minor, build, product_type);
}
