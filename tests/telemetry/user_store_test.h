#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace telemetry_test {

// Points the user's configuration folder at this test's own folder and puts
// the old value back afterwards.
class UserStoreTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string StorePath() const { return temp_.Join("pelora/registry.json"); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace telemetry_test
