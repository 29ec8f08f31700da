#pragma once

#include <cstdint>

namespace platform {

// The running system's version as four numbers.
// Windows: major, minor and build number from RtlGetVersion (GetVersionExW
// where ntdll has none) and the product type from GetProductInfo (0 when it
// gives none).
// Elsewhere: the kernel's release numbers from uname, e.g. 6.1.0 for
// "6.1.0-18-amd64" (a release without a third number gives 0), product type 0.
// False, with the outputs untouched, when the version cannot be read.
bool QueryKernelVersion(int* major, int* minor, int* build, uint32_t* product_type);

}  // namespace platform
