// Reading recordings back against the disk's truth: forwards, key groups both
// ways, reverse steps across GOPs and recordings, looping, the ends of the
// list, seeks and runs; frames byte for byte, pictures against ffmpeg's MD5.
#include <gtest/gtest.h>

#include "recdisk/support/disk_test.h"
#include "recdisk/support/standard_disk.h"

namespace zorv::test {
namespace {

class Reading : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchRoot("read");
    disk_ = MakeStandardDisk(root_, &audio_);
    ASSERT_EQ(LoadDisk(root_), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Opens the list and reads n frames forwards.
  void OpenAndRead(const std::vector<std::string>& list, size_t n) {
    ASSERT_EQ(Open(reader_, list), 0);
    // Each of the n reads must succeed, so the frame last shown has index n - 1.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(Next(reader_).result, 0) << "frame " << i;
  }

  // Steps back once from the frame last shown (index s of the list): the
  // lead-in frames from the key group before s - 1, then s - 1 itself.
  void ExpectReverseStep(const std::vector<Bytes>& list, size_t s) {
    // s must be at least 1, since the step shows s - 1.
    ASSERT_GT(s, 0u);
    const size_t t = s - 1;
    size_t k = t;
    while (KindOf(list[k]) != ZORV_KIND_VIDEO_KEY) --k;
    // Example: s = 22 with its key at 20 gives t = 21, one lead-in (frame 20) with
    // ZORV_ERR_LEAD_IN, and then frame 21 with 0.
    for (size_t i = k; i < t; ++i) {
      const Got g = Next(reader_);
      ASSERT_EQ(g.result, ZORV_ERR_LEAD_IN) << "step from " << s << ", lead-in " << i;
      ASSERT_EQ(g.frame, list[i]) << "step from " << s << ", lead-in " << i;
    }
    const Got g = Next(reader_);
    ASSERT_EQ(g.result, 0) << "step from " << s;
    ASSERT_EQ(g.frame, list[t]) << "step from " << s;
  }

  std::string root_;
  diskfixture::G711Tone audio_;
  StandardDisk disk_;
  ZORV_ReadFile& reader_ = SharedReader();
};

TEST_F(Reading, ForwardGivesEveryFrameOfTheListInOrder) {
  const std::vector<std::string> list = {disk_.A, disk_.B, disk_.C, disk_.D};
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(reader_, list, &info), 0);
  const std::vector<Bytes> truth = ForwardTruth(disk_.image, list);
  for (size_t i = 0; i < truth.size(); ++i) {
    const Got g = Next(reader_);
    ASSERT_EQ(g.result, 0) << "frame " << i;
    ASSERT_EQ(g.frame, truth[i]) << "frame " << i;
    // Frame times are reported relative to the span's first time stamp.
    EXPECT_EQ(g.ms, TimeOf(truth[i]) - info.firstTimeStamp);
  }
  // Reading past the last frame gives the end.
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_END);
}

TEST_F(Reading, KeyGroupsForwardsAreWholeFramesOfThreeRecords) {
  const std::vector<std::string> list = {disk_.A, disk_.B, disk_.D};
  ASSERT_EQ(Open(reader_, list), 0);
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  int end = 0;
  const std::vector<Bytes> frames = ReadUntilEnd(reader_, &end);
  EXPECT_EQ(end, ZORV_ERR_END);
  // Key-group reading gives exactly the key-only forward truth.
  EXPECT_EQ(frames, ForwardTruth(disk_.image, list, true));
  for (const Bytes& f : frames) {
    int records = 0;
    WalkRecords(f.data(), f.size(), [&](const NalRecord&) { return ++records, true; });
    EXPECT_EQ(records, 3);
    // Each key group carries three records, and its codec word at +16 is the video one.
    EXPECT_EQ(LoadLE32(f.data() + 16), 1u);  // the codec word of video
  }
}

TEST_F(Reading, KeyGroupsBackwardsFromTheEndReachTheStart) {
  const std::vector<std::string> list = {disk_.A, disk_.B, disk_.C};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  OpenAndRead(list, all.size());
  // The reader first reaches the end, so the backward key reading starts from the list's last
  // frame.
  ASSERT_EQ(Next(reader_).result, ZORV_ERR_END);
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  int end = 0;
  std::vector<Bytes> frames = ReadUntilEnd(reader_, &end);
  EXPECT_EQ(end, ZORV_ERR_START);
  std::vector<Bytes> keys = ForwardTruth(disk_.image, list, true);
  std::reverse(keys.begin(), keys.end());
  EXPECT_EQ(frames, keys);
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_START);  // the start stays
  ASSERT_EQ(reader_.SetReadOrder(1), 0);            // turning round reads from the start
  // After the reversal keys.back() is the first key group, so turning forward after the start
  // restarts the list.
  EXPECT_EQ(Next(reader_).frame, keys.back());
}

