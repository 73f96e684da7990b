/* The stream file library: recording frames into stream files, reading stream
 * files and recorder disks. */
#ifndef ZORV_STOREKIT_H
#define ZORV_STOREKIT_H

#include <stddef.h>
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
/* preSeconds matters only while no file is being recorded: above 0, the frame
 * is kept in the pre-record buffer (8 MiB; frames of a third of it or more are
 * dropped) with those of the last preSeconds whole seconds before it by time
 * stamp, older ones being dropped, for an OpenFile in mode 1 to write first;
 * 0 or below, a frame that comes while not recording is dropped. While
 * recording it is not looked at. */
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

/* Recorder-disk search. SetDir names the disk's root directory (ending with
 * '/'; 255 characters at most); Search loads the disk's geometry and lists the
 * recordings of one channel (0xFF: all) whose start lies in the date window
 * and, on each of its days, in the time-of-day window (hours and minutes,
 * both ends included). *size is the count of results x 368 bytes; the results
 * lie in one process-wide buffer (at most 1391 of them), valid until the next
 * search of any caller. Searches must not overlap each other nor the opens
 * and reads of recorder-disk readers. -1 when the disk cannot be read, -980
 * for a null argument. */
#pragma pack(push, 1)
typedef struct ZORV_SEARCH_TIME {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t spare; /* passed on unread */
} ZORV_SEARCH_TIME;

typedef struct ZORV_SEARCH_COND {
  uint8_t reserved0[8];
  uint8_t channel; /* 0xFF: every channel */
  uint8_t reserved9[3];
  ZORV_SEARCH_TIME start;
  ZORV_SEARCH_TIME end;
  char text[32]; /* only logged */
} ZORV_SEARCH_COND;

typedef struct ZORV_SEARCH_RESULT {
  uint32_t magic;    /* 0x0FFEABCD */
  uint8_t typeMask;  /* of the recording's rec entry */
  uint8_t channel;
  char address[30];  /* network address of the recording device */
  char device[32];   /* "ZORVNVS" */
  char media[32];    /* "video" */
  uint8_t time[4];   /* hour, minute, second and the entry's fourth time byte */
  char extension[4]; /* "264" */
  char name[260];    /* the record name to open with a non-zero reader kind */
} ZORV_SEARCH_RESULT;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZORV_SEARCH_TIME) == 8);
static_assert(sizeof(ZORV_SEARCH_COND) == 60);
static_assert(offsetof(ZORV_SEARCH_COND, channel) == 8);
static_assert(offsetof(ZORV_SEARCH_COND, start) == 12);
static_assert(offsetof(ZORV_SEARCH_COND, end) == 20);
static_assert(offsetof(ZORV_SEARCH_COND, text) == 28);
static_assert(sizeof(ZORV_SEARCH_RESULT) == 368);
static_assert(offsetof(ZORV_SEARCH_RESULT, address) == 6);
static_assert(offsetof(ZORV_SEARCH_RESULT, device) == 36);
static_assert(offsetof(ZORV_SEARCH_RESULT, media) == 68);
static_assert(offsetof(ZORV_SEARCH_RESULT, time) == 100);
static_assert(offsetof(ZORV_SEARCH_RESULT, extension) == 104);
static_assert(offsetof(ZORV_SEARCH_RESULT, name) == 108);
#endif

#define ZORV_SEARCH_RESULT_MAGIC 0x0FFEABCDu
#define ZORV_SEARCH_MAX_RESULTS 1391

ZORV_STOREKIT_API int ZORV_SearchDevFile_SetDir(const char* root);
ZORV_STOREKIT_API int ZORV_SearchDevFile_Search(const ZORV_SEARCH_COND* cond,
                                                ZORV_SEARCH_RESULT** entries, int32_t* size);

ZORV_EXTERN_C_END

#endif
