/* A C application that makes its own window with the window exports and plays
 * a recorded stream file into it with a player, then checks what the screen
 * shows there: the player's snapshot of the last picture exactly, and that
 * picture as decoded before (I420, checked against ffmpeg's decode) within
 * the rounding of a studio-range conversion. Given a grab command, it also
 * runs it while the picture is shown and checks that the grab (bgr0 bytes)
 * equals what it read of the window.
 * usage: play_into_window STREAM_FILE PICTURES [GRAB_COMMAND GRAB_FILE]
 * PICTURES: the file's pictures, I420 of 176 x 144, one after the other. */
#define _POSIX_C_SOURCE 199309L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <ZORV_ViewKit.h>
#include <ZORV_Window.h>

enum { kWidth = 176, kHeight = 144, kLeft = 100, kTop = 80 };

static volatile int g_ended;

static void OnStatus(int32_t status, uint32_t position, uint32_t user1, uint32_t user2) {
  (void)position, (void)user1, (void)user2;
  if (status == ZORV_ERR_END) g_ended = 1;
}

static int Fail(const char* what, int rc) {
  fprintf(stderr, "play_into_window: %s (%d)\n", what, rc);
  return 1;
}

static void SleepMs(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

static uint32_t LoadLE32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Whether the screen shows the snapshot: a BMP of 24-bit rows, the bottom row
 * first, or the top row first when its height is negative. */
static int ShowsSnapshot(const uint32_t* screen, const uint8_t* bmp, uint32_t length) {
  int x, y, topDown;
  const uint32_t bits = length >= 54 ? LoadLE32(bmp + 10) : 0;
  const uint32_t stride = (kWidth * 3 + 3) & ~3u;
  if (length < 54 || LoadLE32(bmp + 18) != kWidth || bmp[28] != 24) return 0;
  if (LoadLE32(bmp + 22) == kHeight) topDown = 0;
  else if (LoadLE32(bmp + 22) == (uint32_t)-kHeight) topDown = 1;
  else return 0;
  if (bits + stride * kHeight > length) return 0;
  for (y = 0; y < kHeight; ++y) {
    const uint8_t* row = bmp + bits + stride * (uint32_t)(topDown ? y : kHeight - 1 - y);
    for (x = 0; x < kWidth; ++x) {
      const uint32_t want = (uint32_t)row[3 * x] | ((uint32_t)row[3 * x + 1] << 8) | ((uint32_t)row[3 * x + 2] << 16);
      if (screen[y * kWidth + x] != want) return 0;
    }
  }
  return 1;
}

static int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : (int)(v + 0.5); }

/* The largest difference of a colour channel between the screen and the I420
 * picture by the studio-range BT.601 equations. */
static int LargestDifference(const uint32_t* screen, const uint8_t* picture) {
  const uint8_t* u = picture + kWidth * kHeight;
  const uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
  int x, y, c, largest = 0;
  for (y = 0; y < kHeight; ++y) {
    for (x = 0; x < kWidth; ++x) {
      const double l = 1.164 * (picture[y * kWidth + x] - 16);
      const double cb = u[(y / 2) * (kWidth / 2) + x / 2] - 128, cr = v[(y / 2) * (kWidth / 2) + x / 2] - 128;
      const int want[3] = {Clamp(l + 2.018 * cb), Clamp(l - 0.391 * cb - 0.813 * cr), Clamp(l + 1.596 * cr)};
      for (c = 0; c < 3; ++c) {
        const int got = (int)((screen[y * kWidth + x] >> (8 * c)) & 0xFF);
        const int d = got > want[c] ? got - want[c] : want[c] - got;
        if (d > largest) largest = d;
      }
    }
  }
  return largest;
}

/* The last picture of the pictures file. */
static int LoadLastPicture(const char* path, uint8_t* picture) {
  const long size = kWidth * kHeight * 3 / 2;
  FILE* in = fopen(path, "rb");
  int ok;
  if (in == NULL) return 0;
  ok = fseek(in, -size, SEEK_END) == 0 && fread(picture, 1, (size_t)size, in) == (size_t)size;
  fclose(in);
  return ok;
}

