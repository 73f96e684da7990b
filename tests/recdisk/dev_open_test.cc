// Opening lists of recordings with the recorder-disk reader: the span, names
// passed over or refused, tails, positions and seeks, readers that never
// opened, and the process's 128 readers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "SDK/storekit/recdisk/player_slots.h"
#include "recdisk/support/disk_test.h"
#include "recdisk/support/standard_disk.h"

namespace zorv::test {
namespace {

// Builds a standard disk in a scratch root for each test and requires LoadDisk to succeed, so
// every open below sees a loaded geometry. The root is deleted again after the test.
class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchRoot("open");
    disk_ = MakeStandardDisk(root_, &audio_);
    ASSERT_EQ(LoadDisk(root_), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Casts the shared reader to get its player index and returns that slot's record, which reflects
  // the reader's latest open.
  const ZORV_FM_PLAYER& Slot() {
    return *zorv::recdisk::SlotOf(static_cast<ZORVReadDevFile&>(reader_).PlayerIndex());
  }
  const TruthRecording& Truth(const std::string& name) { return disk_.image.Named(name); }

  std::string root_;
  diskfixture::G711Tone audio_;
  StandardDisk disk_;
  // One reader is shared across tests, so each Open replaces whatever the previous test left.
  ZORV_ReadFile& reader_ = SharedReader();
};

TEST_F(Opening, TheSpanSumsTheRecordingsOfTheList) {
  const std::vector<std::string> list = {disk_.A, disk_.B, disk_.C, disk_.D};
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(reader_, list, &info), 0);
  uint32_t duration = 0, bytes = 0, longest = 0;
  for (const std::string& n : list) {
    // Duration is the sum of each recording's own span, so the gaps between recordings do not
    // count.
    duration += Truth(n).lastTime - Truth(n).firstTime;
    bytes += Truth(n).bytes;
    longest = std::max(longest, Truth(n).longestRun);
  }
  EXPECT_EQ(info.duration, duration);
  // The first time is A's and the last is D's: the list's outer ends.
  EXPECT_EQ(info.firstTimeStamp, Truth(disk_.A).firstTime);
  EXPECT_EQ(info.lastTimeStamp, Truth(disk_.D).lastTime);
  EXPECT_EQ(info.totalBytes, bytes);
  EXPECT_EQ(info.longestPRun, longest);
  EXPECT_EQ(longest, 22u);  // the 21 records of a GOP after its key picture, and the next key picture
  ZORV_FILE_INFO again{};
  ASSERT_EQ(reader_.GetFileInfo(&again), 0);
  // GetFileInfo must give back, byte for byte, what the open wrote.
  EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    // The slot's time arrays run parallel to the list, one index per name.
    EXPECT_EQ(Slot().firstTimes[i], Truth(list[i]).firstTime);
    EXPECT_EQ(Slot().lastTimes[i], Truth(list[i]).lastTime);
  }
}

TEST_F(Opening, ElevenNamesAreRefusedBeforeAnyIsCopied) {
  std::vector<std::string> list(11, disk_.A);
  ZORV_FILE_INFO info;
  // Filling info with 0x55 shows that the refused open wrote zeros into it.
  std::memset(&info, 0x55, sizeof info);
  LogLines log;
  EXPECT_EQ(Open(reader_, list, &info), ZORV_ERR_OPEN);
  EXPECT_TRUE(log.HasPrefix("----fun:ZORV_FM_PLAY_Open,line:"));
  EXPECT_EQ(info.duration, 0u);
  EXPECT_EQ(info.totalBytes, 0u);
  // An empty first name in the slot shows that no name was copied before the refusal.
  EXPECT_EQ(Slot().list.names[0][0], '\0');
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_END);
}

TEST_F(Opening, NoNamesGiveAnEmptySpanAndTheEndAtOnce) {
  ASSERT_EQ(Open(reader_, {disk_.A}), 0);
  ZORV_FILE_INFO info;
  std::memset(&info, 0x55, sizeof info);
  // A null list with a count of 0 succeeds and zeroes info. A count of -1 or 1 with a null list is
  // refused as an invalid argument.
  EXPECT_EQ(reader_.OpenFile(nullptr, 0, &info), 0);
  const uint8_t zero[sizeof info] = {};
  EXPECT_EQ(std::memcmp(&info, zero, sizeof info), 0);
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_END);
  EXPECT_EQ(reader_.OpenFile(nullptr, -1, &info), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(reader_.OpenFile(nullptr, 1, &info), ZORV_ERR_INVALID_ARG);
}

