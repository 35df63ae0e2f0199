// The ground of a track: the height field, the tile map and the surface table,
// with the baked shading, the shadows and the decals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


constexpr int kMaxTileTypes = 256;
constexpr int kCurvePoints = 8;
constexpr int kRoostSlots = 4;

struct FrictionPoint {
  float value;
  float speed;  // ft/s; 0 ends the curve
};

struct RollResistPoint {
  float low;
  float high;
  float speed;  // ft/s; 0 ends the curve
};

// One kind of dirt a wheel throws up on a tile.
struct RoostType {
  int kind = 0;  // 0 empty slot, 1 roost, 2 splash
  int texture = 0;
  std::string texture_name = "@roost.png";
  float count = 10.0f;
  float dig = 1.0f;
  float slip_threshold = 4.0f;
  float slow_angle = 1.5707964f;   // radians
  float fast_angle = 0.19634955f;  // radians
  float slow_speed = 0.0f;
  float fast_speed = 64.0f;
  float size = 0.25f;
  float grow = 4.0f;
  float drag = 0.5f;
  float vscale = 1.0f;
  float randomize = 15.0f;
  uint8_t r = 255, g = 255, b = 255, a = 255;  // start colour
  int8_t fade_r = 0, fade_g = 0, fade_b = 0, fade_a = -2;  // change per step
};

// One tile type of the surface table.
struct SurfaceTile {
  int texture = 0;                    // methods 2 and 3
  const uint8_t* image = nullptr;     // method 1: RGBA chain owned by the image cache
  int image_width = 0, image_height = 0;
  std::string texture_name;           // as given, for transition codes and the editor
  FrictionPoint friction[kCurvePoints];
  RollResistPoint roll_resist[kCurvePoints];
  RoostType roost[kRoostSlots];
  int32_t transition = 0;
};

// A picture laid flat on the ground.
struct Decal {
  const uint8_t* image = nullptr;  // method 1
  int image_width = 0, image_height = 0;
  int texture = 0;                 // methods 2 and 3
  std::string name;
  float x = 0, z = 0;
  float angle = 0;                 // radians about the vertical
  float size = 0, aspect = 0;
  float sin_angle = 0, cos_angle = 1;
};

struct Terrain {
  int size_log2 = 0;
  int tiles_per_side = 0;     // U = 2^n
  int vertices_per_side = 0;  // V = 2U + 1
  float spacing = 0;          // feet between height samples
  float tile_size = 0;        // 2 x spacing
  float world_size = 0;       // (V - 1) x spacing
  float min_height = 0, max_height = 0;
  std::vector<float> heights;     // V x V, vertex (i, j) at i + j V
  std::vector<uint8_t> tile_map;  // U x U
  std::vector<uint8_t> shading;   // V x V x 3, half brightness
  std::vector<uint8_t> shadows;   // V x V, 0 unshadowed
  int tile_count = 0;
  SurfaceTile tiles[kMaxTileTypes];
  std::vector<Decal> decals;
  int ground_method = 0;          // as loaded: 1 processor, 2 copy, 3 framebuffer
  int ground_texture_size = 128;
  int serial = 0;                 // differs for every load: caches and views of a ground check it
  std::vector<int> decal_grid[8][8];  // decal indices by cell, ascending (track/ground_grid)
  int heights_changed = 0;         // erosion or the editor moved the ground
  int erosion_locked = 0;          // an online race: erosion leaves heights alone
  int edit_count = 0;              // bumped by each change the editor makes to the heights
};

// The "Terrain Rendering Method" choices, as requested methods.
enum TerrainMethod { kMethodSoftware = 0, kMethodCopy = 1, kMethodDirect = 2 };

// The loaded track's ground (one process-wide record).
Terrain& terrain();

// Loads the ground from a track folder ("@" + folder name); on failure the record
// is left empty and false is returned (the failure has been reported).
bool terrain_load(Terrain* terrain, const char* folder, int requested_method);

// Whether the GL can compose the ground straight into textures; until told, the
// loader never chooses that method (a headless run has no GL).
void terrain_set_direct_available(bool available);

// Releases everything and leaves the record empty.
void terrain_free(Terrain* terrain);

// Ground height under (x, z); points off the grid take the nearest edge.
float terrain_height_at(const Terrain& terrain, float x, float z);

// A grid of heights read as the ground's triangles: samples `step` vertices
// apart on a `side` x `side` grid whose vertices are `spacing` feet apart. Step 1
// is the ground itself; a step of 2^k is the same surface k levels coarser, its
// diagonals alternating from cell to cell at that scale.
struct HeightGrid {
  const float* heights;
  int side;
  float spacing;
  int step;
};

// Height of the grid's triangle under (x, z), feet; points off the grid take the
// nearest edge.
float height_grid_at(const HeightGrid& grid, float x, float z);

// The same over another heights array of the terrain's layout (V x V), such as
// the editor's base heights; 0 when the array does not match the terrain.
float terrain_height_in(const Terrain& terrain, const std::vector<float>& heights, float x,
                        float z);

// The upward normal (not of unit length) of the ground triangle under (x, z).
void terrain_normal_at(const Terrain& terrain, float x, float z, float normal[3]);

// The tile type under (x, z).
int terrain_tile_at(const Terrain& terrain, float x, float z);

// Friction of a tile at a speed (ft/s), interpolated in squared speed.
float surface_friction(const SurfaceTile& tile, float speed);

// Rolling resistance (low, high) of a tile at a speed, interpolated linearly.
RollResistPoint surface_roll_resist(const SurfaceTile& tile, float speed);

// Writes the ground files of the editor's save; false (reported) on the first
// file that cannot be opened.
bool terrain_save(Terrain* terrain, const char* folder);

// Reads a surface table ("tileinfo" form) from a stream into the terrain (tests
// and the loader). Method 1 keeps pictures in memory, others load textures.
struct Stream;
void tileinfo_read(Terrain* terrain, Stream* in, int method);

// Computes every tile's transition code from the texture names.
void transitions_compute(Terrain* terrain);
