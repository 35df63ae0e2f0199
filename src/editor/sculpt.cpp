// The editor's height tools.
//
// Every tool measures its change against `base_heights`, the heights at the last
// commit, and writes a vertex only when that change grows: holding a brush on
// one spot shapes the ground once per stroke, and dragging it back over its own
// work leaves that work alone. A commit copies the heights into the base and
// into the next slot of an eight-level ring (with the shading), so the newest
// slot always equals the base and undo steps back to the slot before it.
//
// Map points are in feet; vertex (i, j) lies at (i x spacing, j x spacing). A
// brush visits its bounding rectangle row by row but only the vertices nearer
// than R, fills one row of targets by the mode, then blends each target in with
// the brush weight. "Smooth" carries its disc sum along the row, so each step
// costs one column of the disc (its 2n - 1 row offsets) however wide the disc.
//
// The renderer learns of every change through the refresh callbacks; the
// shading of the changed rectangle is relit here, on the processor, and the
// ground textures and level-of-detail data are marked stale.

#include "editor/sculpt.h"

#include <emmintrin.h>  // SSE2: four columns of "Smooth" at once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include "core/messages.h"
#include "render/ground_marks.h"
#include "render/ground_view.h"
#include "track/ground_grid.h"
#include "track/terrain.h"
#include "ui/menu.h"

namespace {

constexpr int kMaxSnapLevel = 20;         // block of 2^20 vertices: beyond any ground
constexpr int kMaxSmudgeSamples = 2048;   // A of 1024 vertex steps
const int kDigitModes[9] = {kModeSmooth, kModeSnap, kModeGradientLinearPaint,
                            kModeGradientLinearAdd, kModeGradientRadialPaint,
                            kModeGradientRadialAdd, kModeGradientPlacement,
                            kModeGradientEdit, kModeTimingGate};

EditorState state;

bool is_key(int key, int code) { return code != 0 && key == code; }

bool is_brush_mode(int mode) {
  return (mode >= kModeRaise && mode <= kModeSmudge) ||
         (mode >= kModeGradientLinearPaint && mode <= kModeGradientRadialAdd);
}

bool is_gradient_mode(int mode) {
  return mode >= kModeGradientLinearPaint && mode <= kModeGradientRadialAdd;
}

// A vertex index from a whole number of vertex steps, clamped into 0..last
// (NaN to 0), so nothing out of range is ever converted.
int clamp_index(float whole, int last) {
  if (!(whole > 0)) return 0;
  if (whole >= static_cast<float>(last)) return last;
  return static_cast<int>(whole);
}

size_t vertex_count(const Terrain& t) {
  return static_cast<size_t>(t.vertices_per_side) * t.vertices_per_side;
}

bool terrain_ready(const Terrain* t) {
  return t && t->vertices_per_side > 0 && t->spacing > 0 && t->heights.size() == vertex_count(*t) &&
         state.base_heights.size() == t->heights.size();
}

// Rule of every height write: a locked terrain keeps its heights; otherwise
// the ground is marked modified and its height range grows to hold the value.
void height_write(Terrain* t, size_t k, float height) {
  if (t->erosion_locked) return;
  t->heights_changed = 1;
  t->max_height = std::max(t->max_height, height);
  t->min_height = std::min(t->min_height, height);
  t->heights[k] = height;
}

constexpr long kDeferredRelight = 1 << 17;  // vertices: larger rectangles are relit in bands
constexpr int kRelightBand = 64;            // rows relit per step

void refresh_rectangle(Terrain* t, const VertexRect& rect) {
  state.refreshed = rect;
  long vertices = static_cast<long>(rect.i1 - rect.i0 + 1) * (rect.j1 - rect.j0 + 1);
  if (vertices >= kDeferredRelight || state.relight_pending) {
    VertexRect& u = state.unlit;
    u = state.relight_pending ? VertexRect{std::min(u.i0, rect.i0), std::max(u.i1, rect.i1),
                                           std::min(u.j0, rect.j0), std::max(u.j1, rect.j1)}
                              : rect;
    state.relight_pending = true;
  } else {
    editor_region_changed(t, rect.i0, rect.i1, rect.j0, rect.j1);
  }
  ++ground_view_of(*t)->lod_generation;
  if (state.refresh.rectangle) state.refresh.rectangle(state.refresh.context, rect.i0, rect.i1, rect.j0, rect.j1);
}

void refresh_whole_grid(Terrain* t) {
  int last = t->vertices_per_side - 1;
  state.refreshed = {0, last, 0, last};
  ++state.whole_refreshes;
  GroundView* view = ground_view_of(*t);
  ground_mark_region(*t, view, 0, last, 0, last);
  ++view->lod_generation;
  if (state.refresh.whole_grid) state.refresh.whole_grid(state.refresh.context);
}

// What every height tool does once it has written.
void heights_touched(Terrain* t, const VertexRect& rect) {
  state.dirty = true;
  state.message = "Update needed!";
  refresh_rectangle(t, rect);
  ++t->edit_count;
}

// "Smooth"'s disc: half width k of row offset dj (index dj + n - 1) and the number
// of samples.
int smooth_disc(float amount) {
  float rounded = std::floor(amount + 0.5f);
  int n = rounded >= kMaxSmoothRadius ? kMaxSmoothRadius : rounded >= 1 ? static_cast<int>(rounded) : 1;
  state.half_width.resize(static_cast<size_t>(2 * n - 1));
  int samples = 0;
  for (int dj = -(n - 1); dj <= n - 1; ++dj) {
    int k = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n * n - dj * dj)) + 0.5));
    state.half_width[static_cast<size_t>(dj + n - 1)] = k;
    samples += 2 * k + 1;
  }
  return samples;
}

