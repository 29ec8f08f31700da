#pragma once

#include <cstdint>
#include <string>

#include "engine/options.h"

namespace quern_cli {

// What a HEAD request says of the server's current version of a file.
struct RemoteStamp {
  bool answered = false;  // a 2xx reply arrived
  int64_t size = -1;      // Content-Length; -1 when not given
  int64_t mtime = -1;     // Last-Modified in seconds since 1970; -1 when not given
};

// Asks with the requests the engine would send for `url` (trust, proxy
// variables, headers, user agent, netrc).
RemoteStamp FetchRemoteStamp(const std::string& url, const quern::Options& options);

// The modification time of a local file in seconds since 1970, -1 when it
// cannot be read; and setting it, false on failure.
int64_t LocalFileTime(const std::string& path);
bool SetLocalFileTime(const std::string& path, int64_t seconds);

// -N's rule, as wget's: the local copy is current when the server gave a
// time, the copy is not older, and the sizes agree (where the server gave one).
bool IsCurrentCopy(const RemoteStamp& remote, int64_t local_size, int64_t local_mtime);

}  // namespace quern_cli
