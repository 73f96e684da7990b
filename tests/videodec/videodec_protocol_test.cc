// The video decoder's side of the nalengine protocol, against a scripted
// engine: buffer alternation, size reports, repeated calls and the walk.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "support/frames.h"
#include "video_decoder.h"

namespace {

using zorv::VideoDecoder;
using zorv::test::Bytes;
using zorv::test::MakeFrame;
using zorv::test::Record;

// One answer of the scripted engine to one naleDecodeOneNal call.
struct Step {
  // A default step consumes the unit without a size report or a picture, which is also the answer
  // once the script runs out.
  int result = NALE_CONSUMED;
  bool reportSize = false;  // state 1 with this width and height
  uint32_t width = 0, height = 0;
};

// A size report asks for the same unit to be handed over again once the buffers exist.
Step SizeReport(uint32_t width, uint32_t height) { return {NALE_CALL_AGAIN, true, width, height}; }

// The unit is kept both as a copy and as its pointer, so tests can check that payloads are passed
// in place.
struct Call {
  Bytes unit;
  const uint8_t* unitPointer;
  NalePicture* current;
  NalePicture* reference;
  uint8_t* currentY;
};

struct ScriptedEngine {
  std::deque<Step> steps;
  std::vector<Call> calls;
  int opens = 0, flagsSet = 0, closes = 0;
  bool failOpen = false;
  uint32_t lastFlag = 99;
};

// The engine ops are plain function pointers, so the mocks reach the fixture's engine through this
// global, set in SetUp.
ScriptedEngine* g_engine = nullptr;

void* MockOpen(int32_t a, int32_t b) {
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  ++g_engine->opens;
  // When failOpen is set, open fails by returning null, and the decoder must then skip setting the
  // flag.
  return g_engine->failOpen ? nullptr : g_engine;
}

int MockSetDecodeFlag(void* h, int32_t flag) {
  EXPECT_EQ(h, g_engine);
  // The decode flag must be set before any unit is decoded.
  EXPECT_EQ(g_engine->calls.size(), 0u) << "the flag is set right after opening";
  ++g_engine->flagsSet;
  g_engine->lastFlag = static_cast<uint32_t>(flag);
  return 0;
}

int MockDecodeOneNal(void* h, const uint8_t* unit, uint32_t length, NalePicture* cur, NalePicture* ref) {
  EXPECT_EQ(h, g_engine);
  g_engine->calls.push_back({Bytes(unit, unit + length), unit, cur, ref, cur->y});
  Step step;
  if (!g_engine->steps.empty()) {
    step = g_engine->steps.front();
    g_engine->steps.pop_front();
  }
  // The state is written on every call, so a size report from an earlier step is never seen twice.
  cur->state = step.reportSize ? NALE_STATE_NEW_SIZE : NALE_STATE_NONE;
  if (step.reportSize) {
    cur->width = step.width;
    cur->height = step.height;
  }
  // Only a finished picture written into real buffers is filled, with the planes of width*height,
  // a quarter of that and a quarter again.
  if (step.result == NALE_PICTURE_DONE && cur->y != nullptr) {
    // Fill the whole buffer, as a real engine does: an undersized one shows
    // under AddressSanitizer.
    const size_t area = size_t{cur->width} * cur->height;
    std::memset(cur->y, 0x10, area);
    std::memset(cur->u, 0x80, area / 4);
    std::memset(cur->v, 0x80, area / 4);
  }
  return step.result;
}

void MockClose(void* h) {
  EXPECT_EQ(h, g_engine);
  ++g_engine->closes;
}

constexpr zorv::NaleEngineOps kScripted{MockOpen, MockSetDecodeFlag, MockDecodeOneNal, MockClose};

Bytes OneRecord(uint8_t type = ZORV_REC_PICTURE, Bytes payload = {0, 0, 0, 1, 0x21, 0x9A}) {
  return MakeFrame(ZORV_KIND_VIDEO_NONKEY, 0, {{type, payload}});
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { g_engine = &engine_; }

  int Decode(const Bytes& frame) {
    // The 7s mark the picture as untouched, so ExpectZeroPicture proves that a failed decode wrote
    // zeros.
    picture_ = ZORV_VIDEO_PICTURE{7, 7, 7, 7, reinterpret_cast<uint8_t*>(7)};
    return decoder_.Decode(frame.data(), static_cast<int32_t>(frame.size()), &picture_);
  }
  // Decodes a one-record frame that the engine completes, reporting a size first when given.
  uint8_t* DecodePicture(uint32_t width = 0, uint32_t height = 0) {
    if (width != 0) engine_.steps.push_back(SizeReport(width, height));
    engine_.steps.push_back({NALE_PICTURE_DONE});
    EXPECT_EQ(Decode(OneRecord()), 0);
    return picture_.data;
  }
  void ExpectZeroPicture() {
    EXPECT_EQ(picture_.format, 0u);
    EXPECT_EQ(picture_.width, 0);
    EXPECT_EQ(picture_.height, 0);
    EXPECT_EQ(picture_.size, 0u);
    EXPECT_EQ(picture_.data, nullptr);
  }

  ScriptedEngine engine_;
  VideoDecoder decoder_{kScripted};
  ZORV_VIDEO_PICTURE picture_{};
};

TEST_F(ProtocolTest, PicturesAlternateBetweenTwoBuffers) {
  // 704x576 gives size 704*576*3/2 = 608256 bytes.
  uint8_t* b0 = DecodePicture(704, 576);
  EXPECT_EQ(picture_.width, 704);
  EXPECT_EQ(picture_.height, 576);
  EXPECT_EQ(picture_.size, 704u * 576 * 3 / 2);
  EXPECT_EQ(picture_.format, 0u);
  uint8_t* b1 = DecodePicture();
  uint8_t* again = DecodePicture();
  EXPECT_NE(b0, nullptr);
  EXPECT_NE(b1, nullptr);
  EXPECT_NE(b0, b1);
  // Buffers alternate: the third picture lands back in the first buffer.
  EXPECT_EQ(again, b0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b0) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b1) % 16, 0u);
  // Each decode passes the previous picture as the reference.
  const Call& last = engine_.calls.back();
  EXPECT_EQ(last.currentY, b0);
  // The current buffer is b0, and the reference passed alongside it is b1, which holds the
  // previous picture.
  EXPECT_EQ(last.reference->y, b1);
  EXPECT_EQ(engine_.opens, 1);
  EXPECT_EQ(engine_.flagsSet, 1);
  EXPECT_EQ(engine_.lastFlag, 0u);
}

