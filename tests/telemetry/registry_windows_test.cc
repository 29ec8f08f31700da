// Windows only: the registry key as the system stores it, the identifier's
// two keys, and a later process reading the identifier a first one made.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"
#include "telemetry/client_identifier.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/user_registry_test.h"

namespace {

using platform::RegistryKey;
using telemetry_test::UserRegistryTest;

// The tests write these names out instead of using kClientIdentifierKey, so a changed name in the
// product code makes ReadRaw miss the value and fails them.
constexpr wchar_t kIdKey[] = L"D43F66DEC7E94EC3AE4028B92AA87172";
constexpr wchar_t kIdValue[] = L"Value";
constexpr wchar_t kSecondKey[] = L"SOFTWARE\\Pelora";
constexpr wchar_t kSecondValue[] = L"ClientIdentifier";

using RegistryKeyWindowsTest = UserRegistryTest;

// Checks both directions separately: SetString is judged by the raw bytes that ReadRaw finds,
// QueryString by the text it returns, so a mistake made alike in both cannot cancel out.
TEST_F(RegistryKeyWindowsTest, TextIsStoredAsRegSzOfTwiceItsLengthWithoutNul) {
  RegistryKey key(kClientIdentifierKey);
  // Must come before Open(true), which creates the key; afterwards a missing key could no longer
  // be observed. The failed open leaves the object without a handle, hence ERROR_INVALID_HANDLE
  // from the next SetString.
  EXPECT_EQ(key.Open(false), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.SetString("Value", "x"), ERROR_INVALID_HANDLE);
  ASSERT_EQ(key.Open(true), RegistryKey::kOk);
  std::string text = "unchanged";
  EXPECT_EQ(key.QueryString("Value", &text), RegistryKey::kFail);  // the key is there, empty
  EXPECT_EQ(text, "unchanged");

  // The second text is 11 bytes of UTF-8 but 5 UTF-16 units, since its last character needs a
  // surrogate pair, so the registry holds 10 bytes. The first has 49 characters and takes 98
  // bytes.
  const struct {
    std::string utf8;
    std::wstring utf16;
  } kTexts[] = {
      {"0123456789abcdef0123456789abcdef-1765843200123456",
       L"0123456789abcdef0123456789abcdef-1765843200123456"},
      {"\xe4\xb8\xad\xe6\x96\x87-\xf0\x9f\x98\x80", L"\u4e2d\u6587-\U0001F600"},
      {"short", L"short"},  // a shorter text replaces a longer one whole
  };
  for (const auto& t : kTexts) {
    SCOPED_TRACE(t.utf8);
    ASSERT_EQ(key.SetString("Value", t.utf8), RegistryKey::kOk);
    const auto raw = ReadRaw(kIdKey, kIdValue);
    ASSERT_EQ(raw.status, ERROR_SUCCESS);
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw.bytes, Utf16Bytes(t.utf16));  // 2 bytes a unit, no terminator
    EXPECT_EQ(key.QueryString("Value", &text), RegistryKey::kOk);
    EXPECT_EQ(text, t.utf8);
  }
  // A key opened without create is for reading only.
  RegistryKey reader(kClientIdentifierKey);
  ASSERT_EQ(reader.Open(false), RegistryKey::kOk);
  EXPECT_EQ(reader.QueryString("Value", &text), RegistryKey::kOk);
  EXPECT_EQ(text, "short");
  EXPECT_EQ(reader.SetString("Value", "changed"), ERROR_ACCESS_DENIED);
  reader.Close();
  EXPECT_EQ(reader.QueryString("Value", &text), RegistryKey::kFail);
  EXPECT_EQ(ReadRaw(kIdKey, kIdValue).bytes, Utf16Bytes(L"short"));
}

