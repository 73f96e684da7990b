#include "stream_recording.h"

#include "ZORV_StoreKit.h"

namespace zorv::test {

bool RecordStreamFile(const std::string& path, const std::vector<Bytes>& frames) {
  void* writer = nullptr;
  ZORV_Record_Init(&writer, 1);
  if (writer == nullptr) return false;
  int rc = ZORV_Record_OpenFile(writer, path.c_str(), 0);
  for (size_t i = 0; rc == 0 && i < frames.size(); ++i) {
    rc = ZORV_Record_AddStream(writer, frames[i].data(), static_cast<uint32_t>(frames[i].size()), 0);
  }
  // The close writes whatever the writer thread has not written yet.
  const int closed = ZORV_Record_CloseFile(writer);
  ZORV_Record_Release(writer);
  return rc == 0 && closed == 0;
}

}  // namespace zorv::test
