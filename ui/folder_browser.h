#pragma once

#include <string>

#include "ui/window_wnd.h"

namespace ui {

// GTK's folder chooser, modal over owner and titled `title`. True with the
// chosen local folder in *folder; false when the user canceled, or when owner
// has no window on a display (the headless backend).
bool ChooseFolder(CWindowWnd& owner, const std::string& title, std::string* folder);

}  // namespace ui
