/*
 * Turns byte counts, speeds and times into short text and builds the progress line from them.
 * Reporter threads store the latest numbers through OnProgress and OnSpeed; Line reads them when
 * the main thread wants to print. The three counters are separate atomics without a lock, so Line
 * may see a mix of old and new values and clamps what does not fit together.
 */
#include "tools/quern/progress_meter.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace quern_cli {

std::string FormatBytes(int64_t bytes) {
  char text[32];
  double value = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(text, sizeof(text), "%" PRId64 " B", bytes);
  } else if (bytes < (int64_t{1} << 20)) {
    std::snprintf(text, sizeof(text), "%.1f KiB", value / 1024.0);
  } else if (bytes < (int64_t{1} << 30)) {
    std::snprintf(text, sizeof(text), "%.1f MiB", value / 1048576.0);
  } else {
    std::snprintf(text, sizeof(text), "%.2f GiB", value / 1073741824.0);
  }
  return text;
}

// 3723 seconds give "1:02:03" and 754 give "12:34"; hours appear from 3600 on.
std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) return "--:--";
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof(text), "%" PRId64 ":%02d:%02d", seconds / 3600,
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%d:%02d", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
  }
  return text;
}

void ProgressMeter::OnProgress(int64_t total, int64_t downloaded) {
  total_.store(total);
  downloaded_.store(downloaded);
}

void ProgressMeter::OnSpeed(int64_t bytes_per_second) {
  speed_.store(bytes_per_second);
}

namespace {

// Joins the parts with two blanks, leaving out trailing ones until the text
// fits in `columns` (0: no limit).
std::string FitParts(const std::vector<std::string>& parts, int columns) {
  for (size_t count = parts.size(); count > 0; --count) {
    std::string line = parts[0];
    for (size_t i = 1; i < count; ++i) line += "  " + parts[i];
    // The last remaining part is returned even when too wide, cut to the width, so a narrow
    // terminal still shows the percentage.
    if (columns <= 0 || line.size() <= static_cast<size_t>(columns) || count == 1) {
      if (columns > 0 && line.size() > static_cast<size_t>(columns)) line.resize(columns);
      return line;
    }
  }
  return {};
}

}  // namespace

std::string ProgressMeter::Line(int columns) const {
  int64_t total = total_.load();
  int64_t downloaded = downloaded_.load();
  int64_t speed = speed_.load();
  if (downloaded < 0) downloaded = 0;
  std::string speed_text = speed >= 0 ? FormatBytes(speed) + "/s" : "-- B/s";
  // Without a size there is neither a percentage nor a time left; this also keeps zero out of the
  // division below.
  if (total <= 0) return FitParts({FormatBytes(downloaded), speed_text}, columns);

  // The counters can run ahead of the size for a moment, or fall back when a
  // slice drops its cache; the line stays within 0-100 %.
  if (downloaded > total) downloaded = total;
  // Rounds down, so 100% appears only once every byte is counted.
  int percent = static_cast<int>(downloaded * 100 / total);
  int64_t left = -1;
  // Rounds up: 1000 bytes left at 300 B/s give (1000 + 299) / 300 = 4 seconds.
  if (speed > 0) left = (total - downloaded + speed - 1) / speed;
  // A finished download shows "0:00" even when the speed is zero or unknown.
  if (downloaded == total) left = 0;
  char head[8];
  std::snprintf(head, sizeof(head), "%3d%%", percent);
  return FitParts({std::string(head), FormatBytes(downloaded) + " / " + FormatBytes(total),
                   speed_text, FormatDuration(left) + " left"},
                  columns);
}

}  // namespace quern_cli
