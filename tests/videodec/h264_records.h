// Helpers of the video decoder tests: the records of fixture frames, and
// frames rebuilt from changed records.
#pragma once

#include <cstdint>
#include <vector>

#include "support/frames.h"
#include "support/h264_fixture.h"

namespace zorv::test {

inline std::vector<Record> RecordsOf(const Bytes& frame) {
  std::vector<Record> out;
  WalkRecords(frame.data(), frame.size(), [&](const NalRecord& r) {
    out.push_back({r.type, Bytes(r.payload, r.payload + r.length)});
    return true;
  });
  return out;
}

// A fixture record's payload (a NAL unit behind 00 00 00 01) with its start
// code cut to `zeros` zero bytes before the 01: 2 gives a three-byte code, and
// any value below 2 no start code at all.
inline Bytes WithStartCode(const Bytes& payload, size_t zeros) {
  const size_t cut = zeros >= 2 ? 3 - zeros : 4;
  return Bytes(payload.begin() + static_cast<ptrdiff_t>(cut), payload.end());
}

inline Bytes WithStartCodes(const Bytes& frame, size_t zeros) {
  std::vector<Record> records = RecordsOf(frame);
  for (Record& r : records) r.payload = WithStartCode(r.payload, zeros);
  return MakeFrame(LoadLE16(frame.data() + 4), LoadLE32(frame.data() + 12), records);
}

// The frame with all its slice records joined into one record of the first
// slice's type, each slice behind its own start code.
inline Bytes WithSlicesInOneRecord(const Bytes& frame) {
  std::vector<Record> records;
  size_t slices = SIZE_MAX;  // the index of the joined record
  for (Record& r : RecordsOf(frame)) {
    const bool slice = r.type == ZORV_REC_KEY_PICTURE || r.type == ZORV_REC_PICTURE;
    if (slice && slices != SIZE_MAX) {
      records[slices].payload.insert(records[slices].payload.end(), r.payload.begin(), r.payload.end());
      continue;
    }
    if (slice) slices = records.size();
    records.push_back(std::move(r));
  }
  return MakeFrame(LoadLE16(frame.data() + 4), LoadLE32(frame.data() + 12), records);
}

}  // namespace zorv::test
