// AudioOut on the SDL2 back end with its owner's lock: a writer thread, a
// thread that stops, clears and sets the volume, and SDL's callback reading
// the buffer all at once. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "audio_out.h"
#include "platform/clock/clock.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "sound_test_support.h"
#include "zorv_lock.h"

namespace {

using sound_test::kMs;

TEST(SdlThreads, WriterCallbackAndControlThreadShareAudioOutUnderOneLock) {
  // SDL's disk driver writes the mixed output to a file, here /dev/null, so the callback runs with
  // no sound card; both variables are set before the back end is chosen.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  sound_test::UseBackend("sdl2");
  ZORVCritSec lock;
  AudioOut out;
  {
    ZORVAutoLock guard(&lock);
    out.SetWindow(sound_test::TestWindow());
    ASSERT_TRUE(out.SetFormat(1, 16, 8000)) << "no SDL2 disk device";
  }
  std::atomic<bool> done{false};
  plat::Thread writer([&] {
    plat::WaitableTimer timer;
    // Write k carries the counter from sample 320·k on, so the samples run on across writes;
    // CheckUnderrun runs on k = 6, 13, 20, 27 and 34.
    for (int k = 0; k < 40; ++k) {
      const std::vector<uint8_t> pcm = sound_test::CounterPcm(320 * k, 320);
      {
        ZORVAutoLock guard(&lock);
        out.Write(pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (k % 7 == 6) out.CheckUnderrun();
      }
      // A negative due time is relative and counted in 100 ns units, so this waits 40 ms, the
      // playing time of 320 samples at 8,000 Hz, with the lock released.
      timer.Set(-40 * 10'000);
      plat::WaitForSingleObject(timer, plat::kInfinite);
    }
    done = true;
    return 0u;
  });
  plat::Thread control([&] {
    int round = 0;
    while (!done) {
      {
        ZORVAutoLock guard(&lock);
        switch (round++ % 4) {
          // round has already been incremented here, so case 0 sees 1, 5, 9, 13, ... and sets
          // -500, -2,500, -4,500, -1,500, ...
          case 0: out.SetVolume(-(round % 10) * 500); break;
          case 1: out.Stop(); break;
          case 2: {
            int32_t v;
            out.GetVolume(&v);
            break;
          }
          default: out.Clear(); break;
        }
      }
      plat::Sleep(37);
    }
    return 0u;
  });
  ASSERT_TRUE(writer.Started());
  ASSERT_TRUE(control.Started());
  writer.Join();
  control.Join();
  ZORVAutoLock guard(&lock);
  out.Release();
}

}  // namespace
