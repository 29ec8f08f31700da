#include <windows.h>

#include <cstdlib>

#include "platform/wide_text.h"
#include "tests/support/environment.h"

namespace test_support {

// _wputenv_s keeps the C library's tables (getenv) and the process block
// (GetEnvironmentVariableW, child processes) in step.
bool SetEnv(const std::string& name, const std::string& value) {
  const std::wstring wide_name = platform::Utf8ToWide(name);
  if (value.empty()) {
    // The C library treats "NAME=" as a removal; the process block can hold an
    // empty value, which is what a caller asking for one means.
    return ::_wputenv_s(wide_name.c_str(), L"") == 0 &&
           ::SetEnvironmentVariableW(wide_name.c_str(), L"") != 0;
  }
  return ::_wputenv_s(wide_name.c_str(), platform::Utf8ToWide(value).c_str()) == 0;
}

bool UnsetEnv(const std::string& name) {
  return ::_wputenv_s(platform::Utf8ToWide(name).c_str(), L"") == 0;
}

}  // namespace test_support
