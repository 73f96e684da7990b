// Re-entrant critical section (EnterCriticalSection / LeaveCriticalSection):
// the thread that holds it may enter again and must leave as often.
#pragma once

#include <mutex>

#include "platform/plat_export.h"

namespace plat {

class PLAT_API CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  void Leave();

 private:
  std::recursive_mutex mutex_;
};

}  // namespace plat