TEST_F(Opening, ANameNotFoundIsPassedOverUnlessItIsTheLast) {
  // File 6 has no entry; 8 and 4000 lie at and past the disk's 8 data files.
  for (const char* id : {"6", "8", "4000"}) {
    SCOPED_TRACE(id);
    // Names take the form id_channel_date_time.264, here with an id that has no entry on the disk.
    const std::string unknown = std::string(id) + "_0_2011-2-21_9-0-0.264";
    ZORV_FILE_INFO info{};
    // In the middle of the list an unknown name is passed over: its slot times stay 0 and its
    // bytes are left out of the total.
    ASSERT_EQ(Open(reader_, {disk_.A, unknown, disk_.B}, &info), 0);
    EXPECT_EQ(Slot().firstTimes[1], 0u);
    EXPECT_EQ(Slot().lastTimes[1], 0u);
    EXPECT_EQ(info.totalBytes, Truth(disk_.A).bytes + Truth(disk_.B).bytes);
    LogLines log;
    // As the last name, the same unknown id fails the whole open and logs why.
    EXPECT_EQ(Open(reader_, {disk_.A, unknown}, &info), ZORV_ERR_OPEN);
    EXPECT_TRUE(log.Has("not find the open file id\n"));
  }
  ZORV_FILE_INFO info{};
  LogLines log;
  // A file that is named but holds no such date and time fails wherever it stands.
  EXPECT_EQ(Open(reader_, {"0_0_2011-2-21_9-0-9.264", disk_.A}, &info), ZORV_ERR_OPEN);
  EXPECT_TRUE(log.Has("not find the open file DT\n"));
  // A 259-character name with no separators.
  EXPECT_EQ(Open(reader_, {std::string(259, '1')}, &info), ZORV_ERR_OPEN);  // a field too long to parse
  // Pads A's name to exactly 260 characters.
  EXPECT_EQ(Open(reader_, {disk_.A + std::string(260 - disk_.A.size(), 'x')}, &info), ZORV_ERR_OPEN);
  const char* withNull[] = {disk_.A.c_str(), nullptr};
  // The count includes a null entry.
  EXPECT_EQ(reader_.OpenFile(withNull, 2, &info), ZORV_ERR_OPEN);
}

TEST_F(Opening, AMissingDataFileFailsTheOpen) {
  // The index still lists D, but its data file is gone, and the open names the path it failed to
  // open.
  std::filesystem::remove(Truth(disk_.D).dataPath);
  LogLines log;
  EXPECT_EQ(Open(reader_, {disk_.D}), ZORV_ERR_OPEN);
  EXPECT_TRUE(log.Has("fopen:" + Truth(disk_.D).dataPath + " fail\n"));
}

TEST_F(Opening, TailsGiveTheTimesWithoutTheGopIndex) {
  DiskSpec spec;
  DataFileSpec f;
  RunSpec run;
  // A single run of two slices on file 9, both written with tails.
  run.slices = {Slice(9, 0, 0, 1, &audio_), Slice(9, 0, 1, 1, &audio_, 1)};
  run.slices[0].tail = run.slices[1].tail = true;
  f.runs = {run};
  spec.files = {f};
  const DiskImage image = diskfixture::WriteDiskImage(spec, root_);
  ASSERT_EQ(LoadDisk(root_), 0);
  for (const TruthRecording& r : image.recordings) {  // 400 ms each
    // The tail is the last 36 bytes before endOffset. The words at +16, +20 and +32 become the
    // first time, the last time and the longest run, as the expectations below read them back.
    Patch32(r.dataPath, r.endOffset - 36 + 16, 1000);
    Patch32(r.dataPath, r.endOffset - 36 + 20, 1400);
    Patch32(r.dataPath, r.endOffset - 36 + 32, 99);
  }
  // With the first GOP index file removed, the times can only come from the tails.
  std::filesystem::remove(image.recordings[0].gopPath);
  LogLines log;
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(reader_, {image.recordings[0].name, image.recordings[1].name}, &info), 0);
  // Two recordings of 400 ms each give 800.
  EXPECT_EQ(info.duration, 800u);
  EXPECT_EQ(info.firstTimeStamp, 1000u);
  EXPECT_EQ(info.lastTimeStamp, 1400u);
  EXPECT_EQ(info.longestPRun, 99u);
  // The tail log line appears once per recording, and the index file is never looked for.
  EXPECT_EQ(log.Count("---find the data file tail:000000017A---\n"), 2u);
  EXPECT_FALSE(log.Has("---find the index file---\n"));
}

