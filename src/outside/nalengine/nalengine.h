/* nalengine: the H.264 decoder that the video decoder drives one NAL unit at a
 * time, into picture buffers that the caller provides. */
#ifndef NALENGINE_H
#define NALENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One picture as nalengine and its caller exchange it. nalengine writes width,
 * height and state; the caller owns and sets the three plane pointers. */
typedef struct NalePicture {
  uint32_t width;  /* pixels */
  uint32_t height; /* lines */
  uint32_t state;  /* NALE_STATE_NEW_SIZE: provide buffers of this size and call again */
  uint8_t* y;      /* width x height, rows packed */
  uint8_t* u;      /* width/2 x height/2, rows packed */
  uint8_t* v;
} NalePicture;

enum {
  NALE_STATE_NONE = 0,
  NALE_STATE_NEW_SIZE = 1
};

/* Results of naleDecodeOneNal. Every other value means: the unit is consumed
 * and no picture is complete. */
enum {
  NALE_PICTURE_DONE = 0, /* a picture is complete in current */
  NALE_CALL_AGAIN = 1,   /* call again at once with the same unit and records */
  NALE_CONSUMED = 2,     /* the unit is consumed, no picture yet */
  NALE_FAILED = -1       /* null handle or records, or a picture that could not be written */
};

/* Opens a decoder. Both arguments are reserved: pass 0. Null on failure. */
void* naleOpen(int32_t reserved0, int32_t reserved1);

/* 0 is the only flag: pictures are output in display order, each as soon as
 * the stream's reorder depth allows (at once for a stream without B pictures).
 * Returns 0, or NALE_FAILED for a null handle or any other flag. */
int naleSetDecodeFlag(void* handle, int32_t flag);

/* Decodes one NAL unit, with or without its start code (or several, each
 * behind its start code). A picture coded as several slices is complete with
 * its last slice; a picture held for reordering comes out with a later unit,
 * and the stream's last held pictures never come. Before the first
 * picture of a new size it reports that size in current with state
 * NALE_STATE_NEW_SIZE and answers NALE_CALL_AGAIN; the repeated call writes the
 * planes. Pictures of a known size are written at once. The decoder keeps its
 * own reference pictures, so reference is accepted and not read. */
int naleDecodeOneNal(void* handle, const uint8_t* unit, uint32_t unitLength, NalePicture* current,
                     NalePicture* reference);

void naleClose(void* handle);

#ifdef __cplusplus
}
#endif

#endif
