/* The media codec library: frame checks, motion-data and picture units,
 * video decoding and audio coding. */
#ifndef ZORV_MEDIAKIT_H
#define ZORV_MEDIAKIT_H

#include <stdint.h>

#include "zorv_errors.h"
#include "zorv_export.h"
#include "zorv_frame.h"
#include "zorv_types.h"

ZORV_EXTERN_C_BEGIN

/* MV frames (rule definitions and rule events) and picture units. */
ZORV_MEDIAKIT_API int ZORV_CreateMV_Init(void** handle);
ZORV_MEDIAKIT_API int ZORV_CreateMV_Create(void* handle, const ZORV_MV_INFO* info, uint8_t** frame,
                                           uint32_t* length);
ZORV_MEDIAKIT_API int ZORV_CreateMV_Release(void* handle);
ZORV_MEDIAKIT_API int ZORV_PickMV(const uint8_t* frame, uint32_t length, ZORV_MV_INFO* info);
ZORV_MEDIAKIT_API int ZORV_PickPIC(const uint8_t* frame, int32_t length, uint8_t** data,
                                   uint32_t* size);

/* Video decoding: H.264 frames into I420 pictures. The picture's data belongs
 * to the handle and stays valid until its next decode or its release. */
ZORV_MEDIAKIT_API int ZORV_VideoDec_Init(void** handle);
/* 0 with *picture set; -1 when the frame completed no picture (a stream with
 * B frames gives its pictures 1-2 frames late, and its last ones never) or the
 * decoding failed; -980 for bad arguments or a frame without the magic.
 * length must not overstate the bytes at frame: the decoder's fault guard
 * catches C++ exceptions only, so a read past the buffer is not caught and can
 * end the process. */
ZORV_MEDIAKIT_API int ZORV_VideoDec_Decode(void* handle, const uint8_t* frame, int32_t length,
                                           ZORV_VIDEO_PICTURE* picture);
ZORV_MEDIAKIT_API int ZORV_VideoDec_Release(void* handle);

/* Audio encoding and decoding (16-bit PCM, G.711 A-law and mu-law, G.726 at
 * 32 kbit/s, IMA ADPCM decoding). Encoder and decoder handles are one kind of
 * object: either release destroys either. What Encode and Decode hand out lies
 * in the handle's work buffer until the next call on the handle, and may be
 * handed straight back to that call. */
ZORV_MEDIAKIT_API int ZORV_AudioEnc_Init(void** handle);
ZORV_MEDIAKIT_API int ZORV_AudioEnc_Encode(void* handle, const ZORV_AUDIO_FRAME* input,
                                           uint32_t timeStamp, uint8_t** frame, uint32_t* length);
ZORV_MEDIAKIT_API int ZORV_AudioEnc_Release(void* handle);
ZORV_MEDIAKIT_API int ZORV_AudioDec_Init(void** handle);
ZORV_MEDIAKIT_API int ZORV_AudioDec_Decode(void* handle, const uint8_t* frame, int32_t length,
                                           ZORV_AUDIO_FRAME* output);
ZORV_MEDIAKIT_API int ZORV_AudioDec_Release(void* handle);
ZORV_MEDIAKIT_API int ZORV_Dec_GetSdkVersion(void);

ZORV_EXTERN_C_END

#endif
