// The sound layer's output buffers on the null device and the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock/virtual_clock.h"
#include "platform/sound/dsound.h"
#include "platform/sound/sound_testing.h"
#include "sound_test_support.h"

namespace plat {
namespace {

using sound_test::kMs;
using sound_test::TestWindow;
using Kind = PlayedEntry::Kind;

// Mono 16-bit makes a block, one sample, 2 bytes long, so cursors move in steps of 2 and one
// sample lasts 125,000 ns.
const WAVEFORMATEX kMono16 = MakePcmFormat(1, 16, 8000);  // 16,000 bytes a second
// The default flags include volume control; the volume test makes a buffer without it.
constexpr uint32_t kCaps = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;

// Builds a valid description for the given format and size; the tests then spoil single fields of
// it.
DSBUFFERDESC Description(const WAVEFORMATEX* format, uint32_t bytes) {
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = kCaps;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = format;
  return d;
}

// SetUp chooses the null back end before the DirectSound object is made, and sets the normal
// cooperative level that buffer creation needs.
class SoundBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_test::UseBackend("null");
    ASSERT_EQ(DirectSoundCreate(nullptr, &sound_, nullptr), DS_OK);
    ASSERT_EQ(sound_->SetCooperativeLevel(TestWindow(), DSSCL_NORMAL), DS_OK);
  }

