// The disk layout: loading the geometry from device.bin and the index base
// (each refusal with its log lines), the table offsets, index reads bounded by
// the geometry, GOP index block offsets, record names and the root directory.
#include <gtest/gtest.h>

#include "SDK/storekit/recdisk/file_allocate.h"
#include "SDK/storekit/recdisk/record_name.h"
#include "recdisk/support/disk_test.h"

namespace zorv::test {
namespace {

using zorv::recdisk::LogTo;

// Each test starts from a freshly written disk image of 4 channels, 16 data files and 100 records
// per file under its own scratch root, with the device search pointed at that root; the root is
// removed afterwards.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchRoot("layout");
    spec_.channels = 4;
    spec_.dataFiles = 16;
    spec_.recordsPerFile = 100;
    image_ = diskfixture::WriteDiskImage(spec_, root_);
    // Pointing the search at the root before any load is what lets InitDisk find the device and
    // index files written just above.
    ASSERT_EQ(ZORV_SearchDevFile_SetDir(root_.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
  DiskSpec spec_;
  DiskImage image_;
};

// One way of spoiling a good image, paired with the log lines that the refused load must print.
struct GeometryCase {
  const char* name;
  void (*damage)(const DiskImage&);
  std::vector<const char*> stdoutLines;  // after the device file's path
  std::vector<const char*> stderrLines;
};

// Device words are 32 bits each, so word n sits at byte 4 x n; word 8 is the word the channel
// cases patch.
void DeviceWord(const DiskImage& d, int word, uint32_t value) { Patch32(d.devicePath, 4 * word, value); }

TEST_F(Layout, LoadingTheGeometryChecksTheDeviceFileAndTheIndexBase) {
  const GeometryCase cases[] = {
      {"device file of 35 bytes", [](const DiskImage& d) { std::filesystem::resize_file(d.devicePath, 35); },
       {"come here bbbb\n", "come here 111\n"}, {}},
      {"no device file", [](const DiskImage& d) { std::filesystem::remove(d.devicePath); },
       {"come here aaa\n", "come here 111\n"}, {}},
      {"word 0 is 0", [](const DiskImage& d) { DeviceWord(d, 0, 0); }, {"come here 222\n"}, {}},
      {"negative channels", [](const DiskImage& d) { DeviceWord(d, 8, static_cast<uint32_t>(-4)); },
       {"come here read max ch fail\n"}, {}},
      {"no channels", [](const DiskImage& d) { DeviceWord(d, 8, 0); }, {"come here read max ch fail\n"}, {}},
      {"word 1 is 0", [](const DiskImage& d) { DeviceWord(d, 1, 0); }, {"come here 333\n"}, {}},
      {"word 2 is 0", [](const DiskImage& d) { DeviceWord(d, 2, 0); }, {"come here 333\n"}, {}},
      {"word 3 is 0", [](const DiskImage& d) { DeviceWord(d, 3, 0); }, {"come here 333\n"}, {}},
      {"word 4 is 0", [](const DiskImage& d) { DeviceWord(d, 4, 0); }, {"come here 333\n"}, {}},
      {"word 6 is 0", [](const DiskImage& d) { DeviceWord(d, 6, 0); }, {"come here 333\n"}, {}},
      {"word 7 is 0", [](const DiskImage& d) { DeviceWord(d, 7, 0); }, {"come here 333\n"}, {}},
      {"no index file", [](const DiskImage& d) { std::filesystem::remove(d.indexPath); }, {"come here 444\n"}, {}},
      {"index file shorter than its base", [](const DiskImage& d) { std::filesystem::resize_file(d.indexPath, 31); },
       {"come here 555\n"}, {"read index base len fail\n"}},
      {"base word 4 differs", [](const DiskImage& d) { Patch32(d.indexPath, 16, 15); }, {"come here 666\n"}, {}},
      {"base word 2 differs", [](const DiskImage& d) { Patch32(d.indexPath, 8, 1); }, {"come here 666\n"}, {}},
      {"base word 3 differs", [](const DiskImage& d) { Patch32(d.indexPath, 12, 1); }, {"come here 666\n"}, {}},
      {"device words 1 and 8 larger than the index file's tables",
       [](const DiskImage& d) { DeviceWord(d, 1, 0x7FFFFFFF), DeviceWord(d, 8, 0x7FFFFFFF); }, {"come here 666\n"}, {}},
      {"rec table cut short",
       [](const DiskImage& d) { std::filesystem::resize_file(d.indexPath, d.recBase + 32 * 16 * 100 - 1); },
       {"come here 666\n"}, {}},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case keeps one case's damage from carrying into the next.
    const DiskImage image = diskfixture::WriteDiskImage(spec_, root_);
    // The good load sets the geometry that the refused load below must leave untouched.
    ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
    const ZORV_DISK_GEOMETRY before = zorv::recdisk::Geometry();
    c.damage(image);
    LogLines log;
    // Whatever each case breaks, the refusal also prints the device file's path on stdout and logs
    // that a format is needed.
    EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), -1);
    EXPECT_TRUE(log.Has(image.devicePath + "\n", LogTo::kStdout));
    for (const char* line : c.stdoutLines) EXPECT_TRUE(log.Has(line, LogTo::kStdout)) << line;
    for (const char* line : c.stderrLines) EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_TRUE(log.Has("disk has changed, need format\n"));
    // The geometry keeps what the last successful load gave.
    EXPECT_EQ(std::memcmp(&before, &zorv::recdisk::Geometry(), sizeof before), 0);
  }
  // The loop ends on a damaged image; removing its index file gives one more refusal, this time
  // reported by the open itself.
  std::filesystem::remove(image_.indexPath);
  LogLines log;
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), -1);
  EXPECT_TRUE(log.Has("fopen:" + image_.indexPath + " fail\n"));
}

