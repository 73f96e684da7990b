#include "video_decoder.h"

#include <limits>
#include <new>

#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace zorv {
namespace {

constexpr std::align_val_t kBufferAlignment{16};

// A size report that no buffer can be made for: an empty picture, a side that
// does not fit the picture record, or a picture size beyond 32 bits.
bool IsUsableSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  if (width > std::numeric_limits<uint16_t>::max() || height > std::numeric_limits<uint16_t>::max()) {
    return false;
  }
  return uint64_t{width} * height * 3 / 2 <= std::numeric_limits<uint32_t>::max();
}

bool HasBuffers(const NalePicture& p) { return p.y != nullptr; }

}  // namespace

VideoDecoder::~VideoDecoder() {
  if (engine_ != nullptr) ops_.close(engine_);
  FreeBuffers();
}

int VideoDecoder::Decode(const uint8_t* frame, int32_t length, ZORV_VIDEO_PICTURE* picture) {
  if (frame == nullptr || length <= 0 || picture == nullptr) return ZORV_ERR_INVALID_ARG;
  *picture = ZORV_VIDEO_PICTURE{};
  const size_t n = static_cast<size_t>(length);
  if (!ZORV_FRAME_HEADER::HasMagic(frame, n)) return ZORV_ERR_INVALID_ARG;
  if (engine_ == nullptr && !OpenEngine()) return ZORV_ERR_GENERAL;

  NalePicture& current = pictures_[pictureCount_ & 1];
  NalePicture& reference = pictures_[1 - (pictureCount_ & 1)];
  bool complete = false;
  bool failed = false;
  WalkRecords(frame, n, [&](const NalRecord& rec) {
    failed = !DecodeRecord(rec.payload, rec.length, current, reference, complete);
    return !failed && !complete;
  });
  if (!complete) return ZORV_ERR_GENERAL;

  ++pictureCount_;
  picture->format = 0;
  picture->width = width_;
  picture->height = height_;
  picture->size = static_cast<uint32_t>(uint64_t{width_} * height_ * 3 / 2);  // fits: IsUsableSize
  picture->data = current.y;
  return ZORV_OK;
}

bool VideoDecoder::OpenEngine() {
  engine_ = ops_.open(0, 0);
  if (engine_ == nullptr) return false;  // tried again on the next decode
  ops_.setDecodeFlag(engine_, 0);
  pictureCount_ = 0;
  return true;
}

// Hands one record's payload to nalengine. False ends the decode with -1.
bool VideoDecoder::DecodeRecord(const uint8_t* unit, uint32_t length, NalePicture& current,
                                NalePicture& reference, bool& complete) {
  int result = ops_.decodeOneNal(engine_, unit, length, &current, &reference);
  if (current.state == NALE_STATE_NEW_SIZE && !TakeSizeReport(current)) return false;
  if (result == NALE_CALL_AGAIN) {
    // nalengine is never asked to write into missing buffers.
    if (!HasBuffers(current)) return true;
    result = ops_.decodeOneNal(engine_, unit, length, &current, &reference);
    if (result == NALE_CALL_AGAIN) return true;  // a second 1 counts as not complete
  }
  if (result != NALE_PICTURE_DONE) return true;
  // A picture without buffers would be reported as a success with no data.
  if (!HasBuffers(current)) return false;
  complete = true;
  return true;
}

// A new area replaces both buffers; an unchanged one keeps them and their
// contents, even when width and height swapped. A report that no buffer can
// be made for leaves none, so that the next good report allocates again.
bool VideoDecoder::TakeSizeReport(const NalePicture& current) {
  if (!IsUsableSize(current.width, current.height)) {
    FreeBuffers();
    return false;
  }
  width_ = static_cast<uint16_t>(current.width);
  height_ = static_cast<uint16_t>(current.height);
  const uint32_t area = current.width * current.height;
  if (area == area_) return true;
  FreeBuffers();
  return AllocateBuffers(area);
}

bool VideoDecoder::AllocateBuffers(uint32_t area) {
  const size_t bytes = BufferBytes(area);
  for (NalePicture& p : pictures_) {
    uint8_t* block = static_cast<uint8_t*>(::operator new(bytes, kBufferAlignment, std::nothrow));
    if (block == nullptr) {
      FreeBuffers();
      return false;
    }
    p.y = block;
    p.u = block + area;
    p.v = p.u + area / 4;
  }
  area_ = area;
  return true;
}

void VideoDecoder::FreeBuffers() {
  for (NalePicture& p : pictures_) {
    if (p.y != nullptr) ::operator delete(p.y, kBufferAlignment);
    p.y = p.u = p.v = nullptr;
  }
  area_ = 0;
}

}  // namespace zorv
