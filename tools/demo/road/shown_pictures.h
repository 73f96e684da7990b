// The pictures a player shows, as the application sees them: its drawing
// callback, once per picture, with the play time stamp at that moment.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ZORV_ViewKit.h"

namespace road {

class ShownPictures {
 public:
  ShownPictures() = default;
  ~ShownPictures() { Stop(); }
  ShownPictures(const ShownPictures&) = delete;
  ShownPictures& operator=(const ShownPictures&) = delete;

  // Registers the drawing callback of player.
  void Watch(void* player);
  // Unregisters it; nothing is noted after.
  void Stop();

  size_t Count();
  uint32_t Last();  // 0 before any
  std::vector<uint32_t> Since(size_t from);
  std::vector<uint32_t> All() { return Since(0); }

 private:
  static void OnDraw(ZORV_HDC dc, int32_t width, int32_t height, uint32_t user1, uint32_t user2);

  void* player_ = nullptr;
  uint32_t slot_ = 0;
  std::mutex lock_;
  std::vector<uint32_t> shown_;
};

}  // namespace road
