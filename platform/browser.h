#pragma once

#include <string>

namespace platform {

// Opens an http or https address in the user's browser (xdg-open, started
// from an argument vector; on Windows ShellExecuteW "open"). Any other
// address is refused; false then, or when xdg-open could not be started (the
// shell call failed). Does not wait for the browser.
bool OpenInBrowser(const std::string& url);

}  // namespace platform
