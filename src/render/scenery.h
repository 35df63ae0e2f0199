// A track's scenery beyond ground and models: the sun's light, the sky box and
// the lens flares over the finished frame. The flag marshals (race/flaggers) are
// billboards, drawn by render/billboards.
#pragma once

#include <cstdint>

#include "assets/lighting.h"

// Light 0 as the track's sun: a directional light toward `sun_vector` with the
// sun's colour, the lighting's ambient light and light model ambient, and a local
// viewer. Needs a GL context; nothing without one.
void lighting_apply();

// The sky box faces in the lighting's order (north, east, south, west, up): four
// corners each of a cube of half-size 1 around the eye, in drawing order, seen
// counter-clockwise from inside; kSkyTexcoords are their picture coordinates,
// inset half a texel of a 64-texel picture so edges never sample the border.
extern const float kSkyCorners[kSkyFaces][4][3];
extern const float kSkyTexcoords[4][2];

// Draws the sky box around the eye for the camera matrix (row-major 3 x 3,
// columns right, up and backward), unfogged, at the farthest depth and only where
// the depth buffer still holds its cleared value; it writes no depth. Meant to
// follow the ground, which covers the rest. A face whose picture is missing is
// drawn white. The modelview is left as it was. Nothing without a GL context.
void sky_draw(const float camera[9]);

// Where a flare's light falls, from its direction in view space v (the view
// looking along -z) with view half extents tx, ty at distance 1, in a window of
// width x height pixels.
struct FlareSpot {
  bool on_screen = false;  // within the view
  float sx = 0, sy = 0;    // screen position, view units at distance 1
  bool in_window = false;  // the pixel below lies in the window
  int px = 0, py = 0;      // the pixel whose colour and depth are read back
};
FlareSpot flare_spot(const float v[3], float tx, float ty, int width, int height);

// A depth buffer value (0 near .. 1 far) as a fraction of the distance from the
// near plane (0.25 ft) to the far plane (5000 ft).
float flare_depth_fraction(float depth);

// A flare's visibility (0..1) from its spot, the colour and depth read back at
// its pixel and the view depth -vz of its light: 0 unless the light is on
// screen, the pixel is bright (every channel above 223) and nothing nearer hides
// it (a directional light needs a depth fraction of 0.4 or more, a point light
// its own); otherwise 1, fading to 0 within the last 1/32 of the view at its edges.
float flare_visibility(const FlareSpot& spot, bool directional, float vz, const uint8_t rgb[3],
                       float depth, float tx, float ty);

// Measures every flare of the lighting against the finished frame (colour and
// depth read back at its light) and draws the visible ones' elements, added
// light, over the picture. Only with "Enable Lens Flares" on; needs the
// projection of the frame and the identity modelview.
void flares_draw(const float eye[3], const float camera[9]);

// Forgets the pictures loaded for the sky and the flares (tests, track change).
void scenery_reset();