// Adds right[m] - left[m] into delta[m]: the inner loop of "Smooth", four
// lanes at a time (the same operations as one at a time, so the same sums).
void add_differences(float* __restrict delta, const float* __restrict right,
                     const float* __restrict left, int count) {
  int m = 0;
  for (; m + 4 <= count; m += 4) {
    __m128 difference = _mm_sub_ps(_mm_loadu_ps(right + m), _mm_loadu_ps(left + m));
    _mm_storeu_ps(delta + m, _mm_add_ps(_mm_loadu_ps(delta + m), difference));
  }
  for (; m < count; ++m) delta[m] += right[m] - left[m];
}

// Sum of row[clamp(lo)] .. row[clamp(hi)], coordinates clamped into 0..last.
// Four running sums, so the additions do not wait on each other.
double span_sum(const float* row, int lo, int hi, int last) {
  double edges = std::max(0, std::min(hi, -1) - lo + 1) * static_cast<double>(row[0]) +
                 std::max(0, hi - std::max(lo, last + 1) + 1) * static_cast<double>(row[last]);
  int m = std::max(lo, 0), end = std::min(hi, last) + 1;
  float part[4] = {0, 0, 0, 0};
  for (; m + 4 <= end; m += 4)
    for (int q = 0; q < 4; ++q) part[q] += row[m + q];
  for (; m < end; ++m) part[0] += row[m];
  return edges + (static_cast<double>(part[0]) + part[1]) + (static_cast<double>(part[2]) + part[3]);
}

// Targets of "Smooth" for vertices a..b of row j: the disc means of the base.
void smooth_row(const Terrain& t, int j, int a, int b, int samples, float* target, float* delta) {
  const int v = t.vertices_per_side, last = v - 1;
  const int n = (static_cast<int>(state.half_width.size()) + 1) / 2;
  const float* base = state.base_heights.data();
  auto row_of = [&](int dj) { return base + static_cast<size_t>(std::clamp(j + dj, 0, last)) * v; };

  double sum = 0;
  for (int dj = -(n - 1); dj <= n - 1; ++dj) {
    const float* row = row_of(dj);
    int k = state.half_width[static_cast<size_t>(dj + n - 1)];
    sum += span_sum(row, a - k, a + k, last);
  }
  target[0] = static_cast<float>(sum / samples);
  if (b == a) return;

  // delta[m]: how the sum changes from vertex a + m - 1 to a + m.
  std::fill(delta + 1, delta + (b - a) + 1, 0.0f);
  for (int dj = -(n - 1); dj <= n - 1; ++dj) {
    const float* row = row_of(dj);
    int k = state.half_width[static_cast<size_t>(dj + n - 1)];
    // Columns i - k - 1 and i + k stay inside the grid for i in [inner0, inner1).
    int inner0 = std::clamp(k + 1, a + 1, b + 1);
    int inner1 = std::clamp(last - k + 1, inner0, b + 1);
    auto clamped = [&](int i) { return row[std::min(i + k, last)] - row[std::max(i - k - 1, 0)]; };
    for (int i = a + 1; i < inner0; ++i) delta[i - a] += clamped(i);
    add_differences(delta + (inner0 - a), row + inner0 + k, row + inner0 - k - 1, inner1 - inner0);
    for (int i = inner1; i <= b; ++i) delta[i - a] += clamped(i);
  }
  for (int m = 1; m <= b - a; ++m) {
    sum += delta[m];
    target[m] = static_cast<float>(sum / samples);
  }
}

