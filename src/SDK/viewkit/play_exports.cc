// The player exports of creation, file playback, rules and the time line:
// each checks its handle and forwards to the PlayMan behind it.
#include "ZORV_ViewKit.h"
#include "export_forward.h"
#include "play_man.h"

namespace {

// The exports that act on an existing player pass their handle and one PlayMan call through this
// wrapper, so Forward alone decides what an unusable handle returns.
template <typename Operation>
int OnPlayer(void* player, Operation operation) {
  return Forward<PlayMan>(player, operation);
}

}  // namespace

ZORV_EXTERN_C_BEGIN

int ZORV_Play_Init(void) { return 0; }
// Cleanup and GetSdkVersion, like Init, do no work and return 0; library setup and teardown run in
// the library's load and unload hook.
int ZORV_Play_Cleanup(void) { return 0; }
int ZORV_Play_GetSdkVersion(void) { return 0; }

int ZORV_Play_InitPlayer(ZORV_HWND window, void** player) {
  // Create makes the PlayMan and runs Open with the window on it through this lambda.
  return Create<PlayMan>(player, [&](PlayMan& p) { return p.Open(window); });
}

// Deletes the handle directly, without Forward, so it must come from InitPlayer and must not be
// used afterwards; a null handle deletes nothing. An exception from the destruction is caught so
// none leaves the export, and the result is always 0.
int ZORV_Play_ReleasePlayer(void* player) {
  try {
    delete static_cast<PlayMan*>(player);
  } catch (...) {
  }
  return 0;
}

int ZORV_Play_OpenFile(void* player, const char** paths, int32_t count, uint32_t* durationMs, uint8_t kind) {
  // The path array, its count, the duration out-pointer and the kind go to OpenFile without any
  // check here.
  return OnPlayer(player, [&](PlayMan& p) { return p.OpenFile(paths, count, durationMs, kind); });
}

int ZORV_Play_CloseFile(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.CloseFile(); });
}

int ZORV_Play_Play(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.Play(); });
}

int ZORV_Play_FastPlay(void* player, int32_t mode) {
  return OnPlayer(player, [&](PlayMan& p) { return p.FastPlay(mode); });
}

int ZORV_Play_FastPlayBack(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.FastPlayBack(); });
}

int ZORV_Play_FrameBack(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.FrameBack(); });
}

int ZORV_Play_FrameGO(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.FrameGO(); });
}

int ZORV_Play_Pause(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.Pause(); });
}

int ZORV_Play_Resume(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.Resume(); });
}

int ZORV_Play_Stop(void* player) {
  return OnPlayer(player, [](PlayMan& p) { return p.Stop(); });
}

int ZORV_Play_Seek(void* player, float fraction) {
  // The fraction is not range-checked here; PlayMan gets it as given.
  return OnPlayer(player, [&](PlayMan& p) { return p.Seek(fraction); });
}

int ZORV_Play_SetPlayPosition(void* player, uint32_t ms) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetPlayPosition(ms); });
}

int ZORV_Play_GetPlayPosition(void* player, uint32_t* ms) {
  return OnPlayer(player, [&](PlayMan& p) { return p.GetPlayPosition(ms); });
}

int ZORV_Play_SetPlayLoop(void* player, uint8_t loop) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetPlayLoop(loop); });
}

int ZORV_Play_GetFileInfo(void* player, uint32_t* durationMs, uint32_t* totalBytes) {
  return OnPlayer(player, [&](PlayMan& p) { return p.GetFileInfo(durationMs, totalBytes); });
}

int ZORV_Play_RegPlayStatusMsg(void* player, ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2) {
  return OnPlayer(player, [&](PlayMan& p) { return p.RegPlayStatusMsg(callback, user1, user2); });
}

int ZORV_Play_SetRule(void* player, const uint8_t* ruleFrame, uint32_t size) {
  // A length the frame entry cannot take is given to it as 0, which it refuses.
  const int32_t length = size > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(size);
  return OnPlayer(player, [&](PlayMan& p) { return p.SetRule(ruleFrame, length); });
}

int ZORV_Play_GetFirstRule(void* player, uint8_t** frame, uint32_t* size) {
  // The out-pointers of both rule calls are passed on unchecked, and PlayMan fills them.
  return OnPlayer(player, [&](PlayMan& p) { return p.GetFirstRule(frame, size); });
}

int ZORV_Play_GetNextRule(void* player, uint8_t** frame, uint32_t* size) {
  return OnPlayer(player, [&](PlayMan& p) { return p.GetNextRule(frame, size); });
}

int ZORV_Play_GetTimeLine(void* player, ZORV_TIME_SEG** segments, uint32_t* bytes) {
  // The time-line pointer and its byte count come back from GetTimeLine as PlayMan sets them.
  return OnPlayer(player, [&](PlayMan& p) { return p.GetTimeLine(segments, bytes); });
}

int ZORV_Play_SetFastSearch(void* player, int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare) {
  return OnPlayer(player, [&](PlayMan& p) { return p.SetFastSearch(flag, area, spare); });
}

ZORV_EXTERN_C_END
