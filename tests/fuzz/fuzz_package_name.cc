// The package file name taken from the download address: it must stay a
// plain name inside the install folder, short enough for the engine's files,
// and never holds the address's query or fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/package_naming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string name = PackageFileName(url);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos ||
      name.find_first_of("?#") != std::string::npos || name.size() > 255 - kPackageSuffixRoom) {
    std::abort();
  }
  return 0;
}
