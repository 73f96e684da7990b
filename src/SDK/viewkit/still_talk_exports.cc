// The talk-channel and still-picture exports: each checks its handle and
// forwards to the object behind it. No exception leaves an export.
#include "ZORV_ViewKit.h"
#include "export_forward.h"
#include "image_man.h"
#include "talk_man.h"

ZORV_EXTERN_C_BEGIN

int ZORV_Play_TKInit(ZORV_HWND window, void** talk) {
  // Sets the window and then opens the capture device and its thread; Open's result is what the
  // lambda gives Create.
  return Create<TalkMan>(talk, [&](TalkMan& t) {
    t.SetWindow(window);
    return t.Open();
  });
}

int ZORV_Play_TKRelease(void* talk) {
  // The destructor stops capture, joins the thread and releases the decoder; deleting null does
  // nothing.
  delete static_cast<TalkMan*>(talk);
  return 0;
}

int ZORV_Play_TKStart(void* talk, const ZORV_WAVEFORMATEX* format) {
  // A null format makes the channel follow the format of the audio it receives.
  return Forward<TalkMan>(talk, [&](TalkMan& t) { return t.Start(format); });
}

int ZORV_Play_TKStop(void* talk) {
  // Stops capture and the received audio only; the capture thread runs on until release.
  return Forward<TalkMan>(talk, [](TalkMan& t) { return t.StopCapture(); });
}

int ZORV_Play_TKRegCaptureDataCB(void* talk, ZORV_CaptureDataCB callback, uint32_t user1, uint32_t user2) {
  return Forward<TalkMan>(talk, [&](TalkMan& t) { return t.RegCaptureDataCB(callback, user1, user2); });
}

int ZORV_Play_TKSendToPCData(void* talk, const uint8_t* frame, int32_t length) {
  return Forward<TalkMan>(talk, [&](TalkMan& t) { return t.SendToPCData(frame, length); });
}

int ZORV_Play_TKSetVolume(void* talk, int32_t volume) {
  return Forward<TalkMan>(talk, [&](TalkMan& t) { return t.SetVolume(volume); });
}

int ZORV_Play_TKGetVolume(void* talk, int32_t* volume) {
  return Forward<TalkMan>(talk, [&](TalkMan& t) { return t.GetVolume(volume); });
}

int ZORV_Play_InitImage(ZORV_HWND window, void** image) {
  // An image object needs only its window, so the lambda always reports 0.
  return Create<ImageMan>(image, [&](ImageMan& i) {
    i.SetWindow(window);
    return 0;
  });
}

int ZORV_Play_ReleaseImage(void* image) {
  delete static_cast<ImageMan*>(image);
  return 0;
}

int ZORV_Play_InputImage(void* image, const uint8_t* frame, int32_t length) {
  return Forward<ImageMan>(image, [&](ImageMan& i) { return i.InputImage(frame, length); });
}

ZORV_EXTERN_C_END
