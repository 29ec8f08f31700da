/*
 * Starts a child process from an argument list and later waits for its exit code. The constructor
 * does the whole start: it settles the program's path, quotes the arguments into one command line,
 * prepares the standard streams and calls CreateProcessW. A failure on the way leaves its code in
 * error_ and child_ empty, so Wait then returns -1. After a start, child_ keeps the process handle
 * that Wait needs. The IsStart functions sort such an error into kinds for the caller.
 */
#include "platform/process_launcher.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"
#include "platform/win/win32.h"

namespace platform {

struct ProcessLauncher::Child {
  UniqueHandle process;
};

namespace {

// One lock for the whole process: between copying the stream handles and CreateProcessW only one
// launch runs at a time.
std::mutex& SpawnMutex() {
  static std::mutex mutex;
  return mutex;
}

// The verbatim prefix dropped where the path fits the classic limit: the
// loader then sees the path as programs usually get it.
std::wstring ApplicationPath(std::wstring path) {
  static const std::wstring kLocal = L"\\\\?\\";
  // "\\?\C:\bin\a.exe" becomes "C:\bin\a.exe" when at most 259 characters remain, which leaves
  // room for the NUL in MAX_PATH (260). A UNC path stays whole, since cutting four characters
  // would leave "UNC\server", a relative path.
  if (path.size() < MAX_PATH + kLocal.size() && path.rfind(kLocal, 0) == 0 &&
      path.rfind(L"\\\\?\\UNC\\", 0) != 0) {
    path.erase(0, kLocal.size());
  }
  return path;
}

// An inheritable duplicate of the descriptor's handle, or of this process's
// own standard handle when there is no descriptor; invalid when neither.
UniqueHandle InheritableHandle(int fd, DWORD standard) {
  HANDLE source = fd >= 0 ? HandleOf(fd) : ::GetStdHandle(standard);
  HANDLE copy = nullptr;
  if (source == nullptr || source == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle();
  }
  return UniqueHandle(copy);
}

}  // namespace

ProcessLauncher::ProcessLauncher(const std::vector<std::string>& argv)
    : ProcessLauncher(argv, Options{}) {}

ProcessLauncher::ProcessLauncher(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) {
    error_ = SystemError::Win32(ERROR_FILE_NOT_FOUND);
    return;
  }
  if (options.search_path) {
    error_ = SystemError::Win32(ERROR_NOT_SUPPORTED);
    return;
  }
  std::wstring application;
  if (options.exec_fd >= 0) {
    // The file behind the descriptor is run by its final path, and argv[0] is then only the name
    // the child sees.
    FileIdentity identity;
    if (IdentifyFile(options.exec_fd, &identity) != 0 || !identity.regular) {
      error_ = SystemError::Win32(ERROR_ACCESS_DENIED);
      return;
    }
    application = FinalPathOf(HandleOf(options.exec_fd));
  } else {
    application = NativePath(argv[0]);
  }
  if (application.empty()) {
    error_ = SystemError::Win32(ERROR_FILE_NOT_FOUND);
    return;
  }
  application = ApplicationPath(application);
  std::wstring line;
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  // The program name is quoted apart from the rest, as Windows parses it by rules of its own: a
  // backslash escapes nothing there.
  if (!AppendQuotedArgument(argv[0], true, &line) || !JoinQuotedArguments(args, &line)) {
    error_ = SystemError::Win32(ERROR_INVALID_PARAMETER);
    return;
  }
  std::wstring folder;
  if (!options.working_dir.empty()) {
    folder = Utf8ToWide(options.working_dir);
    if (folder.empty()) {
      error_ = SystemError::Win32(ERROR_INVALID_PARAMETER);
      return;
    }
    for (wchar_t& c : folder) {
      if (c == L'/') c = L'\\';
    }
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  DWORD flags = 0;
  BOOL inherit = FALSE;
  // Only the standard streams asked for cross over, named in a list of their
  // own: no other handle of this process is inherited.
  UniqueHandle streams[3];
  std::vector<HANDLE> listed;
  std::vector<unsigned char> attribute_buffer;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  std::lock_guard<std::mutex> lock(SpawnMutex());
  if (options.stdin_fd >= 0 || options.stdout_fd >= 0) {
    // STARTF_USESTDHANDLES replaces all three streams at once, so those not asked for are filled
    // from this process; only a missing one that was asked for is an error.
    streams[0] = InheritableHandle(options.stdin_fd, STD_INPUT_HANDLE);
    streams[1] = InheritableHandle(options.stdout_fd, STD_OUTPUT_HANDLE);
    streams[2] = InheritableHandle(-1, STD_ERROR_HANDLE);
    if ((options.stdin_fd >= 0 && !streams[0].valid()) ||
        (options.stdout_fd >= 0 && !streams[1].valid())) {
      error_ = SystemError::Win32(ERROR_INVALID_HANDLE);
      return;
    }
    for (const UniqueHandle& stream : streams) {
      if (stream.valid()) listed.push_back(stream.get());
    }
    // The first call only measures the buffer and is meant to fail.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_buffer.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     listed.data(), listed.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
      error_ = SystemError::Win32(::GetLastError());
      return;
    }
    // The list points into listed and does not copy it, so listed must stay unchanged until the
    // list is deleted.
    startup.lpAttributeList = attributes;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0].valid() ? streams[0].get() : nullptr;
    startup.StartupInfo.hStdOutput = streams[1].valid() ? streams[1].get() : nullptr;
    startup.StartupInfo.hStdError = streams[2].valid() ? streams[2].get() : nullptr;
    startup.StartupInfo.cb = sizeof startup;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  const BOOL started =
      ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
  // Read at once, before deleting the attribute list can overwrite it.
  const DWORD error = ::GetLastError();
  if (attributes != nullptr) ::DeleteProcThreadAttributeList(attributes);
  if (!started) {
    error_ = SystemError::Win32(error);
    return;
  }
  UniqueHandle thread(info.hThread);
  child_ = std::make_unique<Child>();
  child_->process.reset(info.hProcess);
  pid_ = static_cast<pid_t>(info.dwProcessId);
}

ProcessLauncher::~ProcessLauncher() = default;

int ProcessLauncher::Wait() {
  if (pid_ == 0 || reaped_ || child_ == nullptr) return -1;
  // Set before the wait, so a second call returns -1 even if this one fails.
  reaped_ = true;
  DWORD status = 0;
  if (::WaitForSingleObject(child_->process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(child_->process.get(), &status)) {
    return -1;
  }
  // An exit code of 0xC0000005 comes out as -1073741819.
  return static_cast<int>(status);
}

bool IsStartAccessDenied(const SystemError& error) {
  return error.IsWin32(ERROR_ACCESS_DENIED);
}

bool IsStartElevationRequired(const SystemError& error) {
  return error.IsWin32(kErrorElevationRequired);
}

bool IsStartRefusedByFile(const SystemError& error, int fd) {
  if (!IsStartAccessDenied(error) && !IsStartElevationRequired(error)) return false;
  FileIdentity identity;
  // A refusal is put down to the file only when the descriptor can be examined and is no regular
  // file.
  return IdentifyFile(fd, &identity) == 0 && !identity.regular;
}

}  // namespace platform
