// pelora-demo-setup: the demo package. Called by the installer as
// `<package> -A -D:<folder>`, it installs a tiny wallpaper program into the
// folder and leaves a line about it in install.log there.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-A") silent = true;
    if (arg.rfind("-D:", 0) == 0) folder = arg.substr(3);
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: %s [-A] -D:<folder>\n", argv[0]);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::path target = std::filesystem::path(folder) / "pelora-wallpaper";
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << kWallpaper;
    if (!out.flush()) {
      std::fprintf(stderr, "pelora-demo-setup: cannot write %s\n", target.c_str());
      return 1;
    }
  }
  ::chmod(target.c_str(), 0755);
  std::ofstream log(std::filesystem::path(folder) / "install.log", std::ios::app);
  log << "Pelora demo setup (" << (silent ? "silent" : "interactive") << ") installed "
      << target.string() << " at " << std::time(nullptr) << '\n';
  if (!silent) std::printf("Installed %s\n", target.c_str());
  return 0;
}
