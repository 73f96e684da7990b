// The position of a seek given as a fraction of a duration: duration ×
// fraction, truncated to whole milliseconds. A fraction that is not a number,
// negative or infinite names no position and is refused instead of being
// converted to an integer (which would be undefined); so is one whose
// position does not fit in 32 bits. A fraction above 1 gives a position past
// the duration, which positioning refuses.
#pragma once

#include <cmath>
#include <cstdint>

#include "zorv_errors.h"

namespace zorv::reader {

inline int SeekTarget(float fraction, uint32_t duration, uint32_t* ms) {
  if (ms == nullptr || std::isnan(fraction) || std::isinf(fraction) || fraction < 0.0f) {
    return ZORV_ERR_INVALID_ARG;
  }
  const double position = std::trunc(static_cast<double>(duration) * static_cast<double>(fraction));
  if (position > static_cast<double>(UINT32_MAX)) return ZORV_ERR_INVALID_ARG;
  *ms = static_cast<uint32_t>(position);
  return ZORV_OK;
}

}  // namespace zorv::reader