// Prepares "Smudge" along (ex, ez): samples every half vertex step while shorter
// than A steps. The ground is linear in its heights, so a sample is three
// weighted corners; those weights are the height lookup itself on a small grid
// that is 1 at one corner and 0 elsewhere. A sample's triangle depends on the
// parity of its cell, hence one set of taps for each parity of i + j.
void smudge_prepare(float ex, float ez, float amount) {
  int samples = 1;
  while (samples < kMaxSmudgeSamples && samples * 0.5f < amount) ++samples;
  state.smudge_samples = samples;
  float impulse[9];
  const HeightGrid local{impulse, 3, 1.0f, 1};
  for (int parity = 0; parity < 2; ++parity) {
    std::vector<SmudgeTap>& taps = state.smudge_taps[parity];
    taps.clear();
    VertexRect& reach = state.smudge_reach[parity];
    reach = {0, 0, 0, 0};
    for (int m = 0; m < samples; ++m) {
      float u = ex * m * 0.5f, w = ez * m * 0.5f;  // vertex steps
      float cell_u = std::floor(u), cell_w = std::floor(w);
      int du = static_cast<int>(cell_u), dw = static_cast<int>(cell_w);
      int p = (parity + du + dw) & 1;  // the cell's parity, as its local cell (p, 0) has
      for (int corner = 0; corner < 4; ++corner) {
        int a = corner & 1, b = corner >> 1;
        std::fill(impulse, impulse + 9, 0.0f);
        impulse[p + a + 3 * b] = 1;
        float weight = height_grid_at(local, p + (u - cell_u), w - cell_w) / samples;
        if (weight == 0) continue;
        int di = du + a, dj = dw + b;
        auto same = std::find_if(taps.begin(), taps.end(),
                                 [&](const SmudgeTap& tap) { return tap.di == di && tap.dj == dj; });
        if (same != taps.end()) {
          same->weight += weight;
          continue;
        }
        taps.push_back({di, dj, weight});
        reach = {std::min(reach.i0, di), std::max(reach.i1, di), std::min(reach.j0, dj), std::max(reach.j1, dj)};
      }
    }
  }
}

// Targets of "Smudge" for vertices a..b of row j: the taps where they all fall
// inside the grid, the lookup itself (clamping at the edges) elsewhere.
void smudge_row(const Terrain& t, int j, int a, int b, float ex, float ez, float* target) {
  const int v = t.vertices_per_side, last = v - 1, samples = state.smudge_samples;
  const float s = t.spacing, half = s * 0.5f;
  const float* base = state.base_heights.data();
  HeightGrid grid{base, v, s, 1};
  for (int i = a; i <= b; ++i) {
    const int parity = (i + j) & 1;
    const VertexRect& reach = state.smudge_reach[parity];
    float sum = 0;
    if (i + reach.i0 >= 0 && i + reach.i1 <= last && j + reach.j0 >= 0 && j + reach.j1 <= last) {
      const float* at = base + static_cast<size_t>(j) * v + i;
      for (const SmudgeTap& tap : state.smudge_taps[parity]) sum += tap.weight * at[tap.di + tap.dj * v];
      target[i - a] = sum;
      continue;
    }
    float x = i * s, z = j * s;
    for (int m = 0; m < samples; ++m) sum += height_grid_at(grid, x + ex * m * half, z + ez * m * half);
    target[i - a] = sum / samples;
  }
}

// What one share of a brush's rows wrote: the terrain's fields follow once
// every share is done, so the shares write nothing in common.
struct RowsWritten {
  bool any = false;
  float low = 0, high = 0;
};

