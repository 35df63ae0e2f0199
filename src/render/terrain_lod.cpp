// Split values of the ground mesh's quadtree.
//
// Level d of the quadtree has 2^d x 2^d square nodes over the V x V height field;
// node (d, a, b) spans 2h vertex steps each way from vertex (2ha, 2hb), with
// h = 2^(n - d), so level n is one node per tile. A node's split value is a
// squared distance in square feet: the renderer splits the node while the camera
// is nearer (horizontally) to its centre than the root of that value. The value
// grows with the node's height error E - how far any vertex inside lies from the
// two flat triangles the node would be drawn as - measured in units of the
// allowed error per foot of distance, plus half the node's diagonal so the camera
// inside a node always splits it. Two more terms make the flags nest: a node
// takes its children's values, and the values of the finer nodes just outside
// it widened by the distance between centres, so that a node splits whenever a
// neighbour of one of its children does and drawn neighbours never differ by
// more than one level.
//
// Values are computed in passes, finest level first, into `lod_next`; a finished
// pass swaps the arrays so the renderer never sees half a pass. After the editor
// changes heights it bumps the view's `lod_generation`, and the per-frame refresh
// runs the next pass a little at a time (about one unit of budget per height
// sample). The values live in the renderer's GroundView; the terrain is only read.

#include "render/terrain_lod.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cmdline.h"
#include "core/config.h"
#include "render/ground_view.h"
#include "track/terrain.h"

namespace {

constexpr int kTriangleCost = 10;                 // budget taken at the start of each triangle
constexpr double kHalfDiagonal = 0.70710678118654752;  // half a square's diagonal per side
// Distance between a node's centre and the centre of one of the finer nodes its
// P term looks at, in finer node sides (sqrt(2.5)), with a margin of 1/1024 that
// covers the rounding of float distances.
constexpr double kNeighbourReach = 3.1622777 * 0.50048828125;

// The eight level-(d+1) nodes around the four children of node (d, a, b), as
// offsets from the first child (2a, 2b): the finer neighbours across each edge.
constexpr int kNeighbourOffsets[8][2] = {{0, -1}, {1, -1}, {2, 0},  {2, 1},
                                         {1, 2},  {0, 2},  {-1, 1}, {-1, 0}};

// A triangle of a node: its right-angle corner in vertex units, and the
// directions (+1 or -1) of its legs along x and z.
struct LodTriangle {
  int qx, qz;
  int sx, sz;
};

// The node's two triangles. Nodes whose column and row have the same parity cut
// along the diagonal from (x1, z0) to (x0, z1), the others along (x0, z0)-(x1, z1),
// matching the alternating diagonals of the height field.
void node_triangles(int a, int b, int m, LodTriangle out[2]) {
  int x0 = a * m, z0 = b * m, x1 = x0 + m, z1 = z0 + m;
  if ((a & 1) == (b & 1)) {
    out[0] = {x0, z0, 1, 1};
    out[1] = {x1, z1, -1, -1};
  } else {
    out[0] = {x0, z1, 1, -1};
    out[1] = {x1, z0, -1, 1};
  }
}

size_t node_count(int n) { return lod_level_start(n + 1); }

// True when the record holds a height field the mesh code can work on.
bool heights_fit(const Terrain& t) {
  int n = t.size_log2;
  if (n < 0 || n > kMaxLodLevels) return false;
  size_t v = (size_t{2} << n) + 1;
  return t.vertices_per_side == static_cast<int>(v) && t.heights.size() == v * v;
}

// Makes the node arrays fit the height field; a mismatch (a record built by hand,
// or one whose field changed size) starts over with no values and no pass.
void arrays_fit(const Terrain& t, GroundView* g) {
  size_t count = node_count(t.size_log2);
  if (g->lod_current.size() == count && g->lod_next.size() == count &&
      g->split.size() == (count + 7) / 8)
    return;
  g->lod_current.assign(count, 0.0f);
  g->lod_next.assign(count, 0.0f);
  g->split.assign((count + 7) / 8, 0);
  g->lod_pass = LodPass{};
  g->lod_pass.level = t.size_log2;
  if (g->lod_done < 0) g->lod_done = 0;
}

// The value of node (d, a, b) from its height error and the finished level d + 1.
float node_value(const Terrain& t, const GroundView& g, int d, int a, int b, float error) {
  double threshold = g.lod_threshold;
  double term = error > 0 ? error / threshold : 0.0;
  double k = term + kHalfDiagonal * std::ldexp(static_cast<double>(t.world_size), -d);
  double value = k * k;
  if (d == t.size_log2) return static_cast<float>(value);

  const float* next = g.lod_next.data();
  int finer = d + 1, side = 1 << finer;
  double around = 0;
  for (const auto& offset : kNeighbourOffsets) {
    int x = 2 * a + offset[0], z = 2 * b + offset[1];
    if (x < 0 || z < 0 || x >= side || z >= side) continue;
    around = std::max(around, static_cast<double>(next[lod_node(finer, x, z)]));
  }
  double p = std::sqrt(around) +
             std::ldexp(static_cast<double>(t.world_size), -finer) * kNeighbourReach;
  value = std::max(value, p * p);
  for (int child = 0; child < 4; ++child)
    value = std::max(value, static_cast<double>(
                                next[lod_node(finer, 2 * a + (child & 1), 2 * b + (child >> 1))]));
  return static_cast<float>(value);
}

}  // namespace

