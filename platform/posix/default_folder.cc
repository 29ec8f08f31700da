/*
 * Works out a per-user install folder that ends in '/'. An absolute XDG_DATA_HOME decides first,
 * then an absolute HOME with .local/share, and only after both the home folder from the password
 * database.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/default_folder.h"

namespace platform {

namespace {

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* entry = ::getpwuid(::getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

}  // namespace

std::string DefaultInstallFolder() {
  std::string data;
  // Relative values are invalid for the XDG variables and are ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') data = WithTrailingSlash(home) + ".local/share";
  }
  if (!data.empty()) return WithTrailingSlash(data) + "Programs/Pelora/";
  // Reached only when HOME is not absolute, so pw_dir answers here. "/root/" gives
  // "/root/Pelora/"; "/" is stripped to nothing and gives "/Pelora/".
  std::string home = HomeFolder();
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home + "/Pelora/";
}

}  // namespace platform
