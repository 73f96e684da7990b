// A stream file segment over arbitrary file bytes: open (tail, or the rebuild
// from the blocks), read in every order, position, load the event index. No
// read or write may leave a buffer, no call may hang, and every frame handed
// out must be a whole container frame within the frame buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SDK/storekit/reader/file_segment.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/zorv_reader_fuzz_" +
           std::to_string(getpid()) + ".264";
  }();
  return path;
}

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

// Reads until the segment stops delivering frames, at most `limit` calls.
void Drain(ZORVFileSegment& seg, zorv::reader::FrameBuffer& buffer, int limit) {
  for (int i = 0; i < limit; ++i) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    const int rc = seg.GetNextFrame(buffer, &frame, &size, &ms);
    if (rc != ZORV_OK && rc != ZORV_ERR_LEAD_IN) {
      if (frame != nullptr || size != 0 || ms != 0) abort();
      return;
    }
    CheckFrame(frame, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(ScratchPath().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  ZORVFileSegment seg;
  ZORVFileSegment::BlockBuffer block{};
  zorv::reader::FrameBuffer buffer;
  const bool opened = seg.SetPath(ScratchPath().c_str()) == ZORV_OK && seg.Open() == ZORV_OK;
  std::remove(ScratchPath().c_str());  // an open segment keeps reading it
  if (!opened) return 0;
  seg.SetBlockBuffer(&block);
  buffer.Reserve(std::min<size_t>(seg.LargestPayload(), 1 << 20) + 1024);

  Drain(seg, buffer, 2000);
  seg.SetReadKeyFrame(1);
  seg.SetPosition(0);
  Drain(seg, buffer, 500);
  seg.SetReadOrder(0);
  seg.SetPosition(seg.Duration());
  Drain(seg, buffer, 500);
  seg.SetReadKeyFrame(0);
  seg.SetPosition(seg.Duration() / 2);
  Drain(seg, buffer, 2000);
  seg.SetReadOrder(1);
  seg.SetPosition(0xFFFFFFFFu);
  Drain(seg, buffer, 200);
  if (seg.LoadEventIndex() == ZORV_OK) {
    for (uint32_t i = 0; i < seg.EventCount(); ++i) (void)seg.EventEntry(i);
  }
  uint8_t raw[512];
  uint32_t got = 0;
  seg.BlockSeek(seg.FileSize() > 100 ? seg.FileSize() - 100 : 0);
  if (seg.ReadBlock(raw, sizeof raw, &got) != ZORV_OK || got > sizeof raw) abort();
  return 0;
}
