#pragma once

namespace platform {

// The running kernel's release numbers from uname, e.g. 6.1.0 for
// "6.1.0-18-amd64". A release without a third number gives patch 0.
// False, with the outputs untouched, when major and minor cannot be read.
bool QueryKernelVersion(int* major, int* minor, int* patch);

}  // namespace platform
