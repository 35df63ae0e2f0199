// Cost of one application of each height tool of the editor on a 1025 x 1025
// ground (spacing 1 ft), at brush radii R of 16, 256 and 1024 vertices (the last
// covers the whole ground from its middle), with "Strength" 3 (A = 8) unless the
// row says otherwise. Each application is measured against a fresh commit, so it
// does its full work. "brush" is the application with no shading to relight;
// "relight" is the processor's shading recomputation that the application's
// frame carries (the whole rectangle, or for a large one the bands of two
// physics steps, the rest following in later steps); "total" is both, and the
// last column says whether that fits one 60 fps frame (16.7 ms). Medians.
//
//   build/editor [RUNS_SCALE]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/sculpt.h"
#include "track/ground_grid.h"
#include "track/terrain.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSizeLog2 = 9;  // 512 tiles: 1025 vertices a side
constexpr double kFrameMs = 1000.0 / 60;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rolling ground with some roughness, so every tool has work to do.
void ground_make(Terrain* t) {
  t->size_log2 = kSizeLog2;
  t->tiles_per_side = 1 << kSizeLog2;
  t->vertices_per_side = 2 * t->tiles_per_side + 1;
  t->spacing = 1;
  t->tile_size = 2;
  t->world_size = static_cast<float>(t->vertices_per_side - 1);
  const int v = t->vertices_per_side;
  t->heights.resize(static_cast<size_t>(v) * v);
  unsigned noise = 12345;
  for (int j = 0; j < v; ++j)
    for (int i = 0; i < v; ++i) {
      noise = noise * 1103515245u + 12345u;
      float rough = static_cast<float>((noise >> 16) & 1023) / 1023.0f - 0.5f;
      t->heights[static_cast<size_t>(j) * v + i] =
          20 * std::sin(i * 0.013f) * std::cos(j * 0.021f) + 3 * std::sin((i + j) * 0.11f) + rough;
    }
  t->min_height = *std::min_element(t->heights.begin(), t->heights.end());
  t->max_height = *std::max_element(t->heights.begin(), t->heights.end());
}

float ramp_gradient(void*, bool radial, float x, float z) {
  return radial ? 0.02f * std::sqrt(x * x + z * z) : 0.01f * x + 5;
}

struct Tool {
  const char* name;
  int mode;  // kModeSnap for "Snap"
  float amount;
};

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  Terrain ground;
  ground_make(&ground);
  editor_reset();
  editor_set_gradient(ramp_gradient, nullptr);
  sculpt_setup(&ground);
  const int v = ground.vertices_per_side;
  const float cx = 512.3f, cz = 511.6f;

  // Shading to relight, kept aside so the brush timings leave it out.
  std::vector<uint8_t> shading(static_cast<size_t>(v) * v * 3, 100);

  const Tool tools[] = {{"Raise", kModeRaise, 8},
                        {"Lower", kModeLower, 8},
                        {"Smooth", kModeSmooth, 8},
                        {"Smooth A=32", kModeSmooth, 32},
                        {"Smudge", kModeSmudge, 8},
                        {"Snap", kModeSnap, 8},
                        {"Snap A=32", kModeSnap, 32},
                        {"Gradient Linear Paint", kModeGradientLinearPaint, 8},
                        {"Gradient Radial Add", kModeGradientRadialAdd, 8}};
  const int radii[] = {16, 256, 1024};

  std::printf("%-22s %6s %10s %10s %10s  %s\n", "tool", "R", "brush ms", "relight ms", "total ms",
              "within 60 fps frame");
  for (const Tool& tool : tools) {
    for (int radius : radii) {
      if (tool.mode == kModeSnap && radius != radii[0]) continue;  // Snap has no radius
      int runs = (radius <= 16 ? 101 : radius <= 256 ? 21 : 7) * scale;
      std::vector<double> brush, relight;
      for (int run = 0; run < runs; ++run) {
        ground.shading.clear();
        editor().trail = {cx + 2, cz + 1};
        Brush b{radius * ground.spacing, radius * ground.spacing * 0.5f, tool.amount};
        Clock::time_point start = Clock::now();
        if (tool.mode == kModeSnap)
          editor_snap_apply(cx, cz, tool.amount);
        else
          editor_brush_apply(tool.mode, cx, cz, b);
        brush.push_back(ms_since(start));

        // The relighting the application's frame carries: the whole rectangle,
        // or for a large one the bands of the frame's two steps (at 60 frames a
        // second a frame runs about two 1/128 s steps); the rest follows later.
        ground.shading.swap(shading);
        const VertexRect& r = editor().refreshed;
        start = Clock::now();
        if (editor().relight_pending) {
          editor_relight_step();
          editor_relight_step();
        } else {
          editor_region_changed(&ground, r.i0, r.i1, r.j0, r.j1);
        }
        relight.push_back(ms_since(start));
        editor_relight_flush();
        ground.shading.swap(shading);
        // A fresh level, so the next application measures against new heights.
        editor_commit();
      }
      double brush_ms = median(brush), relight_ms = median(relight), total = brush_ms + relight_ms;
      std::printf("%-22s %6d %10.3f %10.3f %10.3f  %s\n", tool.name, radius, brush_ms, relight_ms, total,
                  total <= kFrameMs ? "yes" : "no");
    }
  }
  sculpt_release();
  return 0;
}
