// One picture of a channel's input, I420 in one buffer (Y, then U, then V),
// and the moving pattern a channel shows when no test feeds it pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cardmodel/encoder/picture.h"

namespace cardmodel {

constexpr int kInputWidth = 720;

// An allocator that leaves new elements of a resize uninitialised: a picture
// that is drawn or copied whole is then written once, not zeroed first.
template <typename T>
struct LeftUninitialised : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = LeftUninitialised<U>;
  };
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }
};

struct InputPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t, LeftUninitialised<uint8_t>> data;

  // For a picture whose maker writes its three planes whole: only the bytes
  // past them (an odd size leaves some) are zeroed.
  struct Unfilled {};

  InputPicture() = default;
  InputPicture(int w, int h) : width(w), height(h), data(Bytes(w, h), 0) {}
  InputPicture(int w, int h, Unfilled);
  static size_t Bytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }
  ConstPicture View() const;
  MutablePicture MutableView();
  bool operator==(const InputPicture& o) const {
    return width == o.width && height == o.height && data == o.data;
  }
};

// Channel c's pattern at frame n: a background of the channel's colour with a
// gradient, and a bright block that moves 8 pixels a frame.
InputPicture MovingPattern(int channel, uint64_t frame, int width, int height);

}  // namespace cardmodel
