#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace test_support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

// GoogleTest fixture that gives every test its own TempDir as temp_.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir temp_;
};

// Deterministic pseudo-random bytes (same seed, same bytes).
std::string RandomBytes(size_t size, uint64_t seed = 1);
// Writes RandomBytes(size, seed) to path in blocks (fine for hundreds of MiB); false on failure.
bool WriteRandomFile(const std::string& path, uint64_t size, uint64_t seed = 1);
bool WriteFile(const std::string& path, const std::string& data);
// Whole content, or empty when unreadable.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Runs a command through /bin/sh and returns its standard output (tests only: fixed commands).
std::string RunCommand(const std::string& command, int* exit_status = nullptr);

}  // namespace test_support
