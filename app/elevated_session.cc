#include "app/elevated_session.h"

#include <cstring>

#include "platform/environment.h"
#include "platform/file.h"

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
  return platform::GetEnvironment(name).value_or("");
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
  for (const std::string& name : platform::EnvironmentNames()) {
    std::optional<std::string> set = platform::GetEnvironment(name);
    if (!set) continue;
    std::string value = *set;
    // A socket name is found in the session's runtime folder, which the copy does not use.
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (name == "WAYLAND_DISPLAY" && !value.empty() && value[0] != '/' && !runtime.empty() &&
        runtime[0] == '/') {
      value = runtime + "/" + value;
    }
    if (IsHandedOverVariable(name, value)) entries.push_back(name + "=" + value);
  }
  const std::string home = Variable("HOME");
  if (!platform::GetEnvironment("XAUTHORITY") && !home.empty() && home[0] == '/' &&
      platform::NameExists(home + "/.Xauthority")) {
    entries.push_back("XAUTHORITY=" + home + "/.Xauthority");
  }
  return entries;
}

void PrepareElevatedSession(const std::string& runtime) {
  for (const std::string& name : platform::EnvironmentNames()) {
    if (name.rfind("PELORA_", 0) == 0) platform::UnsetEnvironment(name);
  }
  if (runtime.empty()) {
    platform::UnsetEnvironment("XDG_RUNTIME_DIR");
  } else {
    platform::SetEnvironment("XDG_RUNTIME_DIR", runtime);
  }
  // GTK would otherwise start the accessibility bus and registry (they
  // outlive the window), GLib a session bus on demand, GIO the GVfs
  // daemons, and dconf would write root's settings database.
  platform::SetEnvironment("NO_AT_BRIDGE", "1");
  platform::SetEnvironment("GTK_A11Y", "none");
  platform::SetEnvironment("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  platform::SetEnvironment("GIO_USE_VFS", "local");
  platform::SetEnvironment("GSETTINGS_BACKEND", "memory");
}
