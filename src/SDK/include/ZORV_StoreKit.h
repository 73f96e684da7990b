/* The stream file library: recording frames into stream files, reading stream
 * files and recorder disks. */
#ifndef ZORV_STOREKIT_H
#define ZORV_STOREKIT_H

#include <stdint.h>

#include "zorv_errors.h"
#include "zorv_export.h"
#include "zorv_frame.h"
#include "zorv_types.h"

ZORV_EXTERN_C_BEGIN

/* Stream file writer. streamFlag non-zero records the first video family
 * (kinds 0x21-0x23), zero the second (0x31-0x33); audio and MV frames always
 * pass. mode 1 writes the pre-record buffer into the file first. Failures: -1
 * (null handle, bad frame, no file), -2 (file not created, frame refused:
 * too large for the live ring, file full or failed). */
ZORV_STOREKIT_API int ZORV_Record_Init(void** handle, uint8_t streamFlag);
ZORV_STOREKIT_API int ZORV_Record_OpenFile(void* handle, const char* path, int32_t mode);
ZORV_STOREKIT_API int ZORV_Record_AddStream(void* handle, const uint8_t* frame, uint32_t size,
                                            int32_t preSeconds);
ZORV_STOREKIT_API int ZORV_Record_SwitchFile(void* handle, const char* path);
ZORV_STOREKIT_API int ZORV_Record_GetFileSize(void* handle, uint32_t* size);
ZORV_STOREKIT_API int ZORV_Record_GetFileTime(void* handle, uint32_t* seconds);
ZORV_STOREKIT_API int ZORV_Record_CloseFile(void* handle);
ZORV_STOREKIT_API int ZORV_Record_Release(void* handle);

ZORV_EXTERN_C_END

#endif