  // Defaults to 64,000 bytes, 4 seconds of kMono16. EXPECT is used rather than ASSERT because
  // gtest's fatal assertions compile only in void functions; a failed creation returns null.
  std::unique_ptr<DirectSoundBuffer> Make(uint32_t bytes = 64000, uint32_t flags = kCaps) {
    DSBUFFERDESC d = Description(&kMono16, bytes);
    d.dwFlags = flags;
    std::unique_ptr<DirectSoundBuffer> b;
    EXPECT_EQ(sound_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    return b;
  }

  // Copies bytes into the buffer at offset through one lock.
  static void Put(DirectSoundBuffer& b, uint32_t offset, const std::vector<uint8_t>& bytes) {
    void* p1;
    void* p2;
    uint32_t n1, n2;
    // Lock may split the region at the end of the buffer; the second part then starts at the
    // buffer's beginning.
    ASSERT_EQ(b.Lock(offset, static_cast<uint32_t>(bytes.size()), &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, bytes.data(), n1);
    if (n2 > 0) std::memcpy(p2, bytes.data() + n1, n2);
    ASSERT_EQ(b.Unlock(p1, n1, p2, n2), DS_OK);
  }

  VirtualClock clock_;
  SoundTesting testing_;
  std::unique_ptr<DirectSound> sound_;
};

TEST_F(SoundBufferTest, CreateRefusesWhatIsNotSelfConsistentPcmAndBadDescriptions) {
  struct Case {
    const char* name;
    std::function<void(DSBUFFERDESC&, WAVEFORMATEX&)> spoil;
    HRESULT expected;
  };
  // Each case spoils one field of a fresh good pair: block align 4 and 8,000 bytes a second
  // contradict mono 16-bit, which needs 2 and 16,000, while 24-bit stereo passes with 6,000 bytes,
  // a whole number of its 6-byte blocks.
  const Case cases[] = {
      {"good", [](DSBUFFERDESC&, WAVEFORMATEX&) {}, DS_OK},
      {"size field", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwSize = 36 - 1; }, DSERR_INVALIDPARAM},
      {"unknown flag", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwFlags |= 0x1; }, DSERR_INVALIDPARAM},
      {"reserved", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwReserved = 1; }, DSERR_INVALIDPARAM},
      {"3D algorithm", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.guid3DAlgorithm.Data1 = 1; }, DSERR_INVALIDPARAM},
      {"no format", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.lpwfxFormat = nullptr; }, DSERR_INVALIDPARAM},
      {"not PCM", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.wFormatTag = 3; }, DSERR_INVALIDPARAM},
      {"block align", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.nBlockAlign = 4; }, DSERR_INVALIDPARAM},
      {"byte rate", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.nAvgBytesPerSec = 8000; }, DSERR_INVALIDPARAM},
      {"extra bytes", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.cbSize = 2; }, DSERR_INVALIDPARAM},
      {"12 bits", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = MakePcmFormat(1, 12, 8000); }, DSERR_INVALIDPARAM},
      {"no channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = MakePcmFormat(0, 16, 8000); }, DSERR_INVALIDPARAM},
      {"rate 0", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = MakePcmFormat(1, 16, 0); }, DSERR_INVALIDPARAM},
      {"part of a block", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwBufferBytes = 64001; }, DSERR_INVALIDPARAM},
      {"too small", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwBufferBytes = 2; }, DSERR_INVALIDPARAM},
      {"too large", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwBufferBytes = DSBSIZE_MAX + 1; }, DSERR_INVALIDPARAM},
      {"24-bit stereo", [](DSBUFFERDESC& d, WAVEFORMATEX& f) { f = MakePcmFormat(2, 24, 48000); d.dwBufferBytes = 6000; },
       DS_OK},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX format = kMono16;
    DSBUFFERDESC d = Description(&format, 64000);
    c.spoil(d, format);
    std::unique_ptr<DirectSoundBuffer> b;
    EXPECT_EQ(sound_->CreateSoundBuffer(&d, &b, nullptr), c.expected) << c.name;
    // The result pointer is set only when creation succeeds.
    EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.name;
  }
  DSBUFFERDESC d = Description(&kMono16, 64000);
  std::unique_ptr<DirectSoundBuffer> b;
  int outer;
  // A non-null outer pointer is refused, as are a null description and a null result pointer.
  EXPECT_EQ(sound_->CreateSoundBuffer(&d, &b, &outer), DSERR_NOAGGREGATION);
  EXPECT_EQ(sound_->CreateSoundBuffer(nullptr, &b, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(sound_->CreateSoundBuffer(&d, nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(SoundBufferTest, CooperativeLevelComesFirstAndTakesAnyWindow) {
  std::unique_ptr<DirectSound> fresh;
  ASSERT_EQ(DirectSoundCreate(nullptr, &fresh, nullptr), DS_OK);
  DSBUFFERDESC d = Description(&kMono16, 64000);
  std::unique_ptr<DirectSoundBuffer> b;
  // With no cooperative level set, creation fails; a null window, level 0 and the unknown level 5
  // are refused, and creation works only after DSSCL_NORMAL is accepted.
  EXPECT_EQ(fresh->CreateSoundBuffer(&d, &b, nullptr), DSERR_PRIOLEVELNEEDED);
  EXPECT_EQ(fresh->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DSERR_INVALIDPARAM);
  EXPECT_EQ(fresh->SetCooperativeLevel(TestWindow(), 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(fresh->SetCooperativeLevel(TestWindow(), 5), DSERR_INVALIDPARAM);
  EXPECT_EQ(fresh->SetCooperativeLevel(TestWindow(), DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(fresh->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  // A buffer outlives its DirectSound object.
  fresh.reset();
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
}

TEST(SoundDevice, ZorvSoundChoosesTheBackEndAndOnlyTheDefaultDeviceOpens) {
  std::unique_ptr<DirectSound> s;
  // The back end is read when the object is made; an unknown name gives DSERR_NODRIVER and leaves
  // the pointer null.
  sound_test::UseBackend("no-such-device");
  EXPECT_EQ(DirectSoundCreate(nullptr, &s, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(s, nullptr);
  sound_test::UseBackend("null");
  const GUID some{1, 2, 3, {4}};
  // A device GUID fails; only the default device, passed as null, opens.
  EXPECT_EQ(DirectSoundCreate(&some, &s, nullptr), DSERR_NODRIVER);
  int outer;
  EXPECT_EQ(DirectSoundCreate(nullptr, &s, &outer), DSERR_NOAGGREGATION);
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(DirectSoundCreate(nullptr, &s, nullptr), DS_OK);
}

TEST_F(SoundBufferTest, LockSplitsAcrossTheEndAndRefusesEmptyOrOutsideRegions) {
  struct Case {
    uint32_t offset, bytes;
    bool second;  // a second pointer is passed
    HRESULT expected;
    uint32_t bytes1, bytes2;
  };
  // 63,680 lies 320 bytes before the end at 64,000, so 640 bytes split into 320 + 320; without a
  // second pointer only the first 320 are handed out.
  const Case cases[] = {
      {0, 64000, true, DS_OK, 64000, 0},      // the whole buffer in the first part
      {100, 640, true, DS_OK, 640, 0},        // inside: whole in the first part
      {63360, 640, true, DS_OK, 640, 0},      // up to the end exactly
      {63680, 640, true, DS_OK, 320, 320},    // across the end
      {63680, 640, false, DS_OK, 320, 0},     // across, without a second part: cut at the end
      {0, 0, true, DSERR_INVALIDPARAM, 0, 0},      // nothing
      {0, 64001, true, DSERR_INVALIDPARAM, 0, 0},  // more than the buffer
      {64000, 2, true, DSERR_INVALIDPARAM, 0, 0},  // offset past it
  };
  auto b = Make();
  for (const Case& c : cases) {
    // The pointers and counts start as junk and 7, so the checks show that Lock wrote them; a
    // failing Lock returns a null first pointer and a zero first count.
    int junk;
    void* p1 = &junk;
    void* p2 = &junk;
    uint32_t n1 = 7, n2 = 7;
    const HRESULT r = c.second ? b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0)
                               : b->Lock(c.offset, c.bytes, &p1, &n1, nullptr, nullptr, 0);
    EXPECT_EQ(r, c.expected) << c.offset << "+" << c.bytes;
    EXPECT_EQ(n1, c.bytes1) << c.offset << "+" << c.bytes;
    if (c.second) {
      EXPECT_EQ(n2, c.bytes2) << c.offset << "+" << c.bytes;
    }
    if (r == DS_OK) {
      EXPECT_EQ(b->Unlock(p1, n1, c.second ? p2 : nullptr, c.second ? n2 : 0), DS_OK);
    } else {
      EXPECT_EQ(p1, nullptr);
    }
  }
  void* p1;
  uint32_t n1;
  // Flag value 1 is refused.
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, 1), DSERR_INVALIDPARAM);  // flags
  ASSERT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  // Unlock must get back the exact pointer Lock gave, at most the locked count, and only once per
  // lock.
  EXPECT_EQ(b->Unlock(static_cast<uint8_t*>(p1) + 2, 8, nullptr, 0), DSERR_INVALIDPARAM);  // not a lock
  EXPECT_EQ(b->Unlock(p1, 11, nullptr, 0), DSERR_INVALIDPARAM);  // more than locked
  EXPECT_EQ(b->Unlock(p1, 10, nullptr, 0), DS_OK);
  EXPECT_EQ(b->Unlock(p1, 10, nullptr, 0), DSERR_INVALIDPARAM);  // twice
}

TEST_F(SoundBufferTest, CursorsMoveAtTheByteRateFromPlayAndLoop) {
  auto b = Make();
  uint32_t play = 1, write = 1;
  clock_.AdvanceMs(50);
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);  // stopped: nothing moves, and the write cursor is the play cursor
  EXPECT_EQ(write, 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // 10 ms at 16,000 bytes a second is 160 bytes; the write cursor runs 160 bytes ahead of the play
  // cursor.
  clock_.AdvanceMs(10);
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 160u);
  EXPECT_EQ(write, 320u);  // a block-aligned 10 ms ahead
  // 62,500 ns is half of the 125,000 ns a 2-byte block lasts, so the cursor stays at 160 until the
  // second half passes and it reaches 162.
  clock_.Advance(62'500);  // half a block more: the cursor moves by whole blocks
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 160u);
  clock_.Advance(62'500);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 162u);
  // 10 ms + 0.125 ms + 3,990 ms makes 64,002 bytes, which wraps to 2 in the 64,000-byte buffer;
  // the write cursor stays 160 ahead at 162.
  clock_.AdvanceMs(3990);  // 4.000125 s from Play: round once
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 2u);
  EXPECT_EQ(write, 162u);
  EXPECT_EQ(b->SetCurrentPosition(63999), DS_OK);  // rounded down to a block
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 63998u);
  EXPECT_EQ(b->SetCurrentPosition(64000), DSERR_INVALIDPARAM);
  // One more millisecond is 16 bytes: 63,998 + 16 = 64,014 wraps to 14; Stop freezes it there and
  // the write cursor drops back onto it.
  clock_.AdvanceMs(1);
  ASSERT_EQ(b->Stop(), DS_OK);
  clock_.AdvanceMs(100);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 14u);  // 16 bytes on, round the end; then it stays
  EXPECT_EQ(write, 14u);
  // Play takes only DSBPLAY_LOOPING as its flags and 0 as its first argument.
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_INVALIDPARAM);  // looping only
  EXPECT_EQ(b->Play(1, 0, DSBPLAY_LOOPING), DSERR_INVALIDPARAM);
}

TEST_F(SoundBufferTest, PlayedLogHoldsEveryByteWithItsTimeVolumeAndTheMarks) {
  auto b = Make();
  // 32,000 samples fill all 64,000 bytes, so each byte offset maps to one counter sample.
  const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, 32000);  // the whole buffer
  Put(*b, 0, pcm);
  clock_.AdvanceMs(5);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);  // at 5 ms
  clock_.AdvanceMs(100);
  // 100 ms is 1,600 bytes, so 800 samples have played at volume 0 before this call.
  ASSERT_EQ(b->SetVolume(-600), DS_OK);  // at 105 ms, 1,600 bytes on
  clock_.AdvanceMs(100);
  ASSERT_EQ(b->SetCurrentPosition(1000), DS_OK);  // at 205 ms
  clock_.AdvanceMs(50);
  // After the jump to 1,000 at 205 ms, 50 ms adds 800 bytes, so Stop marks position 1,800; the 500
  // ms after it add nothing to the log.
  ASSERT_EQ(b->Stop(), DS_OK);  // at 255 ms, at 1800
  clock_.AdvanceMs(500);

  // Log(0) is the first null buffer's log; it holds three marks for Play, SetCurrentPosition and
  // Stop, and none for SetVolume.
  const PlayedLog log = testing_.Log(0);
  ASSERT_EQ(testing_.NullBuffers(), 1u);
  const auto marks = sound_test::Marks(log);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].kind, Kind::kPlay);
  EXPECT_EQ(marks[0].ns, 5 * kMs);
  EXPECT_EQ(marks[1].kind, Kind::kSetPosition);
  EXPECT_EQ(marks[1].ns, 205 * kMs);
  EXPECT_EQ(marks[1].position, 1000u);
  EXPECT_EQ(marks[2].kind, Kind::kStop);
  EXPECT_EQ(marks[2].position, 1800u);

  const auto played = sound_test::PlayedSamples(log);
  ASSERT_EQ(played.size(), 800u + 800u + 400u);
  for (size_t i = 0; i < played.size(); ++i) {
    // 1,600 samples from 0, then 400 from byte 1000 (sample 500) on.
    const int64_t n = i < 1600 ? static_cast<int64_t>(i) : 500 + static_cast<int64_t>(i) - 1600;
    // Each sample lasts 125,000 ns, counted from the mark that began its run: Play at 5 ms for
    // samples 0 to 1,599, and the position change at 205 ms for the run from sample 500.
    const int64_t at = i < 1600 ? 5 * kMs + n * 125'000 : 205 * kMs + (n - 500) * 125'000;
    ASSERT_EQ(played[i].value, sound_test::CounterSample(n)) << i;
    ASSERT_EQ(played[i].ns, at) << i;
    ASSERT_EQ(played[i].volume, i < 800 ? 0 : -600) << i;
  }
}

