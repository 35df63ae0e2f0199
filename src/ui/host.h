// The game around the menus and the console: what the main loop tells them
// before they run, and what they ask of it. The main loop fills the first record
// every frame and carries out the second after each key; the menus never call
// the loop.
#pragma once

struct GameWindow;

constexpr int kHistogramBuckets = 8;  // frame lengths 1/128 s, 1/64 s, .. and longer

struct UiHost {
  double real_clock = 0;                      // seconds of frame advances since start-up
  GameWindow* window = nullptr;               // the game's window
  int frame_histogram[kHistogramBuckets] = {};  // frames counted by length
};

struct UiRequests {
  bool quit = false;             // end the game
  bool camera_aim = false;       // point the free camera at camera_yaw, camera_pitch
  float camera_yaw = 0, camera_pitch = 0;  // radians
  bool histogram_clear = false;  // start the frame histogram again
};

// What the main loop told the menus.
UiHost& ui_host();

// What the menus asked for since the main loop last took it.
UiRequests& ui_requests();
