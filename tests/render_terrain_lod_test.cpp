#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/cmdline.h"
#include "core/config.h"
#include "render/ground_view.h"
#include "render/terrain_lod.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

constexpr int kAll = 2147483647;

// A terrain with the renderer's view of it.
struct Ground : Terrain {
  GroundView view;
};

// A terrain of 2^n tiles a side with heights from a function of the vertex.
template <typename Height>
std::unique_ptr<Ground> make_terrain(int n, float spacing, Height height) {
  auto ground = std::make_unique<Ground>();
  static_cast<Terrain&>(*ground) = std::move(*grid_terrain(n, spacing, height));
  return ground;
}

// One complete pass with a given threshold, as a load does.
void compute(Ground* t, float threshold) {
  t->view.lod_threshold = threshold;
  t->view.lod_generation = 1;
  t->view.lod_done = 0;
  ASSERT_TRUE(terrain_lod_update(*t, &t->view, kAll));
  ASSERT_EQ(t->view.lod_done, 1);
}

float flat(int, int) { return 5.0f; }

// Bumpy ground with every kind of error, so values differ from node to node.
float bumpy(int i, int j) { return 3 * std::sin(i * 0.37f) * std::cos(j * 0.21f) + 0.05f * ((i * 7 + j * 13) % 11); }

double half_diagonal(const Terrain& t, int level) {
  return std::sqrt(0.5) * std::ldexp(static_cast<double>(t.world_size), -level);
}

TEST(TerrainLod, FlatGroundIsGovernedByHalfDiagonalsAndNeighbours) {
  auto t = make_terrain(7, 2.0f, flat);
  compute(t.get(), 0.01f);
  const int n = t->size_log2;
  // Expected per level: level n is the half diagonal; coarser levels take the
  // widened value of their finer neighbours (none around the root) or their own.
  std::vector<double> expected(n + 1);
  for (int d = n; d >= 0; --d) {
    double own = half_diagonal(*t, d) * half_diagonal(*t, d);
    if (d == n) {
      expected[d] = own;
      continue;
    }
    double around = d == 0 ? 0 : expected[d + 1];
    double p = std::sqrt(around) + std::ldexp(static_cast<double>(t->world_size), -(d + 1)) * 3.1622777 * 0.50048828125;
    expected[d] = std::max({own, p * p, expected[d + 1]});
  }
  for (int d = 0; d <= n; ++d)
    for (int b = 0; b < (1 << d); ++b)
      for (int a = 0; a < (1 << d); ++a)
        ASSERT_NEAR(t->view.lod_current[lod_node(d, a, b)], expected[d], expected[d] * 1e-6)
            << "level " << d << " node " << a << "," << b;

  // Without height error the threshold plays no part.
  std::vector<float> first = t->view.lod_current;
  compute(t.get(), 3.0f);
  EXPECT_EQ(t->view.lod_current, first);
}

TEST(TerrainLod, PlanesHaveNoErrorWhateverTheirSlope) {
  auto level = make_terrain(7, 2.0f, flat);
  auto ramp = make_terrain(7, 2.0f, [](int i, int j) { return 0.5f * i - 0.25f * j; });
  compute(level.get(), 0.01f);
  compute(ramp.get(), 0.01f);
  EXPECT_EQ(ramp->view.lod_current, level->view.lod_current);
}

struct SpikeCase {
  int i, j;         // the raised vertex
  int level, a, b;  // a node holding it
  double error;     // that node's height error, in spike heights
};

