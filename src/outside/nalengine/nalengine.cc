// The C entry points of nalengine over NaleDecoder. Nothing here throws.
#include "nalengine.h"

#include "nale_decoder.h"

using nale::NaleDecoder;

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
