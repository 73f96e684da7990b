// The event index of an opened segment as MV frames of one record each, the
// payload of every entry read back from the file.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "SDK/storekit/reader/file_segment.h"
#include "storekit_roundtrip/support/recorded_stream.h"

namespace zorv::test {

inline std::vector<ExpectedEvent> ReadEventIndex(ZORVFileSegment& seg) {
  std::vector<ExpectedEvent> out;
  for (uint32_t i = 0; i < seg.EventCount(); ++i) {
    const ZORV_EVENT_ENTRY e = seg.EventEntry(i);
    Bytes payload(format::PayloadLength(e.nalWord));
    uint32_t got = 0;
    EXPECT_EQ(seg.BlockSeek(e.offset), ZORV_OK);
    EXPECT_EQ(seg.ReadBlock(payload.data(), static_cast<uint32_t>(payload.size()), &got), ZORV_OK);
    EXPECT_EQ(got, payload.size()) << "entry " << i;
    out.push_back({MakeFrame(ZORV_KIND_MV, e.timeStamp, {{format::RecordType(e.nalWord), payload}}),
                   e.value});
  }
  return out;
}

inline bool operator==(const ExpectedEvent& a, const ExpectedEvent& b) {
  return a.frame == b.frame && a.value == b.value;
}

inline std::ostream& operator<<(std::ostream& os, const ExpectedEvent& e) {
  os << "{" << e.frame.size() << " bytes";
  if (e.frame.size() > 24) {
    os << ", type 0x" << std::hex << int{e.frame[24]} << std::dec << ", ts " << LoadLE32(e.frame.data() + 12);
  }
  return os << ", value " << e.value << "}";
}

}  // namespace zorv::test
