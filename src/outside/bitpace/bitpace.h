/* bitpace: the rate control that the driver's encoder scheduler calls for each
 * stream. The driver owns one ZORV_RATE_STATE per channel and stream and hands
 * its address to every call; bitpace keeps its controller in the words the
 * driver does not use. Everything here is integer arithmetic and allocates
 * nothing, so it can run at dispatch level.
 *
 * Per picture the driver sets pictureKind and intervalMs (and channel for a
 * main stream), calls an update and takes the picture's QP from qp; after the
 * encode it reports the bits produced. The controller is a leaky bucket that
 * drains at the bit rate over the measured intervals: each picture gets a share
 * of the bit rate (an I picture more, by the measured cost of I against P
 * pictures), corrected by how far the bucket is from where the plan puts it,
 * and the QP that the picture's cost model gives for that share is approached
 * in bounded steps. */
#ifndef BITPACE_H
#define BITPACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORV_RATE_STATE_WORDS 94
#define ZORV_RATE_CONTROLLER_WORDS 87

#pragma pack(push, 1)
typedef struct ZORV_RATE_STATE {
  uint32_t controller[ZORV_RATE_CONTROLLER_WORDS]; /* words 0-86: bitpace's own */
  uint32_t pictureKind;                            /* 87: 0 I picture, 1 P picture; the driver's */
  uint32_t frameNum;                               /* 88: frame_num of the next picture; the driver's */
  uint32_t qp;               /* 89: the initial QP from the driver, then each update's QP (0-51) */
  uint32_t controllerTail[2]; /* 90-91: bitpace's own (unused) */
  uint32_t channel;           /* 92: the driver's */
  uint32_t intervalMs;        /* 93: ms since the stream's previous picture started; the driver's */
} ZORV_RATE_STATE;
#pragma pack(pop)

enum {
  ZORV_RC_PICTURE_I = 0,
  ZORV_RC_PICTURE_P = 1,
  ZORV_RC_MAX_QP = 51,
  ZORV_RC_DEFAULT_BUFFER_MS = 1000, /* the standard mode's bucket: one second of the bit rate */
  ZORV_RC_MIN_BUFFER_MS = 100,
  ZORV_RC_MAX_BUFFER_MS = 10000
};

/* Every call returns 0, or -1 for a null state or (updates) a state that was
 * never initialised, which is then left as it is. */

/* Standard mode: starts a stream's rate control afresh for a width x height
 * picture at bitRate bit/s and frameRate pictures a second, one I picture every
 * gopLength pictures (0 counts as 1). The driver's words are not touched: it
 * sets qp to the initial QP afterwards, and the first picture is coded with it. */
int ZORV_rc_init(ZORV_RATE_STATE* state, uint32_t width, uint32_t height, uint32_t bitRate,
                 uint32_t frameRate, uint32_t gopLength);

/* Extended mode: the same with a bucket of bufferMs milliseconds of the bit rate
 * (0 for the default, otherwise clamped to 100-10000): a small bucket holds the
 * rate tighter from picture to picture, a large one keeps the QP steadier. */
int ZORV_rc_init_ext(ZORV_RATE_STATE* state, uint32_t width, uint32_t height, uint32_t bitRate,
                     uint32_t frameRate, uint32_t gopLength, uint32_t bufferMs);

/* Before each picture: reads pictureKind, intervalMs and qp (the last QP) and
 * writes the picture's QP into qp. The two forms differ only in the mode their
 * state was initialised in. */
int ZORV264_update_rc(ZORV_RATE_STATE* state);
int ZORV264_update_rc_ext(ZORV_RATE_STATE* state);

/* After each picture: the bits the encoder produced and its two statistics
 * (accepted, not used by this controller). */
int ZORV264_update_rc_para(ZORV_RATE_STATE* state, uint32_t bits, uint32_t statisticA,
                           uint32_t statisticB);
int ZORV264_update_rc_para_ext(ZORV_RATE_STATE* state, uint32_t bits, uint32_t statisticA,
                               uint32_t statisticB);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(ZORV_RATE_STATE) == 376, "the rate state is 94 words");
static_assert(offsetof(ZORV_RATE_STATE, pictureKind) == 87 * 4);
static_assert(offsetof(ZORV_RATE_STATE, frameNum) == 88 * 4);
static_assert(offsetof(ZORV_RATE_STATE, qp) == 89 * 4);
static_assert(offsetof(ZORV_RATE_STATE, channel) == 92 * 4);
static_assert(offsetof(ZORV_RATE_STATE, intervalMs) == 93 * 4);
#endif

#endif
