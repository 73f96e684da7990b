// The bitpace entry points over the controller, whose state lives in the rate
// state's own words (copied in and out, never cast). Nothing here throws.
#include "bitpace.h"

#include <cstring>

#include "rate_controller.h"

using bitpace::ControllerState;

// The controller is copied into the 87 words at offset 0, so its packed size must fit them;
// anything larger would spill into pictureKind and the other words the driver owns.
static_assert(sizeof(ControllerState) <= sizeof(ZORV_RATE_STATE::controller),
              "the controller fits the words the driver leaves to it");

namespace {

// Each update loads the whole controller, changes the copy and stores it back, so a call that
// returns -1 before Store leaves the words as they were.
ControllerState Load(const ZORV_RATE_STATE& state) {
  ControllerState s;
  std::memcpy(&s, state.controller, sizeof s);
  return s;
}

void Store(ZORV_RATE_STATE& state, const ControllerState& s) { std::memcpy(state.controller, &s, sizeof s); }

// Start fills a local copy, which is stored only afterwards; of the words past the controller,
// only controllerTail is cleared, and the driver's fields are left as they are.
int Init(ZORV_RATE_STATE* state, const bitpace::StartParams& params) {
  if (state == nullptr) return -1;
  ControllerState s;
  bitpace::Start(s, params);
  std::memset(state->controllerTail, 0, sizeof state->controllerTail);
  Store(*state, s);
  return 0;
}

int Update(ZORV_RATE_STATE* state) {
  if (state == nullptr) return -1;
  ControllerState s = Load(*state);
  if (!bitpace::IsStarted(s)) return -1;
  // qp is read as the previous picture's QP, and its result replaces it, so this one field carries
  // the QP from one picture to the next.
  state->qp = bitpace::PlanPicture(s, state->pictureKind, state->intervalMs, state->qp);
  Store(*state, s);
  return 0;
}

int Record(ZORV_RATE_STATE* state, uint32_t bits) {
  if (state == nullptr) return -1;
  ControllerState s = Load(*state);
  if (!bitpace::IsStarted(s)) return -1;
  // pictureKind and qp are passed on, but RecordPicture uses them only when no picture was
  // planned; otherwise the planned kind and QP win.
  bitpace::RecordPicture(s, bits, state->pictureKind, state->qp);
  Store(*state, s);
  return 0;
}

}  // namespace

extern "C" {

int ZORV_rc_init(ZORV_RATE_STATE* state, uint32_t width, uint32_t height, uint32_t bitRate, uint32_t frameRate,
                 uint32_t gopLength) {
  // The list follows StartParams' order: mode 0, size, rates, GOP length, and bufferMs 0, which
  // Start turns into the 1000 ms default.
  return Init(state, {0, width, height, bitRate, frameRate, gopLength, 0});
}

int ZORV_rc_init_ext(ZORV_RATE_STATE* state, uint32_t width, uint32_t height, uint32_t bitRate, uint32_t frameRate,
                     uint32_t gopLength, uint32_t bufferMs) {
  return Init(state, {1, width, height, bitRate, frameRate, gopLength, bufferMs});
}

int ZORV264_update_rc(ZORV_RATE_STATE* state) { return Update(state); }

int ZORV264_update_rc_ext(ZORV_RATE_STATE* state) { return Update(state); }

int ZORV264_update_rc_para(ZORV_RATE_STATE* state, uint32_t bits, uint32_t, uint32_t) { return Record(state, bits); }

int ZORV264_update_rc_para_ext(ZORV_RATE_STATE* state, uint32_t bits, uint32_t, uint32_t) {
  return Record(state, bits);
}

}  // extern "C"
