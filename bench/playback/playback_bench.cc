// File playback's read pumps (FileReadMan::ReadFrames: ZORV_Read_GetNextFrame,
// the frame entry's copy into the frame cache rings, the status report)
// against the bare reader: ZORV_Read_GetNextFrame and one memcpy per frame,
// both reading the same recorded file from its start to its end, taking turns
// in one loop.
//
// The file: the committed 704x576 stream 75 times over (60 s, a key frame
// every 10 pictures), each picture followed by 40 ms of G.711 audio, recorded
// through the stream file writer into a temporary folder. The pumps run back
// to back, as a read thread would that always found room: in playback the read
// thread pumps only while the video ring holds fewer than two frames and the
// audio ring is at most half full, so a push never drops a queued frame. Here
// nothing takes frames from the rings, so they are made large enough for a
// whole pass (each pass starts with them emptied): every frame is copied once
// into fresh ring room, about as many bytes a pass as the reference copies into
// its buffer, and a pass that dropped frames is an error.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ZORV_StoreKit.h"
#include "file_read_man.h"
#include "frame_cache.h"
#include "storekit_reader/turn_timing.h"
#include "viewkit_player/player_fakes.h"
#include "viewkit_playback/stream_recording.h"

namespace {

using namespace zorv::test;

constexpr int kCopies = 75;
constexpr size_t kVideoRingBytes = 3'145'728;  // what file playback asks of the video ring
// Rings that hold a whole pass: 1,500 pictures of 2.4 MB, 1,500 audio frames
// of 0.5 MB (the rings have a node for each 10 KB of video, 1 KB of audio).
constexpr int32_t kPassVideoRingBytes = 16 << 20;
constexpr int32_t kPassAudioRingBytes = 2 << 20;

struct Recording {
  std::string folder;
  std::string path;
  uint64_t frames = 0;
  uint64_t pictures = 0;
};

const Recording& File() {
  static const Recording r = [] {
    Recording out;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv_playback_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    out.folder = tmpl;
    std::vector<Bytes> frames;
    for (const Bytes& video : FixtureFrames(LoadH264Fixture("d1"), kCopies)) {
      frames.push_back(video);
      frames.push_back(G711Frame(zorv::LoadLE32(video.data() + 12), 320));
    }
    out.path = out.folder + "/d1.stream";
    if (!RecordStreamFile(out.path, frames)) std::abort();
    out.frames = frames.size();
    out.pictures = frames.size() / 2;
    std::atexit([] { std::filesystem::remove_all(File().folder); });
    return out;
  }();
  return r;
}

// A player whose rings take every frame of a pass and never hold the read
// thread back.
class RoomyRings : public FileReadOwner {
 public:
  RoomyRings() {
    cache_.AllocAudio();
    cache_.AllocMotion();
    cache_.AllocVideo();
    cache_.SetVideoSize(kPassVideoRingBytes);
    cache_.SetAudioSize(kPassAudioRingBytes);
  }
  // Whether the last pass left every frame it pushed queued.
  bool KeptEveryFrame() {
    return static_cast<uint64_t>(cache_.VideoCount()) + static_cast<uint64_t>(cache_.AudioCount()) == frames;
  }
  int32_t InputStream(const uint8_t* frame, int32_t length, uint8_t cont, uint8_t show) override {
    ++frames;
    const uint16_t kind = zorv::LoadLE16(frame + 4);
    if (kind == ZORV_KIND_AUDIO) return cache_.PushAudio(frame, length, cont);
    if (kind == ZORV_KIND_MV) return cache_.PushMotion(frame, length, 0);
    return cache_.PushVideo(frame, length, kind, cont, show);
  }
  uint32_t VideoFrameCount() override { return 0; }
  int32_t PreCacheCount() override { return 1; }
  void AudioRingFill(int64_t* queued, int64_t* capacity) override {
    *queued = 0;
    *capacity = FrameCache::kAudioCapacity;
  }
  uint32_t PlayState() override { return 0; }  // the end is reported at once
  void ClearCache() override {
    cache_.ResetAudio();
    cache_.ResetVideo();
  }
  void SetPlaySpeed(float, float, uint8_t) override {}
  void SetPreCacheCount(int32_t) override {}
  void SetCacheSize(int32_t, int32_t) override {}

  uint64_t frames = 0;

