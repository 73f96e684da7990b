/*
 * Records the play time stamp of each picture a player draws. The drawing callback carries only a
 * 32-bit user value, so Watch puts the watcher in the first free slot of a global table and passes
 * the slot number. OnDraw finds the watcher there under the table's lock and appends the time
 * stamp under the watcher's own lock. Stop unregisters the callback and frees the slot.
 */
#include "shown_pictures.h"

#include <array>

#include "ZORV_ViewKit.h"

namespace road {

namespace {

// The callback carries 32-bit user values: watchers are found by slot.
std::mutex g_slotsLock;
std::array<ShownPictures*, 64> g_slots{};

}  // namespace

void ShownPictures::Watch(void* player) {
  {
    std::lock_guard<std::mutex> guard(g_slotsLock);
    // Slot 0 is never used, because 0 means no slot. If all 63 others are taken, nothing is
    // registered and nothing is recorded.
    for (size_t i = 1; i < g_slots.size(); ++i) {
      if (g_slots[i] == nullptr) {
        g_slots[i] = this;
        slot_ = static_cast<uint32_t>(i);
        break;
      }
    }
  }
  player_ = player;
  if (slot_ != 0) ZORV_Play_RegOnDrawCallBack(player, OnDraw, slot_, 0);
}

void ShownPictures::Stop() {
  if (slot_ == 0) return;
  ZORV_Play_RegOnDrawCallBack(player_, nullptr, 0, 0);
  std::lock_guard<std::mutex> guard(g_slotsLock);
  g_slots[slot_] = nullptr;
  slot_ = 0;
}

void ShownPictures::OnDraw(ZORV_HDC, int32_t, int32_t, uint32_t user1, uint32_t) {
  // The table lock is held for the whole callback, so Stop cannot free the slot while a callback
  // is still using self.
  std::lock_guard<std::mutex> guard(g_slotsLock);
  ShownPictures* self = user1 < g_slots.size() ? g_slots[user1] : nullptr;
  if (self == nullptr) return;
  uint32_t ts = 0;
  ZORV_Play_GetPlayTimeStamp(self->player_, &ts);
  std::lock_guard<std::mutex> mine(self->lock_);
  self->shown_.push_back(ts);
}

size_t ShownPictures::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_.size();
}

uint32_t ShownPictures::Last() {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_.empty() ? 0 : shown_.back();
}

std::vector<uint32_t> ShownPictures::Since(size_t from) {
  std::lock_guard<std::mutex> guard(lock_);
  return from < shown_.size() ? std::vector<uint32_t>(shown_.begin() + static_cast<ptrdiff_t>(from), shown_.end())
                              : std::vector<uint32_t>{};
}

}  // namespace road
