#pragma once

#include <string>
#include <string_view>

// Percent-encodes every byte but the URL's unreserved characters
// (letters, digits, '-', '.', '_', '~'), so the text stays one query value or path segment.
std::string PercentEncode(std::string_view text);
