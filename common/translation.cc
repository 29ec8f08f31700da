#include "common/translation.h"

#include <libintl.h>
#include <sys/stat.h>

#include <atomic>
#include <clocale>

#include "platform/self_path.h"

namespace {

std::atomic<bool> g_active{false};

// <prefix>/share/locale for the program <prefix>/bin/<name>; empty when the
// program's path is unknown or no such folder exists.
std::string LocaleFolderBesideProgram() {
  const std::string self = platform::SelfExecutablePath();
  const size_t name = self.rfind('/');
  if (name == std::string::npos || name == 0) return {};
  const size_t bin = self.rfind('/', name - 1);
  if (bin == std::string::npos) return {};
  const std::string folder = self.substr(0, bin) + "/share/locale";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return folder;
}

}  // namespace

void InitTranslation() {
  // Messages only: numbers, character classes and collation stay "C" for the
  // engine and the JSON readers.
  std::setlocale(LC_MESSAGES, "");
  const std::string folder = LocaleFolderBesideProgram();
  if (!folder.empty()) ::bindtextdomain(kTextDomain, folder.c_str());
  // The program's texts are UTF-8 whatever the locale's character set.
  ::bind_textdomain_codeset(kTextDomain, "UTF-8");
  g_active = true;
}

const char* Translate(const char* text) {
  if (!g_active || text == nullptr || *text == '\0') return text;
  return ::dgettext(kTextDomain, text);
}

std::string Translate(const std::string& text) {
  return Translate(text.c_str());
}
