#pragma once

#include <string>

#include "ui/window_wnd.h"

namespace ui {

// The back end's folder chooser, modal over owner and titled `title`, open at
// the folder `start` (empty: the chooser's default), which Select takes as
// it is. True with the chosen local folder in *folder; false when the user
// canceled, when owner has no window on a display (the headless back end), or
// when no back end is set.
bool ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                  std::string* folder);

}  // namespace ui
