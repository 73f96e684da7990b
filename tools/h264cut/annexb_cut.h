// Cuts an Annex B H.264 stream into container frames, one picture per frame:
// a key frame (kind 0x21) holds the SPS (0xA0), the PPS (0xA1) and the IDR
// slice (0xB1); a non-key frame (kind 0x22) holds the slice (0xB5). Each record
// payload is one NAL unit behind a four-byte start code, as the card writes
// them. NAL units of other types (SEI, access unit delimiters) are left out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorv_frame_walk.h"

namespace zorv::h264cut {

using Bytes = std::vector<uint8_t>;

struct NalUnit {
  size_t offset;  // of its NAL header byte in the stream
  size_t length;  // up to the next start code
  uint8_t type;   // nal_unit_type
};

// Finds the NAL units of an Annex B stream. A zero byte before 00 00 01 belongs
// to the four-byte start code of the unit that follows.
inline std::vector<NalUnit> SplitAnnexB(const Bytes& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<NalUnit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    const size_t header = starts[k] + (s[starts[k] + 2] == 1 ? 3 : 4);
    if (header < end) units.push_back({header, end - header, static_cast<uint8_t>(s[header] & 0x1F)});
  }
  return units;
}

inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

enum : uint8_t { kNalSlice = 1, kNalIdr = 5, kNalSps = 7, kNalPps = 8 };

// first_mb_in_slice is the first ue(v) of a slice header: 0 is the single bit 1.
inline bool StartsPicture(const Bytes& s, const NalUnit& u) {
  return u.length > 1 && (s[u.offset + 1] & 0x80) != 0;
}

inline std::vector<Bytes> CutIntoFrames(const Bytes& stream, uint32_t frameIntervalMs) {
  struct Pending {
    uint8_t type;
    size_t offset, length;
  };
  std::vector<Bytes> frames;
  std::vector<Pending> records;
  bool hasPicture = false;
  bool key = false;
  auto emit = [&] {
    if (!hasPicture) return;
    size_t body = 0;
    for (const Pending& r : records) body += ZORV_NAL_HEADER_SIZE + sizeof kStartCode + r.length;
    Bytes frame(ZORV_FRAME_HEADER_SIZE + body);
    const uint16_t kind = key ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO_NONKEY;
    const uint32_t timeStamp = static_cast<uint32_t>(frames.size()) * frameIntervalMs;
    StoreFrameHeader(frame.data(), MakeFrameHeader(kind, static_cast<uint32_t>(body), timeStamp));
    size_t pos = ZORV_FRAME_HEADER_SIZE;
    for (const Pending& r : records) {
      const size_t payload = sizeof kStartCode + r.length;
      StoreNalHeader(frame.data() + pos, r.type, static_cast<uint32_t>(payload));
      uint8_t* out = frame.data() + pos + ZORV_NAL_HEADER_SIZE;
      std::copy_n(kStartCode, sizeof kStartCode, out);
      std::copy_n(stream.begin() + static_cast<ptrdiff_t>(r.offset), r.length, out + sizeof kStartCode);
      pos += ZORV_NAL_HEADER_SIZE + payload;
    }
    frames.push_back(std::move(frame));
    records.clear();
    hasPicture = key = false;
  };
  for (const NalUnit& u : SplitAnnexB(stream)) {
    uint8_t type = 0;
    switch (u.type) {
      case kNalSps: type = ZORV_REC_LEAD0; break;
      case kNalPps: type = ZORV_REC_LEAD1; break;
      case kNalIdr: type = ZORV_REC_KEY_PICTURE; break;
      case kNalSlice: type = ZORV_REC_PICTURE; break;
      default: continue;
    }
    const bool slice = u.type == kNalIdr || u.type == kNalSlice;
    if (!slice || StartsPicture(stream, u)) emit();  // the previous picture is complete
    if (u.type == kNalIdr) key = true;
    hasPicture = hasPicture || slice;
    records.push_back({type, u.offset, u.length});
  }
  emit();
  return frames;
}

}  // namespace zorv::h264cut