TEST_F(Reading, KeyGroupsBackwardsFromTheMiddleStartAtTheFrameLastShown) {
  const std::vector<std::string> list = {disk_.A, disk_.B};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  // These cases cover the first frame, two middle frames and the last frame shown.
  for (size_t shown : {size_t{0}, size_t{25}, size_t{44}, all.size() - 1}) {
    SCOPED_TRACE(shown);
    OpenAndRead(list, shown + 1);
    ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
    ASSERT_EQ(reader_.SetReadOrder(0), 0);
    std::vector<Bytes> keys;
    for (size_t i = 0; i <= shown; ++i) {
      // Builds every key at or before the frame shown, newest first. This includes the frame shown
      // when it is itself a key.
      if (KindOf(all[i]) == ZORV_KIND_VIDEO_KEY) keys.insert(keys.begin(), all[i]);
    }
    int end = 0;
    EXPECT_EQ(ReadUntilEnd(reader_, &end), keys);
    EXPECT_EQ(end, ZORV_ERR_START);
  }
}

TEST_F(Reading, ReverseStepsWalkBackOverGopsRunsAndDataFiles) {
  // A and B share a run, C is a run of its own in the same data file, D lies
  // in another data file: each step back crosses one of these edges in turn.
  const std::vector<std::string> list = {disk_.A, disk_.B, disk_.C, disk_.D};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  const size_t a = disk_.image.Named(disk_.A).frames.size();
  const size_t b = disk_.image.Named(disk_.B).frames.size();
  const size_t c = disk_.image.Named(disk_.C).frames.size();
  // a + b + c is D's first frame, so stepping from a + b + c + 1 crosses into C. a + b + 1 crosses
  // from C into B. a + 2 crosses into A over the shared run. 22 and 21 cross the key picture at 20
  // into the group before it.
  const size_t starts[] = {a + b + c + 1, a + b + 1, a + 2, 22, 21};
  for (size_t from : starts) {
    SCOPED_TRACE(from);
    OpenAndRead(list, from + 1);
    ASSERT_EQ(reader_.SetReadOrder(0), 0);
    // Three steps back, showing from - 1, from - 2 and from - 3 in turn.
    for (size_t s = from; s > from - 3; --s) ExpectReverseStep(all, s);
  }
}

TEST_F(Reading, ReverseStepsRightAfterAKeyGroupShowTheFrameBeforeIt) {
  const std::vector<std::string> list = {disk_.A};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  // Frame 20 must be a key picture for the steps below to start right after a key group.
  ASSERT_EQ(KindOf(all[20]), ZORV_KIND_VIDEO_KEY);
  OpenAndRead(list, 21);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  // Stepping from 20 shows 19, which lies in the group before that key, so it comes after the
  // lead-ins from that earlier group.
  ExpectReverseStep(all, 20);
  ExpectReverseStep(all, 19);
}

TEST_F(Reading, ReverseStepsFromTheFirstFrameReachTheStart) {
  OpenAndRead({disk_.A}, 3);
  const std::vector<Bytes> all = ForwardTruth(disk_.image, {disk_.A});
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  ExpectReverseStep(all, 2);
  ExpectReverseStep(all, 1);
  // The start stays: a second read gives the same result.
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_START);
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_START);
}

