/*
 * Turns the argument vector into a filled CliOptions, or into a text and the status it should be
 * printed with. ParseCommandLine binds the simple options straight to the caller's struct and
 * collects those with their own syntax or unit in a RawArguments. Once CLI11 has accepted the
 * line, ConvertValues translates that raw text. A refusal from either stage leaves through
 * Failure, so all are worded alike. ParseUrlList stands apart: it splits list text it is handed
 * and touches no options.
 */
#include "tools/quern/cli_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "tools/quern/value_parsers.h"

namespace quern_cli {

namespace {

// Held in 64 bits so that int64_t and double values can be compared with it before they are
// narrowed to int32_t.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// An empty string or a zero here means the option was not given, and ConvertValues then leaves the
// default in CliOptions alone.
struct RawArguments {
  std::string md5, sha1, sha256, crc32;
  std::string max_speed, low_speed, slice_size;
  std::vector<std::string> headers;
  double connect_timeout = 0;
};

// CLI::ExistingFile, for a UTF-8 name: CLI11 hands narrow names to the
// system, which on Windows reads them in the ANSI code page.
std::string CheckExistingFile(std::string& path) {
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  std::error_code error;
  // The error_code overload does not throw; a missing file comes back as a status that exists()
  // answers with false.
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  if (!std::filesystem::exists(status)) return "File does not exist: " + path;
  if (std::filesystem::is_directory(status)) return "File is actually a directory: " + path;
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error.
  return {};
}

ParseOutcome Failure(const std::string& message) {
  return {ParseStatus::kFailure, UsageError(message)};
}

// The exit statuses by class, for --help; the man page lists the same.
constexpr char kExitStatusText[] =
    "Exit status:\n"
    "  0    every file was downloaded (or, with -N, was current already)\n"
    "  1    another failure\n"
    "  2    the command line was wrong\n"
    "  3    a file or folder could not be written, or the target is in use or exists\n"
    "  4    the network failed: name, connection, time-out, the connection broke off\n"
    "  5    the secure connection failed: certificate, handshake\n"
    "  6    the server answered with an error status (404, 403, 500...)\n"
    "  7    the disk is full\n"
    "  8    the file does not match the expected digest\n"
    "  130  interrupted by SIGINT or SIGTERM (run the same command again to resume)\n"
    "With several URLs the status is that of the first download that failed.\n";

// Turns the textual values into engine units; an error text, or empty when all are valid.
std::string ConvertValues(const RawArguments& raw, CliOptions* options) {
  // Points into RawArguments instead of copying. The digit count is the digest's length in hex,
  // four bits a digit: 128-bit MD5 has 32.
  struct HashArgument {
    const std::string* text;
    HashKind kind;
    size_t digits;
    const char* flag;
  };
  const HashArgument hashes[] = {{&raw.md5, HashKind::kMd5, 32, "--md5"},
                                 {&raw.sha1, HashKind::kSha1, 40, "--sha1"},
                                 {&raw.sha256, HashKind::kSha256, 64, "--sha256"},
                                 {&raw.crc32, HashKind::kCrc32, 8, "--crc32"}};
  // At most one text is set, because ParseCommandLine makes the four options exclude each other;
  // otherwise a later one would overwrite hash_value.
  for (const HashArgument& hash : hashes) {
    if (hash.text->empty()) continue;
    if (!NormalizeHexDigest(*hash.text, hash.digits, &options->hash_value)) {
      return std::string(hash.flag) + ": expected " + std::to_string(hash.digits) +
             " hex digits, got '" + *hash.text + "'";
    }
    options->hash_kind = hash.kind;
  }
  int64_t bytes = 0;
  if (!raw.max_speed.empty()) {
    // The bound passed here is what lets the cast below keep the value whole.
    if (!ParseByteCount(raw.max_speed, kInt32Max, &bytes)) {
      return "--max-speed: '" + raw.max_speed +
             "' is not a rate (bytes per second, K and M suffixes, below 2G)";
    }
    options->max_speed = static_cast<int32_t>(bytes);
  }
  // The empty test comes first, so without the option both fields keep their "off" defaults.
  if (!raw.low_speed.empty() &&
      !ParseLowSpeed(raw.low_speed, &options->low_speed_limit, &options->low_speed_time)) {
    return "--low-speed: '" + raw.low_speed + "' is not LIMIT:SECONDS (for example 10K:30)";
  }
  if (!raw.slice_size.empty()) {
    if (!ParseByteCount(raw.slice_size, std::numeric_limits<int64_t>::max(), &bytes)) {
      return "--slice-size: '" + raw.slice_size + "' is not a size (K, M and G suffixes)";
    }
    options->slice_size = bytes;
  }
  for (const std::string& header : raw.headers) {
    std::string name, value;
    if (!ParseHeader(header, &name, &value)) {
      return "--header: '" + header + "' is not \"Name: value\" on one line";
    }
    // A repeated name keeps its last value: "A: 1" followed by "A: 2" leaves only 2.
    options->headers[name] = value;
  }
  if (raw.connect_timeout > 0) {
    const double milliseconds = raw.connect_timeout * 1000.0;
    // Checked before the cast, since converting a double beyond int32_t is undefined. The lower
    // bound matters too: 0.0005 s is 0.5 ms, which would be cut to 0 and read as "use the engine's
    // default". 1.5 s passes and becomes 1500.
    if (milliseconds < 1 || milliseconds > kInt32Max) {
      return "--connect-timeout: expected 0.001 to 2147483 seconds";
    }
    options->connect_timeout_ms = static_cast<int32_t>(milliseconds);
  }
  // Naming a file is enough to switch netrc on; --netrc need not be given as well.
  if (!options->netrc_file.empty()) options->netrc = true;
  return {};
}

}  // namespace

// Only options present on the line are written, so the defaults must already be in *options. A
// failure can come after some fields were filled; use them only on kRun.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, const std::string& version,
                              CliOptions* options) {
  CLI::App app{
      "Downloads each URL over several connections at once; running the same command "
      "again resumes an interrupted download.",
      "quern"};
  app.footer(kExitStatusText);
  app.set_version_flag("--version", version);
  // CLI11 keeps references to these fields and writes them during parse, so they must live until
  // it returns.
  RawArguments raw;
  // Not marked as required, because -i can supply the URLs instead; the check after parsing covers
  // both.
  app.add_option("URL", options->urls, "http:// or https:// address of a file (one or more)")
      ->type_name("");
  app.add_option("-i,--input-file", options->input_file,
                 "read more URLs from FILE, one a line ('-': standard input)")
      ->type_name("FILE");
  app.add_option("-o,--output", options->output,
                 "file to write (default: the URL's last path segment); an existing folder "
                 "saves into it")
      ->type_name("PATH");
  app.add_option("-d,--dir", options->directory, "folder to save into (default: this one)")
      ->type_name("DIR");
  app.add_flag("--overwrite", options->overwrite, "replace a file that exists already");
  app.add_flag("-N,--timestamping", options->timestamping,
               "skip a file whose local copy is the server's current version (same size, "
               "not older); the saved file gets the server's time");
  app.add_option("-x,--connections", options->connections, "parallel connections, 1 to 100")
      ->check(CLI::Range(1, 100))
      ->capture_default_str()
      ->type_name("N");
  CLI::Option* md5 = app.add_option("--md5", raw.md5, "expected MD5, checked at the end");
  CLI::Option* sha1 = app.add_option("--sha1", raw.sha1, "expected SHA-1");
  CLI::Option* sha256 = app.add_option("--sha256", raw.sha256, "expected SHA-256");
  CLI::Option* crc32 = app.add_option("--crc32", raw.crc32, "expected CRC-32");
  for (CLI::Option* hash : {md5, sha1, sha256, crc32}) hash->type_name("HEX");
  // CLI11 records an exclusion on both options, so each pair is named once: 3 + 2 + 1 gives the
  // six pairs of four digests.
  md5->excludes(sha1)->excludes(sha256)->excludes(crc32);
  sha1->excludes(sha256)->excludes(crc32);
  sha256->excludes(crc32);
  app.add_option("--max-speed,--limit-rate", raw.max_speed,
                 "limit in bytes per second (K, M suffixes)")
      ->type_name("RATE");
  app.add_option("--connect-timeout", raw.connect_timeout,
                 "seconds a connection may take to be made")
      ->check(CLI::PositiveNumber)
      ->type_name("SECONDS");
  app.add_option("--max-time", options->max_time,
                 "seconds each download may take; it stops then and can be resumed")
      ->check(CLI::PositiveNumber)
      ->type_name("SECONDS");
  app.add_option("-U,--user-agent", options->user_agent, "the User-Agent header to send")
      ->type_name("TEXT");
  app.add_option("--proxy", options->proxy,
                 "use this proxy ([scheme://][user:password@]host[:port]) in place of the "
                 "proxy variables")
      ->type_name("URL");
  app.add_flag("--netrc", options->netrc,
               "take user names and passwords from ~/.netrc for the host each request reaches");
  app.add_option("--netrc-file", options->netrc_file, "like --netrc, from this file")
      ->check(CLI::Validator(CheckExistingFile, "FILE"))
      ->type_name("PATH");
  app.add_option("--low-speed", raw.low_speed,
                 "abort a connection slower than LIMIT bytes/s for SECONDS (it is retried)")
      ->type_name("LIMIT:SECONDS");
  // A vector option would otherwise also take the arguments after its value, and `--header "A: b"
  // URL` would swallow the URL. Now each --header takes one.
  app.add_option("--header", raw.headers, "extra request header \"Name: value\" (repeatable)")
      ->allow_extra_args(false)
      ->type_name("HEADER");
  app.add_option("--ca-file", options->ca_file, "trust only the CAs in this PEM file")
      ->check(CLI::Validator(CheckExistingFile, "FILE"))
      ->type_name("PATH");
  app.add_option("--proxy-ca-file", options->proxy_ca_file,
                 "trust only the CAs in this PEM file for an HTTPS proxy")
      ->check(CLI::Validator(CheckExistingFile, "FILE"))
      ->type_name("PATH");
  app.add_option("--slice-size", raw.slice_size, "bytes per slice (K, M, G suffixes)")
      ->type_name("SIZE");
  // The range keeps -1 out of the user's reach, so it can go on meaning "not given".
  app.add_option("--retries", options->retries, "probe retries after the first attempt")
      ->check(CLI::Range(0, 100))
      ->type_name("N");
  app.add_flag("--system-proxy", options->system_proxy,
               "without proxy variables, use the desktop's proxy setting (PAC included)");
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", options->verbose,
                   "request and reply headers (credentials cut) and the engine's log on stderr");
  app.add_flag("-q,--quiet", options->quiet, "no progress output")->excludes(verbose);

  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before the general one or they would end as usage errors.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {ParseStatus::kExit, app.help()};
  } catch (const CLI::CallForVersion& e) {
    return {ParseStatus::kExit, std::string(e.what()) + "\n"};
  } catch (const CLI::ParseError& e) {
    return Failure(e.what());
  }
  std::string error = ConvertValues(raw, options);
  if (!error.empty()) return Failure(error);
  // Tests only that a source of URLs was named. A list that turns out empty is refused later, by
  // PlanDownloads.
  if (options->urls.empty() && options->input_file.empty()) {
    return Failure("a URL is required (or -i FILE with one URL a line)");
  }
  return {ParseStatus::kRun, {}};
}

std::vector<std::string> ParseUrlList(std::string_view text) {
  std::vector<std::string> urls;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline gives npos; the whole rest is then consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t first = line.find_first_not_of(" \t\r");
    // The '#' is looked for after leading blanks, so indented comments are skipped too, while a
    // '#' further on stays part of the URL.
    if (first == std::string_view::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    urls.emplace_back(line);
  }
  return urls;
}

// Expects a message without a final newline. RunDownloads uses it as well, for errors found while
// planning.
std::string UsageError(const std::string& message) {
  return "quern: " + message + "\nRun 'quern --help' for the options.\n";
}

}  // namespace quern_cli
