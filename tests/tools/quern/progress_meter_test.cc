#include "tools/quern/progress_meter.h"

#include <gtest/gtest.h>

namespace quern_cli {
namespace {

TEST(FormatTest, BytesAndDurations) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(450994176), "430.1 MiB");
  EXPECT_EQ(FormatBytes(int64_t{1} << 30), "1.00 GiB");
  EXPECT_EQ(FormatDuration(-1), "--:--");
  EXPECT_EQ(FormatDuration(7), "0:07");
  EXPECT_EQ(FormatDuration(754), "12:34");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
}

TEST(ProgressMeterTest, LineShowsPercentBytesSpeedAndTimeLeft) {
  ProgressMeter meter;
  EXPECT_FALSE(meter.has_progress());
  meter.OnProgress(int64_t{1} << 30, int64_t{1} << 29);
  EXPECT_TRUE(meter.has_progress());
  EXPECT_EQ(meter.Line(), " 50%  512.0 MiB / 1.00 GiB  -- B/s  --:-- left");
  meter.OnSpeed(64 * 1048576);
  EXPECT_EQ(meter.Line(), " 50%  512.0 MiB / 1.00 GiB  64.0 MiB/s  0:08 left");
  meter.OnSpeed(0);
  EXPECT_EQ(meter.Line(), " 50%  512.0 MiB / 1.00 GiB  0 B/s  --:-- left");
}

TEST(ProgressMeterTest, UnknownSizeAndOvershootStayReadable) {
  ProgressMeter meter;
  meter.OnProgress(-1, 3 * 1048576);
  meter.OnSpeed(1024);
  EXPECT_EQ(meter.Line(), "3.0 MiB  1.0 KiB/s");
  meter.OnProgress(1000, 1200);  // counters ahead of the size for a moment
  EXPECT_EQ(meter.Line(), "100%  1000 B / 1000 B  1.0 KiB/s  0:00 left");
}

// A narrow terminal loses the time left, then the speed, then the end of
// the text; the line never wraps.
TEST(ProgressMeterTest, LineFitsTheWidthGiven) {
  ProgressMeter meter;
  meter.OnProgress(int64_t{1} << 30, int64_t{1} << 29);
  meter.OnSpeed(64 * 1048576);
  const std::string full = " 50%  512.0 MiB / 1.00 GiB  64.0 MiB/s  0:08 left";
  struct Case {
    int columns;
    std::string line;
  } cases[] = {
      {0, full},
      {static_cast<int>(full.size()), full},
      {static_cast<int>(full.size()) - 1, " 50%  512.0 MiB / 1.00 GiB  64.0 MiB/s"},
      {30, " 50%  512.0 MiB / 1.00 GiB"},
      {20, " 50%"},
      {3, " 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(meter.Line(c.columns), c.line);
  }
  meter.OnProgress(-1, 3 * 1048576);
  EXPECT_EQ(meter.Line(10), "3.0 MiB");
}

}  // namespace
}  // namespace quern_cli
