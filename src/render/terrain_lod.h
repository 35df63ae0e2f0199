// The ground mesh's level of detail: one split value per quadtree node of the
// height field, computed in passes that can stop and go on under a work budget.
// No GL here; render/terrain_draw turns the values into split flags and fans.
#pragma once

#include <cstddef>

struct GroundView;
struct Terrain;

// Where an interrupted pass goes on: the node (level, row b, column a), which of
// its two triangles, the next row of samples in that triangle, and the largest
// height error met so far in the node.
struct LodPass {
  int level = 0;
  int row = 0;
  int column = 0;
  int triangle = 0;     // 0 or 1
  int sample_row = 0;   // 0..m, m + 1 when the triangle's rows are done
  bool charged = false; // the triangle's start has been paid for
  float error = 0;      // feet
};

// Deepest quadtree the mesh code accepts (n = `size_log2`); the terrain loader
// refuses anything beyond it long before.
constexpr int kMaxLodLevels = 14;

// Index of the first node of level d: (4^d - 1) / 3.
inline size_t lod_level_start(int level) { return ((size_t{1} << (2 * level)) - 1) / 3; }

// Index of node (level, a, b): a along x, b along z.
inline size_t lod_node(int level, int a, int b) {
  return lod_level_start(level) + static_cast<size_t>(a) + (static_cast<size_t>(b) << level);
}

// Sets up the view's mesh for the terrain's heights (threshold from the ground
// detail factor, generation 1, a pass waiting at level n) and computes every
// node's split value at once.
void terrain_lod_init(const Terrain& terrain, GroundView* view);

// Goes on with the split values within a work budget (about one unit per height
// sample). Returns true when `lod_current` is up to date, false when the budget
// ran out first; a terrain without heights is always up to date.
bool terrain_lod_update(const Terrain& terrain, GroundView* view, int budget);

// The split flag of node (level, a, b); false off the grid or before any draw.
bool terrain_split_get(const Terrain& terrain, const GroundView& view, int level, int a, int b);

// Sets the split flag of a node (the index must be in range).
void terrain_split_set(GroundView* view, size_t node);
