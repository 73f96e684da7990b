#include "card_session.h"

#include "driver/capdrv.h"
#include "driver/control/control_codes.h"
#include "driver/control/request_records.h"
#include "driver/control/waiting_data.h"
#include "zorv_le.h"
#include "driver/images/chip_images.h"
#include "platform/win32/waitable.h"

namespace road {

using namespace kernel;

namespace {
constexpr uint32_t kInternalStandardLow = 0x1E0;  // of the chip's own decoder
}  // namespace

ChannelPlan DefaultPlan(int channel) {
  // A CIF main stream at 25 fps with a key picture a second and a QCIF sub
  // stream at 12 fps; every fourth channel's main stream is QCIF at 25 fps
  // and its sub stream 88x72 at 20, so both decimations of the sub stream run.
  if (channel % 4 == 3) return {{1, 25, 25, 28}, {0, 20, 20, 28}};
  return {{3, 25, 25, 28}, {1, 12, 12, 28}};
}

CardSession::CardSession() = default;

CardSession::~CardSession() { Close(); }

bool CardSession::Open(const EncodeObserver& observer, std::string* error, const ModelWorkObserver& modelWork) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  driver_ = LoadedDriver::Load("\\Driver\\Capdrv", capdrv::DriverEntry, &status);
  if (!driver_) {
    *error = "the driver did not load";
    return false;
  }
  modelWork_ = modelWork;
  if (modelWork_) modelWork_(true);
  model_ = std::make_unique<cardmodel::CardModel>();
  if (modelWork_) modelWork_(false);
  model_->SetEncodeObserver(observer);
  pnp_ = std::make_unique<PnpDevice>(*driver_);
  const CM_RESOURCE_LIST resources = model_->Resources();
  if (pnp_->Add() != STATUS_SUCCESS || pnp_->Start(resources, resources) != STATUS_SUCCESS) {
    *error = "the card did not start";
    return false;
  }
  // The card's name, as an application finds it among the device links.
  const std::string link = NarrowString(capdrv::ExtensionOf(pnp_->FunctionalDevice())->LinkName);
  if (DeviceHandle::Open(client_, "\\\\.\\" + link.substr(link.rfind('\\') + 1), &handle_) != STATUS_SUCCESS) {
    *error = "the card did not open";
    return false;
  }
  return true;
}

namespace {

// Audio mode 2: the channel's audio units go into the stream ring.
constexpr ULONG kAudioInStream = 2;

// SET_MAIN_ENCODER / SET_SUB_ENCODER for one stream: the fields flagged
// (enable, size, bit rate, QPs, GOP length, parameter-set interval, frame
// rate, rate control, and with inStreamAudio the audio mode), and the
// encoder port layout: port p shows channels 4p to 4p + 3.
std::vector<uint8_t> EncoderRequest(ULONG channel, const StreamPlan& p, bool inStreamAudio) {
  std::vector<uint8_t> in(sizeof(capdrv::ZORV_ENCODER_REQUEST), 0);
  const ULONG flags = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9 |
                      (inStreamAudio ? 1u << 10 : 0);
  const ULONG head[capdrv::kEncoderHeadWords] = {
      channel, flags, 1, p.resolution, p.rateControlMode, 0, p.bitrate, p.qp, p.qp, p.qp,
      p.gopLength, p.gopLength /* parameter sets with every key picture */, p.frameRate,
      inStreamAudio ? kAudioInStream : 0};
  for (int w = 0; w < capdrv::kEncoderHeadWords; ++w) zorv::StoreLE32(&in[4 * w], head[w]);
  const size_t layout = offsetof(capdrv::ZORV_ENCODER_REQUEST, Layout);
  for (ULONG port = 0; port < 4; ++port) {
    for (ULONG k = 0; k < 4; ++k) zorv::StoreLE32(&in[layout + 4 * (24 * port + 1 + k)], 4 * port + k);
  }
  return in;
}

}  // namespace

