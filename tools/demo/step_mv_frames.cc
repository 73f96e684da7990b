// Step 1: a region rule and one of its events as MV frames, built with the
// media codec library and picked back.
#include <vector>

#include "ZORV_MediaKit.h"
#include "demo_steps.h"
#include "zorv_frame_walk.h"

namespace demo {

namespace {

bool BuildAndPick(void* builder, const char* what, uint32_t timeStamp, uint32_t type,
                  std::vector<uint8_t>& data) {
  ZORV_MV_INFO info{timeStamp, type, static_cast<uint32_t>(data.size()), data.data()};
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  if (const int rc = ZORV_CreateMV_Create(builder, &info, &frame, &length); rc != 0) {
    return Fail("ZORV_CreateMV_Create (%s): %d", what, rc);
  }
  if (!ZORV_FRAME_HEADER::HasMagic(frame, length)) return Fail("%s frame has no magic", what);
  ZORV_MV_INFO back{};
  if (const int rc = ZORV_PickMV(frame, length, &back); rc != 0) {
    return Fail("ZORV_PickMV (%s): %d", what, rc);
  }
  Say("%s frame: %u bytes; picked back: time stamp %u ms, record type 0x%02X, %u data bytes, "
      "word at 4: 0x%08X",
      what, length, back.timeStamp, back.type, back.dataLength, zorv::MvDataWord(back, 4));
  if (back.timeStamp != timeStamp || back.dataLength != data.size()) {
    return Fail("%s frame did not come back as built", what);
  }
  return true;
}

}  // namespace

bool RunMvFrames() {
  void* builder = nullptr;
  if (ZORV_CreateMV_Init(&builder) != 0) return Fail("ZORV_CreateMV_Init");
  // A region rule (kind 1) with a 3000 ms event window and two regions.
  std::vector<uint8_t> rule(2056, 0);
  rule[2] = 1;
  zorv::StoreLE32(&rule[4], 3000);
  zorv::StoreLE32(&rule[8], 2);
  // An event of that rule with regions 0 and 2 alarmed.
  std::vector<uint8_t> event = {0, 0, 0, 0, 0x05, 0, 0, 0};

  bool ok = BuildAndPick(builder, "rule", 1000, ZORV_REC_RULE_BASE + 1, rule);
  ok = ok && BuildAndPick(builder, "event", 5000, ZORV_REC_EVENT_BASE + 1, event);
  ZORV_CreateMV_Release(builder);
  return ok;
}

}  // namespace demo
