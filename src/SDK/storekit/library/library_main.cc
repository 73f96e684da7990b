// What the stream file library does when the process loads and unloads it.
#include "global_lock.h"
#include "platform/win32/library_entry.h"

namespace {
// A plain pointer: the unload hook may run after static destructors, and a
// smart pointer destroyed before it would be freed a second time.
ZORVCritSec* globalLock = nullptr;
}  // namespace

ZORVCritSec* StorekitGlobalLock() { return globalLock; }

int DllMain(plat::HINSTANCE, uint32_t reason, void*) {
  switch (reason) {
    case plat::DLL_PROCESS_ATTACH:
      if (globalLock == nullptr) globalLock = new ZORVCritSec();
      break;
    case plat::DLL_PROCESS_DETACH:
      delete globalLock;
      globalLock = nullptr;
      break;
    default:
      break;
  }
  return 1;
}

PLAT_LIBRARY_ENTRY(DllMain)
