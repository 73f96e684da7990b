/* The frame container: a 24-byte header, then NAL records (4-byte head + payload). */
#ifndef ZORV_FRAME_H
#define ZORV_FRAME_H

#include <stddef.h>
#include <stdint.h>

#define ZORV_FRAME_MAGIC 0x71010000u /* bytes 00 00 01 71 */
#define ZORV_FRAME_HEADER_SIZE 24u
#define ZORV_NAL_HEADER_SIZE 4u
#define ZORV_NAL_MAX_PAYLOAD 0xFFFFFFu

/* Frame kinds (u16 at offset 4). */
enum {
  ZORV_KIND_AUDIO = 0x01,
  ZORV_KIND_VIDEO_KEY = 0x21,     /* first video stream */
  ZORV_KIND_VIDEO_NONKEY = 0x22,
  ZORV_KIND_VIDEO_THIRD = 0x23,
  ZORV_KIND_VIDEO2_KEY = 0x31,    /* second video stream */
  ZORV_KIND_VIDEO2_NONKEY = 0x32,
  ZORV_KIND_VIDEO2_THIRD = 0x33,
  ZORV_KIND_MV = 0x50             /* rule definition or rule event */
};

/* Record types (low byte of a NAL record head). */
enum {
  ZORV_REC_LEAD0 = 0xA0,          /* lead records of a key frame (parameter sets) */
  ZORV_REC_LEAD1 = 0xA1,
  ZORV_REC_KEY_PICTURE = 0xB1,
  ZORV_REC_THIRD_PICTURE = 0xB3,
  ZORV_REC_PICTURE = 0xB5,        /* non-key picture */
  ZORV_REC_PICTURE_ALT = 0xB6,    /* non-key picture as a recorder disk stores it */
  ZORV_REC_AUDIO_FIRST = 0xC0,    /* audio record: type = codec id 192..196 */
  ZORV_REC_AUDIO_LAST = 0xC4,
  ZORV_REC_RULE_BASE = 0x50,      /* 0x50 + k: rule definition of rule kind k (1..15) */
  ZORV_REC_EVENT_BASE = 0x60      /* 0x60 + k: rule event of rule kind k */
};

/* Private unit types inside record payloads (H.264 leaves 24..31 unspecified). */
enum {
  ZORV_UNIT_PICTURE = 24,
  ZORV_UNIT_AUDIO = 26,
  ZORV_UNIT_MOTION = 27,
  ZORV_PICTURE_JPEG = 0x80,       /* picture unit subtypes */
  ZORV_PICTURE_BMP = 0x81
};

/* Audio codec ids. */
enum {
  ZORV_CODEC_PCM16 = 192,
  ZORV_CODEC_G711A = 193,
  ZORV_CODEC_G711U = 194,
  ZORV_CODEC_G726 = 195,
  ZORV_CODEC_IMA_ADPCM = 196
};

#pragma pack(push, 1)
typedef struct ZORV_FRAME_HEADER {
  uint32_t magic;
  uint16_t kind;
  uint16_t headerLength; /* written as 24; readers start their walk here */
  uint32_t bodyLength;   /* sum over the records of 4 + payload length */
  uint32_t timeStamp;    /* ms */
  uint32_t codec;        /* informational only */
  uint32_t reserved;

#ifdef __cplusplus
  /* The validity test of a frame: its first four bytes are 00 00 01 71. Reads
   * nothing when fewer than four bytes are there. */
  static bool HasMagic(const void* frame, size_t length);
#endif
} ZORV_FRAME_HEADER;

typedef struct ZORV_NAL_HEADER {
  uint32_t word; /* bits 0-7 record type, bits 8-31 payload length */
} ZORV_NAL_HEADER;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZORV_FRAME_HEADER) == 24, "frame header is 24 bytes");
static_assert(offsetof(ZORV_FRAME_HEADER, kind) == 4);
static_assert(offsetof(ZORV_FRAME_HEADER, headerLength) == 6);
static_assert(offsetof(ZORV_FRAME_HEADER, bodyLength) == 8);
static_assert(offsetof(ZORV_FRAME_HEADER, timeStamp) == 12);
static_assert(offsetof(ZORV_FRAME_HEADER, codec) == 16);
static_assert(offsetof(ZORV_FRAME_HEADER, reserved) == 20);
static_assert(sizeof(ZORV_NAL_HEADER) == 4, "record head is 4 bytes");

#include "zorv_le.h"

inline bool ZORV_FRAME_HEADER::HasMagic(const void* frame, size_t length) {
  return frame != nullptr && length >= 4 &&
         zorv::LoadLE32(static_cast<const uint8_t*>(frame)) == ZORV_FRAME_MAGIC;
}
#endif

#endif
