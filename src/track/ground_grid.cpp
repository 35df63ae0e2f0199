// The decal grid, relighting and erosion. Decals are found by the cells of an
// eighth of the ground a side they overlap; the baked shading of a vertex is
// its lighting from the normals of the eight triangles around it and its shadow.
#include "track/ground_grid.h"

#include <emmintrin.h>  // SSE2: relighting four vertices at once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include "assets/lighting.h"
#include "track/terrain.h"

namespace {

// The colour offset from the fresh lighting, per channel, that an eroded vertex drifts toward.
// Each call moves the centre vertex's offset w/16 of the remaining way there, where w is that
// vertex's normalised weight.
constexpr float kErosionTarget[3] = {-32, -64, -64};
// A vertex's eight neighbours, in order around it.
constexpr int kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

bool on_grid(const Terrain& t, int i, int j) {
  return i >= 0 && j >= 0 && i < t.vertices_per_side && j < t.vertices_per_side;
}

// Row-major with j as the row: on a 9-vertex side, (i, j) = (2, 3) is 3 * 9 + 2 = 29.
size_t vertex_index(const Terrain& t, int i, int j) {
  return static_cast<size_t>(j) * t.vertices_per_side + i;
}

// The cells a world stretch covers, clamped to the grid.
void cell_range(const Terrain& t, float low, float high, int* first, int* last) {
  // A zero or negative world size, as after terrain_free, is treated as 1 so the division stays
  // finite.
  float w = t.world_size > 0 ? t.world_size : 1;
  auto cell = [w](float x) {
    // Example on a 512-foot ground: x = 100 gives floor(1.5625), cell 1; x = 600 gives 9, held to
    // 7; x = -5 gives cell 0.
    float c = std::floor(x / w * kDecalGridSide);
    if (!(c >= 0)) return 0;  // also NaN
    return static_cast<int>(std::min(c, static_cast<float>(kDecalGridSide - 1)));
  };
  *first = cell(low);
  *last = cell(high);
}

// Stochastic rounding of a colour change, so small darkenings add up.
uint8_t colour_round(float value, int i, int j, int tick) {
  // One linear congruential step takes bits 16..27, giving a threshold in 0..1 in 4096 steps. It
  // depends only on i + j and the tick.
  uint32_t seed = static_cast<uint32_t>(i + j + tick);
  float threshold = static_cast<float>(((seed * 1103515245u + 12345u) >> 16) & 4095) / 4095;
  float whole = std::floor(value);
  // The fraction rounds up when it exceeds the threshold, so 99.3 becomes 100 whenever the
  // threshold is below 0.3. Over many ticks the stored value averages out to the unrounded one.
  if (value - whole > threshold) whole += 1;
  return static_cast<uint8_t>(std::clamp(whole, 0.0f, 255.0f));
}

}  // namespace

// The rectangle is size * aspect long along x and size along z before turning. Size 4 and aspect 2
// give hx = 4, hz = 2 at angle 0, and hx = 2, hz = 4 at a quarter turn.
void decal_box(const Decal& d, float* hx, float* hz) {
  *hx = std::fabs(d.size * d.aspect * d.cos_angle / 2) + std::fabs(d.size * d.sin_angle / 2);
  *hz = std::fabs(d.size * d.aspect * d.sin_angle / 2) + std::fabs(d.size * d.cos_angle / 2);
}

// Sums the unit normals of the eight triangles fanned between consecutive neighbour vectors, then
// shades by the sun, the shadow byte and the ambient light. On the grid's edge a clamped neighbour
// can coincide with the centre, and the resulting zero-length cross products are skipped rather
// than divided.
void vertex_light(const Terrain& t, int i, int j, float rgb[3]) {
  int last = t.vertices_per_side - 1;
  float s = t.spacing;
  float h = t.heights[vertex_index(t, i, j)];
  float v[8][3];
  for (int k = 0; k < 8; ++k) {
    int ni = std::clamp(i + kAround[k][0], 0, last), nj = std::clamp(j + kAround[k][1], 0, last);
    v[k][0] = (ni - i) * s;
    v[k][1] = t.heights[vertex_index(t, ni, nj)] - h;
    v[k][2] = (nj - j) * s;
  }
  float normal[3] = {0, 0, 0};
  for (int k = 0; k < 8; ++k) {
    const float* a = v[k];
    const float* b = v[(k + 1) % 8];
    float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (length > 0)
      for (int q = 0; q < 3; ++q) normal[q] += c[q] / length;
  }
  float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  const Lighting& light = lighting();
  // Going round the neighbours this way sums the downward normal; the light
  // falls on the upward one.
  float dot = 0;
  if (length > 0)
    for (int q = 0; q < 3; ++q) dot -= normal[q] / length * light.sun_vector[q];
  float shadow = t.shadows.empty() ? 0 : t.shadows[vertex_index(t, i, j)] / 255.0f;
  // Faces turned from the sun get no sun light but keep the ambient term; a shadow byte of 255
  // removes the sun term entirely.
  float lit = std::clamp(dot, 0.0f, 1.0f) * (1 - shadow);
  // Halved before scaling to 0..255, because the shading buffer holds this half-brightness scale;
  // read_shading and terrain_save convert it to and from the files.
  for (int q = 0; q < 3; ++q) rgb[q] = (light.sun_color[q] * lit + light.ambient[q]) / 2 * 255;
}

