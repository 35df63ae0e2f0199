// The ground's own bookkeeping beyond its heights: the grid that finds the
// decals of a region, the baked shading relit after the heights changed, and
// erosion. What the renderer must redraw after a change is its own business
// (render/ground_marks).
#pragma once

#include <vector>

struct Decal;
struct Terrain;

constexpr int kDecalGridSide = 8;

// Relights every vertex of the rectangle (vertex indices, clamped to the grid)
// from the heights and the lighting.
void terrain_relight(Terrain* terrain, int i0, int i1, int j0, int j1);

// The half-brightness colour of a vertex from its neighbours and the lighting.
void vertex_light(const Terrain& terrain, int i, int j, float rgb[3]);

// The half extents (feet along x and z) of the box around a turned decal.
void decal_box(const Decal& decal, float* half_x, float* half_z);

// The decal grid: cells of an eighth of the ground a side.
void decal_grid_insert(Terrain* terrain, int decal);
void decal_grid_remove(Terrain* terrain, int decal);
void decal_grid_rebuild(Terrain* terrain);
std::vector<int> decal_grid_query(const Terrain& terrain, float x0, float z0, float x1, float z1);

// Moves the ground at (x, z) by `amount` feet (signed) and darkens it; `tick`
// seeds the rounding of the colour changes.
void terrain_erode(Terrain* terrain, float x, float z, float amount, int tick);
