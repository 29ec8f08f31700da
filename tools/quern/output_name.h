#pragma once

#include <string>
#include <string_view>

namespace quern_cli {

// The file name a download gets without -o: the last segment of the URL's
// path (query and fragment left out), percent-decoded. "download" when that
// segment is empty, "." or "..", or holds a '/', '\' or NUL once decoded, so
// that a URL can never name a file outside the current folder.
std::string DefaultOutputName(std::string_view url);

}  // namespace quern_cli