// A failed decode does not flip the buffers. The next success writes into the buffer the failure
// used, and alternation then resumes.
TEST_F(ProtocolTest, FailedDecodeBetweenTwoSuccessesDoesNotSwitch) {
  uint8_t* b0 = DecodePicture(352, 288);
  engine_.steps.push_back({NALE_CONSUMED});
  EXPECT_EQ(Decode(OneRecord()), -1);
  ExpectZeroPicture();
  const NalePicture* failedInto = engine_.calls.back().current;
  uint8_t* b1 = DecodePicture();
  EXPECT_NE(b1, b0);
  EXPECT_EQ(engine_.calls.back().current, failedInto);
  EXPECT_EQ(DecodePicture(), b0);
}

TEST_F(ProtocolTest, NewAreaReallocatesBothBuffers) {
  DecodePicture(704, 576);
  DecodePicture();
  EXPECT_EQ(decoder_.allocatedArea(), 704u * 576);
  DecodePicture(720, 576);
  // 720x576 is 414720 pixels. BufferBytes adds half for chroma: 414720*3/2 = 622080. U starts
  // 414720 bytes after Y, and V starts 414720/4 = 103680 bytes after U, in both buffers.
  EXPECT_EQ(decoder_.allocatedArea(), 414720u);
  EXPECT_EQ(VideoDecoder::BufferBytes(414720), 622080u);
  const Call& c = engine_.calls.back();
  for (const NalePicture* p : {c.current, c.reference}) {
    EXPECT_EQ(p->u - p->y, 414720);
    EXPECT_EQ(p->v - p->u, 103680);
  }
  EXPECT_EQ(picture_.width, 720);
  EXPECT_EQ(picture_.size, 622080u);
  DecodePicture();  // the other buffer holds the full new size too
}

