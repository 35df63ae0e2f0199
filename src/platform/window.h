// The game's one window with its OpenGL context, on SDL2: opening in windowed or
// full-screen display, the display-mode list, frames bracketed so that nothing is
// drawn while the window is hidden or changing, and the event pump that turns
// window messages into input events.
#pragma once

#include <vector>

struct GameWindow;

constexpr int kWindowFullScreen = 512;  // flag bit: full screen; the low byte is the colour depth

struct DisplayMode {
  int width = 0, height = 0, bits = 0;
};

// The drawable part of the window for one frame.
struct FrameArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// Opens the window with its GL context current on the calling thread and the input
// devices found; nullptr (logged) when it cannot, for example without a display.
GameWindow* window_open(const char* title, int width, int height, int flags, int alpha_bits,
                        int depth_bits, int stencil_bits, int accum_bits);

// Closes the input devices, the context and the window.
void window_close(GameWindow* window);

// The drawable size when a frame may be drawn now, false when not (minimised,
// no context, or a mode switch in progress). A true result holds the window
// until frame_end.
bool frame_begin(GameWindow* window, FrameArea* area);

// Swaps the buffers and ends the frame; false when the swap failed.
bool frame_end(GameWindow* window);

// Switches between windowed (a w x h client area, the desktop's size for 0) and
// full-screen display (the listed mode nearest w x h).
void window_set_mode(GameWindow* window, int width, int height, bool full_screen);

// The display modes, built on first use; the list ends with an all-zero entry.
const std::vector<DisplayMode>& display_modes();

// The window open now, or nullptr.
GameWindow* window_current();

// The client size now; false without a window or while minimised.
bool window_client_size(GameWindow* window, int* width, int* height);

// True while the window shows full screen.
bool window_full_screen(GameWindow* window);

// Handles every pending window message, turning it into input events. Called by
// the input layer before it takes events; does nothing without a window.
void window_pump();

// The address of a GL entry point by name, or nullptr (no context, or unknown).
void* gl_proc_address(const char* name);

// True when the video system can reach a display at all.
bool display_available();
