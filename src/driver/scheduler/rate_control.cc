#include "driver/scheduler/rate_control.h"

namespace capdrv::rate {

// The scheduler relies on no result of these calls, only on the QP word.
void Init(RateState* s, uint32_t w, uint32_t h, uint32_t rate, uint32_t fps, uint32_t gop) {
  ZORV_rc_init(s, w, h, rate, fps, gop);
}
void InitExt(RateState* s, uint32_t w, uint32_t h, uint32_t rate, uint32_t fps, uint32_t gop, uint32_t p) {
  ZORV_rc_init_ext(s, w, h, rate, fps, gop, p);
}
void Update(RateState* s) { ZORV264_update_rc(s); }
void UpdateExt(RateState* s) { ZORV264_update_rc_ext(s); }
void UpdatePara(RateState* s, uint32_t bits, uint32_t a, uint32_t b) { ZORV264_update_rc_para(s, bits, a, b); }
void UpdateParaExt(RateState* s, uint32_t bits, uint32_t a, uint32_t b) {
  ZORV264_update_rc_para_ext(s, bits, a, b);
}

}  // namespace capdrv::rate
