#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quern_cli {

enum class HashKind { kNone, kMd5, kSha1, kSha256, kCrc32 };

// Everything one `quern` command line asks for, checked and in engine units.
struct CliOptions {
  std::vector<std::string> urls;  // from the command line, in order
  std::string input_file;         // -i: more URLs, one a line; "-" reads stdin
  std::string output;             // -o as given: a file, or a folder to save into
  std::string directory;          // -d: the folder the files go to
  int32_t connections = 4;
  HashKind hash_kind = HashKind::kNone;
  std::string hash_value;        // lower-case hex
  int32_t max_speed = -1;        // bytes per second, -1 = no limit
  int32_t low_speed_limit = -1;  // bytes per second, -1 = off
  int32_t low_speed_time = 0;    // seconds
  std::map<std::string, std::string> headers;
  std::string ca_file;             // empty: the system's store
  std::string proxy_ca_file;       // an HTTPS proxy's CAs; empty: the system's store
  std::string proxy;               // --proxy: in place of the proxy variables; empty: none given
  std::string user_agent;          // -U; empty: quern's own
  int32_t connect_timeout_ms = 0;  // 0: the engine's
  double max_time = 0;             // seconds for each download; 0: no limit
  bool netrc = false;
  std::string netrc_file;     // --netrc-file; empty with --netrc: ~/.netrc
  int64_t slice_size = 0;     // bytes, 0 = the engine's automatic plan
  int32_t retries = -1;       // probe retries, -1 = the engine's default
  bool system_proxy = false;  // the desktop's setting when no proxy variable is set
  bool overwrite = false;     // replace an existing file
  bool timestamping = false;  // -N: skip a file the server has no newer version of
  bool verbose = false;
  bool quiet = false;
};

enum class ParseStatus {
  kRun,      // options hold a download to run
  kExit,     // help or version: print text to stdout, exit 0
  kFailure,  // bad usage: print text to stderr, exit with the usage status
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::kFailure;
  std::string text;
};

// Parses `quern [options] URL...` into *options. `version` is what --version
// prints. Without -i at least one URL is needed; -o naming a file takes
// exactly one.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, const std::string& version,
                              CliOptions* options);

// The URLs of an -i list: one a line, blanks around them dropped, empty
// lines and lines starting with '#' skipped.
std::vector<std::string> ParseUrlList(std::string_view text);

// A usage error's text, as ParseCommandLine words it.
std::string UsageError(const std::string& message);

}  // namespace quern_cli
