// Interrupt lines and interrupt objects. A device model owns an InterruptLine
// and drives its level; a driver connects a service routine to the line's
// vector, which then runs at DEVICE_LEVEL on the line's delivery thread while
// the line is asserted. Each call is delivered to the next processor in turn,
// so the DPCs a call queues go to that processor's queue; those queued to an
// idle processor run on the delivery thread once the routine has returned
// (and been called again for what the line still asks by then), while a spare
// thread takes the calls that come meanwhile.
#pragma once

#include "platform/kernel/sync.h"
#include "platform/win32/waitable.h"

namespace kernel {

struct KINTERRUPT;
using PKSERVICE_ROUTINE = BOOLEAN (*)(KINTERRUPT* interrupt, void* serviceContext);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(void* synchronizeContext);

enum KINTERRUPT_MODE { LevelSensitive, Latched };

// The device side of one line.
class PLAT_API InterruptLine {
 public:
  InterruptLine();
  ~InterruptLine();
  InterruptLine(const InterruptLine&) = delete;
  InterruptLine& operator=(const InterruptLine&) = delete;

  ULONG Vector() const { return vector_; }
  // Level-sensitive: the line stays asserted until the device lowers it.
  // Latched: each rising edge asks for one call.
  void SetLevel(bool asserted);
  // Calls of service routines on this line so far.
  uint64_t ServiceCalls() const;

 private:
  friend struct InterruptDelivery;
  ULONG vector_;
};

PLAT_API NTSTATUS IoConnectInterrupt(KINTERRUPT** interruptObject,
                                     PKSERVICE_ROUTINE serviceRoutine, void* serviceContext,
                                     KSPIN_LOCK* spinLock, ULONG vector, KIRQL irql,
                                     KIRQL synchronizeIrql, KINTERRUPT_MODE mode,
                                     BOOLEAN shareVector, KAFFINITY processorEnableMask,
                                     BOOLEAN floatingSave);
// Returns once a running service routine has finished; none runs afterwards.
PLAT_API void IoDisconnectInterrupt(KINTERRUPT* interruptObject);
// Runs routine at DEVICE_LEVEL under the interrupt's lock, so that it never
// overlaps the service routine.
PLAT_API BOOLEAN KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE routine,
                                        void* context);

namespace detail {
// WaitForSingleObject for a thread at passive level that waits for a request:
// on the real clock the thread is an idle processor meanwhile, and a line
// that asks for a call while its delivery thread sleeps takes it (see
// interrupt.cc). Returns how the wait on object ended.
PLAT_API plat::WaitStatus WaitAsIdleProcessor(plat::Waitable& object, uint32_t timeoutMs);
// Threads in such a wait right now (for tests).
PLAT_API int IdleProcessorCount();
// Whether no call of the interrupt and none of the DPCs its calls queued are
// running and its delivery thread waits for the line (for tests).
PLAT_API bool InterruptAtRest(KINTERRUPT* interrupt);
}  // namespace detail

}  // namespace kernel
