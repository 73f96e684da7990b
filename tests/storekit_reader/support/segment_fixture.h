// A fixture for stream file segment tests: a scratch folder, a segment opened
// with a lent block buffer and a frame buffer sized as the reader sizes it,
// and the expected read-back sequences of a script.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SDK/storekit/reader/file_segment.h"
#include "storekit_reader/support/stream_file_maker.h"
#include "storekit_reader/support/stream_script.h"
#include "zorv_errors.h"

namespace zorv::test {

struct Step {
  int rc;
  Bytes frame;  // empty unless a frame came
  uint32_t ms;
};

inline bool operator==(const Step& a, const Step& b) { return a.rc == b.rc && a.frame == b.frame; }

inline std::ostream& operator<<(std::ostream& os, const Step& s) {
  os << "{rc " << s.rc << ", " << s.frame.size() << " bytes";
  if (s.frame.size() >= 16) os << ", kind 0x" << std::hex << LoadLE16(s.frame.data() + 4) << std::dec
                               << ", ts " << LoadLE32(s.frame.data() + 12);
  return os << "}";
}

class SegmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_reader_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    seg_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string p = PathOf(name);
    WriteFileBytes(p, bytes);
    return p;
  }

  // Opens the segment as the reader does: path, open, then the block buffer
  // lent and the frame buffer sized to the largest payload + 1024.
  int Open(const std::string& path) { return Open(seg_, path); }
  int Open(ZORVFileSegment& seg, const std::string& path) {
    int rc = seg.SetPath(path.c_str());
    if (rc != ZORV_OK) return rc;
    rc = seg.Open();
    if (rc != ZORV_OK) return rc;
    seg.SetBlockBuffer(&block_);
    frame_.Reserve(size_t{seg.LargestPayload()} + 1024);
    return ZORV_OK;
  }

  Step Next() { return Next(seg_); }
  Step Next(ZORVFileSegment& seg) {
    uint8_t garbage = 0;
    uint8_t* frame = &garbage;  // must be cleared when no frame comes
    uint32_t size = 7, ms = 7;
    Step s{seg.GetNextFrame(frame_, &frame, &size, &ms), {}, ms};
    if (s.rc == ZORV_OK || s.rc == ZORV_ERR_LEAD_IN) {
      s.frame.assign(frame, frame + size);
    } else {
      EXPECT_EQ(frame, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(ms, 0u);
    }
    return s;
  }

  // Every step until the first that delivers no frame (bounded).
  std::vector<Step> ReadAll(size_t limit = 100000) { return ReadAll(seg_, limit); }
  std::vector<Step> ReadAll(ZORVFileSegment& seg, size_t limit = 100000) {
    std::vector<Step> out;
    for (size_t i = 0; i < limit; ++i) {
      out.push_back(Next(seg));
      if (out.back().rc != ZORV_OK && out.back().rc != ZORV_ERR_LEAD_IN) break;
    }
    return out;
  }

  std::string dir_;
  ZORVFileSegment seg_;
  ZORVFileSegment::BlockBuffer block_{};
  reader::FrameBuffer frame_;
};

// ---- Expected sequences ------------------------------------------------------

// The frames that read back, in file order: every non-MV frame whose records
// all lie in the first `completeBlocks` blocks.
inline std::vector<ScriptFrame> Indexed(const std::vector<ScriptFrame>& script,
                                        const StreamFileMaker& maker, size_t completeBlocks) {
  std::vector<ScriptFrame> out;
  size_t n = 0;
  for (const ScriptFrame& f : script) {
    if (f.mv) continue;
    if (maker.FrameLastBlock()[n++] < completeBlocks) out.push_back(f);
  }
  return out;
}

inline std::vector<Step> Forward(const std::vector<ScriptFrame>& frames, bool keysOnly) {
  std::vector<Step> out;
  for (const ScriptFrame& f : frames) {
    if (!keysOnly || f.key) out.push_back({ZORV_OK, ReadBack(f), 0});
  }
  out.push_back({ZORV_ERR_END, {}, 0});
  return out;
}

inline std::vector<ScriptFrame> VideoOnly(const std::vector<ScriptFrame>& frames) {
  std::vector<ScriptFrame> v;
  for (const ScriptFrame& f : frames) {
    if (f.video) v.push_back(f);
  }
  return v;
}

// Backward frame by frame from a cursor on the key group of video frame g:
// the frame before the group counts as delivered last; each step delivers the
// frames from the key frame before the frame to show (-1188) and then that
// frame (0). The first key frame is never shown.
inline std::vector<Step> Backward(const std::vector<ScriptFrame>& v, int g) {
  std::vector<Step> out;
  for (int s = g - 2; s >= 1; --s) {
    int k = s - 1;
    while (!v[static_cast<size_t>(k)].key) --k;
    for (int j = k; j < s; ++j) out.push_back({ZORV_ERR_LEAD_IN, ReadBack(v[static_cast<size_t>(j)]), 0});
    out.push_back({ZORV_OK, ReadBack(v[static_cast<size_t>(s)]), 0});
  }
  out.push_back({ZORV_ERR_START, {}, 0});
  return out;
}

// Backward by key frames from a cursor on the key group of video frame g.
inline std::vector<Step> BackwardKeys(const std::vector<ScriptFrame>& v, int g) {
  std::vector<Step> out;
  for (int s = g - 1; s >= 0; --s) {
    if (v[static_cast<size_t>(s)].key) out.push_back({ZORV_OK, ReadBack(v[static_cast<size_t>(s)]), 0});
  }
  out.push_back({ZORV_ERR_START, {}, 0});
  return out;
}

inline int IndexOf(const std::vector<ScriptFrame>& v, const Bytes& frame) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (ReadBack(v[i]) == frame) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zorv::test