TEST_F(Reading, ReverseStepPicturesMatchTheReferenceDecoder) {
  const std::vector<std::string> list = {disk_.A, disk_.B};
  std::vector<const TruthFrame*> frames;
  for (const std::string& n : list) {
    for (const TruthFrame& f : disk_.image.Named(n).frames) frames.push_back(&f);
  }
  const H264Fixture fixture = LoadH264Fixture("qcif");
  OpenAndRead(list, frames.size());
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  int shownPictures = 0;
  for (int step = 0; step < 60; ++step) {
    void* decoder = nullptr;
    // A fresh decoder for each step, so the picture depends only on that step's lead-ins and the
    // frame shown.
    ASSERT_EQ(ZORV_VideoDec_Init(&decoder), 0);
    Got g;
    ZORV_VIDEO_PICTURE picture{};
    int decodeResult = -1;
    do {
      g = Next(reader_);
      // Audio is not fed to the decoder. decodeResult keeps the result of the last video frame
      // decoded.
      if ((g.result == 0 || g.result == ZORV_ERR_LEAD_IN) && KindOf(g.frame) != ZORV_KIND_AUDIO) {
        decodeResult = ZORV_VideoDec_Decode(decoder, g.frame.data(), static_cast<int32_t>(g.frame.size()), &picture);
      }
    } while (g.result == ZORV_ERR_LEAD_IN);
    ASSERT_EQ(g.result, 0);
    if (KindOf(g.frame) != ZORV_KIND_AUDIO) {
      // Finds the truth frame by its bytes, which gives the index of its picture in the fixture.
      const auto shown = std::find_if(frames.begin(), frames.end(), [&](const TruthFrame* f) { return f->bytes == g.frame; });
      ASSERT_NE(shown, frames.end());
      ASSERT_EQ(decodeResult, 0);
      EXPECT_EQ(Md5Hex(picture.data, picture.size), fixture.pictures[static_cast<size_t>((*shown)->picture)].md5);
      ++shownPictures;
    }
    ZORV_VideoDec_Release(decoder);
  }
  // Of the 60 steps, 30 land on pictures and the rest on audio.
  EXPECT_EQ(shownPictures, 30);
}

TEST_F(Reading, ForwardPicturesMatchTheReferenceDecoder) {
  ASSERT_EQ(Open(reader_, {disk_.D}), 0);
  const H264Fixture fixture = LoadH264Fixture("qcif");
  void* decoder = nullptr;
  ASSERT_EQ(ZORV_VideoDec_Init(&decoder), 0);
  int pictures = 0;
  for (Got g = Next(reader_); g.result == 0; g = Next(reader_)) {
    if (KindOf(g.frame) == ZORV_KIND_AUDIO) continue;
    ZORV_VIDEO_PICTURE picture{};
    ASSERT_EQ(ZORV_VideoDec_Decode(decoder, g.frame.data(), static_cast<int32_t>(g.frame.size()), &picture), 0);
    // One decoder for the whole pass. The fixture's 20 pictures repeat, so picture i matches
    // picture i % 20.
    EXPECT_EQ(Md5Hex(picture.data, picture.size), fixture.pictures[static_cast<size_t>(pictures % 20)].md5);
    ++pictures;
  }
  ZORV_VideoDec_Release(decoder);
  EXPECT_EQ(pictures, 30);
}

TEST_F(Reading, LoopingGoesOnFromTheFirstFrameWithItsLogLine) {
  const std::vector<std::string> list = {disk_.A, disk_.C};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  ASSERT_EQ(Open(reader_, list), 0);
  ASSERT_EQ(reader_.SetLoop(1), 0);
  LogLines log;
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass must give exactly the frames of the first.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(Next(reader_).frame, all[i]) << pass << " " << i;
  }
  // One wrap over two passes gives one log line.
  EXPECT_EQ(log.Count("**************start loop*****************************************\n"), 1u);
}

TEST_F(Reading, LoopingBackwardsGoesOnFromTheLastKeyGroup) {
  OpenAndRead({disk_.A, disk_.B}, 1);
  ASSERT_EQ(reader_.SetLoop(1), 0);
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  std::vector<Bytes> keys = ForwardTruth(disk_.image, {disk_.A, disk_.B}, true);
  // Backwards, the group just shown comes first. The reader then wraps to the last key group and
  // goes on backwards.
  EXPECT_EQ(Next(reader_).frame, keys[0]);  // the group just shown
  EXPECT_EQ(Next(reader_).frame, keys.back());
  EXPECT_EQ(Next(reader_).frame, keys[keys.size() - 2]);
}

TEST_F(Reading, TheEndsOfTheListStayUntilASeekATurnOrLooping) {
  const std::vector<std::string> list = {disk_.A};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  OpenAndRead(list, all.size());
  LogLines log;
  // The end stays through repeated reads.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(reader_).result, ZORV_ERR_END);
  EXPECT_TRUE(log.Has("---being read fileId is overflow---\n"));
  ASSERT_EQ(reader_.SetLoop(1), 0);
  // Turning looping on at the end resumes from the first frame.
  EXPECT_EQ(Next(reader_).frame, all[0]);
  ASSERT_EQ(reader_.SetLoop(0), 0);
  OpenAndRead(list, all.size());
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_END);
  // A position set after the end also resumes reading.
  ASSERT_EQ(reader_.SetPosition(0), 0);
  EXPECT_EQ(Next(reader_).frame, all[0]);
}

