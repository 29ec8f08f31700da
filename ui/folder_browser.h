#pragma once

#include <string>

#include "ui/window_wnd.h"

namespace ui {

// The system's folder chooser, modal over owner and titled `title`, open at
// the folder `start` (empty: the chooser's default), which Select takes as
// it is. True with the chosen local folder in *folder; false when the user
// canceled, or when owner has no window on a display (the headless backend).
bool ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                  std::string* folder);

}  // namespace ui