TEST_F(Opening, PositionsAndSeeksWithinTheDuration) {
  DiskSpec spec;
  DataFileSpec f;
  RunSpec run;
  run.slices = {Slice(9, 0, 0, 1, &audio_)};
  run.slices[0].tail = true;
  f.runs = {run};
  spec.files = {f};
  const DiskImage image = diskfixture::WriteDiskImage(spec, root_);
  const TruthRecording& r = image.recordings[0];
  // First time 1000 and last time 1605 give a duration of 605.
  Patch32(r.dataPath, r.endOffset - 36 + 16, 1000);
  Patch32(r.dataPath, r.endOffset - 36 + 20, 1605);
  ASSERT_EQ(LoadDisk(root_), 0);
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(reader_, {r.name}, &info), 0);
  ASSERT_EQ(info.duration, 605u);
  // ms starts at 9, so the 0 read back shows that GetPosition wrote it.
  uint32_t ms = 9;
  ASSERT_EQ(reader_.GetPosition(&ms), 0);
  EXPECT_EQ(ms, 0u);
  // The duration is truncated to tens before scaling: 605 / 10 = 60, and 60 x 10 = 600. A half
  // seek therefore targets 1000 + 300 = 1300, not 1302.
  ASSERT_EQ(reader_.Seek(0.5f), 0);
  EXPECT_EQ(Slot().currentTime, 1300u);  // 0.5 x 10 x (605 / 10)
  EXPECT_EQ(Slot().seekPending, 1);
  LogLines log;
  // A position equal to the duration is accepted and lands on the last time. One past it is
  // refused with -1.
  EXPECT_EQ(reader_.SetPosition(605), 0);
  EXPECT_EQ(Slot().currentTime, 1605u);
  EXPECT_TRUE(log.HasPrefix("fun:ZORV_FM_PLAY_SetTimePosition,line:"));
  EXPECT_TRUE(log.All().back().find(", set timeposition is= 1605\n") != std::string::npos);
  EXPECT_EQ(reader_.SetPosition(606), -1);
  EXPECT_TRUE(log.All().back().find(", set timeposition > open file totle time\n") != std::string::npos);
  // Fractions below 0 or above 1, NaN and infinity are all refused with -1.
  for (float bad : {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(reader_.Seek(bad), -1) << bad;
    EXPECT_TRUE(log.All().back().find(", set seek fPercent is overflow\n") != std::string::npos);
  }
  // The same truncation applies: 1.0 gives 1000 + 600 = 1600, not the last time 1605.
  EXPECT_EQ(reader_.Seek(1.0f), 0);
  EXPECT_EQ(Slot().currentTime, 1600u);
}

TEST_F(Opening, GopIndexHeadsThatCannotBeReadOrAreNotIndexes) {
  const TruthRecording& d = Truth(disk_.D);
  // With a wrong head tag the open still succeeds, but it finds no times. Duration and first time
  // stay 0, while the bytes are still counted.
  Patch32(d.gopPath, d.gopBlockOffset + 4, 0x78);  // an 'x' tag where the 'y' head should be
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(reader_, {disk_.D}, &info), 0);
  EXPECT_EQ(info.duration, 0u);
  EXPECT_EQ(Slot().firstTimes[0], 0u);
  EXPECT_EQ(info.totalBytes, d.bytes);
  // A GOP index file cut right after the tag fails the open. So does a missing one.
  std::filesystem::resize_file(d.gopPath, d.gopBlockOffset + 4);
  LogLines log;
  EXPECT_EQ(Open(reader_, {disk_.D}, &info), ZORV_ERR_OPEN);
  EXPECT_TRUE(log.HasPrefix("----fun:ZORV_FM_PLAY_Open,line:"));
  std::filesystem::remove(d.gopPath);
  EXPECT_EQ(Open(reader_, {disk_.D}, &info), ZORV_ERR_OPEN);
}

TEST_F(Opening, ARecordingEndingBeforeByte36CannotSeekToItsTail) {
  // An end offset of 35 leaves no room for the 36-byte tail, and the open fails with a general
  // error.
  Patch32(disk_.image.indexPath, Truth(disk_.A).recEntryOffset + 24, 35);
  LogLines log;
  EXPECT_EQ(Open(reader_, {disk_.A}), ZORV_ERR_GENERAL);
  EXPECT_TRUE(log.HasPrefix("----fun:ZORV_FM_PLAY_Open,line:"));
}