TEST_F(Reading, AWholePassWithoutAFrameEndsEvenWhenLooping) {
  // Only audio: key-frame reading finds nothing in a whole pass.
  DiskSpec spec;
  DataFileSpec f;
  RunSpec run;
  SliceSpec s = Slice(11, 0, 0, 0, nullptr);
  diskfixture::Gop gop;
  for (uint32_t i = 0; i < 5; ++i) {
    diskfixture::DiskFrame a;
    // Five G711A frames per GOP at times 1000, 1040 and so on, with payload bytes equal to their
    // index. The slice has no video at all.
    a.records.push_back({ZORV_CODEC_G711A, Bytes(40, static_cast<uint8_t>(i)), 1000 + 40 * i});
    gop.push_back(a);
  }
  s.gops = {gop, gop};
  run.slices = {s};
  f.runs = {run};
  spec.files = {f};
  const DiskImage image = diskfixture::WriteDiskImage(spec, root_);
  ASSERT_EQ(LoadDisk(root_), 0);
  ASSERT_EQ(Open(reader_, {image.recordings[0].name}), 0);
  ASSERT_EQ(reader_.SetLoop(1), 0);
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  // Even with looping on, a whole pass without a key group ends with the end going forwards and
  // with the start going backwards, instead of reading for ever.
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_END);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_START);
}

TEST_F(Reading, ARecordingOfALaterRunOrDataFileStartsAfresh) {
  // D's times and offsets lie past A's: reading on into A starts A anew
  // instead of bounding it by where D ended.
  const std::vector<std::string> list = {disk_.D, disk_.C, disk_.A};
  ASSERT_EQ(Open(reader_, list), 0);
  int end = 0;
  EXPECT_EQ(ReadUntilEnd(reader_, &end), ForwardTruth(disk_.image, list));
  EXPECT_EQ(end, ZORV_ERR_END);
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  std::vector<Bytes> keys = ForwardTruth(disk_.image, list, true);
  std::reverse(keys.begin(), keys.end());
  // Backward key groups must also pass through all three recordings, newest first.
  EXPECT_EQ(ReadUntilEnd(reader_, &end), keys);
}

TEST_F(Reading, ALaterSliceOfARunGivesOnlyItsOwnFrames) {
  ASSERT_EQ(Open(reader_, {disk_.B}), 0);
  int end = 0;
  // B shares its run with A, yet it gives only B's frames.
  EXPECT_EQ(ReadUntilEnd(reader_, &end), ForwardTruth(disk_.image, {disk_.B}));
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  std::vector<Bytes> keys = ForwardTruth(disk_.image, {disk_.B}, true);
  std::reverse(keys.begin(), keys.end());
  EXPECT_EQ(ReadUntilEnd(reader_, &end), keys);  // none of A's, sharing the run
  EXPECT_EQ(end, ZORV_ERR_START);
}

