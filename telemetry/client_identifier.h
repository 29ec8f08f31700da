#pragma once

#include <string>

// Where the device identifier lives in the user's store, and a second place
// an identifier is taken over from when the first has none.
inline constexpr char kClientIdentifierKey[] = "D43F66DEC7E94EC3AE4028B92AA87172";
inline constexpr char kClientIdentifierValue[] = "Value";
inline constexpr char kSecondIdentifierKey[] = "SOFTWARE\\Pelora";
inline constexpr char kSecondIdentifierValue[] = "ClientIdentifier";

// The device identifier: the stored one, else the second one (then stored),
// else a new one made of 32 lower-case hexadecimal digits of a new GUID,
// "-" and the microseconds since 1970-01-01 UTC (then stored). Always gives a
// text, also when the store cannot be written (the next run then makes another).
std::string GetClientIdentifier();

// A new identifier as above; the GUID part is empty when no GUID can be made.
std::string MakeClientIdentifier();