namespace {

__m128 select4(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// vertex_light of vertices i..i+3 of row j, whose neighbours all lie on the grid:
// the same operations in the same order, four lanes at a time, so the colours
// match it to the bit. rgb[q][l] is colour q of vertex i + l.
void vertex_light4(const Terrain& t, int i, int j, float rgb[3][4]) {
  const int v = t.vertices_per_side;
  const float s = t.spacing;
  const float* centre = &t.heights[vertex_index(t, i, j)];
  const __m128 zero = _mm_setzero_ps(), h = _mm_loadu_ps(centre);
  float side[8][2];  // the neighbour vector's x and z, the same for every lane
  __m128 rise[8];
  // No neighbour needs clamping here. Each neighbour's x and z offsets are therefore kAround times
  // the spacing for all four lanes, and only the height rise differs per lane. The neighbour's
  // height sits dx + dz * V floats from the centre.
  for (int k = 0; k < 8; ++k) {
    side[k][0] = static_cast<float>(kAround[k][0]) * s;
    side[k][1] = static_cast<float>(kAround[k][1]) * s;
    rise[k] = _mm_sub_ps(_mm_loadu_ps(centre + kAround[k][0] + static_cast<ptrdiff_t>(kAround[k][1]) * v), h);
  }
  __m128 normal[3] = {zero, zero, zero};
  for (int k = 0; k < 8; ++k) {
    const int n = (k + 1) % 8;
    const __m128 a0 = _mm_set1_ps(side[k][0]), a2 = _mm_set1_ps(side[k][1]);
    const __m128 b0 = _mm_set1_ps(side[n][0]), b2 = _mm_set1_ps(side[n][1]);
    // The cross product in the scalar order; its y component contains no height, so it is the same
    // for every lane.
    __m128 c[3] = {_mm_sub_ps(_mm_mul_ps(rise[k], b2), _mm_mul_ps(a2, rise[n])),
                   _mm_set1_ps(side[k][1] * side[n][0] - side[k][0] * side[n][1]),
                   _mm_sub_ps(_mm_mul_ps(a0, rise[n]), _mm_mul_ps(rise[k], b0))};
    __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c[0], c[0]), _mm_mul_ps(c[1], c[1])),
                                           _mm_mul_ps(c[2], c[2])));
    __m128 some = _mm_cmpgt_ps(length, zero);
    // Where a lane's length is 0, the division gives NaN, which the select throws away, just as
    // the scalar code skips it.
    for (int q = 0; q < 3; ++q) normal[q] = select4(some, _mm_add_ps(normal[q], _mm_div_ps(c[q], length)), normal[q]);
  }
  __m128 length = _mm_sqrt_ps(_mm_add_ps(
      _mm_add_ps(_mm_mul_ps(normal[0], normal[0]), _mm_mul_ps(normal[1], normal[1])), _mm_mul_ps(normal[2], normal[2])));
  const Lighting& light = lighting();
  __m128 dot = zero;
  for (int q = 0; q < 3; ++q)
    dot = _mm_sub_ps(dot, _mm_mul_ps(_mm_div_ps(normal[q], length), _mm_set1_ps(light.sun_vector[q])));
  dot = select4(_mm_cmpgt_ps(length, zero), dot, zero);
  float shade[4] = {0, 0, 0, 0};
  if (!t.shadows.empty())
    for (int l = 0; l < 4; ++l) shade[l] = t.shadows[vertex_index(t, i + l, j)] / 255.0f;
  const __m128 one = _mm_set1_ps(1);
  // Clamps to 0..1 with the same comparisons, in the same order, as std::clamp.
  __m128 clamped = select4(_mm_cmplt_ps(dot, zero), zero, select4(_mm_cmplt_ps(one, dot), one, dot));
  __m128 lit = _mm_mul_ps(clamped, _mm_sub_ps(one, _mm_loadu_ps(shade)));
  for (int q = 0; q < 3; ++q) {
    __m128 colour = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(light.sun_color[q]), lit), _mm_set1_ps(light.ambient[q]));
    _mm_storeu_ps(rgb[q], _mm_mul_ps(_mm_div_ps(colour, _mm_set1_ps(2)), _mm_set1_ps(255)));
  }
}

