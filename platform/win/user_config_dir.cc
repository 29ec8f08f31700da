#include <windows.h>
// Needs windows.h first.
#include <shlobj.h>

#include "platform/file.h"
#include "platform/user_config_dir.h"
#include "platform/wide_text.h"

namespace platform {

std::string UserConfigDir() {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
    return {};
  }
  return WideToUtf8(buffer);
}

int MakePrivateDirectories(const std::string& path) {
  // Under the user's profile new folders inherit its access list, which
  // admits the user, the Administrators and SYSTEM only.
  return CreateFolders(path);
}

}  // namespace platform
