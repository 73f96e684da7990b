// The card's motion results read through WAIT_MOTION on a thread of their own,
// which always has a request waiting: the driver adds a tick's results only
// to an empty ring, so a reader that took them only between stream units
// would miss ticks as the units happen to fall, and the recording would
// differ from run to run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "card_session.h"
#include "channel_media.h"
#include "platform/win32/thread.h"

namespace road {

class MotionReader {
 public:
  // Starts reading; the card must be open and stay so until Stop.
  explicit MotionReader(CardSession& card);
  // Stops.
  ~MotionReader();
  MotionReader(const MotionReader&) = delete;
  MotionReader& operator=(const MotionReader&) = delete;

  // The results read since the last call, in the order the driver gave them.
  std::vector<MotionResult> Take();
  // Cancels the waiting request and waits for the thread to end; what it had
  // read stays for Take.
  void Stop();
  // A request that failed other than by Stop's cancel (the card went away).
  bool Failed();

 private:
  uint32_t Read();

  CardSession& card_;
  std::mutex lock_;
  bool stopping_ = false;
  bool failed_ = false;
  kernel::PendingControl waiting_;  // the request last made
  bool haveWaiting_ = false;
  std::vector<MotionResult> results_;
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace road
