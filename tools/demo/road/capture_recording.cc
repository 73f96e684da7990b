#include "capture_recording.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "channel_media.h"
#include "motion_reader.h"
#include "motion_time_line.h"
#include "driver/stream_ring/stream_ring_state.h"
#include "picture_hash.h"
#include "stream_framer.h"
#include "zorv_le.h"

namespace road {

namespace {

using zorv::test::StreamUnit;

// After the pause: audio this long after the last picture ends the reading.
constexpr int32_t kAudioAfterPauseMs = 500;

uint64_t EncodeKey(uint32_t channel, uint32_t frame) { return uint64_t{channel} << 32 | frame; }

// The model's reconstruction of each encode, by channel and the channel's
// count of encodes (word 0 of a unit's chip data).
class Reconstructions {
 public:
  void Note(const cardmodel::EncodeReport& r) {
    const uint64_t h = PictureHash(r.reconstruction.data.data(), r.reconstruction.data.size());
    std::lock_guard<std::mutex> guard(lock_);
    hashes_[EncodeKey(static_cast<uint32_t>(r.channel), r.frame)] = h;
  }
  // Takes the hash of the encode a slice's record names; false when the
  // card reported no such encode.
  bool Take(uint32_t channel, uint32_t frame, uint64_t* hash) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = hashes_.find(EncodeKey(channel, frame));
    if (it == hashes_.end()) return false;
    *hash = it->second;
    hashes_.erase(it);
    return true;
  }

 private:
  std::mutex lock_;
  std::map<uint64_t, uint64_t> hashes_;
};

bool MakeRuleFrame(Bytes* frame) {
  void* builder = nullptr;
  if (ZORV_CreateMV_Init(&builder) != 0) return false;
  // A region rule (kind 1): its event window and two regions.
  Bytes rule(sizeof(ZORV_RULE_BLOCK), 0);
  rule[2] = 1;
  zorv::StoreLE32(&rule[4], kRuleWindowMs);
  zorv::StoreLE32(&rule[8], 2);
  ZORV_MV_INFO info{0, ZORV_REC_RULE_BASE + 1, static_cast<uint32_t>(rule.size()), rule.data()};
  uint8_t* out = nullptr;
  uint32_t length = 0;
  const bool ok = ZORV_CreateMV_Create(builder, &info, &out, &length) == 0;
  if (ok) frame->assign(out, out + length);
  ZORV_CreateMV_Release(builder);
  return ok;
}

// One stream's recording: its framer and its writer.
struct Recorder {
  explicit Recorder(bool sub) : framer(sub) {}
  ~Recorder() { ZORV_Record_Release(writer); }
  StreamFramer framer;
  void* writer = nullptr;
  Bytes frame;
};

class Road {
 public:
  Road(const CaptureOptions& options, CaptureReport* report, std::string* error)
      : options_(options), report_(*report), error_(*error) {}

  bool Run() {
    if (!MakeRuleFrame(&report_.ruleFrame)) return Fail("the rule frame was not made");
    if (!media_.Ready()) return Fail("no audio encoder");
    const auto observe = [this](const cardmodel::EncodeReport& r) {
      reconstructions_.Note(r);
      if (options_.encodeObserver) options_.encodeObserver(r);
    };
    if (!card_.Open(observe, &error_, options_.onModelWork)) return false;
    if (!OpenRecordings()) return false;
    std::vector<ChannelPlan> plans = options_.plans;
    for (int c = static_cast<int>(plans.size()); c < options_.channels; ++c) plans.push_back(DefaultPlan(c));
    plans.resize(static_cast<size_t>(options_.channels));
    if (!card_.Configure(plans)) return Fail("a configuration request failed");
    nextSequence_.assign(plans.size(), 0);
    report_.droppedUnits.assign(plans.size(), 0);
    report_.motionResults.assign(plans.size(), 0);
    timeLine_ = std::make_unique<MotionTimeLine>(plans.size());
    motion_ = std::make_unique<MotionReader>(card_);
    bool ok = ReadFor(static_cast<uint32_t>(options_.seconds) * 1000);
    // Stops the encoder and records what it had made.
    ok = (card_.Pause() || Fail("SET_PAUSE failed")) && ok;
    // The audio goes on after the pause: the reading ends once the units
    // are audio stamped well after the last picture's.
    StreamUnit u;
    uint32_t lastPictureMs = 0;
    while (ok && card_.Next(&u, 300)) {
      if (u.DataType() == capdrv::kDataVideo) lastPictureMs = u.record.Milliseconds;
      else if (static_cast<int32_t>(u.record.Milliseconds - lastPictureMs) > kAudioAfterPauseMs) break;
      ok = Take(u);
    }
    motion_->Stop();
    ok = (!motion_->Failed() || Fail("a WAIT_MOTION request failed")) && ok;
    report_.lateMotion = timeLine_->Late();
    CompareEventsWithPictures();
    ok = CloseRecordings() && ok;
    report_.encodes = card_.Model().EncodesCompleted();
    report_.modelFaults = card_.Model().DmaFaults() + card_.Model().ProtocolFaults();
    card_.Close();
    return ok;
  }

