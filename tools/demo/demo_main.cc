// The main road of the system, run end to end on built-in data.
// So far: build an event frame and a rule frame, then pick them back.
#include <cstdio>
#include <vector>

#include "ZORV_MediaKit.h"
#include "zorv_frame_walk.h"

namespace {

int BuildAndPick(void* builder, uint32_t timeStamp, uint32_t type, std::vector<uint8_t>& data) {
  ZORV_MV_INFO info{timeStamp, type, static_cast<uint32_t>(data.size()), data.data()};
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  int rc = ZORV_CreateMV_Create(builder, &info, &frame, &length);
  if (rc != 0) {
    std::printf("ZORV_CreateMV_Create failed: %d\n", rc);
    return rc;
  }
  std::printf("built MV frame: %u bytes, magic %s\n", length,
              ZORV_FRAME_HEADER::HasMagic(frame, length) ? "ok" : "missing");
  ZORV_MV_INFO back{};
  rc = ZORV_PickMV(frame, length, &back);
  if (rc != 0) {
    std::printf("ZORV_PickMV failed: %d\n", rc);
    return rc;
  }
  std::printf("  picked: time stamp %u ms, record type 0x%02X, %u data bytes, word at 4: 0x%08X\n",
              back.timeStamp, back.type, back.dataLength, zorv::MvDataWord(back, 4));
  return 0;
}

}  // namespace

int main() {
  void* builder = nullptr;
  if (ZORV_CreateMV_Init(&builder) != 0) {
    std::printf("ZORV_CreateMV_Init failed\n");
    return 1;
  }
  // A region rule (kind 1) with a 3000 ms event window and two regions.
  std::vector<uint8_t> rule(2056, 0);
  rule[2] = 1;
  zorv::StoreLE32(&rule[4], 3000);
  zorv::StoreLE32(&rule[8], 2);
  // An event of that rule with regions 0 and 2 alarmed.
  std::vector<uint8_t> event = {0, 0, 0, 0, 0x05, 0, 0, 0};

  int rc = BuildAndPick(builder, 1000, ZORV_REC_RULE_BASE + 1, rule);
  if (rc == 0) rc = BuildAndPick(builder, 5000, ZORV_REC_EVENT_BASE + 1, event);
  ZORV_CreateMV_Release(builder);
  return rc == 0 ? 0 : 1;
}
