/* The player library: players that play stream files, recorder disks and live
 * frames into windows with sound, snapshots of what they show, talk channels
 * and still pictures. Every handle is the address of an object the library
 * owns from its creation export to its release export; every export that takes
 * one gives -1 for a null handle (the release exports 0). */
#ifndef ZORV_VIEWKIT_H
#define ZORV_VIEWKIT_H

#include <stdint.h>

#include "zorv_errors.h"
#include "zorv_export.h"
#include "zorv_types.h"

/* The C forms of the display and sound layers' types that the exports take:
 * a window of the display layer, a device context, a rectangle and a PCM
 * format (18 bytes, packed). The libraries' own C++ code uses those layers'
 * types themselves. */
#if defined(__cplusplus) && defined(ZORV_PLATFORM_TYPES)
#include "platform/display/gdi.h"
#include "platform/display/monitors.h"
#include "platform/display/window_handle.h"
#include "platform/sound/wave_format.h"
typedef plat::HWND ZORV_HWND;
typedef plat::HDC ZORV_HDC;
typedef plat::RECT ZORV_RECT;
typedef plat::WAVEFORMATEX ZORV_WAVEFORMATEX;
#else
typedef struct HWND__* ZORV_HWND;
typedef struct HDC__* ZORV_HDC;
typedef struct ZORV_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ZORV_RECT;
#pragma pack(push, 1)
typedef struct ZORV_WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
} ZORV_WAVEFORMATEX;
#pragma pack(pop)
#endif

ZORV_EXTERN_C_BEGIN

/* The play-status callback: after every read of a file playback, the reader's
 * result (0 a picture read, -1189 the end once the last picture has been
 * taken to show, -1190 the start when reading backwards, other failures) and
 * the reader's position in ms, which runs about two pictures ahead of the one
 * on screen. The end's report carries position 0, and the reader then stays
 * past the end: to read backwards from there (FastPlayBack, FrameBack), set a
 * position below the duration first (SetPlayPosition). It comes on the
 * player's read thread, or within FrameBack and FrameGO on the caller's
 * thread; it may call the player's exports, but must not release the player
 * nor wait for another thread that calls them. */
typedef void (*ZORV_PlayStatusMsgCB)(int32_t status, uint32_t position, uint32_t user1, uint32_t user2);

/* The drawing callback: once per picture shown, on a device context of the
 * window (or of the drawing surface in draw mode 1), with the picture's size.
 * It runs on the player's video thread (or, for a step, on the thread that
 * asked for it) while the player holds its decoding and display locks: of its
 * own player it may call only GetPlayTimeStamp, GetVideoFrameCount and
 * GetAudioFrameCount: the others take the player's locks in another order
 * than the callback's thread holds them, or wait for the video thread
 * itself, and may hang. */
typedef void (*ZORV_OnDrawCallBack)(ZORV_HDC dc, int32_t width, int32_t height, uint32_t user1, uint32_t user2);

ZORV_VIEWKIT_API int ZORV_Play_Init(void);
ZORV_VIEWKIT_API int ZORV_Play_Cleanup(void);
ZORV_VIEWKIT_API int ZORV_Play_GetSdkVersion(void);

/* Players. InitPlayer fails (-1, nothing written) when the player cannot be
 * opened on the window. */
ZORV_VIEWKIT_API int ZORV_Play_InitPlayer(ZORV_HWND window, void** player);
ZORV_VIEWKIT_API int ZORV_Play_ReleasePlayer(void* player);

/* File playback. kind 0 opens a list of stream files, any other kind
 * recordings of a recorder disk (names from ZORV_SearchDevFile_Search). A file
 * is read only once Play, a fast mode, Resume or a step starts reading. FrameGO
 * and FrameBack show their picture before they return and leave the player
 * stepping. Until a
 * file was opened these give -998; Play, FastPlay, FastPlayBack, FrameBack,
 * Resume and Pause still set the play state and FrameGO still shows the next
 * queued frame, so that they also control live playing. */
ZORV_VIEWKIT_API int ZORV_Play_OpenFile(void* player, const char** paths, int32_t count, uint32_t* durationMs,
                                        uint8_t kind);
