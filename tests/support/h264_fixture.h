// The H.264 fixtures of tests/fixtures/h264 (see make_fixtures.sh there): the
// container frames of each stream and the reference hash of each picture.
// Users link PkgConfig::LIBAV for the MD5 (libavutil).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "zorv_le.h"

namespace zorv::test {

struct ReferencePicture {
  uint16_t width;
  uint16_t height;
  std::string md5;  // of the picture's I420 bytes, lower-case hex
};

struct H264Fixture {
  std::string name;
  std::vector<std::vector<uint8_t>> frames;  // container frames, one picture each
  std::vector<ReferencePicture> pictures;    // what decoding the frames in order gives
  std::vector<uint8_t> annexB;               // the stream the frames were cut from
};

inline std::string H264FixturePath(const std::string& name, const std::string& suffix) {
  std::string path = ZORV_FIXTURES;
  path.append("/h264/").append(name).append(suffix);
  return path;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A frame file: each frame as a u32 little-endian length, then its bytes. A
// length that runs past the end of the file ends the list.
inline std::vector<std::vector<uint8_t>> ParseFrameFile(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (bytes.size() - pos >= 4) {
    const uint32_t length = LoadLE32(bytes.data() + pos);
    pos += 4;
    if (bytes.size() - pos < length) break;
    frames.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(pos),
                        bytes.begin() + static_cast<ptrdiff_t>(pos + length));
    pos += length;
  }
  return frames;
}

// name: "d1" (704x576), "cif" (352x288), "qcif" (176x144) or "resize" (352x288,
// then 176x144); or "shape_..." (make_shape_fixtures.sh), which has no frame
// file: its users cut annexB. Empty lists when the files are missing.
inline H264Fixture LoadH264Fixture(const std::string& name) {
  H264Fixture f;
  f.name = name;
  f.frames = ParseFrameFile(ReadWholeFile(H264FixturePath(name, ".frames")));
  f.annexB = ReadWholeFile(H264FixturePath(name, ".264"));
  std::ifstream md5s(H264FixturePath(name, ".md5"));
  std::string line;
  while (std::getline(md5s, line)) {
    std::istringstream fields(line);
    unsigned width = 0, height = 0;
    std::string md5;
    if (fields >> width >> height >> md5) {
      f.pictures.push_back({static_cast<uint16_t>(width), static_cast<uint16_t>(height), md5});
    }
  }
  return f;
}

inline std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace zorv::test
