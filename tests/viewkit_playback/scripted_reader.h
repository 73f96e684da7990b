// A reader that plays a script instead of files, behind the same table of
// reader calls that file playback makes on the stream file library, and a
// player stand-in that notes what file playback hands it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "file_read_man.h"
#include "support/frames.h"
#include "zorv_errors.h"
#include "zorv_frame.h"

namespace zorv::test {

// One answer of GetNextFrame: its result, the frame handed out (none when
// empty) and the position written.
struct ReadStep {
  int32_t result;
  Bytes frame;
  uint32_t ms;
};

inline Bytes Video(uint32_t ts, bool key = false) {
  return MakeFrame(key ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO_NONKEY, ts,
                   {{static_cast<uint8_t>(key ? ZORV_REC_KEY_PICTURE : ZORV_REC_PICTURE), Bytes(40, 0x11)}});
}
inline Bytes Audio(uint32_t ts, size_t bytes = 320) {
  return MakeFrame(ZORV_KIND_AUDIO, ts, {{ZORV_CODEC_G711A, Bytes(bytes, 0x55)}}, ZORV_CODEC_G711A);
}
inline Bytes Motion(uint32_t ts) { return MakeFrame(ZORV_KIND_MV, ts, {{static_cast<uint8_t>(ZORV_REC_EVENT_BASE + 1), Bytes(14, 0)}}); }

inline ReadStep Shown(Bytes frame, uint32_t ms) { return {ZORV_OK, std::move(frame), ms}; }
inline ReadStep LeadIn(Bytes frame, uint32_t ms) { return {ZORV_ERR_LEAD_IN, std::move(frame), ms}; }
inline ReadStep Failed(int32_t result) { return {result, {}, 0}; }

class ScriptedReader {
 public:
  explicit ScriptedReader(uint8_t kind) : kind_(kind) {}

  uint8_t kind() const { return kind_; }
  // Answers after the script has run out: the end of the data.
  void Script(std::vector<ReadStep> steps) {
    std::lock_guard<std::mutex> lock(m_);
    steps_.insert(steps_.end(), steps.begin(), steps.end());
  }
  // Every call but GetNextFrame, e.g. "SetReadOrder 0", in order.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(m_);
    return reads_;
  }
  bool released = false;

  static const ReaderOps kOps;
  // The readers made through kOps, in order of creation; never freed before
  // the test ends, so that a released one can still be looked at.
  static std::vector<std::unique_ptr<ScriptedReader>>& Made() {
    static std::vector<std::unique_ptr<ScriptedReader>> made;
    return made;
  }

 private:
  static ScriptedReader& Of(void* reader) { return *static_cast<ScriptedReader*>(reader); }
  int Note(const std::string& call, int result = ZORV_OK) {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(call);
    return result;
  }
  int Next(uint8_t** frame, uint32_t* size, uint32_t* ms) {
    std::lock_guard<std::mutex> lock(m_);
    ++reads_;
    *frame = nullptr;
    *size = 0;
    *ms = 0;
    if (steps_.empty()) return ZORV_ERR_END;
    current_ = steps_.front();
    steps_.pop_front();
    if (!current_.frame.empty()) {
      *frame = current_.frame.data();
      *size = static_cast<uint32_t>(current_.frame.size());
    }
    *ms = current_.ms;
    return current_.result;
  }

  uint8_t kind_;
  std::mutex m_;
  std::deque<ReadStep> steps_;
  ReadStep current_{};  // the frame handed out lies here until the next read
  std::vector<std::string> calls_;
  int reads_ = 0;
};

