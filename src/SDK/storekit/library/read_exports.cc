// The reader exports: each forwards to the reader operation of its number.
// A null reader gives -1; no exception leaves the library.
#include <new>

#include "ZORV_StoreKit.h"
#include "export_guard.h"
#include "reader/read_file.h"
#include "reader_kinds.h"

namespace {

// Hands ZORV_ERR_NO_MEMORY to the guard as the code for a failed allocation. An out-of-memory
// inside any reader operation then reaches the caller as that code, not as the -1 that a null
// reader or any other exception gives.
template <class Call>
int Forward(void* reader, Call&& call) {
  return zorv::storekit::CallGuarded<ZORV_ReadFile>(reader, call, ZORV_ERR_NO_MEMORY);
}

}  // namespace

extern "C" {

// Any kind other than 0 opens a recorder disk, so an unknown kind is not refused here. *reader is
// written only on success; on failure it keeps whatever the caller had in it.
int ZORV_Read_InitReader(void** reader, uint8_t kind) {
  if (reader == nullptr) return ZORV_ERR_GENERAL;
  ZORV_ReadFile* created = nullptr;
  // Creation runs inside try so that no exception leaves the library; a throw is treated like a
  // null result and ends in -1.
  try {
    created = CreateReaderOfKind(kind);
  } catch (...) {
    created = nullptr;
  }
  if (created == nullptr) return ZORV_ERR_GENERAL;
  *reader = created;
  return ZORV_OK;
}

// Deleting null does nothing, so a null handle answers ZORV_OK here, unlike every other reader
// export. The handle must not be passed again after this call.
int ZORV_Read_ReleaseReader(void* reader) {
  delete static_cast<ZORV_ReadFile*>(reader);  // the whole reader, files and buffers with it
  return ZORV_OK;
}

int ZORV_Read_OpenFile(void* reader, const char* const* paths, int32_t count, ZORV_FILE_INFO* info) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.OpenFile(paths, count, info); });
}

int ZORV_Read_CloseFile(void* reader) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.CloseFile(); });
}

int ZORV_Read_GetFileInfo(void* reader, ZORV_FILE_INFO* info) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.GetFileInfo(info); });
}

int ZORV_Read_GetPosition(void* reader, uint32_t* ms) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.GetPosition(ms); });
}

int ZORV_Read_SetPosition(void* reader, uint32_t ms) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.SetPosition(ms); });
}

int ZORV_Read_Seek(void* reader, float fraction) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.Seek(fraction); });
}

int ZORV_Read_SetLoop(void* reader, uint8_t loop) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.SetLoop(loop); });
}

int ZORV_Read_SetReadOrder(void* reader, uint8_t forward) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.SetReadOrder(forward); });
}

int ZORV_Read_SetReadKeyFrame(void* reader, uint8_t keyFramesOnly) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.SetReadKeyFrame(keyFramesOnly); });
}

int ZORV_Read_GetNextFrame(void* reader, uint8_t** frame, uint32_t* size, uint32_t* ms) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.GetNextFrame(frame, size, ms); });
}

int ZORV_Read_BlockSeek(void* reader, uint32_t offset) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.BlockSeek(offset); });
}

int ZORV_Read_ReadBlock(void* reader, uint8_t* buffer, uint32_t length, uint32_t* bytesRead) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.ReadBlock(buffer, length, bytesRead); });
}

// The five rule and time-line slots have a default that answers 0 and leaves the outputs
// untouched, so a caller should set *frame and *size before calling.
int ZORV_Read_GetFirstRule(void* reader, uint8_t** frame, uint32_t* size) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.GetFirstRule(frame, size); });
}

int ZORV_Read_GetNextRule(void* reader, uint8_t** frame, uint32_t* size) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.GetNextRule(frame, size); });
}

int ZORV_Read_SetRule(void* reader, const uint8_t* ruleFrame, uint32_t size) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.SetRule(ruleFrame, size); });
}

int ZORV_Read_SetFastSearch(void* reader, int32_t flag, const ZORV_FAST_SEARCH* filter, int32_t spare) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.SetFastSearch(flag, filter, spare); });
}

int ZORV_Read_GetTimeLine(void* reader, ZORV_TIME_SEG** segments, uint32_t* bytes) {
  return Forward(reader, [&](ZORV_ReadFile& r) { return r.GetTimeLine(segments, bytes); });
}

// Always answers 0, whatever reader is in use.
int ZORV_File_GetSdkVersion(void) { return 0; }

}  // extern "C"
