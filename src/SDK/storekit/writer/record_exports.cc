// The ZORV_Record_* exports: plain functions over a ZORVRecordFile handle. No
// exception leaves them.
#include <new>

#include "SDK/storekit/writer/record_file.h"
#include "SDK/storekit/library/export_guard.h"
#include "ZORV_StoreKit.h"

namespace {

template <class Call>
int Guarded(void* handle, Call&& call) {
  return zorv::storekit::CallGuarded<ZORVRecordFile>(handle, call);
}

}  // namespace

extern "C" {

int ZORV_Record_Init(void** handle, uint8_t streamFlag) {
  if (handle == nullptr) return ZORV_ERR_GENERAL;
  // A writer that cannot be created is reported by the null handle.
  *handle = new (std::nothrow) ZORVRecordFile(streamFlag);
  return ZORV_OK;
}

int ZORV_Record_OpenFile(void* handle, const char* path, int32_t mode) {
  return Guarded(handle, [&](ZORVRecordFile& w) { return w.OpenFile(path, mode); });
}

int ZORV_Record_AddStream(void* handle, const uint8_t* frame, uint32_t size, int32_t preSeconds) {
  return Guarded(handle, [&](ZORVRecordFile& w) { return w.AddStream(frame, size, preSeconds); });
}

int ZORV_Record_SwitchFile(void* handle, const char* path) {
  return Guarded(handle, [&](ZORVRecordFile& w) { return w.SwitchFile(path); });
}

int ZORV_Record_GetFileSize(void* handle, uint32_t* size) {
  return Guarded(handle, [&](ZORVRecordFile& w) { return w.GetFileSize(size); });
}

int ZORV_Record_GetFileTime(void* handle, uint32_t* seconds) {
  return Guarded(handle, [&](ZORVRecordFile& w) { return w.GetFileTime(seconds); });
}

int ZORV_Record_CloseFile(void* handle) {
  return Guarded(handle, [&](ZORVRecordFile& w) { return w.CloseFile(); });
}

int ZORV_Record_Release(void* handle) {
  delete static_cast<ZORVRecordFile*>(handle);  // joins the writer thread first
  return ZORV_OK;
}

}  // extern "C"