bool CardSession::Send(ULONG code, std::vector<uint8_t> in) {
  ULONG bytes = 0;
  return handle_->Control(code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                          in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()), &bytes) == STATUS_SUCCESS;
}

bool CardSession::Configure(const std::vector<ChannelPlan>& plans) {
  // START, then each stream as an application configures it. The cameras'
  // pictures begin 3 ms after the streams are on, off the beat of the
  // driver's 10 ms encoder timer, as free-running cameras are (started
  // together, a capture and a poll would fall on the same instant every 40 ms
  // and the virtual clock would run them in either order): the inputs are off
  // from START until then, so that no encode is under way when they change.
  if (!Send(capdrv::IOCTL_ZORV_START, {})) return false;
  struct Bank {
    uint8_t chip, index, value;
  };
  std::vector<Bank> on;
  for (uint8_t chip : {0x50, 0x52, 0x54}) {
    std::array<uint8_t, 256> registers{};
    if (!model_->DecoderRegisters(chip, &registers)) continue;
    for (uint8_t index = 0; index < 64; index += 16) {
      on.push_back({chip, index, registers[index]});
      model_->SetDecoderRegister(chip, index, static_cast<uint8_t>(registers[index] & ~capdrv::images::kBankInputOn));
    }
  }
  // Channels 0-3 are the chip's own inputs: their standard registers.
  const uint32_t internalStandard = model_->IndirectRegister(kInternalStandardLow);
  model_->SetIndirectRegister(kInternalStandardLow, 0xFF);
  bool ok = true;
  for (size_t c = 0; ok && c < plans.size(); ++c) {
    // The channel's audio goes with its main stream.
    ok = Send(capdrv::IOCTL_ZORV_SET_MAIN_ENCODER, EncoderRequest(static_cast<ULONG>(c), plans[c].main, true)) &&
         Send(capdrv::IOCTL_ZORV_SET_SUB_ENCODER, EncoderRequest(static_cast<ULONG>(c), plans[c].sub, false));
  }
  plat::Sleep(3);
  model_->SetIndirectRegister(kInternalStandardLow, internalStandard);
  for (const Bank& b : on) model_->SetDecoderRegister(b.chip, b.index, b.value);
  return ok;
}

bool CardSession::Next(zorv::test::StreamUnit* unit, uint32_t waitMs) {
  PendingControl p = handle_->ControlAsync(capdrv::IOCTL_ZORV_WAIT_STREAM, nullptr, 0,
                                           sizeof(capdrv::ZORV_STREAM_RECORD));
  if (!p.Wait(waitMs)) {
    p.Cancel();
    p.Wait(PendingControl::kWaitForever);
  }
  if (p.Status() != STATUS_SUCCESS || p.BytesReturned() != sizeof(capdrv::ZORV_STREAM_RECORD)) return false;
  unit->record = zorv::test::ParseStreamRecord(p.Output().data());
  const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t{unit->record.UserAddress});
  unit->bytes.assign(data, data + unit->record.Length);
  return true;
}

PendingControl CardSession::WaitMotion() {
  return handle_->ControlAsync(capdrv::IOCTL_ZORV_WAIT_MOTION, nullptr, 0, sizeof(capdrv::ZORV_MOTION_RECORD));
}

bool CardSession::Pause() {
  std::vector<uint8_t> pause(8, 0);
  zorv::StoreLE32(&pause[4], 1);
  return Send(capdrv::IOCTL_ZORV_SET_PAUSE, pause);
}

void CardSession::Close() {
  if (handle_) handle_->Close();
  handle_.reset();
  if (pnp_ && pnp_->FunctionalDevice()) pnp_->Remove();
  pnp_.reset();
  if (model_) {
    if (modelWork_) modelWork_(true);
    model_.reset();
    if (modelWork_) modelWork_(false);
  }
  driver_.reset();
}

}  // namespace road
