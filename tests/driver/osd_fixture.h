// The on-screen display on a card opened through its device handle, on a
// virtual clock whose wall time reads 2011-02-17 07:49:35 UTC (a Thursday),
// TZ=UTC, when a test starts, just after a new second of the driver's (a
// line is drawn at a new second), and a test-side rendering of a line of the
// large font (band byte i a glyph's column i ^ 2) to compare the chip's
// pictures with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "clocked_card.h"
#include "driver/chip_access.h"
#include "driver/time_base.h"
#include "cardmodel/osd_overlay.h"
#include "driver/osd/osd_engine.h"
#include "driver/osd/osd_fonts.h"
#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"

namespace capdrv::testing {

constexpr int64_t kThursdayMorning = 1297928975;  // 2011-02-17 07:49:35 UTC
constexpr uint8_t kGrey = 128;
constexpr uint8_t kWhite = 255;

// Where the large font puts text at (x, y) (multiples of 16): true for each
// pixel of a width x height picture that one of its glyphs sets.
inline std::vector<bool> LargeLineMask(const std::string& text, int x, int y, int width, int height) {
  std::vector<bool> mask(static_cast<size_t>(width) * height, false);
  for (size_t i = 0; i < text.size(); ++i) {
    const UCHAR* glyph = kLargeAsciiGlyphs[static_cast<UCHAR>(text[i]) & 0x7F];
    for (int line = 0; line < 8 * kLargeBands; ++line) {
      for (int column = 0; column < kLargeAsciiBand; ++column) {
        const bool set = glyph[(line / 8) * kLargeAsciiBand + (column ^ 2)] >> (line % 8) & 1;
        const int px = x + static_cast<int>(kLargeAsciiBand * i) + column;
        const int py = y + line;
        if (set && px < width && py < height) mask[static_cast<size_t>(py) * width + px] = true;
      }
    }
  }
  return mask;
}

// Pixels of a luma plane that differ from what the mask says (white where
// set, grey elsewhere), allowing tolerance.
inline int WrongPixels(const uint8_t* luma, const std::vector<bool>& mask, int tolerance = 0) {
  int wrong = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    const int want = mask[i] ? kWhite : kGrey;
    if (std::abs(luma[i] - want) > tolerance) ++wrong;
  }
  return wrong;
}

// The local time is UTC.
inline void UseUtcZone() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// What SET_OSD leaves, under the encoder lock as it takes it: the line's
// switch of one stream (marked for clearing when it goes off)...
inline void SwitchOsdLine(DEVICE_EXTENSION* ext, ULONG c, ULONG stream, UCHAR on) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  OsdState& s = ext->Osd[stream];
  if (s.Switch[c] != 0 && on == 0) s.ChangeMask[c] |= 1;
  s.Switch[c] = on;
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

// ... and the line's position and template (bytes 1-11 fields, others copied).
inline void SetOsdLine(DEVICE_EXTENSION* ext, ULONG c, ULONG stream, USHORT x, USHORT y,
                       const std::vector<UCHAR>& tmpl) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  UCHAR* data = ext->Osd[stream].Window[c][0].Data;
  std::memset(data, 0, kOsdDataBytes);
  data[0] = static_cast<UCHAR>(x);
  data[1] = static_cast<UCHAR>(x >> 8);
  data[2] = static_cast<UCHAR>(y);
  data[3] = static_cast<UCHAR>(y >> 8);
  if (!tmpl.empty()) std::memcpy(data + 4, tmpl.data(), tmpl.size());
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

class OsdCard : public ClockedCard {
 protected:
  OsdCard() : ClockedCard(plat::clock::UnixSecondsToSystemTime(kThursdayMorning - 1)) {}
  static void SetUpTestSuite() { UseUtcZone(); }
  void SetUp() override {
    ClockedCard::SetUp();
    // The wall clock's second 35 holds one new second of the driver's.
    while (WallSecond() < 35) NextSecond();
    ASSERT_EQ(WallSecond(), 35);
  }
  static int WallSecond() {
    LARGE_INTEGER system, local;
    KeQuerySystemTime(&system);
    ExSystemTimeToLocalTime(&system, &local);
    TIME_FIELDS t;
    RtlTimeToTimeFields(&local, &t);
    return t.Second;
  }

  // The encode-done path's calls for channel c: main, then sub.
  void EncodeDone(ULONG c) {
    KIRQL old;
    KeAcquireSpinLock(&Ext()->EncoderLock, &old);
    WriteRegister(Ext()->Registers, kRegOsdTable, 0x47F);
    const ULONG ms = GetMilliseconds();
    UpdateOsd(Ext(), c, kOsdMain, ms);
    UpdateOsd(Ext(), c, kOsdSub, ms);
    KeReleaseSpinLock(&Ext()->EncoderLock, old);
  }
  // What SET_OSD leaves: the line's switch of one stream.
  void Switch(ULONG c, ULONG stream, UCHAR on) { SwitchOsdLine(Ext(), c, stream, on); }
  // The line's position and template (bytes 1-11 fields, others copied).
  void SetLine(ULONG c, ULONG stream, USHORT x, USHORT y, const std::vector<UCHAR>& tmpl) {
    SetOsdLine(Ext(), c, stream, x, y, tmpl);
  }
  // The chip's view: a flat grey picture with channel c's shown windows drawn.
  cardmodel::InputPicture Shown(ULONG c, bool sub, int width, int height) {
    cardmodel::InputPicture p(width, height);
    std::fill(p.data.begin(), p.data.end(), kGrey);
    cardmodel::DrawOsdWindows(Model(), static_cast<int>(c), sub, &p);
    return p;
  }
  // Moves virtual time to just after the driver's next whole second.
  void NextSecond() {
    const ULONG ms = GetMilliseconds();
    clock_.AdvanceMs(1000 - ms % 1000 + 1);
  }
};

}  // namespace capdrv::testing
