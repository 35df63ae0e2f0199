// The composed ground textures: square pictures of the terrain with its tile
// pictures laid out, the decals on top and the baked shading multiplied in. A
// ring of six levels of 4 x 4 squares follows the camera (level l squares are
// 2^l tiles a side); 64-tile blocks cover the whole ground. Squares are composed
// on the processor, in the back buffer, or straight into the texture through a
// framebuffer object.
#pragma once

#include <cstdint>
#include <vector>

struct GroundView;
struct Terrain;

constexpr int kGroundBlockLevel = 6;

// Once per drawn frame before the scene: makes the textures of a newly loaded
// ground, recomposes dirty blocks, moves the ring windows with the camera and
// recomposes at most one ring square.
void ground_textures_update(const Terrain& terrain, GroundView* view);

// The texture for a node whose texture level is at least level_wanted (n minus
// the node's level) and whose centre is vertex (i, j); stores the level of the
// texture returned (the square it shows spans 2^(level + 1) vertex steps from a
// multiple of that). 0 when the ground has no textures yet.
int ground_node_texture(const Terrain& terrain, const GroundView& view, int level_wanted,
                        int node_centre_i, int node_centre_j, int* level);

// Composes the square of side `tiles` from tile (x0, z0) on the processor into an
// RGB mipmap chain of `size` x `size` texels (rows along z): tiles, decals,
// shading, then the smaller levels. Tiles and decals without the processor's
// picture are left out, unless the ground textures show this terrain (then the
// pictures are loaded by name). Returns the number of tiles and decals drawn.
int ground_compose_software(const Terrain& terrain, int x0, int z0, int tiles, int size,
                            std::vector<uint8_t>* chain);

// Composes the square into a ground texture by the settled method (needs a GL
// context for methods 2 and 3); false when the framebuffer was refused.
bool ground_compose_into(const Terrain& terrain, GroundView* view, int x0, int z0, int tiles, int texture);

// Rebuilds up to count dirty shading textures (0: all of them); methods 2 and 3.
void shading_textures_refresh(const Terrain& terrain, GroundView* view, int count);

// Every ring square shows a placeholder until composed again.
void ground_rings_invalidate(GroundView* view);

// What the last frames composed (the benchmark and tests).
struct GroundWork {
  int blocks = 0;        // block textures composed
  int ring_squares = 0;  // ring squares composed
  double block_seconds = 0, ring_seconds = 0;  // the time they took (the GL finished)
};
const GroundWork& ground_work();
void ground_work_clear();

// The texture handle of ring slot (level, row, column), or 0 (tests).
int ground_ring_texture(int level, int row, int column);

// Deletes every ground texture and the framebuffer (track unload, tests).
void ground_textures_free();
