// Ground texture marks. The composed ground is a ring of six levels of 4 x 4
// squares centred on the camera (level l squares are 2^l tiles a side) over a
// coarse cover of 64-tile blocks. Changes to the ground mark the squares that
// show them; the renderer redraws marked blocks at once and marked ring squares
// one a frame, those marked longest ago first.
#include "render/ground_marks.h"

#include <algorithm>
#include <cmath>

#include "core/cmdline.h"
#include "render/ground_view.h"
#include "track/ground_grid.h"
#include "track/terrain.h"

namespace {

// A 64-tile block spans 128 vertex steps a side, two per tile, just as a level-l ring square spans
// 2 << l.
constexpr int kBlockVertices = 2 << kBlockLevel;  // 128

}  // namespace

int ground_texture_level() { return std::clamp(start_options().render.ground_texture_level, 0, 10); }

// The window starts half a square before the eye and then one more square back, so an unclamped
// eye always lies in one of its two middle squares; for example, at level 0 eye 10 gives ((10 - 1)
// >> 1) - 1 = 3, window 3..6, eye square 5.
RingOrigin ring_origin(const Terrain& t, int level, int eye_i, int eye_j) {
  if (eye_i < -999999) return {kUnplacedEye, kUnplacedEye};
  // The origin is held to at most 2^(size_log2 - level) minus four, so all four squares stay on
  // the ground.
  int highest = std::max((1 << std::max(t.size_log2 - level, 0)) - kRingSide, 0);
  auto origin = [&](int e) { return std::clamp(((e - (1 << level)) >> (level + 1)) - 1, 0, highest); };
  return {origin(eye_i), origin(eye_j)};
}

int ground_blocks_per_side(const Terrain& t) { return std::max(t.tiles_per_side >> kBlockLevel, 1); }

int shading_textures_per_side(const Terrain& t) {
  // This is the ceiling of the vertex count over 448, worked in 64-vertex units; for example,
  // size_log2 10 gives 2048 / 64 = 32, and (32 + 6) / 7 = 5.
  return ((2 << t.size_log2) / 64 + 6) / 7;
}

void ground_marks_reset(const Terrain& t, GroundView* g) {
  int blocks = ground_blocks_per_side(t), shading = shading_textures_per_side(t);
  g->block_dirty.assign(static_cast<size_t>(blocks) * blocks, 1);
  g->shading_dirty.assign(static_cast<size_t>(shading) * shading, 0);
  g->shading_cursor = 0;
  for (int l = 0; l < kRingLevels; ++l)
    for (int r = 0; r < kRingSide; ++r)
      for (int k = 0; k < kRingSide; ++k) g->ring_valid[l][r][k] = g->ring_age[l][r][k] = 0;
}

void ground_mark_squares(const Terrain& t, GroundView* g, int i0, int i1, int j0, int j1, int first_level) {
  int last = t.vertices_per_side - 1;
  if (last < 0) return;
  i0 = std::clamp(i0, 0, last);
  i1 = std::clamp(i1, 0, last);
  j0 = std::clamp(j0, 0, last);
  j1 = std::clamp(j1, 0, last);
  if (i1 < i0 || j1 < j0) return;
  int blocks = ground_blocks_per_side(t);
  // Blocks are only marked when the marks are sized for this terrain.
  if (g->block_dirty.size() == static_cast<size_t>(blocks) * blocks) {
    // Taking the minimum with blocks - 1 keeps an edge vertex inside the last block.
    for (int bz = std::min(j0 / kBlockVertices, blocks - 1); bz <= std::min(j1 / kBlockVertices, blocks - 1); ++bz)
      for (int bx = std::min(i0 / kBlockVertices, blocks - 1); bx <= std::min(i1 / kBlockVertices, blocks - 1); ++bx)
        g->block_dirty[static_cast<size_t>(bz) * blocks + bx] = 1;
  }
  for (int l = std::max(first_level, 0); l < kRingLevels; ++l) {
    RingOrigin o = ring_origin(t, l, g->eye_vertex[0], g->eye_vertex[1]);
    if (o.x == kUnplacedEye) continue;
    int span = 2 << l;
    for (int r = 0; r < kRingSide; ++r) {
      int z0 = (o.z + r) * span, z1 = z0 + span;
      // The overlap tests are inclusive, so a square whose edge only touches the rectangle is
      // marked too.
      if (z0 > j1 || z1 < j0) continue;
      for (int k = 0; k < kRingSide; ++k) {
        int x0 = (o.x + k) * span, x1 = x0 + span;
        if (x0 > i1 || x1 < i0) continue;
        // A slot keeps its first mark frame, so the oldest marks are recomposed first; max(…, 1)
        // stops a mark before the first draw from reading as clean.
        if (g->ring_age[l][r][k] == 0) g->ring_age[l][r][k] = std::max(g->frame_counter, 1);
      }
    }
  }
}

void ground_mark_region(const Terrain& t, GroundView* g, int i0, int i1, int j0, int j1) {
  if (g->method <= 1) {
    ground_mark_squares(t, g, i0, i1, j0, j1, ground_texture_level());
    return;
  }
  int side = shading_textures_per_side(t);
  if (side <= 0 || g->shading_dirty.size() != static_cast<size_t>(side) * side) return;
  // For example, i0 400 and i1 500 mark shading columns 0 and 1.
  auto range = [side](int a) { return std::clamp(a / kShadingSpan, 0, side - 1); };
  for (int cz = range(std::max(j0, 0)); cz <= range(std::max(j1, 0)); ++cz)
    for (int cx = range(std::max(i0, 0)); cx <= range(std::max(i1, 0)); ++cx)
      g->shading_dirty[static_cast<size_t>(cz) * side + cx] = 1;
}

void ground_mark_decal(const Terrain& t, GroundView* g, int decal) {
  if (decal < 0 || decal >= static_cast<int>(t.decals.size())) return;
  const Decal& d = t.decals[decal];
  float hx, hz;
  decal_box(d, &hx, &hz);
  float s = t.spacing > 0 ? t.spacing : 1;
  auto vertex = [](float v) {
    // NaN and huge values become ±1e9 before the int cast; ground_mark_squares then clamps them to
    // the ground.
    if (!(v > -1e9f)) return -1000000000;
    return static_cast<int>(std::clamp(v, -1e9f, 1e9f));
  };
  // Floor and ceil take in every vertex the decal partly covers; for example, x 10, hx 3 and s 2
  // give vertices 3..7.
  ground_mark_squares(t, g, vertex(std::floor((d.x - hx) / s)), vertex(std::ceil((d.x + hx) / s)),
                      vertex(std::floor((d.z - hz) / s)), vertex(std::ceil((d.z + hz) / s)),
                      ground_texture_level());
}