// Two recordings of one run meeting in one data file, the later one starting
// at a GOP's 'x' head or inside a GOP: each frame is read once, in its own
// recording, and the span counts each once.
TEST_F(Reading, RecordingsMeetingAtAGopHeadOrInsideAGopGiveEachFrameOnce) {
  for (const SliceSpec::Start start : {SliceSpec::Start::kGopHead, SliceSpec::Start::kInsideGop}) {
    SCOPED_TRACE(start == SliceSpec::Start::kGopHead ? "at a GOP head" : "inside a GOP");
    SliceSpec first = Slice(11, 0, 0, 2, &audio_);
    SliceSpec later = Slice(11, 0, 1, 2, &audio_, 1);
    later.start = start;
    // Inside a GOP, the second half of the first slice's last GOP moves to the front of the later
    // slice, so that one GOP is split across the two recordings.
    if (start == SliceSpec::Start::kInsideGop) {  // the first one's last GOP goes on in the later one
      diskfixture::Gop& shared = first.gops.back();
      const auto half = shared.begin() + static_cast<ptrdiff_t>(shared.size() / 2);
      later.gops.insert(later.gops.begin(), diskfixture::Gop(half, shared.end()));
      shared.erase(half, shared.end());
    }
    DiskSpec spec;
    DataFileSpec f;
    RunSpec run;
    run.slices = {first, later};
    f.runs = {run};
    spec.files = {f};
    // A separate root for each start kind. It is removed at the end of each pass.
    const std::string root = root_ + "meet/";
    const DiskImage image = diskfixture::WriteDiskImage(spec, root);
    ASSERT_EQ(LoadDisk(root), 0);
    const TruthRecording& a = image.recordings[0];
    const TruthRecording& b = image.recordings[1];
    // The later recording starts either at its first GOP head or exactly at the first recording's
    // end.
    ASSERT_EQ(b.startOffset, start == SliceSpec::Start::kGopHead ? b.gopHeads[0] : a.endOffset);
    ZORV_FILE_INFO info{};
    ASSERT_EQ(Open(reader_, {a.name, b.name}, &info), 0);
    EXPECT_EQ(info.duration, (a.lastTime - a.firstTime) + (b.lastTime - b.firstTime));
    int end = 0;
    const std::vector<Bytes> forward = ReadUntilEnd(reader_, &end);
    // Equal counts show that no frame of the shared GOP is read twice or lost.
    EXPECT_EQ(forward.size(), a.frames.size() + b.frames.size());
    EXPECT_TRUE(forward == ForwardTruth(image, {a.name, b.name}));
    EXPECT_EQ(end, ZORV_ERR_END);
    ASSERT_EQ(Open(reader_, {b.name}, &info), 0);
    EXPECT_EQ(info.firstTimeStamp, b.firstTime);
    EXPECT_EQ(ReadUntilEnd(reader_, &end).size(), b.frames.size());
    ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
    ASSERT_EQ(reader_.SetReadOrder(0), 0);
    std::vector<Bytes> keys = ForwardTruth(image, {b.name}, true);
    std::reverse(keys.begin(), keys.end());
    const std::vector<Bytes> backward = ReadUntilEnd(reader_, &end);  // none of the first one's
    EXPECT_EQ(backward.size(), keys.size());
    EXPECT_TRUE(backward == keys);
    std::filesystem::remove_all(root);
  }
}

TEST_F(Reading, RecordingsTheOpenPassedOverArePassedOverWhenReading) {
  // File 6 has no entry; file 8 lies past the disk's 8 data files.
  for (const char* unknown : {"6_0_2011-2-21_9-0-0.264", "8_0_2011-2-21_9-0-0.264"}) {
    SCOPED_TRACE(unknown);
    ASSERT_EQ(Open(reader_, {disk_.A, unknown, disk_.C}), 0);
    int end = 0;
    // Reading skips the same names the open passed over.
    EXPECT_TRUE(ReadUntilEnd(reader_, &end) == ForwardTruth(disk_.image, {disk_.A, disk_.C}));
  }
}

TEST_F(Reading, SeeksLandOnTheFirstPictureAtTheTarget) {
  const std::vector<std::string> list = {disk_.A, disk_.B};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  const uint32_t firstA = disk_.image.Named(disk_.A).firstTime;
  const uint32_t firstB = disk_.image.Named(disk_.B).firstTime;
  ZORV_FILE_INFO info{};
  ASSERT_EQ(Open(reader_, list, &info), 0);
  auto firstVideoFrom = [&](uint32_t target) {
    for (const Bytes& f : all) {
      // Picks the first picture no more than 100 ms before the target.
      if (KindOf(f) != ZORV_KIND_AUDIO && uint64_t{TimeOf(f)} + 100 >= target) return f;
    }
    return Bytes{};
  };
  // The target is the current recording's first time + ms (here A's, the
  // list being opened afresh); a recording that encloses it is read from it.
  for (uint32_t ms : {0u, 150u, 300u, 700u, 1100u, info.duration}) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(Open(reader_, list), 0);
    ASSERT_EQ(reader_.SetPosition(ms), 0);
    const Got g = Next(reader_);
    ASSERT_EQ(g.result, 0);
    EXPECT_EQ(g.frame, firstVideoFrom(firstA + ms));
  }
  EXPECT_GT(firstA + 1100, disk_.image.Named(disk_.A).lastTime);
  EXPECT_GT(firstA + 1100, firstB);
  // After reading into B, B's first time is the base.
  ASSERT_EQ(reader_.SetPosition(100), 0);
  EXPECT_EQ(Next(reader_).frame, firstVideoFrom(firstB + 100));
  ASSERT_EQ(Open(reader_, list), 0);
  ASSERT_EQ(reader_.Seek(0.5f), 0);
  // The same truncation to tens as the open test: 0.5 x 10 x (duration / 10).
  EXPECT_EQ(Next(reader_).frame, firstVideoFrom(firstA + static_cast<uint32_t>(0.5 * 10 * (info.duration / 10))));
}

