// The distribution channel taken from the program's file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string channel = ChannelFromPath(path);
  // The cut counts characters, not bytes: lead bytes and ASCII start one.
  size_t characters = 0;
  for (char c : channel) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters > 99 || channel.find('_') != std::string::npos ||
      channel.find('/') != std::string::npos || path.find(channel) == std::string::npos) {
    std::abort();
  }
  return 0;
}
