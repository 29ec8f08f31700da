#pragma once

#include <string>

namespace platform {

// A runtime folder of this process's own (what XDG_RUNTIME_DIR names for a
// session): made afresh, 0700, owned by the effective user, under /run when
// that may be written, else under TMPDIR or /tmp. The destructor removes it
// with everything in it, never following a link.
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder() = default;
  ~PrivateRuntimeFolder();
  PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
  PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

  // Makes the folder; false (errno value in *error when given) when none could be made.
  bool Create(int* error = nullptr);
  // Removes the folder and its contents now; the path is empty afterwards.
  void Remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
