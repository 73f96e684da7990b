#include "platform/kernel/user.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/clock/clock.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/user_access.h"
#include "platform/kernel/user_space_internal.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/wake_word.h"

namespace kernel {

struct PendingControl::State {
  std::mutex mutex;
  plat::Event completed{true, false};  // waited on through the platform clock
  bool done = false;
  // Set once the results are in: a waiter that spins sees it without a wake,
  // and the event is set only when a waiter sleeps on it.
  std::atomic<bool> finished{false};
  std::atomic<int> sleepers{0};
  NTSTATUS status = STATUS_PENDING;
  ULONG bytes = 0;
  ULONG outputLength = 0;
  std::vector<uint8_t> systemBuffer;
  std::vector<uint8_t> output;
  IRP* irp = nullptr;
  ~State() { IoFreeIrp(irp); }
};

namespace {

// A completion that comes within this is waited for without sleeping; a
// longer wait sleeps in the platform's wait, so the virtual clock sees it.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(10);

// The calling thread's recent waits for requests, a running average of how
// long they took: a thread whose waits outlast the spin (a client waiting for
// the card's next unit, hundreds of microseconds) would spin in vain, so it
// sleeps at once until its waits turn short again.
[[gnu::tls_model("initial-exec")]] constinit thread_local std::chrono::nanoseconds recentWait{0};

void NoteWait(std::chrono::steady_clock::time_point start) {
  constexpr std::chrono::nanoseconds kLongest = std::chrono::milliseconds(1);
  const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
  recentWait += (std::min(took, kLongest) - recentWait) / 4;
}

// With st.mutex held, the results filled in.
void MarkCompleted(PendingControl::State& st) {
  st.done = true;
  st.finished.store(true);
}

// After st.mutex is released, so that the woken waiter reads the results
// without meeting the completer's hold.
void WakeSleeper(PendingControl::State& st) {
  if (st.sleepers.load() > 0) st.completed.Set();
}

}  // namespace

bool PendingControl::Wait(uint32_t timeoutMs) {
  static_assert(kWaitForever == plat::kInfinite);
  State& st = *state_;
  if (st.finished.load()) return true;
  if (timeoutMs == 0) return false;
  // On a virtual clock nothing spins on real time: the wait is the platform's.
  const bool onRealClock = !plat::clock::IsVirtual();
  const auto start = std::chrono::steady_clock::now();
  if (onRealClock && recentWait < kSpinBeforeSleep) {
    do {
      for (int i = 0; i < 64; ++i) {
        plat::SpinPause();
        if (st.finished.load(std::memory_order_relaxed)) {
          NoteWait(start);
          return st.finished.load();
        }
      }
    } while (std::chrono::steady_clock::now() < start + kSpinBeforeSleep);
  }
  // Counted before the last look: a completion either sees the sleeper and
  // sets the event, or comes before that look.
  st.sleepers.fetch_add(1);
  const bool done = st.finished.load() ||
                    detail::WaitAsIdleProcessor(st.completed, timeoutMs) == plat::WaitStatus::kSignaled;
  st.sleepers.fetch_sub(1);
  if (onRealClock) NoteWait(start);
  return done;
}

bool PendingControl::Completed() { return state_->finished.load(); }

bool PendingControl::Cancel() { return IoCancelIrp(state_->irp) != 0; }

namespace {

// The results are filled in before `finished` is set and never change after
// it: a reader that sees it set reads them without the lock.
template <class Read>
auto ReadResult(PendingControl::State& st, Read read) {
  if (st.finished.load(std::memory_order_acquire)) return read();
  std::lock_guard<std::mutex> guard(st.mutex);
  return read();
}

}  // namespace

NTSTATUS PendingControl::Status() {
  return ReadResult(*state_, [&] { return state_->status; });
}

ULONG PendingControl::BytesReturned() {
  return ReadResult(*state_, [&] { return state_->bytes; });
}

const std::vector<uint8_t>& PendingControl::Output() {
  return *ReadResult(*state_, [&] { return &state_->output; });
}

UserProcess::UserProcess(CallerIdentity identity) : identity_(std::move(identity)) {}

UserProcess::~UserProcess() {
  std::set<DeviceHandle*> left;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    left = handles_;
  }
  for (DeviceHandle* h : left) h->Close();
  detail::TearDownUserMappings(this);
  for (auto& [start, bytes] : buffers_) munmap(start, bytes);
}

