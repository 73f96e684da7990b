/* The stream file library: recording frames into stream files, reading stream
 * files and recorder disks. */
#ifndef ZORV_STOREKIT_H
#define ZORV_STOREKIT_H

#include <stdint.h>

#include "zorv_errors.h"
#include "zorv_export.h"
#include "zorv_frame.h"
#include "zorv_rule_block.h"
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

/* Readers. kind 0 reads a list of stream files as one stream; positions are
 * milliseconds from the start of the list. A frame, rule or time line handed
 * out lies in the reader's buffers and stays valid until the next call on the
 * same reader. A null reader gives -1 (ZORV_Read_ReleaseReader: 0). */
ZORV_STOREKIT_API int ZORV_Read_InitReader(void** reader, uint8_t kind);
ZORV_STOREKIT_API int ZORV_Read_ReleaseReader(void* reader);
ZORV_STOREKIT_API int ZORV_Read_OpenFile(void* reader, const char* const* paths, int32_t count,
                                         ZORV_FILE_INFO* info);
ZORV_STOREKIT_API int ZORV_Read_CloseFile(void* reader);
ZORV_STOREKIT_API int ZORV_Read_GetFileInfo(void* reader, ZORV_FILE_INFO* info);
ZORV_STOREKIT_API int ZORV_Read_GetPosition(void* reader, uint32_t* ms);
ZORV_STOREKIT_API int ZORV_Read_SetPosition(void* reader, uint32_t ms);
ZORV_STOREKIT_API int ZORV_Read_Seek(void* reader, float fraction);
ZORV_STOREKIT_API int ZORV_Read_SetLoop(void* reader, uint8_t loop);
ZORV_STOREKIT_API int ZORV_Read_SetReadOrder(void* reader, uint8_t forward);
ZORV_STOREKIT_API int ZORV_Read_SetReadKeyFrame(void* reader, uint8_t keyFramesOnly);
/* 0 a frame to show; -1188 a lead-in frame of a backward step (decode, do not
 * show); -1189 end, -1190 start (backwards). */
ZORV_STOREKIT_API int ZORV_Read_GetNextFrame(void* reader, uint8_t** frame, uint32_t* size,
                                             uint32_t* ms);
ZORV_STOREKIT_API int ZORV_Read_BlockSeek(void* reader, uint32_t offset);
ZORV_STOREKIT_API int ZORV_Read_ReadBlock(void* reader, uint8_t* buffer, uint32_t length,
                                          uint32_t* bytesRead);
/* Stored rules (-1187 after the last), the rule whose events GetNextFrame
 * delivers and whose time line GetTimeLine gives (-1186 without one), and the
 * area bit that filters the time line. */
ZORV_STOREKIT_API int ZORV_Read_GetFirstRule(void* reader, uint8_t** frame, uint32_t* size);
ZORV_STOREKIT_API int ZORV_Read_GetNextRule(void* reader, uint8_t** frame, uint32_t* size);
ZORV_STOREKIT_API int ZORV_Read_SetRule(void* reader, const uint8_t* ruleFrame, uint32_t size);
ZORV_STOREKIT_API int ZORV_Read_SetFastSearch(void* reader, int32_t flag,
                                              const ZORV_FAST_SEARCH* filter, int32_t spare);
ZORV_STOREKIT_API int ZORV_Read_GetTimeLine(void* reader, ZORV_TIME_SEG** segments,
                                            uint32_t* bytes);

ZORV_STOREKIT_API int ZORV_File_GetSdkVersion(void);

ZORV_EXTERN_C_END

#endif
