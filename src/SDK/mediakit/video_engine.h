// The calls the video decoder makes on nalengine, as a table so that a test can
// drive the decoder with a scripted engine. Internal to the library.
#pragma once

#include <cstdint>

#include "nalengine.h"

namespace zorv {

struct NaleEngineOps {
  void* (*open)(int32_t reserved0, int32_t reserved1);
  int (*setDecodeFlag)(void* engine, int32_t flag);
  int (*decodeOneNal)(void* engine, const uint8_t* unit, uint32_t unitLength, NalePicture* current,
                      NalePicture* reference);
  void (*close)(void* engine);
};

inline constexpr NaleEngineOps kNalengine{naleOpen, naleSetDecodeFlag, naleDecodeOneNal, naleClose};

}  // namespace zorv
