// VideoRender::PictureToBgr24: a decoded picture as the rows of a snapshot.
#include "colour_conversion.h"
#include "video_render.h"
#include "zorv_errors.h"

// Only format 0 is converted: Y, then U, then V, back to back. For 640×480, U starts at byte
// 307200 and V at 384000, and the output rows are w*3 bytes.
int32_t VideoRender::PictureToBgr24(const ZORV_VIDEO_PICTURE* picture, uint8_t* destination) {
  if (picture->format != 0) return ZORV_ERR_GENERAL;
  const uint32_t w = picture->width;
  const uint32_t h = picture->height;
  const uint8_t* y = picture->data;
  const uint8_t* u = y + size_t{w} * h;
  const uint8_t* v = y + size_t{w} * h * 5 / 4;
  Yuv420ToRgb24(destination, static_cast<int32_t>(w * 3), y, u, v, w, w / 2, w, h);
  return ZORV_OK;
}
