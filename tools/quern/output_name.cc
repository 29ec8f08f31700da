#include "tools/quern/output_name.h"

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

// Writes what cannot stand in a file name as %XX, and a '%' that would read
// as such an escape as "%25", so that two different names stay different.
std::string EscapeForFileName(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool only_dots = name.find_first_not_of('.') == std::string::npos;
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool escape_like =
        c == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 && HexValue(name[i + 2]) >= 0;
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || escape_like || (only_dots && c == '.')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string DefaultOutputName(std::string_view url) {
  std::string_view rest = url;
  size_t scheme_end = rest.find("://");
  size_t first_special = rest.find_first_of("/?#");
  const bool has_scheme = scheme_end != std::string_view::npos && scheme_end < first_special;
  if (has_scheme) rest.remove_prefix(scheme_end + 3);
  // The authority runs to the first '/', '?' or '#'; the path to the first '?' or '#'.
  size_t path_begin = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_begin);
  std::string_view path;
  if (path_begin != std::string_view::npos && rest[path_begin] == '/') {
    path = rest.substr(path_begin);
    path = path.substr(0, path.find_first_of("?#"));
  }
  // The last segment that is not empty: "/dir/" is named "dir".
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = PercentDecode(path.substr(path.rfind('/') + 1));
  if (name.empty() && has_scheme) {
    // No path at all: the host names the file.
    authority = authority.substr(authority.rfind('@') + 1);
    if (!authority.empty() && authority.front() != '[') {
      authority = authority.substr(0, authority.find(':'));
    }
    name = std::string(authority);
  }
  if (name.empty()) return kFallbackName;
  return EscapeForFileName(name);
}

}  // namespace quern_cli
