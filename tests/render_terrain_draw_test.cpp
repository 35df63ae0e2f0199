/*
 * Tests how the renderer picks split nodes from per-node LOD values and turns them into triangle
 * fans. Each test first builds a grid terrain whose LOD values are already computed, then places
 * the camera. It then runs terrain_split_flags, followed by terrain_mesh_build, which reads the
 * flags just set. Shared checks confirm that the flagged levels nest. They also confirm that the
 * fans cover the grid exactly once, with no T-junctions and no triangles facing down. The fixture
 * at the end runs the same checks on a loaded generated track.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "assets/texture.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "render/ground.h"
#include "render/ground_view.h"
#include "render/terrain_draw.h"
#include "render/terrain_lod.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

// The largest int, passed as a work budget so that one terrain_lod_update call finishes the whole
// pass.
constexpr int kAll = 2147483647;
constexpr float kDown[3] = {0, -1, 0};

// A terrain with the renderer's view of it.
struct Ground : Terrain {
  GroundView view;
};

// Fills the Terrain base from grid_terrain, then runs a full LOD pass for generation 1, so split
// flags can be taken straight away.
template <typename Height>
std::unique_ptr<Ground> make_terrain(int n, float spacing, Height height, float threshold = 0.01f) {
  auto t = std::make_unique<Ground>();
  // Assigns only the Terrain part, which leaves the default-constructed view untouched.
  static_cast<Terrain&>(*t) = std::move(*grid_terrain(n, spacing, height));
  t->view.lod_threshold = threshold;
  t->view.lod_generation = 1;
  terrain_lod_update(*t, &t->view, kAll);
  return t;
}

float flat(int, int) { return 5.0f; }
// A smooth wave plus a small repeating offset, so that neighbouring nodes carry different height
// errors.
float bumpy(int i, int j) { return 3 * std::sin(i * 0.37f) * std::cos(j * 0.21f) + 0.05f * ((i * 7 + j * 13) % 11); }

// Sets eye and forward directly, without the camera matrix that terrain_view_set takes.
void look(Ground* t, float x, float y, float z, const float forward[3]) {
  t->view.eye[0] = x, t->view.eye[1] = y, t->view.eye[2] = z;
  for (int k = 0; k < 3; ++k) t->view.forward[k] = forward[k];
}

// Uses EXPECT rather than ASSERT, so the mesh is still built and checked even if flagging fails.
GroundMesh build(Ground* t) {
  GroundMesh mesh;
  EXPECT_TRUE(terrain_split_flags(*t, &t->view));
  terrain_mesh_build(*t, &t->view, &mesh);
  return mesh;
}

// Every flagged node's parent is flagged, and so is the parent of each of its
// neighbours across an edge: drawn neighbours are at most one level apart.
void expect_levels_nest(const Ground& t) {
  // Starts at level 1 because the root has no parent. Neighbours that fall off the grid are
  // skipped, so edge nodes only need their own parent flagged.
  for (int d = 1; d <= t.size_log2; ++d)
    for (int b = 0; b < (1 << d); ++b)
      for (int a = 0; a < (1 << d); ++a) {
        if (!terrain_split_get(t, t.view, d, a, b)) continue;
        ASSERT_TRUE(terrain_split_get(t, t.view, d - 1, a / 2, b / 2)) << d << " " << a << "," << b;
        const int around[4][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};
        for (const auto& step : around) {
          int na = a + step[0], nb = b + step[1];
          if (na < 0 || nb < 0 || na >= (1 << d) || nb >= (1 << d)) continue;
          ASSERT_TRUE(terrain_split_get(t, t.view, d - 1, na / 2, nb / 2))
              << "level " << d << " node " << a << "," << b << " neighbour " << na << "," << nb;
        }
      }
}

struct MeshFacts {
  long long doubled_area = 0;  // vertex steps squared, twice
  int t_junctions = 0;         // mesh vertices inside another triangle's edge
  int flipped = 0;             // triangles facing down or degenerate
  int perimeter_vertices = 0;
  int longest_fan = 0;
};

// Mesh vertices are grid indices i + j*v. Each fan starts with its centre, and each consecutive
// pair after it forms a triangle with that centre, measured in whole vertex steps.
MeshFacts mesh_facts(const Ground& t, const GroundMesh& mesh) {
  MeshFacts facts;
  const int v = t.vertices_per_side;
  std::unordered_set<int> used(mesh.vertices.begin(), mesh.vertices.end());
  auto interior_hits = [&](int p, int q) {
    // interior_hits walks the lattice points strictly between p and q, using the step divided by
    // the gcd. For example, an edge from (0,0) to (4,2) has gcd 2 and tests only (2,1).
    int i0 = p % v, j0 = p / v, di = q % v - i0, dj = q / v - j0;
    int g = std::gcd(std::abs(di), std::abs(dj));
    int hits = 0;
    for (int s = 1; s < g; ++s) hits += used.count(i0 + di / g * s + (j0 + dj / g * s) * v) ? 1 : 0;
    return hits;
  };
  for (const GroundFan& fan : mesh.fans) {
    // Every vertex after the centre counts once, and this total is compared with the renderer's
    // ground_polygons.
    facts.perimeter_vertices += fan.count - 1;
    facts.longest_fan = std::max(facts.longest_fan, fan.count);
    int c = mesh.vertices[fan.first];
    for (int k = fan.first + 1; k + 1 < fan.first + fan.count; ++k) {
      int p = mesh.vertices[k], q = mesh.vertices[k + 1];
      long long ax = p % v - c % v, az = p / v - c / v, bx = q % v - c % v, bz = q / v - c / v;
      // Seen from above (y up) a front face turns from x towards -z.
      long long doubled = ax * bz - az * bx;
      // A zero cross product is degenerate and a positive one faces down, so both count as
      // flipped.
      if (doubled >= 0) ++facts.flipped;
      facts.doubled_area += std::llabs(doubled);
      facts.t_junctions += interior_hits(c, p) + interior_hits(p, q) + interior_hits(q, c);
    }
  }
  return facts;
}

// The whole grid is covered once, without cracks, and the statistics agree.
void expect_closed_mesh(const Ground& t, const GroundMesh& mesh) {
  MeshFacts facts = mesh_facts(t, mesh);
  long long side = t.vertices_per_side - 1;
  // A square of side steps has area side², doubled here. Equal total area, with no flipped
  // triangles and no T-junctions, means no overlaps or gaps.
  EXPECT_EQ(facts.doubled_area, 2 * side * side);
  EXPECT_EQ(facts.t_junctions, 0);
  EXPECT_EQ(facts.flipped, 0);
  EXPECT_EQ(facts.perimeter_vertices, t.view.ground_polygons);
  EXPECT_LE(facts.longest_fan, 10);
}

// With spacing 2, eye x = 100.5 gives vertex 50 (50.25 rounded down) and z = 300.25 gives vertex
// 150.
TEST(TerrainDraw, UsageDrawsAFlatFieldWithoutAContext) {
  auto t = make_terrain(7, 2.0f, flat);
  float camera[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // looking along -z
  float eye[3] = {100.5f, 7, 300.25f};
  terrain_view_set(&t->view, eye, camera);
  EXPECT_EQ(t->view.forward[2], -1.0f);
  terrain_draw(*t, &t->view);
  EXPECT_EQ(t->view.eye_vertex[0], 50);
  EXPECT_EQ(t->view.eye_vertex[1], 150);
  EXPECT_EQ(t->view.view_signs, 1 | 2);  // -0 counts as >= 0
  EXPECT_GT(t->view.ground_polygons, 0);
  EXPECT_EQ(t->view.frame_counter, 1);
  // Resets the draw module's state so the next test starts clean.
  terrain_draw_reset();
}

TEST(TerrainDraw, FrameCounterWrapsToOne) {
  auto t = make_terrain(7, 2.0f, flat);
  // The counter goes from the largest int straight to 1, skipping 0, which the next assertion
  // confirms.
  t->view.frame_counter = 2147483646;
  terrain_draw(*t, &t->view);
  EXPECT_EQ(t->view.frame_counter, 2147483647);
  terrain_draw(*t, &t->view);
  EXPECT_EQ(t->view.frame_counter, 1);
  terrain_draw_reset();
}

struct EqualCase {
  float offset_ulps;  // the node's value relative to its squared distance
  bool split;
};

class TerrainDrawDistance : public ::testing::TestWithParam<EqualCase> {};

// A node splits only when its value is strictly greater than its squared distance to the eye.
// Equal values and the next float below do not split.
TEST_P(TerrainDrawDistance, SplitOnlyWhenStrictlyGreater) {
  auto t = make_terrain(7, 2.0f, flat);
  // Zeroes every value so that only the three ancestors, set to 1e12, and the node under test can
  // split.
  std::fill(t->view.lod_current.begin(), t->view.lod_current.end(), 0.0f);
  // The path down to node (3, 7, 7) splits; its centre is (480, 480) ft and the
  // eye at (5, 5) ft: 451250 square feet, exact in a float.
  for (auto node : {lod_node(0, 0, 0), lod_node(1, 1, 1), lod_node(2, 3, 3)}) t->view.lod_current[node] = 1e12f;
  // (480 − 5)² · 2 = 451250, exactly the squared distance stated above.
  float distance2 = 475.0f * 475.0f * 2;
  float value = distance2;
  if (GetParam().offset_ulps > 0) value = std::nextafter(distance2, 1e30f);
  if (GetParam().offset_ulps < 0) value = std::nextafter(distance2, 0.0f);
  t->view.lod_current[lod_node(3, 7, 7)] = value;
  look(t.get(), 5, 10, 5, kDown);
  ASSERT_TRUE(terrain_split_flags(*t, &t->view));
  EXPECT_EQ(terrain_split_get(*t, t->view, 3, 7, 7), GetParam().split);
}

INSTANTIATE_TEST_SUITE_P(Values, TerrainDrawDistance,
                         ::testing::Values(EqualCase{0, false}, EqualCase{1, true}, EqualCase{-1, false}));

struct CornerCase {
  float x, z;      // a camera far off the grid
  bool high_x, high_z;  // the grid corner it is nearest
};

class TerrainDrawFarCamera : public ::testing::TestWithParam<CornerCase> {};

// With all values zero, each of the finest five levels flags only a 4×4 window of nodes. Even for
// a camera at 1e30, that window sits at the grid corner nearest the eye.
TEST_P(TerrainDrawFarCamera, WindowsClampToTheNearestCorner) {
  const CornerCase c = GetParam();
  auto t = make_terrain(8, 2.0f, flat);
  std::fill(t->view.lod_current.begin(), t->view.lod_current.end(), 0.0f);  // windows only
  look(t.get(), c.x, 10, c.z, kDown);
  ASSERT_TRUE(terrain_split_flags(*t, &t->view));
  const int n = t->size_log2;
  for (int d = n - 4; d <= n; ++d) {
    int side = 1 << d;
    // Window origin: the last four nodes on a high side, the first four on a low side.
    int ax = c.high_x ? side - 4 : 0, az = c.high_z ? side - 4 : 0;
    for (int b = 0; b < side; ++b)
      for (int a = 0; a < side; ++a) {
        bool inside = a >= ax && a < ax + 4 && b >= az && b < az + 4;
        ASSERT_EQ(terrain_split_get(*t, t->view, d, a, b), inside) << "level " << d << " node " << a << "," << b;
      }
  }
  expect_levels_nest(*t);
}

INSTANTIATE_TEST_SUITE_P(Corners, TerrainDrawFarCamera,
                         ::testing::Values(CornerCase{-1e6f, -1e6f, false, false},
                                           CornerCase{1e6f, -3e4f, true, false},
                                           CornerCase{-50, 1e9f, false, true},
                                           CornerCase{1e30f, 1e30f, true, true}));

TEST(TerrainDraw, NodesBehindTheEyePlaneAreSkipped) {
  auto t = make_terrain(8, 2.0f, bumpy);
  const float along_x[3] = {1, 0, 0}, against_x[3] = {-1, 0, 0};
  // Half a unit past the centre, so the eye plane does not coincide with a node boundary.
  const float middle = t->world_size / 2 + 0.5f;
  for (const float* forward : {along_x, against_x}) {
    look(t.get(), middle, 50, middle, forward);
    GroundMesh mesh = build(t.get());
    ASSERT_FALSE(mesh.fans.empty());
    bool beyond = false;
    for (const GroundFan& fan : mesh.fans) {
      // Half a node's side in vertex steps; at the finest level this is 1.
      int h = 1 << (t->size_log2 - fan.level);
      float x0 = (fan.centre_i - h) * t->spacing, x1 = (fan.centre_i + h) * t->spacing;
      if (forward[0] > 0) {
        // Every drawn fan must reach in front of the eye plane, and at least one must lie wholly
        // beyond it.
        ASSERT_GE(x1, middle);
        beyond = beyond || x0 > middle;
      } else {
        ASSERT_LE(x0, middle);
        beyond = beyond || x1 < middle;
      }
    }
    EXPECT_TRUE(beyond);
    EXPECT_EQ(mesh_facts(*t, mesh).t_junctions, 0);
  }
}

TEST(TerrainDraw, NearestQuadrantIsDrawnLast) {
  auto t = make_terrain(8, 2.0f, bumpy);
  // Eyes along a diagonal across the grid. In each case the final fan's bounding box must contain
  // eye_vertex.
  for (float x : {3.0f, 333.3f, 700.0f, 1020.0f}) {
    look(t.get(), x, 20, 1024 - x * 0.7f, kDown);
    GroundMesh mesh = build(t.get());
    ASSERT_FALSE(mesh.fans.empty());
    const GroundFan& last = mesh.fans.back();
    int v = t->vertices_per_side, low_i = v, high_i = -1, low_j = v, high_j = -1;
    for (int k = last.first; k < last.first + last.count; ++k) {
      low_i = std::min(low_i, mesh.vertices[k] % v), high_i = std::max(high_i, mesh.vertices[k] % v);
      low_j = std::min(low_j, mesh.vertices[k] / v), high_j = std::max(high_j, mesh.vertices[k] / v);
    }
    EXPECT_GE(t->view.eye_vertex[0], low_i);
    EXPECT_LE(t->view.eye_vertex[0], high_i);
    EXPECT_GE(t->view.eye_vertex[1], low_j);
    EXPECT_LE(t->view.eye_vertex[1], high_j);
  }
}

TEST(TerrainDraw, ASpikeKeepsTheMeshClosed) {
  // A single 40 ft spike at vertex (101, 57) on otherwise flat ground stresses the crack-free
  // stitching between levels.
  auto t = make_terrain(7, 2.0f, [](int i, int j) { return i == 101 && j == 57 ? 40.0f : 0.0f; });
  for (float x : {-40.0f, 0.0f, 64.0f, 101.5f, 202.0f, 256.0f, 511.9f, 700.0f})
    for (float y : {2.0f, 120.0f}) {
      look(t.get(), x, y, 512 - x / 2, kDown);
      GroundMesh mesh = build(t.get());
      expect_levels_nest(*t);
      expect_closed_mesh(*t, mesh);
    }
  // The spike's tile is drawn at full detail from a fair distance away.
  look(t.get(), 101 * 2 + 60, 2, 57 * 2, kDown);
  build(t.get());
  EXPECT_TRUE(terrain_split_get(*t, t->view, 7, 50, 28));
}

class TerrainDrawSmall : public ::testing::TestWithParam<int> {};

// Sizes 0 to 6, including a single-tile grid, must each yield a closed mesh from eyes on and off
// the grid.
TEST_P(TerrainDrawSmall, SmallTerrainsDrawWhole) {
  auto t = make_terrain(GetParam(), 3.0f, bumpy);
  for (float x : {-10.0f, 1.0f, 30.0f, 1000.0f}) {
    look(t.get(), x, 100, x * 0.5f, kDown);
    GroundMesh mesh = build(t.get());
    ASSERT_FALSE(mesh.fans.empty());
    expect_levels_nest(*t);
    expect_closed_mesh(*t, mesh);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerrainDrawSmall, ::testing::Values(0, 1, 2, 3, 4, 5, 6));

// A default Ground has no heights, so flagging fails, no fans are built, and drawing counts zero
// polygons. A NaN eye is refused as well.
TEST(TerrainDraw, EmptyTerrainDrawsNothing) {
  auto t = std::make_unique<Ground>();
  GroundMesh mesh;
  EXPECT_FALSE(terrain_split_flags(*t, &t->view));
  terrain_mesh_build(*t, &t->view, &mesh);
  EXPECT_TRUE(mesh.fans.empty());
  terrain_draw(*t, &t->view);
  EXPECT_EQ(t->view.ground_polygons, 0);
  t->view.eye[0] = std::nanf("");
  EXPECT_FALSE(terrain_split_flags(*t, &t->view));
}

// After a height changes and the generation is bumped, terrain_refresh leaves lod_done at −2.
// terrain_refresh_all brings it to 2 and sets eye_vertex[0] to −1000000.
TEST(TerrainDraw, RefreshBringsValuesUpToDate) {
  auto t = make_terrain(7, 2.0f, bumpy);
  t->heights[300] += 9;
  t->view.lod_generation = 2;
  terrain_refresh(*t, &t->view);
  EXPECT_EQ(t->view.lod_done, -2);
  terrain_refresh_all(*t, &t->view);
  EXPECT_EQ(t->view.lod_done, 2);
  EXPECT_EQ(t->view.eye_vertex[0], -1000000);
}

// --- the generated tracks -------------------------------------------------------------

struct GeneratedTerrain : ::testing::Test {
  ScratchFolders folders;
  void SetUp() override {
    use_generated_data();
    ASSERT_TRUE(terrain_load(&terrain(), "@rabbithill", kMethodSoftware));
  }
  void TearDown() override {
    ground_textures_free();
    terrain_free(&terrain());
    textures_reset();
  }
};

TEST_F(GeneratedTerrain, DrawnNeighboursDifferByAtMostOneLevel) {
  auto t = std::make_unique<Ground>();
  // Copies the loaded terrain into the Terrain base; the view is then started by the next call.
  static_cast<Terrain&>(*t) = terrain();
  ground_view_start(*t, &t->view);  // as the renderer starts its view of a loaded ground
  ASSERT_EQ(t->view.lod_done, 1);
  const float w = t->world_size;
  // Places include the middle, points near edges, points off the grid and the far corner, each
  // tried at three heights above the ground there.
  const float places[][2] = {{w / 2, w / 2},     {5, 5},        {w - 3, 17},     {-300, 600},
                             {1e6f, -1e6f},     {w / 3, w * 0.8f}, {w * 0.61f, w * 0.27f}, {w, w}};
  for (const auto& place : places)
    for (float above : {1.5f, 40.0f, 400.0f}) {
      float ground = terrain_height_at(*t, place[0], place[1]);
      look(t.get(), place[0], ground + above, place[1], kDown);
      GroundMesh mesh = build(t.get());
      SCOPED_TRACE(testing::Message() << place[0] << "," << place[1] << " +" << above);
      expect_levels_nest(*t);
      expect_closed_mesh(*t, mesh);
    }
}

}  // namespace
