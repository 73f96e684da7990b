/*
 * Builds one container frame per slice. Parameter sets are kept until a slice arrives, and each
 * frame is a frame header followed by records.
 */
#include "stream_framer.h"

#include "zorv_frame_walk.h"

namespace road {

namespace {

// Appends a record header and then the payload at the current end of frame.
void AppendRecord(Bytes& frame, uint8_t type, const Bytes& payload) {
  const size_t at = frame.size();
  frame.resize(at + ZORV_NAL_HEADER_SIZE + payload.size());
  zorv::StoreNalHeader(frame.data() + at, type, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + static_cast<ptrdiff_t>(at + ZORV_NAL_HEADER_SIZE));
}

}  // namespace

bool StreamFramer::Add(UnitKind kind, const uint8_t* data, uint32_t length, uint32_t timeStamp, Bytes* frame) {
  const Bytes unit(data, data + length);
  switch (kind) {
    case UnitKind::kSps: sps_ = unit; return false;
    case UnitKind::kPps: pps_ = unit; return false;
    case UnitKind::kIdrSlice:
    case UnitKind::kPSlice: break;
  }
  // A slice that arrives before both parameter sets have been seen gives no frame.
  if (sps_.empty() || pps_.empty()) return false;
  const bool key = kind == UnitKind::kIdrSlice;
  // The header space is zeroed first and filled in last, once the length of the records after it
  // is known.
  frame->assign(ZORV_FRAME_HEADER_SIZE, 0);
  if (key) {
    AppendRecord(*frame, ZORV_REC_LEAD0, sps_);
    AppendRecord(*frame, ZORV_REC_LEAD1, pps_);
  }
  AppendRecord(*frame, key ? ZORV_REC_KEY_PICTURE : ZORV_REC_PICTURE, unit);
  const uint16_t kindCode = secondFamily_ ? (key ? ZORV_KIND_VIDEO2_KEY : ZORV_KIND_VIDEO2_NONKEY)
                                          : (key ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO_NONKEY);
  zorv::StoreFrameHeader(frame->data(), zorv::MakeFrameHeader(
                                            kindCode, static_cast<uint32_t>(frame->size() - ZORV_FRAME_HEADER_SIZE),
                                            timeStamp));
  return true;
}

}  // namespace road