// The result and the text are separate facts: kFail leaves the caller's string alone, while
// kInvalidDataType still hands over whatever could be decoded.
TEST_F(RegistryKeyWindowsTest, ReadsWhatOthersStoredUpToTheFirstNulAndWithinItsLength) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<uint8_t> bytes;
    int result;
    std::string text;  // after the query, which starts from "before"
  };
  const std::vector<uint8_t> abc = Utf16Bytes(L"abc");
  auto with = [](std::vector<uint8_t> bytes, std::vector<uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  };
  // Data is read as 16-bit units and an odd last byte is dropped: seven bytes give "abc", a single
  // byte gives no unit and so an empty text. The number's bytes 37 00 00 00 read as the unit
  // 0x0037, "7", then a NUL. 0xD800 without its partner cannot become UTF-8, which is reported as
  // a wrong type. The upper limit is 65,536 bytes: 32,768 units pass, one more makes 65,538 and
  // fails.
  const Case cases[] = {
      {"no terminator", REG_SZ, abc, RegistryKey::kOk, "abc"},
      {"with terminator", REG_SZ, with(abc, {0, 0}), RegistryKey::kOk, "abc"},
      {"text after a NUL", REG_SZ, Utf16Bytes(std::wstring(L"abc\0def", 7)), RegistryKey::kOk,
       "abc"},
      {"odd length", REG_SZ, with(abc, {'d'}), RegistryKey::kOk, "abc"},
      {"one byte", REG_SZ, {'a'}, RegistryKey::kOk, ""},
      {"only a NUL", REG_SZ, {0, 0}, RegistryKey::kOk, ""},
      {"empty", REG_SZ, {}, RegistryKey::kFail, "before"},
      {"expandable text", REG_EXPAND_SZ, abc, RegistryKey::kInvalidDataType, "abc"},
      {"binary", REG_BINARY, with(abc, {0, 0}), RegistryKey::kInvalidDataType, "abc"},
      {"number", REG_DWORD, {0x37, 0, 0, 0}, RegistryKey::kInvalidDataType, "7"},
      {"lone surrogate", REG_SZ, {0x00, 0xd8, 'a', 0}, RegistryKey::kInvalidDataType, ""},
      {"64 KiB", REG_SZ, Utf16Bytes(std::wstring(32 * 1024, L'x')), RegistryKey::kOk,
       std::string(32 * 1024, 'x')},
      {"over 64 KiB", REG_SZ, Utf16Bytes(std::wstring(32 * 1024 + 1, L'x')), RegistryKey::kFail,
       "before"},
  };
  // One object serves all cases, so Open must also work on an object that already holds a key.
  RegistryKey key("K");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WriteRaw(L"K", L"V", c.type, c.bytes), ERROR_SUCCESS);
    ASSERT_EQ(ReadRaw(L"K", L"V").bytes, c.bytes) << "stored otherwise than written";
    ASSERT_EQ(key.Open(false), RegistryKey::kOk);
    std::string text = "before";
    EXPECT_EQ(key.QueryString("V", &text), c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(key.QueryString("W", &text), RegistryKey::kFail);  // no such value
  }
}

// 32 lower-case hexadecimal digits of a new GUID (CoCreateGuid's are random,
// version 4: the version digit and the variant show that the 16-bit parts are
// written as numbers, in order), "-", and microseconds since 1970 made just
// now by the system clock.
void ExpectFreshIdentifier(const std::string& identifier) {
  // Twelve digits, the version digit, three more, the variant digit and fifteen more make 32, so
  // the hyphen is at index 32 and the count starts at 33.
  static const std::regex kShape("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}-[0-9]{16}");
  // Stops here on a mismatch, because substr and std::stoll below would throw on a text that is
  // too short or has no number.
  ASSERT_TRUE(std::regex_match(identifier, kShape)) << identifier;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100 ns steps from 1601. Subtracting the steps up to 1970 and dividing by 10
  // gives microseconds on the scale the identifier uses.
  const int64_t now_us =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                           116444736000000000ULL) /
      10;
  const int64_t made = std::stoll(identifier.substr(33));
  EXPECT_LE(made, now_us);
  EXPECT_GT(made, now_us - 60'000'000) << "not a microsecond count of now";
}

using ClientIdentifierWindowsTest = UserRegistryTest;

