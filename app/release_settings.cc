/*
 * Returns the values of the generated release_settings.inc through functions, so callers compile
 * without seeing the generated constants.
 */
#include "app/release_settings.h"

#include "app/release_settings.inc"  // generated from the build settings

const char* BuiltInPackageKey() {
  return kBuiltInPackageKey;
}

const char* BuiltInMinPackageVersion() {
  return kBuiltInMinPackageVersion;
}

const char* BuildNote() {
  return kBuildNote;
}

bool ReportsBuiltIn() {
  return kReportsBuiltIn;
}
