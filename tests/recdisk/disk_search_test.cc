// The recorder-disk search: order of the results (channel by channel, the
// full-entry walk, then the using entry), the date, time-of-day and type
// tests, walk bounds with wrapping, the result records and buffer, limits and
// failures.
#include <gtest/gtest.h>

#include "recdisk/support/disk_test.h"

namespace zorv::test {
namespace {

using diskfixture::DataFileSpec;
using diskfixture::Naming;
using diskfixture::RunSpec;
using diskfixture::SliceSpec;

// A slice of one tiny key group: the search reads no data files.
SliceSpec At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
             uint8_t mask = 1) {
  // Sets only the date, time and type mask. The slice holds one key group of three small records,
  // enough for an index entry, since the search never opens the data files.
  SliceSpec s;
  s.year = year;
  s.month = month;
  s.day = day;
  s.hour = hour;
  s.minute = minute;
  s.second = second;
  s.typeMask = mask;
  diskfixture::DiskFrame key;
  key.records = {{ZORV_REC_LEAD0, {1, 2}, 0}, {ZORV_REC_LEAD1, {3}, 0}, {ZORV_REC_KEY_PICTURE, {4, 5, 6}, 0}};
  s.gops = {{key}};
  return s;
}

// Makes one data file with a single run of all the slices. Each slice becomes one recording, and
// the image lists recordings in spec order, which is what the index lists in these tests refer to.
DataFileSpec File(int32_t id, int32_t channel, std::vector<SliceSpec> slices, Naming naming = Naming::kFull) {
  DataFileSpec f;
  f.fileId = id;
  f.channel = channel;
  f.naming = naming;
  RunSpec run;
  run.slices = std::move(slices);
  f.runs = {run};
  return f;
}

// Keeps WideCondition's channel and text and replaces only the two time bounds.
ZORV_SEARCH_COND Window(uint8_t channel, ZORV_SEARCH_TIME start, ZORV_SEARCH_TIME end) {
  ZORV_SEARCH_COND c = WideCondition(channel);
  c.start = start;
  c.end = end;
  return c;
}

// Each test writes its disk under a scratch root of its own, which TearDown removes.
class Search : public ::testing::Test {
 protected:
  void SetUp() override { root_ = ScratchRoot("search"); }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Overwrites image_ on every call, so a test that writes several disks gets the names of the
  // last one. The search directory is set again each time.
  const DiskImage& Write(const DiskSpec& spec) {
    image_ = diskfixture::WriteDiskImage(spec, root_);
    EXPECT_EQ(ZORV_SearchDevFile_SetDir(root_.c_str()), 0);
    return image_;
  }

  // Maps indices into image_.recordings to their names, the form the searches return.
  std::vector<std::string> Names(const std::vector<size_t>& recordings) {
    std::vector<std::string> out;
    for (size_t r : recordings) out.push_back(image_.recordings[r].name);
    return out;
  }

