#include "app/channel.h"

#include "common/debug_log.h"
#include "platform/self_path.h"

namespace {

constexpr size_t kMaxChannelCharacters = 99;

// The first `count` characters of UTF-8 text (never a partial sequence).
std::string CutCharacters(const std::string& text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) break;
  }
  return text.substr(0, i);
}

}  // namespace

std::string ChannelFromPath(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  size_t first = name.find('_');
  if (first == std::string::npos) return {};
  size_t second = name.find('_', first + 1);
  if (second == std::string::npos) return {};
  return CutCharacters(name.substr(first + 1, second - first - 1), kMaxChannelCharacters);
}

std::string ChannelFromFileName() {
  // A channel's copy may be a symbolic link to the one program file: the
  // name it was started by carries the channel, not the file it leads to.
  std::string channel = ChannelFromPath(platform::StartedProgramName());
  DebugLogA("Channel: %s\n", channel.c_str());
  return channel;
}
