/*
 * Plays recorded frames live in a popup window. Open makes the window and player and starts stream
 * play. Feed hands in each frame and counts the ones refused. CheckLivePlay compares the time
 * stamps the player showed against the recording's pictures.
 */
#include "live_player.h"

#include "ZORV_ViewKit.h"
#include "platform/display/window.h"

namespace road {

LivePlayer::~LivePlayer() { Close(); }

bool LivePlayer::Open(int width, int height) {
  window_ = plat::CreateWindowA("live", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, width, height);
  if (window_ == nullptr || ZORV_Play_InitPlayer(window_, &player_) != 0) return false;
  shown_.Watch(player_);
  return ZORV_Play_PlayStream(player_, 1) == 0;
}

void LivePlayer::Feed(const std::vector<uint8_t>& frame) {
  // With no player, a frame is dropped and not counted as fed.
  if (player_ == nullptr) return;
  ++fed_;
  // Continuous frames of one stream, each to be shown.
  if (ZORV_Play_InputStream(player_, frame.data(), static_cast<int32_t>(frame.size()), 1, 1) != 0) ++refused_;
}

void LivePlayer::Close() {
  shown_.Stop();
  if (player_) ZORV_Play_ReleasePlayer(player_);
  player_ = nullptr;
  if (window_) plat::DestroyWindow(window_);
  window_ = nullptr;
}

LiveCheck CheckLivePlay(LivePlayer& player, const StreamRecording& s) {
  LiveCheck c;
  c.fed = player.Fed();
  const std::vector<uint32_t> shown = player.Shown();
  c.shown = shown.size();
  // Each shown picture is a recorded one, later than the one before.
  size_t next = 0;
  c.inOrder = true;
  for (uint32_t ts : shown) {
    while (next < s.pictureTimes.size() && s.pictureTimes[next] < ts) ++next;
    if (next == s.pictureTimes.size() || s.pictureTimes[next] != ts) c.inOrder = false;
    ++next;
  }
  // This passes only with nothing refused and every recorded picture fed. The shown count must be
  // at most the fed count and no more than 10 below it.
  c.ok = c.inOrder && player.Refused() == 0 && c.fed == s.pictures && c.shown + 10 >= c.fed && c.shown <= c.fed;
  return c;
}

}  // namespace road
