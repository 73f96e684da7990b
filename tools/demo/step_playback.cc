// A recording played back by a player of the player library in a window (the
// headless display and the null sound device unless ZORV_DISPLAY / ZORV_SOUND
// name others), in real time: normal play, double speed, steps forwards and
// backwards, a seek; then a BMP and a JPEG snapshot of the picture on the
// screen, saved beside the recording and read back by ffmpeg; the JPEG is kept
// for the still-picture step.
#include "playback.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "ZORV_MediaKit.h"
#include "ZORV_ViewKit.h"
#include "demo_steps.h"
#include "platform/display/window.h"
#include "platform/win32/waitable.h"
#include "road/picture_compare.h"
#include "zorv_le.h"

namespace demo {

namespace {

using Bytes = std::vector<uint8_t>;
using road::Psnr;
using road::SaveFile;

// What the application sees of the player: every picture shown (the drawing
// callback, with the play time stamp then) and every status report.
struct Watch {
  void* player = nullptr;
  std::mutex m;
  std::vector<uint32_t> shown;  // play time stamps
  std::atomic<int> reports{0};
  std::atomic<int32_t> lastStatus{0};

  size_t Shown() {
    std::lock_guard<std::mutex> lock(m);
    return shown.size();
  }
  uint32_t LastShown() {
    std::lock_guard<std::mutex> lock(m);
    return shown.empty() ? 0 : shown.back();
  }
};

Watch* watched = nullptr;
PlaybackSnapshot lastSnapshot;

void OnDraw(ZORV_HDC, int32_t, int32_t, uint32_t, uint32_t) {
  uint32_t ts = 0;
  ZORV_Play_GetPlayTimeStamp(watched->player, &ts);
  std::lock_guard<std::mutex> lock(watched->m);
  watched->shown.push_back(ts);
}

void OnStatus(int32_t status, uint32_t, uint32_t, uint32_t) {
  watched->reports.fetch_add(1);
  watched->lastStatus.store(status);
}

// The fixture's picture that a frame stamped ts shows, as blue, green, red rows.
Bytes ExpectedRows(const zorv::test::H264Fixture& fixture, uint32_t ts, uint32_t* width, uint32_t* height) {
  void* decoder = nullptr;
  Bytes rows;
  if (ZORV_VideoDec_Init(&decoder) != 0) return rows;
  ZORV_VIDEO_PICTURE p{};
  const size_t index = (ts / 40) % fixture.frames.size();
  for (size_t i = index / 10 * 10; i <= index; ++i) {  // from the key frame of its group
    const Bytes& f = fixture.frames[i];
    if (ZORV_VideoDec_Decode(decoder, f.data(), static_cast<int32_t>(f.size()), &p) != 0) p = {};
  }
  if (p.data != nullptr) rows = road::PictureBgrRows(p, width, height);
  ZORV_VideoDec_Release(decoder);
  return rows;
}

// What ffmpeg decodes a picture file to, as blue, green, red rows; empty when
// it cannot (or is not installed). The path is one the demo made.
Bytes FfmpegRows(const std::string& path) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path +
                              "' -f rawvideo -pix_fmt bgr24 - 2>/dev/null";
  Bytes out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.insert(out.end(), chunk, chunk + n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

// Waits ms of real time, on the platform's clock.
void Wait(uint32_t ms) { plat::Sleep(ms); }

bool Snapshots(Watch& w, const zorv::test::H264Fixture& fixture, const std::string& folder) {
  uint32_t ts = 0;
  ZORV_Play_GetPlayTimeStamp(w.player, &ts);
  uint32_t width = 0, height = 0;
  const Bytes expected = ExpectedRows(fixture, ts, &width, &height);
  uint8_t* image = nullptr;
  uint32_t length = 0;
  if (ZORV_Play_CaptureOnePicture(w.player, &image, &length, 0) != 0 || expected.empty()) {
    return Fail("no BMP snapshot");
  }
  const std::string bmp = folder + "/snapshot.bmp";
  const bool bmpMatches = length == 54 + expected.size() && std::equal(expected.begin(), expected.end(), image + 54);
  if (!SaveFile(bmp, image, length)) return Fail("could not save %s", bmp.c_str());
  if (ZORV_Play_CaptureOnePicture(w.player, &image, &length, 1) != 0) return Fail("no JPEG snapshot");
  const std::string jpeg = folder + "/snapshot.jpg";
  if (!SaveFile(jpeg, image, length)) return Fail("could not save %s", jpeg.c_str());
  if (bmpMatches) lastSnapshot = {width, height, expected, Bytes(image, image + length)};
  Say("snapshots of the picture at %u ms: %s (%u x %u, %s the decoded picture's pixels), %s (%u bytes)", ts,
      bmp.c_str(), width, height, bmpMatches ? "exactly" : "NOT", jpeg.c_str(), length);
  if (std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") != 0) {
    Say("ffmpeg is not installed: the files were not read back");
    return bmpMatches;
  }
  const Bytes bmpBack = FfmpegRows(bmp);
  const Bytes jpegBack = FfmpegRows(jpeg);
  const double psnr = Psnr(jpegBack, expected);
  Say("ffmpeg reads the BMP back %s, the JPEG at %.1f dB from it", bmpBack == expected ? "unchanged" : "CHANGED",
      psnr);
  return (bmpMatches && bmpBack == expected && psnr >= 30.0) || Fail("the snapshots are not what was shown");
}

}  // namespace

const PlaybackSnapshot& LastPlaybackSnapshot() { return lastSnapshot; }

bool PlayRecordingBack(const std::string& path, const zorv::test::H264Fixture& fixture, const std::string& folder) {
  setenv("ZORV_SOUND", "null", 0);
  setenv("ZORV_DISPLAY", "headless", 0);
  plat::HWND window = plat::CreateWindowA("playback", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 704, 576);
  Watch w;
  watched = &w;
  if (window == nullptr || ZORV_Play_InitPlayer(window, &w.player) != 0) return Fail("no window or player");
  ZORV_Play_RegOnDrawCallBack(w.player, OnDraw, 0, 0);
  ZORV_Play_RegPlayStatusMsg(w.player, OnStatus, 0, 0);
  const char* paths[] = {path.c_str()};
  uint32_t duration = 0;
  bool ok = ZORV_Play_OpenFile(w.player, paths, 1, &duration, 0) == 0 || Fail("ZORV_Play_OpenFile");

  // Normal play for a second, then double speed for half a second.
  ZORV_Play_Play(w.player);
  Wait(1000);
  const size_t normal = w.Shown();
  ZORV_Play_FastPlay(w.player, 2);
  Wait(500);
  const size_t fast = w.Shown() - normal;
  Say("played %s (%u ms) into a 704x576 window on the %s display: %zu pictures in 1 s, then %zu in 0.5 s at "
      "double speed",
      path.c_str(), duration, std::getenv("ZORV_DISPLAY"), normal, fast);
  // 25 of each are due. Pacing does not catch up on a picture that came late,
  // so a loaded machine shows a few less; normal speed would show 12 or 13 in
  // the half second.
  const bool paced = normal >= 20 && normal <= 27 && fast >= 18 && fast <= 27;
  ok = ok && (paced || Fail("the pictures came at the wrong pace"));

  // Paused: three steps forwards and two back, each showing one picture.
  ZORV_Play_Pause(w.player);
  Wait(100);
  std::vector<uint32_t> steps{w.LastShown()};
  for (int i = 0; i < 5; ++i) {
    const size_t before = w.Shown();
    (i < 3 ? ZORV_Play_FrameGO : ZORV_Play_FrameBack)(w.player);
    Wait(100);
    if (w.Shown() != before + 1) ok = Fail("a step showed %zu pictures", w.Shown() - before);
    steps.push_back(w.LastShown());
  }
  Say("paused at %u ms; steps forwards to %u, %u, %u ms; back to %u, %u ms", steps[0], steps[1], steps[2], steps[3],
      steps[4], steps[5]);
  for (int i = 1; i <= 3; ++i) ok = ok && (steps[i] == steps[i - 1] + 40 || Fail("a step forwards went astray"));
  ok = ok && (steps[5] + 40 == steps[4] || Fail("the steps backwards went astray"));

  // A seek to 60 %: playing goes on from the key frame at or before it.
  ZORV_Play_Seek(w.player, 0.6f);
  const size_t beforeSeek = w.Shown();
  ZORV_Play_Play(w.player);
  Wait(300);
  uint32_t landed = 0;
  {
    std::lock_guard<std::mutex> lock(w.m);
    if (w.shown.size() > beforeSeek) landed = w.shown[beforeSeek];
  }
  const uint32_t target = static_cast<uint32_t>(duration * 0.6f);
  Say("seek to 60 %% (%u ms): playing on from the key frame at %u ms", target, landed);
  ok = ok && (landed == target / 400 * 400 || Fail("the seek landed at %u ms", landed));

  ZORV_Play_Pause(w.player);
  Wait(100);
  ok = Snapshots(w, fixture, folder) && ok;
  ZORV_Play_Play(w.player);
  Wait(static_cast<uint32_t>(duration - target) + 500);  // to the end
  Say("%d status reports, the last %d (end of data)", w.reports.load(), w.lastStatus.load());
  ok = ok && (w.lastStatus.load() == ZORV_ERR_END || Fail("the end was not reported"));
  ZORV_Play_ReleasePlayer(w.player);
  plat::DestroyWindow(window);
  watched = nullptr;
  return ok;
}

}  // namespace demo
