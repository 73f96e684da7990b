// A stream file segment over arbitrary file bytes: open (tail, or the rebuild
// from the blocks), read in every order, position, load the event index. No
// read or write may leave a buffer, no call may hang, and every frame handed
// out must be a whole container frame within the frame buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support/segment_reading.h"
#include "zorv_frame_walk.h"

namespace {

// Reads every byte of the frame, so that ASan sees a frame that runs past its buffer.
void CheckFrame(const uint8_t* frame, uint32_t size) {
  if (frame == nullptr || size < ZORV_FRAME_HEADER_SIZE) abort();
  ZORV_FRAME_HEADER h{};
  if (!zorv::LoadFrameHeader(frame, size, h)) abort();
  if (h.magic != ZORV_FRAME_MAGIC || h.headerLength != 24 || h.bodyLength + 24u != size) abort();
  if (zorv::WalkRecords(frame, size, [](const zorv::NalRecord&) { return true; }) !=
      zorv::WalkEnd::kComplete) {
    abort();
  }
  uint8_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  volatile uint8_t sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = zorv::fuzz::ScratchPath("reader_fuzz");
  if (!zorv::fuzz::WriteWholeFile(path, data, size)) return 0;
  ZORVFileSegment seg;
  const bool opened = zorv::fuzz::ReadInEveryOrder(seg, path, CheckFrame);
  std::remove(path.c_str());
  if (!opened) return 0;
  if (seg.LoadEventIndex() == ZORV_OK) {
    for (uint32_t i = 0; i < seg.EventCount(); ++i) (void)seg.EventEntry(i);
  }
  uint8_t raw[512];
  uint32_t got = 0;
  seg.BlockSeek(seg.FileSize() > 100 ? seg.FileSize() - 100 : 0);
  if (seg.ReadBlock(raw, sizeof raw, &got) != ZORV_OK || got > sizeof raw) abort();
  return 0;
}
