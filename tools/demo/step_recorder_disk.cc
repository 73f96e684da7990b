// Step 7: a recorder disk in a temporary folder, written as a stand-alone
// recorder writes one (device file, index file, data files of runs of
// recordings, GOP index files) from the committed 704x576 frames with G.711
// audio; searched by channel and time with ZORV_SearchDevFile_*; one
// recording found by the search read back through a reader of kind 1
// (ZORV_Read_*), forwards and one step backwards, every picture decoded and
// compared with ffmpeg's MD5 of it, then played by a player in a window from
// start to end. The recorder-disk code logs several lines on standard error
// for each frame: they go to a file beside the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "demo_steps.h"
#include "fixtures/recdisk/disk_content.h"
#include "disk_search.h"
#include "playback_check.h"
#include "road_clock.h"

namespace demo {

namespace {

namespace disk = zorv::diskfixture;

// One of the process's standard streams goes to the end of a file while this
// lives: the recorder-disk code's log lines.
class StreamToFile {
 public:
  StreamToFile(FILE* stream, const std::string& path) : stream_(stream), fd_(fileno(stream)) {
    std::fflush(stream_);
    saved_ = dup(fd_);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, fd_);
      close(fd);
    }
  }
  ~StreamToFile() {
    std::fflush(stream_);
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    }
  }
  StreamToFile(const StreamToFile&) = delete;
  StreamToFile& operator=(const StreamToFile&) = delete;

 private:
  FILE* stream_;
  int fd_;
  int saved_ = -1;
};

size_t LinesOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  size_t lines = 0;
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  if (f != nullptr) std::fclose(f);
  return lines;
}

// Channel 0 records two slices of one run into data file 0 (named by a full
// entry); channel 1 records into data file 1 (its using entry).
disk::DiskImage MakeDisk(const std::string& root, disk::G711Tone& audio) {
  disk::DiskSpec spec;
  spec.channels = 2;
  spec.dataFiles = 4;
  auto slice = [&](uint8_t hour, uint8_t minute, int gops) {
    disk::SliceSpec s;
    s.hour = hour;
    s.minute = minute;
    s.gops = disk::PicturesWithAudio("d1", gops, disk::DayMs(hour, minute, 0), &audio);
    return s;
  };
  disk::DataFileSpec f0;
  f0.fileId = 0;
  f0.channel = 0;
  disk::RunSpec run;
  run.slices = {slice(9, 0, 4), slice(9, 1, 2)};
  f0.runs = {run};
  disk::DataFileSpec f1;
  f1.fileId = 1;
  f1.channel = 1;
  f1.naming = disk::Naming::kUsing;
  disk::RunSpec run1;
  run1.slices = {slice(10, 0, 2)};
  f1.runs = {run1};
  spec.files = {f0, f1};
  return disk::WriteDiskImage(spec, root);
}

std::string PictureMd5(void* decoder, const std::vector<uint8_t>& frame) {
  ZORV_VIDEO_PICTURE picture{};
  if (ZORV_VideoDec_Decode(decoder, frame.data(), static_cast<int32_t>(frame.size()), &picture) != 0) return "";
  return zorv::test::Md5Hex(picture.data, picture.size);
}

struct ReadBack {
  int pictures = 0, audio = 0, matching = 0, lastPicture = -1;
  bool stepMatches = false;
  int leadIns = 0;
};

