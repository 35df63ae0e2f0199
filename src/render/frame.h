// The frame: the GL state set once at start-up, the scene drawn from a camera in
// its fixed order, the title picture, and reading the picture back.
#pragma once

#include <cstdint>
#include <vector>

// Start-up's GL state: the clear colour, face culling, pixel alignment, flat
// shading with --fugly, the fonts, and the pictures the HUD and title use.
void render_setup();

// Draws the scene from the eye (world feet) with the camera matrix (row-major
// 3 x 3, columns the camera's right, up and backward axes); `first_person_slot`
// is the slot whose rider's eyes these are, or -1.
void frame_render(const float eye[3], const float camera[9], int first_person_slot);

// Reads the picture back as 8-bit RGB, rows bottom to top; false when the memory
// cannot be had.
bool frame_read_rgb(int width, int height, std::vector<uint8_t>* pixels);

// Waits for the GL to finish the frame (--glfinish).
void render_finish();

// Frees what the renderer made for the loaded track (before it is unloaded).
void render_track_free();

// Per-frame statistics of the last frame_render, in microseconds: ground, bikes,
// and everything else (the benchmark's breakdown).
struct FrameTimes {
  long ground = 0, bikes = 0, other = 0;
};
const FrameTimes& frame_times();

// Counts drawn in the last frame.
struct FrameStats {
  int ground_polygons = 0;
  int model_polygons = 0;
  int texture_changes = 0;
  int shader_changes = 0;
};
const FrameStats& frame_stats();

// Makes every GL call finish before timing it (the benchmark's breakdown).
void render_set_timing(bool on);
