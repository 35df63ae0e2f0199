// The bookkeeping behind the ground textures: which square each ring level
// shows around the camera, what must be redrawn after the ground changes, the
// grid that finds the decals of a region, relighting and erosion. No GL here:
// the renderer reads these marks and redraws.
#pragma once

#include <vector>

struct Terrain;

constexpr int kRingLevels = 6;          // levels 0..5; level 6 is the block textures
constexpr int kRingSide = 4;            // 4 x 4 squares a level
constexpr int kBlockLevel = 6;          // a block is 64 x 64 tiles
constexpr int kShadingSpan = 448;       // vertices a shading texture covers a side
constexpr int kShadingMargin = 32;      // and its border on every side
constexpr int kDecalGridSide = 8;

struct RingOrigin {
  int x, z;  // in squares of 2^level tiles
};

// The level-l window's origin around the eye vertex (clamped to the ground);
// (-1000000, -1000000) when the eye has not been placed yet.
RingOrigin ring_origin(const Terrain& terrain, int level, int eye_i, int eye_j);

// Blocks a side (at least 1) and shading textures a side.
int ground_blocks_per_side(const Terrain& terrain);
int shading_textures_per_side(const Terrain& terrain);

// Sizes the marks for a freshly loaded ground: every block dirty, every ring slot
// invalid, no shading dirty, the decal grid built.
void ground_marks_reset(Terrain* terrain);

// Marks the blocks and the ring slots (from `first_level` to 5) that show any of
// the vertex rectangle; a slot's age is set only when it was clean.
void ground_mark_squares(Terrain* terrain, int i0, int i1, int j0, int j1, int first_level);

// Marks a vertex rectangle for recomposition the way the ground's method wants:
// squares at once on the processor, the shading textures first otherwise.
void ground_mark_region(Terrain* terrain, int i0, int i1, int j0, int j1);

// Relights every vertex of the rectangle, then marks it.
void ground_region_changed(Terrain* terrain, int i0, int i1, int j0, int j1);

// The half-brightness colour of a vertex from its neighbours and the lighting.
void vertex_light(const Terrain& terrain, int i, int j, float rgb[3]);

// The decal grid: cells of an eighth of the ground a side.
void decal_grid_insert(Terrain* terrain, int decal);
void decal_grid_remove(Terrain* terrain, int decal);
void decal_grid_rebuild(Terrain* terrain);
std::vector<int> decal_grid_query(const Terrain& terrain, float x0, float z0, float x1, float z1);

// Moves the ground at (x, z) by `amount` feet (signed) and darkens it; `tick`
// seeds the rounding of the colour changes.
void terrain_erode(Terrain* terrain, float x, float z, float amount, int tick);

// The ground texture level in force: composed squares finer than it are not made.
int ground_texture_level();
