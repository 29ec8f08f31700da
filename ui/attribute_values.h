#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/ui_types.h"

namespace ui {

// Parsers for layout attribute values; nullopt when the text is malformed.
// Colours are ARGB written "#AARRGGBB" (or "#RRGGBB", taken as opaque).
std::optional<std::uint32_t> ParseColor(std::string_view text);
// "1,2,3" with optional spaces; every item must be a whole number.
std::optional<std::vector<int>> ParseInts(std::string_view text);
std::optional<UiSize> ParseSize(std::string_view text);
std::optional<UiRect> ParseRect(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
std::optional<int> ParseInt(std::string_view text);

}  // namespace ui
