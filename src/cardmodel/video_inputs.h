// What each channel's video decoder gives the capture: a picture or none, at
// 625 or 525 lines. Channels 0-3 come from the chip's internal decoder, whose
// standard its indirect registers 0x1E0/0x1E4 select (0x00/0xC8: 625 lines,
// 0xD5/0xA6: 525; before its set-up it gives no picture). Channels 4-15 come
// from the external decoders at serial addresses 0x50, 0x52 and 0x54, four
// channels each: a channel shows a picture when its chip is fitted and its
// bank's input control register has the input on and a line standard.
#pragma once

#include <array>
#include <cstdint>

namespace cardmodel {

class IndirectPort;
class SerialBus;

struct ChannelInput {
  bool picture = false;
  bool lines625 = true;

  bool operator==(const ChannelInput& o) const {
    return picture == o.picture && (!picture || lines625 == o.lines625);
  }
};

ChannelInput InputOf(int channel, const IndirectPort& indirect, const SerialBus& serial);

}  // namespace cardmodel
