// The C entry points of nalengine over NaleDecoder. Nothing here throws.
#include "nalengine.h"

#include <cstddef>

#include "nale_decoder.h"

using nale::NaleDecoder;

// The record's fields in their order: three u32 words, then the plane pointers.
static_assert(offsetof(NalePicture, width) == 0);
static_assert(offsetof(NalePicture, height) == 4);
static_assert(offsetof(NalePicture, state) == 8);
static_assert(offsetof(NalePicture, y) == (sizeof(void*) == 4 ? 12 : 16));
static_assert(offsetof(NalePicture, u) == offsetof(NalePicture, y) + sizeof(void*));
static_assert(offsetof(NalePicture, v) == offsetof(NalePicture, u) + sizeof(void*));

extern "C" {

void* naleOpen(int32_t, int32_t) { return NaleDecoder::Create(); }

int naleSetDecodeFlag(void* handle, int32_t flag) {
  return handle != nullptr && flag == 0 ? 0 : NALE_FAILED;
}

int naleDecodeOneNal(void* handle, const uint8_t* unit, uint32_t unitLength, NalePicture* current,
                     NalePicture*) {
  if (handle == nullptr || current == nullptr) return NALE_FAILED;
  return static_cast<NaleDecoder*>(handle)->DecodeOneNal(unit, unitLength, *current);
}

void naleClose(void* handle) { delete static_cast<NaleDecoder*>(handle); }

}  // extern "C"
