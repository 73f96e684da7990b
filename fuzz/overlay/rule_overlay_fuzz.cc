// Arbitrary rule blocks and motion data through the rule overlay, drawn on a
// display-format surface of any size or on a window's DC (visible or not,
// across two monitors): nothing may be read outside the block or the data,
// nor written outside the surface or the framebuffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/display/ddraw.h"
#include "platform/display/gdi.h"
#include "platform/display/monitors.h"
#include "platform/display/window.h"
#include "rule_overlay.h"
#include "zorv_le.h"
#include "zorv_rule_block.h"

namespace {

using namespace plat;

// A block of exactly the block's size: mostly the kinds that are drawn, with
// counts near and past the block's room, the geometry from the input.
std::vector<uint8_t> RuleBlock(FuzzedDataProvider& in) {
  std::vector<uint8_t> block(ZORV_RULE_BLOCK_SIZE);
  const uint8_t kinds[] = {ZORV_RULE_REGIONS, ZORV_RULE_LINES, 0, in.ConsumeIntegral<uint8_t>()};
  block[offsetof(ZORV_RULE_BLOCK, kind)] = kinds[in.ConsumeIntegralInRange(0, 3)];
  const std::vector<uint8_t> geometry = in.ConsumeBytes<uint8_t>(block.size() - 8);
  std::copy(geometry.begin(), geometry.end(), block.begin() + 8);
  if (in.ConsumeBool()) {
    const int32_t regions = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 32) : in.ConsumeIntegral<int32_t>();
    zorv::StoreLE32(block.data() + offsetof(ZORV_RULE_BLOCK, geometry.regions.count), static_cast<uint32_t>(regions));
  }
  return block;
}

struct Target {
  IDirectDraw7* dd = nullptr;
  IDirectDrawSurface7* surface = nullptr;
  HWND window = nullptr;
  HDC dc = nullptr;
  ~Target() {
    if (surface) {
      if (dc) surface->ReleaseDC(dc);
      surface->Release();
    } else if (window) {
      if (dc) ReleaseDC(window, dc);
    }
    if (window) DestroyWindow(window);
    if (dd) dd->Release();
  }
};

bool OpenTarget(FuzzedDataProvider& in, Target& t) {
  if (in.ConsumeBool()) {
    const uint32_t style = (in.ConsumeBool() ? WS_POPUP : WS_OVERLAPPEDWINDOW) | (in.ConsumeBool() ? WS_VISIBLE : 0);
    // Near the seam of the two monitors, or off the desktop.
    const int32_t seam = GetSystemMetrics(SM_CXSCREEN);
    t.window = CreateWindowA("f", style, seam + in.ConsumeIntegralInRange(-500, 300), in.ConsumeIntegralInRange(-100, 300),
                             in.ConsumeIntegralInRange(0, 800), in.ConsumeIntegralInRange(0, 600));
    if (t.window == nullptr) return false;
    t.dc = in.ConsumeBool() ? GetDC(t.window) : GetWindowDC(t.window);
    return t.dc != nullptr;
  }
  void* object = nullptr;
  if (DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr) != DD_OK) return false;
  t.dd = static_cast<IDirectDraw7*>(object);
  t.dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.dwWidth = in.ConsumeIntegralInRange<uint32_t>(1, 720);
  desc.dwHeight = in.ConsumeIntegralInRange<uint32_t>(1, 580);
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  if (t.dd->CreateSurface(&desc, &t.surface, nullptr) != DD_OK) return false;
  return t.surface->GetDC(&t.dc) == DD_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool headless = [] {
    setenv("ZORV_DISPLAY", "headless", 1);
    ConfigureDesktop(SideBySideDesktop(2));
    return true;
  }();
  (void)headless;
  FuzzedDataProvider in(data, size);
  Target target;
  if (!OpenTarget(in, target)) return 0;
  // Motion data of any length up to a little past the mask, held exactly.
  const bool withMotion = in.ConsumeIntegralInRange(0, 7) != 0;
  std::vector<uint8_t> motionData = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 12));
  ZORV_MV_INFO motion{in.ConsumeIntegral<uint32_t>(), 0x61, static_cast<uint32_t>(motionData.size()),
                      motionData.empty() ? nullptr : motionData.data()};
  const std::vector<uint8_t> block = RuleBlock(in);
  zorv::viewkit::DrawRuleOverlay(target.dc, reinterpret_cast<const ZORV_RULE_BLOCK*>(block.data()),
                                 withMotion ? &motion : nullptr);
  return 0;
}
