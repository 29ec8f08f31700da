#pragma once

#include <string>

namespace quern {

// The names of a download's own files beside its target: the temporary
// file (target + ".quern") and the index (target + ".efdindex", written
// through index + ".tmp"). A target name too long to take the longest of
// these suffixes within the file-name limit gives a shortened stem: its
// first bytes (whole UTF-8 characters), "~" and 16 hex digits of a hash of
// the whole name, so two long names never share side files. The target's
// own name is never changed.
class SideFiles {
 public:
  static constexpr size_t kMaxNameBytes = 255;
  static constexpr char kTmpSuffix[] = ".quern";
  static constexpr char kIndexSuffix[] = ".efdindex";
  static constexpr char kIndexTmpSuffix[] = ".tmp";

  static std::string TmpPath(const std::string& target);
  static std::string IndexPath(const std::string& target);

 private:
  static std::string Path(const std::string& target, const char* suffix);
};

}  // namespace quern
