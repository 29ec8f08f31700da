#pragma once

// The Win32 headers for the toolkit's Windows back end. windows.h defines as
// macros names the toolkit declares (ui/ui_types.h takes them back); include
// this after the toolkit's headers, so that those names keep meaning the
// toolkit's own in namespace ui, with the same values.
#include <windows.h>

#undef DrawText
#undef PostMessage
#undef SendMessage
