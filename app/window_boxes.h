#pragma once

#include <string>

#include "ui/window_impl_base.h"

// Writes the boxes of a window's shown controls, one line each in layout
// order: "<class> <name or -> <left> <top> <right> <bottom> <text>", in
// logical pixels. The screenshot tools write them beside their pictures, so
// that two back ends' renderings of one layout can be compared box by box.
bool WriteControlBoxes(ui::WindowImplBase& window, const std::string& path);
