/* The JPEG library: baseline JPEG encoding of 24-bit blue, green, red rows into
 * a caller's memory buffer, and reading of a JPEG in memory (its parameters,
 * then the whole picture as rows of the caller's pixel layout).
 *
 * Every call works on one JpegPictureRecord that the caller owns: fill it with
 * JpegInitProperties, describe the picture side (pixels) and the JPEG side,
 * call JpegWriteImage or JpegReadImage, and end with JpegFreeProperties,
 * whatever the results were. Each call returns JPEG_OK (0) or a non-zero
 * JPEG_ERR_* code. A damaged JPEG or any other library error ends only the
 * call: nothing here ends the process or prints. */
#ifndef ZORV_JPEG_PICTURE_H
#define ZORV_JPEG_PICTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum JpegColor {
  JPEG_COLOR_OTHER = 0, /* no conversion: the components as they are stored */
  JPEG_COLOR_GREY = 1,  /* one component */
  JPEG_COLOR_YCBCR = 2, /* the JPEG side of a colour picture */
  JPEG_COLOR_BGR = 3    /* the pixel side: blue, green, red bytes a pixel */
} JpegColor;

typedef enum JpegSubsampling {
  JPEG_SUBSAMPLE_NONE = 0, /* 4:4:4 */
  JPEG_SUBSAMPLE_420 = 1   /* chroma halved both ways */
} JpegSubsampling;

typedef enum JpegIoMode {
  JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY = 1,
  JPEG_READ_PARAMS_FROM_MEMORY = 2,
  JPEG_READ_WHOLE_IMAGE_FROM_MEMORY = 3
} JpegIoMode;

enum {
  JPEG_OK = 0,
  JPEG_ERR_ARGUMENT = 1,     /* a field the call needs is missing or out of range */
  JPEG_ERR_NOT_READY = 2,    /* the record was not made by JpegInitProperties */
  JPEG_ERR_NO_MEMORY = 3,
  JPEG_ERR_BUFFER_FULL = 4,  /* the JPEG does not fit the output buffer */
  JPEG_ERR_DATA = 5,         /* the JPEG data is damaged or of a kind not read */
  JPEG_ERR_MISMATCH = 6      /* the pixel side does not fit the JPEG being read */
};

typedef struct JpegSession JpegSession; /* what the library holds for a record */

typedef struct JpegPictureRecord {
  /* The picture side: rows top row first, each of width x channels bytes
   * followed by rowPadding bytes. Input of a write, output of a read. */
  uint8_t* pixels;
  uint32_t pixelWidth;
  uint32_t pixelHeight;
  uint32_t pixelChannels;
  uint32_t rowPadding;
  JpegColor pixelColor;
  JpegSubsampling pixelSubsampling; /* pixels are never subsampled: NONE */

  /* The JPEG side. A write fills jpegBuffer (jpegBufferSize bytes) and sets
   * jpegSize to the bytes produced; a read takes jpegSize bytes at jpegBuffer,
   * and its parameter mode sets width, height, channels and colour. */
  const char* jpegFile; /* files are not supported: null */
  uint8_t* jpegBuffer;
  uint32_t jpegBufferSize;
  uint32_t jpegSize;
  uint32_t jpegWidth;
  uint32_t jpegHeight;
  uint32_t jpegChannels;
  JpegColor jpegColor;
  JpegSubsampling jpegSubsampling;
  uint32_t quality; /* 1 to 100 */

  JpegSession* session;
} JpegPictureRecord;

/* The defaults: 3-channel blue, green, red pixels; a 3-component YCbCr 4:2:0
 * JPEG at quality 75; no buffers. JPEG_ERR_NO_MEMORY when the library's state
 * cannot be made. */
int JpegInitProperties(JpegPictureRecord* record);

/* JPEG_WRITE_WHOLE_IMAGE_TO_MEMORY: encodes the pixels (3-channel BGR) as a
 * baseline JPEG of the record's quality and subsampling into jpegBuffer.
 * JPEG_ERR_BUFFER_FULL when it does not fit (jpegSize is then 0). */
int JpegWriteImage(JpegPictureRecord* record, JpegIoMode mode);

/* JPEG_READ_PARAMS_FROM_MEMORY: reads the JPEG's header: width, height,
 * component count, and as colour GREY for one component, YCBCR for three and
 * OTHER for any other count.
 * JPEG_READ_WHOLE_IMAGE_FROM_MEMORY: decodes the picture into the pixels,
 * converting from the record's jpegColor to its pixelColor (GREY or YCBCR to
 * BGR; OTHER to OTHER copies the components). The pixel side's width and
 * height must be the JPEG's and its channels what the conversion gives, else
 * JPEG_ERR_MISMATCH before anything is written. A picture whose data ends
 * early is decoded as far as it goes (the rest grey) and succeeds. */
int JpegReadImage(JpegPictureRecord* record, JpegIoMode mode);

/* Releases what the library holds for the record; the record may be filled
 * again by JpegInitProperties. A record already freed is left alone. */
int JpegFreeProperties(JpegPictureRecord* record);

#ifdef __cplusplus
}
#endif

#endif
