#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quern_cli {

enum class HashKind { kNone, kMd5, kSha1, kSha256, kCrc32 };

// Everything one `quern` command line asks for, checked and in engine units.
struct CliOptions {
  std::string url;
  std::string output;  // -o, else the URL's default name
  int32_t connections = 4;
  HashKind hash_kind = HashKind::kNone;
  std::string hash_value;        // lower-case hex
  int32_t max_speed = -1;        // bytes per second, -1 = no limit
  int32_t low_speed_limit = -1;  // bytes per second, -1 = off
  int32_t low_speed_time = 0;    // seconds
  std::map<std::string, std::string> headers;
  std::string ca_file;        // empty: the system's store
  std::string proxy_ca_file;  // an HTTPS proxy's CAs; empty: the system's store
  int64_t slice_size = 0;     // bytes, 0 = the engine's automatic plan
  int32_t retries = -1;       // probe retries, -1 = the engine's default
  bool system_proxy = false;     // the desktop's setting when no proxy variable is set
  bool verbose = false;
  bool quiet = false;
};

enum class ParseStatus {
  kRun,      // options hold a download to run
  kExit,     // help or version: print text to stdout, exit 0
  kFailure,  // bad usage: print text to stderr, exit 1
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::kFailure;
  std::string text;
};

// Parses `quern [options] URL` into *options. `version` is what --version prints.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, const std::string& version,
                              CliOptions* options);

}  // namespace quern_cli
