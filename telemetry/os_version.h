#pragma once

#include <cstdint>

// The operating system's version as four numbers: on Windows major, minor,
// build and product type; elsewhere the kernel's major, minor and patch
// release numbers and product type 0. False, with the outputs untouched, when
// the version cannot be read.
bool QueryOsVersion(int* major, int* minor, int* build, uint32_t* product_type);
