// The probe's header lines: the input is split into lines the way libcurl
// hands them over, each one through the libcurl header function.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quern::FileInfo info;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    // A private copy per line, so a read past the line's end is caught.
    std::string line = text.substr(start, end - start);
    if (quern::FileInfoHeaderCallback(line.data(), 1, line.size(), &info) != line.size()) {
      std::abort();
    }
    start = end;
  }
  info.ParseHeaderLine(std::string_view(text));
  quern::ParseContentLength(text);
  return 0;
}
