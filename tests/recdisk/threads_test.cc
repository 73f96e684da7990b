// Two players on two threads reading recordings of one disk at once: each
// reader has its own slot and frame buffer, so each gets its own frames.
#include <gtest/gtest.h>

#include <thread>

#include "recdisk/support/disk_test.h"
#include "recdisk/support/standard_disk.h"

namespace zorv::test {
namespace {

// Reads the list forwards, then steps back over the last frames, checking
// every frame against the truth; the number of mismatches.
int ReadAndStepBack(const DiskImage& image, const std::vector<std::string>& list, int rounds) {
  ZORVReadDevFile reader;
  const std::vector<Bytes> all = ForwardTruth(image, list);
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    if (Open(reader, list) != 0) return -1;
    for (const Bytes& expected : all) wrong += Next(reader).frame != expected;
    wrong += Next(reader).result != ZORV_ERR_END;
    reader.SetReadOrder(0);
    for (size_t s = all.size() - 1; s > all.size() - 6; --s) {
      Got g;
      do g = Next(reader); while (g.result == ZORV_ERR_LEAD_IN);
      wrong += g.result != 0 || g.frame != all[s - 1];
    }
  }
  return wrong;
}

TEST(TwoPlayers, ReadOnTwoThreadsEachGettingItsFrames) {
  const std::string root = ScratchRoot("threads");
  diskfixture::G711Tone audio;
  const StandardDisk disk = MakeStandardDisk(root, &audio);
  ASSERT_EQ(LoadDisk(root), 0);
  int wrongA = -2, wrongD = -2;
  std::thread first([&] { wrongA = ReadAndStepBack(disk.image, {disk.A, disk.B}, 4); });
  std::thread second([&] { wrongD = ReadAndStepBack(disk.image, {disk.D, disk.C}, 4); });
  first.join();
  second.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongD, 0);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zorv::test
