#pragma once

// What the build fixes about releases (CMake settings PELORA_PACKAGE_KEY,
// PELORA_MIN_PACKAGE_VERSION and PELORA_UNSIGNED_TEST). Their own library, so a test program can be
// linked with other values beside the same installer code.

// The maker's Ed25519 public key in PEM; empty when the build has none.
const char* BuiltInPackageKey();
// The lowest "newVer" the installer takes (dotted numbers); empty: no floor.
const char* BuiltInMinPackageVersion();
// What kind of build this is when it is not for release ("unsigned test
// build", PELORA_UNSIGNED_TEST); empty for a release build.
const char* BuildNote();
// Whether the build sends behaviour reports: PELORA_REPORTS on and an API
// service built in (PELORA_API_BASE not empty).
bool ReportsBuiltIn();
