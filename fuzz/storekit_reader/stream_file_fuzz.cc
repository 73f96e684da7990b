// Stream files of arbitrary bytes. The input is a list of two files: a u32
// (little-endian) length, the first file's bytes, then the second file's.
// The first file alone as a segment: open (tail, or the rebuild from the
// blocks), read in every order, position, load the event index. Both files as
// the list reader: the stored rules, one selected, its events among the frames
// in every order, the time line. No read or write may leave a buffer, no call
// may hang, and every frame, rule and interval handed out must lie whole in
// the reader's buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SDK/storekit/reader/file_segment.h"
#include "SDK/storekit/reader/zorv_read_file.h"
#include "fuzz/support/scratch_file.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"
#include "zorv_rule_block.h"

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

// Reads until the list stops delivering frames, at most `limit` calls.
void DrainList(ZORVReadFile& reader, int limit) {
  for (int i = 0; i < limit; ++i) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    const int rc = reader.GetNextFrame(&frame, &size, &ms);
    if (rc != ZORV_OK && rc != ZORV_ERR_LEAD_IN) {
      if (frame != nullptr || size != 0 || ms != 0) abort();
      return;
    }
    CheckFrame(frame, size);
  }
}

void DriveSegment(const std::string& path) {
  ZORVFileSegment seg;
  ZORVFileSegment::BlockBuffer block{};
  zorv::reader::FrameBuffer buffer;
  if (seg.SetPath(path.c_str()) != ZORV_OK || seg.Open() != ZORV_OK) return;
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
}

// The rule to select: the first 2090-byte rule read back, else the last rule
// listed (of any size), else none.
std::vector<uint8_t> ListRules(ZORVReadFile& reader) {
  std::vector<uint8_t> chosen;
  uint8_t* frame = nullptr;
  uint32_t size = 0;
  int rc = reader.GetFirstRule(&frame, &size);
  for (int i = 0; i < 64 && rc == ZORV_OK; ++i, rc = reader.GetNextRule(&frame, &size)) {
    CheckFrame(frame, size);
    if (chosen.size() != ZORV_RULE_FRAME_SIZE) chosen.assign(frame, frame + size);
  }
  if (rc != ZORV_OK && (frame != nullptr || size != 0)) abort();
  return chosen;
}

void CheckTimeLine(ZORVReadFile& reader) {
  ZORV_TIME_SEG* segments = nullptr;
  uint32_t bytes = 0;
  if (reader.GetTimeLine(&segments, &bytes) != ZORV_OK) return;
  if (bytes % sizeof(ZORV_TIME_SEG) != 0 || (bytes != 0 && segments == nullptr)) abort();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < bytes / sizeof(ZORV_TIME_SEG); ++i) sum += segments[i].start ^ segments[i].end;
  volatile uint32_t sink = sum;
  (void)sink;
}

void DriveList(const std::string& first, const std::string& second, uint8_t area) {
  ZORVReadFile reader;
  const char* paths[] = {first.c_str(), second.c_str(), "missing.bmp"};
  if (reader.OpenFile(paths, 3, nullptr) != ZORV_OK) return;
  const std::vector<uint8_t> rule = ListRules(reader);
  reader.SetRule(rule.empty() ? nullptr : rule.data(), static_cast<uint32_t>(rule.size()));
  const ZORV_FAST_SEARCH filter{area == 0xFF ? -1 : area, 0, 0};
  reader.SetFastSearch(1, &filter, 0);
  CheckTimeLine(reader);
  DrainList(reader, 3000);
  reader.SetLoop(1);
  DrainList(reader, 300);
  ZORV_FILE_INFO info{};
  reader.GetFileInfo(&info);
  reader.SetPosition(info.duration / 3);
  DrainList(reader, 500);
  reader.SetReadOrder(0);
  DrainList(reader, 500);
  reader.SetReadKeyFrame(1);
  reader.Seek(0.75f);
  DrainList(reader, 300);
  reader.SetLoop(0);
  reader.SetReadOrder(1);
  DrainList(reader, 300);
  CheckTimeLine(reader);
  uint8_t raw[256];
  uint32_t got = 0;
  reader.BlockSeek(info.totalBytes / 2);
  if (reader.ReadBlock(raw, sizeof raw, &got) != ZORV_OK || got > sizeof raw) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t firstSize = size;
  uint8_t area = 0xFF;
  if (size >= 4) {
    firstSize = std::min<size_t>(zorv::LoadLE32(data), size - 4);
    area = data[3];  // the high byte of the length: an area bit to filter by
    data += 4;
    size -= 4;
  }
  static const std::string first = zorv::fuzz::ScratchPath("reader_fuzz_1");
  static const std::string second = zorv::fuzz::ScratchPath("reader_fuzz_2");
  if (!zorv::fuzz::WriteWholeFile(first, data, firstSize) ||
      !zorv::fuzz::WriteWholeFile(second, data + firstSize, size - firstSize)) {
    return 0;
  }
  DriveSegment(first);
  DriveList(first, second, area);
  std::remove(first.c_str());
  std::remove(second.c_str());
  return 0;
}
