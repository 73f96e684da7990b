/*
 * Drives one player of the player library through a recording and checks what it shows against the
 * recording's picture and key time stamps. Playback::Run opens a window and a player, hooks a
 * ShownPictures watcher and the status callback, then runs the phases in a fixed order: normal and
 * fast play, steps, key frames backwards, a seek, snapshots, then play to the end. Each phase
 * starts from the position the previous one left, and the first phase that fails stops the chain
 * with its reason kept. The destructor releases everything and counts shown time stamps the
 * recording lacks, which PlayBack turns into an error. PlayWhole plays a file once to its end with
 * the same watcher and status hook.
 */
#include "playback_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>

#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "ZORV_ViewKit.h"
#include "jpeg_picture.h"
#include "platform/display/window.h"
#include "picture_compare.h"
#include "platform/win32/waitable.h"
#include "shown_pictures.h"
#include "zorv_frame_walk.h"

namespace road {

namespace {

using Bytes = std::vector<uint8_t>;

// The picture of the recording stamped ts, decoded from its key picture on,
// as blue, green, red rows.
Bytes DecodedRows(const std::string& path, uint32_t ts, uint32_t* width, uint32_t* height) {
  // Every video frame is decoded from the start of the file, so the decoder already holds the
  // earlier pictures the wanted one depends on. Only the frame whose header time stamp equals ts
  // is converted to rows. A decode failure or no match leaves the result empty, and width and
  // height are then not set here.
  void* reader = nullptr;
  void* decoder = nullptr;
  Bytes rows;
  const char* paths[] = {path.c_str()};
  ZORV_FILE_INFO info{};
  if (ZORV_Read_InitReader(&reader, 0) == 0 && ZORV_VideoDec_Init(&decoder) == 0 &&
      ZORV_Read_OpenFile(reader, paths, 1, &info) == 0) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    ZORV_VIDEO_PICTURE p{};
    ZORV_FRAME_HEADER header{};
    while (ZORV_Read_GetNextFrame(reader, &frame, &size, &ms) == 0) {
      if (!zorv::LoadFrameHeader(frame, size, header)) continue;
      if (header.kind != ZORV_KIND_VIDEO_KEY && header.kind != ZORV_KIND_VIDEO_NONKEY) continue;
      if (ZORV_VideoDec_Decode(decoder, frame, static_cast<int32_t>(size), &p) != 0) break;
      if (header.timeStamp != ts) continue;
      rows = PictureBgrRows(p, width, height);
      break;
    }
  }
  ZORV_VideoDec_Release(decoder);
  ZORV_Read_ReleaseReader(reader);
  return rows;
}

// A JPEG file image read back by the JPEG library as blue, green, red rows.
Bytes JpegRows(const Bytes& jpeg) {
  Bytes rows;
  JpegPictureRecord r{};
  // Two reads: the first takes only the header to learn width and height, and the second fills a
  // buffer of 3 bytes per pixel sized from them. A failed second read empties the result, so
  // callers get either a whole picture or none.
  if (JpegInitProperties(&r) == JPEG_OK) {
    r.jpegBuffer = const_cast<uint8_t*>(jpeg.data());
    r.jpegSize = static_cast<uint32_t>(jpeg.size());
    if (JpegReadImage(&r, JPEG_READ_PARAMS_FROM_MEMORY) == JPEG_OK) {
      rows.resize(size_t{r.jpegWidth} * r.jpegHeight * 3);
      r.pixels = rows.data();
      r.pixelWidth = r.jpegWidth;
      r.pixelHeight = r.jpegHeight;
      if (JpegReadImage(&r, JPEG_READ_WHOLE_IMAGE_FROM_MEMORY) != JPEG_OK) rows.clear();
    }
  }
  JpegFreeProperties(&r);
  return rows;
}

// Holds the latest status any player reported; every player in this file registers the same
// callback, so each run resets it to 0 before registering.
std::atomic<int32_t> g_lastStatus{0};
void OnStatus(int32_t status, uint32_t, uint32_t, uint32_t) { g_lastStatus.store(status); }

class Playback {
 public:
  // Keeps references to the caller's recording, folder, findings and error, so those must outlive
  // the object.
  Playback(const StreamRecording& s, const std::string& folder, PlaybackFindings* found, std::string* error)
      : s_(s), folder_(folder), found_(*found), error_(*error) {}

