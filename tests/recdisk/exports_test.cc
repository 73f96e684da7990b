// The recorder disk through the library's exports alone: ZORV_SearchDevFile_*
// names the disk and finds its recordings, ZORV_Read_InitReader with a
// non-zero kind makes the reader that plays them, as an application and the
// player do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ZORV_StoreKit.h"
#include "recdisk/support/standard_disk.h"

namespace zorv::test {
namespace {

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path().string() + "/zorv_recdisk_exports_" + std::to_string(getpid()) + "/";
    std::filesystem::remove_all(root_);
    disk_ = MakeStandardDisk(root_, &audio_);
    ASSERT_EQ(ZORV_SearchDevFile_SetDir(root_.c_str()), 0);
    ZORV_SEARCH_COND c{};
    c.channel = 0;
    c.start = ZORV_SEARCH_TIME{2011, 2, 21, 0, 0, 0, 0};
    c.end = ZORV_SEARCH_TIME{2011, 2, 21, 23, 59, 0, 0};
    ZORV_SEARCH_RESULT* entries = nullptr;
    int32_t size = 0;
    ASSERT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), 0);
    for (int32_t i = 0; i < size / 368; ++i) found_.push_back(entries[i].name);
    ASSERT_EQ(ZORV_Read_InitReader(&reader_, 1), 0);
  }
  void TearDown() override {
    EXPECT_EQ(ZORV_Read_ReleaseReader(reader_), 0);
    std::filesystem::remove_all(root_);
  }

  int Open(const std::vector<std::string>& names, ZORV_FILE_INFO* info) {
    std::vector<const char*> p;
    for (const std::string& n : names) p.push_back(n.c_str());
    return ZORV_Read_OpenFile(reader_, p.data(), static_cast<int32_t>(p.size()), info);
  }

  std::vector<uint8_t> Next(int* result) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    *result = ZORV_Read_GetNextFrame(reader_, &frame, &size, &ms);
    if (*result != 0 && *result != ZORV_ERR_LEAD_IN) return {};
    return std::vector<uint8_t>(frame, frame + size);
  }

  std::string root_;
  diskfixture::G711Tone audio_;
  StandardDisk disk_;
  std::vector<std::string> found_;
  void* reader_ = nullptr;
};

TEST_F(Exports, TheSearchFindsWhatAReaderOfKindOnePlays) {
  // Channel 0 on 2011-02-21: A and B (one run), C (the next run) of file 0.
  ASSERT_EQ(found_, (std::vector<std::string>{disk_.A, disk_.B, disk_.C}));
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(found_, &info), 0);
  EXPECT_EQ(info.firstTimeStamp, disk_.image.Named(disk_.A).firstTime);
  std::vector<std::vector<uint8_t>> truth;
  for (const std::string& n : found_) {
    for (const auto& f : disk_.image.Named(n).frames) truth.push_back(f.bytes);
  }
  int r = 0;
  for (size_t i = 0; i < truth.size(); ++i) ASSERT_EQ(Next(&r), truth[i]) << i;
  Next(&r);
  EXPECT_EQ(r, ZORV_ERR_END);
  // One step back: the lead-ins from the last key group, then the frame before the last.
  ASSERT_EQ(ZORV_Read_SetReadOrder(reader_, 0), 0);
  std::vector<uint8_t> frame;
  int leadIns = 0;
  for (frame = Next(&r); r == ZORV_ERR_LEAD_IN; frame = Next(&r)) ++leadIns;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(frame, truth[truth.size() - 2]);
  EXPECT_EQ(leadIns, 18);  // C's key group up to its ninth picture's audio
  // A position counts from the first time of the recording being read (C's here).
  ASSERT_EQ(ZORV_Read_SetPosition(reader_, 0), 0);
  ASSERT_EQ(ZORV_Read_SetReadOrder(reader_, 1), 0);
  EXPECT_EQ(Next(&r), disk_.image.Named(disk_.C).frames[0].bytes);
}

TEST_F(Exports, TheDiskReaderKeepsTheInterfaceDefaultsAndHasNoRawReading) {
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open({disk_.D}, &info), 0);
  uint8_t* frame = reinterpret_cast<uint8_t*>(&info);
  uint32_t size = 77;
  EXPECT_EQ(ZORV_Read_GetFirstRule(reader_, &frame, &size), 0);
  EXPECT_EQ(ZORV_Read_GetNextRule(reader_, &frame, &size), 0);
  EXPECT_EQ(frame, reinterpret_cast<uint8_t*>(&info));
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(ZORV_Read_SetRule(reader_, nullptr, 0), 0);
  EXPECT_EQ(ZORV_Read_SetFastSearch(reader_, 1, nullptr, 0), 0);
  ZORV_TIME_SEG* segments = nullptr;
  EXPECT_EQ(ZORV_Read_GetTimeLine(reader_, &segments, &size), 0);
  EXPECT_EQ(segments, nullptr);
  EXPECT_EQ(ZORV_Read_BlockSeek(reader_, 0), -1);
  uint8_t raw[16];
  EXPECT_EQ(ZORV_Read_ReadBlock(reader_, raw, sizeof raw, &size), -1);
  EXPECT_EQ(ZORV_Read_CloseFile(reader_), 0);
  int r = 0;
  EXPECT_EQ(Next(&r), disk_.image.Named(disk_.D).frames[0].bytes);  // nothing is held open anyway
}

}  // namespace
}  // namespace zorv::test
