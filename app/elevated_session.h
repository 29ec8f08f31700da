#pragma once

#include <string>
#include <vector>

// The session of the elevated helper. pkexec clears the environment; the
// unprivileged side hands over only the user's language and the proxies.
// Nothing that decides what runs as root (a release key, an API address, a
// CA bundle, a debug switch, a runtime folder) ever crosses, and no display:
// the helper draws nothing, and a display's settings (a GTK module to load,
// say) are the user's to choose.

// Whether the hand-over carries NAME=VALUE. Taken: LANG, LANGUAGE and LC_*
// with locale characters only (no path can hide in them); the proxy
// variables in both letter cases. Anything else, PELORA_*, XDG_RUNTIME_DIR
// and the display's DISPLAY, XAUTHORITY and WAYLAND_DISPLAY among them, never.
bool IsHandedOverVariable(const std::string& name, const std::string& value);

// This process's variables for the elevated helper, as "NAME=VALUE": those
// IsHandedOverVariable takes.
std::vector<std::string> HandedOverEnvironment();

// The elevated side, after the hand-over and before any thread starts:
// drops every installer setting (PELORA_*) and every display the
// environment still holds, points XDG_RUNTIME_DIR at `runtime` (a private
// folder of the copy's own), and turns off what would start session
// services that outlive the copy: the accessibility bridge and its bus, a
// session bus started on demand, GVfs daemons, and dconf.
void PrepareElevatedSession(const std::string& runtime);
