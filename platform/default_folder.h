#pragma once

#include <string>

namespace platform {

// The suggested install folder, ending with '/': the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) followed by "Programs/Pelora/"; when
// that cannot be found, the home folder followed by "/Pelora/". On Windows,
// ending with '\': the local application data folder (CSIDL_LOCAL_APPDATA)
// followed by "Programs\Pelora\", else "D:\Pelora\".
std::string DefaultInstallFolder();

}  // namespace platform