  bool Run() {
    window_ = plat::CreateWindowA("playback", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 352, 288);
    if (window_ == nullptr || ZORV_Play_InitPlayer(window_, &player_) != 0) return Fail("no window or player");
    shown_.Watch(player_);
    g_lastStatus.store(0);
    ZORV_Play_RegPlayStatusMsg(player_, OnStatus, 0, 0);
    const char* paths[] = {s_.path.c_str()};
    if (ZORV_Play_OpenFile(player_, paths, 1, &found_.durationMs, 0) != 0) return Fail("ZORV_Play_OpenFile");
    // The && chain stops at the first phase that fails; the phases run in this order because each
    // one starts from where the previous one left the player.
    return PlayAndFast() && Steps() && Backwards() && Seek() && Snapshots() && ToTheEnd();
  }

  // Watching stops before the player is released, so no drawing callback arrives afterwards. The
  // unknown-picture count is taken here, after Run, whichever phase Run ended in.
  ~Playback() {
    shown_.Stop();
    ZORV_Play_ReleasePlayer(player_);
    if (window_) plat::DestroyWindow(window_);
    for (uint32_t ts : shown_.All()) found_.unknownPictures += !Recorded(ts);
  }

 private:
  bool Fail(const std::string& why) {
    // Only the first reason is kept, so a later failure cannot overwrite the one that stopped the
    // run.
    if (error_.empty()) error_ = s_.path + ": " + why;
    return false;
  }
  bool Recorded(uint32_t ts) const {
    return std::binary_search(s_.pictureTimes.begin(), s_.pictureTimes.end(), ts);
  }
  bool IsKey(uint32_t ts) const { return std::binary_search(s_.keyTimes.begin(), s_.keyTimes.end(), ts); }
  // The recorded picture n places from ts (within the recording).
  uint32_t Neighbour(uint32_t ts, int n) const {
    // Takes the position of the first time at or after ts, moves it n places and clamps it to the
    // ends. With times {0, 40, 80}, Neighbour(40, -1) gives 0 and Neighbour(40, 5) gives 80.
    auto it = std::lower_bound(s_.pictureTimes.begin(), s_.pictureTimes.end(), ts);
    const ptrdiff_t i = std::clamp<ptrdiff_t>(it - s_.pictureTimes.begin() + n, 0,
                                              static_cast<ptrdiff_t>(s_.pictureTimes.size()) - 1);
    return s_.pictureTimes[static_cast<size_t>(i)];
  }

  // A second of normal play: 25 pictures; half a second at double speed: 25.
  bool PlayAndFast() {
    ZORV_Play_Play(player_);
    plat::Sleep(1000);
    found_.normalShown = shown_.Count();
    ZORV_Play_FastPlay(player_, 2);
    plat::Sleep(500);
    // Counts only what was shown after the first second, which is the half second at double speed.
    found_.fastShown = shown_.Count() - found_.normalShown;
    // Both intervals must show 20 to 27 pictures, around the 25 expected.
    auto near = [](size_t n) { return n >= 20 && n <= 27; };
    return (near(found_.normalShown) && near(found_.fastShown)) || Fail("the pictures came at the wrong pace");
  }

  // Key frames backwards for two seconds: the frames still queued from
  // forward play come first (at most the two the read thread keeps), then
  // every key picture before them, one after the other, down to the first,
  // where reading reports the start.
  bool Backwards() {
    const size_t from = shown_.Count();
    ZORV_Play_FastPlayBack(player_);
    plat::Sleep(2000);
    found_.backwards = shown_.Since(from);
    const std::vector<uint32_t>& b = found_.backwards;
    // i skips at most two leading non-key pictures; if the third is still not a key picture, find
    // returns the end and the loop below fails.
    size_t i = 0;
    while (i < b.size() && i < 2 && !IsKey(b[i])) ++i;
    if (i == b.size()) return Fail("no key pictures backwards");
    // Each following picture must be the key before the previous one, walking keyTimes downwards.
    // Reaching the first key stops the walk, and anything shown after it fails the check below.
    auto key = std::find(s_.keyTimes.begin(), s_.keyTimes.end(), b[i]);
    for (; i < b.size(); ++i, --key) {
      if (key == s_.keyTimes.end() || *key != b[i]) return Fail("a picture backwards that is not the key picture before");
      if (key == s_.keyTimes.begin()) break;
    }
    if (i + 1 != b.size()) return Fail("pictures after the first key picture, playing backwards");
    // The start has to be the latest status reported when the two seconds are over.
    return g_lastStatus.load() == ZORV_ERR_START || Fail("the start was not reported");
  }

