/*
 * Reads HTTP reply headers and decides from them whether a reply's bytes belong to the slice that
 * asked. Each Take helper consumes one piece from the front of the caller's view, so a parser is a
 * chain of them that stops at the first mismatch and then checks that nothing is left over. A
 * parser fills its out-parameter only once the whole value has passed. The functions that judge a
 * reply work on values parsed beforehand and keep no state between calls.
 */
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
    // Tested before multiplying, so the next line cannot overflow. The maximum is
    // 9223372036854775807: after the prefix 922337203685477580 a digit 7 still fits, while for 8
    // the bound drops to 922337203685477579 and the number is refused.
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
  // Equal length is refused too, because the character after the unit is read below once the unit
  // is gone.
  if (text.size() <= kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  text.remove_prefix(kUnit.size());
  // The blank is required but left in place for the next Take to skip: "bytes 0-9/10" passes,
  // "bytes0-9/10" does not.
  return text.front() == ' ' || text.front() == '\t';
}

}  // namespace

bool ParseContentRange(std::string_view value, ContentRange* range) {
  ContentRange parsed;
  if (!TakeUnit(value) || !TakeNumber(value, &parsed.first) || !TakeChar(value, '-') ||
      !TakeNumber(value, &parsed.last) || !TakeChar(value, '/')) {
    return false;
  }
  // A failed TakeChar removes nothing but blanks, so the same text can still be tried as a number.
  if (TakeChar(value, '*')) {
    parsed.total = -1;
  } else if (!TakeNumber(value, &parsed.total)) {
    return false;
  }
  SkipBlanks(value);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  if (!value.empty() || parsed.last < parsed.first) return false;
  // Offsets count from 0, so the last byte lies below the total: "0-99/100" passes, "0-100/100"
  // does not.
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
    // Only an overrun is refused. For bytes 100 to 199, a reply of 100-149 is accepted although it
    // is short, and 100-200 is not.
    if (request.end != -1 && range.last > request.end) return false;
    if (request.file_size >= 0) {
      if (range.last >= request.file_size) return false;
      // Another total means another file behind the same address.
      if (range.total != -1 && range.total != request.file_size) return false;
    }
    return true;
  }
  if (reply.status == 200) {
    // A 200 carries the file from its first byte to its end, which matches only a request for
    // exactly that.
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
  // The request's offset and end play no part here, so this can hold for a reply that
  // AcceptSliceReply turns down.
  if (reply.status != 200) return false;
  return request.file_size < 0 || reply.content_length < 0 ||
         reply.content_length == request.file_size;
}

namespace {

std::string_view TrimBlanks(std::string_view text) {
  SkipBlanks(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view WithoutWeakMark(std::string_view etag) {
  // The mark is matched in upper case only; substr from 0 is fine on an etag shorter than two
  // characters.
  return etag.substr(0, 2) == "W/" ? etag.substr(2) : etag;
}

}  // namespace

int64_t ParseRetryAfter(std::string_view value) {
  value = TrimBlanks(value);
  int64_t seconds = 0;
  // The whole value must be digits: "120" gives 120, while "120s" leaves an "s" behind and gives
  // -1.
  if (!TakeNumber(value, &seconds) || !value.empty()) return -1;
  return seconds;
}

bool SameContentEncoding(std::string_view probe, std::string_view reply) {
  probe = TrimBlanks(probe);
  reply = TrimBlanks(reply);
  // Mapping "identity" to empty makes it equal to an absent header, whichever side has it.
  if (EqualNoCase(probe, "identity")) probe = {};
  if (EqualNoCase(reply, "identity")) reply = {};
  return EqualNoCase(probe, reply);
}

bool ValidatorsChanged(std::string_view probe_etag, std::string_view probe_last_modified,
                       std::string_view reply_etag, std::string_view reply_last_modified,
                       Missing missing) {
  probe_etag = TrimBlanks(probe_etag);
  reply_etag = TrimBlanks(reply_etag);
  probe_last_modified = TrimBlanks(probe_last_modified);
  reply_last_modified = TrimBlanks(reply_last_modified);
  // When both sides have an ETag it decides alone, and differing dates are not looked at.
  if (!probe_etag.empty() && !reply_etag.empty()) {
    return WithoutWeakMark(probe_etag) != WithoutWeakMark(reply_etag);
  }
  if (missing == Missing::kChanged) {
    // The earlier view's validator is the one that must still hold.
    if (!probe_etag.empty()) return true;
    // An absent reply date is empty here, so it differs from the earlier one and counts as a
    // change.
    if (!probe_last_modified.empty()) return probe_last_modified != reply_last_modified;
    return false;
  }
  return !probe_last_modified.empty() && !reply_last_modified.empty() &&
         probe_last_modified != reply_last_modified;
}

}  // namespace quern
