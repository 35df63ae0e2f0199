// Block textures for the ground.
//
// The terrain is covered by square blocks of 64 x 64 tiles (one block for a
// terrain of fewer tiles). Each block texture shows its tiles as seen from
// above: every tile is one whole copy of its tile type's picture, scaled down
// onto the tile's texels, multiplied by the baked per-vertex shading. The shading
// is stored at half brightness (it already holds the sun, the ambient light and
// the shadows), so picture x shading / 128 gives the lit colour and leaves room
// for highlights. Texel rows run along z and columns along x, so texture
// coordinate s follows world x and t world z. Only the inner 7/8 of a tile
// picture is used, as the composed ground does, which hides the seams of
// pictures drawn with a border.
//
// A block is made on the processor the first time it is needed and kept until
// the track is unloaded. A 256 x 256 block takes about a millisecond and a
// 512 x 512 one about four, so the first frame makes all 16 blocks of a 256-tile
// track at once rather than spreading them over frames.

#include "render/ground.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "frame/startup.h"
#include "render/image.h"
#include "render/texture.h"
#include "track/terrain.h"

namespace {

constexpr int kBlockLevel = 6;        // a block is 2^6 tiles a side
constexpr int kMinBlockSize = 64;     // texels
constexpr int kMaxBlockSize = 512;
constexpr int kNeutralShading = 128;  // half-brightness shading of an unlit picture
constexpr uint8_t kMissingPicture = 128;  // grey for a tile type without a picture
constexpr float kPictureInset = 0.0625f;  // picture border left out on every side

struct GroundState {
  const Terrain* terrain = nullptr;  // the terrain the blocks show
  int serial = 0;                    // and its load
  int size_log2 = -1;
  int texture_size = 0;              // texels a side
  int blocks_per_side = 0;
  std::vector<int> blocks;           // texture handles by bz * blocks_per_side + bx; 0 not made
};

GroundState ground;

// A tile picture at the mipmap level the block samples it from.
struct TilePicture {
  const uint8_t* pixels = nullptr;  // RGBA; nullptr for a plain grey tile
  int width = 0, height = 0;
  bool smooth = false;              // magnified: sample bilinearly
};

bool terrain_has_ground(const Terrain& t) {
  int n = t.size_log2;
  if (n < 0 || n > kMaxLodLevels || t.tiles_per_side != (1 << n)) return false;
  size_t u = static_cast<size_t>(t.tiles_per_side), v = 2 * u + 1;
  return t.vertices_per_side == static_cast<int>(v) && t.tile_map.size() == u * u;
}

int blocks_per_side(const Terrain& t) {
  return std::max(t.tiles_per_side >> kBlockLevel, 1);
}

// Chooses the picture level whose texels come nearest to one per block texel.
TilePicture tile_picture(const SurfaceTile& tile, float texels_per_tile) {
  TilePicture picture;
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  if (tile.texture_name.empty() ||
      !image_load(tile.texture_name.c_str(), &pixels, &width, &height) || width < 1 ||
      height < 1)
    return picture;
  float used = 1 - 2 * kPictureInset;
  float step_x = used * width / texels_per_tile, step_z = used * height / texels_per_tile;
  while (step_x > 1 && step_z > 1 && width > 4 && height > 4) {
    pixels += static_cast<size_t>(width) * height * 4;
    width = std::max(width / 2, 1);
    height = std::max(height / 2, 1);
    step_x *= 0.5f;
    step_z *= 0.5f;
  }
  picture.pixels = pixels;
  picture.width = width;
  picture.height = height;
  picture.smooth = step_x < 1 || step_z < 1;
  return picture;
}

// The picture's colour (alpha laid over black) at picture coordinates u, v in 0..1.
void picture_sample(const TilePicture& p, float u, float v, float rgb[3]) {
  if (!p.pixels) {
    rgb[0] = rgb[1] = rgb[2] = kMissingPicture;
    return;
  }
  // Sums colour x alpha; the one division at the end keeps opaque texels exact.
  auto texel = [&](int x, int y, float weight, float* sum) {
    const uint8_t* t = p.pixels + (static_cast<size_t>(y) * p.width + x) * 4;
    for (int c = 0; c < 3; ++c) sum[c] += weight * (t[c] * t[3]);
  };
  rgb[0] = rgb[1] = rgb[2] = 0;
  float x = u * p.width, y = v * p.height;
  if (!p.smooth) {
    texel(std::clamp(static_cast<int>(x), 0, p.width - 1),
          std::clamp(static_cast<int>(y), 0, p.height - 1), 1, rgb);
  } else {
    x = std::clamp(x - 0.5f, 0.0f, static_cast<float>(p.width - 1));
    y = std::clamp(y - 0.5f, 0.0f, static_cast<float>(p.height - 1));
    int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    float fx = x - x0, fy = y - y0;
    texel(x0, y0, (1 - fx) * (1 - fy), rgb);
    texel(x1, y0, fx * (1 - fy), rgb);
    texel(x0, y1, (1 - fx) * fy, rgb);
    texel(x1, y1, fx * fy, rgb);
  }
  for (int c = 0; c < 3; ++c) rgb[c] /= 255;
}

bool state_fits(const Terrain& t) {
  return ground.terrain == &t && ground.serial == t.serial && ground.size_log2 == t.size_log2 &&
         ground.texture_size == ground_block_size() &&
         ground.blocks.size() == static_cast<size_t>(ground.blocks_per_side) * ground.blocks_per_side;
}

// Starts over for this terrain; false when it has no ground to show.
bool state_prepare(const Terrain& t) {
  if (state_fits(t)) return true;
  ground_textures_free();
  if (!terrain_has_ground(t)) return false;
  ground.terrain = &t;
  ground.serial = t.serial;
  ground.size_log2 = t.size_log2;
  ground.texture_size = ground_block_size();
  ground.blocks_per_side = blocks_per_side(t);
  ground.blocks.assign(static_cast<size_t>(ground.blocks_per_side) * ground.blocks_per_side, 0);
  return true;
}

int block_make(const Terrain& t, int bx, int bz) {
  int size = ground.texture_size;
  std::vector<uint8_t> chain;
  if (!ground_block_compose(t, bx, bz, size, &chain)) return 0;
  return texture_from_pixels(chain.data(), size, size, 3, false, false);
}

}  // namespace

