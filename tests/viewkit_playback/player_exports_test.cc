// The player exports of libviewkit.so: null handles, a creation that fails,
// the scale factors of the rule grid, and the file exports of a player that
// never opened a file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ZORV_ViewKit.h"
#include "display/display_fixture.h"
#include "platform/sound/sound_testing.h"

namespace zorv::test {
namespace {

using PlayerExports = HeadlessDisplay;

// One row of the null-handle table. It holds the export's name, printed when the row fails, the
// call wrapped so it can run later, and the result that call must return.
struct NullCase {
  const char* name;
  std::function<int()> call;
  int expected;
};

// Hands every export a null handle. Where the export creates something, the null is the
// out-pointer instead. The creation and per-handle exports must answer -1. The three library-wide
// calls and the four releases must answer 0.
TEST_F(PlayerExports, EveryExportRefusesANullHandleAndTheReleasesAcceptOne) {
  uint8_t byte = 0;
  uint8_t* bytes = nullptr;
  uint32_t u = 0;
  int32_t s = 0;
  ZORV_TIME_SEG* segments = nullptr;
  const char* path = "none";
  // Filled in only so TKStart gets a plausible format, which leaves the null handle as the sole
  // reason for its refusal.
  ZORV_WAVEFORMATEX format{1, 1, 8000, 16000, 2, 16, 0};
  ZORV_RECT rect{0, 0, 8, 8};
  // A real window from the headless display, so a creation export fails only because of its null
  // out-pointer and not because of its window.
  plat::HWND w = Window(0, 0, 64, 64);
  void* n = nullptr;
  // Each row's expected value comes from the export's kind. Init, Cleanup and GetSdkVersion take
  // no handle and give 0. Creations with a null out-pointer give -1. Releases of null give 0.
  // Everything else refuses the null handle with -1.
  const NullCase cases[] = {
      {"Init", [] { return ZORV_Play_Init(); }, 0},
      {"Cleanup", [] { return ZORV_Play_Cleanup(); }, 0},
      {"GetSdkVersion", [] { return ZORV_Play_GetSdkVersion(); }, 0},
      {"InitPlayer", [&] { return ZORV_Play_InitPlayer(w, nullptr); }, -1},
      {"ReleasePlayer", [&] { return ZORV_Play_ReleasePlayer(n); }, 0},
      {"TKInit", [&] { return ZORV_Play_TKInit(w, nullptr); }, -1},
      {"TKRelease", [&] { return ZORV_Play_TKRelease(n); }, 0},
      {"InitImage", [&] { return ZORV_Play_InitImage(w, nullptr); }, -1},
      {"ReleaseImage", [&] { return ZORV_Play_ReleaseImage(n); }, 0},
      {"OpenFile", [&] { return ZORV_Play_OpenFile(n, &path, 1, &u, 0); }, -1},
      {"CloseFile", [&] { return ZORV_Play_CloseFile(n); }, -1},
      {"Play", [&] { return ZORV_Play_Play(n); }, -1},
      {"FastPlay", [&] { return ZORV_Play_FastPlay(n, 2); }, -1},
      {"FastPlayBack", [&] { return ZORV_Play_FastPlayBack(n); }, -1},
      {"FrameBack", [&] { return ZORV_Play_FrameBack(n); }, -1},
      {"FrameGO", [&] { return ZORV_Play_FrameGO(n); }, -1},
      {"Pause", [&] { return ZORV_Play_Pause(n); }, -1},
      {"Resume", [&] { return ZORV_Play_Resume(n); }, -1},
      {"Stop", [&] { return ZORV_Play_Stop(n); }, -1},
      {"Seek", [&] { return ZORV_Play_Seek(n, 0.5f); }, -1},
      {"SetPlayPosition", [&] { return ZORV_Play_SetPlayPosition(n, 10); }, -1},
      {"GetPlayPosition", [&] { return ZORV_Play_GetPlayPosition(n, &u); }, -1},
      {"SetPlayLoop", [&] { return ZORV_Play_SetPlayLoop(n, 1); }, -1},
      {"GetFileInfo", [&] { return ZORV_Play_GetFileInfo(n, &u, &u); }, -1},
      {"RegPlayStatusMsg", [&] { return ZORV_Play_RegPlayStatusMsg(n, nullptr, 0, 0); }, -1},
      {"SetRule", [&] { return ZORV_Play_SetRule(n, &byte, 1); }, -1},
      {"GetFirstRule", [&] { return ZORV_Play_GetFirstRule(n, &bytes, &u); }, -1},
      {"GetNextRule", [&] { return ZORV_Play_GetNextRule(n, &bytes, &u); }, -1},
      {"GetTimeLine", [&] { return ZORV_Play_GetTimeLine(n, &segments, &u); }, -1},
      {"SetFastSearch", [&] { return ZORV_Play_SetFastSearch(n, 1, nullptr, 0); }, -1},
      {"InputStream", [&] { return ZORV_Play_InputStream(n, &byte, 1, 1, 1); }, -1},
      {"PlayStream", [&] { return ZORV_Play_PlayStream(n, 1); }, -1},
      {"SetPlaySpeed", [&] { return ZORV_Play_SetPlaySpeed(n, 1.0f, 40.0f, 0); }, -1},
      {"SetPreCacheCount", [&] { return ZORV_Play_SetPreCacheCount(n, 1); }, -1},
      {"SetCacheSize", [&] { return ZORV_Play_SetCacheSize(n, 1, 1); }, -1},
      {"SetCacheProperty", [&] { return ZORV_Play_SetCacheProperty(n, 1); }, -1},
      {"ClearCache", [&] { return ZORV_Play_ClearCache(n); }, -1},
      {"GetVideoFrameCount", [&] { return ZORV_Play_GetVideoFrameCount(n, &u); }, -1},
      {"GetAudioFrameCount", [&] { return ZORV_Play_GetAudioFrameCount(n, &u); }, -1},
      {"GetPlayTimeStamp", [&] { return ZORV_Play_GetPlayTimeStamp(n, &u); }, -1},
      {"SetVideoType", [&] { return ZORV_Play_SetVideoType(n, 1); }, -1},
      {"SetAdjustPri", [&] { return ZORV_Play_SetAdjustPri(n, 1); }, -1},
      {"SetAudio", [&] { return ZORV_Play_SetAudio(n, 1); }, -1},
      {"SetVolume", [&] { return ZORV_Play_SetVolume(n, 0); }, -1},
      {"GetVolume", [&] { return ZORV_Play_GetVolume(n, &s); }, -1},
      {"ChangeDisplayWnd", [&] { return ZORV_Play_ChangeDisplayWnd(n, w); }, -1},
      {"SetPartDisplay", [&] { return ZORV_Play_SetPartDisplay(n, w, &rect); }, -1},
      {"SetDrawMode", [&] { return ZORV_Play_SetDrawMode(n, 1); }, -1},
      {"RegOnDrawCallBack", [&] { return ZORV_Play_RegOnDrawCallBack(n, nullptr, 0, 0); }, -1},
      {"RepaintWindow", [&] { return ZORV_Play_RepaintWindow(n); }, -1},
      {"CaptureOnePicture", [&] { return ZORV_Play_CaptureOnePicture(n, &bytes, &u, 0); }, -1},
      {"TKStart", [&] { return ZORV_Play_TKStart(n, &format); }, -1},
      {"TKStop", [&] { return ZORV_Play_TKStop(n); }, -1},
      {"TKRegCaptureDataCB", [&] { return ZORV_Play_TKRegCaptureDataCB(n, nullptr, 0, 0); }, -1},
      {"TKSendToPCData", [&] { return ZORV_Play_TKSendToPCData(n, &byte, 1); }, -1},
      {"TKSetVolume", [&] { return ZORV_Play_TKSetVolume(n, 0); }, -1},
      {"TKGetVolume", [&] { return ZORV_Play_TKGetVolume(n, &s); }, -1},
      {"InputImage", [&] { return ZORV_Play_InputImage(n, &byte, 1); }, -1},
      // The scale factors take no handle: a null-like argument is a width of 0.
      {"ValueToWindow_rx", [] { return static_cast<int>(ZORV_SDK_ValueToWindow_rx(0) == 0.0f); }, 1},
      {"ValueToWindow_ry", [] { return static_cast<int>(ZORV_SDK_ValueToWindow_ry(0) == 0.0f); }, 1},
      {"WindowToValue_rx", [] { return static_cast<int>(std::isinf(ZORV_SDK_WindowToValue_rx(0))); }, 1},
      {"WindowToValue_ry", [] { return static_cast<int>(std::isinf(ZORV_SDK_WindowToValue_ry(0))); }, 1},
  };
  // Fixes the row count at 62, so adding or dropping a row without updating this number fails
  // here.
  EXPECT_EQ(std::size(cases), 62u);
  // The failure message carries the row's name, which shows which export broke among the 62.
  for (const NullCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// A talk channel cannot open without a capture device: its creation fails
// and the handle the caller passed stays as it was, also one already set.
TEST_F(PlayerExports, ACreationThatFailsLeavesTheOutParameterAsItWas) {
  // Scoped fault injection on the sound layer. With noCaptureDevice set, opening the capture side
  // fails, and that is what makes TKInit fail.
  plat::SoundTesting sound;
  plat::SoundFaults faults;
  faults.noCaptureDevice = true;
  sound.SetFaults(faults);
  int earlier = 0;
  // Tries a null start value and a non-null one that points at a local, so the check can tell
  // "left alone" apart from "reset to null".
  for (void* before : {static_cast<void*>(nullptr), static_cast<void*>(&earlier)}) {
    void* talk = before;
    EXPECT_EQ(ZORV_Play_TKInit(Window(0, 0, 64, 64), &talk), -1);
    EXPECT_EQ(talk, before);
  }
}

// From the cases below, ValueToWindow divides by the grid size and WindowToValue divides the grid
// size by its argument. The grid is 704 wide and 576 high. For example, 352 / 704 = 0.5 and 704 /
// 1408 = 0.5.
TEST(PlayerScaleFactors, TurnGridAndWindowCoordinatesIntoEachOther) {
  EXPECT_EQ(ZORV_SDK_ValueToWindow_rx(704), 1.0f);
  EXPECT_EQ(ZORV_SDK_ValueToWindow_rx(352), 0.5f);
  EXPECT_EQ(ZORV_SDK_ValueToWindow_ry(288), 0.5f);
  // 576 / 288 = 2, the inverse of ValueToWindow_ry(288) = 0.5 on the line above.
  EXPECT_EQ(ZORV_SDK_WindowToValue_ry(288), 2.0f);
  EXPECT_EQ(ZORV_SDK_WindowToValue_rx(1408), 0.5f);
  // A zero width is not rejected: the division by zero yields positive infinity.
  EXPECT_EQ(ZORV_SDK_WindowToValue_rx(0), std::numeric_limits<float>::infinity());
  // Negative arguments pass straight through the division, so the sign is kept: 704 / -704 = -1.
  EXPECT_EQ(ZORV_SDK_WindowToValue_rx(-704), -1.0f);
  // Divided in double precision, then rounded once to a float.
  EXPECT_EQ(ZORV_SDK_ValueToWindow_rx(1000), static_cast<float>(1000.0 / 704.0));
  EXPECT_EQ(ZORV_SDK_WindowToValue_ry(7), static_cast<float>(576.0 / 7.0));
}

// A player made with a window but no file has no reader behind it. Every file-control export
// answers ZORV_ERR_NO_READER, while the other exports keep their own answers. OpenFile creates a
// reader even when the file cannot be opened, and after that the file controls work.
TEST_F(PlayerExports, APlayerThatNeverOpenedAFileHasNoReader) {
  void* player = nullptr;
  // The window is 352x288, the size of the fixture pictures.
  ASSERT_EQ(ZORV_Play_InitPlayer(Window(0, 0, 352, 288), &player), 0);
  ASSERT_NE(player, nullptr);
  uint32_t u = 0, v = 0;
  uint8_t* frame = nullptr;
  ZORV_TIME_SEG* segments = nullptr;
  // The file-control exports. Each one goes through the reader, so each must answer
  // ZORV_ERR_NO_READER and not the -1 of a null handle.
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"Play", [&] { return ZORV_Play_Play(player); }},
      {"FastPlay", [&] { return ZORV_Play_FastPlay(player, 3); }},
      {"FastPlayBack", [&] { return ZORV_Play_FastPlayBack(player); }},
      {"FrameBack", [&] { return ZORV_Play_FrameBack(player); }},
      {"FrameGO", [&] { return ZORV_Play_FrameGO(player); }},
      {"Pause", [&] { return ZORV_Play_Pause(player); }},
      {"Resume", [&] { return ZORV_Play_Resume(player); }},
      {"Stop", [&] { return ZORV_Play_Stop(player); }},
      {"Seek", [&] { return ZORV_Play_Seek(player, 0.5f); }},
      {"SetPlayPosition", [&] { return ZORV_Play_SetPlayPosition(player, 100); }},
      {"GetPlayPosition", [&] { return ZORV_Play_GetPlayPosition(player, &u); }},
      {"SetPlayLoop", [&] { return ZORV_Play_SetPlayLoop(player, 1); }},
      {"GetFileInfo", [&] { return ZORV_Play_GetFileInfo(player, &u, &v); }},
      {"SetRule", [&] { return ZORV_Play_SetRule(player, nullptr, 0); }},
      {"GetFirstRule", [&] { return ZORV_Play_GetFirstRule(player, &frame, &u); }},
      {"GetNextRule", [&] { return ZORV_Play_GetNextRule(player, &frame, &u); }},
      {"GetTimeLine", [&] { return ZORV_Play_GetTimeLine(player, &segments, &u); }},
      {"SetFastSearch", [&] { return ZORV_Play_SetFastSearch(player, 1, nullptr, 0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), ZORV_ERR_NO_READER) << name;
  // Closing when nothing was opened succeeds. Given a null handle, the same call gives -1.
  EXPECT_EQ(ZORV_Play_CloseFile(player), 0);
  // Registering a null status callback is accepted.
  EXPECT_EQ(ZORV_Play_RegPlayStatusMsg(player, nullptr, 0, 0), 0);
  // A null out-pointer gives -1 here. GetPlayTimeStamp on the next line answers
  // ZORV_ERR_INVALID_ARG for the same mistake, so the exports differ in how they report it.
  EXPECT_EQ(ZORV_Play_GetVolume(player, nullptr), -1);
  EXPECT_EQ(ZORV_Play_GetPlayTimeStamp(player, nullptr), ZORV_ERR_INVALID_ARG);
  // Mode 3 is refused as an invalid argument even though the player exists.
  EXPECT_EQ(ZORV_Play_PlayStream(player, 3), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(ZORV_Play_SetDrawMode(player, 1), 0);
  // With no picture decoded yet, a snapshot has nothing to copy and returns -1.
  EXPECT_EQ(ZORV_Play_CaptureOnePicture(player, &frame, &u, 0), -1) << "nothing shown yet";
  // A list that opens nothing is the reader's refusal; the player then has a reader.
  const char* missing = "/nonexistent/zorv/file.stream";
  // The reader exists now, so the failure is the reader's own ZORV_ERR_NOT_OPEN and not
  // ZORV_ERR_NO_READER.
  EXPECT_EQ(ZORV_Play_OpenFile(player, &missing, 1, &u, 0), ZORV_ERR_NOT_OPEN);
  // Pause answered ZORV_ERR_NO_READER in the table above. It now returns 0, which shows the failed
  // open still left a reader in place.
  EXPECT_EQ(ZORV_Play_Pause(player), 0);
  // Release must succeed on a player whose reader never opened a file.
  EXPECT_EQ(ZORV_Play_ReleasePlayer(player), 0);
}

}  // namespace
}  // namespace zorv::test
