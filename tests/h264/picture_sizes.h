// The picture sizes of both video standards, as the driver's size table gives
// them, for tests that go over all of them.
#pragma once

namespace h264test {

struct Size {
  int width;
  int height;
};

inline constexpr Size kPictureSizes[] = {{88, 60},   {176, 120}, {352, 120}, {352, 240}, {704, 240}, {720, 240},
                                         {704, 480}, {720, 480}, {88, 72},   {176, 144}, {352, 144}, {352, 288},
                                         {704, 288}, {720, 288}, {704, 576}, {720, 576}};

}  // namespace h264test
