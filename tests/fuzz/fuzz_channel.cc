// The distribution channel taken from the program's file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string channel = ChannelFromPath(path);
  if (channel.size() > 99 || channel.find('_') != std::string::npos ||
      channel.find('/') != std::string::npos) {
    std::abort();
  }
  return 0;
}
