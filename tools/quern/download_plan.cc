/*
 * Settles where each URL will be saved before any transfer starts. PlanDownloads works out from
 * -o, -d and what exists on disk whether the target is one file or a folder, then pairs every URL
 * with a path. Paths travel as UTF-8 strings and become native ones only to be joined or looked
 * up.
 */
#include "tools/quern/download_plan.h"

#include <filesystem>
#include <system_error>

#include "tools/quern/output_name.h"

namespace quern_cli {

namespace {

std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An absolute name wins over the folder, as operator/ defines it: "/a" joined with "/b/f" gives
// "/b/f".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return Utf8(NativePath(folder) / NativePath(name));
}

}  // namespace

bool IsExistingFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(NativePath(path), error);
}

std::string PlanDownloads(const CliOptions& options, const std::vector<std::string>& urls,
                          std::vector<DownloadJob>* jobs) {
  jobs->clear();
  if (urls.empty()) return "no URL to download (the -i list is empty)";
  std::string folder = options.directory;
  bool output_is_file = false;
  if (!options.output.empty()) {
    // Looked up below -d, so `-d a -o b` saves into a/b if that folder exists and otherwise writes
    // a file of that name.
    if (IsExistingFolder(Join(options.directory, options.output))) {
      folder = Join(options.directory, options.output);
    } else {
      output_is_file = true;
    }
  }
  if (output_is_file && urls.size() > 1) {
    return "-o names one file, but " + std::to_string(urls.size()) +
           " URLs were given: name a folder with -d (or an existing folder with -o)";
  }
  for (const std::string& url : urls) {
    const std::string target = output_is_file ? Join(options.directory, options.output)
                                              : Join(folder, DefaultOutputName(url));
    jobs->push_back({url, target});
  }
  return {};
}

}  // namespace quern_cli