// Blends the row's targets into vertices a..b of row j by the brush weight,
// writing a vertex only when its change from the base grows.
void blend_row(Terrain* t, int mode, int j, int a, int b, float x, float z, const Brush& brush,
               const float* target, RowsWritten* written) {
  const float s = t->spacing, outer = brush.outer, inner = brush.inner;
  const float dz = j * s - z;
  const bool gradient = is_gradient_mode(mode);
  const float share = std::min(std::max(brush.amount, 0.0f), 1.0f);
  const int sub = state.sub_mode.index;
  const size_t row = static_cast<size_t>(j) * t->vertices_per_side;
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (int i = a; i <= b; ++i) {
    float dx = i * s - x, d2 = dx * dx + dz * dz;
    float w = 1;
    if (d2 >= inner * inner) {
      float f = (std::sqrt(d2) - inner) / (outer - inner);
      w = (2 * f - 3) * f * f + 1;
    }
    size_t k = row + i;
    float base = state.base_heights[k], current = t->heights[k];
    float n = base + (target[i - a] - base) * w;
    if (!(std::fabs(current - base) < std::fabs(n - base))) continue;
    if (gradient) {
      // With "Strength" below 0 the ground moves the fraction A of the way per application.
      float step = share * (n - base);
      if (step >= 0 ? current + step < n : n < current + step) n = current + step;
    }
    if (sub == kSubModeRaiseOnly) n = std::max(n, base);
    if (sub == kSubModeLowerOnly) n = std::min(n, base);
    if (t->erosion_locked) continue;
    low = std::min(low, n);
    high = std::max(high, n);
    t->heights[k] = n;
  }
  // Kept in locals while the row runs: the two shares' records may share a cache line.
  if (!(low <= high)) return;
  written->low = written->any ? std::min(written->low, low) : low;
  written->high = written->any ? std::max(written->high, high) : high;
  written->any = true;
}


// One brush application, as every share of its rows sees it.
struct BrushJob {
  Terrain* t;
  int mode;
  float x, z;
  Brush brush;
  float ex, ez;  // "Smudge": the direction
  VertexRect rect;
  int samples;   // "Smooth": the disc's
};

constexpr long kThreadedBrush = 1 << 16;  // vertices: smaller brushes stay on one core

// Rows j0..j1 of a brush application, with scratch rows of their own.
void brush_rows(const BrushJob& job, int j0, int j1, float* target, float* delta, RowsWritten* written) {
  Terrain* t = job.t;
  const int v = t->vertices_per_side, last = v - 1, mode = job.mode;
  const float s = t->spacing, outer = job.brush.outer, x = job.x, z = job.z;
  const VertexRect& rect = job.rect;
  const Brush& brush = job.brush;
  const bool radial = mode == kModeGradientRadialPaint || mode == kModeGradientRadialAdd;
  const bool adds = mode == kModeGradientLinearAdd || mode == kModeGradientRadialAdd;
  for (int j = j0; j <= j1; ++j) {
    // The row's chord of the disc: vertices nearer than R.
    float dz = j * s - z;
    auto inside = [&](int i) {
      float dx = i * s - x;
      return dx * dx + dz * dz < outer * outer;
    };
    float reach2 = outer * outer - dz * dz;
    if (!(reach2 > 0)) continue;
    float reach = std::sqrt(reach2);
    int a = std::max(rect.i0, clamp_index(std::floor((x - reach) / s), last));
    int b = std::min(rect.i1, clamp_index(std::ceil((x + reach) / s), last));
    while (a <= b && !inside(a)) ++a;
    while (b >= a && !inside(b)) --b;
    if (a > b) continue;

    const float* base = &state.base_heights[static_cast<size_t>(j) * v];
    switch (mode) {
      case kModeRaise:
        for (int i = a; i <= b; ++i) target[i - a] = base[i] + brush.amount;
        break;
      case kModeLower:
        for (int i = a; i <= b; ++i) target[i - a] = base[i] - brush.amount;
        break;
      case kModeSmooth:
        smooth_row(*t, j, a, b, job.samples, target, delta);
        break;
      case kModeSmudge:
        smudge_row(*t, j, a, b, job.ex, job.ez, target);
        break;
      default:
        for (int i = a; i <= b; ++i) {
          float g = state.gradient_value(state.gradient_context, radial, i * s, j * s);
          target[i - a] = adds ? base[i] + g : g;
        }
        break;
    }
    blend_row(t, mode, j, a, b, x, z, brush, target, written);
  }
}

}  // namespace

EditorState& editor() { return state; }

void editor_reset() { state = EditorState{}; }

