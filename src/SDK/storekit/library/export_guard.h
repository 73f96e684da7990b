// How the library's exports call into the object behind a handle: a null
// handle gives -1, and no exception leaves the library (a failed allocation
// gives `onNoMemory`).
#pragma once

#include <new>

#include "zorv_errors.h"

namespace zorv::storekit {

template <class Object, class Call>
int CallGuarded(void* handle, Call&& call, int onNoMemory = ZORV_ERR_GENERAL) {
  if (handle == nullptr) return ZORV_ERR_GENERAL;
  try {
    return call(*static_cast<Object*>(handle));
  } catch (const std::bad_alloc&) {
    return onNoMemory;
  } catch (...) {
    return ZORV_ERR_GENERAL;
  }
}

}  // namespace zorv::storekit
