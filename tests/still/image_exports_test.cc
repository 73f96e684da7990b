// The still-picture exports of libviewkit.so.
#include <gtest/gtest.h>

#include "ZORV_ViewKit.h"
#include "display/display_fixture.h"
#include "still/bgr_picture.h"
#include "still/still_frames.h"

namespace zorv::test {
namespace {

using ImageExports = HeadlessDisplay;

// A null handle gives -1 from InputImage and 0 from ReleaseImage, and InitImage with no place to
// store the handle gives -1.
TEST_F(ImageExports, HandlesAndForwarding) {
  const BgrPicture picture = MakePattern(32, 16);
  const Bytes frame = PictureFrame(kBitmapUnit, BitmapUnitData(picture, 24));
  EXPECT_EQ(ZORV_Play_InputImage(nullptr, frame.data(), static_cast<int32_t>(frame.size())), -1);
  EXPECT_EQ(ZORV_Play_ReleaseImage(nullptr), 0);
  plat::HWND w = Window(5, 5, 32, 16);
  EXPECT_EQ(ZORV_Play_InitImage(w, nullptr), -1);
  void* image = nullptr;
  ASSERT_EQ(ZORV_Play_InitImage(w, &image), 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ZORV_Play_InputImage(image, frame.data(), static_cast<int32_t>(frame.size())), 0);
  const uint8_t* last = picture.Pixel(31, 15);
  // The client area starts at (5, 5) and the screen reads 0x00RRGGBB, so the picture's
  // bottom-right BGR bytes are reordered to compare.
  EXPECT_EQ(plat::ReadScreenPixel(5 + 31, 5 + 15), uint32_t{last[2]} << 16 | uint32_t{last[1]} << 8 | last[0]);
  EXPECT_EQ(ZORV_Play_InputImage(image, frame.data(), 20), -1);
  Bytes noMagic = frame;
  noMagic[0] = 1;
  // A changed first byte gives -980, not the -1 of a short frame.
  EXPECT_EQ(ZORV_Play_InputImage(image, noMagic.data(), static_cast<int32_t>(noMagic.size())), -980);
  EXPECT_EQ(ZORV_Play_ReleaseImage(image), 0);
}

}  // namespace
}  // namespace zorv::test
