#pragma once

#include <string>
#include <string_view>

namespace quern_cli {

// A block of request or reply header lines as -v shows them, each line
// behind "> " (sent) or "< " (received), the way curl shows them, with what
// would let a reader of the log act as the user cut to "[cut]": the values
// of Authorization and Proxy-Authorization (their scheme kept), Cookie and
// Set-Cookie, of any header whose name speaks of a token, key, secret,
// password or session, and such parameters in the query of the request line
// and of a Location.
std::string ShowHeaderLines(bool outgoing, std::string_view lines);

// A log line with the secrets of every http:// and https:// address in it
// cut: a password in the address, and secret query parameters as above.
std::string CutUrlSecrets(std::string_view text);

}  // namespace quern_cli
