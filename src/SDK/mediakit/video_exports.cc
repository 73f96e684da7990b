// The video decoder's exports over VideoDecoder and the real nalengine.
#include <new>

#include "ZORV_MediaKit.h"
#include "video_decoder.h"

using zorv::VideoDecoder;

extern "C" {

int ZORV_VideoDec_Init(void** handle) {
  if (handle == nullptr) return ZORV_ERR_INVALID_ARG;
  VideoDecoder* decoder = new (std::nothrow) VideoDecoder(zorv::kNalengine);
  if (decoder == nullptr) return ZORV_ERR_GENERAL;
  *handle = decoder;
  return ZORV_OK;
}

int ZORV_VideoDec_Decode(void* handle, const uint8_t* frame, int32_t length,
                         ZORV_VIDEO_PICTURE* picture) {
  if (handle == nullptr) return ZORV_ERR_GENERAL;
  // Any exception from Decode or the engine becomes ZORV_ERR_GENERAL, so none crosses the C
  // interface.
  try {
    return static_cast<VideoDecoder*>(handle)->Decode(frame, length, picture);
  } catch (...) {
    return ZORV_ERR_GENERAL;
  }
}

int ZORV_VideoDec_Release(void* handle) {
  // The VideoDecoder destructor closes the engine and frees both picture buffers; a null handle
  // does nothing.
  delete static_cast<VideoDecoder*>(handle);
  return ZORV_OK;
}

}  // extern "C"