  std::string root_;
  DiskImage image_;
};

TEST_F(Search, AllChannelsComeChannelByChannelFullEntriesFirst) {
  DiskSpec spec;
  spec.dataFiles = 10;
  spec.recordsPerFile = 4;
  spec.files = {File(5, 1, {At(2011, 2, 21, 9, 0, 0), At(2011, 2, 21, 9, 30, 0)}),  // recordings 0, 1
                File(2, 1, {At(2011, 2, 21, 8, 0, 0)}),                               // 2
                File(7, 0, {At(2011, 2, 21, 7, 0, 0)}),                               // 3
                File(9, 0, {At(2011, 2, 21, 11, 0, 0)}, Naming::kUsing),              // 4
                File(4, 3, {At(2011, 2, 21, 6, 0, 0)}, Naming::kUsing),               // 5
                File(1, 3, {At(2011, 2, 21, 5, 0, 0)})};                              // 6
  Write(spec);
  LogLines log;
  std::vector<std::string> names;
  ASSERT_EQ(SearchNames(WideCondition(), &names), 0);
  // Channel 0 gives file 7's full entry, then file 9's using entry. Channel 1 gives files 2 and
  // then 5, in file id order rather than the order the spec lists them. Channel 2 holds nothing.
  // Channel 3 gives file 1, then using file 4.
  EXPECT_EQ(names, Names({3, 4, 2, 0, 1, 6, 5}));
  // Four walks, one for each of channels 0 to 3, empty channel 2 included. Each spans slots 0 to 9
  // of the ten data files.
  EXPECT_EQ(log.Count("----read full: start: 0,end: 9,tmp: 9----\n"), 4u);
  // The condition's channel 0xFF and its text show up in the log.
  EXPECT_TRUE(log.Has("search, ch:ff, type: ff, test\n"));
  EXPECT_TRUE(log.Has("search, start time,2000-1-1 0:0:0\n"));
  EXPECT_TRUE(log.Has("search, end time,2099-12-31 23:59:59\n"));
  EXPECT_TRUE(log.Has("----search read using: file id: 9----\n"));
  EXPECT_TRUE(log.Has("----search: find the file,stFull.s32FileID=5--\n"));
  EXPECT_TRUE(log.Has("the file complete name is: " + image_.recordings[0].name + "\n"));
  // A single channel keeps the same order within the channel and drops the other channels.
  ASSERT_EQ(SearchNames(WideCondition(1), &names), 0);
  EXPECT_EQ(names, Names({2, 0, 1}));
}

TEST_F(Search, ResultsCarryTheRecEntryAndTheFixedTexts) {
  DiskSpec spec;
  spec.dataFiles = 16;
  // A type mask of 0x24 and a fourth time byte of 0x5C pass unchanged into the result.
  SliceSpec s = At(2011, 2, 21, 9, 5, 7, 0x24);
  s.timeByte4 = 0x5C;
  spec.files = {File(12, 3, {s}), File(13, 3, {At(2011, 2, 21, 9, 6, 0)}), File(14, 3, {At(2011, 2, 21, 9, 7, 0)})};
  Write(spec);
  const ZORV_SEARCH_COND c = WideCondition(3);
  ZORV_SEARCH_RESULT* entries = nullptr;
  int32_t size = 0;
  ASSERT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), 0);
  // Three matches of 368 bytes each: 3 x 368 = 1104.
  EXPECT_EQ(size, 1104);
  EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(entries) - 4), 3u);  // the count word before them
  // Only the first result, file 12's, is checked field by field.
  const ZORV_SEARCH_RESULT& r = entries[0];
  EXPECT_EQ(r.magic, 0x0FFEABCDu);
  EXPECT_EQ(r.typeMask, 0x24);
  EXPECT_EQ(r.channel, 3);
  // The address ends well before index 29, and that byte of the field is zero too.
  EXPECT_STREQ(r.address, "192.168.1.100");
  EXPECT_EQ(r.address[29], 0);
  EXPECT_STREQ(r.device, "ZORVNVS");
  EXPECT_STREQ(r.media, "video");
  // time holds hour, minute and second, then the slice's fourth time byte.
  EXPECT_EQ(r.time[0], 9);
  EXPECT_EQ(r.time[1], 5);
  EXPECT_EQ(r.time[2], 7);
  EXPECT_EQ(r.time[3], 0x5C);
  EXPECT_STREQ(r.extension, "264");
  // The name joins file id, channel, date and time without zero padding and ends in the extension.
  EXPECT_STREQ(r.name, "12_3_2011-2-21_9-5-7.264");
}

// found lists recording indices in the order the search must return them.
struct WindowCase {
  const char* name;
  ZORV_SEARCH_TIME start, end;
  std::vector<size_t> found;
};

