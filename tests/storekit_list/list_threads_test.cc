// One thread reads a looping list while others position it, query it, select
// rules and ask for the time line: every call is made under the reader's
// lock, so ThreadSanitizer sees no race and every answer is one of a whole list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storekit_list/support/list_fixture.h"

namespace zorv::test {
namespace {

class ListThreads : public ListTest {};

TEST_F(ListThreads, OneReaderAndSeveralCallers) {
  ScriptOptions o;
  o.seconds = 4;
  o.eventEveryFrames = 5;
  o.ruleFrame = true;
  const ListFile a = StreamFile("a.264", o);
  o.baseTime = 9000000;
  const ListFile b = StreamFile("b.264", o);
  ZORV_FILE_INFO info{};
  ASSERT_EQ(OpenList({a.path, b.path}, &info), ZORV_OK);
  ASSERT_EQ(ZORV_Read_SetLoop(reader_, 1), ZORV_OK);
  uint8_t* rule = nullptr;
  uint32_t ruleSize = 0;
  ASSERT_EQ(ZORV_Read_GetFirstRule(reader_, &rule, &ruleSize), ZORV_OK);
  const Bytes ruleFrame(rule, rule + ruleSize);

  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, bad{0};
  std::thread readerThread([&] {
    while (!stop) {
      uint8_t* frame = nullptr;
      uint32_t size = 0, ms = 0;
      const int rc = ZORV_Read_GetNextFrame(reader_, &frame, &size, &ms);
      if (rc != ZORV_OK && rc != ZORV_ERR_LEAD_IN) continue;
      // The frame itself stays valid only until the next call on the reader,
      // which the other threads make at any time (a player reads and copies
      // it under its own lock): only what the call returned is checked.
      if (frame == nullptr || size < ZORV_FRAME_HEADER_SIZE || ms > info.duration + 1000) ++bad;
      ++frames;
    }
  });
  auto caller = [&](auto&& call) {
    return std::thread([&, call] {
      // Until the reader has read a good deal while they call (bounded).
      for (int i = 0; i < 300 || (frames < 3000 && i < 100000); ++i) call(i);
    });
  };
  std::thread threads[] = {
      caller([&](int i) { ZORV_Read_SetLoop(reader_, static_cast<uint8_t>(i % 4 != 0)); }),
      caller([&](int) {
        ZORV_FILE_INFO got{};
        uint32_t ms = 0;
        ZORV_Read_GetFileInfo(reader_, &got);
        ZORV_Read_GetPosition(reader_, &ms);
        // Audio after the last picture lies a little past the duration.
        if (got.duration != info.duration || ms > info.duration + 1000) ++bad;
      }),
      caller([&](int i) {
        ZORV_Read_SetPosition(reader_, static_cast<uint32_t>(i * 97) % info.duration);
        ZORV_Read_SetReadOrder(reader_, static_cast<uint8_t>(i % 5 != 0));
      }),
      caller([&](int i) {
        ZORV_Read_SetRule(reader_, ruleFrame.data(), static_cast<uint32_t>(ruleFrame.size()));
        ZORV_TIME_SEG* segments = nullptr;
        uint32_t bytes = 0;
        if (ZORV_Read_GetTimeLine(reader_, &segments, &bytes) != ZORV_OK || bytes == 0) ++bad;
        for (uint32_t k = 0; k < bytes / 8; ++k) {
          if (segments[k].start > segments[k].end) ++bad;
        }
        if (i % 7 == 0) ZORV_Read_SetRule(reader_, nullptr, 0);
      }),
  };
  for (std::thread& t : threads) t.join();
  stop = true;
  readerThread.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace zorv::test
