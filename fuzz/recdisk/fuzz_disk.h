// What the recorder-disk fuzz targets share: a scratch root per process, quiet
// logs, files written from the input, a small disk of synthetic frames (no
// fixtures, so that inputs stay small), and the checks on frames handed out.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SDK/storekit/recdisk/disk_log.h"
#include "fixtures/recdisk/disk_image.h"
#include "zorv_frame_walk.h"

namespace zorv::fuzz {

using diskfixture::Bytes;

inline const std::string& Root() {
  static const std::string root = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string r = std::string(dir != nullptr ? dir : "/tmp") + "/zorv_recdisk_fuzz_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(r + "data");
    std::filesystem::create_directories(r + "index/file_index");
    std::filesystem::create_directories(r + "index/264_index");
    // Removed at exit; the path is copied, as the string may be gone by then.
    static char copy[1024];
    std::snprintf(copy, sizeof copy, "%s", r.c_str());
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(copy, e);
    });
    return r;
  }();
  return root;
}

inline void QuietLogs() {
  static const zorv::recdisk::LogSink quiet{[](zorv::recdisk::LogTo, const char*, void*) {}, nullptr};
  zorv::recdisk::SetLogSink(&quiet);
}

inline void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Splits an input into parts, each a u32 little-endian length and its bytes;
// the last part takes what is left.
inline std::vector<Bytes> SplitInput(const uint8_t* data, size_t size, size_t parts) {
  std::vector<Bytes> out;
  size_t pos = 0;
  for (size_t i = 0; i + 1 < parts; ++i) {
    uint32_t n = size - pos >= 4 ? LoadLE32(data + pos) : 0;
    pos = std::min(size, pos + 4);
    n = static_cast<uint32_t>(std::min<size_t>(n, size - pos));
    out.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  out.emplace_back(data + pos, data + size);
  return out;
}

inline Bytes JoinInput(const std::vector<Bytes>& parts) {
  Bytes out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 < parts.size()) {
      uint8_t n[4];
      StoreLE32(n, static_cast<uint32_t>(parts[i].size()));
      out.insert(out.end(), n, n + 4);
    }
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

// GOPs of small synthetic frames: a key group, then pictures and audio.
inline std::vector<diskfixture::Gop> SmallGops(int gops, uint32_t firstTime) {
  std::vector<diskfixture::Gop> out;
  uint32_t ts = firstTime;
  for (int g = 0; g < gops; ++g) {
    diskfixture::Gop gop;
    diskfixture::DiskFrame key;
    key.records = {{ZORV_REC_LEAD0, Bytes(6, 0x67), ts}, {ZORV_REC_LEAD1, Bytes(4, 0x68), ts},
                   {ZORV_REC_KEY_PICTURE, Bytes(12, 0x65), ts}};
    gop.push_back(key);
    for (int i = 1; i < 4; ++i) {
      diskfixture::DiskFrame audio;
      audio.records = {{ZORV_CODEC_G711A, Bytes(8, 0xD5), ts + 20}};
      gop.push_back(audio);
      ts += 40;
      diskfixture::DiskFrame picture;
      picture.records = {{static_cast<uint8_t>(i == 2 ? ZORV_REC_PICTURE_ALT : ZORV_REC_PICTURE), Bytes(8, 0x41), ts}};
      gop.push_back(picture);
    }
    ts += 40;
    out.push_back(gop);
  }
  return out;
}

// The small disk the read target mutates: one data file, two runs: A and B
// share the first, C (with a tail) makes the second.
inline diskfixture::DiskSpec SmallDisk() {
  diskfixture::DiskSpec spec;
  spec.channels = 2;
  spec.recordsPerFile = 4;
  spec.dataFiles = 2;
  spec.gopBlockKiB = 1;
  diskfixture::DataFileSpec f;
  diskfixture::RunSpec r1, r2;
  r1.runId = 1;
  r2.runId = 2;
  diskfixture::SliceSpec a, b, c;
  a.second = 0;
  a.gops = SmallGops(2, 1000);
  b.second = 1;
  b.gops = SmallGops(1, 2000);
  c.minute = 6;
  c.gops = SmallGops(2, 3000);
  c.tail = true;
  r1.slices = {a, b};
  r2.slices = {c};
  f.runs = {r1, r2};
  spec.files = {f};
  return spec;
}

inline void CheckFrame(const uint8_t* frame, uint32_t size) {
  if (frame == nullptr || size < ZORV_FRAME_HEADER_SIZE || size > 512000) std::abort();
  ZORV_FRAME_HEADER h{};
  LoadFrameHeader(frame, size, h);
  if (h.magic != ZORV_FRAME_MAGIC || h.headerLength != 24 || h.bodyLength + 24u != size) std::abort();
  if (WalkRecords(frame, size, [](const NalRecord&) { return true; }) != WalkEnd::kComplete) std::abort();
  uint8_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  volatile uint8_t sink = sum;
  (void)sink;
}

}  // namespace zorv::fuzz
