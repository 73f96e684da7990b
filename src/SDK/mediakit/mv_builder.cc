// Builds MV frames (rule definitions and rule events) from a description.
#include <cstring>
#include <new>

#include "ZORV_MediaKit.h"
#include "zorv_frame_walk.h"

namespace {

// The object behind a ZORV_CreateMV_Init handle: one frame buffer, rebuilt by
// every ZORV_CreateMV_Create.
struct MvBuilder {
  // The buffer holds the 34-byte prefix and up to 20446 bytes of data.
  static constexpr uint32_t kBufferSize = 20480;
  // Frame and NAL headers take 28 bytes, which is why the 6-byte unit prefix is copied to offset
  // 28.
  static constexpr uint32_t kPrefixSize = ZORV_FRAME_HEADER_SIZE + ZORV_NAL_HEADER_SIZE + 6;
  static constexpr uint32_t kMaxData = kBufferSize - kPrefixSize;
  uint8_t buffer[kBufferSize];
};

static_assert(MvBuilder::kPrefixSize == 34);
static_assert(MvBuilder::kMaxData == 20446);

}  // namespace

extern "C" {

int ZORV_CreateMV_Init(void** handle) {
  if (handle == nullptr) return ZORV_ERR_INVALID_ARG;
  MvBuilder* builder = new (std::nothrow) MvBuilder;
  if (builder == nullptr) return ZORV_ERR_GENERAL;
  *handle = builder;
  return ZORV_OK;
}

// The returned frame points into the handle's own buffer, so it stays valid only until the next
// Create on that handle or its Release.
int ZORV_CreateMV_Create(void* handle, const ZORV_MV_INFO* info, uint8_t** frame, uint32_t* length) {
  if (handle == nullptr) return ZORV_ERR_GENERAL;
  if (frame == nullptr || length == nullptr) return ZORV_ERR_INVALID_ARG;
  *frame = nullptr;
  *length = 0;
  // This limit keeps the prefix and the data within the 20480-byte buffer.
  if (info == nullptr || info->data == nullptr || info->dataLength > MvBuilder::kMaxData) {
    return ZORV_ERR_GENERAL;
  }
  auto* builder = static_cast<MvBuilder*>(handle);
  uint8_t* out = builder->buffer;
  const uint32_t d = info->dataLength;
  const uint8_t type = static_cast<uint8_t>(info->type & 0xFF);

  // Example: with d = 100 the frame header holds 110, the NAL header 106, and the returned length
  // is 134.
  zorv::StoreFrameHeader(out, zorv::MakeFrameHeader(ZORV_KIND_MV, d + 10, info->timeStamp));
  zorv::StoreNalHeader(out + ZORV_FRAME_HEADER_SIZE, type, d + 6);
  const uint8_t prefix[6] = {0x00, 0x00, 0x00, 0x01, 0x1B, type};
  std::memcpy(out + 28, prefix, sizeof prefix);
  std::memmove(out + MvBuilder::kPrefixSize, info->data, d);  // data may lie in the buffer itself

  *frame = out;
  *length = d + MvBuilder::kPrefixSize;
  return ZORV_OK;
}

// A null handle is deleted as a no-op and still returns 0.
int ZORV_CreateMV_Release(void* handle) {
  delete static_cast<MvBuilder*>(handle);
  return ZORV_OK;
}

}  // extern "C"