void editor_set_refresh(const EditorRefresh& refresh) { state.refresh = refresh; }

void editor_set_gradient(GradientValueFn value, void* context) {
  state.gradient_value = value;
  state.gradient_context = context;
}

bool sculpt_setup(Terrain* terrain) {
  state.terrain = terrain;
  state.relight_pending = false;
  state.pressed = 0;
  state.panning = false;
  state.step_count = 0;
  state.mode = kModeRaise;
  state.centre_x = state.centre_z = terrain->world_size / 2;

  size_t count = vertex_count(*terrain);
  // The copies take nine times the heights' memory: a ground that leaves no room
  // for them cannot be edited, but the game goes on.
  try {
    state.base_heights.assign(terrain->heights.begin(), terrain->heights.end());
    state.base_heights.resize(count, 0.0f);
    for (UndoSlot& slot : state.undo) {
      slot.heights.assign(count, 0.0f);
      slot.shading.assign(count * 3, 0);
    }
    // Two sets of scratch rows, one for each thread of a large brush.
    state.row_target.assign(2 * static_cast<size_t>(terrain->vertices_per_side), 0.0f);
    state.row_delta.assign(2 * static_cast<size_t>(terrain->vertices_per_side), 0.0f);
  } catch (const std::bad_alloc&) {
    sculpt_release();
    post_message("Not enough memory to edit this track");
    return false;
  }
  state.refreshed = VertexRect{};
  state.message = "OK";
  state.dirty = false;

  UndoSlot& first = state.undo[0];
  std::copy(state.base_heights.begin(), state.base_heights.end(), first.heights.begin());
  if (terrain->shading.size() == first.shading.size())
    std::copy(terrain->shading.begin(), terrain->shading.end(), first.shading.begin());
  state.undo_next = 1;
  state.undo_count = 1;
  return true;
}

void sculpt_release() {
  state.terrain = nullptr;
  state.relight_pending = false;
  state.base_heights = {};
  for (UndoSlot& slot : state.undo) slot = UndoSlot{};
  state.row_target = {};
  state.row_delta = {};
  state.undo_next = state.undo_count = 0;
  state.dirty = false;
  state.pressed = 0;
}

float editor_view() {
  float world = state.terrain ? state.terrain->world_size : 0.0f;
  return world / std::exp2(static_cast<float>(state.zoom.value));
}

float editor_feet_per_pixel(int window_height) {
  return editor_view() / static_cast<float>(std::max(window_height, 1));
}

Brush editor_brush(int window_height) {
  float u = editor_feet_per_pixel(window_height);
  float radius = static_cast<float>(state.radius.value);
  return {radius * u, radius * static_cast<float>(state.focus.value) * u,
          std::exp2(static_cast<float>(state.strength.value))};
}

float editor_pick_radius() { return 0.5f * std::max(1.0f, 0.01f * editor_view()); }

EditorPointer editor_map_point(int px, int py, int width, int height) {
  float view = editor_view(), h = static_cast<float>(std::max(height, 1));
  EditorPointer p;
  p.x = static_cast<float>(px - width / 2) / h * view + state.centre_x;
  p.z = static_cast<float>(py - height / 2) / h * view + state.centre_z;
  p.window_height = height;
  p.px = px;
  p.py = py;
  return p;
}

void editor_relight_step() {
  Terrain* t = state.terrain;
  if (!state.relight_pending) return;
  if (!terrain_ready(t)) {
    state.relight_pending = false;
    return;
  }
  VertexRect& u = state.unlit;
  int last_row = std::min(u.j0 + kRelightBand - 1, u.j1);
  editor_region_changed(t, u.i0, u.i1, u.j0, last_row);
  u.j0 = last_row + 1;
  state.relight_pending = u.j0 <= u.j1;
}

void editor_relight_flush() {
  while (state.relight_pending) editor_relight_step();
}

void editor_commit() {
  Terrain* t = state.terrain;
  if (!state.dirty || !terrain_ready(t)) return;
  editor_relight_flush();
  state.dirty = false;
  std::copy(t->heights.begin(), t->heights.end(), state.base_heights.begin());
  UndoSlot& slot = state.undo[static_cast<size_t>(state.undo_next)];
  std::copy(t->heights.begin(), t->heights.end(), slot.heights.begin());
  if (t->shading.size() == slot.shading.size())
    std::copy(t->shading.begin(), t->shading.end(), slot.shading.begin());
  state.undo_next = (state.undo_next + 1) % kUndoLevels;
  state.undo_count = std::min(state.undo_count + 1, kUndoLevels);
}

