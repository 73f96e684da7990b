// Test helpers that build container frames from records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "zorv_frame_walk.h"

namespace zorv::test {

using Bytes = std::vector<uint8_t>;

// One record of a test frame: the type byte and the payload that MakeFrame stores behind a
// four-byte record header.
struct Record {
  uint8_t type;
  Bytes payload;
};

inline Bytes MakeFrame(uint16_t kind, uint32_t timeStamp, const std::vector<Record>& records,
                       uint32_t codec = 0) {
  uint32_t body = 0;
  // The body length counts four header bytes per record plus its payload, so payloads of 3 and 5
  // bytes give 4+3+4+5 = 16.
  for (const Record& r : records) body += 4 + static_cast<uint32_t>(r.payload.size());
  // The buffer is sized for exactly the header and body, so each copy below lands inside it.
  Bytes out(ZORV_FRAME_HEADER_SIZE + body);
  StoreFrameHeader(out.data(), MakeFrameHeader(kind, body, timeStamp, codec));
  size_t pos = ZORV_FRAME_HEADER_SIZE;
  for (const Record& r : records) {
    StoreNalHeader(out.data() + pos, r.type, static_cast<uint32_t>(r.payload.size()));
    std::copy(r.payload.begin(), r.payload.end(), out.begin() + pos + 4);
    pos += 4 + r.payload.size();
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

}  // namespace zorv::test
