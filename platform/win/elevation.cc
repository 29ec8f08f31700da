#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/elevation.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"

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

// ShellExecuteExW "runas" of `file` with the parameter text as given.
bool RunAs(const std::string& file, const std::wstring& parameters, const std::string& directory) {
  // Quotes inside a path could end one and begin another.
  if (file.empty() || file.find('"') != std::string::npos) return false;
  const std::wstring program = ShellPath(file);
  const std::wstring folder = ShellPath(directory);
  if (program.empty() || (folder.empty() && !directory.empty())) return false;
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

}  // namespace

bool RunElevated(const std::string& file, const std::vector<std::string>& args,
                 const std::string& directory) {
  std::wstring parameters;
  if (!JoinQuotedArguments(args, &parameters)) return false;
  if (!parameters.empty()) parameters.erase(0, 1);  // the space before the first
  return RunAs(file, parameters, directory);
}

bool RunElevatedWithHandoff(const std::string& file, const std::vector<std::string>& args,
                            const std::string& directory, const std::vector<std::string>&) {
  // The installer's copy reads its raw command line with its own switch
  // grammar, which takes -dir:"C:\x\" as it stands: the runtime's escapes
  // would add a backslash. It runs in the user's session with the
  // environment the system gives it: nothing to hand over, no answer to await.
  // The join reads its first entry as the program; a stand-in goes first.
  std::vector<const char*> argv{"x"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::string line = JoinCommandLine(static_cast<int>(argv.size()), argv.data());
  line.erase(0, line.size() > 2 ? 2 : line.size());
  const std::wstring parameters = Utf8ToWide(line);
  if (parameters.empty() && !line.empty()) return false;
  return RunAs(file, parameters, directory);
}

bool ReceiveHandoff(const std::function<bool(const std::string&, const std::string&)>&) {
  return true;
}

void SignalHandoffReady() {}

// The elevated copy shows its own window here; there is no helper to talk to.
bool ElevatedCopyRunsHeadless() {
  return false;
}

bool ElevatedStartRunsTheHeldFile() {
  return true;
}

bool StartElevatedHelper(const std::string&, const std::vector<std::string>&, const std::string&,
                         const std::vector<std::string>&, HandoffChannel*, int*) {
  return false;
}

int WaitForHelper(int) {
  return -1;
}

HandoffChannel TakeHandoffChannel() {
  return HandoffChannel();
}

bool HandoffChannel::SendLine(const std::string&) {
  return false;
}

bool HandoffChannel::ReceiveLine(std::string*, int) {
  return false;
}

void HandoffChannel::Shutdown() {}

}  // namespace platform
