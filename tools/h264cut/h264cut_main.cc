// h264cut IN.264 OUT.frames [INTERVAL_MS]: cuts an Annex B stream into
// container frames and writes them as a frame file: each frame as a u32
// little-endian length followed by the frame's bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "annexb_cut.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: h264cut IN.264 OUT.frames [INTERVAL_MS]\n");
    return 2;
  }
  const uint32_t interval = argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 40;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "h264cut: cannot read %s\n", argv[1]);
    return 1;
  }
  const zorv::h264cut::Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto frames = zorv::h264cut::CutIntoFrames(stream, interval);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  for (const auto& frame : frames) {
    uint8_t length[4];
    zorv::StoreLE32(length, static_cast<uint32_t>(frame.size()));
    out.write(reinterpret_cast<const char*>(length), sizeof length);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  if (!out) {
    std::fprintf(stderr, "h264cut: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu frames\n", frames.size());
  return 0;
}