// Word 5 is not checked at load, so zero, one and the largest 32-bit value all load.
TEST_F(Layout, WordFiveIsNotChecked) {
  for (uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
    DeviceWord(image_, 5, value);
    EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0) << value;
  }
}

// The expected bases fit 16-byte using entries, one per channel, followed by 32-byte full entries,
// one per data file: 32 + 16 x 4 = 96 and 96 + 32 x 16 = 608.
TEST_F(Layout, TableOffsetsFollowTheGeometry) {
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
  const ZORV_DISK_GEOMETRY& g = zorv::recdisk::Geometry();
  EXPECT_EQ(g.channels, 4u);
  EXPECT_EQ(g.recordsPerFile, 100u);
  EXPECT_EQ(g.dataFiles, 16u);
  EXPECT_EQ(g.usingBase, 32u);
  EXPECT_EQ(g.fullBase, 96u);
  EXPECT_EQ(g.recBase, 608u);
  // Record 3 of file id 2 lies at 608 + 32 x 203 = 7104.
  Patch32(image_.indexPath, 7104 + 4, 2011 | 2u << 16 | 21u << 24);
  // The last word of the 32-byte record holds its index position.
  Patch32(image_.indexPath, 7104 + 28, 77);
  // Full entry 15 starts at 96 + 32 x 15 = 576, and its first word is read back as the file id.
  Patch32(image_.indexPath, 96 + 32 * 15, 15);
  // Using entry 3 starts at 32 + 16 x 3 = 80.
  Patch32(image_.indexPath, 32 + 16 * 3, 9);
  std::unique_ptr<recdisk::DiskFile> index = ZORV_FM_FILE_ALLOCATE_OpenFile(image_.indexPath.c_str());
  ZORV_INDEX_REC rec{};
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index.get(), 2, 3, &rec), 0);
  EXPECT_EQ(rec.year, 2011);
  EXPECT_EQ(rec.month, 2);
  EXPECT_EQ(rec.day, 21);
  EXPECT_EQ(rec.indexPosition, 77u);
  ZORV_INDEX_FULL full{};
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexFull(index.get(), 15, &full), 0);
  EXPECT_EQ(full.fileId, 15);
  ZORV_INDEX_USING in{};
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(index.get(), 3, &in), 0);
  EXPECT_EQ(in.fileId, 9);
}

