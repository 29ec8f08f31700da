#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/safe_file.h"

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on one lookup

std::deque<std::string> SplitParts(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

bool OwnedByUsOrRoot(const struct stat& info) {
  return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// A folder on the way may be shared when it is sticky (nobody can replace
// our entry in it); the install folder itself may not be shared at all.
bool TrustedFolder(const struct stat& info, bool last) {
  if (!OwnedByUsOrRoot(info)) return false;
  const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!shared) return true;
  return !last && (info.st_mode & S_ISVTX) != 0;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool ReadLinkAt(int dir_fd, const std::string& name, std::string* target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

FolderHandle Failed(int error, const std::string& part, bool untrusted = false) {
  FolderHandle handle;
  handle.error = error;
  handle.untrusted = untrusted;
  handle.part = part;
  return handle;
}

}  // namespace

FolderHandle OpenFolderSafely(const std::string& path, bool create) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::string current = CurrentFolder();
    if (current.empty()) return Failed(errno != 0 ? errno : ENOENT, ".");
    full = current + "/" + path;
  }
  std::deque<std::string> pending = SplitParts(full);
  std::vector<UniqueFd> folders;  // "/" and every folder below it on the way
  folders.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folders.back().valid()) return Failed(errno, "/");
  struct stat info;
  if (::fstat(folders.back().get(), &info) != 0) return Failed(errno, "/");
  if (!TrustedFolder(info, false)) return Failed(EPERM, "/", true);

  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const int dir = folders.back().get();
    if (::fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create) return Failed(errno, part);
      if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) return Failed(errno, part);
      if (::fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno, part);
    }
    if (S_ISLNK(info.st_mode)) {
      // In a sticky shared folder anyone may plant a link: only ours count.
      if (!OwnedByUsOrRoot(info)) return Failed(EPERM, part, true);
      std::string target;
      if (++links > kMaxLinks) return Failed(ELOOP, part);
      if (!ReadLinkAt(dir, part, &target)) return Failed(errno, part);
      std::deque<std::string> expanded = SplitParts(target);
      pending.insert(pending.begin(), expanded.begin(), expanded.end());
      if (!target.empty() && target[0] == '/') folders.resize(1);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return Failed(ENOTDIR, part);
    // No link followed: a link swapped in since the look above fails here.
    int error = 0;
    UniqueFd next = OpenAt(dir, part, O_RDONLY | O_DIRECTORY, 0, &error);
    if (!next.valid()) return Failed(error, part);
    if (::fstat(next.get(), &info) != 0) return Failed(errno, part);
    if (!TrustedFolder(info, false)) return Failed(EPERM, part, true);
    folders.push_back(std::move(next));
  }
  if (::fstat(folders.back().get(), &info) != 0) return Failed(errno, full);
  if (!TrustedFolder(info, true)) return Failed(EPERM, full, true);
  FolderHandle handle;
  handle.fd = std::move(folders.back());
  return handle;
}

int WriteProbeFile(int dir_fd, const std::string& name, const std::string& data) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  int error = 0;
  UniqueFd fd = OpenAt(dir_fd, name, kFlags, 0600, &error);
  if (!fd.valid() && error == EEXIST) {
    // A probe of ours left by an interrupted test may go; anything else
    // under that name (a link above all) is not ours to touch.
    struct stat info;
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (OwnPlainFileError(info) != 0 || info.st_size > static_cast<off_t>(data.size())) {
      return EEXIST;
    }
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return errno;
    fd = OpenAt(dir_fd, name, kFlags, 0600, &error);
  }
  if (!fd.valid()) return error;
  error = WriteAll(fd.get(), data);
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  ::unlinkat(dir_fd, name.c_str(), 0);
  return error;
}

}  // namespace platform
