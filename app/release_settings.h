#pragma once

// What the build fixes about releases (CMake settings PELORA_PACKAGE_KEY and
// PELORA_MIN_PACKAGE_VERSION). Their own library, so a test program can be
// linked with other values beside the same installer code.

// The maker's Ed25519 public key in PEM; empty when the build has none.
const char* BuiltInPackageKey();
// The lowest "newVer" the installer takes (dotted numbers); empty: no floor.
const char* BuiltInMinPackageVersion();
