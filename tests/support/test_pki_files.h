#pragma once

#include <string>

namespace test_support {

// Whether `dir` holds every file of the test PKI.
bool TestPkiComplete(const std::string& dir);
// Makes the set in `dir` unless it is complete. On Linux the first test
// process runs the generator (under a lock, so parallel processes share one
// set); the Windows build makes it on the build host, so there it only has
// to be present. False when no complete set can be had.
bool EnsureTestPkiFiles(const std::string& dir);

}  // namespace test_support
