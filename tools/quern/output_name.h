#pragma once

#include <string>
#include <string_view>

namespace quern_cli {

// The file name a download gets without -o: the last non-empty segment of
// the URL's path (query and fragment left out), percent-decoded, else the
// host. What cannot stand in a file name ('/', '\', NUL, control bytes, a
// name of only dots) is written as %XX, and a '%' that would read as such an
// escape as "%25": a URL never names a file outside the current folder, and
// two different names never become one. "download" only without any name.
std::string DefaultOutputName(std::string_view url);

}  // namespace quern_cli
