// The track editor's model of the height tools: the editor state, the undo ring,
// the brushes ("Raise", "Lower", "Smooth", "Smudge", the four gradient paint
// modes) and "Snap", the press and step logic and the typed commands that
// concern heights and sliders. No drawing and no window: the pointer arrives as
// the map point under it, with the window height that sizes the brush.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"

struct Terrain;

constexpr int kUndoLevels = 8;
constexpr int kBrushInterval = 32;  // steps between brush applications while pressed
constexpr int kSnapInterval = 16;   // steps between "Snap" applications
constexpr int kMaxSmoothRadius = 1024;  // vertices
constexpr int kWidgetPressed = 65536;   // `pressed` bit: the press began on a panel widget

enum EditorMode {
  kModeRaise = 0,
  kModeLower = 1,
  kModeSmooth = 2,
  kModeSmudge = 3,
  kModeSnap = 4,
  kModeGradientLinearPaint = 5,
  kModeGradientLinearAdd = 6,
  kModeGradientRadialPaint = 7,
  kModeGradientRadialAdd = 8,
  kModeGradientPlacement = 9,
  kModeGradientEdit = 10,
  kModeTimingGate = 11,
  kModeBillboards = 12,
  kModeStatues = 13,
  kModeTilemapEdit = 14,
  kModeDecals = 15,
  kModeCount = 16
};

// Index of "SubMode"'s texts.
enum SubMode { kSubModeAssign = 0, kSubModeRaiseOnly = 1, kSubModeLowerOnly = 2 };

// A point on the map, feet.
struct MapPoint {
  float x = 0, z = 0;
};

// The pointer as the tools see it.
struct EditorPointer {
  float x = 0, z = 0;       // map point under the pointer, feet
  int window_height = 480;  // pixels: the brush radius is given in pixels
  int px = 0, py = 0;       // window pixel under the pointer (y downwards), for panning
};

// A brush in feet and its amount: R, r and A.
struct Brush {
  float outer = 0;   // R: vertices at R or farther are left alone
  float inner = 0;   // r: full weight inside
  float amount = 1;  // A = 2^"Strength"
};

// A rectangle of vertices, both ends included.
struct VertexRect {
  int i0 = 0, i1 = -1, j0 = 0, j1 = -1;
};

// One term of the "Smudge" mean of a vertex: the base height `di`, `dj` vertices
// away, times `weight`.
struct SmudgeTap {
  int di, dj;
  float weight;
};

// One level of the undo ring.
struct UndoSlot {
  std::vector<float> heights;    // V x V
  std::vector<uint8_t> shading;  // V x V x 3
};

// What the renderer is told after the editor changes heights; the game connects
// these to the terrain renderer. By then the terrain record is up to date: the
// rectangle's shading relit (or the whole shading restored by undo), the ground
// textures marked and `lod_generation` bumped; the callbacks redo what the
// renderer keeps of its own. Both may be null.
struct EditorRefresh {
  void* context = nullptr;
  void (*rectangle)(void* context, int i0, int i1, int j0, int j1) = nullptr;  // vertices, both ends included
  void (*whole_grid)(void* context) = nullptr;                                  // after undo
};

// The gradient module's answer for the selected gradient at a map point (linear
// or radial profile), feet; NaN when there is nothing to paint.
using GradientValueFn = float (*)(void* context, bool radial, float x, float z);

// The editor's state; one for the process (`editor()`).
struct EditorState {
  Terrain* terrain = nullptr;
  float centre_x = 0, centre_z = 0;  // map point at the middle of the window, feet
  int mode = kModeRaise;
  int hovered = -1;                  // panel widget under the pointer (the panel's hover test)
  int pressed = 0;                   // 0 up, 1 on the map, widget + kWidgetPressed
  bool panning = false;              // the secondary button is held
  int pan_anchor_x = 0, pan_anchor_y = 0;  // pointer pixel at the last pan update
  unsigned step_count = 0;           // steps since the press on the map

  Choice sub_mode{"SubMode", {"Assign", "Raise Only", "Lower Only"}, kSubModeAssign};
  Slider zoom{"Zoom", 1, 0.125, -3, 8};
  Slider strength{"Strength", 3, 0.25, -5, 5};
  Slider focus{"Focus", 0.5, 0.03125, 0, 1};
  Slider radius{"Radius", 64, 1, 1, 128};

