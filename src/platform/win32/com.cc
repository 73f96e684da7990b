/*
 * Keeps each thread's count of initialisations; only the first counts as new, and the count never
 * drops below zero.
 */
#include "platform/win32/com.h"

namespace plat {

namespace {

[[gnu::tls_model("initial-exec")]] constinit thread_local uint32_t t_initializations = 0;

}  // namespace

HRESULT CoInitialize(void* reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  // The old count is tested, so the first call sees 0.
  return t_initializations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_initializations > 0) --t_initializations;
}

uint32_t ComInitializations() { return t_initializations; }

}  // namespace plat
