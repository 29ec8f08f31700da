#pragma once

#include <memory>

#include "ui/backend.h"

namespace ui {

// The backend on the user's display: GTK on Linux, Win32 on Windows. Null
// when no display can be opened.
std::unique_ptr<Backend> CreateDisplayBackend();

}  // namespace ui