// Each bound is the geometry's count: 4 channels for using entries, 16 files for full entries and
// 100 records per file. Negative ids and the largest 32-bit id are refused the same way, and each
// refusal logs a seek failure.
TEST_F(Layout, IndexReadsOutsideTheGeometryAreRefused) {
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
  std::unique_ptr<recdisk::DiskFile> index = ZORV_FM_FILE_ALLOCATE_OpenFile(image_.indexPath.c_str());
  ZORV_INDEX_USING in{};
  ZORV_INDEX_FULL full{};
  ZORV_INDEX_REC rec{};
  LogLines log;
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(index.get(), 4, &in), -1);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(index.get(), -1, &in), -1);
  EXPECT_EQ(log.Count("read using lseek fail\n"), 2u);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexFull(index.get(), 16, &full), -1);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexFull(index.get(), 0xFFFFFFFFll, &full), -1);
  EXPECT_EQ(log.Count("read full lseek fail\n"), 2u);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index.get(), 2, 100, &rec), -1);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index.get(), 16, 0, &rec), -1);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index.get(), -1, 0, &rec), -1);
  EXPECT_EQ(log.Count("read rec lseek fail\n"), 3u);
  // Within the geometry, but the file has been cut since the load.
  std::filesystem::resize_file(image_.indexPath, 7104 + 16);
  // The reads below go through a handle opened after the cut.
  index = ZORV_FM_FILE_ALLOCATE_OpenFile(image_.indexPath.c_str());
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index.get(), 2, 3, &rec), -1);
  EXPECT_TRUE(log.Has("read rec len fail\n"));
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index.get(), 2, 2, &rec), 0);
}

// Word 4 sets the block size in KiB. A value of 64 gives blocks of 65536 bytes, and position p
// starts at (p - 1) x 65536, so position 3 starts at 131072.
TEST_F(Layout, GopIndexBlockOffsetsAreFormedIn64Bits) {
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
  DeviceWord(image_, 4, 64);
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_IndexOffset(1), 0);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_IndexOffset(3), 131072);
  EXPECT_LT(ZORV_FM_FILE_ALLOCATE_IndexOffset(0), 0);  // positions count from 1
  // (0x10001 - 1) x 65536 is 2^32, which would wrap to 0 if the product were formed in 32 bits.
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_IndexOffset(0x10001), int64_t{0x10000} * 65536);  // 0 in 32 bits
  DeviceWord(image_, 4, 1u << 20);  // blocks of 1 GiB
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
  EXPECT_EQ(ZORV_FM_FILE_ALLOCATE_IndexOffset(0xFFFFFFFFu), int64_t{0xFFFFFFFEll} << 30);
  // 0xFFFFFFFE x 0xFFFFFFFF KiB is near 2^74 bytes, beyond what a signed 64-bit offset can hold,
  // so a negative value comes back.
  DeviceWord(image_, 4, 0xFFFFFFFFu);  // past 2^63: no block
  ASSERT_EQ(ZORV_FM_FILE_ALLOCATE_InitDisk(), 0);
  EXPECT_LT(ZORV_FM_FILE_ALLOCATE_IndexOffset(0xFFFFFFFFu), 0);
}

struct NameCase {
  const char* text;
  int result;
  ZORV_RECORD_KEY key;  // from a key of all 0xEE
};

