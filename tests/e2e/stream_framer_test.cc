// Container frames from a stream's units: parameter sets ahead of every key
// picture, the family's kinds, nothing before the first parameter sets.
#include "stream_framer.h"

#include <gtest/gtest.h>

#include "zorv_frame_walk.h"

namespace road {
namespace {

// One record of a container frame: its type and a copy of its payload, compared field by field
// against the expected list.
struct Record {
  uint8_t type;
  Bytes payload;
  bool operator==(const Record&) const = default;
};

// Returning true from the callback keeps the walk going, and the walk must reach the frame's end
// with every record whole.
std::vector<Record> RecordsOf(const Bytes& frame) {
  std::vector<Record> out;
  EXPECT_EQ(zorv::WalkRecords(frame.data(), frame.size(),
                              [&](const zorv::NalRecord& r) {
                                out.push_back({r.type, Bytes(r.payload, r.payload + r.length)});
                                return true;
                              }),
            zorv::WalkEnd::kComplete);
  return out;
}

// Units with a four-byte start code and an H.264 unit header byte: 0x67 parameter sets, 0x68
// picture parameter set, 0x65 key slice, 0x41 other slice; the two sequence sets differ in one
// byte so the test can tell which one a frame carried.
const Bytes kSps1 = {0, 0, 0, 1, 0x67, 1, 0, 0};
const Bytes kSps2 = {0, 0, 0, 1, 0x67, 2, 0, 0};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0, 0};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x80, 0};
const Bytes kP = {0, 0, 0, 1, 0x41, 0x9A, 0, 0};

struct Unit {
  UnitKind kind;
  const Bytes* bytes;
};

// kind and records describe only the last frame produced; frames is how many Add calls returned
// true.
struct Case {
  const char* what;
  bool sub;
  std::vector<Unit> units;
  uint16_t kind;                  // of the last frame
  std::vector<Record> records;    // of the last frame
  int frames;
};

// The last case has a sequence set arrive without a picture set, so even the later P slice yields
// no frame.
const Case kCases[] = {
    {"a key picture after its parameter sets", false,
     {{UnitKind::kSps, &kSps1}, {UnitKind::kPps, &kPps}, {UnitKind::kIdrSlice, &kIdr}},
     ZORV_KIND_VIDEO_KEY, {{0xA0, kSps1}, {0xA1, kPps}, {0xB1, kIdr}}, 1},
    {"a P picture alone", false,
     {{UnitKind::kSps, &kSps1}, {UnitKind::kPps, &kPps}, {UnitKind::kIdrSlice, &kIdr}, {UnitKind::kPSlice, &kP}},
     ZORV_KIND_VIDEO_NONKEY, {{0xB5, kP}}, 2},
    {"a later key picture without parameter sets of its own takes the latest", false,
     {{UnitKind::kSps, &kSps1}, {UnitKind::kPps, &kPps}, {UnitKind::kIdrSlice, &kIdr}, {UnitKind::kSps, &kSps2},
      {UnitKind::kPSlice, &kP}, {UnitKind::kIdrSlice, &kIdr}},
     ZORV_KIND_VIDEO_KEY, {{0xA0, kSps2}, {0xA1, kPps}, {0xB1, kIdr}}, 3},
    {"the sub stream's family", true,
     {{UnitKind::kSps, &kSps1}, {UnitKind::kPps, &kPps}, {UnitKind::kIdrSlice, &kIdr}, {UnitKind::kPSlice, &kP}},
     ZORV_KIND_VIDEO2_NONKEY, {{0xB5, kP}}, 2},
    {"slices before any parameter sets give nothing", false,
     {{UnitKind::kIdrSlice, &kIdr}, {UnitKind::kPSlice, &kP}, {UnitKind::kSps, &kSps1}, {UnitKind::kPSlice, &kP}},
     0, {}, 0},
};

TEST(StreamFramer, FramesOfUnits) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StreamFramer framer(c.sub);
    Bytes frame, last;
    int frames = 0;
    uint32_t ms = 0;
    for (const Unit& u : c.units) {
      // Each unit is stamped 40 ms after the one before; a frame produced must carry the stamp of
      // the unit that completed it, and its header and body lengths must add up to its size.
      if (framer.Add(u.kind, u.bytes->data(), static_cast<uint32_t>(u.bytes->size()), ms += 40, &frame)) {
        ++frames;
        last = frame;
        ZORV_FRAME_HEADER h{};
        ASSERT_TRUE(zorv::LoadFrameHeader(frame.data(), frame.size(), h));
        EXPECT_EQ(h.magic, ZORV_FRAME_MAGIC);
        EXPECT_EQ(h.timeStamp, ms);
        EXPECT_EQ(h.headerLength + h.bodyLength, frame.size());
      }
    }
    EXPECT_EQ(frames, c.frames);
    if (c.frames == 0) continue;
    // The frame's kind is read as a little-endian 16-bit value at byte offset 4.
    EXPECT_EQ(zorv::LoadLE16(last.data() + 4), c.kind);
    EXPECT_EQ(RecordsOf(last), c.records);
  }
}

}  // namespace
}  // namespace road
