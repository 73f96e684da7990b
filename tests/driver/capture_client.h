// A client of the card on the virtual clock: it configures main streams
// through the control requests and collects the stream ring's units with
// WAIT_STREAM after each step of virtual time, one request always waiting, as
// an application's reader thread would.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "control_fixture.h"
#include "driver/images/chip_images.h"
#include "support/card_capture.h"

namespace capdrv::testing {

// Port p shows channels 4p to 4p + 3: the layout words of a request.
inline void PutFourChannelsAPort(Bytes& request, size_t layoutWord) {
  for (ULONG p = 0; p < 4; ++p) {
    for (ULONG k = 0; k < 4; ++k) SetWord(request, layoutWord + 24 * p + 1 + k, 4 * p + k);
  }
}

// SET_MAIN_ENCODER_MULTI for the channels in mask: on, at a resolution code,
// without rate control.
inline Bytes MainStreamsOn(ULONG mask, ULONG resolution, ULONG enable = 1) {
  Bytes in = Record(1476);
  ULONG n = 0;
  for (ULONG c = 0; c < 16; ++c) {
    if (!((mask >> c) & 1)) continue;
    const size_t head = 1 + 17 * n++;
    SetWord(in, head, c);
    SetWord(in, head + 1, 1u | 1u << 1 | 1u << 9);
    SetWord(in, head + 2, enable);
    SetWord(in, head + 3, resolution);
    SetWord(in, head + 4, 2);
  }
  SetWord(in, 0, n);
  PutFourChannelsAPort(in, 273);
  return in;
}

// A card with all 16 inputs and nothing set up beyond the driver's own
// bring-up (which sets up the decoder at 0x50 only).
class SixteenInputCard : public ControlTest {
 protected:
  SixteenInputCard() { config_ = cardmodel::CardConfig{}; }
};

class StreamReader {
 public:
  explicit StreamReader(DeviceHandle& handle) : handle_(handle) {}
  ~StreamReader() { Cancel(); }

  // The units that came since the last call.
  std::vector<zorv::test::StreamUnit> Collect() {
    std::vector<zorv::test::StreamUnit> units;
    for (;;) {
      if (!pending_) {
        pending_ = std::make_unique<PendingControl>(handle_.ControlAsync(IOCTL_ZORV_WAIT_STREAM, nullptr, 0, 100));
      }
      if (!pending_->Completed()) break;
      if (pending_->Status() == STATUS_SUCCESS && pending_->BytesReturned() == 100) {
        zorv::test::StreamUnit u;
        u.record = zorv::test::ParseStreamRecord(pending_->Output().data());
        const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t{u.record.UserAddress});
        u.bytes.assign(data, data + u.record.Length);
        units.push_back(std::move(u));
      } else {
        failures_++;
      }
      pending_.reset();
      if (failures_ > 100) break;
    }
    return units;
  }
  void Cancel() {
    if (pending_ && !pending_->Completed()) pending_->Cancel();
    if (pending_) pending_->Wait(PendingControl::kWaitForever);
    pending_.reset();
  }
  int Failures() const { return failures_; }

 private:
  DeviceHandle& handle_;
  std::unique_ptr<PendingControl> pending_;
  int failures_ = 0;
};

}  // namespace capdrv::testing
