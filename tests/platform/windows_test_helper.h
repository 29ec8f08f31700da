#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/private_runtime_folder.h"

// Starting tests/platform/windows_helper.cc from a Windows test.
namespace windows_test {

// The helper's path, beside the running test program.
std::string HelperPath();

// Sets the helper's mode and report file for the programs started from now on.
void SetHelperMode(const std::string& mode, const std::string& report_file);

// The report file's content; empty when it does not exist.
std::string ReadReport(const std::string& path);

// Waits (a bounded time) until the report holds `text`; false when it never did.
bool WaitForReport(const std::string& path, const std::string& text);

// Files by their wide names (Chinese names, "\\?\" paths): the whole
// content, empty when unreadable; the new content; whether anything has the name.
std::string ReadText(const std::string& path);
bool WriteText(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

// A fresh folder of the test's own under the local application data folder,
// removed with its contents afterwards. The folder rules refuse the host's
// /tmp under Wine: Wine shows its sticky, world-writable mode as everyone
// being allowed to delete and replace entries, which is what it would mean
// on Windows.
class LocalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The folder's path, then '\' and `name`.
  std::string Join(const std::string& name) const;

  platform::PrivateRuntimeFolder folder_;
};

}  // namespace windows_test
