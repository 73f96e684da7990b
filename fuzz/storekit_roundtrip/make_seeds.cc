// Writes the seed scripts of the round-trip target: a few seconds of 25 fps
// video with a key group every 12 pictures and audio after each, undamaged
// and with each kind of damage, and one with events and a jump in time.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Seed {
  const char* name;
  uint8_t damage;
  uint32_t seconds;
  bool events;
  bool jump;
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One frame of the script: kind byte, u16 length, time step byte.
void Frame(std::vector<uint8_t>& out, uint8_t kind, uint16_t length, uint8_t step) {
  out.push_back(kind);
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(step);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Seed seeds[] = {
      {"plain", 0, 3, false, false},      {"cut", 1, 3, false, false},
      {"zeroed", 2, 3, false, false},     {"zeroed_cut", 3, 3, false, false},
      {"events_jump", 1, 4, true, true},
  };
  for (const Seed& s : seeds) {
    std::vector<uint8_t> out;
    out.push_back(s.damage);
    Put32(out, 0xA0000000u);  // zeroed from 5/8 of the file on
    Put32(out, 0xC0000000u);  // cut at 3/4
    for (uint32_t i = 0; i < s.seconds * 25; ++i) {
      const bool jumpNow = s.jump && i == 40;
      Frame(out, i % 12 == 0 ? 0 : 1, static_cast<uint16_t>(i % 12 == 0 ? 600 : 80 + i % 40),
            jumpNow ? 0x90 : 20);
      Frame(out, 5, 40, 20);
      if (s.events && i % 10 == 9) Frame(out, 7, static_cast<uint16_t>(i), 0);
    }
    const std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  return 0;
}