TEST_F(SoundBufferTest, LockedMemoryPlaysAsSilenceUntilUnlocked) {
  auto b = Make();
  Put(*b, 0, sound_test::CounterPcm(0, 32000));
  void* p1;
  uint32_t n1;
  // Bytes 320 to 639 are samples 160 to 319, which play from 20 ms to 40 ms after Play.
  ASSERT_EQ(b->Lock(320, 320, &p1, &n1, nullptr, nullptr, 0), DS_OK);  // samples 160-319
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // At 30 ms the cursor has reached byte 480, sample 240, so samples 160 to 239 have played from
  // locked memory as zeros; samples 240 to 319 play after Unlock and carry 0x5555.
  clock_.AdvanceMs(30);  // 480 bytes: into the locked part
  std::memset(p1, 0x55, n1);
  ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
  clock_.AdvanceMs(30);
  const auto played = sound_test::PlayedSamples(testing_.Log(0));
  ASSERT_EQ(played.size(), 480u);
  for (size_t i = 0; i < played.size(); ++i) {
    int16_t expected = sound_test::CounterSample(static_cast<int64_t>(i));
    if (i >= 160 && i < 240) expected = 0;       // passed while locked
    else if (i >= 240 && i < 320) expected = 0x5555;  // committed by then
    ASSERT_EQ(played[i].value, expected) << i;
  }
}

