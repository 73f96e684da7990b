// What the stream file library does when the process loads and unloads it.
#include <memory>

#include "global_lock.h"
#include "platform/win32/library_entry.h"

namespace {
std::unique_ptr<ZORVCritSec> globalLock;
}  // namespace

ZORVCritSec* StorekitGlobalLock() { return globalLock.get(); }

int DllMain(plat::HINSTANCE, uint32_t reason, void*) {
  switch (reason) {
    case plat::DLL_PROCESS_ATTACH:
      globalLock = std::make_unique<ZORVCritSec>();
      break;
    case plat::DLL_PROCESS_DETACH:
      globalLock.reset();
      break;
    default:
      break;
  }
  return 1;
}

PLAT_LIBRARY_ENTRY(DllMain)
