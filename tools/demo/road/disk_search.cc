/*
 * Runs one search of a recorder disk through the store kit and copies out the names of the
 * matching recordings.
 */
#include "disk_search.h"

namespace road {

bool SearchRecordings(const std::string& root, int32_t channel, const ZORV_SEARCH_TIME& start,
                      const ZORV_SEARCH_TIME& end, std::vector<std::string>* names) {
  // The names are cleared first, so a failed search leaves none.
  names->clear();
  ZORV_SearchDevFile_SetDir(root.c_str());
  ZORV_SEARCH_COND cond{};
  cond.channel = channel;
  cond.start = start;
  cond.end = end;
  ZORV_SEARCH_RESULT* entries = nullptr;
  int32_t size = 0;
  if (ZORV_SearchDevFile_Search(&cond, &entries, &size) != 0) return false;
  // The search's size is in bytes, so the entry count is size divided by the entry size.
  for (int32_t i = 0; i < size / static_cast<int32_t>(sizeof(ZORV_SEARCH_RESULT)); ++i) names->push_back(entries[i].name);
  return true;
}

}  // namespace road
