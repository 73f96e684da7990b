// Reads MV frames and picture units back out of frames. Both point into the
// caller's frame and keep no state.
#include "ZORV_MediaKit.h"
#include "zorv_frame_walk.h"

namespace {

constexpr uint32_t kMvDataOffset = 34;     // header, record head, 6-byte unit prefix
constexpr uint32_t kMvPrefixSize = 6;      // 00 00 00 01 1B type
constexpr int32_t kSmallestPictureFrame = 32;

}  // namespace

extern "C" {

int ZORV_PickMV(const uint8_t* frame, uint32_t length, ZORV_MV_INFO* info) {
  if (info == nullptr || frame == nullptr || length < kMvDataOffset) return ZORV_ERR_GENERAL;
  *info = ZORV_MV_INFO{};
  // The data range comes from the first record head: it must hold the unit
  // prefix and lie within the frame, or the frame is refused with info zero.
  const uint32_t payload = zorv::LoadLE32(frame + 24) >> 8;
  if (payload < kMvPrefixSize || payload > length - 28) return ZORV_ERR_GENERAL;
  info->timeStamp = zorv::LoadLE32(frame + 12);
  info->type = frame[24];
  info->dataLength = payload - kMvPrefixSize;
  info->data = const_cast<uint8_t*>(frame + kMvDataOffset);
  return ZORV_OK;
}

int ZORV_PickPIC(const uint8_t* frame, int32_t length, uint8_t** data, uint32_t* size) {
  if (data == nullptr || size == nullptr) return ZORV_ERR_INVALID_ARG;
  *data = nullptr;
  *size = 0;
  if (frame == nullptr || length <= kSmallestPictureFrame) return ZORV_ERR_GENERAL;
  const size_t n = static_cast<size_t>(length);
  if (!ZORV_FRAME_HEADER::HasMagic(frame, n)) return ZORV_ERR_INVALID_ARG;
  if (!zorv::FrameFits(frame, n)) return ZORV_ERR_GENERAL;

  zorv::PrivateUnit unit{};
  const zorv::WalkEnd end = zorv::WalkRecords(frame, n, [&](const zorv::NalRecord& rec) {
    return !zorv::FindPrivateUnit(rec.payload, rec.length, ZORV_UNIT_PICTURE, unit);
  });
  if (end != zorv::WalkEnd::kStopped) return ZORV_ERR_GENERAL;
  *data = const_cast<uint8_t*>(unit.data);
  *size = static_cast<uint32_t>(unit.length);
  return ZORV_OK;
}

}  // extern "C"