TEST_F(Search, DateAndTimeOfDayWindows) {
  DiskSpec spec;
  spec.files = {File(0, 0,
                     {At(2010, 12, 31, 10, 0, 0),     // 0
                      At(2011, 1, 1, 10, 30, 59),     // 1
                      At(2011, 2, 21, 23, 30, 0),     // 2
                      At(2011, 2, 21, 0, 30, 0),      // 3
                      At(2011, 2, 21, 10, 0, 0, 0),   // 4: type mask 0
                      At(2011, 1, 255, 10, 10, 0),    // 5: date bytes past 99
                      At(2011, 200, 1, 10, 10, 0)})};  // 6
  Write(spec);
  // Dates and times of day are tested apart. A recording must lie between the two dates and, on
  // its own day, between the two times of day. Times compare to the minute, so 10:30:59 still
  // meets an end of 10:30. The 23:00 to 01:00 window finds nothing: its start time of day is later
  // than its end, even though its dates span two days.
  const WindowCase cases[] = {
      {"a recording at 10:30:59 is found by a window ending at 10:30",
       {2011, 1, 1, 10, 0, 0, 0}, {2011, 1, 1, 10, 30, 0, 0}, {1}},
      {"dates across a year's end", {2010, 12, 31, 0, 0, 0, 0}, {2011, 1, 1, 23, 59, 0, 0}, {0, 1}},
      {"23:00 to 01:00 is an empty time of day", {2011, 2, 20, 23, 0, 0, 0}, {2011, 2, 21, 1, 0, 0, 0}, {}},
      {"the time of day applies to every day", {2010, 1, 1, 10, 0, 0, 0}, {2012, 1, 1, 11, 0, 0, 0}, {0, 1, 5, 6}},
      {"a type mask of 0 is never found", {2000, 1, 1, 0, 0, 0, 0}, {2099, 1, 1, 23, 59, 0, 0}, {0, 1, 2, 3, 5, 6}},
      // Dates compare field by field: a day byte of 255 spills into no month.
      {"a window from day 255 of January", {2011, 1, 255, 10, 0, 0, 0}, {2011, 2, 28, 11, 0, 0, 0}, {5}},
      {"month 200 lies between December and the next year",
       {2011, 12, 1, 10, 0, 0, 0}, {2012, 1, 1, 11, 0, 0, 0}, {6}},
      {"one minute", {2011, 2, 21, 0, 30, 0, 0}, {2011, 2, 21, 0, 30, 0, 0}, {3}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    // Channel 0xFF searches every channel; all recordings here are on channel 0.
    ASSERT_EQ(SearchNames(Window(0xFF, c.start, c.end), &names), 0);
    EXPECT_EQ(names, Names(c.found));
  }
  LogLines log;
  // With a null names vector only the log is checked. This window rejects recordings of other
  // dates than 2011-01-01.
  ASSERT_EQ(SearchNames(Window(0, {2011, 1, 1, 10, 0, 0, 0}, {2011, 1, 1, 10, 30, 0, 0}), nullptr), 0);
  EXPECT_TRUE(log.Has("-----search 444------\n"));  // dates
  // This window admits every date but only 10:00 to 10:30. Recordings 2 and 3 fail on time of day,
  // and recording 4 fails on its type mask.
  ASSERT_EQ(SearchNames(Window(0, {2010, 1, 1, 10, 0, 0, 0}, {2012, 1, 1, 10, 30, 0, 0}), nullptr), 0);
  EXPECT_TRUE(log.Has("-----search 333------\n"));  // times of day
  EXPECT_TRUE(log.Has("-----search 222------\n"));  // type
}

TEST_F(Search, UsingEntriesLogEachRecord) {
  DiskSpec spec;
  // Four records of one using-entry file. Record 0 matches, record 1 is on the next day, record 2
  // at noon is outside the hour, and record 3 has type mask 0. Each rejection leaves its own log
  // line.
  spec.files = {File(3, 2, {At(2011, 2, 21, 9, 0, 0), At(2011, 2, 22, 9, 0, 0), At(2011, 2, 21, 12, 0, 0),
                            At(2011, 2, 21, 9, 1, 0, 0)},
                     Naming::kUsing)};
  Write(spec);
  LogLines log;
  std::vector<std::string> names;
  ASSERT_EQ(SearchNames(Window(2, {2011, 2, 21, 9, 0, 0, 0}, {2011, 2, 21, 10, 0, 0, 0}), &names), 0);
  EXPECT_EQ(names, Names({0}));
  EXPECT_TRUE(log.Has("search, reclog time,2011-2-22 9:0:0\n"));
  EXPECT_TRUE(log.Has("-----search 777------\n"));
  EXPECT_TRUE(log.Has("-----search 666------\n"));
  EXPECT_TRUE(log.Has("-----search 555------\n"));
  EXPECT_TRUE(log.Has("search type: ff, rec type: 1\n"));
  EXPECT_TRUE(log.Has("----search: find the file--\n"));
}

TEST_F(Search, WalkBoundsOfTheFullEntries) {
  DiskSpec spec;
  spec.dataFiles = 10;
  // File f, on channel 0, holds one recording at 9:f:00. Recording indices therefore equal file
  // ids, and each found list gives the walk order.
  for (int f = 0; f < 10; ++f) spec.files.push_back(File(f, 0, {At(2011, 2, 21, 9, static_cast<uint8_t>(f), 0)}));
  struct Bounds {
    int32_t mark, start;
    std::vector<size_t> found;
    const char* logLine;
  };
  // With a start of -1 the walk covers slots 0 up to the mark. Otherwise it begins at the start
  // and wraps past slot 9 back to slot 0. A mark of -1 finds nothing.
  const Bounds cases[] = {
      {2, -1, {0, 1, 2}, "----read full: start: 0,end: 2,tmp: 2----\n"},
      {10, 4, {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}, "----read full: start: 4,end: 3,tmp: 12----\n"},
      {8, 6, {6, 7, 8, 9, 0, 1, 2, 3}, "----read full: start: 6,end: 3,tmp: 12----\n"},
      // An end the walk never meets: every entry once.
      {9, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "----read full: start: 0,end: -2,tmp: 7----\n"},
      {-1, -1, {}, nullptr},
  };
  for (const Bounds& b : cases) {
    // The trace label packs both bounds: mark 10 and start 4 give 1004.
    SCOPED_TRACE(b.mark * 100 + b.start);
    spec.walkMark = b.mark;
    spec.walkStart = b.start;
    // Each case rewrites the whole disk with its own bounds.
    Write(spec);
    LogLines log;
    std::vector<std::string> names;
    ASSERT_EQ(SearchNames(WideCondition(0), &names), 0);
    EXPECT_EQ(names, Names(b.found));
    // The empty case has no walk line to check.
    if (b.logLine != nullptr) {
      EXPECT_TRUE(log.Has(b.logLine));
    }
  }
}

TEST_F(Search, FullEntriesThatNameAnotherFileAreUnused) {
  DiskSpec spec;
  spec.files = {File(2, 0, {At(2011, 2, 21, 9, 0, 0)}), File(3, 0, {At(2011, 2, 21, 9, 1, 0)})};
  Write(spec);
  // Rewrites the first four bytes of the full entry at index 2 (32 bytes per entry, file 2's) as
  // little-endian file id 7. That entry then names a file other than its own, and the search skips
  // it, leaving only file 3's recording.
  std::fstream index(image_.indexPath, std::ios::in | std::ios::out | std::ios::binary);
  index.seekp(static_cast<std::streamoff>(image_.fullBase + 32 * 2));
  const char other[4] = {7, 0, 0, 0};
  index.write(other, 4);
  index.close();
  std::vector<std::string> names;
  ASSERT_EQ(SearchNames(WideCondition(), &names), 0);
  EXPECT_EQ(names, Names({1}));
}

TEST_F(Search, StopsAt1391Results) {
  DiskSpec spec;
  spec.dataFiles = 100;
  for (int f = 0; f < 100; ++f) {
    std::vector<SliceSpec> slices;
    for (uint8_t j = 0; j < 16; ++j) slices.push_back(At(2011, 2, 21, 9, j, 0));
    spec.files.push_back(File(f, f % 4, slices));
  }
  Write(spec);
  ZORV_SEARCH_COND c = WideCondition();
  ZORV_SEARCH_RESULT* entries = nullptr;
  int32_t size = 0;
  ASSERT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), 0);
  // Each channel has 25 files of 16 recordings, 400 in all. The search stops at 1391 of the 1600
  // matches: 1391 x 368 = 511888 bytes.
  EXPECT_EQ(size, 1391 * 368);
  // Channels 0-2 give 400 each; the 191st of channel 3 is record 14 of file 47.
  EXPECT_STREQ(entries[1390].name, "47_3_2011-2-21_9-14-0.264");
}