bool ReadRecording(const disk::DiskImage& image, const std::string& name, ReadBack& out, const std::string& logPath) {
  const zorv::test::H264Fixture fixture = zorv::test::LoadH264Fixture("d1");
  const disk::TruthRecording& truth = image.Named(name);
  void* reader = nullptr;
  void* decoder = nullptr;
  StreamToFile logs(stderr, logPath);
  if (ZORV_Read_InitReader(&reader, 1) != 0) return Fail("ZORV_Read_InitReader of kind 1");
  const char* names[] = {name.c_str()};
  ZORV_FILE_INFO info{};
  const int opened = ZORV_Read_OpenFile(reader, names, 1, &info);
  ZORV_VideoDec_Init(&decoder);
  size_t index = 0;
  bool ok = opened == 0;
  for (; ok; ++index) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    const int r = ZORV_Read_GetNextFrame(reader, &frame, &size, &ms);
    if (r != 0) {
      ok = r == ZORV_ERR_END;
      break;
    }
    const std::vector<uint8_t> bytes(frame, frame + size);
    ok = index < truth.frames.size() && bytes == truth.frames[index].bytes;
    if (zorv::LoadLE16(frame + 4) == ZORV_KIND_AUDIO) {
      ++out.audio;
      continue;
    }
    ++out.pictures;
    out.lastPicture = truth.frames[index].picture;
    out.matching += PictureMd5(decoder, bytes) == fixture.pictures[static_cast<size_t>(out.lastPicture)].md5;
  }
  ok = ok && index == truth.frames.size();
  // Steps back from the end: the last picture again (the last frame read was
  // the audio after it), then, past the audio frame between, the one before
  // it; each after the lead-in frames from its key group.
  ZORV_Read_SetReadOrder(reader, 0);
  void* stepDecoder = nullptr;
  ZORV_VideoDec_Init(&stepDecoder);
  std::vector<std::string> shown;
  for (int calls = 0; ok && calls < 200 && shown.size() < 2; ++calls) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    const int r = ZORV_Read_GetNextFrame(reader, &frame, &size, &ms);
    if (r != 0 && r != ZORV_ERR_LEAD_IN) break;
    if (zorv::LoadLE16(frame + 4) == ZORV_KIND_AUDIO) continue;
    const std::string md5 = PictureMd5(stepDecoder, std::vector<uint8_t>(frame, frame + size));
    if (r == ZORV_ERR_LEAD_IN) {
      ++out.leadIns;
    } else {
      shown.push_back(md5);
    }
  }
  const auto& pictures = fixture.pictures;
  out.stepMatches = shown.size() == 2 && out.lastPicture > 0 &&
                    shown[0] == pictures[static_cast<size_t>(out.lastPicture)].md5 &&
                    shown[1] == pictures[static_cast<size_t>(out.lastPicture - 1)].md5;
  ZORV_VideoDec_Release(stepDecoder);
  ZORV_VideoDec_Release(decoder);
  ZORV_Read_ReleaseReader(reader);
  return ok || Fail("reading %s back: open %d, %zu of %zu frames as written", name.c_str(), opened, index,
                    truth.frames.size());
}

}  // namespace

bool RunRecorderDisk() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zorv-demo-disk-" + std::to_string(getpid()));
  const std::string root = (dir / "disk").string() + "/";
  std::filesystem::create_directories(root);
  disk::G711Tone audio;
  const disk::DiskImage image = MakeDisk(root, audio);
  Say("disk at %s: %zu recordings on 2 channels, 4 data files of 16 records", root.c_str(), image.recordings.size());

  const std::string logPath = (dir / "recorder-disk.log").string();
  std::vector<std::string> found;
  {
    StreamToFile logs(stderr, logPath);
    StreamToFile printed(stdout, logPath);
    if (!road::SearchRecordings(root, 0, ZORV_SEARCH_TIME{2011, 2, 21, 9, 0, 0, 0},
                                ZORV_SEARCH_TIME{2011, 2, 21, 9, 30, 0, 0}, &found)) {
      return Fail("ZORV_SearchDevFile_Search");
    }
  }
  std::string list;
  for (const std::string& n : found) list += " " + n;
  Say("search of channel 0, 2011-02-21 09:00-09:30:%s", list.c_str());
  if (found.size() != 2 || found[0] != image.recordings[0].name || found[1] != image.recordings[1].name) {
    return Fail("the search found %zu recordings, expected the 2 of channel 0", found.size());
  }

  ReadBack back;
  if (!ReadRecording(image, found[1], back, logPath)) return false;
  Say("%s read back with reader kind 1: %d pictures and %d G.711 frames byte for byte as written",
      found[1].c_str(), back.pictures, back.audio);
  Say("pictures equal to ffmpeg's MD5: %d of %d", back.matching, back.pictures);
  Say("steps back: pictures %d and %d after %d lead-in pictures, %s ffmpeg's", back.lastPicture,
      back.lastPicture - 1, back.leadIns, back.stepMatches ? "equal to" : "DIFFERENT from");
  // The same recording played by a player in a window, start to end.
  road::WholePlay played;
  std::string error;
  bool playedOk;
  {
    StreamToFile logs(stderr, logPath);
    StreamToFile printed(stdout, logPath);
    road::RoadClock clock(Options().realTime);
    playedOk = road::PlayWhole(found[1], 1, 704, 576, &played, &error);
  }
  if (!playedOk) return Fail("%s", error.c_str());
  bool inOrder = true;
  for (size_t i = 1; i < played.shown.size(); ++i) inOrder = inOrder && played.shown[i] > played.shown[i - 1];
  Say("%s played in a 704x576 window (reader kind 1): %zu of %d pictures shown, %s, then status %d", found[1].c_str(),
      played.shown.size(), back.pictures, inOrder ? "in order" : "NOT in order", played.lastStatus);
  Say("the recorder-disk code logged %zu lines (set aside); removed %s", LinesOf(logPath), dir.c_str());
  std::filesystem::remove_all(dir);
  const bool playOk = inOrder && played.lastStatus == ZORV_ERR_END &&
                      played.shown.size() == static_cast<size_t>(back.pictures);
  return back.pictures > 0 && back.matching == back.pictures && back.stepMatches && playOk;
}

}  // namespace demo
