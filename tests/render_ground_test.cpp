// Ground texture composition on the processor and the ring's bookkeeping, with
// no window: pictures times shading, decals, the decal grid, the ring windows
// following the camera, marking after edits, and erosion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "assets/texture.h"
#include "core/cmdline.h"
#include "render/ground.h"
#include "render/ground_marks.h"
#include "render/ground_view.h"
#include "track/ground_grid.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

// A flat ground of 2^n tiles of one plain picture, shading 64 (dark) on the
// low-x half and 128 (neutral) beyond.
struct Fixture : testing::Test {
  ScratchFolders folders;
  std::unique_ptr<Terrain> t;
  GroundView view;

  void SetUp() override {
    start_options().render.ground_texture_level = 0;
    std::string tile = "P6\n8 8\n255\n";
    for (int k = 0; k < 64; ++k) tile += std::string("\xc8\x64\x32", 3);  // 200, 100, 50
    write_file(folders.data + "plain.ppm", tile);
    std::string red = "P6\n4 4\n255\n";
    for (int k = 0; k < 16; ++k) red += std::string("\xff\x00\x00", 3);
    write_file(folders.data + "red.ppm", red);
  }
  void TearDown() override {
    ground_textures_free();
    textures_reset();
    start_options() = StartOptions{};
  }
  void make(int n, float spacing = 2.0f) {
    t = grid_terrain(n, spacing, [](int, int) { return 5.0f; });
    t->serial = 1000 + n;
    t->tile_count = 1;
    t->tiles[0].texture_name = "@plain.ppm";
    ASSERT_TRUE(image_load("@plain.ppm", &t->tiles[0].image, &t->tiles[0].image_width,
                           &t->tiles[0].image_height));
    int v = t->vertices_per_side;
    t->shading.assign(static_cast<size_t>(v) * v * 3, 0);
    for (int j = 0; j < v; ++j)
      for (int i = 0; i < v; ++i)
        for (int c = 0; c < 3; ++c) t->shading[(i + static_cast<size_t>(j) * v) * 3 + c] = i < v / 2 ? 64 : 128;
    t->ground_method = 1;
    t->ground_texture_size = 64;
    ground_view_start(*t, &view);
  }
  void add_decal(float x, float z, float angle, float size, float aspect) {
    Decal d;
    d.name = "@red.ppm";
    ASSERT_TRUE(image_load(d.name.c_str(), &d.image, &d.image_width, &d.image_height));
    d.x = x, d.z = z, d.angle = angle, d.size = size, d.aspect = aspect;
    d.sin_angle = std::sin(angle), d.cos_angle = std::cos(angle);
    t->decals.push_back(d);
    decal_grid_insert(t.get(), static_cast<int>(t->decals.size()) - 1);
    ground_mark_decal(*t, &view, static_cast<int>(t->decals.size()) - 1);
  }
  // Puts the eye over (x, z) as the terrain renderer does before the update.
  void eye_at(float x, float z) {
    view.eye[0] = x, view.eye[2] = z;
    view.eye_vertex[0] = static_cast<int>(std::floor(x / t->spacing));
    view.eye_vertex[1] = static_cast<int>(std::floor(z / t->spacing));
  }
  // Frames until nothing is left to compose (at most `limit`).
  int settle(int limit = 200) {
    for (int frame = 0; frame < limit; ++frame) {
      ground_work_clear();
      ground_textures_update(*t, &view);
      if (ground_work().ring_squares == 0 && ground_work().blocks == 0) return frame;
    }
    return limit;
  }
  int invalid(int level) {
    int count = 0;
    for (auto& row : view.ring_valid[level])
      for (int valid : row) count += !valid;
    return count;
  }
};

const uint8_t* texel(const std::vector<uint8_t>& chain, int size, int x, int z) {
  return &chain[(static_cast<size_t>(z) * size + x) * 3];
}

TEST_F(Fixture, PicturesTimesHalfBrightnessShading) {
  make(7);
  std::vector<uint8_t> chain;
  const int size = 64;
  // 64 x 64 tiles from (0, 64): x below the middle is dark, beyond it neutral.
  EXPECT_EQ(ground_compose_software(*t, 0, 64, 64, size, &chain), 64 * 64);
  const uint8_t* dark = texel(chain, size, 3, 10);
  EXPECT_EQ(dark[0], 100);
  EXPECT_EQ(dark[1], 50);
  EXPECT_EQ(dark[2], 25);
  ground_compose_software(*t, 64, 0, 64, size, &chain);
  const uint8_t* lit = texel(chain, size, 40, 50);
  EXPECT_EQ(lit[0], 200);
  EXPECT_EQ(lit[1], 100);
  EXPECT_EQ(lit[2], 50);
  EXPECT_EQ(chain[chain.size() - 3], 200);  // the 1 x 1 level
  // Off the ground nothing is drawn and the square stays black.
  EXPECT_EQ(ground_compose_software(*t, 200, 200, 8, size, &chain), 0);
  EXPECT_EQ(*std::max_element(chain.begin(), chain.end()), 0);
}