int ground_block_level(const Terrain& t) { return std::clamp(t.size_log2, 0, kBlockLevel); }

int ground_block_size() {
  int size = std::clamp(start_options().render.ground_texture_size, kMinBlockSize, kMaxBlockSize);
  return static_cast<int>(std::bit_floor(static_cast<unsigned>(size)));
}

bool ground_block_compose(const Terrain& t, int bx, int bz, int size,
                          std::vector<uint8_t>* chain) {
  if (!terrain_has_ground(t) || size < 1 || size > kMaxPictureSide) return false;
  int per_side = blocks_per_side(t);
  if (bx < 0 || bz < 0 || bx >= per_side || bz >= per_side) return false;
  const int u = t.tiles_per_side, v = t.vertices_per_side;
  const int block_tiles = 1 << ground_block_level(t);
  if (size % block_tiles != 0) return false;
  const int k = size / block_tiles;  // texels a tile
  const int first_x = bx * block_tiles, first_z = bz * block_tiles;

  // Every tile of a type shows the same k x k texels: each type's picture is
  // sampled once, when the block first shows it.
  const int types = std::max(t.tile_count, 1);
  std::vector<std::vector<float>> swatches(static_cast<size_t>(types));
  const float used = 1 - 2 * kPictureInset;
  auto swatch_of = [&](int type) -> const float* {
    type = std::min(type, types - 1);  // the loader clamps the map; a hand-made one may not
    std::vector<float>& swatch = swatches[type];
    if (swatch.empty()) {
      TilePicture picture;
      if (type < t.tile_count) picture = tile_picture(t.tiles[type], static_cast<float>(k));
      swatch.resize(static_cast<size_t>(k) * k * 3);
      for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x)
          picture_sample(picture, kPictureInset + used * (x + 0.5f) / k,
                         kPictureInset + used * (y + 0.5f) / k, &swatch[(y * k + x) * 3]);
    }
    return swatch.data();
  };

  // Where each texel column and row samples the shading: the lower vertex and
  // the fraction towards the next.
  bool lit = t.shading.size() == static_cast<size_t>(v) * v * 3 && v >= 2;
  struct Tap {
    int low;
    float fraction;
  };
  auto taps_from = [&](int first_tile) {
    std::vector<Tap> taps(static_cast<size_t>(size));
    for (int p = 0; p < size; ++p) {
      float vertex = 2 * (first_tile + (p + 0.5f) / k);
      int low = std::clamp(static_cast<int>(std::floor(vertex)), 0, std::max(v - 2, 0));
      taps[p] = {low, std::clamp(vertex - low, 0.0f, 1.0f)};
    }
    return taps;
  };
  std::vector<Tap> across = taps_from(first_x), down = taps_from(first_z);

  chain->assign(mip_chain_bytes(size, size, 3), 0);
  uint8_t* out = chain->data();
  for (int pz = 0; pz < size; ++pz) {
    const uint8_t* tiles = &t.tile_map[static_cast<size_t>(std::min(first_z + pz / k, u - 1)) * u];
    const int swatch_row = (pz % k) * k;
    const uint8_t* shade_low = lit ? &t.shading[static_cast<size_t>(down[pz].low) * v * 3] : nullptr;
    const uint8_t* shade_high = lit ? shade_low + static_cast<size_t>(v) * 3 : nullptr;
    const float fj = down[pz].fraction;
    for (int px = 0; px < size; ++px) {
      const float* colour = swatch_of(tiles[std::min(first_x + px / k, u - 1)]) + (swatch_row + px % k) * 3;
      for (int c = 0; c < 3; ++c) {
        float light = kNeutralShading;
        if (lit) {
          const int i = across[px].low * 3 + c;
          const float fi = across[px].fraction;
          float low = shade_low[i] + (shade_low[i + 3] - shade_low[i]) * fi;
          float high = shade_high[i] + (shade_high[i + 3] - shade_high[i]) * fi;
          light = low + (high - low) * fj;
        }
        *out++ = static_cast<uint8_t>(std::min(colour[c] * light * (1.0f / 128) + 0.5f, 255.0f));
      }
    }
  }
  mip_chain_build(chain->data(), size, size, 3, false);
  return true;
}

void ground_textures_update(Terrain* t) {
  if (!state_prepare(*t)) return;
  int per_side = ground.blocks_per_side;
  for (int bz = 0; bz < per_side; ++bz)
    for (int bx = 0; bx < per_side; ++bx) {
      int& block = ground.blocks[bx + static_cast<size_t>(bz) * per_side];
      if (!block) block = block_make(*t, bx, bz);
    }
}

int ground_node_texture(const Terrain& t, int level_wanted, int node_centre_i, int node_centre_j,
                        int* level) {
  *level = ground_block_level(t);
  if (!state_prepare(t)) return 0;
  // Only block textures exist, so every level wanted gets the block's.
  int extent = 2 << *level;
  int per_side = ground.blocks_per_side;
  int bx = std::clamp(node_centre_i / extent, 0, per_side - 1);
  int bz = std::clamp(node_centre_j / extent, 0, per_side - 1);
  int& block = ground.blocks[bx + static_cast<size_t>(bz) * per_side];
  if (!block) block = block_make(t, bx, bz);
  return block;
}

void shading_textures_refresh(Terrain*, int) {}

void ground_textures_free() {
  for (int block : ground.blocks)
    if (block) texture_delete(block);
  ground = GroundState{};
}
