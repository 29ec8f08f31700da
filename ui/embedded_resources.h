#pragma once

#include <string_view>

namespace ui {

// Resources built into the program at build time. A program carries them by
// linking the object library that pelora_ui_embed_skin (ui/CMakeLists.txt)
// makes; its generated source hands its lookup over here as the program starts.
inline constexpr int kSkinZipResource = 102;  // the skin archive ("ZIPRES")
inline constexpr int kIconResource = 103;     // the window icon, a PNG

using EmbeddedResourceLookup = std::string_view (*)(int id);

// Called by the generated resource source during static initialisation.
void SetEmbeddedResources(EmbeddedResourceLookup lookup);

// The bytes of resource id, empty when the program carries none by that id.
std::string_view FindEmbeddedResource(int id);

}  // namespace ui
