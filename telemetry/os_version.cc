#include "telemetry/os_version.h"

#include "platform/kernel_version.h"

bool QueryOsVersion(int* major, int* minor, int* build, uint32_t* product_type) {
  int a = 0, b = 0, c = 0;
  if (!platform::QueryKernelVersion(&a, &b, &c)) return false;
  *major = a;
  *minor = b;
  *build = c;
  *product_type = 0;
  return true;
}
