// The demo's recording read back through the reader exports (step 6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct SentEvent {
  uint32_t timeStamp;
  uint8_t regions;  // alarm mask
};

// Opens the file as a list of one through ZORV_Read_*: every video and audio
// frame against `sent` (the frames handed to the writer, in order, event
// frames among them), the stored rule, the events of that rule among the
// pictures, a position, and the time line with and without an area filter.
bool ReadBackThroughExports(const std::string& path, const std::vector<std::vector<uint8_t>>& sent,
                            uint32_t ruleWindowMs, const std::vector<SentEvent>& events);

}  // namespace demo