TEST_F(SoundBufferTest, TheDeviceCanRunOffItsRateAndReportItsCursorCoarselyAndLate) {
  // +5,000 ppm makes 8,040 blocks a second; the reported cursor is rounded down to a 64-byte step
  // and held back by 100 bytes.
  testing_.SetNullOptions({.rateOffsetPpm = 5000, .cursorStepBytes = 64, .cursorLagBytes = 100});
  auto b = Make();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  clock_.AdvanceMs(1000);
  uint32_t play;
  b->GetCurrentPosition(&play, nullptr);
  // 8,040 blocks played: 16,080 bytes, shown as 16,064 less 100.
  EXPECT_EQ(play, 15964u);
  const auto played = sound_test::PlayedSamples(testing_.Log(0));
  EXPECT_EQ(played.size(), 8040u);
  EXPECT_EQ(played[201].ns, 25 * kMs);  // 201 blocks take 201 / 8040 s
  clock_.AdvanceMs(1);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 15964u);  // 16 bytes on: still under the next step
}

TEST_F(SoundBufferTest, VolumeNeedsItsCapabilityAndStaysInRange) {
  auto b = Make();
  // v starts at 1, so the check shows that GetVolume wrote the default 0.
  int32_t v = 1;
  EXPECT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, 0);
  // The valid range is -10,000 to 0; the refused values leave the volume at -10,000, as the read
  // back shows.
  EXPECT_EQ(b->SetVolume(-10000), DS_OK);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, -10000);
  EXPECT_EQ(b->GetVolume(nullptr), DSERR_INVALIDPARAM);
  // Without DSBCAPS_CTRLVOLUME, both setting and getting the volume fail with
  // DSERR_CONTROLUNAVAIL.
  auto fixed = Make(64000, DSBCAPS_GLOBALFOCUS);
  EXPECT_EQ(fixed->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(fixed->GetVolume(&v), DSERR_CONTROLUNAVAIL);
}

