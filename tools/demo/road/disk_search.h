// The recorder-disk road's search: the recordings of one channel between two
// times, as names for ZORV_Play_OpenFile or ZORV_Read_OpenFile of kind 1.
#pragma once

#include <string>
#include <vector>

#include "ZORV_StoreKit.h"

namespace road {

// Names the disk's root and searches it; false when the search failed.
bool SearchRecordings(const std::string& root, int32_t channel, const ZORV_SEARCH_TIME& start,
                      const ZORV_SEARCH_TIME& end, std::vector<std::string>* names);

}  // namespace road