void editor_undo() {
  state.message = "OK";
  editor_commit();
  Terrain* t = state.terrain;
  if (state.undo_count <= 1 || !terrain_ready(t)) {
    state.message = "No more undo levels!";
    return;
  }
  --state.undo_count;
  state.undo_next = (state.undo_next + kUndoLevels - 1) % kUndoLevels;
  const UndoSlot& slot = state.undo[static_cast<size_t>((state.undo_next + kUndoLevels - 1) % kUndoLevels)];
  std::copy(slot.heights.begin(), slot.heights.end(), state.base_heights.begin());
  std::copy(slot.heights.begin(), slot.heights.end(), t->heights.begin());
  if (t->shading.size() == slot.shading.size())
    std::copy(slot.shading.begin(), slot.shading.end(), t->shading.begin());
  ++t->edit_count;
  refresh_whole_grid(t);
  state.message = "Undo!";
}

void editor_mode_select(int mode) {
  if (mode == state.mode) return;
  state.message = "OK";
  editor_commit();
  state.mode = mode;
}

void editor_brush_apply(int mode, float x, float z, const Brush& brush) {
  Terrain* t = state.terrain;
  if (!is_brush_mode(mode) || !terrain_ready(t)) return;
  if (is_gradient_mode(mode) && !state.gradient_value) return;
  float ex = 0, ez = 0;
  if (mode == kModeSmudge) {
    float dx = state.trail.x - x, dz = state.trail.z - z;
    float length = std::sqrt(dx * dx + dz * dz);
    if (!(length >= 1)) return;
    ex = dx / length;
    ez = dz / length;
    state.trail = {x + ex, z + ez};
    smudge_prepare(ex, ez, brush.amount);
  }

  const int v = t->vertices_per_side, last = v - 1;
  const float s = t->spacing, outer = brush.outer;
  VertexRect rect{clamp_index(std::floor((x - outer) / s), last), clamp_index(std::ceil((x + outer) / s), last),
                  clamp_index(std::floor((z - outer) / s), last), clamp_index(std::ceil((z + outer) / s), last)};
  BrushJob job{t, mode, x, z, brush, ex, ez, rect, mode == kModeSmooth ? smooth_disc(brush.amount) : 0};
  RowsWritten written[2];
  long vertices = static_cast<long>(rect.i1 - rect.i0 + 1) * (rect.j1 - rect.j0 + 1);
  // Rows read only the base heights and write only themselves: two threads share
  // a large brush, each with its own scratch rows.
  if (vertices >= kThreadedBrush && rect.j1 > rect.j0) {
    int middle = rect.j0 + (rect.j1 - rect.j0) / 2;
    std::thread lower(brush_rows, std::cref(job), middle + 1, rect.j1, state.row_target.data() + v,
                      state.row_delta.data() + v, &written[1]);
    brush_rows(job, rect.j0, middle, state.row_target.data(), state.row_delta.data(), &written[0]);
    lower.join();
  } else {
    brush_rows(job, rect.j0, rect.j1, state.row_target.data(), state.row_delta.data(), &written[0]);
  }
  for (const RowsWritten& w : written) {
    if (!w.any) continue;
    t->heights_changed = 1;
    t->max_height = std::max(t->max_height, w.high);
    t->min_height = std::min(t->min_height, w.low);
  }
  heights_touched(t, rect);
}

VertexRect editor_snap_block(const Terrain& t, float x, float z, float amount, int* block_size) {
  const int last = t.vertices_per_side - 1;
  const float s = t.spacing;
  int level = 0;
  while (level < kMaxSnapLevel && std::ldexp(s, level) < amount) ++level;
  const int block = 1 << level;
  auto corner = [&](float along) {
    return clamp_index(std::floor(std::floor(along / s) / block) * block, last);
  };
  VertexRect rect{corner(x), 0, corner(z), 0};
  rect.i1 = std::min(rect.i0 + block, last);
  rect.j1 = std::min(rect.j0 + block, last);
  if (block_size) *block_size = block;
  return rect;
}