TEST_F(SoundBufferTest, FaultsFailTheirCallsAndALostBufferStopsUntilRestored) {
  auto b = Make();
  Put(*b, 0, sound_test::CounterPcm(0, 32000));
  // Each fault flag makes its own call fail: DSERR_GENERIC for buffer, creation and
  // cooperative-level calls, and DSERR_NODRIVER for a new DirectSound object; SetFaults({}) clears
  // them all before playback.
  SoundFaults faults;
  faults.lock = true;
  faults.setVolume = true;
  faults.getVolume = true;
  testing_.SetFaults(faults);
  void* p1;
  uint32_t n1;
  int32_t v;
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), DSERR_GENERIC);
  EXPECT_EQ(b->SetVolume(-1), DSERR_GENERIC);
  EXPECT_EQ(b->GetVolume(&v), DSERR_GENERIC);
  faults = {};
  faults.createSoundBuffer = true;
  testing_.SetFaults(faults);
  DSBUFFERDESC d = Description(&kMono16, 64000);
  std::unique_ptr<DirectSoundBuffer> none;
  EXPECT_EQ(sound_->CreateSoundBuffer(&d, &none, nullptr), DSERR_GENERIC);
  faults = {};
  faults.directSoundCreate = true;
  faults.cooperativeLevel = true;
  testing_.SetFaults(faults);
  std::unique_ptr<DirectSound> other;
  EXPECT_EQ(DirectSoundCreate(nullptr, &other, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(sound_->SetCooperativeLevel(TestWindow(), DSSCL_NORMAL), DSERR_GENERIC);
  testing_.SetFaults({});

  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  clock_.AdvanceMs(10);
  // Losing the buffers stops playback at 10 ms and logs a stop mark; Lock and Play then return
  // DSERR_BUFFERLOST until Restore succeeds.
  testing_.LoseBuffers();
  clock_.AdvanceMs(10);
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  clock_.AdvanceMs(10);
  const PlayedLog log = testing_.Log(0);
  const auto marks = sound_test::Marks(log);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[1].kind, Kind::kStop);  // lost at 10 ms
  EXPECT_EQ(marks[1].ns, 10 * kMs);
  const auto played = sound_test::PlayedSamples(log);
  // The 10 ms before the loss give 80 counter samples, and the 10 ms after the second Play give 80
  // more; nothing plays between 10 ms and 20 ms.
  ASSERT_EQ(played.size(), 160u);
  for (size_t i = 0; i < 80; ++i) EXPECT_EQ(played[i].value, sound_test::CounterSample(static_cast<int64_t>(i)));
  for (size_t i = 80; i < 160; ++i) EXPECT_EQ(played[i].value, 0) << "restored memory is silent";
}

}  // namespace
}  // namespace plat
