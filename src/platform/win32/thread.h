// Threads (CreateThread): the object is signalled once the thread's routine has
// returned, so a wait on it is a join.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/waitable.h"

namespace plat {

class PLAT_API Thread : public Waitable {
 public:
  using Routine = std::function<uint32_t()>;

  // Starts the routine on a new thread; Started() is false when it could not.
  explicit Thread(Routine routine);
  // Waits for the routine to end; a thread never outlives its object.
  ~Thread() override;

  bool Started() const { return started_; }
  // Waits for the end and returns the routine's exit code.
  uint32_t Join();
  bool Finished() const;
  bool IsCurrent() const;

 protected:
  bool IsSignaledFor(uint64_t threadKey) const override;
  void Consume(uint64_t) override {}

 private:
  struct Impl;
  void AwaitEnd();

  std::shared_ptr<Impl> impl_;
  bool started_ = false;
};

}  // namespace plat