TEST_F(Fixture, DecalsCoverTheirRotatedRectangleOnce) {
  make(6);
  // Aspect 2, angle 0: 16 ft along x by 8 along z, centred at (190, 64) ft on the
  // neutral half; the 32-tile square from tile 32 spans 128 to 256 ft: a texel a foot.
  add_decal(190, 64, 0, 8, 2);
  std::vector<uint8_t> chain;
  const int size = 128;
  int drawn = ground_compose_software(*t, 32, 0, 32, size, &chain);
  EXPECT_EQ(drawn, 32 * 32 + 1);
  auto red = [&](float x_ft, float z_ft) {
    const uint8_t* p = texel(chain, size, static_cast<int>(x_ft - 128), static_cast<int>(z_ft));
    return p[0] == 255 && p[1] == 0;
  };
  EXPECT_TRUE(red(190, 64));
  EXPECT_TRUE(red(182.5f, 60.5f));
  EXPECT_TRUE(red(197.5f, 67.5f));
  EXPECT_FALSE(red(180.5f, 64));
  EXPECT_FALSE(red(199.5f, 64));
  EXPECT_FALSE(red(190, 59.5f));
  EXPECT_FALSE(red(190, 68.5f));

  // Turned a quarter round it stands 16 ft along z.
  t->decals.clear();
  decal_grid_rebuild(t.get());
  add_decal(190, 64, 1.5707964f, 8, 2);
  ground_compose_software(*t, 32, 0, 32, size, &chain);
  EXPECT_TRUE(red(190, 57.5f));
  EXPECT_FALSE(red(196, 64));
}