TEST_F(Reading, SeeksBackwardsStartAtTheTarget) {
  const std::vector<std::string> list = {disk_.A, disk_.B};
  const std::vector<Bytes> all = ForwardTruth(disk_.image, list);
  const uint32_t firstA = disk_.image.Named(disk_.A).firstTime;
  ASSERT_EQ(Open(reader_, list), 0);
  auto lastIndexAt = [&](uint32_t target) {
    size_t at = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      // Picks the last picture no more than 100 ms after the target.
      if (KindOf(all[i]) != ZORV_KIND_AUDIO && TimeOf(all[i]) <= uint64_t{target} + 100) at = i;
    }
    return at;
  };
  // Key groups: the latest at or before the target.
  ASSERT_EQ(reader_.SetReadKeyFrame(1), 0);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  ASSERT_EQ(reader_.SetPosition(600), 0);
  size_t key = lastIndexAt(firstA + 600);
  while (KindOf(all[key]) != ZORV_KIND_VIDEO_KEY) --key;
  EXPECT_EQ(Next(reader_).frame, all[key]);
  // A reverse step: the picture at the target, after the lead-ins from its key group.
  ASSERT_EQ(reader_.SetReadKeyFrame(0), 0);
  ASSERT_EQ(reader_.SetPosition(600), 0);
  // The first step shows the picture at the target after its lead-ins. The second steps once more.
  ExpectReverseStep(all, lastIndexAt(firstA + 600) + 1);
  ExpectReverseStep(all, lastIndexAt(firstA + 600));
}

TEST_F(Reading, PositionIsTheLastPictureTimeStampAsItStands) {
  // Time stamps from 0, so that they lie within the duration.
  DiskSpec spec;
  DataFileSpec f;
  RunSpec run;
  SliceSpec s;
  // Two GOPs of qcif pictures with audio, time stamps starting at 0.
  s.gops = diskfixture::PicturesWithAudio("qcif", 2, 0, &audio_);
  run.slices = {s};
  f.runs = {run};
  spec.files = {f};
  const DiskImage image = diskfixture::WriteDiskImage(spec, root_);
  ASSERT_EQ(LoadDisk(root_), 0);
  ASSERT_EQ(Open(reader_, {image.recordings[0].name}), 0);
  uint32_t ms = 7;
  ASSERT_EQ(reader_.GetPosition(&ms), 0);
  EXPECT_EQ(ms, 0u);
  for (int i = 0; i < 5; ++i) Next(reader_);  // key, audio, picture, audio, picture
  ASSERT_EQ(reader_.GetPosition(&ms), 0);
  // The fifth read is the second non-key picture, and the position is its time stamp.
  EXPECT_EQ(ms, 80u);
}

TEST_F(Reading, PositionOfTimesOfDayIsMinusOne) {
  OpenAndRead({disk_.A}, 3);
  uint32_t ms = 0;
  LogLines log;
  ASSERT_EQ(reader_.GetPosition(&ms), 0);
  // The standard disk's time stamps are times of day, so the position falls outside the duration
  // and reads back as 0xFFFFFFFF.
  EXPECT_EQ(ms, 0xFFFFFFFFu);
  EXPECT_TRUE(log.HasPrefix("fun:ZORV_FM_PLAY_GetTimePosition,line:"));
}

