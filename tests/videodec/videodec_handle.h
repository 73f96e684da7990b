// A ZORV_VideoDec_* handle for the tests, with the picture of its last decode.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ZORV_MediaKit.h"
#include "support/frames.h"
#include "support/h264_fixture.h"

namespace zorv::test {

class Decoder {
 public:
  Decoder() { EXPECT_EQ(ZORV_VideoDec_Init(&handle_), 0); }
  ~Decoder() { EXPECT_EQ(ZORV_VideoDec_Release(handle_), 0); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  int Decode(const Bytes& frame) {
    picture = ZORV_VIDEO_PICTURE{9, 9, 9, 9, nullptr};
    return ZORV_VideoDec_Decode(handle_, frame.data(), static_cast<int32_t>(frame.size()), &picture);
  }
  std::string Md5() const { return Md5Hex(picture.data, picture.size); }
  ZORV_VIDEO_PICTURE picture{};

 private:
  void* handle_ = nullptr;
};

}  // namespace zorv::test
