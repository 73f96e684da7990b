// A reader of kind 0 made through the exports, over stream files laid out by
// the test-side writer in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZORV_StoreKit.h"
#include "storekit_reader/support/segment_fixture.h"
#include "support/h264_fixture.h"

namespace zorv::test {

struct ListFile {
  std::string path;
  std::vector<ScriptFrame> script;  // what it holds, in file order
  std::vector<ScriptFrame> video;   // its video frames
  uint64_t size = 0;
};

// Its helpers are public: table cases call them from outside the fixture.
class ListTest : public SegmentTest {
 public:
  using SegmentTest::PathOf;
  using SegmentTest::Write;

  void SetUp() override {
    SegmentTest::SetUp();
    ASSERT_EQ(ZORV_Read_InitReader(&reader_, 0), ZORV_OK);
    ASSERT_NE(reader_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(ZORV_Read_ReleaseReader(reader_), ZORV_OK);
    SegmentTest::TearDown();
  }

  // A closed stream file of video (a key frame every 12 frames) and audio.
  ListFile StreamFile(const std::string& name, ScriptOptions o) {
    ListFile f;
    f.script = MakeScript(o);
    StreamFileMaker maker;
    for (const ScriptFrame& s : f.script) maker.AddFrame(s.bytes);
    const Bytes bytes = maker.Finish();
    f.path = Write(name, bytes);
    f.size = bytes.size();
    f.video = VideoOnly(f.script);
    return f;
  }

  ListFile TenSeconds(const std::string& name, uint32_t baseTime) {
    ScriptOptions o;
    o.seconds = 10;
    o.baseTime = baseTime;
    return StreamFile(name, o);
  }

  int OpenList(const std::vector<std::string>& paths, ZORV_FILE_INFO* info = nullptr) {
    std::vector<const char*> p;
    for (const std::string& s : paths) p.push_back(s.c_str());
    return ZORV_Read_OpenFile(reader_, p.data(), static_cast<int32_t>(p.size()), info);
  }

  Step ReadNext() {
    uint8_t* frame = nullptr;
    uint32_t size = 7, ms = 7;
    Step s{ZORV_Read_GetNextFrame(reader_, &frame, &size, &ms), {}, ms};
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
  std::vector<Step> ReadList(size_t limit = 100000) {
    std::vector<Step> out;
    for (size_t i = 0; i < limit; ++i) {
      out.push_back(ReadNext());
      if (out.back().rc != ZORV_OK && out.back().rc != ZORV_ERR_LEAD_IN) break;
    }
    return out;
  }

  uint32_t Position() {
    uint32_t ms = 7;
    EXPECT_EQ(ZORV_Read_GetPosition(reader_, &ms), ZORV_OK);
    return ms;
  }

  // The video frame whose key group a file positioned at its duration stands
  // on (where backward reading enters it), as the file's segment alone finds it.
  int KeyGroupAtTheEnd(const std::string& path, const std::vector<ScriptFrame>& video) {
    seg_.Close();
    EXPECT_EQ(Open(path), ZORV_OK);
    EXPECT_EQ(seg_.SetPosition(seg_.Duration()), ZORV_OK);
    const int g = IndexOf(video, Next().frame);
    EXPECT_GE(g, 0);
    seg_.Close();
    return g;
  }

  void* reader_ = nullptr;
};

}  // namespace zorv::test
