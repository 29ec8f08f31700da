#pragma once

#include <string>
#include <string_view>

// Download addresses carry secrets: a CDN token in the query or fragment, a
// user name and password before the host. These helpers keep them out of
// names, logs and files that others may read.

// The address as a log line shows it: scheme, host (with its port) and path.
// The user name, password, query and fragment are left out.
std::string AddressForLog(std::string_view url);

// The address without the user name and password before its host.
std::string AddressWithoutUserInfo(std::string_view url);

// `url` given the user name and password of `source` when `url` has none of
// its own and both name the same scheme, host and port; else `url` as it is.
std::string WithUserInfoOf(std::string_view url, std::string_view source);

// The address up to its query or fragment.
std::string_view AddressWithoutQuery(std::string_view url);

// Whether `text` holds a NUL, another C0 control character or DEL: such an
// address could end a C string early or split a header or log line.
bool HasControlCharacter(std::string_view text);
