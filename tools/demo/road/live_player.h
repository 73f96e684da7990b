// A player that plays one stream live while it is being recorded: each
// recorded frame handed to it goes in through ZORV_Play_InputStream, and the
// pictures it shows are noted.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/window_handle.h"
#include "capture_recording.h"
#include "shown_pictures.h"

namespace road {

class LivePlayer {
 public:
  LivePlayer() = default;
  ~LivePlayer();
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;

  // A window and a player in it, running; false when either failed.
  bool Open(int width, int height);
  // One frame of the stream, as it is recorded.
  void Feed(const std::vector<uint8_t>& frame);
  // Stops the player and releases it and its window.
  void Close();

  uint32_t Fed() const { return fed_; }
  uint32_t Refused() const { return refused_; }
  // Time stamps of the pictures shown, in order.
  std::vector<uint32_t> Shown() { return shown_.All(); }

 private:
  plat::HWND window_ = nullptr;
  void* player_ = nullptr;
  ShownPictures shown_;
  uint32_t fed_ = 0;
  uint32_t refused_ = 0;
};

// What a live player showed of a recorded stream: every picture one that was
// recorded, in the order recorded, and all but the last few (still queued
// when the recording ended) shown.
struct LiveCheck {
  uint32_t fed = 0;
  size_t shown = 0;
  bool inOrder = false;
  bool ok = false;
};
LiveCheck CheckLivePlay(LivePlayer& player, const StreamRecording& s);

}  // namespace road
