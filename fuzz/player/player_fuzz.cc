// Mutated frames through a player's frame entry and both play ticks: each
// input opens a player on a virtual clock (the headless display, the null
// sound device), feeds its records (player_input.h) with play controls in
// between, lets the ticks decode, pair, show and play them, and closes the
// player.
#include <cstdlib>
#include <memory>

#include "platform/clock/virtual_clock.h"
#include "platform/display/window.h"
#include "player_input.h"
#include "play_man.h"
#include "timing.h"

namespace {

using player_fuzz::Op;

plat::HWND FuzzWindow() {
  static plat::HWND window = plat::CreateWindowA("fuzz", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 352, 288);
  return window;
}

void Apply(PlayMan& player, const player_fuzz::Record& r, bool& videoMaster) {
  switch (r.op) {
    case Op::kNone: break;
    case Op::kStep: player.SetPlayState(2); break;
    case Op::kPause: player.SetPlayState(0); break;
    case Op::kPlay: player.SetPlayState(1); break;
    case Op::kClear: player.ClearCache(); break;
    case Op::kSwapMaster:
      videoMaster = !videoMaster;
      player.SetAdjustPri(videoMaster ? 1 : 0);
      break;
    case Op::kSpeed: player.SetPlaySpeed(r.cont ? 2.0f : 0.5f, 40.0f, r.show); break;
    case Op::kPreCache: player.SetPreCacheCount(r.show ? 3 : 1); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZORV_SOUND", "null", 1);
  setenv("ZORV_DISPLAY", "headless", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::VirtualClock* clock = new plat::VirtualClock();  // installed for the whole run
  InitTiming();
  PlayMan player;
  if (player.Open(FuzzWindow()) != 0) abort();
  bool videoMaster = true;
  for (const player_fuzz::Record& r : player_fuzz::ParseRecords(data, size)) {
    // An exact-size heap copy, so that ASan sees any read past the frame.
    std::vector<uint8_t> frame(r.frame, r.frame + r.length);
    const int32_t result = player.InputStream(frame.empty() ? nullptr : frame.data(),
                                              static_cast<int32_t>(frame.size()), r.cont, r.show);
    if (result != 0 && result != -1 && result != -980) abort();
    Apply(player, r, videoMaster);
    clock->WaitIdle();
    if (r.advanceMs > 0) clock->AdvanceMs(r.advanceMs);
  }
  clock->AdvanceMs(200);
  player.Close();
  return 0;
}
