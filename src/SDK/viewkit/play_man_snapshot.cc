// PlayMan::CaptureOnePicture: the last decoded picture as a BMP or JPEG file
// image. The picture is read under the decode lock, so that the video thread
// cannot replace it meanwhile; the header and the encoding follow without it.
#include "play_man.h"
#include "zorv_errors.h"

int32_t PlayMan::CaptureOnePicture(uint8_t** buffer, uint32_t* length, uint32_t format) {
  if (buffer == nullptr || length == nullptr) return ZORV_ERR_INVALID_ARG;
  ZORVAutoLock turn(snapshot_.lock());
  ZORVAutoLock decode(&decodeLock_);
  *buffer = nullptr;
  *length = 0;
  const ZORV_VIDEO_PICTURE picture = picture_;
  const uint32_t w = picture.width;
  const uint32_t h = picture.height;
  if (w == 0 || h == 0 || picture.size == 0 || picture.data == nullptr ||
      picture.size < uint64_t{w} * h * 3 / 2) {
    return ZORV_ERR_GENERAL;
  }
  uint8_t* pixels = snapshot_.PixelsFor(w, h);
  if (pixels == nullptr) return ZORV_ERR_NO_MEMORY;
  const int32_t converted = VideoRender::PictureToBgr24(&picture, pixels);
  if (converted != ZORV_OK) return converted;
  decode.Unlock();
  switch (format) {
    case 0:
      return snapshot_.FinishBmp(w, h, buffer, length);
    case 1:
      return snapshot_.EncodeJpeg(w, h, buffer, length);
    default:
      return ZORV_ERR_GENERAL;
  }
}
