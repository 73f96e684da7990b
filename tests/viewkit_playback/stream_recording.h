// Stream files made through the stream file writer (ZORV_Record_*), for tests
// whose sources cannot include the stream file library's header next to the
// player's (stream_recording.cc).
#pragma once

#include <string>
#include <vector>

#include "support/frames.h"

namespace zorv::test {

// Records the frames into a new stream file; false when the writer refused.
bool RecordStreamFile(const std::string& path, const std::vector<Bytes>& frames);

}  // namespace zorv::test
