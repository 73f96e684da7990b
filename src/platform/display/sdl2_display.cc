// The SDL2 back end: one thread owns SDL video; the desktop's monitors are
// SDL's displays, and each window of the layer is a real window that shows its
// client area as the framebuffer holds it. Other threads only queue work.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/display/display_backend.h"

namespace plat {

namespace {

// A window's pending change, filled by other threads under mutex_ and taken whole by the SDL
// thread; the flags say which parts to apply.
struct WantedWindow {
  BackendWindow view{};
  bool destroyed = false;
  bool viewChanged = false;
  bool pixelsChanged = false;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

// What the SDL thread shows for a window; the pixels are kept so an expose can upload them again.
struct ShownWindow {
  SDL_Window* window = nullptr;
  BackendWindow view{};
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

class SdlDisplay final : public DisplayBackend {
 public:
  ~SdlDisplay() override {
    {
      // stop_ is set under the lock and the loop is then woken, so it leaves, destroys its windows
      // and quits video before the join returns.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the SDL thread and waits until it knows whether SDL video opens.
  bool Start() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until Run records whether OpenVideo worked; on failure the thread has already
    // returned, so the join does not block for long.
    started_.wait(lock, [this] { return state_ != State::kStarting; });
    if (state_ == State::kRunning) return true;
    lock.unlock();
    thread_.join();
    return false;
  }

  const char* Name() const override { return "sdl2"; }
  std::vector<RECT> Monitors() override { return monitors_; }
  bool WantsPixels() const override { return true; }

  bool ClosedByUser(HWND window) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return closedByUser_.count(window) != 0;
  }

  void WindowChanged(const BackendWindow& view) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // operator[] adds an entry when none is queued, and a later call before the SDL thread takes
      // the map overwrites the view, so only the latest view is applied. requested_ counts
      // requests for Flush.
      WantedWindow& w = wanted_[view.handle];
      w.view = view;
      w.viewChanged = true;
      ++requested_;
    }
    Wake();
  }

  void WindowDestroyed(HWND window) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_[window].destroyed = true;
      // A destroyed window is no longer reported as closed by the user.
      closedByUser_.erase(window);
      ++requested_;
    }
    Wake();
  }

