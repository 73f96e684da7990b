/*
 * Decides, for the card model, whether a channel's decoder gives a picture and at which line
 * standard. Channels 0-3 are judged from the model's indirect registers and channels 4 and up from
 * the fitted serial decoder's bytes; an empty ChannelInput means no picture.
 */
#include "cardmodel/video_inputs.h"

#include "cardmodel/indirect_port.h"
#include "cardmodel/serial_bus.h"
#include "driver/images/chip_images.h"

namespace cardmodel {

namespace {
constexpr uint32_t kInternalStandardLow = 0x1E0;
constexpr uint32_t kInternalStandardHigh = 0x1E4;
}  // namespace

ChannelInput InputOf(int channel, const IndirectPort& indirect, const SerialBus& serial) {
  using namespace capdrv::images;
  if (channel < 4) {
    uint32_t low = indirect.Register(kInternalStandardLow);
    uint32_t high = indirect.Register(kInternalStandardHigh);
    if (low == 0x00 && high == 0xC8) return {true, true};
    if (low == 0xD5 && high == 0xA6) return {true, false};
    return {};
  }
  // Four channels share each external chip, and chips sit two addresses apart: channel 9 gives (9
  // - 4) / 4 = 1, so address 0x52.
  auto address = static_cast<uint8_t>(0x50 + 2 * ((channel - 4) / 4));
  const std::array<uint8_t, 256>* chip = serial.Device(address);
  if (!chip) return {};
  // Each channel's bank is 16 bytes, so channel 9 reads byte 16 * (9 % 4) = 16.
  uint8_t control = (*chip)[16 * (channel % 4)];
  if (!(control & kBankInputOn)) return {};
  switch (control & kBankStandardMask) {
    case kBankStandard625: return {true, true};
    case kBankStandard525: return {true, false};
    default: return {};
  }
}

}  // namespace cardmodel