TEST_F(ProtocolTest, SameAreaKeepsBuffersAndTakesTheNewShape) {
  uint8_t* b0 = DecodePicture(720, 576);
  uint8_t* b1 = DecodePicture();
  // 576x720 has the same area of 414720, so the buffers stay and the alternation goes on, while
  // the reported shape changes.
  EXPECT_EQ(DecodePicture(576, 720), b0);
  EXPECT_EQ(picture_.width, 576);
  EXPECT_EQ(picture_.height, 720);
  EXPECT_EQ(picture_.size, 622080u);
  EXPECT_EQ(DecodePicture(), b1);
  EXPECT_EQ(picture_.width, 576);
}

TEST_F(ProtocolTest, CallAgainTwiceMovesToTheNextRecord) {
  // The size report repeats the first record once. A plain call-again on that repeat moves to the
  // second record instead of repeating it again.
  engine_.steps = {SizeReport(176, 144), {NALE_CALL_AGAIN}, {NALE_PICTURE_DONE}};
  const Bytes first = {0, 0, 0, 1, 0x65, 1};
  const Bytes second = {0, 0, 0, 1, 0x65, 2};
  const Bytes frame =
      MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {{ZORV_REC_KEY_PICTURE, first}, {ZORV_REC_KEY_PICTURE, second}});
  EXPECT_EQ(Decode(frame), 0);
  ASSERT_EQ(engine_.calls.size(), 3u);
  EXPECT_EQ(engine_.calls[0].unit, first);
  EXPECT_EQ(engine_.calls[1].unit, first);
  EXPECT_EQ(engine_.calls[1].unitPointer, engine_.calls[0].unitPointer);
  EXPECT_EQ(engine_.calls[1].current, engine_.calls[0].current);
  EXPECT_EQ(engine_.calls[2].unit, second);
}

TEST_F(ProtocolTest, FirstRecordThatCompletesAPictureEndsTheWalk) {
  // The key picture record gets a size report and is repeated, then completes. The third record is
  // never handed to the engine.
  engine_.steps = {{NALE_CONSUMED}, SizeReport(176, 144), {NALE_PICTURE_DONE}};
  const Bytes frame = MakeFrame(ZORV_KIND_VIDEO_KEY, 0,
                                {{ZORV_REC_LEAD0, {0, 0, 0, 1, 0x67}},
                                 {ZORV_REC_KEY_PICTURE, {0, 0, 0, 1, 0x65}},
                                 {ZORV_REC_PICTURE, {0, 0, 0, 1, 0x41}}});
  EXPECT_EQ(Decode(frame), 0);
  ASSERT_EQ(engine_.calls.size(), 3u);
  // Each record's whole payload is handed over in place.
  EXPECT_EQ(engine_.calls[0].unitPointer, frame.data() + 28);
  EXPECT_EQ(engine_.calls[0].unit, (Bytes{0, 0, 0, 1, 0x67}));
  EXPECT_EQ(engine_.calls[2].unit, (Bytes{0, 0, 0, 1, 0x65}));
}

TEST_F(ProtocolTest, EveryRecordOfAnyKindIsWalkedUntilOneDoesNotFit) {
  // Record types and an audio frame kind are not filtered, and an empty payload is still passed.
  // The walk stops at the truncated fourth record.
  Bytes frame = MakeFrame(ZORV_KIND_AUDIO, 0, {{0xC1, {1, 2, 3}}, {0x00, {}}, {0xB5, {4}}, {0xB5, {5, 6}}});
  frame.pop_back();  // the last record runs past the frame
  EXPECT_EQ(Decode(frame), -1);
  ASSERT_EQ(engine_.calls.size(), 3u);
  EXPECT_EQ(engine_.calls[0].unit, (Bytes{1, 2, 3}));
  EXPECT_TRUE(engine_.calls[1].unit.empty());
  EXPECT_EQ(engine_.calls[2].unit, (Bytes{4}));
  ExpectZeroPicture();
}

