// How an export reaches the object behind its handle: -1 for a null handle,
// else the operation's own result; no exception leaves an export (one that
// escapes an operation gives -1). And how a creation export makes one.
#pragma once

#include <new>

template <typename Object, typename Operation>
int Forward(void* handle, Operation operation) {
  if (handle == nullptr) return -1;
  try {
    return operation(*static_cast<Object*>(handle));
  } catch (...) {
    return -1;
  }
}

// A new object, opened by open(object) (0 when it opened): 0 with its handle
// written, or -1 with nothing written and nothing left allocated.
template <typename Object, typename Open>
int Create(void** handle, Open open) {
  if (handle == nullptr) return -1;
  Object* made = nullptr;
  int opened = -1;
  try {
    made = new (std::nothrow) Object;
    if (made != nullptr) opened = open(*made);
  } catch (...) {
    opened = -1;
  }
  if (opened != 0) {
    delete made;
    return -1;
  }
  *handle = made;
  return 0;
}