ZORV_VIEWKIT_API int ZORV_Play_CloseFile(void* player);
ZORV_VIEWKIT_API int ZORV_Play_Play(void* player);
/* mode 2 double speed, 3 triple speed, 4 key frames forwards, other normal. */
ZORV_VIEWKIT_API int ZORV_Play_FastPlay(void* player, int32_t mode);
ZORV_VIEWKIT_API int ZORV_Play_FastPlayBack(void* player);
ZORV_VIEWKIT_API int ZORV_Play_FrameBack(void* player);
ZORV_VIEWKIT_API int ZORV_Play_FrameGO(void* player);
ZORV_VIEWKIT_API int ZORV_Play_Pause(void* player);
ZORV_VIEWKIT_API int ZORV_Play_Resume(void* player);
ZORV_VIEWKIT_API int ZORV_Play_Stop(void* player);
ZORV_VIEWKIT_API int ZORV_Play_Seek(void* player, float fraction);
ZORV_VIEWKIT_API int ZORV_Play_SetPlayPosition(void* player, uint32_t ms);
ZORV_VIEWKIT_API int ZORV_Play_GetPlayPosition(void* player, uint32_t* ms);
ZORV_VIEWKIT_API int ZORV_Play_SetPlayLoop(void* player, uint8_t loop);
ZORV_VIEWKIT_API int ZORV_Play_GetFileInfo(void* player, uint32_t* durationMs, uint32_t* totalBytes);
ZORV_VIEWKIT_API int ZORV_Play_RegPlayStatusMsg(void* player, ZORV_PlayStatusMsgCB callback, uint32_t user1,
                                                uint32_t user2);

/* Rules, time line and fast search of the file being played. SetRule also
 * gives the rule to the player to draw, with or without a file. */
ZORV_VIEWKIT_API int ZORV_Play_SetRule(void* player, const uint8_t* ruleFrame, uint32_t size);
ZORV_VIEWKIT_API int ZORV_Play_GetFirstRule(void* player, uint8_t** frame, uint32_t* size);
ZORV_VIEWKIT_API int ZORV_Play_GetNextRule(void* player, uint8_t** frame, uint32_t* size);
ZORV_VIEWKIT_API int ZORV_Play_GetTimeLine(void* player, ZORV_TIME_SEG** segments, uint32_t* bytes);
ZORV_VIEWKIT_API int ZORV_Play_SetFastSearch(void* player, int32_t flag, const ZORV_FAST_SEARCH* area,
                                             int32_t spare);

/* Live input and play control. */
ZORV_VIEWKIT_API int ZORV_Play_InputStream(void* player, const uint8_t* frame, int32_t length, uint8_t continuity,
                                           uint8_t show);
/* state 0 pause, 1 run, 2 one step. */
ZORV_VIEWKIT_API int ZORV_Play_PlayStream(void* player, uint32_t state);
ZORV_VIEWKIT_API int ZORV_Play_SetPlaySpeed(void* player, float speed, float intervalMs, uint8_t adaptive);
ZORV_VIEWKIT_API int ZORV_Play_SetPreCacheCount(void* player, int32_t count);
ZORV_VIEWKIT_API int ZORV_Play_SetCacheSize(void* player, int32_t videoBytes, int32_t audioBytes);
ZORV_VIEWKIT_API int ZORV_Play_SetCacheProperty(void* player, uint8_t continuity);
ZORV_VIEWKIT_API int ZORV_Play_ClearCache(void* player);
ZORV_VIEWKIT_API int ZORV_Play_GetVideoFrameCount(void* player, uint32_t* count);
ZORV_VIEWKIT_API int ZORV_Play_GetAudioFrameCount(void* player, uint32_t* count);
ZORV_VIEWKIT_API int ZORV_Play_GetPlayTimeStamp(void* player, uint32_t* ms);
/* not 0: frame kinds 0x21-0x23; 0: kinds 0x31-0x33. */
ZORV_VIEWKIT_API int ZORV_Play_SetVideoType(void* player, uint8_t type);
/* 1: video is the sync master, 0: audio. */
ZORV_VIEWKIT_API int ZORV_Play_SetAdjustPri(void* player, uint8_t videoMaster);
ZORV_VIEWKIT_API int ZORV_Play_SetAudio(void* player, uint8_t on);
ZORV_VIEWKIT_API int ZORV_Play_SetVolume(void* player, int32_t volume);
ZORV_VIEWKIT_API int ZORV_Play_GetVolume(void* player, int32_t* volume);

