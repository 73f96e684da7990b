// libviewkit.so as an application binds it: each of its 62 player functions
// and its window functions found by its plain name in the library itself, and
// no other function exported from it (the stream file and media codec
// functions it calls stay theirs).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

const char* const kPlayerExports[] = {
    "ZORV_Play_Init", "ZORV_Play_Cleanup", "ZORV_Play_GetSdkVersion", "ZORV_Play_InitPlayer",
    "ZORV_Play_ReleasePlayer", "ZORV_Play_TKInit", "ZORV_Play_TKRelease", "ZORV_Play_InitImage",
    "ZORV_Play_ReleaseImage", "ZORV_Play_OpenFile", "ZORV_Play_CloseFile", "ZORV_Play_Play", "ZORV_Play_FastPlay",
    "ZORV_Play_FastPlayBack", "ZORV_Play_FrameBack", "ZORV_Play_FrameGO", "ZORV_Play_Pause", "ZORV_Play_Resume",
    "ZORV_Play_Stop", "ZORV_Play_Seek", "ZORV_Play_SetPlayPosition", "ZORV_Play_GetPlayPosition",
    "ZORV_Play_SetPlayLoop", "ZORV_Play_GetFileInfo", "ZORV_Play_RegPlayStatusMsg", "ZORV_Play_SetRule",
    "ZORV_Play_GetFirstRule", "ZORV_Play_GetNextRule", "ZORV_Play_GetTimeLine", "ZORV_Play_SetFastSearch",
    "ZORV_Play_InputStream", "ZORV_Play_PlayStream", "ZORV_Play_SetPlaySpeed", "ZORV_Play_SetPreCacheCount",
    "ZORV_Play_SetCacheSize", "ZORV_Play_SetCacheProperty", "ZORV_Play_ClearCache", "ZORV_Play_GetVideoFrameCount",
    "ZORV_Play_GetAudioFrameCount", "ZORV_Play_GetPlayTimeStamp", "ZORV_Play_SetVideoType",
    "ZORV_Play_SetAdjustPri", "ZORV_Play_SetAudio", "ZORV_Play_SetVolume", "ZORV_Play_GetVolume",
    "ZORV_Play_ChangeDisplayWnd", "ZORV_Play_SetPartDisplay", "ZORV_Play_SetDrawMode",
    "ZORV_Play_RegOnDrawCallBack", "ZORV_Play_RepaintWindow", "ZORV_Play_CaptureOnePicture", "ZORV_Play_TKStart",
    "ZORV_Play_TKStop", "ZORV_Play_TKRegCaptureDataCB", "ZORV_Play_TKSendToPCData", "ZORV_Play_TKSetVolume",
    "ZORV_Play_TKGetVolume", "ZORV_Play_InputImage", "ZORV_SDK_ValueToWindow_rx", "ZORV_SDK_ValueToWindow_ry",
    "ZORV_SDK_WindowToValue_rx", "ZORV_SDK_WindowToValue_ry",
};

// The window exports of C applications (ZORV_Window.h).
const char* const kWindowExports[] = {"ZORV_Window_Create",     "ZORV_Window_Move",    "ZORV_Window_Show",
                                      "ZORV_Window_IsClosed",   "ZORV_Window_ReadClient", "ZORV_Window_Destroy"};

// Where a symbol found through the library's handle lies; empty when none.
std::string DefiningObject(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  Dl_info info{};
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

bool IsViewkit(const std::string& object) { return object.find("libviewkit.so") != std::string::npos; }

TEST(ViewkitSymbols, TheSixtyTwoExportsAreFoundByTheirPlainNames) {
  ASSERT_EQ(std::size(kPlayerExports), 62u);
  setenv("ZORV_DISPLAY", "headless", 1);  // the load enumerates the display devices
  void* library = dlopen(VIEWKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kPlayerExports) EXPECT_TRUE(IsViewkit(DefiningObject(library, name))) << name;
  for (const char* name : kWindowExports) EXPECT_TRUE(IsViewkit(DefiningObject(library, name))) << name;
  // Functions the player calls in the other libraries are not its own.
  for (const char* name : {"ZORV_Read_InitReader", "ZORV_Read_GetNextFrame", "ZORV_Read_GetFirstRule",
                           "ZORV_Record_Init", "ZORV_VideoDec_Decode", "ZORV_AudioDec_Decode", "ZORV_PickMV"}) {
    EXPECT_FALSE(IsViewkit(DefiningObject(library, name))) << name;
  }
  dlclose(library);
}

TEST(ViewkitSymbols, NothingElseIsExported) {
  FILE* nm = popen("nm -D --defined-only '" VIEWKIT_LIBRARY "'", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    text.erase(text.find_last_not_of("\r\n") + 1);
    exported.insert(text.substr(text.find_last_of(' ') + 1));
  }
  ASSERT_EQ(pclose(nm), 0);
  std::set<std::string> expected(std::begin(kPlayerExports), std::end(kPlayerExports));
  expected.insert(std::begin(kWindowExports), std::end(kWindowExports));
  EXPECT_EQ(exported, expected);
}

}  // namespace