TEST_F(ClientIdentifierWindowsTest,
       TheFirstKeyIsReadFirstTheSecondOnlyAsTextAndOnlyTheFirstWritten) {
  struct Stored {
    DWORD type;
    std::wstring text;
  };
  struct Case {
    const char* what;
    std::vector<Stored> first;   // "Value", when present
    std::vector<Stored> second;  // "ClientIdentifier", when present
    const char* expected;        // nullptr: a fresh identifier
  };
  const Case cases[] = {
      {"both, disagreeing: the first wins",
       {{REG_SZ, L"stored-1"}},
       {{REG_SZ, L"second-1"}},
       "stored-1"},
      {"only the first", {{REG_SZ, L"stored-1"}}, {}, "stored-1"},
      {"only the second: taken over", {}, {{REG_SZ, L"second-1"}}, "second-1"},
      {"an empty first", {{REG_SZ, L""}}, {{REG_SZ, L"second-1"}}, "second-1"},
      {"a first of another type is still text",
       {{REG_EXPAND_SZ, L"stored-2"}},
       {{REG_SZ, L"second-1"}},
       "stored-2"},
      {"a second of another type is not taken", {}, {{REG_EXPAND_SZ, L"second-2"}}, nullptr},
      {"an empty second", {}, {{REG_SZ, L""}}, nullptr},
      {"neither", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keys left from the previous case would decide this one. The status is ignored because the
    // key may not exist, as in the first round.
    DeleteKey(kIdKey);
    DeleteKey(kSecondKey);
    for (const Stored& s : c.first) {
      ASSERT_EQ(WriteRaw(kIdKey, kIdValue, s.type, Utf16Bytes(s.text)), ERROR_SUCCESS);
    }
    for (const Stored& s : c.second) {
      ASSERT_EQ(WriteRaw(kSecondKey, kSecondValue, s.type, Utf16Bytes(s.text)), ERROR_SUCCESS);
    }
    // When the case stores no second value this holds a failed status, and the comparison at the
    // end then also shows that the value was not created.
    const auto second_before = ReadRaw(kSecondKey, kSecondValue);

    const std::string identifier = GetClientIdentifier();
    if (c.expected != nullptr) {
      EXPECT_EQ(identifier, c.expected);
    } else {
      ExpectFreshIdentifier(identifier);
    }
    // Whatever was taken from elsewhere or made is now the first key's REG_SZ;
    // a first key that gave the identifier is left as it was.
    const auto first = ReadRaw(kIdKey, kIdValue);
    ASSERT_EQ(first.status, ERROR_SUCCESS);
    EXPECT_EQ(first.bytes, Utf16Bytes(platform::Utf8ToWide(identifier)));
    // The type tells whether the value was rewritten: "stored-2" keeps REG_EXPAND_SZ because it
    // was usable, while an absent or empty first value is replaced and becomes REG_SZ.
    EXPECT_EQ(first.type, c.first.empty() || c.first[0].text.empty() ? static_cast<DWORD>(REG_SZ)
                                                                     : c.first[0].type);
    // The second source is never written.
    const auto second_after = ReadRaw(kSecondKey, kSecondValue);
    EXPECT_EQ(second_after.status, second_before.status);
    EXPECT_EQ(second_after.bytes, second_before.bytes);
    EXPECT_EQ(GetClientIdentifier(), identifier);
  }
}

// The child half of the test below, run only by it (disabled otherwise):
// reads the identifier below the stand-in the parent names and writes it to
// the parent's file.
TEST(ClientIdentifierChild, DISABLED_WritesTheIdentifierItReads) {
  const char* root = std::getenv("PELORA_TEST_REGISTRY_ROOT");
  const char* out = std::getenv("PELORA_TEST_IDENTIFIER_FILE");
  ASSERT_TRUE(root != nullptr && out != nullptr) << "runs as a second process only";
  // A predefined key's override holds for one process, so the child starts with the real
  // HKEY_CURRENT_USER, from which the root path is resolved, and must redirect it before it asks
  // for the identifier.
  ASSERT_TRUE(telemetry_test::OverrideCurrentUser(platform::Utf8ToWide(root)));
  ASSERT_TRUE(test_support::WriteFile(out, GetClientIdentifier()));
}

std::wstring SelfPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The result equals the buffer size when the path was cut off and is 0 on failure; both become
  // an empty string, which RunSelf treats as an error.
  path.resize(n < path.size() ? n : 0);
  return path;
}

// Runs this test program again with `filter`; its exit code, or -1.
int RunSelf(const std::string& filter) {
  const std::wstring self = SelfPath();
  if (self.empty()) return -1;
  std::wstring command_line = L"\"" + self + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                              platform::Utf8ToWide(filter);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return -1;
  }
  platform::UniqueHandle process(info.hProcess);
  platform::UniqueHandle thread(info.hThread);
  if (::WaitForSingleObject(process.get(), 60'000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 10'000);
    return -1;
  }
  // Starts as a failure code, so a failed GetExitCodeProcess is not taken for success.
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

TEST_F(ClientIdentifierWindowsTest, ALaterProcessReadsTheIdentifierTheFirstMade) {
  test_support::TempDir dir;
  const std::string out = dir.Join("identifier");
  const std::string first = GetClientIdentifier();
  ExpectFreshIdentifier(first);
  // Compares the GUID part alone, since the time part would differ between two calls even with a
  // constant GUID.
  EXPECT_NE(MakeClientIdentifier().substr(0, 32), first.substr(0, 32));
  ASSERT_TRUE(test_support::SetEnv("PELORA_TEST_REGISTRY_ROOT", platform::WideToUtf8(RootPath())));
  ASSERT_TRUE(test_support::SetEnv("PELORA_TEST_IDENTIFIER_FILE", out));
  const int code = RunSelf("ClientIdentifierChild.DISABLED_WritesTheIdentifierItReads");
  // Removed before the exit code is asserted, because a failed ASSERT_EQ leaves the test at once
  // and later tests would still see the variables.
  test_support::UnsetEnv("PELORA_TEST_REGISTRY_ROOT");
  test_support::UnsetEnv("PELORA_TEST_IDENTIFIER_FILE");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test_support::ReadFile(out), first);
}

}  // namespace
