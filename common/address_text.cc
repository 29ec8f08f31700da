/*
 * Cuts an address into adjoining pieces and joins chosen ones again, which is how user info and
 * query are dropped or carried over. The pieces are views into the caller's text and hold only
 * while it lives; the functions that return std::string copy them. Split takes the query and
 * fragment off first, so a "://" or '@' in there is never mistaken for the address's own.
 */
#include "common/address_text.h"

#include <cctype>

namespace {

// An absolute address split at its parts' bounds; a text without "scheme://"
// has everything up to the query in `path`.
struct Parts {
  std::string_view scheme;  // with "://"
  std::string_view user;    // with its '@'
  std::string_view host;    // with its port
  std::string_view path;
  std::string_view rest;  // query and fragment
};

Parts Split(std::string_view url) {
  Parts parts;
  const std::string_view head = AddressWithoutQuery(url);
  parts.rest = url.substr(head.size());
  const size_t colon = head.find("://");
  bool scheme = colon != std::string_view::npos && colon > 0;
  for (size_t i = 0; scheme && i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    scheme = std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
  }
  if (!scheme) {
    parts.path = head;
    return parts;
  }
  parts.scheme = head.substr(0, colon + 3);
  std::string_view after = head.substr(colon + 3);
  const size_t slash = after.find('/');
  std::string_view authority = after.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  // The path is already cut off, so an '@' in it does not count. The last '@' decides:
  // "u:p@x@host" gives user "u:p@x@" and host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.user = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
  }
  parts.host = authority;
  return parts;
}

bool SameOrigin(const Parts& a, const Parts& b) {
  const auto lower_equal = [](std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(x[i])) !=
          std::tolower(static_cast<unsigned char>(y[i]))) {
        return false;
      }
    }
    return true;
  };
  return !a.scheme.empty() && lower_equal(a.scheme, b.scheme) && lower_equal(a.host, b.host);
}

}  // namespace

std::string_view AddressWithoutQuery(std::string_view url) {
  // With neither mark found, the npos length makes substr return the whole text.
  return url.substr(0, url.find_first_of("?#"));
}

std::string AddressForLog(std::string_view url) {
  const Parts parts = Split(url);
  return std::string(parts.scheme) + std::string(parts.host) + std::string(parts.path);
}

std::string AddressWithoutUserInfo(std::string_view url) {
  const Parts parts = Split(url);
  return std::string(parts.scheme) + std::string(parts.host) + std::string(parts.path) +
         std::string(parts.rest);
}

std::string WithUserInfoOf(std::string_view url, std::string_view source) {
  const Parts target = Split(url);
  const Parts from = Split(source);
  if (!target.user.empty() || from.user.empty() || !SameOrigin(target, from)) {
    return std::string(url);
  }
  return std::string(target.scheme) + std::string(from.user) + std::string(target.host) +
         std::string(target.path) + std::string(target.rest);
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}
