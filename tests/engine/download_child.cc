// A download in a process of its own, for tests that kill it mid-way.
// Usage: engine_download_child URL TARGET THREADS SLICES INDEX_INTERVAL_MS
// (SLICES 0: the automatic policy).
// Log lines go to stdout unbuffered; the exit status is the Result.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/global_init.h"
#include "engine/quern.h"

int main(int argc, char** argv) {
  if (argc != 6) return 100;
  quern::GlobalInit();
  int status;
  {
    quern::Quern quern;
    quern.SetThreadNum(std::atoi(argv[3]));
    if (std::atoll(argv[4]) > 0) quern.SetSlicePolicy(2, std::atoll(argv[4]));
    quern.SetIndexUpdateInterval(std::atoi(argv[5]));
    quern.SetVerboseFunctor([](const std::string& line) {
      ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
      (void)ignored;
    });
    status = quern.Start(argv[1], argv[2], nullptr, nullptr, nullptr).get();
  }
  quern::GlobalUnInit();
  return status;
}