// Truncates rather than rounds: 127.9 is stored as 127, and values outside 0..255 are held at the
// ends.
void shading_store(Terrain* t, int i, int j, const float rgb[3]) {
  uint8_t* out = &t->shading[vertex_index(*t, i, j) * 3];
  for (int q = 0; q < 3; ++q) out[q] = static_cast<uint8_t>(std::clamp(std::floor(rgb[q]), 0.0f, 255.0f));
}

}  // namespace

namespace {

// Relights rows j0..j1 (within the grid) of columns i0..i1.
void rows_relight(Terrain* t, int i0, int i1, int j0, int j1) {
  int last = t->vertices_per_side - 1;
  for (int j = j0; j <= j1; ++j) {
    int i = std::max(i0, 0), end = std::min(i1, last);
    while (i <= end) {
      // Four at a time where every neighbour is on the grid.
      if (j > 0 && j < last && i > 0 && i + 3 < last && i + 3 <= end) {
        float rgb4[3][4];
        vertex_light4(*t, i, j, rgb4);
        for (int l = 0; l < 4; ++l) {
          float rgb[3] = {rgb4[0][l], rgb4[1][l], rgb4[2][l]};
          shading_store(t, i + l, j, rgb);
        }
        i += 4;
        continue;
      }
      float rgb[3];
      vertex_light(*t, i, j, rgb);
      shading_store(t, i, j, rgb);
      ++i;
    }
  }
}

constexpr long kThreadedRelight = 1 << 16;  // vertices: smaller rectangles stay on one core

}  // namespace

void terrain_relight(Terrain* t, int i0, int i1, int j0, int j1) {
  int last = t->vertices_per_side - 1;
  // Does nothing without a grid, or while the shading is shorter than V * V * 3 bytes, as before
  // any shading has been read.
  if (last < 0 || t->shading.size() < static_cast<size_t>(last + 1) * (last + 1) * 3) return;
  int top = std::max(j0, 0), bottom = std::min(j1, last);
  // Counted on the clamped rectangle. An empty column range gives zero or less and takes the
  // one-thread path, where no vertex is visited.
  long vertices = static_cast<long>(std::min(i1, last) - std::max(i0, 0) + 1) * (bottom - top + 1);
  // Every vertex reads heights and writes only its own shading, so the rows split
  // between two threads without a lock.
  if (vertices >= kThreadedRelight && bottom > top) {
    // Example: rows 0..299 split at 149, with 0..149 on this thread and 150..299 on the other. The
    // join ensures every row is written before the call returns.
    int middle = top + (bottom - top) / 2;
    std::thread lower(rows_relight, t, i0, i1, middle + 1, bottom);
    rows_relight(t, i0, i1, top, middle);
    lower.join();
  } else {
    rows_relight(t, i0, i1, top, bottom);
  }
}

void decal_grid_insert(Terrain* t, int decal) {
  if (decal < 0 || decal >= static_cast<int>(t->decals.size())) return;
  const Decal& d = t->decals[decal];
  float hx, hz;
  decal_box(d, &hx, &hz);
  int x0, x1, z0, z1;
  // The turned box picks the cell columns and rows. A half width of 4 at x = 100 on a 512-foot
  // ground spans 96..104, which is cell column 1 only.
  cell_range(*t, d.x - hx, d.x + hx, &x0, &x1);
  cell_range(*t, d.z - hz, d.z + hz, &z0, &z1);
  for (int gz = z0; gz <= z1; ++gz)
    for (int gx = x0; gx <= x1; ++gx) {
      std::vector<int>& cell = t->decal_grid[gx][gz];
      // Each cell stays sorted and free of duplicates, because lower_bound finds the place and a
      // number already there is not added again; decal_grid_query's one-cell path returns a cell
      // as it is.
      auto at = std::lower_bound(cell.begin(), cell.end(), decal);
      if (at == cell.end() || *at != decal) cell.insert(at, decal);
    }
}

void decal_grid_remove(Terrain* t, int decal) {
  if (decal < 0 || decal >= static_cast<int>(t->decals.size())) return;
  for (auto& column : t->decal_grid)
    for (std::vector<int>& cell : column) std::erase(cell, decal);
}

void decal_grid_rebuild(Terrain* t) {
  for (auto& column : t->decal_grid)
    for (std::vector<int>& cell : column) cell.clear();
  for (int d = 0; d < static_cast<int>(t->decals.size()); ++d) decal_grid_insert(t, d);
}