size_t UserProcess::MappingCount() const { return detail::UserMappingCount(this); }

void* UserProcess::AllocateUserBuffer(size_t bytes) {
  constexpr size_t kPage = 4096;
  if (bytes == 0 || bytes > kUserSpaceTop) return nullptr;
  const size_t usable = (bytes + kPage - 1) / kPage * kPage;
  void* start = detail::MapInUserSpace(usable + kPage, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (!start) return nullptr;
  if (mprotect(static_cast<uint8_t*>(start) + usable, kPage, PROT_NONE) != 0) {
    munmap(start, usable + kPage);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  buffers_[start] = usable + kPage;
  return start;
}

bool UserProcess::FreeUserBuffer(void* buffer) {
  size_t bytes;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = buffers_.find(buffer);
    if (it == buffers_.end()) return false;
    bytes = it->second;
    buffers_.erase(it);
  }
  munmap(buffer, bytes);
  return true;
}

bool UserProcess::HoldsRange(const volatile void* address, size_t bytes) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = buffers_.upper_bound(const_cast<void*>(address));
    if (it != buffers_.begin()) {
      --it;
      const auto start = reinterpret_cast<uintptr_t>(it->first);
      if (bytes <= it->second && a - start <= it->second - bytes) return true;
    }
  }
  return detail::InUserMapping(this, a, bytes);
}

namespace {

bool Allowed(const CallerIdentity& who, const SECURITY_DESCRIPTOR& sd) {
  return sd.everyone || (who.administrator && sd.administrators) || (who.system && sd.system);
}

// Sends irp to device in process's context and returns the dispatch result.
NTSTATUS Dispatch(UserProcess& process, DEVICE_OBJECT* device, IRP* irp) {
  UserProcess* previous = detail::SetCurrentUserProcess(&process);
  NTSTATUS status = IoCallDriver(device, irp);
  detail::SetCurrentUserProcess(previous);
  return status;
}

std::shared_ptr<PendingControl::State> Build(DEVICE_OBJECT* device, FILE_OBJECT* file,
                                             UCHAR major) {
  auto st = std::make_shared<PendingControl::State>();
  st->irp = IoAllocateIrp(device->StackSize);
  st->irp->RequestorMode = UserMode;
  st->irp->IoStatus.Status = STATUS_SUCCESS;
  IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(st->irp);
  s->MajorFunction = major;
  s->FileObject = file;
  std::weak_ptr<PendingControl::State> weak = st;
  st->irp->onCompleted = [weak](IRP* irp) {
    std::shared_ptr<PendingControl::State> st = weak.lock();
    if (!st) return;
    {
      std::lock_guard<std::mutex> guard(st->mutex);
      st->status = irp->IoStatus.Status;
      ULONG_PTR bytes = irp->IoStatus.Information;
      if (bytes > st->outputLength) {
        ReportKernelFault("a request returned more bytes than its output buffer holds");
        bytes = st->outputLength;
      }
      st->bytes = static_cast<ULONG>(bytes);
      // The request is over, so its system buffer becomes the output: no copy.
      st->systemBuffer.resize(st->bytes);
      st->output.swap(st->systemBuffer);
      MarkCompleted(*st);
    }
    WakeSleeper(*st);
  };
  return st;
}

}  // namespace

DeviceHandle::DeviceHandle(UserProcess& process, DEVICE_OBJECT* device)
    : process_(process), device_(device) {
  file_.DeviceObject = device;
  file_.process = &process;
}

