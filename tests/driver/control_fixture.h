// A card opened by a client on a virtual clock that stands still once the open
// is done, so that nothing but the test's requests touches the card: the
// model's accesses and the driver's records change only by what a request
// does. Requests go through DeviceHandle as an application sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "card_fixture.h"
#include "driver/control/control_codes.h"
#include "platform/clock/virtual_clock.h"
#include "zorv_le.h"

namespace capdrv::testing {

using Bytes = std::vector<uint8_t>;

// A record of `bytes` bytes with the given words from word 0 on.
inline Bytes Record(size_t bytes, std::initializer_list<ULONG> words = {}) {
  Bytes r(bytes, 0);
  size_t i = 0;
  for (ULONG w : words) zorv::StoreLE32(r.data() + 4 * i++, w);
  return r;
}
inline ULONG Word(const Bytes& r, size_t n) { return zorv::LoadLE32(r.data() + 4 * n); }
inline void SetWord(Bytes& r, size_t n, ULONG v) { zorv::StoreLE32(r.data() + 4 * n, v); }

// The driver's stored records and request state, byte for byte (the display
// state only where asked: it is 19 MB).
inline Bytes StoredState(const DEVICE_EXTENSION* e, bool withOsd = false) {
  Bytes b;
  auto add = [&b](const auto& field) {
    const auto* p = reinterpret_cast<const uint8_t*>(&field);
    b.insert(b.end(), p, p + sizeof field);
  };
  add(e->MainConfig);
  add(e->SubConfig);
  add(e->VideoInput);
  add(e->MvConfig);
  add(e->PreviewConfig);
  add(e->SnapshotConfig);
  add(e->EncoderLayout);
  add(e->PreviewLayout);
  add(e->Live);
  add(e->Snapshots);
  add(e->Capture);
  add(e->Motion);
  add(e->Status);
  add(e->Started);
  add(e->ParkedRequests);
  add(e->HandEncodeTime);
  add(e->CommandWords);
  add(e->RegisterShadow);
  add(e->I2cShadow);
  if (withOsd) {
    for (int s = 0; s < kOsdStreams; ++s) add(e->Osd[s]);
  }
  return b;
}

struct Reply {
  NTSTATUS status;
  ULONG bytes;
  Bytes out;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_, config_);
    BeforeOpen();
    ASSERT_TRUE(card_->Open());
    clock_.SetAutoAdvance(false);
    clock_.WaitIdle();
  }
  void TearDown() override {
    clock_.SetAutoAdvance(true);
    card_.reset();
    driver_.reset();
    baseline_.ExpectRestored();
  }

  Reply Send(ULONG code, const Bytes& in, ULONG outLength) {
    Reply r{0, 0, Bytes(outLength, 0)};
    r.status = card_->handle->Control(code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                      r.out.empty() ? nullptr : r.out.data(), outLength, &r.bytes);
    return r;
  }
  // A request whose output is as long as its input.
  Reply Send(ULONG code, const Bytes& in) { return Send(code, in, static_cast<ULONG>(in.size())); }

  // The card's model is made, the card not yet opened.
  virtual void BeforeOpen() {}

  DEVICE_EXTENSION* Ext() { return card_->Ext(); }
  cardmodel::CardModel& Model() { return card_->Model(); }

  cardmodel::CardConfig config_ = cardmodel::CardModel::Board(8);
  Baseline baseline_;
  plat::VirtualClock clock_{plat::VirtualClock::Options{0, true}};
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
};

}  // namespace capdrv::testing