std::vector<int> decal_grid_query(const Terrain& t, float x0, float z0, float x1, float z1) {
  int gx0, gx1, gz0, gz1;
  cell_range(t, x0, x1, &gx0, &gx1);
  cell_range(t, z0, z1, &gz0, &gz1);
  // A region inside one cell returns that cell's list directly. A larger region merges its cells,
  // sorts them, and drops the repeats that come from decals spanning several cells. The result can
  // name decals whose box only shares a cell with the region.
  if (gx0 == gx1 && gz0 == gz1) return t.decal_grid[gx0][gz0];
  std::vector<int> all;
  for (int gz = gz0; gz <= gz1; ++gz)
    for (int gx = gx0; gx <= gx1; ++gx) {
      const std::vector<int>& cell = t.decal_grid[gx][gz];
      all.insert(all.end(), cell.begin(), cell.end());
    }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

void terrain_erode(Terrain* t, float x, float z, float amount, int tick) {
  if (amount == 0 || !std::isfinite(amount) || !std::isfinite(x) || !std::isfinite(z)) return;
  int side = t->vertices_per_side;
  // Every touched vertex is recoloured, so a full shading buffer and a grid of at least 2 x 2 are
  // needed.
  if (side < 2 || t->spacing <= 0 ||
      t->shading.size() != static_cast<size_t>(side) * side * 3)
    return;
  float fx = x / t->spacing, fz = z / t->spacing;
  if (std::fabs(fx) > 1e6f || std::fabs(fz) > 1e6f) return;
  int ix = static_cast<int>(std::floor(fx)), iz = static_cast<int>(std::floor(fz));
  float weights[4][4], total = 0;
  // The 4 x 4 vertices ix - 1 .. ix + 2 get a smoothstep falloff of their distance in vertex
  // steps, which reaches 0 at 2 steps. For a point on a vertex: the vertex itself gets 1, the four
  // beside it 0.5, the diagonals about 0.21, and those 2 away 0. After normalising, the weights
  // sum to 1, so amount is the total height moved when every vertex is on the grid and erosion is
  // unlocked.
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a) {
      float dx = ix - 1 + a - fx, dz = iz - 1 + b - fz;
      float t2 = std::sqrt(dx * dx + dz * dz) / 2;
      float w = t2 <= 1 ? 1 - 3 * t2 * t2 + 2 * t2 * t2 * t2 : 0;
      weights[b][a] = w;
      total += w;
    }
  if (total <= 0) return;
  for (int b = 0; b < 4; ++b) {
    for (int a = 0; a < 4; ++a) {
      float w = weights[b][a] / total;
      int vi = ix - 1 + a, vj = iz - 1 + b;
      // The colours around keep their offset from the light as the light changes.
      float offsets[3][3][3] = {};
      // Offsets are taken before the height moves. Moving vertex (vi, vj) changes the normals, and
      // so the fresh lighting, of exactly the 3 x 3 vertices around it.
      for (int q = -1; q <= 1; ++q)
        for (int p = -1; p <= 1; ++p) {
          if (!on_grid(*t, vi + p, vj + q)) continue;
          float fresh[3];
          vertex_light(*t, vi + p, vj + q, fresh);
          const uint8_t* stored = &t->shading[vertex_index(*t, vi + p, vj + q) * 3];
          for (int c = 0; c < 3; ++c) offsets[q + 1][p + 1][c] = stored[c] - fresh[c];
        }
      // When erosion is locked or the vertex is off the grid, the height stays, but the colour
      // step below still pulls the centre toward the target.
      if (!t->erosion_locked && on_grid(*t, vi, vj)) {
        float& h = t->heights[vertex_index(*t, vi, vj)];
        h += amount * w;
        t->max_height = std::max(t->max_height, h);
        t->min_height = std::min(t->min_height, h);
        t->heights_changed = 1;
      }
      for (int q = -1; q <= 1; ++q)
        for (int p = -1; p <= 1; ++p) {
          int ni = vi + p, nj = vj + q;
          if (!on_grid(*t, ni, nj)) continue;
          float fresh[3];
          vertex_light(*t, ni, nj, fresh);
          uint8_t* stored = &t->shading[vertex_index(*t, ni, nj) * 3];
          for (int c = 0; c < 3; ++c) {
            float offset = offsets[q + 1][p + 1][c];
            // Only the centre vertex drifts. With offset 0 and weight 0.25, channel 0 moves by
            // (-32 - 0) * 0.25 / 16 = -0.5, and colour_round keeps such fractions from being lost.
            if (p == 0 && q == 0) offset += (kErosionTarget[c] - offset) * w / 16;
            stored[c] = colour_round(fresh[c] + offset, ni, nj, tick);
          }
        }
    }
  }
}
