#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quern_cli {

// A byte count or rate: digits with an optional K, M or G suffix (binary
// units, either case): "1048576", "512k", "20M". False when malformed, zero
// or negative, or above max.
bool ParseByteCount(std::string_view text, int64_t max, int64_t* bytes);

// "LIMIT:SECONDS": a rate as above (at most INT32_MAX) and 1 or more seconds.
bool ParseLowSpeed(std::string_view text, int32_t* limit, int32_t* seconds);

// "Name: value" (blanks around the value dropped). False when the name is
// empty or not an HTTP token, or when the text holds a CR, LF or NUL, which
// would let one argument add further header lines.
bool ParseHeader(std::string_view text, std::string* name, std::string* value);

// The expected hash as lower-case hex; false unless it has exactly `digits`
// hex digits.
bool NormalizeHexDigest(std::string_view text, size_t digits, std::string* hex);

}  // namespace quern_cli