 private:
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  bool OpenRecordings() {
    for (int c = 0; c < options_.channels; ++c) {
      for (bool sub : {false, true}) {
        StreamRecording s;
        s.channel = c;
        s.sub = sub;
        s.path = options_.folder + "/" + RecordingName(c, sub);
        report_.streams.push_back(s);
        auto r = std::make_unique<Recorder>(sub);
        // The rule goes in before the file opens: the writer keeps it for
        // the file's start.
        if (ZORV_Record_Init(&r->writer, sub ? 0 : 1) != 0 ||
            ZORV_Record_AddStream(r->writer, report_.ruleFrame.data(), static_cast<uint32_t>(report_.ruleFrame.size()),
                                  0) != 0 ||
            ZORV_Record_OpenFile(r->writer, s.path.c_str(), 0) != 0) {
          return Fail("recording " + s.path + " did not open");
        }
        recorders_.push_back(std::move(r));
      }
    }
    return true;
  }

  bool CloseRecordings() {
    bool ok = true;
    for (size_t i = 0; i < recorders_.size(); ++i) {
      if (ZORV_Record_CloseFile(recorders_[i]->writer) != 0) ok = Fail("closing " + report_.streams[i].path);
    }
    recorders_.clear();
    return ok;
  }

  // Reads until a unit at or past the end of the span; the card goes on
  // encoding until the pause lands, so what it made from there on is read
  // but not recorded, and every run records the same.
  bool ReadFor(uint32_t spanMs) {
    StreamUnit u;
    for (;;) {
      if (!card_.Next(&u, 1000)) {
        return Fail("no unit came for a second, after " + std::to_string(unitsRead_) + " units");
      }
      ++unitsRead_;
      // The span starts at the first picture's unit: audio units are stamped
      // when their slot is done, pictures when they were captured, so the
      // audio read first may be stamped after the pictures that follow.
      if (!started_ && u.DataType() == capdrv::kDataVideo) {
        startMs_ = u.record.Milliseconds;
        started_ = true;
      }
      spanMs_ = spanMs;
      if (!Take(u)) return false;
      if (started_ && SinceStart(u) >= static_cast<int64_t>(spanMs)) return true;
    }
  }

  // Records one unit into its stream's file.
  bool Take(const StreamUnit& u) {
    TakeMotion();
    const uint32_t c = u.record.Channel;
    if (c >= nextSequence_.size()) return Fail("a unit of channel " + std::to_string(c) + ", which is off");
    report_.droppedUnits[c] += u.record.Sequence - nextSequence_[c];
    nextSequence_[c] = u.record.Sequence + 1;
    if (u.IsSlice()) {
      std::array<uint32_t, 16>& block = encodeBlocks_[EncodeKey(c, u.record.ChipData[0])];
      std::copy(std::begin(u.record.ChipData), std::end(u.record.ChipData), block.begin());
    }
    if (!started_ || SinceStart(u) < 0) return true;  // audio before the first picture
    if (SinceStart(u) >= static_cast<int64_t>(spanMs_)) {
      report_.slicesAfterEnd += u.IsSlice();
      return true;
    }
    if (u.DataType() == capdrv::kDataAudio) return TakeAudio(u);
    if (u.DataType() != capdrv::kDataVideo) return true;
    const bool sub = u.Stream() == capdrv::kStreamFieldSub;
    const size_t index = 2 * c + (sub ? 1 : 0);
    StreamRecording& s = report_.streams[index];
    Recorder& r = *recorders_[index];
    ++s.units;
    s.bytes += u.record.Length;
    const UnitKind kind = static_cast<UnitKind>(u.Kind());
    if (!r.framer.Add(kind, u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), u.record.Milliseconds, &r.frame)) {
      return u.IsSlice() ? Fail(s.path + ": a slice before its parameter sets") : true;
    }
    uint64_t hash = 0;
    if (!reconstructions_.Take(c, u.record.ChipData[0], &hash)) return Fail(s.path + ": a slice the card did not report");
    if (!sub && !RecordMotion(c, u)) return false;
    if (ZORV_Record_AddStream(r.writer, r.frame.data(), static_cast<uint32_t>(r.frame.size()), 0) != 0) {
      return Fail(s.path + ": ZORV_Record_AddStream refused a frame");
    }
    s.pictureHashes.push_back(hash);
    s.pictureTimes.push_back(u.record.Milliseconds);
    if (kind == UnitKind::kIdrSlice) s.keyTimes.push_back(u.record.Milliseconds);
    if (s.pictures++ == 0) s.firstMs = u.record.Milliseconds;
    s.lastMs = u.record.Milliseconds;
    s.keyPictures += kind == UnitKind::kIdrSlice;
    if (options_.onFrame) options_.onFrame(s, r.frame);
    return true;
  }