  // Paused: three steps forwards and two back, each one recorded picture on.
  bool Steps() {
    ZORV_Play_Pause(player_);
    plat::Sleep(100);
    found_.steps = {shown_.Last()};
    for (int i = 0; i < 5; ++i) {
      const size_t before = shown_.Count();
      (i < 3 ? ZORV_Play_FrameGO : ZORV_Play_FrameBack)(player_);
      // The step's picture, and time for any more it would wrongly show.
      for (int waited = 0; shown_.Count() == before && waited < 2000; waited += 10) plat::Sleep(10);
      // The loop above polls up to 2000 ms in 10 ms steps for a picture; the extra 100 ms lets a
      // second, wrong picture show up before the count is checked.
      plat::Sleep(100);
      if (shown_.Count() != before + 1) return Fail("a step showed no picture or more than one");
      found_.steps.push_back(shown_.Last());
    }
    // t[0] is the picture paused on. t[1] to t[3] must each be the next recorded picture, and t[4]
    // and t[5] each the previous one.
    const std::vector<uint32_t>& t = found_.steps;
    for (int i = 1; i <= 3; ++i) {
      if (t[i] != Neighbour(t[i - 1], 1)) return Fail("a step forwards went astray");
    }
    return (t[4] == Neighbour(t[3], -1) && t[5] == Neighbour(t[4], -1)) || Fail("a step back went astray");
  }

  // A seek to 60 %: playing goes on from the latest key picture at or before it.
  bool Seek() {
    ZORV_Play_Seek(player_, 0.6f);
    const size_t before = shown_.Count();
    ZORV_Play_Play(player_);
    plat::Sleep(300);
    const std::vector<uint32_t> after = shown_.Since(before);
    // The target is 60 % of the duration past the first time stamp: with firstMs 1000 and a
    // duration of 10000 ms it is 7000.
    found_.seekTarget = s_.firstMs + static_cast<uint32_t>(static_cast<float>(found_.durationMs) * 0.6f);
    // This is 0 when nothing was shown in the 300 ms.
    found_.seekLanded = after.empty() ? 0 : after.front();
    // upper_bound finds the first key after the target, so the one before it is the latest key at
    // or before it. Keys {0, 2000, 4000} and a target of 4800 give 4000; when no key is that
    // early, the first time stamp is expected.
    auto key = std::upper_bound(s_.keyTimes.begin(), s_.keyTimes.end(), found_.seekTarget);
    const uint32_t expected = key == s_.keyTimes.begin() ? s_.firstMs : *(key - 1);
    return found_.seekLanded == expected || Fail("the seek landed at another picture");
  }

