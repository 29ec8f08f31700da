/*
 * Turns the texts of command-line options into checked values: byte counts, low-speed limits,
 * headers and hex digests. The parsers keep no state, and each writes its outputs only after the
 * whole text has passed, so a caller's defaults survive a rejected argument. ParseLowSpeed gets
 * both its numbers through ParseByteCount and so shares its range rules.
 */
#include "tools/quern/value_parsers.h"

#include <cctype>
#include <limits>
#include <utility>

namespace quern_cli {

namespace {

bool IsTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return kSpecials.find(c) != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ParseByteCount(std::string_view text, int64_t max, int64_t* bytes) {
  if (text.empty()) return false;
  int64_t unit = 1;
  switch (text.back()) {
    case 'K':
    case 'k':
      unit = int64_t{1} << 10;
      break;
    case 'M':
    case 'm':
      unit = int64_t{1} << 20;
      break;
    case 'G':
    case 'g':
      unit = int64_t{1} << 30;
      break;
    default:
      break;
  }
  // A lone "K" is empty after this and fails the next check.
  if (unit != 1) text.remove_suffix(1);
  if (text.empty() || text.size() > 18) return false;  // 18 digits cannot overflow
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // Dividing max instead of multiplying number keeps the test itself from overflowing: with max
  // 2147483647, "2G" fails because 2 > 2147483647 / 2^30 = 1, while "1G" passes as 1073741824.
  if (number <= 0 || number > max / unit) return false;
  *bytes = number * unit;
  return true;
}

bool ParseLowSpeed(std::string_view text, int32_t* limit, int32_t* seconds) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  int64_t rate = 0;
  int64_t time = 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (!ParseByteCount(text.substr(0, colon), kMax, &rate)) return false;
  std::string_view time_text = text.substr(colon + 1);
  // ParseByteCount would read "1m" as 1048576, so the last character must be a digit: "1k:30"
  // gives 1024 and 30, "1k:1m" fails.
  if (time_text.empty() || !std::isdigit(static_cast<unsigned char>(time_text.back()))) {
    return false;  // seconds take no suffix
  }
  if (!ParseByteCount(time_text, kMax, &time)) return false;
  *limit = static_cast<int32_t>(rate);
  *seconds = static_cast<int32_t>(time);
  return true;
}

bool ParseHeader(std::string_view text, std::string* name, std::string* value) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  // The first colon splits, so "Referer: a:b" keeps "a:b"; a blank before the colon fails the
  // token test.
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  std::string_view header_name = text.substr(0, colon);
  for (char c : header_name) {
    if (!IsTokenChar(c)) return false;
  }
  *name = std::string(header_name);
  *value = std::string(TrimBlanks(text.substr(colon + 1)));
  return true;
}

bool NormalizeHexDigest(std::string_view text, size_t digits, std::string* hex) {
  if (text.size() != digits) return false;
  std::string lower;
  lower.reserve(text.size());
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  *hex = std::move(lower);
  return true;
}

}  // namespace quern_cli
