/* The block of a detection rule, the data of a rule frame: the rule's kind, its
 * event window and its geometry, regions (closed polygons) or lines.
 * Coordinates are values of the device's 704 x 576 grid. Little-endian; read
 * it from bytes with the field offsets below, never by casting a buffer. */
#ifndef ZORV_RULE_BLOCK_H
#define ZORV_RULE_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#define ZORV_RULE_BLOCK_SIZE 2056u
#define ZORV_RULE_MAX_REGIONS 30u
#define ZORV_RULE_MAX_CORNERS 15u /* after the first corner */
#define ZORV_RULE_MAX_LINES 204u
/* A rule frame: frame header, record head, the 6-byte unit prefix, the block. */
#define ZORV_RULE_DATA_OFFSET 34u
#define ZORV_RULE_FRAME_SIZE (ZORV_RULE_DATA_OFFSET + ZORV_RULE_BLOCK_SIZE)

/* Rule kinds (byte 2): the rule record type is 0x50 + kind, its events' 0x60 + kind. */
#define ZORV_RULE_REGIONS 1
#define ZORV_RULE_LINES 2

#pragma pack(push, 1)
typedef struct ZORV_RULE_POINT {
  int16_t x;
  int16_t y;
} ZORV_RULE_POINT;

/* A closed polygon through first, corner[0..corners-1] and back to first;
 * corners 0 marks an empty region. */
typedef struct ZORV_RULE_REGION {
  int32_t corners;
  ZORV_RULE_POINT first;
  ZORV_RULE_POINT corner[ZORV_RULE_MAX_CORNERS];
} ZORV_RULE_REGION;

typedef struct ZORV_RULE_LINE {
  int16_t spare; /* passed on unchanged */
  ZORV_RULE_POINT from;
  ZORV_RULE_POINT to;
} ZORV_RULE_LINE;

typedef struct ZORV_RULE_BLOCK {
  uint8_t spare0[2]; /* passed on unchanged */
  uint8_t kind;
  uint8_t spare3;
  uint32_t eventWindow; /* ms an event covers after its time stamp */
  union {
    struct {
      int32_t count;
      ZORV_RULE_REGION region[ZORV_RULE_MAX_REGIONS];
    } regions;
    struct {
      uint16_t count;
      ZORV_RULE_LINE line[ZORV_RULE_MAX_LINES];
    } lines;
    uint8_t bytes[ZORV_RULE_BLOCK_SIZE - 8];
  } geometry;
} ZORV_RULE_BLOCK;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZORV_RULE_POINT) == 4);
static_assert(sizeof(ZORV_RULE_REGION) == 68);
static_assert(offsetof(ZORV_RULE_REGION, first) == 4);
static_assert(offsetof(ZORV_RULE_REGION, corner) == 8);
static_assert(sizeof(ZORV_RULE_LINE) == 10);
static_assert(offsetof(ZORV_RULE_LINE, from) == 2);
static_assert(offsetof(ZORV_RULE_LINE, to) == 6);
static_assert(sizeof(ZORV_RULE_BLOCK) == ZORV_RULE_BLOCK_SIZE, "a rule block is 2056 bytes");
static_assert(offsetof(ZORV_RULE_BLOCK, kind) == 2);
static_assert(offsetof(ZORV_RULE_BLOCK, eventWindow) == 4);
static_assert(offsetof(ZORV_RULE_BLOCK, geometry) == 8);
static_assert(offsetof(ZORV_RULE_BLOCK, geometry.regions.region) == 12);
static_assert(offsetof(ZORV_RULE_BLOCK, geometry.lines.line) == 10);
static_assert(12 + 68 * ZORV_RULE_MAX_REGIONS <= ZORV_RULE_BLOCK_SIZE);
static_assert(10 + 10 * ZORV_RULE_MAX_LINES <= ZORV_RULE_BLOCK_SIZE);
static_assert(ZORV_RULE_FRAME_SIZE == 2090, "a rule frame is 2090 bytes");
#endif

#endif
