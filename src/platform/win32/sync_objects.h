// Events (CreateEvent, SetEvent, ResetEvent) and mutexes (CreateMutex,
// ReleaseMutex; acquired by a wait, re-entrant for the owning thread).
#pragma once

#include <cstdint>

#include "platform/win32/waitable.h"

namespace plat {

class PLAT_API Event : public Waitable {
 public:
  Event(bool manualReset, bool initialState);
  ~Event() override;
  void Set();
  void Reset();
  bool IsSet() const;

 protected:
  bool IsSignaledFor(uint64_t threadKey) const override;
  void Consume(uint64_t threadKey) override;

 private:
  const bool manualReset_;
  bool signaled_;
};

class PLAT_API Mutex : public Waitable {
 public:
  explicit Mutex(bool initialOwner = false);
  ~Mutex() override;
  // Acquires the mutex (a wait without a time-out).
  void Lock();
  // ReleaseMutex: false when the calling thread does not own it.
  bool Release();

 protected:
  bool IsSignaledFor(uint64_t threadKey) const override;
  void Consume(uint64_t threadKey) override;

 private:
  uint64_t owner_ = 0;
  uint32_t count_ = 0;
};

}  // namespace plat
