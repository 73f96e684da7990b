// The player that a FileReadMan feeds, seen through FileReadOwner.
#include "file_read_man.h"
#include "play_man.h"

namespace {

// Forwards each FileReadOwner call unchanged to the PlayMan it was given. It keeps only the raw
// pointer and never deletes the player, so the player has to outlive the FileReadMan that calls
// through it.
class PlayManOwner final : public FileReadOwner {
 public:
  explicit PlayManOwner(PlayMan* player) : player_(player) {}

  int32_t InputStream(const uint8_t* frame, int32_t length, uint8_t cont, uint8_t show) override {
    return player_->InputStream(frame, length, cont, show);
  }
  // The count starts at 0, so a call that leaves it unwritten reads to the read thread as an empty
  // video ring.
  uint32_t VideoFrameCount() override {
    uint32_t count = 0;
    player_->GetVideoFrameCount(&count);
    return count;
  }
  int32_t PreCacheCount() override { return player_->PreCacheCount(); }
  void AudioRingFill(int64_t* queued, int64_t* capacity) override { player_->AudioRingFill(queued, capacity); }
  uint32_t PlayState() override { return player_->PlayState(); }
  void ClearCache() override { player_->ClearCache(); }
  void SetPlaySpeed(float speed, float intervalMs, uint8_t adaptive) override {
    player_->SetPlaySpeed(speed, intervalMs, adaptive);
  }
  void SetPreCacheCount(int32_t count) override { player_->SetPreCacheCount(count); }
  void SetCacheSize(int32_t videoBytes, int32_t audioBytes) override {
    player_->SetCacheSize(videoBytes, audioBytes);
  }

 private:
  PlayMan* player_;
};

}  // namespace

// A null player leaves owner_ null too, and then Run returns at once. A new player destroys the
// previous adapter, and owner_ is pointed at the new one right away.
void FileReadMan::SetOwner(PlayMan* owner) {
  playerOwner_ = owner != nullptr ? std::make_unique<PlayManOwner>(owner) : nullptr;
  owner_ = playerOwner_.get();
}