  // The motion results read so far, onto the channels' time lines.
  void TakeMotion() {
    for (MotionResult& r : motion_->Take()) {
      if (r.channel < report_.motionResults.size()) ++report_.motionResults[r.channel];
      timeLine_->Add(std::move(r));
    }
  }

  // Channel c's motion results stamped before the main picture u, recorded
  // ahead of it as events of the rule; the channel's first picture anchors
  // its time line.
  bool RecordMotion(uint32_t c, const StreamUnit& u) {
    timeLine_->Anchor(c, u.record.Milliseconds, static_cast<uint16_t>(u.record.ChipTime));
    StreamRecording& s = report_.streams[2 * c];
    Recorder& r = *recorders_[2 * c];
    for (const StampedMotion& m : timeLine_->Before(c, u.record.Milliseconds)) {
      Bytes frame, data;
      if (!media_.MotionEvent(m.result, m.ms, &frame, &data)) return Fail(s.path + ": no event frame");
      if (ZORV_Record_AddStream(r.writer, frame.data(), static_cast<uint32_t>(frame.size()), 0) != 0) {
        return Fail(s.path + ": ZORV_Record_AddStream refused an event frame");
      }
      s.eventTimes.push_back(m.ms);
      s.eventData.push_back(std::move(data));
    }
    return true;
  }

  // Each event's motion block against the chip data of the encode it names
  // (its first word counts the channel's encodes, main and sub): the card's
  // motion results are those of the pictures it encoded. The ticks between
  // the channel's first capture and its first encode find the block empty.
  void CompareEventsWithPictures() {
    for (const StreamRecording& s : report_.streams) {
      bool encoded = false;  // an event has shown the channel's first encode
      for (const Bytes& data : s.eventData) {
        const uint8_t* block = data.data() + kMotionEventHead;
        const bool empty = std::all_of(block, block + 64, [](uint8_t b) { return b == 0; });
        const auto it = encodeBlocks_.find(EncodeKey(static_cast<uint32_t>(s.channel), zorv::LoadLE32(block)));
        bool same = it != encodeBlocks_.end();
        for (int w = 0; same && w < 16; ++w) same = zorv::LoadLE32(block + 4 * w) == it->second[static_cast<size_t>(w)];
        encoded = encoded || !empty;
        report_.eventsOfPictures += same || !encoded;
        report_.eventsWithMovement += (zorv::LoadLE32(data.data() + 4) & 1) != 0;
      }
    }
  }

  int64_t SinceStart(const StreamUnit& u) const {
    return static_cast<int32_t>(u.record.Milliseconds - startMs_);
  }

  // An audio unit: an audio frame in the channel's main recording.
  bool TakeAudio(const StreamUnit& u) {
    const uint32_t c = u.record.Channel;
    StreamRecording& s = report_.streams[2 * c];
    Recorder& r = *recorders_[2 * c];
    uint64_t hash = 0;
    const uint32_t sampleRate = u.record.Kind >> 16;
    if (!media_.AudioFrame(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), sampleRate, u.record.Milliseconds,
                           &r.frame, &hash)) {
      return Fail(s.path + ": an audio unit of " + std::to_string(u.bytes.size()) + " bytes made no audio frame");
    }
    if (ZORV_Record_AddStream(r.writer, r.frame.data(), static_cast<uint32_t>(r.frame.size()), 0) != 0) {
      return Fail(s.path + ": ZORV_Record_AddStream refused an audio frame");
    }
    s.audioHashes.push_back(hash);
    s.audioTimes.push_back(u.record.Milliseconds);
    return true;
  }

  const CaptureOptions& options_;
  CaptureReport& report_;
  std::string& error_;
  Reconstructions reconstructions_;
  ChannelMedia media_;
  std::map<uint64_t, std::array<uint32_t, 16>> encodeBlocks_;  // by channel and encode count
  CardSession card_;
  std::unique_ptr<MotionTimeLine> timeLine_;
  std::unique_ptr<MotionReader> motion_;  // stopped before the card closes
  std::vector<std::unique_ptr<Recorder>> recorders_;
  std::vector<uint32_t> nextSequence_;
  bool started_ = false;
  uint32_t startMs_ = 0;
  uint32_t spanMs_ = 0;
  uint64_t unitsRead_ = 0;
};

}  // namespace

std::string RecordingName(int channel, bool sub) {
  char name[32];
  std::snprintf(name, sizeof name, "ch%02d-%s.264", channel, sub ? "sub" : "main");
  return name;
}

bool CaptureAndRecord(const CaptureOptions& options, CaptureReport* report, std::string* error) {
  *report = CaptureReport{};
  error->clear();
  return Road(options, report, error).Run();
}

}  // namespace road
