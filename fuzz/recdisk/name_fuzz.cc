// The record-name scanner over arbitrary text.
#include <cstring>
#include <string>

#include "SDK/storekit/recdisk/record_name.h"
#include "fuzz_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorv::fuzz::QuietLogs();
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first NUL
  ZORV_RECORD_KEY key{};
  const int r = ZORV_FM_PLAY_ConvertPath(text.c_str(), &key);
  // The scanner may only succeed (0) or refuse (-1).
  if (r != 0 && r != -1) std::abort();
  // The key started zeroed, so on a refusal the formatter still gets defined fields.
  ZORV_INDEX_REC e{};
  e.channel = static_cast<uint8_t>(key.channel);
  e.year = key.year;
  e.month = key.month;
  e.day = key.day;
  char name[zorv::recdisk::kNameCapacity];
  zorv::recdisk::FormatRecordName(static_cast<int32_t>(key.fileId), e, name, sizeof name);
  // The formatter must leave a NUL-terminated name within the buffer.
  if (std::strlen(name) >= sizeof name) std::abort();
  return 0;
}
