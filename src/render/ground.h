// The ground textures the terrain mesh is drawn with: block textures of 64 x 64
// tiles (the whole terrain when it is smaller), each made on the processor from
// the tile pictures and the baked shading the first time it is needed.
#pragma once

#include <cstdint>
#include <vector>

struct Terrain;

// Texture level of the block textures: a block spans 2^(level + 1) vertex steps.
// 6 (64 tiles), or n for a terrain of fewer tiles.
int ground_block_level(const Terrain& terrain);

// Side in texels of the block textures: the "Ground Texture Resolution" as
// derived at start-up, held within 64..512 (a power of two).
int ground_block_size();

// Once per drawn frame before the scene: forgets the textures of another terrain
// and makes every block texture not made yet.
void ground_textures_update(Terrain* terrain);

// The texture for a node with centre vertex (i, j) that would like texture level
// level_wanted (n - node level) or finer; stores the level it has in *level.
// Returns the block texture holding the node (made now if it was missing), or 0
// when the terrain has no ground.
int ground_node_texture(const Terrain& terrain, int level_wanted, int node_centre_i,
                        int node_centre_j, int* level);

// Composes block (bx, bz) as an RGB mipmap chain of size x size texels (rows
// along z, columns along x): each tile's picture scaled onto the tile, times the
// shading. False when the block or the terrain does not exist, or when size is
// not a multiple of the block's tiles a side.
bool ground_block_compose(const Terrain& terrain, int bx, int bz, int size,
                          std::vector<uint8_t>* chain);

// Rebuilds up to count stale shading textures (0: all of them). The block
// textures carry their own shading, so there are none to rebuild.
void shading_textures_refresh(Terrain* terrain, int count);

// Deletes every ground texture (when the track is unloaded, and in tests).
void ground_textures_free();
