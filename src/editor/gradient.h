// Height profiles laid along lines on the map ("gradients"): the editor's
// gradient paint modes take their target heights from the selected one, and the
// gradients are kept with the track in its "edinfo" file.
#pragma once

#include <cstdint>
#include <vector>

struct Terrain;

constexpr uint8_t kSegmentLine = 0;
constexpr uint8_t kSegmentCurve = 1;

struct GradientPoint {
  float distance;  // feet from the line's start
  float height;    // feet
};

// A height profile laid along the line from (start_x, start_z) to (end_x, end_z).
struct Gradient {
  float start_x = 0, start_z = 0;     // map feet
  float end_x = 0, end_z = 0;
  std::vector<GradientPoint> points;  // ascending distance
  std::vector<uint8_t> kinds;         // per point: the segment that begins there
};

struct GradientState {
  std::vector<Gradient> gradients;
  int selected_gradient = -1;  // -1 none
  int selected_point = -1;     // in the selected gradient, -1 none
  int handle = 0;              // placement: 1 start, 2 end; edit: 1 dragging a point
  int segment_type = 0;        // what "Segment Type" shows after picking a point
};

// The gradient list and selections.
GradientState& gradient_state();

// Empties the list (room for 16) and clears the selections.
void gradients_reset();

// The selected gradient, or nullptr.
Gradient* gradient_selected();

// A profile's height at a distance along it; 0 for an empty profile.
float gradient_profile_value(const Gradient& gradient, float distance);

// The slope the panel shows for point k: the curve's tangent there when the
// segment from k is a Curve, else that Line's slope (0 at the last point).
float gradient_point_slope(const Gradient& gradient, int k);

// The selected gradient's target height at a map point, along its line or
// (radial) around its start; 0 with none selected or an empty profile.
float gradient_value(float x, float z, bool radial);

// Appends a 50 ft gradient along +x from the map point (x, z) under the middle
// of the window, flat, and selects it.
void gradient_new(float x, float z);

// Copies the selected gradient 10 ft to the right of its line and selects the
// copy. Returns the editor's status text on failure ("No gradient selected"),
// else nullptr.
const char* gradient_copy();

// Makes the selected gradient's profile flat: (0, 0) and (length, 0), both Line.
void gradient_reset_profile();

// Rebuilds the selected gradient's profile from a heights array laid out as the
// terrain's (the editor's base heights), thinned where it runs straight.
void gradient_set_from_terrain(const Terrain& terrain, const std::vector<float>& heights);

// "Gradient Placement": a press at the map point (px, pz) with pick radius p, and
// each step while pressed.
void gradient_placement_press(float px, float pz, float p);
void gradient_placement_step(float px, float pz);

// "Gradient Edit": a press on the profile graph, and each step while pressed
// with the "Granularity" (0 for none).
void gradient_edit_press(float px, float pz, float p);
void gradient_edit_step(float px, float pz, float granularity);

// Appends the gradients of "<folder>/edinfo" (folder as "@name"), selecting the
// last one read. False when the file does not open (no gradients then).
bool edinfo_read(const char* folder);

// Writes every gradient to "<folder>/edinfo". False (reported) when it cannot be
// opened or written; the old file then stays.
bool edinfo_write(const char* folder);
