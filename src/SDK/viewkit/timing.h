// The player library's millisecond clock on the performance counter, and the
// multimedia timer resolution that the play threads' timers rely on. Set up
// once when the library loads (library_main.cc), read by any thread after.
#pragma once

#include <cstdint>

// Bases the clock at now and raises the timer resolution to the device
// minimum; returns the result of timeBeginPeriod.
uint32_t InitTiming();
// Releases the resolution InitTiming was granted, once; returns the result of
// timeEndPeriod, or TIMERR_NOCANDO when nothing was granted.
uint32_t EndTimerPeriod();
// Whole milliseconds since InitTiming, modulo 2^32.
uint32_t NowMs();
// (high * 2^32 + low) / divisor as one 64-by-32 division. The quotient fits in
// 32 bits only when high < divisor; otherwise its low 32 bits are returned, and
// a divisor of 0 gives 0xFFFFFFFF.
uint32_t Div64By32(uint32_t low, uint32_t high, uint32_t divisor);
// The resolution requested at load, in milliseconds; 0 when the timer's
// capabilities could not be read.
uint32_t TimerResolution();
