#pragma once

#include <string>
#include <vector>

// The session of the elevated copy. pkexec clears the environment; the
// unprivileged side hands over only what the copy needs to show its window
// on the user's display in the user's language, and the proxies. Nothing
// that decides what runs as root (a release key, an API address, a CA
// bundle, a debug switch, a runtime folder) ever crosses.

// Whether the hand-over carries NAME=VALUE. Taken: DISPLAY; XAUTHORITY and
// WAYLAND_DISPLAY as absolute paths; LANG, LANGUAGE and LC_* with locale
// characters only (no path can hide in them); the proxy variables in both
// letter cases. Anything else, PELORA_* and XDG_RUNTIME_DIR among them, never.
bool IsHandedOverVariable(const std::string& name, const std::string& value);

// This process's variables for the elevated copy, as "NAME=VALUE": those
// IsHandedOverVariable takes, with a Wayland socket name made absolute
// (the copy has a runtime folder of its own) and the X authority file named
// when the session leaves it to the default (the copy's home is root's).
std::vector<std::string> HandedOverEnvironment();

// The elevated side, after the hand-over and before any thread starts:
// drops every installer setting (PELORA_*) the environment still holds,
// points XDG_RUNTIME_DIR at `runtime` (a private folder of the copy's own),
// and turns off what would start session services that outlive the copy:
// the accessibility bridge and its bus, a session bus started on demand,
// GVfs daemons, and dconf.
void PrepareElevatedSession(const std::string& runtime);
