#pragma once

#include <string_view>

namespace ui {

// Resources built into the program from resources/skin at build time.
inline constexpr int kSkinZipResource = 102;  // the skin archive ("ZIPRES")
inline constexpr int kIconResource = 103;     // the window icon, a PNG

// The bytes of resource id, empty when the program carries none by that id.
std::string_view FindEmbeddedResource(int id);

}  // namespace ui
