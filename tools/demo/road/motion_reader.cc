/*
 * Keeps one WAIT_MOTION request outstanding on a thread of its own. Each completed record is
 * parsed into a MotionResult and appended under the lock, and the next request is made at once.
 * Take hands over what has been gathered so far. Stop sets the stopping flag, cancels the waiting
 * request and joins the thread.
 */
#include "motion_reader.h"

#include <cstddef>
#include <utility>

#include "driver/control/waiting_data.h"
#include "zorv_le.h"

namespace road {

MotionReader::MotionReader(CardSession& card) : card_(card) {
  thread_ = std::make_unique<plat::Thread>([this] { return Read(); });
}

MotionReader::~MotionReader() { Stop(); }

uint32_t MotionReader::Read() {
  for (;;) {
    kernel::PendingControl p;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return 0;
      // The request is made and stored under the lock. Stop then either finds it and cancels it,
      // or sets stopping first so the loop returns before making another.
      waiting_ = p = card_.WaitMotion();
      haveWaiting_ = true;
    }
    p.Wait(kernel::PendingControl::kWaitForever);
    std::lock_guard<std::mutex> guard(lock_);
    if (p.Status() != kernel::STATUS_SUCCESS || p.BytesReturned() != sizeof(capdrv::ZORV_MOTION_RECORD)) {
      // A failure after Stop's cancel is the normal end; any other failure marks the reader
      // failed.
      failed_ = !stopping_;
      return 1;
    }
    const std::vector<uint8_t>& out = p.Output();
    MotionResult r;
    r.channel = zorv::LoadLE32(out.data() + offsetof(capdrv::ZORV_MOTION_RECORD, Channel));
    // Only the chip time's low 16 bits are kept, as MotionTimeLine expects.
    r.chipTime = static_cast<uint16_t>(zorv::LoadLE32(out.data() + offsetof(capdrv::ZORV_MOTION_RECORD, ChipTime)));
    r.bytes.assign(out.begin(), out.begin() + sizeof(capdrv::ZORV_MOTION_RECORD));
    results_.push_back(std::move(r));
  }
}

std::vector<MotionResult> MotionReader::Take() {
  std::lock_guard<std::mutex> guard(lock_);
  // The list is left empty, so each result is handed out once.
  return std::exchange(results_, {});
}

void MotionReader::Stop() {
  // A second call, such as the destructor's after an explicit Stop, returns at once.
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    if (haveWaiting_) waiting_.Cancel();
  }
  thread_->Join();
  thread_.reset();
}

bool MotionReader::Failed() {
  std::lock_guard<std::mutex> guard(lock_);
  return failed_;
}

}  // namespace road
