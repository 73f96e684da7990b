// One card on the card model, as an application has it: the driver loaded,
// the card added and started, opened by an administrator's process, the
// streams configured and switched on, units read through WAIT_STREAM, and
// everything undone in reverse order at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardmodel/card_model.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"
#include "support/card_capture.h"

namespace road {

struct StreamPlan {
  kernel::ULONG resolution;  // the driver's size table: 0 88x72, 1 176x144, 3 352x288, 6 704x576
  kernel::ULONG frameRate;
  kernel::ULONG gopLength;
  kernel::ULONG qp;
  kernel::ULONG rateControlMode = 2;  // 2: none, the fixed QP
  kernel::ULONG bitrate = 2'000'000;
};

struct ChannelPlan {
  StreamPlan main;
  StreamPlan sub;
};

// The streams of the embedded defaults for channel c.
ChannelPlan DefaultPlan(int channel);

class CardSession {
 public:
  // Sees every encode of the card model (on the model's thread).
  using EncodeObserver = cardmodel::EncodeObserver;

  CardSession();
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  // Told on the calling thread as the card model's making and its removal
  // begin (true) and end (false): the model stands for the card, so that a
  // benchmark can count that work as the card's.
  using ModelWorkObserver = std::function<void(bool begins)>;

  // Loads the driver, adds, starts and opens the card; false with `error`.
  bool Open(const EncodeObserver& observer, std::string* error, const ModelWorkObserver& modelWork = {});
  // START, then the main and sub streams of channels 0 to plans.size() - 1
  // switched on through the configuration requests; false when one failed.
  bool Configure(const std::vector<ChannelPlan>& plans);
  // The next unit, or false when none came within waitMs (of the clock in use).
  bool Next(zorv::test::StreamUnit* unit, uint32_t waitMs);
  // A WAIT_MOTION request: it completes with the oldest motion result not
  // yet read, at once or at the driver's next motion tick.
  kernel::PendingControl WaitMotion();
  // Stops new encodes (SET_PAUSE); the units already made can still be read.
  bool Pause();
  // Closes the client's handle and removes the card.
  void Close();

  cardmodel::CardModel& Model() { return *model_; }

 private:
  // A buffered request whose output is as long as its input.
  bool Send(kernel::ULONG code, std::vector<uint8_t> in);

  std::unique_ptr<kernel::LoadedDriver> driver_;
  std::unique_ptr<cardmodel::CardModel> model_;
  ModelWorkObserver modelWork_;
  std::unique_ptr<kernel::PnpDevice> pnp_;
  kernel::UserProcess client_{{"admin", true, false}};
  std::unique_ptr<kernel::DeviceHandle> handle_;
};

}  // namespace road
