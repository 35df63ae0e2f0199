// The main loop: one picture per frame, then as many fixed steps as real time
// asks for, each applying the input events that happened during it.
#pragma once

#include "ui/host.h"

struct GameWindow;

enum ViewMode { kViewFirstPerson = 0, kViewEditor = 2, kViewChase = 3, kViewFreeCamera = 4,
                kViewNoTrack = 5 };

constexpr double kMaxFrameAdvance = 0.125;  // seconds: 16 steps
constexpr int kWarpSteps = 100;

// Runs frames until the quit request or a failed buffer swap.
void main_loop(GameWindow* window);

// Initial values of the loop's state (start-up step 1, tests).
void main_loop_reset();

// Binds each control table entry and each command to its key code or axis handle
// (after the window has opened); closes what an earlier call opened.
void bindings_resolve();

// Closes every axis the bindings and the pointer opened (shutdown).
void bindings_close();

// The view after `mode` when Tab is typed (with or without the editor).
int view_mode_next(int mode, bool editor);

// The view mode corrected for the situation at the top of a frame.
int view_mode_correct(int mode, bool track_loaded, bool has_bike, bool local);

// The frame-rate options as they act now: --lock-fps and --warp pace offline
// rides only; online the server's clock paces the race.
struct FramePacing {
  double lock_fps = 0;  // frames per second; 0: not locked
  bool warp = false;
};
FramePacing frame_pacing(double lock_fps, bool warp, bool online);

// Whether the rider keys may follow another rider: when the followed bike is
// not ours, in spy mode, or online while we have no gate in the race.
bool rider_switch_allowed(bool followed_local, bool spy, bool online_without_gate);

// The frame advance (seconds) of a frame that took `elapsed` seconds, after any
// sleep: exactly 1/F with a locked rate F, 100 steps in warp mode, else the
// elapsed time capped at kMaxFrameAdvance.
double frame_advance_of(double elapsed, double lock_fps, bool warp);

// The frame-time histogram bucket of an elapsed time (seconds).
int frame_bucket(double elapsed);

// The standings place after moving `direction` (-1 up, +1 down) from the slot's
// place, clamped to the first and last; the last place when the slot is not placed.
int standings_neighbour(int slot, int direction);

// The number the next screenshot takes, after the highest found in the file list.
int screenshot_first_number();
