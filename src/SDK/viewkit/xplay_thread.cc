#include "xplay_thread.h"

#include <cmath>
#include <new>

#include "thread_wait.h"

namespace {
constexpr uint32_t kThreadStartTimeoutMs = 1000;
}

xPlayThread::xPlayThread() = default;

xPlayThread::~xPlayThread() { Stop(); }

bool xPlayThread::StartLane(Lane& lane, uint32_t (*proc)(void*)) {
  lane.running.store(1, std::memory_order_release);
  lane.runEvent.Reset();  // parked
  FireTimer(lane);        // the first wait on the timer passes once the run event opens
  lane.open.store(true);
  try {
    lane.thread = std::make_unique<plat::Thread>([this, proc] { return proc(this); });
  } catch (const std::bad_alloc&) {
    lane.thread.reset();
  }
  if (!lane.thread || !lane.thread->Started()) {
    CloseGate(lane);
    lane.running.store(0, std::memory_order_release);
    lane.thread.reset();
    return false;
  }
  if (plat::WaitForSingleObject(*startedEvent_, kThreadStartTimeoutMs).status !=
      plat::WaitStatus::kSignaled) {
    return false;
  }
  startedEvent_->Reset();
  return true;
}

bool xPlayThread::Start() {
  Stop();
  try {
    startedEvent_ = std::make_unique<plat::Event>(true, false);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!StartLane(video_, VideoThreadProc) || !StartLane(audio_, AudioThreadProc)) {
    Stop();
    return false;
  }
  // Both threads have signalled it and never touch it again.
  startedEvent_.reset();
  return true;
}

void xPlayThread::JoinLane(Lane& lane) {
  if (!lane.thread) return;
  WaitForThreadEnd(*lane.thread, [this, &lane] { FireTimer(lane); });
  lane.thread.reset();
}

template <typename Call>
auto xPlayThread::ThroughGate(Lane& lane, decltype(std::declval<Call>()()) closed, Call call) {
  // Counted in before the gate is looked at: a Stop that closes it after this
  // look sees the count (both sequentially consistent) and waits for the call.
  lane.callsInside.fetch_add(1);
  const auto result = lane.open.load() ? call() : closed;
  lane.callsInside.fetch_sub(1);
  return result;
}

void xPlayThread::CloseGate(Lane& lane) {
  lane.open.store(false);
  while (lane.callsInside.load() != 0) plat::Sleep(0);  // a call takes a moment
}

bool xPlayThread::Stop() {
  for (Lane* lane : {&video_, &audio_}) {
    lane->running.store(0, std::memory_order_release);
    CloseGate(*lane);
  }
  // Open both waits of each loop, so that a parked or sleeping thread sees its
  // flag cleared and leaves.
  for (Lane* lane : {&video_, &audio_}) {
    FireTimer(*lane);
    if (lane->thread) lane->runEvent.Set();
  }
  JoinLane(video_);
  JoinLane(audio_);
  // Only now: a thread that started late may still signal it.
  startedEvent_.reset();
  return true;
}

bool xPlayThread::SetRun(Lane& lane, uint8_t run) {
  return ThroughGate(lane, true, [&lane, run] {
    if (run != 0) lane.runEvent.Set();
    else lane.runEvent.Reset();
    return true;
  });
}

bool xPlayThread::RunVideo(uint8_t run) { return SetRun(video_, run); }
bool xPlayThread::RunAudio(uint8_t run) { return SetRun(audio_, run); }

bool xPlayThread::RunBoth(uint8_t run) {
  SetRun(video_, run);
  SetRun(audio_, run);
  return true;
}

int xPlayThread::Arm(Lane& lane, float ms) {
  double delay = ms;
  if (std::isnan(delay) || delay < 0) delay = 0;
  if (delay > kMaxTimerMs) delay = kMaxTimerMs;
  // Negative: relative to now, in 100-ns units, truncated toward zero. A zero
  // due time is an absolute time long past, so it fires at once too.
  const int64_t dueTime = -static_cast<int64_t>(delay * 10000.0);
  return ThroughGate(lane, 0, [&lane, dueTime] { return lane.timer.Set(dueTime) ? 1 : 0; });
}

bool xPlayThread::FireTimer(Lane& lane) { return lane.timer.Set(fireNowDueTime_); }

int xPlayThread::FireNow(Lane& lane) {
  return ThroughGate(lane, 0, [this, &lane] { return FireTimer(lane) ? 1 : 0; });
}

int xPlayThread::ArmVideoTimer(float ms) { return Arm(video_, ms); }
int xPlayThread::ArmAudioTimer(float ms) { return Arm(audio_, ms); }
int xPlayThread::WakeVideo() { return FireNow(video_); }
int xPlayThread::WakeAudio() { return FireNow(audio_); }

uint32_t xPlayThread::Loop(Lane& lane, uint32_t (xPlayThread::*tick)()) {
  startedEvent_->Set();
  while (lane.running.load(std::memory_order_acquire) != 0) {
    plat::WaitForSingleObject(lane.runEvent, plat::kInfinite);
    plat::WaitForSingleObject(lane.timer, plat::kInfinite);
    if (lane.running.load(std::memory_order_acquire) == 0) break;
    (this->*tick)();
  }
  return 0;
}

uint32_t xPlayThread::VideoLoop() { return Loop(video_, &xPlayThread::VideoTick); }
uint32_t xPlayThread::AudioLoop() { return Loop(audio_, &xPlayThread::AudioTick); }

uint32_t xPlayThread::VideoThreadProc(void* self) {
  if (self == nullptr) return 0;
  try {
    return static_cast<xPlayThread*>(self)->VideoLoop();
  } catch (...) {
    return 0;  // a tick that throws ends its thread quietly
  }
}

uint32_t xPlayThread::AudioThreadProc(void* self) {
  if (self == nullptr) return 0;
  try {
    return static_cast<xPlayThread*>(self)->AudioLoop();
  } catch (...) {
    return 0;
  }
}
