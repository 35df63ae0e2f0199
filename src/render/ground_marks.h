// What the ground textures must redraw: which square each ring level shows
// around the camera, and the blocks, ring squares and shading textures that a
// change of the ground has made stale. The editor marks what it changes; the
// renderer redraws marked blocks at once and marked ring squares one a frame.
#pragma once

struct GroundView;
struct Terrain;

struct RingOrigin {
  int x, z;  // in squares of 2^level tiles
};

// The level-l window's origin around the eye vertex (clamped to the ground);
// (-1000000, -1000000) when the eye has not been placed yet.
RingOrigin ring_origin(const Terrain& terrain, int level, int eye_i, int eye_j);

// Blocks a side (at least 1) and shading textures a side.
int ground_blocks_per_side(const Terrain& terrain);
int shading_textures_per_side(const Terrain& terrain);

// Sizes the marks for the terrain: every block dirty, every ring slot invalid,
// no shading dirty.
void ground_marks_reset(const Terrain& terrain, GroundView* view);

// Marks the blocks and the ring slots (from `first_level` to 5) that show any of
// the vertex rectangle; a slot's age is set only when it was clean.
void ground_mark_squares(const Terrain& terrain, GroundView* view, int i0, int i1, int j0, int j1,
                         int first_level);

// Marks a vertex rectangle for recomposition the way the ground's method wants:
// squares at once on the processor, the shading textures first otherwise.
void ground_mark_region(const Terrain& terrain, GroundView* view, int i0, int i1, int j0, int j1);

// Marks the squares under a decal (one added, moved or removed).
void ground_mark_decal(const Terrain& terrain, GroundView* view, int decal);

// The ground texture level in force: composed squares finer than it are not made.
int ground_texture_level();
