#include "app/elevated_session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

enum class Value {
  kPrintable,     // no control characters
  kAbsolutePath,  // and starts with '/'
  kLocale,        // letters, digits and _ . @ : - only
};

struct Rule {
  const char* name;
  bool prefix;  // `name` is a prefix of the names the rule covers
  Value value;
};

constexpr Rule kRules[] = {
    {"DISPLAY", false, Value::kPrintable},
    {"XAUTHORITY", false, Value::kAbsolutePath},
    {"WAYLAND_DISPLAY", false, Value::kAbsolutePath},
    {"LANG", false, Value::kLocale},
    {"LANGUAGE", false, Value::kLocale},
    {"LC_", true, Value::kLocale},
    {"http_proxy", false, Value::kPrintable},
    {"https_proxy", false, Value::kPrintable},
    {"ftp_proxy", false, Value::kPrintable},
    {"all_proxy", false, Value::kPrintable},
    {"no_proxy", false, Value::kPrintable},
    {"HTTP_PROXY", false, Value::kPrintable},
    {"HTTPS_PROXY", false, Value::kPrintable},
    {"FTP_PROXY", false, Value::kPrintable},
    {"ALL_PROXY", false, Value::kPrintable},
    {"NO_PROXY", false, Value::kPrintable},
};

bool IsPrintable(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool Fits(const std::string& value, Value kind) {
  switch (kind) {
    case Value::kPrintable:
      return IsPrintable(value);
    case Value::kAbsolutePath:
      return IsPrintable(value) && !value.empty() && value[0] == '/';
    case Value::kLocale:
      for (char c : value) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr("_.@:-", c) != nullptr;
        if (!fits) return false;
      }
      return true;
  }
  return false;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool IsHandedOverVariable(const std::string& name, const std::string& value) {
  for (const Rule& rule : kRules) {
    const bool named = rule.prefix ? name.size() > std::strlen(rule.name) &&
                                         name.compare(0, std::strlen(rule.name), rule.name) == 0
                                   : name == rule.name;
    if (named) return Fits(value, rule.value);
  }
  return false;
}

std::vector<std::string> HandedOverEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    // A socket name is found in the session's runtime folder, which the copy does not use.
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (name == "WAYLAND_DISPLAY" && !value.empty() && value[0] != '/' && !runtime.empty() &&
        runtime[0] == '/') {
      value = runtime + "/" + value;
    }
    if (IsHandedOverVariable(name, value)) entries.push_back(name + "=" + value);
  }
  const std::string home = Variable("HOME");
  struct stat info;
  if (std::getenv("XAUTHORITY") == nullptr && !home.empty() && home[0] == '/' &&
      ::stat((home + "/.Xauthority").c_str(), &info) == 0) {
    entries.push_back("XAUTHORITY=" + home + "/.Xauthority");
  }
  return entries;
}

void PrepareElevatedSession(const std::string& runtime) {
  std::vector<std::string> settings;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("PELORA_", 0) == 0) settings.push_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : settings) ::unsetenv(name.c_str());
  if (runtime.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  // GTK would otherwise start the accessibility bus and registry (they
  // outlive the window), GLib a session bus on demand, GIO the GVfs
  // daemons, and dconf would write root's settings database.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}
