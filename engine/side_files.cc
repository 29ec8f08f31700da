#include "engine/side_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace quern {

namespace {

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string SideFiles::Path(const std::string& target, const char* suffix) {
  // The system's separators: on Windows a '\\' ends a folder as well as '/'.
  std::string folder, name;
  platform::SplitPath(target, &folder, &name);
  const size_t longest = std::strlen(kIndexSuffix) + std::strlen(kIndexTmpSuffix);
  if (name.size() + longest <= kMaxNameBytes) return target + suffix;
  constexpr size_t kMark = 17;  // "~" and 16 hex digits
  size_t keep = kMaxNameBytes - longest - kMark;
  // Never cut a UTF-8 character in two: back off over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  char mark[kMark + 1];
  std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  // The folder as written, its separator kept: the side files stay beside the target.
  return folder + name.substr(0, keep) + mark + suffix;
}

std::string SideFiles::TmpPath(const std::string& target) {
  return Path(target, kTmpSuffix);
}

std::string SideFiles::IndexPath(const std::string& target) {
  return Path(target, kIndexSuffix);
}

}  // namespace quern
