/* The player library: talk channels and still pictures. */
#ifndef ZORV_VIEWKIT_H
#define ZORV_VIEWKIT_H

#include <stdint.h>

#include "zorv_errors.h"
#include "zorv_export.h"

/* The C forms of the display and sound layers' types that the exports take:
 * a window of the display layer, and a PCM format (18 bytes, packed). The
 * libraries' own C++ code uses those layers' types themselves. */
#if defined(__cplusplus) && defined(ZORV_PLATFORM_TYPES)
#include "platform/display/window_handle.h"
#include "platform/sound/wave_format.h"
typedef plat::HWND ZORV_HWND;
typedef plat::WAVEFORMATEX ZORV_WAVEFORMATEX;
#else
typedef struct HWND__* ZORV_HWND;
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
