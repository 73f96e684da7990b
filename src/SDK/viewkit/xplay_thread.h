// xPlayThread: the two play threads of a player, a video and an audio thread.
// Each waits on its run event (open: it may tick; reset: parked), then on its
// own auto-reset waitable timer, and then calls the derived player's tick,
// which arms the timer again (or leaves the thread blocked until someone does).
// The player engine derives from it and supplies the two ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable_timer.h"

class xPlayThread {
 public:
  xPlayThread();
  // Stops both threads. A derived class must call Stop in its own destructor,
  // so that no tick runs on a half-destroyed object.
  virtual ~xPlayThread();
  xPlayThread(const xPlayThread&) = delete;
  xPlayThread& operator=(const xPlayThread&) = delete;

  // Creates both threads, parked, with their timers already fired so that each
  // first tick follows at once when its run event opens (a running object is
  // stopped first). True when both run.
  bool Start();
  // Ends both threads; always true. Never call it on one of the object's own
  // threads. The events and timers live until the object is destroyed, so a
  // Run*, Arm* or Wake* call that races Stop reaches a live handle; from Stop
  // on, until the next Start, those calls do nothing (Arm* and Wake* give 0).
  bool Stop();

  // Open (run != 0) or park that thread's run event; always true.
  bool RunVideo(uint8_t run);
  bool RunAudio(uint8_t run);
  bool RunBoth(uint8_t run);  // video first

  // Arm that thread's timer to fire once, ms milliseconds from now; a NaN or
  // negative ms fires at once, more than kMaxTimerMs waits kMaxTimerMs.
  // Non-zero on success (0 when not started).
  int ArmVideoTimer(float ms);
  int ArmAudioTimer(float ms);
  // Fire that thread's timer at once.
  int WakeVideo();
  int WakeAudio();

  static constexpr double kMaxTimerMs = 4294967294.0;  // the longest finite wait

 protected:
  // One tick of the derived player; the result is not used.
  virtual uint32_t VideoTick() = 0;
  virtual uint32_t AudioTick() = 0;

  uint32_t VideoLoop();
  uint32_t AudioLoop();
  static uint32_t VideoThreadProc(void* self);
  static uint32_t AudioThreadProc(void* self);

 private:
  // One play thread: its flag, run event, timer and thread.
  struct Lane {
    std::atomic<uint8_t> running{0};
    // From Start to Stop the Run*, Arm* and Wake* calls reach the handles.
    // Stop closes the gate and waits until no call is inside, so that none
    // parks the thread again after Stop has opened its waits.
    std::atomic<bool> open{false};
    std::atomic<int> callsInside{0};
    std::unique_ptr<plat::Thread> thread;
    plat::Event runEvent{true, false};  // manual reset
    plat::WaitableTimer timer;
  };

  bool StartLane(Lane& lane, uint32_t (*proc)(void*));
  uint32_t Loop(Lane& lane, uint32_t (xPlayThread::*tick)());
  void JoinLane(Lane& lane);
  int Arm(Lane& lane, float ms);
  int FireNow(Lane& lane);
  bool FireTimer(Lane& lane);
  // Runs call on the lane's handles if its gate is open; else gives closed.
  template <typename Call>
  static auto ThroughGate(Lane& lane, decltype(std::declval<Call>()()) closed, Call call);
  static void CloseGate(Lane& lane);
  static bool SetRun(Lane& lane, uint8_t run);

  Lane video_;
  Lane audio_;
  // Shared by both threads for their start handshake; open only during Start
  // (and, after a failed start, until Stop has ended both threads).
  std::unique_ptr<plat::Event> startedEvent_;
  // Arming a timer with it makes the timer fire at once.
  const int64_t fireNowDueTime_ = -1;
};