/* Display and snapshot. CaptureOnePicture: the last picture decoded (the one
 * on screen, unless a step back is still decoding its lead-in pictures) as a
 * BMP (format 0) or JPEG (format 1) file image in a buffer of the player's,
 * valid until the player's next snapshot or release; -1 before any picture. */
ZORV_VIEWKIT_API int ZORV_Play_ChangeDisplayWnd(void* player, ZORV_HWND window);
ZORV_VIEWKIT_API int ZORV_Play_SetPartDisplay(void* player, ZORV_HWND window, const ZORV_RECT* source);
ZORV_VIEWKIT_API int ZORV_Play_SetDrawMode(void* player, int32_t mode);
ZORV_VIEWKIT_API int ZORV_Play_RegOnDrawCallBack(void* player, ZORV_OnDrawCallBack callback, uint32_t user1,
                                                 uint32_t user2);
ZORV_VIEWKIT_API int ZORV_Play_RepaintWindow(void* player);
ZORV_VIEWKIT_API int ZORV_Play_CaptureOnePicture(void* player, uint8_t** picture, uint32_t* length,
                                                 uint32_t format);

/* Scale factors between a window and the 704 x 576 grid of rule coordinates:
 * multiply a grid coordinate by ValueToWindow, a window one by WindowToValue. */
ZORV_VIEWKIT_API float ZORV_SDK_ValueToWindow_rx(int32_t windowWidth);
ZORV_VIEWKIT_API float ZORV_SDK_ValueToWindow_ry(int32_t windowHeight);
ZORV_VIEWKIT_API float ZORV_SDK_WindowToValue_rx(int32_t windowWidth);
ZORV_VIEWKIT_API float ZORV_SDK_WindowToValue_ry(int32_t windowHeight);

/* Registered with a talk channel and kept, but never called: no captured audio
 * leaves the library. */
typedef void (*ZORV_CaptureDataCB)(const uint8_t* data, uint32_t length, uint32_t user1, uint32_t user2);

/* Talk channel: plays the audio frames a device sends (decoded, on the default
 * sound device) and runs a capture buffer on the default audio input, in the
 * PCM format given to TKStart or, after TKStart(null), in that of the received
 * audio. TKInit fails (-1) without a capture device. */
ZORV_VIEWKIT_API int ZORV_Play_TKInit(ZORV_HWND window, void** talk);
ZORV_VIEWKIT_API int ZORV_Play_TKRelease(void* talk);
ZORV_VIEWKIT_API int ZORV_Play_TKStart(void* talk, const ZORV_WAVEFORMATEX* format);
ZORV_VIEWKIT_API int ZORV_Play_TKStop(void* talk);
ZORV_VIEWKIT_API int ZORV_Play_TKRegCaptureDataCB(void* talk, ZORV_CaptureDataCB callback, uint32_t user1,
                                                  uint32_t user2);
ZORV_VIEWKIT_API int ZORV_Play_TKSendToPCData(void* talk, const uint8_t* frame, int32_t length);
/* DirectSound volume in hundredths of a decibel: 0 full, -10000 silent. */
ZORV_VIEWKIT_API int ZORV_Play_TKSetVolume(void* talk, int32_t volume);
ZORV_VIEWKIT_API int ZORV_Play_TKGetVolume(void* talk, int32_t* volume);

/* Still pictures: JPEG or bitmap picture units inside frames, shown stretched
 * over the window's client area on the primary display. */
ZORV_VIEWKIT_API int ZORV_Play_InitImage(ZORV_HWND window, void** image);
ZORV_VIEWKIT_API int ZORV_Play_ReleaseImage(void* image);
ZORV_VIEWKIT_API int ZORV_Play_InputImage(void* image, const uint8_t* frame, int32_t length);

ZORV_EXTERN_C_END

#endif
