/*
 * Tests where GetClientIdentifier takes its value from: the stored one first, then the second
 * source, and a fresh one if neither serves. The tests plant a store file, call the function and
 * read the key back through RegistryKey, to see that the result was also saved. A damaged or
 * unwritable store must still yield an identifier.
 */
#include "telemetry/client_identifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/registry/registry_key.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/user_store_test.h"

namespace {

using platform::RegistryKey;
using telemetry_test::UserStoreTest;

// Empty when the key is missing. The query's result is ignored on purpose: a value stored as a
// number still arrives as text.
std::string StoredValue(const char* key_name, const char* value_name) {
  RegistryKey key(key_name);
  std::string text;
  if (key.Open(false) != RegistryKey::kOk) return {};
  key.QueryString(value_name, &text);
  return text;
}

// 32 lower-case hex digits of a random (version 4) GUID, "-", microseconds
// since 1970 made just now.
void ExpectFreshIdentifier(const std::string& identifier) {
  // The GUID part adds up to 32 digits: 12, the version digit 4, 3, the variant digit (8, 9, a or
  // b), then 15.
  static const std::regex kShape("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}-[0-9]{16}");
  ASSERT_TRUE(std::regex_match(identifier, kShape)) << identifier;
  // Skips the 32 digits and the dash. The match above guarantees 16 digits, so stoll cannot throw
  // or overflow.
  const int64_t made = std::stoll(identifier.substr(33));
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LE(made, now);
  // 60,000,000 microseconds is one minute, which would expose a count in another unit.
  EXPECT_GT(made, now - 60'000'000) << "not a microsecond count of now";
}

using ClientIdentifierTest = UserStoreTest;

TEST_F(ClientIdentifierTest, FirstRunMakesAndStoresOneLaterRunsReadIt) {
  const std::string first = GetClientIdentifier();
  ExpectFreshIdentifier(first);
  EXPECT_EQ(StoredValue(kClientIdentifierKey, kClientIdentifierValue), first);
  EXPECT_EQ(GetClientIdentifier(), first);
  // Only the GUID parts are compared, because the times would differ even if the GUID were
  // constant.
  EXPECT_NE(MakeClientIdentifier().substr(0, 32), first.substr(0, 32));
}

TEST_F(ClientIdentifierTest, TakesTheStoredOrSecondSource) {
  struct Case {
    const char* store;
    const char* expected;  // nullptr: a fresh identifier
  };
  const Case cases[] = {
      {R"({"D43F66DEC7E94EC3AE4028B92AA87172":{"Value":"stored-1"},
           "SOFTWARE\\Pelora":{"ClientIdentifier":"second-1"}})",
       "stored-1"},
      {R"({"D43F66DEC7E94EC3AE4028B92AA87172":{"Value":"stored-1\u0000"}})", "stored-1"},
      {R"({"SOFTWARE\\Pelora":{"ClientIdentifier":"second-1"}})", "second-1"},
      {R"({"D43F66DEC7E94EC3AE4028B92AA87172":{"Value":""},
           "SOFTWARE\\Pelora":{"ClientIdentifier":"second-1"}})",
       "second-1"},
      // Any stored value is taken as text; the second source only when it is text.
      {R"({"D43F66DEC7E94EC3AE4028B92AA87172":{"Value":7}})", "7"},
      {R"({"SOFTWARE\\Pelora":{"ClientIdentifier":7}})", nullptr},
      {R"({"SOFTWARE\\Pelora":{"ClientIdentifier":""}})", nullptr},
  };
  // WriteFile does not create parent folders.
  ASSERT_TRUE(std::filesystem::create_directories(temp_.Join("pelora")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    // Overwrites the whole store, so nothing saved by the previous case carries over.
    ASSERT_TRUE(test_support::WriteFile(StorePath(), c.store));
    const std::string identifier = GetClientIdentifier();
    if (c.expected != nullptr) {
      EXPECT_EQ(identifier, c.expected);
    } else {
      ExpectFreshIdentifier(identifier);
    }
    // Whatever was taken is what the store holds from now on.
    EXPECT_EQ(StoredValue(kClientIdentifierKey, kClientIdentifierValue), identifier);
    // For a fresh identifier this shows that it was saved, as a new one would differ.
    EXPECT_EQ(GetClientIdentifier(), identifier);
  }
}

TEST_F(ClientIdentifierTest, DamagedStoreGivesAFreshIdentifierAndIsReplaced) {
  ASSERT_TRUE(std::filesystem::create_directories(temp_.Join("pelora")));
  // The length is explicit because the text holds a zero byte, where a plain C string would end:
  // six characters, the zero and two bytes that are not valid UTF-8.
  ASSERT_TRUE(test_support::WriteFile(StorePath(), std::string("{\"D43F\0\xff\xfe", 9)));
  const std::string identifier = GetClientIdentifier();
  ExpectFreshIdentifier(identifier);
  EXPECT_EQ(GetClientIdentifier(), identifier);
}

TEST_F(ClientIdentifierTest, UnwritableStoreStillGivesAnIdentifier) {
  // The program's folder is taken by a plain file: nothing can be stored.
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("pelora"), "not a folder"));
  const std::string first = GetClientIdentifier();
  ExpectFreshIdentifier(first);
  const std::string second = GetClientIdentifier();
  ExpectFreshIdentifier(second);
  // With nothing saved, each call has to make its own.
  EXPECT_NE(first, second);
  EXPECT_EQ(test_support::ReadFile(temp_.Join("pelora")), "not a folder");
}

}  // namespace
