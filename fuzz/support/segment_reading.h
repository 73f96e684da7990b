// What the stream file fuzz targets share: a scratch file per process for the
// bytes under test, and reading a segment in every order with a check of each
// frame handed out.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SDK/storekit/reader/file_segment.h"
#include "zorv_errors.h"

namespace zorv::fuzz {

// $TMPDIR/zorv_<tag>_<pid>.264, so that targets running side by side never share one.
inline std::string ScratchPath(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/zorv_" + tag + "_" +
         std::to_string(getpid()) + ".264";
}

inline bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads until the segment stops delivering frames, at most `limit` calls; a
// call that fails must hand out nothing.
template <typename Check>
void Drain(ZORVFileSegment& seg, zorv::reader::FrameBuffer& buffer, int limit, Check check) {
  for (int i = 0; i < limit; ++i) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    const int rc = seg.GetNextFrame(buffer, &frame, &size, &ms);
    if (rc != ZORV_OK && rc != ZORV_ERR_LEAD_IN) {
      if (frame != nullptr || size != 0 || ms != 0) abort();
      return;
    }
    if (frame == nullptr) abort();
    check(frame, size);
  }
}

// Opens the file at path and reads it forwards, by key frames both ways,
// backwards, and from positions at its start, middle, end and past it.
// False when it does not open.
template <typename Check>
bool ReadInEveryOrder(ZORVFileSegment& seg, const std::string& path, Check check) {
  static ZORVFileSegment::BlockBuffer block{};
  zorv::reader::FrameBuffer buffer;
  if (seg.SetPath(path.c_str()) != ZORV_OK || seg.Open() != ZORV_OK) return false;
  seg.SetBlockBuffer(&block);
  buffer.Reserve(std::min<size_t>(seg.LargestPayload(), 1 << 20) + 1024);

  Drain(seg, buffer, 2000, check);
  seg.SetReadKeyFrame(1);
  seg.SetPosition(0);
  Drain(seg, buffer, 500, check);
  seg.SetReadOrder(0);
  seg.SetPosition(seg.Duration());
  Drain(seg, buffer, 500, check);
  seg.SetReadKeyFrame(0);
  seg.SetPosition(seg.Duration() / 2);
  Drain(seg, buffer, 2000, check);
  seg.SetReadOrder(1);
  seg.SetPosition(0xFFFFFFFFu);
  Drain(seg, buffer, 200, check);
  return true;
}

}  // namespace zorv::fuzz