class TerrainLodSpike : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(TerrainLodSpike, NodeValueFollowsItsHeightError) {
  const SpikeCase c = GetParam();
  constexpr float kSpike = 10, kThreshold = 0.01f;  // an error of 1000 ft of distance
  auto t = make_terrain(7, 2.0f, [&](int i, int j) { return i == c.i && j == c.j ? kSpike : 0.0f; });
  compute(t.get(), kThreshold);
  double k = c.error * kSpike / kThreshold + half_diagonal(*t, c.level);
  EXPECT_NEAR(t->view.lod_current[lod_node(c.level, c.a, c.b)], k * k, k * k * 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Spikes, TerrainLodSpike,
    ::testing::Values(SpikeCase{11, 7, 7, 5, 3, 1.0},    // a tile's centre vertex
                      SpikeCase{11, 7, 7, 4, 3, 0.0},    // the tile beside it
                      SpikeCase{12, 8, 7, 5, 3, 0.5},    // a tile corner: the plane takes half at the edge midpoints
                      SpikeCase{10, 6, 6, 2, 1, 1.0},    // the centre of a level n-1 node
                      SpikeCase{0, 0, 7, 0, 0, 0.5}));   // the grid's corner

TEST(TerrainLod, ValuesNestAcrossLevels) {
  auto t = make_terrain(7, 2.0f, bumpy);
  compute(t.get(), 0.01f);
  const int n = t->size_log2;
  for (int d = 0; d < n; ++d)
    for (int b = 0; b < (1 << d); ++b)
      for (int a = 0; a < (1 << d); ++a)
        for (int child = 0; child < 4; ++child)
          ASSERT_GE(t->view.lod_current[lod_node(d, a, b)],
                    t->view.lod_current[lod_node(d + 1, 2 * a + (child & 1), 2 * b + (child >> 1))]);
}

TEST(TerrainLod, UpToDateValuesReturnAtOnce) {
  auto t = make_terrain(7, 2.0f, bumpy);
  compute(t.get(), 0.01f);
  std::vector<float> values = t->view.lod_current, spare = t->view.lod_next;
  EXPECT_TRUE(terrain_lod_update(*t, &t->view, 0));
  EXPECT_EQ(t->view.lod_done, 1);
  EXPECT_EQ(t->view.lod_current, values);
  EXPECT_EQ(t->view.lod_next, spare);
  EXPECT_EQ(t->view.lod_pass.level, 7);
}

class TerrainLodBudget : public ::testing::TestWithParam<int> {};

TEST_P(TerrainLodBudget, ResumedPassEqualsOneUnlimitedPass) {
  auto t = make_terrain(7, 2.0f, bumpy);
  compute(t.get(), 0.01f);
  std::vector<float> reference = t->view.lod_current;
  std::fill(t->view.lod_current.begin(), t->view.lod_current.end(), 0.0f);
  t->view.lod_generation = 2;
  int calls = 1;
  while (!terrain_lod_update(*t, &t->view, GetParam())) {
    ASSERT_EQ(t->view.lod_done, -2);
    ++calls;
  }
  EXPECT_GT(calls, 1);
  EXPECT_EQ(t->view.lod_done, 2);
  EXPECT_EQ(t->view.lod_current, reference);
  EXPECT_EQ(t->view.lod_pass.level, 7);
  EXPECT_EQ(t->view.lod_pass.row, 0);
  EXPECT_EQ(t->view.lod_pass.sample_row, 0);
}

INSTANTIATE_TEST_SUITE_P(Budgets, TerrainLodBudget, ::testing::Values(0, 9, 10, 1000, 100000));

TEST(TerrainLod, WorkBudgetIsSpentPerTriangleAndRow) {
  // The finest level has 2 x 2 vertex steps per node: each triangle costs 10 at
  // its start and rows of 3, 2 and 1 samples cost 1, 0 and -1.
  auto t = make_terrain(7, 2.0f, bumpy);
  compute(t.get(), 0.01f);
  t->view.lod_generation = 2;
  // One whole triangle costs 10; 9 left does not pay for the next one's start.
  EXPECT_FALSE(terrain_lod_update(*t, &t->view, 10 + 1 + 0 - 1 + 9));
  EXPECT_EQ(t->view.lod_pass.level, 7);
  EXPECT_EQ(t->view.lod_pass.column, 0);
  EXPECT_EQ(t->view.lod_pass.triangle, 1);
  EXPECT_TRUE(t->view.lod_pass.charged);
  EXPECT_EQ(t->view.lod_pass.sample_row, 0);
}

TEST(TerrainLod, GenerationBumpedDuringAPassIsPickedUpByTheNext) {
  auto t = make_terrain(7, 2.0f, bumpy);
  compute(t.get(), 0.01f);
  t->view.lod_generation = 2;
  ASSERT_FALSE(terrain_lod_update(*t, &t->view, 1000));

  // The editor raises a vertex in the middle of the pass.
  t->heights[40 + 40 * t->vertices_per_side] += 25;
  t->max_height = std::max(t->max_height, t->heights[40 + 40 * t->vertices_per_side]);
  t->view.lod_generation = 3;
  EXPECT_TRUE(terrain_lod_update(*t, &t->view, kAll));
  EXPECT_EQ(t->view.lod_done, 2);
  EXPECT_FALSE(terrain_lod_update(*t, &t->view, 1000));
  EXPECT_EQ(t->view.lod_done, -3);
  EXPECT_TRUE(terrain_lod_update(*t, &t->view, kAll));
  EXPECT_EQ(t->view.lod_done, 3);

  auto fresh = make_terrain(7, 2.0f, bumpy);
  fresh->heights = t->heights;
  compute(fresh.get(), 0.01f);
  EXPECT_EQ(t->view.lod_current, fresh->view.lod_current);
}

TEST(TerrainLod, InitTakesTheGroundDetailFactor) {
  auto t = make_terrain(7, 2.0f, bumpy);
  float saved = start_options().render.ground_detail_factor;
  start_options().render.ground_detail_factor = 0.02f;
  terrain_lod_init(*t, &t->view);
  EXPECT_EQ(t->view.lod_threshold, 0.02f);
  EXPECT_EQ(t->view.lod_generation, 1);
  EXPECT_EQ(t->view.lod_done, 1);

  // A run that never derived it gets the configured detail's value.
  settings_reset();
  start_options().render.ground_detail_factor = 0;
  terrain_lod_init(*t, &t->view);
  EXPECT_EQ(t->view.lod_threshold, render_settings_derive(settings()).ground_detail_factor);
  EXPECT_GT(t->view.lod_threshold, 0);
  start_options().render.ground_detail_factor = saved;

  // A view started over for a new load forgets the camera and computes anew.
  t->view.eye_vertex[0] = 12;
  t->view.frame_counter = 40;
  t->serial = 7;
  ground_view_start(*t, &t->view);
  EXPECT_EQ(t->view.serial, 7);
  EXPECT_EQ(t->view.eye_vertex[0], kUnplacedEye);
  EXPECT_EQ(t->view.frame_counter, 0);
  EXPECT_EQ(t->view.lod_done, 1);
}

TEST(TerrainLod, RecordsWithoutAUsableFieldAreLeftAlone) {
  auto empty = std::make_unique<Ground>();
  EXPECT_TRUE(terrain_lod_update(*empty, &empty->view, kAll));
  EXPECT_TRUE(empty->view.lod_current.empty());
  auto short_heights = make_terrain(7, 2.0f, flat);
  short_heights->heights.resize(100);
  EXPECT_TRUE(terrain_lod_update(*short_heights, &short_heights->view, kAll));
  EXPECT_TRUE(short_heights->view.lod_current.empty());
  EXPECT_FALSE(terrain_split_get(*short_heights, short_heights->view, 0, 0, 0));
  EXPECT_FALSE(terrain_split_get(*short_heights, short_heights->view, -1, 0, 0));
}

TEST(TerrainLod, TinyTerrainsGetValues) {
  for (int n = 0; n <= 3; ++n) {
    auto t = make_terrain(n, 3.0f, bumpy);
    compute(t.get(), 0.05f);
    EXPECT_EQ(t->view.lod_current.size(), lod_level_start(n + 1)) << n;
    for (float value : t->view.lod_current) EXPECT_GT(value, 0) << n;
  }
}

}  // namespace