NTSTATUS DeviceHandle::Open(UserProcess& process, const std::string& name,
                            std::unique_ptr<DeviceHandle>* handle) {
  handle->reset();
  SECURITY_DESCRIPTOR sd;
  DEVICE_OBJECT* device = detail::ReferenceDeviceByName(name, &sd);
  if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!Allowed(process.Identity(), sd) || (device->exclusive && device->openFiles > 1)) {
    detail::ReleaseOpen(device);
    return STATUS_ACCESS_DENIED;
  }
  std::unique_ptr<DeviceHandle> h(new DeviceHandle(process, device));
  NTSTATUS status = h->SendSimple(IRP_MJ_CREATE);
  if (!NT_SUCCESS(status)) {
    h->closed_ = true;
    detail::ReleaseOpen(device);
    return status;
  }
  {
    std::lock_guard<std::mutex> guard(process.mutex_);
    process.handles_.insert(h.get());
  }
  *handle = std::move(h);
  return STATUS_SUCCESS;
}

DeviceHandle::~DeviceHandle() { Close(); }

NTSTATUS DeviceHandle::SendSimple(UCHAR major) {
  PendingControl p;
  p.state_ = Build(device_, &file_, major);
  NTSTATUS status = Dispatch(process_, device_, p.state_->irp);
  p.Wait(PendingControl::kWaitForever);
  return status == STATUS_PENDING ? p.Status() : status;
}

PendingControl DeviceHandle::ControlAsync(ULONG code, const void* input, ULONG inputLength,
                                          ULONG outputLength) {
  PendingControl p;
  p.state_ = Build(device_, &file_, IRP_MJ_DEVICE_CONTROL);
  PendingControl::State& st = *p.state_;
  st.outputLength = outputLength;
  st.systemBuffer.assign(std::max(inputLength, outputLength), 0);
  if (inputLength) std::memcpy(st.systemBuffer.data(), input, inputLength);
  IRP* irp = st.irp;
  irp->AssociatedIrp.SystemBuffer = st.systemBuffer.empty() ? nullptr : st.systemBuffer.data();
  IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(irp);
  s->Parameters.DeviceIoControl.IoControlCode = code;
  s->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  s->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
      ReportKernelFault("a request on a closed handle");
      {
        std::lock_guard<std::mutex> g(st.mutex);
        st.status = STATUS_INVALID_PARAMETER;
        MarkCompleted(st);
      }
      WakeSleeper(st);
      return p;
    }
    std::erase_if(inFlight_, [](auto& s) {
      std::lock_guard<std::mutex> g(s->mutex);
      return s->done;
    });
    inFlight_.push_back(p.state_);
  }
  NTSTATUS status = Dispatch(process_, device_, irp);
  if (status != STATUS_PENDING && !p.Completed()) {
    ReportKernelFault("a request returned without being completed or pending");
  }
  return p;
}

NTSTATUS DeviceHandle::Control(ULONG code, const void* input, ULONG inputLength, void* output,
                               ULONG outputLength, ULONG* bytesReturned) {
  PendingControl p = ControlAsync(code, input, inputLength, outputLength);
  p.Wait(PendingControl::kWaitForever);
  ULONG bytes = p.BytesReturned();
  if (bytes && output) std::memcpy(output, p.Output().data(), bytes);
  if (bytesReturned) *bytesReturned = bytes;
  return p.Status();
}

void DeviceHandle::Close() {
  std::vector<std::shared_ptr<PendingControl::State>> left;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    closed_ = true;
    left = inFlight_;
    inFlight_.clear();
  }
  SendSimple(IRP_MJ_CLEANUP);
  // What the driver's cleanup left pending is cancelled, as when the
  // process's threads end; close follows once every request is done.
  for (auto& st : left) {
    PendingControl p;
    p.state_ = st;
    if (!p.Completed()) p.Cancel();
    p.Wait(PendingControl::kWaitForever);
  }
  SendSimple(IRP_MJ_CLOSE);
  detail::ReleaseOpen(device_);
  std::lock_guard<std::mutex> guard(process_.mutex_);
  process_.handles_.erase(this);
}

}  // namespace kernel
