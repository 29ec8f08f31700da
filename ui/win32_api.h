#pragma once

// The Win32 headers for the toolkit's Windows back end. Include this after
// every toolkit header: windows.h defines as macros the message and key names
// that ui_types.h declares as constants (with the same values), and the
// function names below, which would rename the toolkit's own.
#include <windows.h>

#undef DrawText
#undef PostMessage
#undef SendMessage
#undef IsWindow
