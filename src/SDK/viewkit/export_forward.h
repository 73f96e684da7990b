// How an export reaches the object behind its handle: -1 for a null handle,
// else the operation's own result; no exception leaves an export (one that
// escapes an operation gives -1).
#pragma once

template <typename Object, typename Operation>
int Forward(void* handle, Operation operation) {
  if (handle == nullptr) return -1;
  try {
    return operation(*static_cast<Object*>(handle));
  } catch (...) {
    return -1;
  }
}
