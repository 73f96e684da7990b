// The header fields of a checked frame that the writer looks at, read in
// place (the frame lies in a ring or in the caller's buffer).
#pragma once

#include <cstdint>

#include "zorv_frame.h"
#include "zorv_le.h"

namespace zorv::writer {

inline uint16_t KindOf(const uint8_t* frame) { return LoadLE16(frame + 4); }
inline uint32_t TimeStampOf(const uint8_t* frame) { return LoadLE32(frame + 12); }

// A picture that needs the key frame before it (of either video family).
inline bool IsNonKeyVideo(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO2_NONKEY;
}

}  // namespace zorv::writer
