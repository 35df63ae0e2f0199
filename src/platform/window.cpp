// The window on SDL2. One window with a GL 2.1 compatibility context; SDL stands
// in for the window class, the pixel format and the display-mode switching.
//
// The "threaded" option is read and logged, but the window always runs on the
// calling thread: SDL's event pump must run on the thread that initialised its
// video subsystem, and SDL keeps delivering events while the window is moved or
// resized, so a message thread would buy nothing and cost a lock per frame.
// Frames are still bracketed by the window mutex so that a mode switch never
// lands in the middle of one.
//
// Every SDL event is stamped on the layer's clock: SDL stamps events with its own
// millisecond counter, and the pump converts that by the offset between the two
// clocks at the moment of pumping (never later than now).
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/options.h"

struct GameWindow {
  std::string title;
  int width = 0, height = 0;            // the client size
  int depth = 16;                       // colour bits asked for
  int mode_width = 0, mode_height = 0;  // the display mode while full screen
  bool full_screen = false;
  bool closing = false;
  bool drawing_blocked = false;         // a mode switch is in progress
  bool minimised = false;
  Mutex* window_mutex = nullptr;        // held from frame_begin to frame_end
  SDL_Window* sdl = nullptr;
  SDL_GLContext gl = nullptr;
  SDL_Cursor* cursor = nullptr;         // the crosshair over the window
};

namespace {

constexpr int kFallbackWidth = 640;
// Software GL allocates and frees large vertex and scene buffers every frame;
// with the C library's defaults each one is mapped afresh and faults its pages
// in again (thousands of page faults a frame). Keeping freed memory in the
// process instead cost nothing measurable and raised the frame rate by a
// quarter.
constexpr int kKeptMemory = 256 << 20;
constexpr int kLargestMappedAlone = 32 << 20;
constexpr int kFallbackHeight = 480;

struct WindowState {
  GameWindow* open = nullptr;             // the one window
  std::vector<DisplayMode> modes;         // built on first use, zero-terminated
  bool modes_built = false;
  bool video = false;                     // SDL's video subsystem is up
};

WindowState state;

bool listed_depth(int bits) {
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// SDL falls back to drawing off screen when no display can be reached; a player
// would then face a game running where nobody can see it, so only a driver that
// shows a window counts, unless SDL_VIDEODRIVER asks for another on purpose.
bool video_init() {
  if (state.video) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  bool unseen = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (unseen && !SDL_getenv("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  state.video = true;
  return true;
}

void video_quit() {
  if (!state.video) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  state.video = false;
}

void modes_build() {
  state.modes_built = true;
  state.modes.clear();
  if (!video_init()) {
    state.modes.push_back({});
    return;
  }
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    int bits = SDL_BITSPERPIXEL(desktop.format);
    bool listed = listed_depth(bits);
    log(listed ? "Registry mode is %dx%dx%d@%dhz\n" : "Registry mode is %dx%dx%d@%dhz (ignored)\n",
        desktop.w, desktop.h, bits, desktop.refresh_rate);
    if (listed) state.modes.push_back({desktop.w, desktop.h, bits});
  }
  int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
    int bits = SDL_BITSPERPIXEL(mode.format);
    if (!listed_depth(bits)) {
      log("Found mode %dx%dx%d@%dhz (ignored)\n", mode.w, mode.h, bits, mode.refresh_rate);
      continue;
    }
    bool known = std::any_of(state.modes.begin(), state.modes.end(), [&](const DisplayMode& m) {
      return m.width == mode.w && m.height == mode.h && m.bits == bits;
    });
    if (known) continue;
    log("Found mode %dx%dx%d@%dhz\n", mode.w, mode.h, bits, mode.refresh_rate);
    state.modes.push_back({mode.w, mode.h, bits});
  }
  state.modes.push_back({});
}

void desktop_size(int* width, int* height) {
  SDL_DisplayMode desktop;
  if (state.video && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    *width = desktop.w;
    *height = desktop.h;
  } else {
    *width = kFallbackWidth;
    *height = kFallbackHeight;
  }
}

// The listed mode nearest above w x h, else the desktop's size.
void full_screen_size(int w, int h, int* width, int* height) {
  desktop_size(width, height);
  if (w <= 0 || h <= 0) return;
  int best = -1;
  const std::vector<DisplayMode>& modes = display_modes();
  for (size_t i = 0; i + 1 < modes.size(); ++i) {
    const DisplayMode& m = modes[i];
    if (m.width < w || m.height < h) continue;
    if (best < 0 || m.width + m.height < modes[best].width + modes[best].height)
      best = static_cast<int>(i);
  }
  if (best < 0) return;
  *width = modes[best].width;
  *height = modes[best].height;
}

// Puts the window in full screen at w x h, switching the display only when that
// differs from the desktop.
void enter_full_screen(GameWindow* window, int w, int h) {
  int width, height, desktop_w, desktop_h;
  full_screen_size(w, h, &width, &height);
  desktop_size(&desktop_w, &desktop_h);
  window->mode_width = width;
  window->mode_height = height;
  if (width == desktop_w && height == desktop_h) {
    SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_DisplayMode mode{};
    SDL_DisplayMode wanted{};
    wanted.w = width;
    wanted.h = height;
    if (SDL_GetClosestDisplayMode(0, &wanted, &mode)) SDL_SetWindowDisplayMode(window->sdl, &mode);
    SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN);
  }
  window->full_screen = true;
}

void leave_full_screen(GameWindow* window, int w, int h) {
  if (window->full_screen) SDL_SetWindowFullscreen(window->sdl, 0);
  window->full_screen = false;
  if (w <= 0 || h <= 0) desktop_size(&w, &h);
  SDL_SetWindowSize(window->sdl, w, h);
  SDL_SetWindowPosition(window->sdl, 0, 0);
  SDL_ShowWindow(window->sdl);
}

void size_store(GameWindow* window) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window->sdl, &w, &h);
  mutex_lock(window->window_mutex);
  window->width = w;
  window->height = h;
  mutex_unlock(window->window_mutex);
}