TEST_F(Reading, KindsAndCodecsFollowTheRecordTypes) {
  DiskSpec spec;
  DataFileSpec f;
  RunSpec run;
  SliceSpec s = Slice(12, 0, 0, 1, &audio_);
  diskfixture::Gop& gop = s.gops[0];
  gop[2].records[0].type = ZORV_REC_PICTURE_ALT;    // 0xB6
  gop[4].records[0].type = ZORV_REC_THIRD_PICTURE;  // 0xB3: no kind
  gop[5].records[0].type = ZORV_REC_AUDIO_LAST;     // 0xC4: codec 0
  gop[7].records[0].type = ZORV_CODEC_PCM16;        // 0xC0: codec 192
  run.slices = {s};
  f.runs = {run};
  spec.files = {f};
  const DiskImage image = diskfixture::WriteDiskImage(spec, root_);
  ASSERT_EQ(LoadDisk(root_), 0);
  ASSERT_EQ(Open(reader_, {image.recordings[0].name}), 0);
  LogLines log;
  int end = 0;
  const std::vector<Bytes> frames = ReadUntilEnd(reader_, &end);
  EXPECT_EQ(frames, ForwardTruth(image, {image.recordings[0].name}));
  ASSERT_GT(frames.size(), 7u);
  EXPECT_EQ(KindOf(frames[2]), ZORV_KIND_VIDEO_NONKEY);
  EXPECT_EQ(KindOf(frames[4]), 0);
  EXPECT_EQ(LoadLE32(frames[4].data() + 16), 1u);
  EXPECT_EQ(KindOf(frames[5]), ZORV_KIND_AUDIO);
  EXPECT_EQ(LoadLE32(frames[5].data() + 16), 0u);
  EXPECT_EQ(LoadLE32(frames[7].data() + 16), 192u);
  // Frame 1 is not patched and keeps the codec word 193.
  EXPECT_EQ(LoadLE32(frames[1].data() + 16), 193u);
  EXPECT_TRUE(log.HasPrefix("fun:ZORV_FM_PLAY_SendFrameData,line:"));
  bool unknownLogged = false;
  // The unknown picture type is logged.
  for (const std::string& l : log.All()) unknownLogged |= l.find(",unkown video frame type\n") != std::string::npos;
  EXPECT_TRUE(unknownLogged);
}

TEST_F(Reading, AFrameLargerThanTheFrameBufferIsAReadError) {
  DiskSpec spec;
  DataFileSpec f;
  RunSpec run;
  SliceSpec s = Slice(12, 0, 0, 1, nullptr);
  // Together with the 24-byte frame head and 4 more bytes, this payload fills kFrameBufferSize
  // exactly. The next payload is one byte longer.
  s.gops[0][1].records[0].payload.resize(zorv::recdisk::kFrameBufferSize - 24 - 4);  // fits exactly
  s.gops[0][2].records[0].payload.resize(zorv::recdisk::kFrameBufferSize - 24 - 3);  // one byte over
  run.slices = {s};
  f.runs = {run};
  spec.files = {f};
  const DiskImage image = diskfixture::WriteDiskImage(spec, root_);
  ASSERT_EQ(LoadDisk(root_), 0);
  ASSERT_EQ(Open(reader_, {image.recordings[0].name}), 0);
  EXPECT_EQ(Next(reader_).result, 0);
  const Got fits = Next(reader_);
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.frame, image.recordings[0].frames[1].bytes);
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_READ);
  // The oversized frame fails again on the next read; the reader does not move past it.
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_READ);
}

struct ReadFailure {
  const char* name;
  void (*damage)(const StandardDisk& d);
  int result;
  // A null line checks no log line. Any other line must appear whole in the log.
  const char* line;  // a line of the failure, after "fun:<read>,line:<n>," when it starts with ','
};