/* Runs the grab command and compares its bgr0 bytes with the screen read. */
static int GrabMatches(const char* command, const char* file, const uint32_t* screen) {
  static uint8_t grabbed[kWidth * kHeight * 4];
  FILE* in;
  size_t got, i;
  if (system(command) != 0) return Fail("the grab command failed", -1), 0;
  if ((in = fopen(file, "rb")) == NULL) return Fail("no grab file", -1), 0;
  got = fread(grabbed, 1, sizeof grabbed, in);
  fclose(in);
  if (got != sizeof grabbed) return Fail("the grab is short", (int)got), 0;
  for (i = 0; i < (size_t)kWidth * kHeight; ++i) {
    const uint32_t pixel = (uint32_t)grabbed[4 * i] | ((uint32_t)grabbed[4 * i + 1] << 8) |
                           ((uint32_t)grabbed[4 * i + 2] << 16);
    if (pixel != screen[i]) {
      fprintf(stderr, "play_into_window: grabbed pixel %d,%d is %06x, the window read %06x\n",
              (int)(i % kWidth), (int)(i / kWidth), (unsigned)pixel, (unsigned)screen[i]);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  static uint32_t screen[kWidth * kHeight];
  static uint8_t last[kWidth * kHeight * 3 / 2];
  ZORV_HWND window = NULL;
  void* player = NULL;
  const char* path;
  uint8_t* bmp = NULL;
  uint32_t length = 0, duration = 0;
  int rc, waited, shown = 0, largest;
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage: play_into_window STREAM_FILE PICTURES [GRAB_COMMAND GRAB_FILE]\n");
    return 2;
  }
  path = argv[1];
  if (!LoadLastPicture(argv[2], last)) return Fail("no pictures", -1);

  if ((rc = ZORV_Window_Create("zorv player", kWidth, kHeight, &window)) != ZORV_OK) {
    return Fail("ZORV_Window_Create", rc);
  }
  if ((rc = ZORV_Window_Move(window, kLeft, kTop, kWidth, kHeight)) != ZORV_OK) return Fail("ZORV_Window_Move", rc);
  if ((rc = ZORV_Window_Show(window, 1)) != ZORV_OK) return Fail("ZORV_Window_Show", rc);
  if ((rc = ZORV_Window_IsClosed(window)) != 0) return Fail("ZORV_Window_IsClosed", rc);

  if ((rc = ZORV_Play_InitPlayer(window, &player)) != ZORV_OK) return Fail("ZORV_Play_InitPlayer", rc);
  if ((rc = ZORV_Play_RegPlayStatusMsg(player, OnStatus, 0, 0)) != ZORV_OK) return Fail("RegPlayStatusMsg", rc);
  if ((rc = ZORV_Play_OpenFile(player, &path, 1, &duration, 0)) != ZORV_OK) return Fail("ZORV_Play_OpenFile", rc);
  if ((rc = ZORV_Play_Play(player)) != ZORV_OK) return Fail("ZORV_Play_Play", rc);

  /* The end of the file is reported once its last picture is taken to show;
   * the screen then shows it a moment later. */
  for (waited = 0; waited < 30000 && !shown; waited += 10) {
    SleepMs(10);
    if (!g_ended) continue;
    if ((rc = ZORV_Window_ReadClient(window, screen, kWidth * kHeight)) != ZORV_OK) {
      return Fail("ZORV_Window_ReadClient", rc);
    }
    if ((rc = ZORV_Play_CaptureOnePicture(player, &bmp, &length, 0)) != ZORV_OK) {
      return Fail("ZORV_Play_CaptureOnePicture", rc);
    }
    shown = ShowsSnapshot(screen, bmp, length);
  }
  if (!g_ended) return Fail("the end of the file was never reported", -1);
  if (!shown) return Fail("the window never showed the last picture", -1);
  largest = LargestDifference(screen, last);
  if (largest > 3) return Fail("the window's picture is not the file's last picture", largest);
  printf("the window shows the last picture of %u ms (within %d of its conversion)\n", (unsigned)duration, largest);
  if (argc == 5) {
    if (!GrabMatches(argv[3], argv[4], screen)) return 1;
    printf("the screen grab equals the window\n");
  }

  if ((rc = ZORV_Play_ReleasePlayer(player)) != ZORV_OK) return Fail("ZORV_Play_ReleasePlayer", rc);
  if ((rc = ZORV_Window_Destroy(window)) != ZORV_OK) return Fail("ZORV_Window_Destroy", rc);
  if ((rc = ZORV_Window_IsClosed(window)) != ZORV_ERR_GENERAL) return Fail("a destroyed window is still one", rc);
  return 0;
}
