// ZORV_SearchDevFile_SetDir and ZORV_SearchDevFile_Search.
#include <cstring>
#include <new>

#include "ZORV_StoreKit.h"
#include "disk_search.h"
#include "disk_state.h"

int ZORV_SearchDevFile_SetDir(const char* root) {
  if (root == nullptr) return ZORV_ERR_INVALID_ARG;
  // strnlen stops at kRootCapacity, so a root with no terminator within that many bytes is passed
  // on with that capacity as its length.
  return ZORV_FM_SetRootDir(root, strnlen(root, zorv::recdisk::kRootCapacity));
}

int ZORV_SearchDevFile_Search(const ZORV_SEARCH_COND* cond, ZORV_SEARCH_RESULT** entries,
                              int32_t* size) {
  if (cond == nullptr || entries == nullptr || size == nullptr) return ZORV_ERR_INVALID_ARG;
  ZORV_FM_SEARCH_FILTER filter{};
  filter.typeMask = 0xFF;
  filter.start = cond->start;
  filter.end = cond->end;
  // The whole fixed-size text field is copied byte for byte, whether or not the text ends sooner.
  std::memcpy(filter.text, cond->text, sizeof filter.text);
  filter.channel = cond->channel;
  ZORV_SEARCH_BUFFER* buffer = nullptr;
  int result;
  try {
    result = ZORV_FM_FILE_ALLOCATE_Search(&filter, &buffer);
  } catch (...) {  // no exception leaves the library
    return ZORV_ERR_GENERAL;
  }
  // On a negative result or no buffer, *entries and *size stay untouched; otherwise *size is set
  // in bytes (count times the entry size), not in entries.
  if (result < 0 || buffer == nullptr) return result;
  *size = buffer->count * static_cast<int32_t>(sizeof(ZORV_SEARCH_RESULT));
  *entries = buffer->entries;
  return result;
}
