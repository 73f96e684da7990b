// The shared reading rules of the frame container: header load and store, the
// record walk and the private-unit search. Every reader of frames uses these, so
// none of them reads a byte outside the length it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorv_frame.h"
#include "zorv_le.h"
#include "zorv_types.h"

namespace zorv {

// Reads the 24-byte header; false (and nothing read) when fewer bytes are there.
inline bool LoadFrameHeader(const uint8_t* frame, size_t length, ZORV_FRAME_HEADER& out) {
  if (frame == nullptr || length < ZORV_FRAME_HEADER_SIZE) return false;
  out.magic = LoadLE32(frame);
  out.kind = LoadLE16(frame + 4);
  out.headerLength = LoadLE16(frame + 6);
  out.bodyLength = LoadLE32(frame + 8);
  out.timeStamp = LoadLE32(frame + 12);
  out.codec = LoadLE32(frame + 16);
  out.reserved = LoadLE32(frame + 20);
  return true;
}

// Writes the 24-byte header; every byte is written, the reserved word included.
inline void StoreFrameHeader(uint8_t* frame, const ZORV_FRAME_HEADER& h) {
  StoreLE32(frame, h.magic);
  StoreLE16(frame + 4, h.kind);
  StoreLE16(frame + 6, h.headerLength);
  StoreLE32(frame + 8, h.bodyLength);
  StoreLE32(frame + 12, h.timeStamp);
  StoreLE32(frame + 16, h.codec);
  StoreLE32(frame + 20, h.reserved);
}

inline ZORV_FRAME_HEADER MakeFrameHeader(uint16_t kind, uint32_t bodyLength, uint32_t timeStamp,
                                         uint32_t codec = 0) {
  return ZORV_FRAME_HEADER{ZORV_FRAME_MAGIC, kind, ZORV_FRAME_HEADER_SIZE, bodyLength, timeStamp,
                           codec, 0};
}

inline void StoreNalHeader(uint8_t* p, uint8_t type, uint32_t payloadLength) {
  StoreLE32(p, (payloadLength << 8) | type);
}

// A frame that can be walked: its whole header is there and the walk's start
// (the header length field) lies within it.
inline bool FrameFits(const uint8_t* frame, size_t length) {
  return frame != nullptr && length >= ZORV_FRAME_HEADER_SIZE && LoadLE16(frame + 6) <= length;
}

struct NalRecord {
  uint8_t type;
  const uint8_t* payload;
  uint32_t length;
  size_t offset;  // of the record head within the frame
};

enum class WalkEnd {
  kComplete,   // the records ran to the end of the frame
  kTruncated,  // a record head or payload did not lie wholly within the frame
  kStopped,    // the visitor asked to stop
};

// Walks the records from the header length on. The visitor returns true to go
// on. A record that does not fit ends the walk before it is handed over. The
// caller checks FrameFits first; a frame shorter than its header walks nothing.
template <class Visitor>
WalkEnd WalkRecords(const uint8_t* frame, size_t length, Visitor&& visit) {
  if (!FrameFits(frame, length)) return WalkEnd::kTruncated;
  size_t pos = LoadLE16(frame + 6);
  while (pos < length) {
    if (length - pos < ZORV_NAL_HEADER_SIZE) return WalkEnd::kTruncated;
    const uint32_t head = LoadLE32(frame + pos);
    const uint32_t n = head >> 8;
    if (length - pos - ZORV_NAL_HEADER_SIZE < n) return WalkEnd::kTruncated;
    NalRecord rec{static_cast<uint8_t>(head & 0xFF), frame + pos + ZORV_NAL_HEADER_SIZE, n, pos};
    if (!visit(rec)) return WalkEnd::kStopped;
    pos += ZORV_NAL_HEADER_SIZE + n;
  }
  return WalkEnd::kComplete;
}

struct PrivateUnit {
  uint8_t subtype;
  const uint8_t* data;
  size_t length;
};

// Finds the first private unit of the given type within [start, start + n): a
// start code 00 00 01 (a four-byte one is found one byte in), a unit byte whose
// low five bits are the type, a subtype and at least one data byte. The data
// runs to the end of the range.
inline bool FindPrivateUnit(const uint8_t* start, size_t n, uint8_t unitType, PrivateUnit& out) {
  if (start == nullptr || n < 6) return false;
  for (size_t i = 0; i + 6 <= n; ++i) {
    const uint8_t* p = start + i;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1F) == unitType) {
      out.subtype = p[4];
      out.data = p + 5;
      out.length = n - i - 5;
      return true;
    }
  }
  return false;
}

// The u32 at a byte offset of an MV frame's data (bytes 4-7: the alarm mask of
// an event or the event window of a rule). Data shorter than the field gives
// the bytes that are there, zero-extended.
inline uint32_t MvDataWord(const ZORV_MV_INFO& info, size_t offset) {
  if (info.data == nullptr || info.dataLength <= offset) return 0;
  return LoadPartialLE32(info.data + offset, info.dataLength - offset);
}

inline bool IsAudioRecord(uint8_t type) {
  return type >= ZORV_REC_AUDIO_FIRST && type <= ZORV_REC_AUDIO_LAST;
}
inline bool IsRuleRecord(uint8_t type) { return type > ZORV_REC_RULE_BASE && type <= 0x5F; }
inline bool IsEventRecord(uint8_t type) { return type > ZORV_REC_EVENT_BASE && type <= 0x6F; }

}  // namespace zorv
