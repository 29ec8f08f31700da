#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The skin: a zip archive of layouts and images, read whole from memory when
// opened so that later look-ups need no zip handle and no lock.
class SkinArchive {
 public:
  // False when the bytes are not a readable zip archive (the skin is then empty).
  bool Open(std::string_view zip_bytes);
  bool IsOpen() const { return open_; }

  // The entry's content; names may use '\' as layouts do ("image\bk.png").
  std::optional<std::string> Read(std::string_view name) const;
  bool Contains(std::string_view name) const;

  static std::string NormalizeName(std::string_view name);

 private:
  bool open_ = false;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace ui
