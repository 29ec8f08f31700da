#pragma once

#include <cstdint>

// The operating system's version as four numbers: here the kernel's major,
// minor and patch release numbers, and 0 as the product type. False, with the
// outputs untouched, when the version cannot be read.
bool QueryOsVersion(int* major, int* minor, int* build, uint32_t* product_type);
