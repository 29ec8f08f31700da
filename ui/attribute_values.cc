/*
 * Turns attribute text into typed values, strictly: a value counts only if the whole text is used
 * up, apart from blanks around it. Sizes and rectangles go through the list parser, which hands
 * each item to the integer parser, so one bad item rejects the whole value.
 */
#include "ui/attribute_values.h"

#include <charconv>

namespace ui {
namespace {

// Returns a view into the caller's text, without copying; only spaces and tabs are cut.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint32_t> ParseColor(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  if (text.size() != 8 && text.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops quietly at the first non-hex character, so the end check is what rejects
  // "#12345G".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Six digits leave the alpha byte zero: "#336699" becomes 0xFF336699.
  if (text.size() == 6) value |= 0xFF000000u;
  return value;
}

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects "12px", "+5" and numbers too large for int; "-5" passes.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<int>> ParseInts(std::string_view text) {
  std::vector<int> out;
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma the count is npos, which takes the rest. Empty text and "1,2," fail here on
    // an empty item.
    auto value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    out.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<UiSize> ParseSize(std::string_view text) {
  auto values = ParseInts(text);
  if (!values || values->size() != 2) return std::nullopt;
  return UiSize{(*values)[0], (*values)[1]};
}

std::optional<UiRect> ParseRect(std::string_view text) {
  auto values = ParseInts(text);
  if (!values || values->size() != 4) return std::nullopt;
  return UiRect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  // Case matters: "True" gives nullopt.
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

}  // namespace ui