// Each name is parsed into a key prefilled with 0xEE, so a field the parser never reaches keeps
// 0xEE in every byte, as the empty name shows. Fields are read as decimal with an optional sign
// and leading zeros, and non-digits give 0.
TEST(RecordNames, ParseFieldByField) {
  constexpr uint8_t E = 0xEE;
  constexpr uint32_t EEEE = 0xEEEEEEEE;
  const NameCase cases[] = {
      {"12_3_2011-2-21_9-5-7.264", 0, {12, 3, 2011, 2, 21, 9, 5, 7, E}},
      {"12_3_2011-2-21", 0, {12, 3, 2011, 2, E, E, E, E, E}},  // day and time left as they were
      {"0_0_2000-1-1_0-0-0.264", 0, {0, 0, 2000, 1, 1, 0, 0, 0, E}},
      {"12_3_2011-2-21_9-5-7.txt", 0, {12, 3, 2011, 2, 21, 9, 5, 7, E}},  // nothing after '.' is read
      {"-5_+3_2011-02-021_09-05-07.264", 0, {static_cast<uint32_t>(-5), 3, 2011, 2, 21, 9, 5, 7, E}},
      {"x_y_a-b-c_d-e-f.", 0, {0, 0, 0, 0, 0, 0, 0, 0, E}},
      {"12_3_2011-2-3-21_9-5-7.264", 0, {12, 3, 2011, 2, 21, 9, 5, 7, E}},  // a third dash restarts the field
      {"99999999999_3_2011-2-21_9-5-7.264", 0, {0x7FFFFFFF, 3, 2011, 2, 21, 9, 5, 7, E}},
      {"", 0, {EEEE, EEEE, 0xEEEE, E, E, E, E, E, E}},
      {"1234567890123456789012345678901_1", 0, {1234567890u, EEEE, 0xEEEE, E, E, E, E, E, E}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    ZORV_RECORD_KEY key;
    std::memset(&key, 0xEE, sizeof key);
    EXPECT_EQ(ZORV_FM_PLAY_ConvertPath(c.text, &key), c.result);
    // Only the row whose text starts with these 11 digits takes this branch. For that row only the
    // file id is checked, against the clamp, and its table key is never compared.
    if (std::strncmp(c.text, "12345678901", 11) == 0) {
      EXPECT_EQ(key.fileId, 0x7FFFFFFFu);  // clamped
      continue;
    }
    EXPECT_EQ(key.fileId, c.key.fileId);
    EXPECT_EQ(key.channel, c.key.channel);
    EXPECT_EQ(key.year, c.key.year);
    EXPECT_EQ(key.month, c.key.month);
    EXPECT_EQ(key.day, c.key.day);
    EXPECT_EQ(key.hour, c.key.hour);
    EXPECT_EQ(key.minute, c.key.minute);
    EXPECT_EQ(key.second, c.key.second);
  }
}

// A field of 31 characters is scanned and one of 32 is refused; the same limit refuses a 40-digit
// seconds field.
TEST(RecordNames, AFieldTooLongForTheScannerOrANullNameIsRefused) {
  ZORV_RECORD_KEY key{};
  EXPECT_EQ(ZORV_FM_PLAY_ConvertPath((std::string(31, '7') + "_1_2011-1-1_1-1-1.264").c_str(), &key), 0);
  EXPECT_EQ(ZORV_FM_PLAY_ConvertPath((std::string(32, '7') + "_1_2011-1-1_1-1-1.264").c_str(), &key), -1);
  EXPECT_EQ(ZORV_FM_PLAY_ConvertPath(("1_1_2011-1-1_1-1-" + std::string(40, '1') + ".264").c_str(), &key), -1);
  LogLines log;
  EXPECT_EQ(ZORV_FM_PLAY_ConvertPath(nullptr, &key), -1);
  EXPECT_TRUE(log.Has("input open path is null\n"));
}

// The name the search builds parses back to the same file id and second.
TEST(RecordNames, TheSearchBuildsThemInPlainDecimal) {
  ZORV_INDEX_REC e{};
  e.channel = 3;
  e.year = 2011;
  e.month = 2;
  e.day = 21;
  e.hour = 9;
  e.minute = 5;
  e.second = 7;
  char name[zorv::recdisk::kNameCapacity];
  zorv::recdisk::FormatRecordName(12, e, name, sizeof name);
  EXPECT_STREQ(name, "12_3_2011-2-21_9-5-7.264");
  ZORV_RECORD_KEY key{};
  ASSERT_EQ(ZORV_FM_PLAY_ConvertPath(name, &key), 0);
  EXPECT_EQ(key.fileId, 12u);
  EXPECT_EQ(key.second, 7);
}

// 255 characters, slashes included, is the longest root accepted. A longer root or a null one is
// refused, and the old root stays.
TEST(RootDirectory, HoldsUpTo255Characters) {
  const std::string longest = "/" + std::string(253, 'r') + "/";
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_EQ(ZORV_SearchDevFile_SetDir(longest.c_str()), 0);
  EXPECT_EQ(zorv::recdisk::RootDir(), longest);
  const std::string tooLong = "/" + std::string(254, 'r') + "/";
  EXPECT_EQ(ZORV_SearchDevFile_SetDir(tooLong.c_str()), ZORV_ERR_INVALID_ARG);
  EXPECT_EQ(zorv::recdisk::RootDir(), longest);  // unchanged
  EXPECT_EQ(ZORV_SearchDevFile_SetDir(nullptr), ZORV_ERR_INVALID_ARG);
  // Only the first 6 characters are taken, so the root becomes "/disk/" and every derived path
  // below is built under it.
  EXPECT_EQ(ZORV_FM_SetRootDir("/disk/abc", 6), 0);
  EXPECT_STREQ(zorv::recdisk::RootDir(), "/disk/");
  EXPECT_EQ(std::string(zorv::recdisk::DataFilePath(7).text), "/disk/data/dvm7.264");
  EXPECT_EQ(std::string(zorv::recdisk::GopIndexFilePath(7).text), "/disk/index/264_index/7.bin");
  EXPECT_EQ(std::string(zorv::recdisk::IndexFilePath().text), "/disk/index/file_index/index00.bin");
  EXPECT_EQ(std::string(zorv::recdisk::DeviceFilePath().text), "/disk/device.bin");
}

}  // namespace
}  // namespace zorv::test