TEST_F(Opening, NothingIsReadBeforeASearchHasLoadedADisk) {
  ASSERT_EQ(Open(reader_, {disk_.A}), 0);
  // Zeroing the geometry unloads the disk. Reads and opens fail until LoadDisk runs again.
  zorv::recdisk::SetGeometry(ZORV_DISK_GEOMETRY{});
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_OPEN);
  LogLines log;
  EXPECT_EQ(Open(reader_, {disk_.A}), ZORV_ERR_OPEN);
  EXPECT_TRUE(log.HasPrefix("----fun:ZORV_FM_PLAY_Open,line:"));
  ASSERT_EQ(LoadDisk(root_), 0);
  EXPECT_EQ(Open(reader_, {disk_.A}), 0);
}

TEST(UnopenedReader, EveryOperationButTheOpenAndCloseIsRefused) {
  // A reader built fresh and never opened.
  ZORVReadDevFile reader;
  ZORV_FILE_INFO info{};
  uint32_t ms = 0, size = 0;
  uint8_t* frame = nullptr;
  // Closing a reader that never opened succeeds.
  EXPECT_EQ(reader.CloseFile(), 0);
  EXPECT_EQ(reader.GetFileInfo(&info), -1);
  EXPECT_EQ(reader.GetPosition(&ms), -1);
  EXPECT_EQ(reader.SetPosition(0), -1);
  EXPECT_EQ(reader.Seek(0.5f), -1);
  EXPECT_EQ(reader.SetLoop(1), -1);
  EXPECT_EQ(reader.SetReadOrder(0), -1);
  EXPECT_EQ(reader.SetReadKeyFrame(1), -1);
  EXPECT_EQ(reader.GetNextFrame(&frame, &size, &ms), -1);
  EXPECT_EQ(reader.BlockSeek(0), -1);
  EXPECT_EQ(reader.ReadBlock(nullptr, 0, &size), -1);
  // The interface's defaults.
  EXPECT_EQ(reader.GetFirstRule(&frame, &size), 0);
  EXPECT_EQ(reader.GetTimeLine(nullptr, &size), 0);
  // -1 means the reader holds no player slot.
  EXPECT_EQ(reader.PlayerIndex(), -1);
}

// In a child process, so that this program's other readers keep their marks.
TEST_F(Opening, The129thReaderOfAProcessGetsNoSlotAndTouchesNone) {
  // The shared reader opens first, so it holds a slot before the fork.
  ASSERT_EQ(Open(reader_, {disk_.A}), 0);
  const int32_t mine = static_cast<ZORVReadDevFile&>(reader_).PlayerIndex();
  // The child starts with the parent's slot marks. Whatever it takes or changes stays inside the
  // child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<ZORVReadDevFile*> readers;
    int opened = 1;  // the shared reader
    // Each slot not yet marked gets a new reader that opens B. A slot that was already marked
    // counts as taken, except the shared reader's own slot, which opened already counts.
    for (int32_t i = 0; i < zorv::recdisk::kPlayerSlots; ++i) {
      if (!zorv::recdisk::MarkTaken(i)) {
        readers.push_back(new ZORVReadDevFile());
        // Distinct exit codes tell the parent which check failed, since the child's assertions
        // cannot reach the test.
        if (Open(*readers.back(), {disk_.B}) != 0) _exit(2);
        ++opened;
      } else if (i != mine) {
        ++opened;  // taken earlier in this program
      }
    }
    // A byte snapshot of every slot, so the refused open can be shown to change none of them.
    std::vector<uint8_t> before(sizeof(ZORV_FM_PLAYER) * zorv::recdisk::kPlayerSlots);
    std::memcpy(before.data(), zorv::recdisk::SlotOf(0), before.size());
    ZORVReadDevFile last;
    ZORV_FILE_INFO info;
    std::memset(&info, 0x55, sizeof info);
    // With every slot taken, the next reader's open is refused and the reader keeps index -1.
    if (Open(last, {disk_.B}, &info) != ZORV_ERR_OPEN || last.PlayerIndex() != -1) _exit(3);
    // info was filled with 0x55, so zero here shows the refused open still cleared it.
    if (info.duration != 0 || info.totalBytes != 0) _exit(4);
    if (std::memcmp(before.data(), zorv::recdisk::SlotOf(0), before.size()) != 0) _exit(5);
    // The earlier readers read on; a released one keeps its mark.
    if (Next(reader_).frame != Truth(disk_.A).frames[0].bytes) _exit(6);
    // Deleting a reader does not clear its slot's mark, so a new reader is still refused.
    delete readers.back();
    ZORVReadDevFile again;
    if (Open(again, {disk_.B}) != ZORV_ERR_OPEN) _exit(7);
    // Exit 0 only if the count of readers opened equals the number of slots.
    _exit(opened == zorv::recdisk::kPlayerSlots ? 0 : 8);
  }
  int status = 0;
  // The parent checks only that the child exited normally with code 0.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zorv::test
