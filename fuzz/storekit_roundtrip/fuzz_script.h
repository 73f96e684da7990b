// The round-trip target's input: how the recorded file is damaged, then a
// script of frames, a few bytes each (what kind, how long, how much later),
// so that mutations change the recording and not only its bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "storekit_reader/support/stream_script.h"
#include "support/frames.h"

namespace zorv::fuzz {

using test::Bytes;

// What a crash can leave of a file: its first bytes, or the file at its full
// size with everything from some byte on never written (zeros). Both are
// offsets as fractions of the file's size. A changed byte inside the file is
// not among them: no reader can tell a flipped payload byte, so the frame
// holding it would read back as one never written.
struct Damage {
  enum Kind : uint8_t { kNone, kCut, kZeroed, kZeroedThenCut, kKinds };
  Kind kind = kNone;
  uint32_t zeroFrom = 0;  // fractions of 2^32
  uint32_t cutAt = 0;

  static uint64_t Offset(uint32_t fraction, uint64_t size) { return (fraction * size) >> 32; }
  bool Zeroes() const { return kind == kZeroed || kind == kZeroedThenCut; }

  void ApplyTo(Bytes& file) const {
    const uint64_t zero = Offset(zeroFrom, file.size());
    const uint64_t cut = Offset(cutAt, file.size());
    if (Zeroes()) std::fill(file.begin() + zero, file.end(), 0);
    if (kind == kCut || kind == kZeroedThenCut) file.resize(std::max(cut, kind == kCut ? 0 : zero));
  }
};

struct Script {
  Damage damage;
  std::vector<Bytes> frames;  // in the order handed to the writer
};

constexpr size_t kMaxFrames = 400;
constexpr uint32_t kBaseTime = 1'000'000;
constexpr size_t kMaxBody = 1500;

// Payload bodies are slices of one block of noise: cheap enough that the run
// time goes to the writer and the reader.
inline Bytes Noise(uint32_t seed, size_t n) {
  static const Bytes pool = test::NoiseBytes(7, 8192 + kMaxBody);
  const size_t at = (seed * 2654435761u) % 8192;
  return Bytes(pool.begin() + at, pool.begin() + at + n);
}

// Per frame: a kind byte, a u16 payload length and a time step byte.
// Kinds: key group (0xA0, 0xA1, 0xB1), picture (0xB5), audio (0xC0), rule
// event (MV, 0x61). Time steps of 0-127 ms; a step byte with its top bit set
// jumps up to 16 s forwards or, on odd kinds, up to 12 s back.
// Reads the input front to back, little-endian; zeros once it runs out.
class ScriptBytes {
 public:
  ScriptBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i, ++at_) {
      if (at_ < size_) v |= static_cast<uint32_t>(data_[at_]) << (8 * i);
    }
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline Script ParseScript(const uint8_t* data, size_t size) {
  ScriptBytes in(data, size);
  Script s;
  s.damage.kind = static_cast<Damage::Kind>(in.Take(1) % Damage::kKinds);
  s.damage.zeroFrom = in.Take(4);
  s.damage.cutAt = in.Take(4);
  uint32_t ts = kBaseTime;
  while (in.More() && s.frames.size() < kMaxFrames) {
    const uint8_t kind = static_cast<uint8_t>(in.Take(1));
    const uint16_t length = static_cast<uint16_t>(in.Take(2) % kMaxBody);
    const uint8_t step = static_cast<uint8_t>(in.Take(1));
    if (step & 0x80) {
      const uint32_t jump = (step & 0x7F) * 128u;
      ts = (kind & 1) && ts > kBaseTime + jump ? ts - jump : ts + jump;
    } else {
      ts += step;
    }
    const uint32_t seed = static_cast<uint32_t>(s.frames.size()) * 131u + length;
    const Bytes body = Noise(seed, length);
    switch (kind % 8) {
      case 0:
        s.frames.push_back(test::MakeFrame(
            ZORV_KIND_VIDEO_KEY, ts,
            {{ZORV_REC_LEAD0, test::WithPrefix({0, 0, 0, 1, 0x67}, Noise(seed + 1, 10))},
             {ZORV_REC_LEAD1, test::WithPrefix({0, 0, 0, 1, 0x68}, Noise(seed + 2, 4))},
             {ZORV_REC_KEY_PICTURE, test::WithPrefix({0, 0, 0, 1, 0x65}, body)}}));
        break;
      case 5:
      case 6:
        s.frames.push_back(test::MakeFrame(
            ZORV_KIND_AUDIO, ts, {{0xC0, test::WithPrefix({0, 0, 1, 0x1A, 0xC0}, body)}}));
        break;
      case 7: {
        Bytes mv(8, 0);
        StoreLE32(mv.data() + 4, 1u << (length % 16));  // alarm mask
        s.frames.push_back(test::MvFrame(0x61, ts, mv));
        break;
      }
      default:
        s.frames.push_back(test::MakeFrame(
            ZORV_KIND_VIDEO_NONKEY, ts,
            {{ZORV_REC_PICTURE, test::WithPrefix({0, 0, 0, 1, 0x41}, body)}}));
        break;
    }
  }
  return s;
}

}  // namespace zorv::fuzz
