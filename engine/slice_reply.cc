#include "engine/slice_reply.h"

#include <limits>

namespace quern {

namespace {

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A non-negative decimal number that fits into 64 bits.
bool TakeNumber(std::string_view& text, int64_t* value) {
  SkipBlanks(text);
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  int64_t result = 0;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    const int digit = text.front() - '0';
    if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
    text.remove_prefix(1);
  }
  *value = result;
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  SkipBlanks(text);
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool TakeUnit(std::string_view& text) {
  SkipBlanks(text);
  constexpr std::string_view kUnit = "bytes";
  if (text.size() <= kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  text.remove_prefix(kUnit.size());
  return text.front() == ' ' || text.front() == '\t';
}

}  // namespace

bool ParseContentRange(std::string_view value, ContentRange* range) {
  ContentRange parsed;
  if (!TakeUnit(value) || !TakeNumber(value, &parsed.first) || !TakeChar(value, '-') ||
      !TakeNumber(value, &parsed.last) || !TakeChar(value, '/')) {
    return false;
  }
  if (TakeChar(value, '*')) {
    parsed.total = -1;
  } else if (!TakeNumber(value, &parsed.total)) {
    return false;
  }
  SkipBlanks(value);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  if (!value.empty() || parsed.last < parsed.first) return false;
  if (parsed.total != -1 && parsed.last >= parsed.total) return false;
  *range = parsed;
  return true;
}

bool ParseUnsatisfiedRange(std::string_view value, int64_t* total) {
  int64_t parsed = 0;
  if (!TakeUnit(value) || !TakeChar(value, '*') || !TakeChar(value, '/') ||
      !TakeNumber(value, &parsed)) {
    return false;
  }
  SkipBlanks(value);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  if (!value.empty()) return false;
  *total = parsed;
  return true;
}

bool AcceptSliceReply(const SliceRequest& request, const SliceReply& reply) {
  if (reply.status == 206) {
    if (reply.range == nullptr) return false;
    const ContentRange& range = *reply.range;
    if (range.first != request.offset) return false;
    if (request.end != -1 && range.last > request.end) return false;
    if (request.file_size >= 0) {
      if (range.last >= request.file_size) return false;
      // Another total means another file behind the same address.
      if (range.total != -1 && range.total != request.file_size) return false;
    }
    return true;
  }
  if (reply.status == 200) {
    if (request.end != -1 || request.offset != 0) return false;
    if (request.file_size >= 0 && reply.content_length >= 0 &&
        reply.content_length != request.file_size) {
      return false;
    }
    return true;
  }
  return false;
}

bool IsWholeFileReply(const SliceRequest& request, const SliceReply& reply) {
  if (reply.status != 200) return false;
  return request.file_size < 0 || reply.content_length < 0 ||
         reply.content_length == request.file_size;
}

}  // namespace quern
