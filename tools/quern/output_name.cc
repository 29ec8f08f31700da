#include "tools/quern/output_name.h"

#include "platform/file_name.h"

namespace quern_cli {

namespace {

constexpr char kFallbackName[] = "download";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

}  // namespace

std::string DefaultOutputName(std::string_view url) {
  std::string_view rest = url;
  size_t scheme_end = rest.find("://");
  size_t first_special = rest.find_first_of("/?#");
  if (scheme_end != std::string_view::npos && scheme_end < first_special) {
    rest.remove_prefix(scheme_end + 3);
  }
  // The authority runs to the first '/', '?' or '#'; the path to the first '?' or '#'.
  size_t path_begin = rest.find_first_of("/?#");
  if (path_begin == std::string_view::npos || rest[path_begin] != '/') return kFallbackName;
  std::string_view path = rest.substr(path_begin);
  path = path.substr(0, path.find_first_of("?#"));
  std::string name = PercentDecode(path.substr(path.rfind('/') + 1));
  // A backslash is refused everywhere: the same command must not name a
  // folder on Windows.
  if (!platform::IsPlainFileName(name) || name.find('\\') != std::string::npos) {
    return kFallbackName;
  }
  return name;
}

}  // namespace quern_cli
