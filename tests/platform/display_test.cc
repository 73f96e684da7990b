/*
 * Checks the emulated desktop's monitors and the DirectDraw device enumeration that reports them.
 * Each test sets up a desktop, reads monitors or enumerates devices, and compares the results with
 * what it configured. Enumeration reports go through the Collect callback into a Collector. The
 * Desktop fixture restores the default desktop after every test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display/directdraw_enumerate.h"
#include "platform/display/monitors.h"

namespace plat {
namespace {

// One report from the callback; hasGuid records whether the callback got a GUID pointer at all, so
// a null pointer is not mistaken for a zero GUID.
struct Reported {
  bool hasGuid;
  GUID guid;
  HMONITOR monitor;
  std::string description;
};

struct Collector {
  std::vector<Reported> devices;
  // SIZE_MAX means the enumeration is never stopped by the collector.
  size_t stopAfter = SIZE_MAX;
};

// Keeps going while fewer than stopAfter reports are held: with stopAfter 2, the second report
// makes the size 2, which is not below 2, so it returns 0 to end the enumeration.
int Collect(GUID* guid, char* description, char*, void* context, HMONITOR monitor) {
  auto* c = static_cast<Collector*>(context);
  c->devices.push_back({guid != nullptr, guid ? *guid : GUID{}, monitor, description});
  return c->devices.size() < c->stopAfter ? 1 : 0;
}

// Runs one enumeration with the given flags and returns its reports in the order the callback saw
// them.
std::vector<Reported> Enumerate(uint32_t flags) {
  Collector c;
  EXPECT_EQ(DirectDrawEnumerateExA(Collect, &c, flags), DD_OK);
  return c.devices;
}

class Desktop : public ::testing::Test {
 protected:
  // Clears the variable and rebuilds the desktop so that a monitor count set by one test cannot
  // reach the next.
  ~Desktop() override {
    unsetenv("ZORV_MONITORS");
    ResetDesktop();
  }
};

TEST_F(Desktop, HasOneMonitorByDefaultAndAsManyAsTheEnvironmentSays) {
  unsetenv("ZORV_MONITORS");
  ResetDesktop();
  std::vector<HMONITOR> monitors = DesktopMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  MONITORINFO info{};
  ASSERT_TRUE(GetMonitorInfo(monitors[0], &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, 1920);
  EXPECT_EQ(info.rcMonitor.bottom - info.rcMonitor.top, 1080);

  setenv("ZORV_MONITORS", "3", 1);
  ResetDesktop();
  monitors = DesktopMonitors();
  ASSERT_EQ(monitors.size(), 3u);
  ASSERT_TRUE(GetMonitorInfo(monitors[2], &info));
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.rcMonitor.left, 2 * 1920);

  setenv("ZORV_MONITORS", "many", 1);  // not a count: the default
  ResetDesktop();
  EXPECT_EQ(DesktopMonitors().size(), 1u);
}

TEST_F(Desktop, HandlesOfAReplacedDesktopAreInvalid) {
  ConfigureDesktop(SideBySideDesktop(2));
  const std::vector<HMONITOR> old = DesktopMonitors();
  ConfigureDesktop(SideBySideDesktop(2));
  MONITORINFO info{};
  // A handle from the first desktop fails even though the new desktop has the same layout.
  EXPECT_FALSE(GetMonitorInfo(old[0], &info));
  EXPECT_TRUE(GetMonitorInfo(DesktopMonitors()[0], &info));
  EXPECT_FALSE(GetMonitorInfo(nullptr, &info));
}

TEST_F(Desktop, EnumerationReportsThePrimaryDriverThenMonitorsThenNonDisplayDevices) {
  DesktopConfig config = SideBySideDesktop(2);
  config.nonDisplayDevices.push_back({0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
  ConfigureDesktop(config);
  const std::vector<HMONITOR> monitors = DesktopMonitors();

  // With no flags, only the primary driver is reported, with no GUID and no monitor.
  const std::vector<Reported> primaryOnly = Enumerate(0);
  ASSERT_EQ(primaryOnly.size(), 1u);
  EXPECT_FALSE(primaryOnly[0].hasGuid);
  EXPECT_EQ(primaryOnly[0].monitor, nullptr);
  EXPECT_EQ(primaryOnly[0].description, "Primary Display Driver");

  const std::vector<Reported> all =
      Enumerate(DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].hasGuid);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(all[1 + i].hasGuid);
    EXPECT_TRUE(all[1 + i].guid == config.monitors[i].deviceGuid);
    EXPECT_EQ(all[1 + i].monitor, monitors[i]);
  }
  EXPECT_FALSE(all[1].guid == all[2].guid);
  EXPECT_TRUE(all[3].guid == config.nonDisplayDevices[0]);
  EXPECT_EQ(all[3].monitor, nullptr);

  // The primary driver is always first: 1 + 2 monitors gives 3, and 1 + 1 non-display device gives
  // 2.
  EXPECT_EQ(Enumerate(DDENUM_ATTACHEDSECONDARYDEVICES).size(), 3u);
  EXPECT_EQ(Enumerate(DDENUM_NONDISPLAYDEVICES).size(), 2u);
}

TEST_F(Desktop, TheCallbackEndsTheEnumerationAndBadArgumentsAreRefused) {
  ConfigureDesktop(SideBySideDesktop(4));
  Collector c;
  c.stopAfter = 2;
  EXPECT_EQ(DirectDrawEnumerateExA(Collect, &c, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  EXPECT_EQ(c.devices.size(), 2u);
  EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 0), DDERR_INVALIDPARAMS);
  // The flag value 0x2 is refused just like a null callback.
  EXPECT_EQ(DirectDrawEnumerateExA(Collect, &c, 0x2), DDERR_INVALIDPARAMS);
}

}  // namespace
}  // namespace plat
