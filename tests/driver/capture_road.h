// The capture road on a virtual clock: a card with all 16 inputs, opened by a
// client whose thread is one of the clock's workers (time moves while it
// waits), streams switched on through the scheduler's functions, and the
// units read through WAIT_STREAM. The card model reports each encode; every
// picture a stream decodes to is checked against the reconstruction of the
// encode its record names (word 0 of the frame's chip data).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card_fixture.h"
#include "driver/images/chip_images.h"
#include "driver/time_base.h"
#include "h264/av_decoder.h"
#include "platform/clock/virtual_clock.h"
#include "support/card_capture.h"

namespace capdrv::testing {

using zorv::test::StreamSetting;
using zorv::test::StreamUnit;

inline uint64_t HashBytes(const uint8_t* data, size_t n, uint64_t h = 0) {
  return h * 31 + std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), n));
}

inline double PsnrOf(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// What the model reports of one encode.
struct EncodeNote {
  uint64_t reconstructionHash;
  bool exact;  // the reconstruction is the coded picture itself
  double psnr;  // of the reconstruction against the coded picture
  bool intra;
  uint32_t qp;
  int width;
  int height;
};

inline uint64_t EncodeKey(ULONG channel, ULONG frame) { return uint64_t{channel} << 32 | frame; }

// One stream of one channel as the client sees it: its units in order, each
// slice's access unit decoded and compared with the model's encode.
class StreamCheck {
 public:
  struct Slice {
    bool idr;
    bool afterParameterSets;
    ULONG ms;
    ULONG length;
  };

  // False when the decoder failed or a picture was not the model's; note is
  // the model's report of the encode a slice's record names.
  bool Add(const StreamUnit& u, std::optional<EncodeNote> note) {
    pending_.insert(pending_.end(), u.bytes.begin(), u.bytes.end());
    if (!u.IsSlice()) {
      ++parameterSets_;
      sawParameterSets_ = true;
      return true;
    }
    const bool idr = u.Kind() == kUnitISlice;
    slices_.push_back({idr, sawParameterSets_, u.record.Milliseconds, u.record.Length});
    sawParameterSets_ = false;
    const bool decoded = decoder_.Decode(pending_);
    pending_.clear();
    if (!decoded) return Fail("libavcodec refused the access unit");
    std::vector<h264test::I420> pictures = decoder_.TakePictures();
    if (pictures.size() != 1) return Fail("not one picture for one slice");
    if (!note) return Fail("no encode for the record");
    const h264test::I420& p = pictures[0];
    std::vector<uint8_t> bytes;
    for (const auto& plane : p.planes) bytes.insert(bytes.end(), plane.begin(), plane.end());
    const uint64_t h = HashBytes(bytes.data(), bytes.size());
    if (h != note->reconstructionHash) return Fail("the picture is not the model's reconstruction");
    notes_.push_back(*note);
    return true;
  }

  const std::vector<Slice>& Slices() const { return slices_; }
  const std::vector<EncodeNote>& Notes() const { return notes_; }
  int ParameterSets() const { return parameterSets_; }
  const std::string& Failure() const { return failure_; }

 private:
  bool Fail(const char* why) {
    if (failure_.empty()) failure_ = why;
    return false;
  }
  h264test::AvDecoder decoder_;
  std::vector<uint8_t> pending_;
  bool sawParameterSets_ = false;
  int parameterSets_ = 0;
  std::vector<Slice> slices_;
  std::vector<EncodeNote> notes_;
  std::string failure_;
};

class CaptureRoad : public ::testing::Test {
 protected:
  // The virtual clock, optionally starting at a wall time.
  explicit CaptureRoad(int64_t startWallTime100ns = 0)
      : clock_(plat::VirtualClock::Options{0, true, startWallTime100ns}) {}

  void SetUp() override {
    clock_.RegisterCurrentThread();
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_);
    Model().SetEncodeObserver([this](const cardmodel::EncodeReport& r) { Note(r); });
    ASSERT_TRUE(card_->Open());
    ext_ = card_->Ext();
    zorv::test::ApplyStartDefaults(ext_);
  }
  void TearDown() override {
    EXPECT_EQ(Model().ProtocolFaults(), 0u);
    EXPECT_EQ(Model().DmaFaults(), 0u);
    card_.reset();
    driver_.reset();
    clock_.UnregisterCurrentThread();
    baseline_.ExpectRestored();
  }

  cardmodel::CardModel& Model() { return card_->Model(); }

  void Note(const cardmodel::EncodeReport& r) {
    const bool exact = r.reconstruction.data == r.coded.data;
    EncodeNote n{HashBytes(r.reconstruction.data.data(), r.reconstruction.data.size()),
                 exact,
                 exact ? 99 : PsnrOf(r.reconstruction.data, r.coded.data),
                 r.intra,
                 r.qp,
                 r.coded.width,
                 r.coded.height};
    std::lock_guard<std::mutex> guard(encodesLock_);
    encodes_[EncodeKey(static_cast<ULONG>(r.channel), r.frame)] = n;
  }

  // The next unit, or false when none came within waitMs of virtual time.
  bool Next(StreamUnit* unit, uint32_t waitMs = 1000) {
    kernel::PendingControl p = card_->handle->ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100);
    if (!p.Wait(waitMs)) {
      p.Cancel();
      p.Wait(kernel::PendingControl::kWaitForever);
    }
    if (p.Status() != STATUS_SUCCESS) return false;
    unit->record = zorv::test::ParseStreamRecord(p.Output().data());
    const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t{unit->record.UserAddress});
    unit->bytes.assign(data, data + unit->record.Length);
    return true;
  }

  // Reads units until the driver's clock reaches ms (or, with untilQuiet,
  // until none comes for a while), each handed to each.
  void ReadUntil(ULONG ms, const std::function<void(const StreamUnit&)>& each, bool untilQuiet = false) {
    StreamUnit u;
    while (untilQuiet || GetMilliseconds() < ms) {
      if (!Next(&u, untilQuiet ? 300 : 1000)) {
        if (untilQuiet) return;
        ADD_FAILURE() << "no unit for a second at " << GetMilliseconds() << " ms";
        return;
      }
      each(u);
    }
  }

  // Stops new encodes and reads what is left.
  void PauseAndDrain(const std::function<void(const StreamUnit&)>& each) {
    const uint32_t pause[2] = {0, 1};
    ULONG bytes = 0;
    ASSERT_EQ(card_->handle->Control(IOCTL_ZORV_SET_PAUSE, pause, 8, nullptr, 0, &bytes), STATUS_SUCCESS);
    ReadUntil(0, each, true);
  }

  // The model's report of the encode a slice's record names.
  std::optional<EncodeNote> EncodeOf(const StreamUnit& u) {
    std::lock_guard<std::mutex> guard(encodesLock_);
    auto it = encodes_.find(EncodeKey(u.record.Channel, u.record.ChipData[0]));
    if (it == encodes_.end()) return std::nullopt;
    return it->second;
  }

  Baseline baseline_;
  plat::VirtualClock clock_;
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
  DEVICE_EXTENSION* ext_ = nullptr;
  std::mutex encodesLock_;
  std::map<uint64_t, EncodeNote> encodes_;
};

}  // namespace capdrv::testing