  // Snapshots of the picture shown, paused: the BMP its pixels exactly, the
  // JPEG close to them; both saved and read back.
  bool Snapshots() {
    ZORV_Play_Pause(player_);
    plat::Sleep(100);
    uint32_t ts = 0;
    // The time stamp the player is paused on selects the picture that DecodedRows decodes from the
    // file on its own.
    ZORV_Play_GetPlayTimeStamp(player_, &ts);
    uint32_t width = 0, height = 0;
    const Bytes expected = DecodedRows(s_.path, ts, &width, &height);
    uint8_t* image = nullptr;
    uint32_t length = 0;
    if (expected.empty() || ZORV_Play_CaptureOnePicture(player_, &image, &length, 0) != 0) {
      return Fail("no BMP snapshot");
    }
    found_.bmpPath = folder_ + "/snapshot.bmp";
    if (!SaveFile(found_.bmpPath, image, length)) return Fail("the BMP was not saved");
    if (ZORV_Play_CaptureOnePicture(player_, &image, &length, 1) != 0) return Fail("no JPEG snapshot");
    found_.jpegPath = folder_ + "/snapshot.jpg";
    if (!SaveFile(found_.jpegPath, image, length)) return Fail("the JPEG was not saved");
    const Bytes bmp = FileBytes(found_.bmpPath);
    // The BMP must be exactly 54 bytes longer than the decoded rows and equal to them after its
    // first 54 bytes. The JPEG below only needs a PSNR of at least 30 against the same rows.
    found_.bmpExact = bmp.size() == 54 + expected.size() && std::equal(expected.begin(), expected.end(), bmp.begin() + 54);
    const Bytes jpeg = FileBytes(found_.jpegPath);
    found_.jpegPsnr = Psnr(JpegRows(jpeg), expected);
    return (found_.bmpExact && found_.jpegPsnr >= 30) || Fail("the snapshots are not the picture shown");
  }

  bool ToTheEnd() {
    ZORV_Play_Play(player_);
    // min keeps the unsigned subtraction from wrapping when the last shown stamp is past lastMs.
    // With lastMs 10000 and 7500 shown last, the wait is 3500 ms plus a second.
    const uint32_t left = s_.lastMs - std::min(s_.lastMs, shown_.Last());
    plat::Sleep(left + 1000);
    found_.lastStatus = g_lastStatus.load();
    return found_.lastStatus == ZORV_ERR_END || Fail("the end was not reported");
  }

  static Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  const StreamRecording& s_;
  const std::string& folder_;
  PlaybackFindings& found_;
  std::string& error_;
  plat::HWND window_ = nullptr;
  void* player_ = nullptr;
  ShownPictures shown_;
};

}  // namespace

// Resets played before anything else. If the open fails, the watcher, player and window are still
// released, and false is returned with the error set.
bool PlayWhole(const std::string& name, uint8_t kind, int width, int height, WholePlay* played, std::string* error) {
  *played = WholePlay{};
  plat::HWND window = plat::CreateWindowA("playback", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, width, height);
  void* player = nullptr;
  if (window == nullptr || ZORV_Play_InitPlayer(window, &player) != 0) {
    *error = "no window or player";
    if (window) plat::DestroyWindow(window);
    return false;
  }
  ShownPictures shown;
  shown.Watch(player);
  g_lastStatus.store(0);
  ZORV_Play_RegPlayStatusMsg(player, OnStatus, 0, 0);
  const char* names[] = {name.c_str()};
  bool ok = ZORV_Play_OpenFile(player, names, 1, &played->durationMs, kind) == 0;
  if (!ok) *error = name + ": ZORV_Play_OpenFile failed";
  if (ok) {
    // The loop below polls every 100 ms until the end is reported or the duration plus 5000 ms has
    // passed, so a 10000 ms file waits at most 15000 ms.
    ZORV_Play_Play(player);
    // To the end, and a second for the last pictures to be shown.
    for (int waited = 0; g_lastStatus.load() != ZORV_ERR_END && waited < int(played->durationMs) + 5000; waited += 100) {
      plat::Sleep(100);
    }
    plat::Sleep(1000);
  }
  shown.Stop();
  // Watching stopped on the line above, so the list read here is final.
  played->shown = shown.All();
  played->lastStatus = g_lastStatus.load();
  ZORV_Play_ReleasePlayer(player);
  plat::DestroyWindow(window);
  return ok;
}

bool PlayBack(const StreamRecording& s, const std::string& folder, PlaybackFindings* found, std::string* error) {
  *found = PlaybackFindings{};
  error->clear();
  bool ok;
  {
    // The inner scope runs Playback's destructor, which counts the unknown pictures, before the
    // check below. A failed Run keeps its own error; the unknown-picture error is set only after a
    // successful Run.
    Playback playback(s, folder, found, error);
    ok = playback.Run();
  }
  if (ok && found->unknownPictures != 0) {
    *error = s.path + ": pictures shown that the recording does not have";
    ok = false;
  }
  return ok;
}

}  // namespace road
