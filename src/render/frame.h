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

// A bike the frame draws and its opacity (recorded riders fade out near the
// followed bike).
struct BikeInView {
  int slot;
  float alpha;  // above 0
};

// The bikes the frame draws, by slot: every bike but recorded riders whose
// records have run out or that stand right at the followed bike.
std::vector<BikeInView> bikes_in_view();

// The track editor's map: the ground, statues and billboards seen straight down
// with a parallel projection. The window shows map x from `left` to `right`
// and map z from `top` (the window's top row) to `bottom`; the ground's detail
// is focused on (focus_x, focus_z) with the split values scaled by
// `detail_scale`. The projection and modelview are left in map feet, so the
// caller can draw overlays at world positions.
struct MapView {
  float left = 0, right = 1, top = 0, bottom = 1;
  float focus_x = 0, focus_z = 0;
  float detail_scale = 1;
};
void frame_render_map(const MapView& view);

// The height above the ground's highest point from which the map looks down,
// feet; overlays drawn at a height between the ground and that are visible.
constexpr float kMapEyeHeight = 1000;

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

// Counts drawn in the last frame (the render statistics).
struct FrameStats {
  int ground_polygons = 0;  // fan perimeter vertices of the ground
  int model_polygons = 0;   // model triangles
  int billboards = 0;       // billboards drawn
  int decals = 0;           // tiles and decals composed into ground textures
  int texture_changes = 0;  // texture binds
  int shader_changes = 0;   // shader program changes
};
const FrameStats& frame_stats();

// The highest of each count in any frame since start or the last reset.
const FrameStats& frame_stats_max();

// Stores a frame's counts as the last frame's and raises the highest counts.
void render_stats_record(const FrameStats& counts);

// Sets the highest counts to 0 (a console command).
void render_stats_reset_maxima();

// The pictures the HUD draws, loaded by render_setup.
enum HudPicture { kHudTach = 0, kHudShifter = 1, kHudPitBoard = 2, kHudPictures = 3 };

// The texture handle of a HUD picture; 0 when it is missing or not loaded.
int hud_picture(int picture);

// Makes every GL call finish before timing it (the benchmark's breakdown).
void render_set_timing(bool on);