TEST_F(Search, ChannelsPastTheCountAndUnreadableDisksFail) {
  DiskSpec spec;
  spec.files = {File(0, 0, {At(2011, 2, 21, 9, 0, 0)})};
  Write(spec);
  ZORV_SEARCH_COND c = WideCondition();
  ZORV_SEARCH_RESULT* entries = nullptr;
  int32_t size = 0;
  ASSERT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), 0);
  // Kept to check that a failing search clears the buffer the previous search returned.
  ZORV_SEARCH_RESULT* const previous = entries;
  ASSERT_EQ(size, 368);
  c.channel = 4;
  LogLines log;
  // Any recognisable pointer will do. The test only compares it, and the failing call must leave
  // it as it was.
  ZORV_SEARCH_RESULT* untouched = reinterpret_cast<ZORV_SEARCH_RESULT*>(&c);
  entries = untouched;
  size = 77;
  EXPECT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), -1);
  EXPECT_TRUE(log.Has("----search channel num is over 4-----\n"));
  EXPECT_EQ(entries, untouched);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(previous[0].magic, 0u);  // the buffer was cleared
  // The count word before the entries is reset to zero as well.
  EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(previous) - 4), 0u);
  // A record count past the records per file.
  std::fstream index(image_.indexPath, std::ios::in | std::ios::out | std::ios::binary);
  // Writes 17 as a little-endian 16-bit count at byte 10 of the entry at index 0, file 0's;
  // reading that entry's records then fails.
  index.seekp(static_cast<std::streamoff>(image_.fullBase + 10));
  const char count[2] = {17, 0};
  index.write(count, 2);
  index.close();
  c.channel = 0xFF;
  EXPECT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), -1);
  EXPECT_TRUE(log.Has("read rec lseek fail\n"));
  EXPECT_TRUE(log.Has("-----ZORV_FM_FILE_ALLOCATE_ReadIndexRec fail------\n"));
  // This failure also leaves the caller's size as it was.
  EXPECT_EQ(size, 77);
  // No disk under the root.
  ASSERT_EQ(ZORV_SearchDevFile_SetDir((root_ + "nothing/").c_str()), 0);
  EXPECT_EQ(ZORV_SearchDevFile_Search(&c, &entries, &size), -1);
  EXPECT_TRUE(log.Has("ZORV_FM_FILE_ALLOCATE_InitDisk fail\n"));
  // Null arguments give ZORV_ERR_INVALID_ARG, unlike the -1 of the other failures.
  EXPECT_EQ(ZORV_SearchDevFile_Search(nullptr, &entries, &size), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(ZORV_SearchDevFile_Search(&c, nullptr, &size), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(ZORV_SearchDevFile_Search(&c, &entries, nullptr), ZORV_ERR_INVALID_ARG);
}

}  // namespace
}  // namespace zorv::test