  void ClientPixels(HWND window, int32_t width, int32_t height, const uint32_t* pixels, size_t pitch) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      WantedWindow& w = wanted_[window];
      w.width = width;
      w.height = height;
      w.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
      for (int32_t y = 0; y < height; ++y) {
        // Copies row by row into a tight buffer; pitch is added to a uint32_t pointer, so it
        // counts pixels. With width 640 and pitch 1024, each row copies 2560 bytes and skips the
        // rest.
        std::memcpy(w.pixels.data() + static_cast<size_t>(y) * width, pixels + y * pitch, size_t(width) * 4);
      }
      w.pixelsChanged = true;
      ++requested_;
    }
    Wake();
  }

  void Flush() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until the SDL thread has applied every request made so far, giving up after two
    // seconds or once the thread is not running.
    const uint64_t target = requested_;
    done_.wait_for(lock, std::chrono::seconds(2), [&] { return shown_ >= target || state_ != State::kRunning; });
  }

 private:
  enum class State { kStarting, kRunning, kFailed };

  void Wake() {
    // Before SDL video is up, or after it has quit, no event is pushed; the loop's 100 ms wait
    // still picks the work up.
    if (!sdlReady_.load()) return;
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  }

  bool OpenVideo() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Window surfaces straight through the X server (shared memory), not through OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only display servers count; never a console or a dummy driver.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr) {
      // When no driver is chosen, X11 is used if DISPLAY is set, and Wayland otherwise.
      SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("DISPLAY") != nullptr ? "x11" : "wayland");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    // Any driver other than these two counts as a failure, and video is shut down again.
    const bool real = driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if (!real) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
    // monitors_ is filled on the SDL thread before state_ is set, so it can be read once Start
    // returns.
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0) monitors_.push_back({r.x, r.y, r.x + r.w, r.y + r.h});
    }
    return true;
  }

  void Run() {
    const bool opened = OpenVideo();
    // Set before state_ so Wake pushes events as soon as Start returns.
    sdlReady_ = opened;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = opened ? State::kRunning : State::kFailed;
    }
    started_.notify_all();
    if (!opened) return;
    for (;;) {
      SDL_Event e;
      // Waits up to 100 ms for an event, then drains all that are pending; an expose means every
      // window is uploaded again.
      if (SDL_WaitEventTimeout(&e, 100)) {
        do {
          if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) exposed_ = true;
          if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) Closed(e.window.windowID);
        } while (SDL_PollEvent(&e));
      }
      std::map<HWND, WantedWindow> work;
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
        // The swap takes all queued work and leaves wanted_ empty, so Apply runs without the lock;
        // seen records which requests this pass covers.
        work.swap(wanted_);
        seen = requested_;
      }
      for (auto& [handle, wanted] : work) Apply(handle, wanted);
      if (exposed_) {
        for (auto& [handle, shown] : shown_windows_) Upload(shown);
        exposed_ = false;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Published only after the work is applied, so a Flush waiting on target returns once that
        // work is shown.
        shown_ = seen;
      }
      done_.notify_all();
    }
    for (auto& [handle, shown] : shown_windows_) {
      if (shown.window) SDL_DestroyWindow(shown.window);
    }
    sdlReady_ = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void Apply(HWND handle, WantedWindow& wanted) {
    // operator[] makes a ShownWindow for a handle seen for the first time, even when the request
    // is a destroy.
    ShownWindow& shown = shown_windows_[handle];
    if (wanted.destroyed) {
      if (shown.window) SDL_DestroyWindow(shown.window);
      shown_windows_.erase(handle);
      return;
    }
    if (wanted.viewChanged) {
      shown.view = wanted.view;
      const RECT& c = shown.view.client;
      // SDL gets at least 1 x 1 even for an empty client area.
      const int w = std::max(1, c.right - c.left), h = std::max(1, c.bottom - c.top);
      // A window is created only when its view is visible; until then the view is just recorded.
      if (shown.window == nullptr && shown.view.visible) {
        shown.window = SDL_CreateWindow(shown.view.title.c_str(), c.left, c.top, w, h, SDL_WINDOW_SHOWN);
      } else if (shown.window != nullptr) {
        SDL_SetWindowPosition(shown.window, c.left, c.top);
        SDL_SetWindowSize(shown.window, w, h);
        if (shown.view.visible) SDL_ShowWindow(shown.window);
        else SDL_HideWindow(shown.window);
      }
    }
    if (wanted.pixelsChanged) {
      shown.width = wanted.width;
      shown.height = wanted.height;
      shown.pixels = std::move(wanted.pixels);
    }
    if (wanted.viewChanged || wanted.pixelsChanged) Upload(shown);
  }

  // The close button of a window: remembered until the layer destroys it
  // (SDL leaves the window as it is).
  void Closed(uint32_t id) {
    SDL_Window* closed = SDL_GetWindowFromID(id);
    for (auto& [handle, shown] : shown_windows_) {
      // A window id SDL no longer knows gives null, which matches no shown window.
      if (closed == nullptr || shown.window != closed) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      closedByUser_.insert(handle);
    }
  }

  static void Upload(ShownWindow& shown) {
    if (shown.window == nullptr || !shown.view.visible || shown.pixels.empty()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(shown.window);
    if (surface == nullptr) return;
    // Only the overlap of the surface and the stored pixels is copied, with a source pitch of
    // width * 4 bytes; RGB888 is the 0x00RRGGBB layout of the pixels.
    const int w = std::min(surface->w, shown.width), h = std::min(surface->h, shown.height);
    if (w > 0 && h > 0) {
      SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, shown.pixels.data(), shown.width * 4, surface->format->format,
                        surface->pixels, surface->pitch);
    }
    SDL_UpdateWindowSurface(shown.window);
  }

  std::thread thread_;
  std::atomic<bool> sdlReady_{false};
  std::vector<RECT> monitors_;  // set before Start returns

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable done_;
  State state_ = State::kStarting;
  bool stop_ = false;
  uint64_t requested_ = 0;
  uint64_t shown_ = 0;
  std::map<HWND, WantedWindow> wanted_;
  std::set<HWND> closedByUser_;

  // The SDL thread's own.
  std::map<HWND, ShownWindow> shown_windows_;
  bool exposed_ = false;
};

}  // namespace

std::unique_ptr<DisplayBackend> OpenSdlDisplay(bool) {
  // Without an X11 or Wayland display in the environment, no SDL thread is started.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return nullptr;
  auto display = std::make_unique<SdlDisplay>();
  if (!display->Start()) return nullptr;
  return display;
}

}  // namespace plat