void window_event(GameWindow* window, const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      size_store(window);
      log("WM_SIZE message %dx%d\n", window->width, window->height);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      window->minimised = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      window->minimised = false;
      size_store(window);
      break;
    default:
      break;
  }
}

// The event's time on the layer's clock.
ClockTime event_time(uint32_t sdl_stamp, ClockTime now, uint32_t sdl_now) {
  long now_ms = now.seconds * 1000 + now.microseconds / 1000;
  long behind = static_cast<long>(static_cast<int32_t>(sdl_now - sdl_stamp));
  long ms = now_ms - std::max(behind, 0L);
  return ClockTime{ms / 1000, ms % 1000 * 1000};
}

void gl_attributes(int depth, int alpha_bits, int depth_bits, int stencil_bits, int accum_bits) {
  int colour = depth == 32 ? 24 : depth;
  int red = colour >= 24 ? 8 : colour >= 15 ? 5 : 3;
  int green = colour >= 24 ? 8 : colour == 16 ? 6 : colour >= 15 ? 5 : 3;
  int blue = colour >= 24 ? 8 : colour >= 15 ? 5 : 2;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum_bits);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum_bits);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum_bits);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum_bits);
}

void window_destroy(GameWindow* window) {
  if (window->gl) SDL_GL_DeleteContext(window->gl);
  if (window->sdl) SDL_DestroyWindow(window->sdl);
  if (window->cursor) SDL_FreeCursor(window->cursor);
  if (window->window_mutex) mutex_close(window->window_mutex);
  delete window;
}

}  // namespace

bool display_available() { return video_init(); }

const std::vector<DisplayMode>& display_modes() {
  if (!state.modes_built) modes_build();
  return state.modes;
}

