#include <windows.h>

#include "platform/kernel_version.h"

namespace platform {
namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// The whole extended record, and its own size in the size field: the
// functions may fill every field up to the size they are told.
bool ReadVersion(OSVERSIONINFOEXW* info) {
  *info = OSVERSIONINFOEXW{};
  info->dwOSVersionInfoSize = sizeof(*info);
  // ntdll is in every process; RtlGetVersion tells the truth where
  // GetVersionExW gives a manifest-dependent answer.
  HMODULE ntdll = ::GetModuleHandleA("ntdll");
  FARPROC address = ntdll != nullptr ? ::GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  if (address != nullptr) {
    auto rtl_get_version =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(address));
    return rtl_get_version(info) == 0;
  }
  return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info)) != FALSE;
}

}  // namespace

bool QueryKernelVersion(int* major, int* minor, int* build, uint32_t* product_type) {
  OSVERSIONINFOEXW info;
  if (!ReadVersion(&info)) return false;
  DWORD product = 0;
  // Its result is not looked at: a type it cannot tell stays 0.
  ::GetProductInfo(info.dwMajorVersion, info.dwMinorVersion, 0, 0, &product);
  *major = static_cast<int>(info.dwMajorVersion);
  *minor = static_cast<int>(info.dwMinorVersion);
  *build = static_cast<int>(info.dwBuildNumber);
  *product_type = product;
  return true;
}

}  // namespace platform