 private:
  FrameCache cache_;
};

int32_t lastStatus = 0;
void OnStatus(int32_t status, uint32_t, uint32_t, uint32_t) { lastStatus = status; }

// One pass of pumps over the whole file; the frames handed to the rings.
uint64_t PumpThrough(FileReadMan& files, RoomyRings& rings) {
  files.SetPosition(0);
  rings.frames = 0;
  lastStatus = 0;
  while (lastStatus != ZORV_ERR_END) files.ReadFrames();
  return rings.frames;
}

// One pass of the bare reader, each frame copied once: one after the other
// into a buffer as large as file playback's video ring, as into a ring.
uint64_t ReadAndCopy(void* reader, std::vector<uint8_t>& copy) {
  ZORV_Read_SetPosition(reader, 0);
  uint8_t* frame = nullptr;
  uint32_t size = 0, ms = 0;
  uint64_t frames = 0;
  size_t at = 0;
  while (ZORV_Read_GetNextFrame(reader, &frame, &size, &ms) == ZORV_OK) {
    if (copy.size() - at < size) at = 0;
    std::memcpy(copy.data() + at, frame, size);
    at += size;
    benchmark::ClobberMemory();
    ++frames;
  }
  return frames;
}

struct Sides {
  RoomyRings rings;
  FileReadMan files;
  void* reader = nullptr;
  std::vector<uint8_t> copy = std::vector<uint8_t>(kVideoRingBytes);

  Sides() {
    files.SetOwner(&rings);
    files.RegPlayStatusMsg(OnStatus, 0, 0);
    const char* path = File().path.c_str();
    uint32_t duration = 0;
    if (files.OpenFile(&path, 1, &duration, 0) != ZORV_OK) std::abort();
    ZORV_Read_InitReader(&reader, 0);
    if (ZORV_Read_OpenFile(reader, &path, 1, nullptr) != ZORV_OK) std::abort();
  }
  ~Sides() { ZORV_Read_ReleaseReader(reader); }
};

void BM_Pumps(benchmark::State& state) {
  Sides s;
  for (auto _ : state) {
    if (PumpThrough(s.files, s.rings) != File().frames) state.SkipWithError("frames lost");
  }
  if (!s.rings.KeptEveryFrame()) state.SkipWithError("the rings dropped frames");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(File().frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReaderAndMemcpy(benchmark::State& state) {
  Sides s;
  for (auto _ : state) {
    if (ReadAndCopy(s.reader, s.copy) != File().frames) state.SkipWithError("frames lost");
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(File().frames), benchmark::Counter::kIsIterationInvariantRate);
}

// Both in one loop, taking turns in the thread's CPU time (the pumps run on
// the calling thread); pumps/reader is the ratio of their rates.
void BM_PumpsVsReaderRatio(benchmark::State& state) {
  Sides s;
  zorv::bench::TakeTurns(
      state, File().frames, "pumps/reader", [&] { return ReadAndCopy(s.reader, s.copy); },
      [&] { return PumpThrough(s.files, s.rings); });
  if (!s.rings.KeptEveryFrame()) state.SkipWithError("the rings dropped frames");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(File().frames), benchmark::Counter::kIsIterationInvariantRate);
}

// The same with the player's own frame entry (PlayMan::InputStream, paused,
// its display and sound fakes, its rings as large) in place of the bare
// rings: the entry's checks and its player lock on top.
void BM_PlayerPumpsVsReaderRatio(benchmark::State& state) {
  Sides s;
  FakePlayer player;
  player.player->Open(nullptr);
  player.player->SetPlayState(0);
  player.player->SetCacheSize(kPassVideoRingBytes, kPassAudioRingBytes);
  FileReadMan files;
  files.SetOwner(player.player.get());
  files.RegPlayStatusMsg(OnStatus, 0, 0);
  const char* path = File().path.c_str();
  uint32_t duration = 0;
  if (files.OpenFile(&path, 1, &duration, 0) != ZORV_OK) std::abort();
  zorv::bench::TakeTurns(
      state, File().frames, "pumps/reader", [&] { return ReadAndCopy(s.reader, s.copy); },
      [&] {
        files.SetPosition(0);
        lastStatus = 0;
        while (lastStatus != ZORV_ERR_END) files.ReadFrames();
        return File().frames;
      });
  uint32_t pictures = 0;
  player.player->GetVideoFrameCount(&pictures);
  if (pictures != File().pictures) state.SkipWithError("the video ring dropped pictures");
  files.Close();
  player.player->Close();
}

BENCHMARK(BM_Pumps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderAndMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpsVsReaderRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlayerPumpsVsReaderRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