TEST_F(ProtocolTest, BadArgumentsFailBeforeTheEngineOpens) {
  const Bytes good = OneRecord();
  Bytes noMagic = good;
  noMagic[3] = 0x70;
  ZORV_VIDEO_PICTURE pic{};
  // Null data, a zero or negative length, a null picture or a bad header give -980, without
  // opening the engine.
  EXPECT_EQ(decoder_.Decode(nullptr, 10, &pic), -980);
  EXPECT_EQ(decoder_.Decode(good.data(), 0, &pic), -980);
  EXPECT_EQ(decoder_.Decode(good.data(), -5, &pic), -980);
  EXPECT_EQ(decoder_.Decode(good.data(), static_cast<int32_t>(good.size()), nullptr), -980);
  EXPECT_EQ(Decode(noMagic), -980);
  ExpectZeroPicture();
  EXPECT_EQ(engine_.opens, 0);
  // A header-only frame and one shorter than its header walk nothing.
  EXPECT_EQ(Decode(MakeFrame(ZORV_KIND_VIDEO_KEY, 0, {})), -1);
  EXPECT_EQ(Decode(Bytes{0, 0, 1, 0x71, 0x21}), -1);
  // The engine is opened once, by the header-only frame, and kept open for the short one.
  EXPECT_EQ(engine_.opens, 1);
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(ProtocolTest, EngineThatCannotOpenIsTriedAgain) {
  engine_.failOpen = true;
  // A failed open gives -1, and the next decode tries to open again.
  EXPECT_EQ(Decode(OneRecord()), -1);
  EXPECT_EQ(engine_.flagsSet, 0);
  engine_.failOpen = false;
  DecodePicture(176, 144);
  EXPECT_EQ(engine_.opens, 2);
  EXPECT_EQ(engine_.flagsSet, 1);
}

TEST_F(ProtocolTest, ReleaseClosesAnOpenedEngineOnce) {
  {
    // The engine opens on the first decode, so a decoder never used closes nothing.
    VideoDecoder unused{kScripted};
  }
  EXPECT_EQ(engine_.closes, 0);
  {
    VideoDecoder used{kScripted};
    ZORV_VIDEO_PICTURE pic{};
    const Bytes frame = OneRecord();
    used.Decode(frame.data(), static_cast<int32_t>(frame.size()), &pic);
  }
  EXPECT_EQ(engine_.closes, 1);
}

// Size reports that no buffer can be made for: nothing is allocated, the
// engine is not asked to write, and the next good report allocates again.
TEST_F(ProtocolTest, UnusableSizeReportsAllocateNothing) {
  const struct {
    uint32_t width, height;
  } cases[] = {{0, 0}, {0, 576}, {704, 0}, {65536, 16}, {16, 70000}, {65535, 65535}, {60000, 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    DecodePicture(352, 288);
    // Clearing the calls makes the count below cover only this decode.
    engine_.calls.clear();
    engine_.steps = {SizeReport(c.width, c.height), {NALE_PICTURE_DONE}};
    EXPECT_EQ(Decode(OneRecord()), -1);
    ExpectZeroPicture();
    // Only the size report is handed over. The scripted PICTURE_DONE is never consumed, which is
    // why the script is cleared afterwards.
    EXPECT_EQ(engine_.calls.size(), 1u);
    // The 352x288 buffers from before are released as well.
    EXPECT_EQ(decoder_.allocatedArea(), 0u);
    engine_.steps.clear();
  }
  DecodePicture(352, 288);
  EXPECT_EQ(decoder_.allocatedArea(), 352u * 288);
}

TEST_F(ProtocolTest, EngineAnswersWithoutBuffersNeverGiveAPicture) {
  // "Call again" before any size report: not repeated into missing buffers.
  engine_.steps = {{NALE_CALL_AGAIN}, {NALE_CONSUMED}};
  const Bytes two = MakeFrame(ZORV_KIND_VIDEO_NONKEY, 0, {{0xB5, {1}}, {0xB5, {2}}});
  EXPECT_EQ(Decode(two), -1);
  ASSERT_EQ(engine_.calls.size(), 2u);
  // With no buffers, call-again does not repeat the record, and the second record is walked.
  EXPECT_EQ(engine_.calls[1].unit, (Bytes{2}));
  // "Complete" with no buffers is not a picture.
  engine_.steps = {{NALE_PICTURE_DONE}};
  EXPECT_EQ(Decode(OneRecord()), -1);
  ExpectZeroPicture();
  // The count did not move: the first real picture lands in the first buffer.
  DecodePicture(176, 144);
  // The failed decodes did not advance the buffer count, so the first real picture goes into the
  // first buffer.
  EXPECT_EQ(engine_.calls.back().current, engine_.calls.front().current);
}

}  // namespace