TEST_F(Reading, FailuresAfterTheOpenGiveTheirResultAndLine) {
  const ReadFailure cases[] = {
      {"data file gone", [](const StandardDisk& d) { std::filesystem::remove(d.image.Named(d.A).dataPath); },
       ZORV_ERR_OPEN, nullptr},
      {"GOP index file gone", [](const StandardDisk& d) { std::filesystem::remove(d.image.Named(d.A).gopPath); },
       ZORV_ERR_OPEN, ",open index file fail\n"},
      {"index file gone", [](const StandardDisk& d) { std::filesystem::remove(d.image.indexPath); }, ZORV_ERR_OPEN,
       nullptr},
      {"GOP index head not an index", [](const StandardDisk& d) {
         Patch8(d.image.Named(d.A).gopPath, d.image.Named(d.A).gopBlockOffset + 4, 0x78);
       }, ZORV_ERR_READ, ",index file flag error\n"},
      {"GOP index head cut", [](const StandardDisk& d) { std::filesystem::resize_file(d.image.Named(d.A).gopPath, 4); },
       ZORV_ERR_READ, ",read index file fail\n"},
      {"index position 0", [](const StandardDisk& d) {
         Patch32(d.image.indexPath, d.image.Named(d.A).recEntryOffset + 28, 0);
       }, ZORV_ERR_READ, ",read index file fail\n"},
      {"rec entry's date changed", [](const StandardDisk& d) {
         Patch8(d.image.indexPath, d.image.Named(d.A).recEntryOffset + 7, 1);
       }, ZORV_ERR_READ, "not find the open file DT\n"},
      {"'x' head overwritten", [](const StandardDisk& d) {
         Patch8(d.image.Named(d.A).dataPath, d.image.Named(d.A).gopHeads[0] + 4, 0x79);
       }, ZORV_ERR_READ, ",gop nal flag error\n"},
      {"data file cut in the entries", [](const StandardDisk& d) {
         std::filesystem::resize_file(d.image.Named(d.A).dataPath, d.image.Named(d.A).gopHeads[0] + 20);
       }, ZORV_ERR_READ, ",read nal index fail\n"},
      {"data file cut in a payload", [](const StandardDisk& d) {
         std::filesystem::resize_file(d.image.Named(d.A).dataPath, d.image.Named(d.A).gopHeads[0] + 16 + 12 * 22 + 3);
       }, ZORV_ERR_READ, ",read nal data fail\n"},
  };
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    disk_ = MakeStandardDisk(root_, &audio_);
    ASSERT_EQ(LoadDisk(root_), 0);
    // The open comes before the damage, so each failure shows up in the first read.
    ASSERT_EQ(Open(reader_, {disk_.A}), 0);
    c.damage(disk_);
    LogLines log;
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 7;
    EXPECT_EQ(reader_.GetNextFrame(&frame, &size, &ms), c.result);
    EXPECT_NE(frame, nullptr);  // the frame and its size are written whatever the result
    EXPECT_EQ(size, 24u);
    EXPECT_TRUE(log.Has("Enter: ZORV_FM_PLAY_SendFrameData\n"));
    // Looks for a line that starts with the read's function and line prefix and ends with c.line,
    // with something between the two.
    if (c.line != nullptr && c.line[0] == ',') {
      bool found = false;
      for (const std::string& l : log.All()) {
        found |= l.rfind("fun:ZORV_FM_PLAY_SendFrameData,line:", 0) == 0 && l.size() > std::strlen(c.line) &&
                 l.compare(l.size() - std::strlen(c.line), std::string::npos, c.line) == 0;
      }
      EXPECT_TRUE(found) << c.line;
    } else if (c.line != nullptr) {
      EXPECT_TRUE(log.Has(c.line));
    }
  }
  LogLines log;
  std::filesystem::remove_all(root_);
  disk_ = MakeStandardDisk(root_, &audio_);
  // The rebuilt disk is opened without a new LoadDisk, and the index file is then removed, which
  // turns the next read into an open error.
  ASSERT_EQ(Open(reader_, {disk_.A}), 0);
  std::filesystem::remove(disk_.image.indexPath);
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_OPEN);
  EXPECT_TRUE(log.HasPrefix("----fun:ZORV_FM_PLAY_SendFrameData,line:"));
}

TEST_F(Reading, EachReadLogsWhereItFoundTheRecording) {
  ASSERT_EQ(Open(reader_, {disk_.A}), 0);
  LogLines log;
  ASSERT_EQ(Next(reader_).result, 0);
  char line[128];
  const TruthRecording& a = disk_.image.Named(disk_.A);
  // The line gives A's start and end offsets in hex, followed by 1.
  std::snprintf(line, sizeof line, "---find the open file rec log: %x, %x, 1---\n", static_cast<unsigned>(a.startOffset),
                static_cast<unsigned>(a.endOffset));
  EXPECT_TRUE(log.Has("Enter: ZORV_FM_PLAY_SendFrameData\n"));
  EXPECT_TRUE(log.Has(line));
  EXPECT_TRUE(log.HasPrefix("----ZORV_FM_PLAY_SearchPlayerByFd, find the player fd, i = "));
  ASSERT_EQ(Next(reader_).result, 0);
  ASSERT_EQ(Next(reader_).result, 0);
  ASSERT_EQ(reader_.SetReadOrder(0), 0);
  // After three forward reads, reversing first gives a lead-in, and the backward read logs its
  // entry.
  EXPECT_EQ(Next(reader_).result, ZORV_ERR_LEAD_IN);
  EXPECT_TRUE(log.Has("Enter: ZORV_FM_PLAY_ReadFrameBackData\n"));
}

}  // namespace
}  // namespace zorv::test
