/*
 * Makes a folder for this process under a given base or the temporary folder, and deletes it with
 * the object. Create drops a folder the object still holds, clears out those of processes that
 * have ended, then makes a new one named after the prefix, the process id and six random letters
 * or digits. The id in the name lets a later run recognise a leftover. path_ is set while there is
 * a folder, and Remove empties that folder and forgets it.
 */
#include <windows.h>
// Needs windows.h first.
#include <sddl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/private_runtime_folder.h"
#include "platform/random_bytes.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"

namespace platform {

namespace {

constexpr wchar_t kPrefix[] = L"pelora-runtime-";

// Empties `folder` (a NativePath): a link or junction inside is removed
// itself, never entered.
void EmptyFolder(const std::wstring& folder, int depth) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  // The listing is finished and its handle closed before anything is deleted, since an open search
  // keeps the folder itself from going away.
  std::vector<WIN32_FIND_DATAW> entries;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") entries.push_back(entry);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  for (const WIN32_FIND_DATAW& item : entries) {
    const std::wstring path = folder + L"\\" + item.cFileName;
    const bool directory = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // DeleteFileW refuses a read-only file, so the attribute goes first.
    if (item.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(path.c_str(), item.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!directory) {
      ::DeleteFileW(path.c_str());
      continue;
    }
    // Deep trees are not ours to walk without end.
    if (!link && depth < 16) EmptyFolder(path, depth + 1);
    ::RemoveDirectoryW(path.c_str());
  }
}

// A process handle is signalled once the process ends, so a wait of zero milliseconds times out
// only while it runs. ERROR_INVALID_PARAMETER means there is no such id; another failure, such as
// denied access, counts as running and the folder is kept.
bool ProcessRuns(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// Removes the folders of ours in `base` whose process no longer runs.
void RemoveStale(const std::wstring& base) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((base + L"\\" + kPrefix + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    const std::wstring name = entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    const size_t digits = sizeof kPrefix / sizeof kPrefix[0] - 1;
    const size_t dash = name.find(L'-', digits);
    // In "pelora-runtime-1234-ab12cd" the id starts at 15 and the dash stands at 19, which gives
    // "1234". At most nine digits pass, so std::stoul cannot overflow.
    if (dash == std::wstring::npos || dash == digits || dash - digits > 9) continue;
    const std::wstring pid = name.substr(digits, dash - digits);
    if (pid.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    if (!ProcessRuns(static_cast<DWORD>(std::stoul(pid)))) stale.push_back(name);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  for (const std::wstring& name : stale) {
    const std::wstring path = base + L"\\" + name;
    EmptyFolder(path, 0);
    ::RemoveDirectoryW(path.c_str());
  }
}

std::wstring RandomName() {
  unsigned char bytes[6];
  if (!FillRandomBytes(bytes, sizeof bytes)) return {};
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name;
  for (unsigned char byte : bytes) name += kLetters[byte % 36];
  return name;
}

// An access list that admits this user and SYSTEM only, inherited by all inside.
std::wstring PrivateDescriptor() {
  std::vector<unsigned char> user = CurrentUserSid();
  if (user.empty()) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user.data(), &text)) return {};
  // The P keeps the base folder's inheritable entries out; OICI passes these two on to files and
  // folders inside.
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(text) + L")";
  ::LocalFree(text);
  return sddl;
}

}  // namespace

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
  Remove();
}

bool PrivateRuntimeFolder::Create(int* error, const std::string& base) {
  Remove();
  std::wstring folder;
  if (!base.empty()) {
    folder = NativePath(base);
  } else {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // On success n is the length without the NUL; a larger value is the size it would have needed,
    // and 0 is failure.
    if (n > 0 && n <= MAX_PATH) folder = NativePath(WideToUtf8(buffer));
  }
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const std::wstring sddl = PrivateDescriptor();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (folder.empty() || sddl.empty() ||
      !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    if (error != nullptr) *error = folder.empty() ? ENOENT : EIO;
    return false;
  }
  RemoveStale(folder);
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  int last = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = RandomName();
    if (name.empty()) break;
    const std::wstring path =
        folder + L"\\" + kPrefix + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
    // A new folder or nothing: never one that stood there already.
    if (::CreateDirectoryW(path.c_str(), &security)) {
      path_ = WideToUtf8(path);
      ::LocalFree(descriptor);
      return true;
    }
    last = ErrnoFromWin32(::GetLastError());
    // Only a taken name is tried again with fresh letters, at most 16 times in all; another error
    // ends the loop at once.
    if (last != EEXIST) break;
  }
  ::LocalFree(descriptor);
  if (error != nullptr) *error = last;
  return false;
}

void PrivateRuntimeFolder::Remove() {
  if (path_.empty()) return;
  const std::wstring path = NativePath(path_);
  if (!path.empty()) {
    EmptyFolder(path, 0);
    ::RemoveDirectoryW(path.c_str());
  }
  // Forgotten even if something inside could not be deleted; RemoveStale can take the rest once
  // this process has ended.
  path_.clear();
}

}  // namespace platform
