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
ZORV_MEDIAKIT_API int ZORV_VideoDec_Decode(void* handle, const uint8_t* frame, int32_t length,
                                           ZORV_VIDEO_PICTURE* picture);
ZORV_MEDIAKIT_API int ZORV_VideoDec_Release(void* handle);

ZORV_EXTERN_C_END

#endif
