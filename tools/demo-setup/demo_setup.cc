// pelora-demo-setup: the demo package. Called by the installer as
// `<package> -A -D:<folder>`, it installs a tiny wallpaper program into the
// folder and leaves a line about it in install.log there. With
// PELORA_SETUP_RECORD naming a file, it first writes there the command line
// it was started with, as the system handed it and as split into arguments
// (JSON: "commandLine", "arguments"), so tests see what the installer ran.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/program_arguments.h"

namespace {

constexpr char kWallpaper[] = R"(#!/bin/sh
# Pelora demo wallpaper: paints a small animated colour field in the terminal.
frames=${1:-12}
i=0
while [ "$i" -lt "$frames" ]; do
  row=0
  printf '\033[H\033[2J'
  while [ "$row" -lt 8 ]; do
    col=0
    while [ "$col" -lt 32 ]; do
      printf '\033[48;5;%dm  ' $(( 16 + ((row + i) % 6) * 36 + ((col / 2 + i) % 6) * 6 + 3 ))
      col=$((col + 1))
    done
    printf '\033[0m\n'
    row=$((row + 1))
  done
  printf 'Pelora dynamic wallpaper (demo), frame %d/%d\n' $((i + 1)) "$frames"
  sleep 0.15
  i=$((i + 1))
done
)";

// A path from UTF-8 text, whatever the system's narrow code page.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool Record(const std::string& file, const std::string& line,
            const std::vector<std::string>& arguments) {
  const nlohmann::json record = {{"commandLine", line}, {"arguments", arguments}};
  std::ofstream out(PathOf(file), std::ios::binary | std::ios::trunc);
  out << record.dump() << '\n';
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  const std::string record = platform::GetEnvironment("PELORA_SETUP_RECORD").value_or("");
  if (!record.empty() && !Record(record, platform::ProgramCommandLine(argc, argv), arguments)) {
    std::fprintf(stderr, "pelora-demo-setup: cannot write the record %s\n", record.c_str());
    return 1;
  }
  std::string folder;
  bool silent = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "-A") silent = true;
    if (arg.rfind("-D:", 0) == 0) folder = arg.substr(3);
  }
  // The installer quotes the folder with its trailing backslash (-D:"C:\x\"),
  // which the C runtime's rules read as an escaped quote: C:\x". No Windows
  // name holds a '"', so it stands for that backslash.
  if (!folder.empty() && folder.back() == '"') folder.back() = '\\';
  if (folder.empty()) {
    std::fprintf(stderr, "usage: pelora-demo-setup [-A] -D:<folder>\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(PathOf(folder), error);
  const std::filesystem::path target = PathOf(folder) / "pelora-wallpaper";
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << kWallpaper;
    if (!out.flush()) {
      std::fprintf(stderr, "pelora-demo-setup: cannot write %s\n", Utf8Of(target).c_str());
      return 1;
    }
  }
  using std::filesystem::perms;
  std::filesystem::permissions(target,
                               perms::owner_all | perms::group_read | perms::group_exec |
                                   perms::others_read | perms::others_exec,
                               error);
  std::ofstream log(PathOf(folder) / "install.log", std::ios::app);
  log << "Pelora demo setup (" << (silent ? "silent" : "interactive") << ") installed "
      << Utf8Of(target) << " at " << std::time(nullptr) << '\n';
  if (!silent) std::printf("Installed %s\n", Utf8Of(target).c_str());
  return 0;
}
