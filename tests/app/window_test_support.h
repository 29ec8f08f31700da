#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/app/release_service_fixture.h"

namespace window_test {

using app_test::Eventually;
using app_test::Spawn;
using app_test::WaitExit;

// The release-service world of the install tests, plus a browser that only
// writes down the address it was asked to open, and the report client set up
// as the window's would be.
class ReleaseServiceTest : public app_test::ReleaseServiceFixture {
 protected:
  void SetUp() override;

  // The actions of the behaviour reports that reached the service, in
  // arrival order, once `expected` of them and a marker report sent here
  // have arrived (the marker stands in for reports that should not come).
  std::vector<int> Actions(size_t expected = 0);
  // Where the stand-in browser writes the addresses it opens, one a line.
  std::string BrowserLog() const { return temp_.Join("browser.log"); }
};

}  // namespace window_test
