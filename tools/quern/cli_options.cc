#include "tools/quern/cli_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "tools/quern/output_name.h"
#include "tools/quern/value_parsers.h"

namespace quern_cli {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

struct RawArguments {
  std::string md5, sha1, sha256, crc32;
  std::string max_speed, low_speed, slice_size;
  std::vector<std::string> headers;
};

// CLI::ExistingFile, for a UTF-8 name: CLI11 hands narrow names to the
// system, which on Windows reads them in the ANSI code page.
std::string CheckExistingFile(std::string& path) {
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  if (!std::filesystem::exists(status)) return "File does not exist: " + path;
  if (std::filesystem::is_directory(status)) return "File is actually a directory: " + path;
  return {};
}

ParseOutcome Failure(const std::string& message) {
  return {ParseStatus::kFailure, "quern: " + message + "\nRun 'quern --help' for the options.\n"};
}

// Turns the textual values into engine units; an error text, or empty when all are valid.
std::string ConvertValues(const RawArguments& raw, CliOptions* options) {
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
    if (!ParseByteCount(raw.max_speed, kInt32Max, &bytes)) {
      return "--max-speed: '" + raw.max_speed +
             "' is not a rate (bytes per second, K and M suffixes, below 2G)";
    }
    options->max_speed = static_cast<int32_t>(bytes);
  }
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
    options->headers[name] = value;
  }
  return {};
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, const char* const* argv, const std::string& version,
                              CliOptions* options) {
  CLI::App app{
      "Downloads URL over several connections at once; running the same command "
      "again resumes an interrupted download.",
      "quern"};
  app.set_version_flag("--version", version);
  RawArguments raw;
  app.add_option("URL", options->url, "http:// or https:// address of the file")
      ->required()
      ->type_name("");
  app.add_option("-o,--output", options->output,
                 "file to write (default: the URL's last path segment, in this folder)")
      ->type_name("PATH");
  app.add_option("-x,--connections", options->connections, "parallel connections, 1 to 100")
      ->check(CLI::Range(1, 100))
      ->capture_default_str()
      ->type_name("N");
  CLI::Option* md5 = app.add_option("--md5", raw.md5, "expected MD5, checked at the end");
  CLI::Option* sha1 = app.add_option("--sha1", raw.sha1, "expected SHA-1");
  CLI::Option* sha256 = app.add_option("--sha256", raw.sha256, "expected SHA-256");
  CLI::Option* crc32 = app.add_option("--crc32", raw.crc32, "expected CRC-32");
  for (CLI::Option* hash : {md5, sha1, sha256, crc32}) hash->type_name("HEX");
  md5->excludes(sha1)->excludes(sha256)->excludes(crc32);
  sha1->excludes(sha256)->excludes(crc32);
  sha256->excludes(crc32);
  app.add_option("--max-speed", raw.max_speed, "limit in bytes per second (K, M suffixes)")
      ->type_name("RATE");
  app.add_option("--low-speed", raw.low_speed,
                 "abort a connection slower than LIMIT bytes/s for SECONDS (it is retried)")
      ->type_name("LIMIT:SECONDS");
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
  app.add_option("--retries", options->retries, "probe retries after the first attempt")
      ->check(CLI::Range(0, 100))
      ->type_name("N");
  app.add_flag("--system-proxy", options->system_proxy,
               "without proxy variables, use the desktop's proxy setting (PAC included)");
  CLI::Option* verbose = app.add_flag("--verbose", options->verbose, "the engine's log on stderr");
  app.add_flag("-q,--quiet", options->quiet, "no progress output")->excludes(verbose);

  try {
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
  if (options->output.empty()) options->output = DefaultOutputName(options->url);
  return {ParseStatus::kRun, {}};
}

}  // namespace quern_cli