void terrain_lod_init(const Terrain& t, GroundView* g) {
  float threshold = start_options().render.ground_detail_factor;
  // A run that never derived the render values (the headless runner) uses the
  // configured "Ground Geometric Detail".
  if (!(threshold > 0)) threshold = render_settings_derive(settings()).ground_detail_factor;
  if (!(threshold > 0)) threshold = 0.125f;
  g->lod_current.clear();
  g->lod_next.clear();
  g->split.clear();
  g->lod_threshold = threshold;
  g->lod_generation = 1;
  g->lod_done = 0;
  g->lod_pass = LodPass{};
  g->lod_pass.level = t.size_log2;
  terrain_lod_update(t, g, 2147483647);
}

bool terrain_lod_update(const Terrain& t, GroundView* g, int budget) {
  if (!heights_fit(t)) return true;
  arrays_fit(t, g);
  if (g->lod_done == g->lod_generation) return true;
  if (g->lod_done >= 0) g->lod_done = -g->lod_generation;

  const int n = t.size_log2, v = t.vertices_per_side;
  const float* heights = t.heights.data();
  LodPass& p = g->lod_pass;
  long long left = budget;
  while (p.level >= 0) {
    const int d = p.level, side = 1 << d, m = 2 << (n - d);
    while (p.row < side) {
      while (p.column < side) {
        LodTriangle triangles[2];
        node_triangles(p.column, p.row, m, triangles);
        while (p.triangle < 2) {
          if (!p.charged) {
            p.charged = true;
            left -= kTriangleCost;
            if (left < 0) return false;
          }
          const LodTriangle& c = triangles[p.triangle];
          float corner = heights[c.qx + static_cast<size_t>(c.qz) * v];
          float along_x = heights[c.qx + c.sx * m + static_cast<size_t>(c.qz) * v];
          float along_z = heights[c.qx + static_cast<size_t>(c.qz + c.sz * m) * v];
          float slope_x = (along_x - corner) / m, slope_z = (along_z - corner) / m;
          while (p.sample_row <= m) {
            int r = p.sample_row;
            const float* row = heights + static_cast<size_t>(c.qz + c.sz * r) * v + c.qx;
            float base = corner + slope_z * r;
            float error = p.error;
            int samples = m - r + 1;
            if (c.sx > 0) {
              for (int u = 0; u < samples; ++u)
                error = std::max(error, std::fabs(row[u] - (base + slope_x * u)));
            } else {
              for (int u = 0; u < samples; ++u)
                error = std::max(error, std::fabs(row[-u] - (base + slope_x * u)));
            }
            p.error = error;
            ++p.sample_row;
            left -= samples - 2;
            if (left < 0) return false;
          }
          p.sample_row = 0;
          p.charged = false;
          ++p.triangle;
        }
        g->lod_next[lod_node(d, p.column, p.row)] = node_value(t, *g, d, p.column, p.row, p.error);
        p.triangle = 0;
        p.error = 0;
        ++p.column;
      }
      p.column = 0;
      ++p.row;
    }
    p.row = 0;
    --p.level;
  }
  std::swap(g->lod_current, g->lod_next);
  p = LodPass{};
  p.level = n;
  g->lod_done = -g->lod_done;
  return true;
}

bool terrain_split_get(const Terrain& t, const GroundView& g, int level, int a, int b) {
  if (level < 0 || level > t.size_log2 || level > kMaxLodLevels) return false;
  int side = 1 << level;
  if (a < 0 || b < 0 || a >= side || b >= side) return false;
  size_t node = lod_node(level, a, b);
  if (node / 8 >= g.split.size()) return false;
  return (g.split[node / 8] >> (node % 8)) & 1;
}

void terrain_split_set(GroundView* g, size_t node) {
  g->split[node / 8] |= static_cast<uint8_t>(1u << (node % 8));
}
