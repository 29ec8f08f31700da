#include "app/elevated_session.h"

#include <cstring>

#include "platform/environment.h"

namespace {

enum class Value {
  kPrintable,  // no control characters
  kLocale,     // letters, digits and _ . @ : - only
};

struct Rule {
  const char* name;
  bool prefix;  // `name` is a prefix of the names the rule covers
  Value value;
};

constexpr Rule kRules[] = {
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
    if (IsHandedOverVariable(name, *set)) entries.push_back(name + "=" + *set);
  }
  return entries;
}

void PrepareElevatedSession(const std::string& runtime) {
  for (const std::string& name : platform::EnvironmentNames()) {
    if (name.rfind("PELORA_", 0) == 0) platform::UnsetEnvironment(name);
  }
  // Nothing here may reach the user's display, not even by accident.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
    platform::UnsetEnvironment(name);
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
