#pragma once

namespace quern {

// Process-wide libcurl set-up, called on the main thread before any engine
// thread exists. Only the first GlobalInit of the process initialises; later
// calls (also after GlobalUnInit) do nothing.
void GlobalInit();
// Releases libcurl's global state; called after every engine thread ended.
void GlobalUnInit();

}  // namespace quern
