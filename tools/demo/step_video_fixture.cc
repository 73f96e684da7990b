// Step 2: the committed 704x576 fixture (container frames cut from an x264
// stream) decoded through the video exports; the last picture's MD5 must be
// ffmpeg's.
#include <string>

#include "ZORV_MediaKit.h"
#include "demo_steps.h"
#include "support/h264_fixture.h"

namespace demo {

// Loads the "d1" fixture, feeds its container frames in order to one decoder, and hashes each
// returned picture against the fixture's MD5 at the same index. The step fails on a missing or
// mismatched fixture, and on any decode error after releasing the decoder. It passes only when the
// final picture is 704x576 and every picture matched.
bool RunVideoFixture() {
  const zorv::test::H264Fixture fixture = zorv::test::LoadH264Fixture("d1");
  // Pictures are looked up by frame index below, so both lists must have the same length.
  if (fixture.frames.empty() || fixture.pictures.size() != fixture.frames.size()) {
    return Fail("fixture %s not found or incomplete",
                zorv::test::H264FixturePath("d1", ".frames").c_str());
  }
  Say("loaded %zu container frames from %s", fixture.frames.size(),
      zorv::test::H264FixturePath("d1", ".frames").c_str());
  void* decoder = nullptr;
  if (ZORV_VideoDec_Init(&decoder) != 0) return Fail("ZORV_VideoDec_Init");
  size_t decoded = 0;
  size_t matching = 0;
  // Kept outside the loop so the size report after it describes the last decoded picture.
  ZORV_VIDEO_PICTURE picture{};
  std::string lastMd5;
  for (size_t i = 0; i < fixture.frames.size(); ++i) {
    const auto& frame = fixture.frames[i];
    const int rc = ZORV_VideoDec_Decode(decoder, frame.data(), static_cast<int32_t>(frame.size()), &picture);
    if (rc != 0) {
      ZORV_VideoDec_Release(decoder);
      return Fail("ZORV_VideoDec_Decode of frame %zu: %d", i, rc);
    }
    ++decoded;
    lastMd5 = zorv::test::Md5Hex(picture.data, picture.size);
    if (lastMd5 == fixture.pictures[i].md5) ++matching;
  }
  ZORV_VideoDec_Release(decoder);
  const std::string& want = fixture.pictures.back().md5;
  Say("decoded %zu pictures of %ux%u (I420, %u bytes each)", decoded, picture.width, picture.height,
      picture.size);
  Say("%zu of %zu pictures match ffmpeg's MD5", matching, decoded);
  Say("last picture MD5 %s, reference %s: %s", lastMd5.c_str(), want.c_str(),
      lastMd5 == want ? "same" : "DIFFERENT");
  // Every picture must match, not only the last one reported above.
  return picture.width == 704 && picture.height == 576 && matching == decoded;
}

}  // namespace demo
