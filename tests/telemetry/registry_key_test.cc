/*
 * Tests RegistryKey against its JSON store on disk: when a key exists, how values turn into text,
 * and where the file lives. Open(false) only reads and reports ENOENT for a missing key, while
 * Open(true) creates the key and allows SetString. Several tests write the store by hand or
 * inspect the folder afterwards, so they pin down the file's format, name and modes as well as the
 * return codes.
 */
#include "platform/registry/registry_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/telemetry/user_store_test.h"

namespace {

using platform::RegistryKey;
using telemetry_test::UserStoreTest;

mode_t Mode(const std::string& path) {
  struct stat info {};
  // A path that cannot be read gives 0, which matches no expected mode. The mask drops the file
  // type and keeps the permission and special bits.
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

using RegistryKeyTest = UserStoreTest;

TEST_F(RegistryKeyTest, KeyExistsOnlyOnceCreatedAndValuesSurviveAcrossKeys) {
  RegistryKey key("D43F66DEC7E94EC3AE4028B92AA87172");
  EXPECT_EQ(key.Open(false), ENOENT);
  std::string text = "unchanged";
  EXPECT_EQ(key.QueryString("Value", &text), RegistryKey::kFail);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(key.SetString("Value", "x"), EBADF);
  // None of the failed calls above may create the store as a side effect.
  EXPECT_FALSE(test_support::FileExists(StorePath()));

  ASSERT_EQ(key.Open(true), RegistryKey::kOk);
  EXPECT_EQ(key.QueryString("Value", &text), RegistryKey::kFail);  // the key is there, empty
  ASSERT_EQ(key.SetString("Value", "first"), RegistryKey::kOk);

  // A second key goes into the same file, so the reread below proves that saving one key keeps the
  // other.
  RegistryKey other("SOFTWARE\\Pelora");
  ASSERT_EQ(other.Open(true), RegistryKey::kOk);
  ASSERT_EQ(other.SetString("ClientIdentifier", "second"), RegistryKey::kOk);

  RegistryKey reread("D43F66DEC7E94EC3AE4028B92AA87172");
  ASSERT_EQ(reread.Open(false), RegistryKey::kOk);
  EXPECT_EQ(reread.QueryString("Value", &text), RegistryKey::kOk);
  EXPECT_EQ(text, "first");
  // Value names are case-sensitive.
  EXPECT_EQ(reread.QueryString("value", &text), RegistryKey::kFail);
  // Opened without create: for reading only.
  EXPECT_EQ(reread.SetString("Value", "changed"), EBADF);
  reread.Close();
  EXPECT_EQ(reread.QueryString("Value", &text), RegistryKey::kFail);

  // The store is private to the user and no temporary file is left beside it.
  EXPECT_EQ(Mode(temp_.Join("pelora")), 0700u);
  EXPECT_EQ(Mode(StorePath()), 0600u);
  // Comparing the full listing makes a leftover file of any name fail the test.
  EXPECT_EQ(FolderEntries(temp_.Join("pelora")), std::vector<std::string>{"registry.json"});
}

TEST_F(RegistryKeyTest, ReadsValuesAsText) {
  struct Case {
    const char* store;
    int open_result;
    int query_result;
    const char* text;  // after the query, which starts from "before"
  };
  const Case cases[] = {
      {R"({"K":{"V":"abc"}})", 0, RegistryKey::kOk, "abc"},
      {R"({"K":{"V":"abc\u0000"}})", 0, RegistryKey::kOk, "abc"},
      {R"({"K":{"V":"abc\u0000def"}})", 0, RegistryKey::kOk, "abc"},
      {R"({"K":{"V":"\u4e2d\u6587"}})", 0, RegistryKey::kOk, "\xe4\xb8\xad\xe6\x96\x87"},
      {R"({"K":{"V":""}})", 0, RegistryKey::kFail, "before"},
      {R"({"K":{"W":"abc"}})", 0, RegistryKey::kFail, "before"},
      {R"({"K":{"V":12}})", 0, RegistryKey::kInvalidDataType, "12"},
      {R"({"K":"abc"})", ENOENT, RegistryKey::kFail, "before"},
      {R"({"K":{"V":"abc"})", ENOENT, RegistryKey::kFail, "before"},  // cut short
      {"\x01\xff garbage", ENOENT, RegistryKey::kFail, "before"},
      {"", ENOENT, RegistryKey::kFail, "before"},
  };
  ASSERT_TRUE(std::filesystem::create_directories(temp_.Join("pelora")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    ASSERT_TRUE(test_support::WriteFile(StorePath(), c.store));
    RegistryKey key("K");
    // Not an ASSERT, because the query after a failed Open is part of the case: it must fail and
    // leave "before" in place.
    EXPECT_EQ(key.Open(false), c.open_result);
    std::string text = "before";
    EXPECT_EQ(key.QueryString("V", &text), c.query_result);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(RegistryKeyTest, StoreFollowsTheUserConfigurationFolder) {
  const char* old_home = std::getenv("HOME");
  // Copied before HOME changes, since setenv can invalidate the pointer; further down old_home is
  // only compared with null.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", temp_.path().c_str(), 1);
  const std::string home_store = temp_.Join(".config/pelora/registry.json");

  // HOME has already moved here, so an unchanged path shows that XDG_CONFIG_HOME takes precedence.
  EXPECT_EQ(RegistryKey::CurrentUserStorePath(), StorePath());
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(RegistryKey::CurrentUserStorePath(), home_store);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryKey::CurrentUserStorePath(), home_store);
  RegistryKey key("K");
  // Creating the key is enough to write the file, missing parent folders included; no value is set
  // here.
  EXPECT_EQ(key.Open(true), RegistryKey::kOk);
  EXPECT_TRUE(test_support::FileExists(home_store));

  if (old_home) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
