/*
 * Accumulates each stream's slice bytes and units over a window of at least 10 s, and stores the
 * bit rate and frame rate when the window closes. The main and sub streams differ only in which
 * statistics words they use.
 */
#include "driver/stream_ring/stream_ring.h"

namespace capdrv {

namespace {

constexpr ULONG kWindowMs = 10000;

struct WindowWords {
  int start, units, bytes, bitRate, frameRate;
  int length, lastUnits;  // main stream only (-1: none)
};
constexpr WindowWords kMainWindow = {stats::kMainWindowStart,   stats::kMainWindowUnits,
                                     stats::kMainWindowBytes,   stats::kMainBitRateResult,
                                     stats::kMainFrameRateResult, stats::kMainWindowLength,
                                     stats::kMainLastWindowUnits};
constexpr WindowWords kSubWindow = {stats::kSubWindowStart,    stats::kSubWindowUnits,  stats::kSubWindowBytes,
                                    stats::kSubBitRateResult,  stats::kSubFrameRateResult, -1, -1};

}  // namespace

void CountSliceInStatistics(ZORV_CHANNEL_STATS* stats, ULONG stream, ULONG length, ULONG ms) {
  const WindowWords& w = stream == kStreamFieldSub ? kSubWindow : kMainWindow;
  ULONG* s = stats->Word;
  // A byte count of 0 means no window is open, so this slice opens one at ms; its bytes are
  // counted, but its unit is not.
  if (s[w.bytes] == 0) {
    s[w.start] = ms;
    s[w.bytes] = length;
    return;
  }
  s[w.bytes] += length;
  ++s[w.units];
  // Unsigned subtraction keeps this right across a wrap of the millisecond counter.
  const ULONG elapsed = ms - s[w.start];
  if (elapsed <= kWindowMs) return;
  // For example, 1,250,000 bytes over 10,000 ms give 1,000,000 bits a second; the 64-bit products
  // cannot overflow.
  s[w.bitRate] = static_cast<ULONG>(uint64_t{s[w.bytes]} * 8000 / elapsed);
  s[w.frameRate] = static_cast<ULONG>(uint64_t{s[w.units] - 1} * 256000 / elapsed);
  if (w.length >= 0) {
    s[w.length] = elapsed;
    s[w.lastUnits] = s[w.units];
  }
  // With the bytes back at 0, the next slice opens a fresh window.
  s[w.bytes] = 0;
  s[w.units] = 0;
}

}  // namespace capdrv
