#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quern_cli {

// "0 B", "512 B", "1.5 KiB", "430.1 MiB", "1.00 GiB".
std::string FormatBytes(int64_t bytes);
// "0:07", "12:34", "1:02:03"; "--:--" when unknown (negative).
std::string FormatDuration(int64_t seconds);

// Collects what the engine's reporter tasks hand over (any thread) and turns it
// into the progress text the main thread prints.
class ProgressMeter {
 public:
  void OnProgress(int64_t total, int64_t downloaded);
  void OnSpeed(int64_t bytes_per_second);

  bool has_progress() const { return downloaded_.load() >= 0; }
  // The file size as last reported; -1 when unknown or not reported yet.
  int64_t total() const { return total_.load(); }

  // " 42%  430.1 MiB / 1.00 GiB  85.3 MiB/s  0:07 left"; without a known size
  // "430.1 MiB  85.3 MiB/s". Within `columns` when above 0: the parts at the
  // end give way first (time left, then speed), then the text is cut.
  std::string Line(int columns = 0) const;

 private:
  std::atomic<int64_t> total_{-1};
  std::atomic<int64_t> downloaded_{-1};
  std::atomic<int64_t> speed_{-1};
};

}  // namespace quern_cli