void editor_snap_apply(float x, float z, float amount) {
  Terrain* t = state.terrain;
  if (!terrain_ready(t)) return;
  const int v = t->vertices_per_side;
  int block = 1;
  VertexRect rect = editor_snap_block(*t, x, z, amount, &block);
  // The base read as a grid `block` vertices apart, in units of vertex steps.
  HeightGrid coarse{state.base_heights.data(), v, 1.0f, block};
  for (int j = rect.j0; j <= rect.j1; ++j)
    for (int i = rect.i0; i <= rect.i1; ++i)
      height_write(t, static_cast<size_t>(j) * v + i,
                   height_grid_at(coarse, static_cast<float>(i), static_cast<float>(j)));
  heights_touched(t, rect);
}

bool sculpt_event(int key, bool pressed, const EditorPointer& pointer) {
  if (key == '\t') return false;
  if (pressed && key >= 0 && key < 256) {
    char text[32];
    if (std::isalnum(key) || std::ispunct(key) || std::isblank(key))
      std::snprintf(text, sizeof text, "Pressed 0x%02x ('%c')", key, key);
    else
      std::snprintf(text, sizeof text, "Pressed 0x%02x", key);
    state.message = text;
  }
  const MenuKeys& k = menu_keys();

  if (!is_key(key, k.pointer)) {
    if (is_key(key, k.pointer_right)) {
      state.panning = pressed;
      if (pressed) {
        state.pan_anchor_x = pointer.px;
        state.pan_anchor_y = pointer.py;
      }
      return true;
    }
    // A key over the panel belongs to the widget under the pointer.
    if (state.hovered >= 0) return true;
    if (!pressed) return false;
    float quarter = editor_view() * 0.25f;
    if (is_key(key, k.left) || is_key(key, k.right)) {
      state.centre_x += is_key(key, k.left) ? -quarter : quarter;
      return true;
    }
    if (is_key(key, k.up) || is_key(key, k.down)) {
      state.centre_z += is_key(key, k.up) ? -quarter : quarter;
      return true;
    }
    switch (key) {
      case '=':
        state.zoom.value += 0.5;
        return true;
      case '-':
        state.zoom.value = std::max(state.zoom.value - 0.5, state.zoom.minimum);
        return true;
      case ']':
        state.strength.value = std::min(state.strength.value + state.strength.step, state.strength.maximum);
        return true;
      case '[':
        state.strength.value = std::max(state.strength.value - state.strength.step, state.strength.minimum);
        return true;
      case 'u':
        state.message = "OK";
        editor_commit();
        return true;
      case '\b':
        editor_undo();
        return true;
      default:
        break;
    }
    if (key >= '1' && key <= '9') {
      editor_mode_select(kDigitModes[key - '1']);
      return true;
    }
    return false;
  }

  if (!pressed) {
    if (state.pressed == 1 && state.mode <= kModeSnap) editor_commit();
    state.pressed = 0;
    return true;
  }
  state.step_count = 0;
  if (state.hovered >= 0) {
    state.pressed = state.hovered + kWidgetPressed;
    return false;
  }
  state.pressed = 1;
  if (state.mode == kModeSmudge) state.trail = {pointer.x, pointer.z};
  if (state.mode <= kModeSnap) editor_commit();
  return true;
}

void sculpt_step(const EditorPointer& pointer) {
  editor_relight_step();
  if (state.panning) {
    // The map follows the pointer.
    float u = editor_feet_per_pixel(pointer.window_height);
    state.centre_x += static_cast<float>(state.pan_anchor_x - pointer.px) * u;
    state.centre_z += static_cast<float>(state.pan_anchor_y - pointer.py) * u;
    state.pan_anchor_x = pointer.px;
    state.pan_anchor_y = pointer.py;
  }
  if (state.pressed != 1) return;
  if (is_brush_mode(state.mode) && state.step_count % kBrushInterval == 0)
    editor_brush_apply(state.mode, pointer.x, pointer.z, editor_brush(pointer.window_height));
  if (state.mode == kModeSnap && state.step_count % kSnapInterval == 0)
    editor_snap_apply(pointer.x, pointer.z, std::exp2(static_cast<float>(state.strength.value)));
  ++state.step_count;
}

void editor_region_changed(Terrain* t, int i0, int i1, int j0, int j1) {
  terrain_relight(t, i0, i1, j0, j1);
  ground_mark_region(*t, ground_view_of(*t), i0, i1, j0, j1);
}