inline const ReaderOps ScriptedReader::kOps{
    [](void** reader, uint8_t kind) {
      Made().push_back(std::make_unique<ScriptedReader>(kind));
      *reader = Made().back().get();
      return 0;
    },
    [](void* reader) {
      Of(reader).released = true;
      return Of(reader).Note("Release");
    },
    [](void* reader, const char* const*, int32_t count, ZORV_FILE_INFO* info) {
      *info = ZORV_FILE_INFO{};
      info->duration = 10'000;
      return Of(reader).Note("OpenFile " + std::to_string(count), count > 0 ? ZORV_OK : ZORV_ERR_INVALID_ARG);
    },
    [](void* reader) { return Of(reader).Note("CloseFile"); },
    [](void* reader, ZORV_FILE_INFO* info) {
      *info = ZORV_FILE_INFO{10'000, 0, 9'960, 123'456, 9};
      return Of(reader).Note("GetFileInfo");
    },
    [](void* reader, uint32_t* ms) {
      *ms = 4'321;
      return Of(reader).Note("GetPosition");
    },
    [](void* reader, uint32_t ms) { return Of(reader).Note("SetPosition " + std::to_string(ms)); },
    [](void* reader, float fraction) {
      return Of(reader).Note("Seek " + std::to_string(static_cast<int>(fraction * 100)) + "%");
    },
    [](void* reader, uint8_t loop) { return Of(reader).Note("SetLoop " + std::to_string(loop)); },
    [](void* reader, uint8_t forward) { return Of(reader).Note("SetReadOrder " + std::to_string(forward)); },
    [](void* reader, uint8_t keys) { return Of(reader).Note("SetReadKeyFrame " + std::to_string(keys)); },
    [](void* reader, uint8_t** frame, uint32_t* size, uint32_t* ms) { return Of(reader).Next(frame, size, ms); },
    [](void* reader, uint8_t**, uint32_t*) { return Of(reader).Note("GetFirstRule", ZORV_ERR_NO_MORE_RULES); },
    [](void* reader, uint8_t**, uint32_t*) { return Of(reader).Note("GetNextRule", ZORV_ERR_NO_MORE_RULES); },
    [](void* reader, const uint8_t*, uint32_t size) {
      return Of(reader).Note("SetRule " + std::to_string(size), ZORV_ERR_NO_RULE);
    },
    [](void* reader, int32_t flag, const ZORV_FAST_SEARCH*, int32_t spare) {
      return Of(reader).Note("SetFastSearch " + std::to_string(flag) + " " + std::to_string(spare));
    },
    [](void* reader, ZORV_TIME_SEG**, uint32_t*) { return Of(reader).Note("GetTimeLine", ZORV_ERR_NO_RULE); },
    [](void* reader, reader::FrameRun& run) {
      for (;;) {
        uint8_t* frame = nullptr;
        uint32_t size = 0, ms = 0;
        const int result = Of(reader).Next(&frame, &size, &ms);
        if (!run.Take(result, frame, size, ms)) return result;
      }
    },
};

// What file playback handed the player.
struct Input {
  uint16_t kind;
  uint32_t ts;
  uint8_t cont;
  uint8_t show;
  bool operator==(const Input&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Input& i) {
  return os << "{0x" << std::hex << i.kind << std::dec << ", ts " << i.ts << ", cont " << int{i.cont} << ", show "
            << int{i.show} << "}";
}

// A player that notes every frame and setting it gets. Its video ring holds
// the video frames handed in until the test drains them, or none at all
// (drained at once); its audio ring likewise counts the audio bytes.
class FakeOwner : public FileReadOwner {
 public:
  // Set before the reading starts.
  bool keepVideo = false;
  bool keepAudio = false;

  int32_t InputStream(const uint8_t* frame, int32_t length, uint8_t cont, uint8_t show) override {
    std::lock_guard<std::mutex> lock(m_);
    const uint16_t kind = LoadLE16(frame + 4);
    inputs_.push_back({kind, LoadLE32(frame + 12), cont, show});
    if (kind == ZORV_KIND_AUDIO && keepAudio) audioBytes_ += length;
    if (kind != ZORV_KIND_AUDIO && kind != ZORV_KIND_MV && keepVideo) ++video_;
    return 0;
  }
  uint32_t VideoFrameCount() override {
    std::lock_guard<std::mutex> lock(m_);
    return video_;
  }
  void AudioRingFill(int64_t* queued, int64_t* capacity) override {
    std::lock_guard<std::mutex> lock(m_);
    *queued = audioBytes_;
    *capacity = 20'480;
  }
  uint32_t PlayState() override {
    std::lock_guard<std::mutex> lock(m_);
    return playState_;
  }
  void ClearCache() override {
    std::lock_guard<std::mutex> lock(m_);
    video_ = 0;
    audioBytes_ = 0;
    calls_.push_back("ClearCache");
  }
  void SetPlaySpeed(float speed, float intervalMs, uint8_t adaptive) override {
    Note("SetPlaySpeed " + Number(speed) + " " + Number(intervalMs) + " " + std::to_string(adaptive));
  }
  int32_t PreCacheCount() override {
    std::lock_guard<std::mutex> lock(m_);
    return preCacheCount_;
  }
  void SetPreCacheCount(int32_t count) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      preCacheCount_ = count;
    }
    Note("SetPreCacheCount " + std::to_string(count));
  }
  void SetCacheSize(int32_t video, int32_t audio) override {
    Note("SetCacheSize " + std::to_string(video) + " " + std::to_string(audio));
  }

  // The ring's consumer takes n video frames (or all), or all the audio.
  void DrainVideo(uint32_t n = ~0u) {
    std::lock_guard<std::mutex> lock(m_);
    video_ -= std::min(n, video_);
  }
  void DrainAudio() {
    std::lock_guard<std::mutex> lock(m_);
    audioBytes_ = 0;
  }
  void SetPlayState(uint32_t state) {
    std::lock_guard<std::mutex> lock(m_);
    playState_ = state;
  }
  std::vector<Input> Inputs() {
    std::lock_guard<std::mutex> lock(m_);
    return inputs_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }

 private:
  static std::string Number(float f) {
    std::string s = std::to_string(f);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(call);
  }

  std::mutex m_;
  std::vector<Input> inputs_;
  std::vector<std::string> calls_;
  uint32_t video_ = 0;
  int64_t audioBytes_ = 0;
  uint32_t playState_ = 1;
  int32_t preCacheCount_ = 1;
};

}  // namespace zorv::test
