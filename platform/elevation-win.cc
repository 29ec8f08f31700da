#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {

namespace {

// A path as the shell takes it: '\' separated, no verbatim prefix.
std::wstring ShellPath(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

}  // namespace

bool RunElevated(const std::string& file, const std::vector<std::string>& args,
                 const std::string& directory) {
  // Quotes inside a path or an argument could end one and begin another.
  if (file.empty() || file.find('"') != std::string::npos) return false;
  const std::wstring program = ShellPath(file);
  const std::wstring folder = ShellPath(directory);
  std::wstring parameters;
  if (program.empty() || (folder.empty() && !directory.empty()) ||
      !JoinQuotedArguments(args, &parameters)) {
    return false;
  }
  if (!parameters.empty()) parameters.erase(0, 1);  // the space before the first
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  // A declined prompt fails with ERROR_CANCELLED.
  return ::ShellExecuteExW(&info) != FALSE;
}

bool RunElevatedWithHandoff(const std::string& file, const std::vector<std::string>& args,
                            const std::string& directory, const std::vector<std::string>&) {
  // The elevated copy runs in the user's own session with the environment the
  // system gives it; there is nothing to hand over and no answer to wait for.
  return RunElevated(file, args, directory);
}

bool ReceiveHandoff(const std::function<bool(const std::string&, const std::string&)>&) {
  return true;
}

void SignalHandoffReady() {}

}  // namespace platform
