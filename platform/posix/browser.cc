#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/browser.h"
#include "platform/process_launcher.h"

namespace platform {

namespace {

bool HasPrefixNoCase(const std::string& text, const char* prefix, size_t length) {
  return text.size() > length && ::strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

bool OpenInBrowser(const std::string& url) {
  // Only web addresses: a file: or custom-scheme address would make the
  // desktop open or run local things.
  if (!HasPrefixNoCase(url, "http://", 7) && !HasPrefixNoCase(url, "https://", 8)) return false;
  ProcessLauncher::Options options;
  options.search_path = true;
  ProcessLauncher launcher({"xdg-open", url}, options);
  if (!launcher.Started()) return false;
  // Reap xdg-open whenever it ends, without holding up the caller.
  std::thread([pid = launcher.pid()] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
