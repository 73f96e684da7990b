// The recorder-disk road: a disk written as a stand-alone recorder writes it
// (the 704x576 fixture with G.711 audio), searched by channel and time, and
// the recording found played by a player with a reader of kind 1, on the
// virtual clock, headless, with the null sound device: every picture shown,
// in order, then the end reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "disk_search.h"
#include "fixtures/recdisk/disk_content.h"
#include "playback_check.h"
#include "road_clock.h"

namespace road::testing {
namespace {

namespace disk = zorv::diskfixture;

TEST(RecorderDiskRoad, ARecordingFoundBySearchPlaysToItsEnd) {
  setenv("ZORV_DISPLAY", "headless", 1);
  setenv("ZORV_SOUND", "null", 1);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zorv-e2e-disk-" + std::to_string(getpid()));
  const std::string root = (dir / "disk").string() + "/";
  std::filesystem::create_directories(root);
  disk::G711Tone audio;
  disk::DiskSpec spec;
  spec.channels = 2;
  spec.dataFiles = 4;
  disk::SliceSpec slice;
  slice.hour = 9;
  slice.minute = 1;
  slice.gops = disk::PicturesWithAudio("d1", 3, disk::DayMs(9, 1, 0), &audio);
  disk::DataFileSpec file;
  file.fileId = 0;
  file.channel = 0;
  disk::RunSpec run;
  run.slices = {slice};
  file.runs = {run};
  spec.files = {file};
  const disk::DiskImage image = disk::WriteDiskImage(spec, root);
  ASSERT_EQ(image.recordings.size(), 1u);

  std::vector<std::string> names;
  ASSERT_TRUE(SearchRecordings(root, 0, ZORV_SEARCH_TIME{2011, 2, 21, 9, 0, 0, 0},
                               ZORV_SEARCH_TIME{2011, 2, 21, 9, 30, 0, 0}, &names));
  ASSERT_EQ(names.size(), 1u);
  const std::string name = names[0];
  EXPECT_EQ(name, image.recordings[0].name);

  WholePlay played;
  std::string error;
  {
    RoadClock clock(false);
    ASSERT_TRUE(PlayWhole(name, 1, 704, 576, &played, &error)) << error;
  }
  size_t pictures = 0;
  for (const disk::Gop& g : slice.gops) {
    for (const disk::DiskFrame& f : g) pictures += f.picture >= 0;
  }
  EXPECT_EQ(played.shown.size(), pictures);
  for (size_t i = 1; i < played.shown.size(); ++i) EXPECT_GT(played.shown[i], played.shown[i - 1]);
  EXPECT_EQ(played.lastStatus, ZORV_ERR_END);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace road::testing