  std::vector<float> base_heights;   // heights at the last commit
  bool dirty = false;                // heights changed since the last commit
  std::array<UndoSlot, kUndoLevels> undo;
  int undo_next = 0;                 // slot the next commit fills
  int undo_count = 0;                // filled slots, 0..8
  MapPoint trail;                    // the "Smudge" trail point
  std::string message = "OK";

  VertexRect refreshed;              // the last rectangle handed to the renderer
  VertexRect unlit;                  // changed heights whose shading is still to be relit
  bool relight_pending = false;
  int whole_refreshes = 0;           // whole-grid refreshes so far (undo)
  EditorRefresh refresh;
  GradientValueFn gradient_value = nullptr;
  void* gradient_context = nullptr;

  // Per-application scratch, kept so that a brush allocates nothing once warm.
  std::vector<float> row_target;     // targets of one row's vertices
  std::vector<float> row_delta;      // "Smooth": change of the disc sum per step along the row
  std::vector<int> half_width;       // "Smooth": k of each row offset of the disc
  std::vector<SmudgeTap> smudge_taps[2];  // "Smudge" by the parity of i + j
  VertexRect smudge_reach[2];        // their smallest and largest di (i0, i1) and dj (j0, j1)
  int smudge_samples = 1;
};

// The editor's one state record.
EditorState& editor();

// Forgets everything, callbacks and slider values included (tests).
void editor_reset();

// Sets the renderer's refresh callbacks.
void editor_set_refresh(const EditorRefresh& refresh);

// Sets the gradient module's value callback; null leaves the gradient modes idle.
void editor_set_gradient(GradientValueFn value, void* context);

// Takes a newly loaded terrain: resets the press and the mode, sizes the base
// copy and the undo ring and fills the first undo level. False (reported, and
// no terrain taken) when the memory for the copies cannot be had.
bool sculpt_setup(Terrain* terrain);

// Frees the base copy and the undo ring and lets go of the terrain.
void sculpt_release();

// Visible height `view` in feet, feet per pixel `u`, and the brush of the sliders.
float editor_view();
float editor_feet_per_pixel(int window_height);
Brush editor_brush(int window_height);

// Pick radius `p`, feet: how near a point must be to grab a handle or point.
float editor_pick_radius();

// The map point under a window pixel (y downwards) of a W x H window.
EditorPointer editor_map_point(int px, int py, int width, int height);

// A large brush's rectangle is relit a band of rows per physics step rather than
// at once, so no frame carries the whole of it: this relights the next band.
void editor_relight_step();

// Relights whatever is still waiting (before the shading is copied or saved).
void editor_relight_flush();

// Relights a vertex rectangle of the ground and marks the ground textures that
// show it for redrawing.
void editor_region_changed(Terrain* terrain, int i0, int i1, int j0, int j1);

// Records the heights as a new undo level when they changed since the last one.
void editor_commit();

// Steps back one undo level; "No more undo levels!" when only the first is left.
void editor_undo();

// Changes the mode, committing first when it is a different one.
void editor_mode_select(int mode);

// One brush application of `mode` (0..3, 5..8) at map point (x, z). Other modes,
// and gradient modes without a gradient callback, do nothing.
void editor_brush_apply(int mode, float x, float z, const Brush& brush);

// The vertices one "Snap" at map point (x, z) with brush amount A works on, and
// its block size in vertices (when `block_size` is given).
VertexRect editor_snap_block(const Terrain& terrain, float x, float z, float amount, int* block_size = nullptr);

// One "Snap" application at map point (x, z) with brush amount A.
void editor_snap_apply(float x, float z, float amount);

// The height tools' share of an input event (the editor's own routing, panel
// and object modes included, is editor_event): a key code of the input layer
// (typed characters, below 256, come as presses only), pressed or released,
// with the pointer at that moment. True when taken; Tab never. The arrows and the pointer buttons
// are the menus' keys (`menu_keys_resolve`).
bool sculpt_event(int key, bool pressed, const EditorPointer& pointer);

// One physics step (1/128 s): pans while the secondary button is held and,
// while the primary one is held on the map, applies the mode's brush every 32nd
// step from the press ("Snap" every 16th).
void sculpt_step(const EditorPointer& pointer);