TEST_F(Fixture, DecalGridCellsAndQueries) {
  make(6);  // 256 ft a side: cells of 32 ft
  add_decal(40, 40, 0, 4, 1);     // cell (1, 1)
  add_decal(64, 64, 0, 10, 1);    // straddles (1..2, 1..2)
  add_decal(250, 10, 0, 4, 1);    // cell (7, 0)
  EXPECT_EQ(t->decal_grid[1][1], (std::vector<int>{0, 1}));
  EXPECT_EQ(t->decal_grid[2][2], (std::vector<int>{1}));
  EXPECT_EQ(decal_grid_query(*t, 33, 33, 40, 40), (std::vector<int>{0, 1}));
  EXPECT_EQ(decal_grid_query(*t, 0, 0, 255, 255), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(decal_grid_query(*t, -1000, -1000, 1e9f, 1e9f), (std::vector<int>{0, 1, 2}));
  decal_grid_remove(t.get(), 1);
  EXPECT_EQ(decal_grid_query(*t, 0, 0, 255, 255), (std::vector<int>{0, 2}));
  // A decal far off the ground lands in the edge cells instead of out of bounds.
  add_decal(-1e30f, 1e30f, 0, 4, 1);
  EXPECT_EQ(t->decal_grid[0][7].back(), 3);
}

TEST_F(Fixture, GroundTextureLevelSixComposesNoRingSquares) {
  make(8);
  start_options().render.ground_texture_level = 6;
  eye_at(300, 300);
  ground_work_clear();
  ground_textures_update(*t, &view);
  EXPECT_EQ(ground_work().blocks, 16);  // every block on the first frame
  settle();
  for (int l = 0; l < kRingLevels; ++l) EXPECT_EQ(invalid(l), 16) << l;
  int level = -1;
  int texture = ground_node_texture(*t, view, 0, 301, 301, &level);
  EXPECT_EQ(level, 6);
  EXPECT_NE(texture, 0);
}

TEST_F(Fixture, CrossingALevelFiveSquareRecomposesOnlyTheEnteringSquares) {
  make(9);  // 512 tiles: level-5 squares of 32 tiles, 128 ft
  eye_at(1000, 1000);
  int frames = settle();
  EXPECT_LT(frames, 200);
  EXPECT_EQ(frames, 16 * 6);  // one square a frame, every level filled
  for (int l = 0; l < kRingLevels; ++l) EXPECT_EQ(invalid(l), 0) << l;
  int level = -1;
  int near = ground_node_texture(*t, view, 0, 500, 500, &level);
  EXPECT_EQ(level, 0);
  RingOrigin o = ring_origin(*t, 0, 500, 500);
  EXPECT_EQ(near, ground_ring_texture(0, 249 - o.z, 249 - o.x));  // the node's low corner tile

  int kept = ground_ring_texture(5, 1, 1);
  // One level-5 square along x: 32 tiles = 64 vertices = 128 ft.
  eye_at(1000 + 128, 1000);
  ground_work_clear();
  ground_textures_update(*t, &view);
  EXPECT_EQ(ground_ring_texture(5, 1, 0), kept);  // the square moved one column over
  // Four entering squares at level 5, minus the one composed this frame.
  EXPECT_EQ(invalid(5), 3);
  int pending = 0;
  for (int l = 0; l < kRingLevels; ++l) pending += invalid(l);
  int composed = ground_work().ring_squares;
  int more = settle();
  EXPECT_EQ(composed + more, pending + 1);
  EXPECT_EQ(invalid(5), 0);
}

TEST_F(Fixture, MarkingAgesSlotsAndDirtiesBlocksOrShading) {
  make(9);
  eye_at(1000, 1000);
  settle();
  view.frame_counter = 77;
  // Vertex rectangle around (500, 500): blocks 3..3 (vertices 384..511).
  ground_mark_region(*t, &view, 490, 500, 490, 500);
  EXPECT_EQ(view.block_dirty[3 * 8 + 3], 1);
  EXPECT_EQ(std::count(view.block_dirty.begin(), view.block_dirty.end(), 1), 1);
  int aged = 0;
  for (int l = 0; l < kRingLevels; ++l)
    for (auto& row : view.ring_age[l])
      for (int age : row) aged += age == 77;
  EXPECT_GE(aged, 6);  // at least one square a level
  // The oldest marks are redone one a frame.
  view.frame_counter = 90;
  ground_mark_region(*t, &view, 0, 1024, 0, 1024);
  ground_work_clear();
  ground_textures_update(*t, &view);
  EXPECT_EQ(ground_work().ring_squares, 1);
  EXPECT_EQ(ground_work().blocks, 64);

  // The GL methods rebuild the shading first.
  view.method = 2;
  std::fill(view.block_dirty.begin(), view.block_dirty.end(), 0);
  ground_mark_region(*t, &view, 0, 10, 900, 1000);
  EXPECT_EQ(std::count(view.block_dirty.begin(), view.block_dirty.end(), 1), 0);
  int side = shading_textures_per_side(*t);
  EXPECT_EQ(side, 3);
  EXPECT_EQ(view.shading_dirty[2 * side + 0], 1);
  EXPECT_EQ(std::count(view.shading_dirty.begin(), view.shading_dirty.end(), 1), 1);
}

TEST_F(Fixture, ErosionMovesTheGroundUnlessLocked) {
  make(6);
  float before = 0;
  for (float h : t->heights) before += h;
  std::vector<uint8_t> shading = t->shading;
  terrain_erode(t.get(), 100.5f, 80.25f, -0.5f, 7);
  float after = 0;
  for (float h : t->heights) after += h;
  EXPECT_NEAR(after - before, -0.5f, 1e-3f);
  EXPECT_EQ(t->heights_changed, 1);
  EXPECT_LT(t->min_height, 5.0f);
  EXPECT_NE(t->shading, shading);

  auto heights = t->heights;
  t->erosion_locked = 1;
  shading = t->shading;
  terrain_erode(t.get(), 100.5f, 80.25f, -0.5f, 8);
  EXPECT_EQ(t->heights, heights);
  EXPECT_NE(t->shading, shading);  // still darkened
  // Nothing happens for nothing, or for a point far away or not a number.
  shading = t->shading;
  terrain_erode(t.get(), 100, 80, 0, 9);
  terrain_erode(t.get(), NAN, 80, 1, 9);
  terrain_erode(t.get(), 1e20f, 80, 1, 9);
  EXPECT_EQ(t->shading, shading);
}

TEST_F(Fixture, PlaceholdersDimWithTheLevel) {
  make(8);
  t->ground_texture_size = 128;
  eye_at(300, 300);
  ground_textures_update(*t, &view);  // composes one level-5 square only
  const TextureEntry* coarse = texture_entry(ground_ring_texture(5, 3, 3));
  const TextureEntry* fine = texture_entry(ground_ring_texture(0, 3, 3));
  ASSERT_NE(coarse, nullptr);
  ASSERT_NE(fine, nullptr);
  const uint8_t* c = coarse->picture.pixels();
  const uint8_t* f = fine->picture.pixels();
  // Level 5: squares of 2 texels, white 42; level 0: squares of 64, white 255.
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[2 * 3], 42);
  EXPECT_EQ(c[4 * 3], 0);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[63 * 3], 0);
  EXPECT_EQ(f[64 * 3], 255);
  EXPECT_EQ(f[(128 * 64 + 64) * 3], 0);
}

}  // namespace