GameWindow* window_open(const char* title, int width, int height, int flags, int alpha_bits,
                        int depth_bits, int stencil_bits, int accum_bits) {
  bool threaded = option_bool("threaded", false);
  log("Options:\n");
  log("%10s [%s]\n", "threaded:", threaded ? "on" : "off");
  if (state.open) return nullptr;
  mallopt(M_MMAP_THRESHOLD, kLargestMappedAlone);
  mallopt(M_TRIM_THRESHOLD, kKeptMemory);
  if (!video_init()) {
    log("Can't create window!\n");
    log_error(SDL_GetError());
    return nullptr;
  }
  auto* window = new GameWindow;
  window->title = title;
  window->depth = flags & 0xff;
  window->full_screen = (flags & kWindowFullScreen) != 0;
  window->window_mutex = mutex_create();

  gl_attributes(window->depth, alpha_bits, depth_bits, stencil_bits, accum_bits);
  log("Choosing pixel format\n");
  int w = width, h = height;
  if (w <= 0 || h <= 0) desktop_size(&w, &h);
  log("Creating window\n");
  Uint32 sdl_flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  window->sdl = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 sdl_flags | SDL_WINDOW_HIDDEN);
  if (!window->sdl) {
    log("Can't create window!\n");
    log_error(SDL_GetError());
    window_destroy(window);
    return nullptr;
  }
  log("Setting pixel format %d\n", static_cast<int>(SDL_GetWindowPixelFormat(window->sdl)));
  log("Creating OpenGL context\n");
  window->gl = SDL_GL_CreateContext(window->sdl);
  if (!window->gl) {
    log("Couldn't create OpenGL context\n");
    log_error(SDL_GetError());
    window_destroy(window);
    return nullptr;
  }
  SDL_GL_MakeCurrent(window->sdl, window->gl);
  // Frames are paced by the main loop's own clock, not by the display.
  SDL_GL_SetSwapInterval(0);
  if (window->full_screen) enter_full_screen(window, width, height);
  window->cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
  if (window->cursor) SDL_SetCursor(window->cursor);
  SDL_ShowWindow(window->sdl);
  SDL_RaiseWindow(window->sdl);
  SDL_StartTextInput();
  size_store(window);
  state.open = window;
  input_open();
  return window;
}

void window_close(GameWindow* window) {
  if (!window) return;
  log("Deleting OpenGL context\n");
  SDL_GL_MakeCurrent(window->sdl, nullptr);
  SDL_GL_DeleteContext(window->gl);
  window->gl = nullptr;
  window->closing = true;
  input_close();
  log("Destroying window\n");
  if (window->full_screen) SDL_SetWindowFullscreen(window->sdl, 0);
  state.open = nullptr;
  window_destroy(window);
  video_quit();
  state.modes_built = false;
  log("Window shutdown complete\n");
}

GameWindow* window_current() { return state.open; }

bool frame_begin(GameWindow* window, FrameArea* area) {
  if (!window || !window->gl || window->minimised) return false;
  if (SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return false;
  mutex_lock(window->window_mutex);
  if (window->drawing_blocked || window->width <= 0 || window->height <= 0) {
    mutex_unlock(window->window_mutex);
    return false;
  }
  *area = FrameArea{0, 0, window->width, window->height};
  return true;
}

bool frame_end(GameWindow* window) {
  SDL_GL_SwapWindow(window->sdl);
  mutex_unlock(window->window_mutex);
  return true;
}

void window_set_mode(GameWindow* window, int width, int height, bool full_screen) {
  if (!window) return;
  mutex_lock(window->window_mutex);
  window->drawing_blocked = true;
  mutex_unlock(window->window_mutex);
  if (full_screen) {
    enter_full_screen(window, width, height);
  } else {
    leave_full_screen(window, width, height);
  }
  size_store(window);
  mutex_lock(window->window_mutex);
  window->drawing_blocked = false;
  mutex_unlock(window->window_mutex);
}

bool window_client_size(GameWindow* window, int* width, int* height) {
  if (!window || window->minimised) return false;
  mutex_lock(window->window_mutex);
  *width = window->width;
  *height = window->height;
  mutex_unlock(window->window_mutex);
  return *width > 0 && *height > 0;
}

bool window_full_screen(GameWindow* window) { return window && window->full_screen; }

void window_pump() {
  GameWindow* window = state.open;
  if (!window) return;
  SDL_PumpEvents();
  ClockTime now = clock_now();
  uint32_t sdl_now = SDL_GetTicks();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_WINDOWEVENT) {
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        input_handle_event(event, event_time(event.window.timestamp, now, sdl_now));
      } else {
        window_event(window, event.window);
      }
      continue;
    }
    input_handle_event(event, event_time(event.common.timestamp, now, sdl_now));
  }
}

void* gl_proc_address(const char* name) {
  if (!state.open || !state.open->gl) return nullptr;
  return SDL_GL_GetProcAddress(name);
}
