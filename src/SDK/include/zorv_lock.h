// ZORVCritSec, a re-entrant critical section, and ZORVAutoLock, the scoped guard
// that holds one for the length of a block. Shared by the stream file and
// player libraries.
#pragma once

#include "platform/win32/critical_section.h"

class ZORVCritSec {
 public:
  ZORVCritSec() = default;
  ~ZORVCritSec() = default;
  ZORVCritSec(const ZORVCritSec&) = delete;
  ZORVCritSec& operator=(const ZORVCritSec&) = delete;

  // Waits while another thread holds the section; never fails.
  bool Lock() {
    section_.Enter();
    return true;
  }
  bool Unlock() {
    section_.Leave();
    return true;
  }

 private:
  plat::CriticalSection section_;
};

class ZORVAutoLock {
 public:
  explicit ZORVAutoLock(ZORVCritSec* section) : section_(section) {
    if (section_ != nullptr) section_->Lock();
  }
  ~ZORVAutoLock() {
    if (section_ != nullptr) section_->Unlock();
  }
  ZORVAutoLock(const ZORVAutoLock&) = delete;
  ZORVAutoLock& operator=(const ZORVAutoLock&) = delete;

  // Leaves the section before the end of the block; false when none is held.
  bool Unlock() {
    if (section_ == nullptr) return false;
    section_->Unlock();
    section_ = nullptr;
    return true;
  }

 private:
  ZORVCritSec* section_;
};
