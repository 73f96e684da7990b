// Writes the control fuzz target's seeds into the folder given: one valid
// request of every code, a hand-started encode with streams off and on, and
// the hand-started encode of a picture larger than the card's largest (a
// motion map and output past the encoder's buffer, once).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "control_input.h"
#include "zorv_le.h"

namespace {

using Bytes = std::vector<uint8_t>;
using control_fuzz::AppendRequest;
using control_fuzz::kCodeCount;
using control_fuzz::kCodes;

// A record of the given words from word `from` on, the rest zero.
Bytes Words(size_t bytes, std::initializer_list<uint32_t> words, size_t from = 0) {
  Bytes r(bytes, 0);
  size_t w = from;
  for (uint32_t v : words) zorv::StoreLE32(r.data() + 4 * w++, v);
  return r;
}

// Port p shows channels 4p to 4p + 3 (96 words).
void PutLayout(Bytes& r, size_t at) {
  for (uint32_t p = 0; p < 4; ++p) {
    for (uint32_t k = 0; k < 4; ++k) zorv::StoreLE32(r.data() + at + 4 * (24 * p + 1 + k), 4 * p + k);
  }
}

// An encoder head: channel, flags (enable, resolution, rate fields, frame
// rate, rate control), on, CIF, no rate control, 512 kbit/s, QPs 28, GOP 25.
Bytes EncoderHead(uint32_t channel, uint32_t on) {
  return Words(17 * 4, {channel, 0x3FF, on, 3, 2, 0, 512000, 28, 28, 28, 25, 15000, 25, 1, 3, 3, 0});
}

Bytes EncoderRequest(uint32_t channel, uint32_t on) {
  Bytes r = EncoderHead(channel, on);
  r.resize(452);
  PutLayout(r, 17 * 4);
  return r;
}

Bytes EncoderMulti(std::initializer_list<uint32_t> channels) {
  Bytes r(1476, 0);
  zorv::StoreLE32(r.data(), static_cast<uint32_t>(channels.size()));
  size_t n = 0;
  for (uint32_t c : channels) {
    const Bytes head = EncoderHead(c, 1);
    std::copy(head.begin(), head.end(), r.begin() + 4 + 68 * n++);
  }
  PutLayout(r, 273 * 4);
  return r;
}

// A hand-started encode of channel 2 (sub-command 5): buffers 0, 0, 1, the
// size in macroblocks, QP 28, an I slice.
Bytes HandEncode(uint32_t widthMbs, uint32_t heightMbs) {
  return Words(208, {2, 5, 0, 0, 1, widthMbs, heightMbs, 0, 0, 0, 28, 2});
}

// The valid request of code index i.
Bytes ValidInput(size_t i) {
  const uint32_t code = kCodes[i].code;
  using namespace capdrv;
  if (code == IOCTL_ZORV_SET_VIDEO_INPUT) return Words(44, {1, 0x1FFF, 2, 128, 128, 128, 128, 128, 8000, 0, 0});
  if (code == IOCTL_ZORV_SET_MAIN_ENCODER || code == IOCTL_ZORV_SET_SUB_ENCODER) return EncoderRequest(1, 1);
  if (code == IOCTL_ZORV_SET_PREVIEW) {
    Bytes r = Words(408, {1, 0xF, 1, 3, 1, 25});
    PutLayout(r, 6 * 4);
    return r;
  }
  if (code == IOCTL_ZORV_SET_MV) return Words(1056, {1, 0x3F, 1, 0, 0, 0, 0, 16});
  if (code == IOCTL_ZORV_SET_OSD) return Words(73780, {0, 0, 1, 1});  // the date line's switch on
  if (code == IOCTL_ZORV_COMMAND) return HandEncode(11, 9);
  if (code == IOCTL_ZORV_READ_PICTURE || code == IOCTL_ZORV_WRITE_PICTURE) {
    return Words(20, {0, 1, 352, 288, 0});  // byte 16 picks the whole client buffer
  }
  if (code == IOCTL_ZORV_SET_PAUSE) return Words(8, {0, 0});
  if (code == IOCTL_ZORV_SET_SNAPSHOT) return Words(52, {1, 0x10B, 1, 3, 16, 0, 0, 2});
  if (code == IOCTL_ZORV_CAPTURE_PICTURE) return Words(16, {1, 3, 1, 3});
  if (code == IOCTL_ZORV_SET_PREVIEW_MULTI) {
    Bytes r = Words(772, {2, 1, 0xF, 1, 3, 1, 25, 2, 0xF, 1, 1, 1, 25});
    PutLayout(r, 97 * 4);
    return r;
  }
  if (code == IOCTL_ZORV_SET_MAIN_ENCODER_MULTI || code == IOCTL_ZORV_SET_SUB_ENCODER_MULTI) {
    return EncoderMulti({0, 5});
  }
  return Bytes(kCodes[i].in, 0);
}

size_t IndexOf(uint32_t code) {
  for (size_t i = 0; i < kCodeCount; ++i) {
    if (kCodes[i].code == code) return i;
  }
  return 0;
}

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s seed-folder\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (size_t i = 0; i < kCodeCount; ++i) {
    Bytes seed;
    AppendRequest(seed, i, ValidInput(i));
    ok &= Write(dir + "/code-" + std::to_string(i), seed);
  }
  using namespace capdrv;
  const size_t command = IndexOf(IOCTL_ZORV_COMMAND);
  // A hand-started encode, a stream switched on during it, its result.
  Bytes during;
  AppendRequest(during, command, HandEncode(45, 36));
  AppendRequest(during, IndexOf(IOCTL_ZORV_SET_MAIN_ENCODER), EncoderRequest(2, 1));
  AppendRequest(during, IndexOf(IOCTL_ZORV_WAIT_STREAM), {});
  AppendRequest(during, command, Words(208, {2, 6}));
  ok &= Write(dir + "/hand-encode-with-a-stream", during);
  Bytes tooLarge;
  AppendRequest(tooLarge, command, HandEncode(160, 160));
  ok &= Write(dir + "/hand-encode-160x160-macroblocks", tooLarge);
  return ok ? 0 : 1;
}
