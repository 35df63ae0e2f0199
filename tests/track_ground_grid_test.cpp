// Relighting a rectangle of the ground, four vertices at a time where it can.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "assets/lighting.h"
#include "test_support.h"
#include "track/ground_grid.h"
#include "track/terrain.h"

namespace {

TEST(GroundGrid, RegionRelightMatchesVertexLightEverywhere) {
  struct Case {
    int size_log2;
    float spacing, roughness;
    float sun[3];
    bool shadows;
  };
  const Case cases[] = {{4, 1, 3, {0.3f, 0.9f, 0.3f}, false},
                        {5, 2.5f, 40, {-0.6f, 0.5f, 0.62f}, true},
                        {3, 0.25f, 0.5f, {0, 1, 0}, true},
                        {5, 4, 0, {0.5f, 0.5f, -0.7f}, false},
                        // Large enough to be shared between two threads.
                        {8, 1, 2, {0.2f, 0.8f, -0.4f}, true}};
  Lighting saved = lighting();
  std::mt19937 random(321);
  for (const Case& c : cases) {
    std::uniform_real_distribution<float> spread(-c.roughness, c.roughness);
    std::unique_ptr<Terrain> t = grid_terrain(c.size_log2, c.spacing, [&](int i, int j) {
      // Flat patches among rough ground, so some rises are exactly 0.
      return (i / 3 + j / 5) % 3 == 0 ? 1.0f : spread(random);
    });
    size_t count = t->heights.size();
    if (c.shadows) {
      std::uniform_int_distribution<int> shade(0, 255);
      for (size_t k = 0; k < count; ++k) t->shadows.push_back(static_cast<uint8_t>(shade(random)));
    }
    float length = std::sqrt(c.sun[0] * c.sun[0] + c.sun[1] * c.sun[1] + c.sun[2] * c.sun[2]);
    for (int q = 0; q < 3; ++q) lighting_edit().sun_vector[q] = c.sun[q] / length;
    lighting_edit().sun_color = {0.9f, 0.8f, 0.7f};
    lighting_edit().ambient = {0.3f, 0.35f, 0.4f};
    t->shading.assign(count * 3, 1);

    int v = t->vertices_per_side;
    terrain_relight(t.get(), -3, v + 5, 1, v - 2);  // rows 0 and V-1 stay as they were
    for (int j = 0; j < v; ++j)
      for (int i = 0; i < v; ++i) {
        float rgb[3];
        vertex_light(*t, i, j, rgb);
        const uint8_t* got = &t->shading[(static_cast<size_t>(j) * v + i) * 3];
        for (int q = 0; q < 3; ++q) {
          int want = (j == 0 || j == v - 1) ? 1 : static_cast<int>(std::clamp(std::floor(rgb[q]), 0.0f, 255.0f));
          ASSERT_EQ(got[q], want) << "vertex " << i << "," << j << " colour " << q;
        }
      }
  }
  lighting_edit() = saved;
}

// Ground facing the sun is lit: flat ground under a sun straight above takes the
// whole sun colour, and of two slopes the one turned to the sun is the brighter.
TEST(GroundGrid, GroundFacingTheSunIsLit) {
  Lighting saved = lighting();
  lighting_edit().sun_vector = {0, 1, 0};
  lighting_edit().sun_color = {0.8f, 0.8f, 0.8f};
  lighting_edit().ambient = {0.2f, 0.2f, 0.2f};
  std::unique_ptr<Terrain> flat = grid_terrain(3, 1, [](int, int) { return 0.0f; });
  float rgb[3];
  vertex_light(*flat, 4, 4, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 127.5f);

  lighting_edit().sun_vector = {0.6f, 0.8f, 0};
  // Rising towards +x faces away from a sun in the +x direction.
  std::unique_ptr<Terrain> ramp = grid_terrain(3, 1, [](int i, int) { return 0.5f * static_cast<float>(i); });
  float away[3], toward[3];
  vertex_light(*ramp, 4, 4, away);
  std::unique_ptr<Terrain> down = grid_terrain(3, 1, [](int i, int) { return -0.5f * static_cast<float>(i); });
  vertex_light(*down, 4, 4, toward);
  EXPECT_GT(toward[0], away[0] + 20);
  lighting_edit() = saved;
}

}  // namespace
