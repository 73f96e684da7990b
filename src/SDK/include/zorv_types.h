/* Records that cross the libraries' exports. */
#ifndef ZORV_TYPES_H
#define ZORV_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A decoded picture: one contiguous I420 buffer (Y, U, V), stride = width. */
typedef struct ZORV_VIDEO_PICTURE {
  uint32_t format; /* 0: planar 4:2:0 */
  uint16_t width;
  uint16_t height;
  uint32_t size; /* width * height * 3 / 2 */
  uint8_t* data;
} ZORV_VIDEO_PICTURE;

typedef struct ZORV_AUDIO_FRAME {
  uint32_t sampleRate;
  uint8_t channels;
  uint8_t bitsPerSample;
  uint16_t codecId;
  uint32_t length; /* bytes */
  uint8_t* data;
} ZORV_AUDIO_FRAME;

/* The description of one MV frame (rule definition or rule event). */
typedef struct ZORV_MV_INFO {
  uint32_t timeStamp;
  uint32_t type; /* the record type in the low byte */
  uint32_t dataLength;
  uint8_t* data;
} ZORV_MV_INFO;

typedef struct ZORV_FILE_INFO {
  uint32_t duration; /* ms */
  uint32_t firstTimeStamp;
  uint32_t lastTimeStamp;
  uint32_t totalBytes; /* low 32 bits */
  uint32_t longestPRun; /* longest run of non-key records between two key pictures */
} ZORV_FILE_INFO;

typedef struct ZORV_TIME_SEG {
  uint32_t start; /* ms */
  uint32_t end;
} ZORV_TIME_SEG;

typedef struct ZORV_FAST_SEARCH {
  int32_t areaBit; /* -1: no area filter */
  int32_t value1;
  int32_t value2;
} ZORV_FAST_SEARCH;

#ifdef __cplusplus
}
#endif

#endif
