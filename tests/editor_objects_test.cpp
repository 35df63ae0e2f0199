// The editor's object modes on a loaded generated track (billboards, statues,
// gates, decals) and on a fixture ground with a hand-made tile table (tiles).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "core/random.h"
#include "editor/objects.h"
#include "test_support.h"
#include "core/units.h"
#include "track/gates.h"
#include "track/ground_grid.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

struct LoadedTrack : ::testing::Test {
  ScratchFolders folders;
  void SetUp() override {
    use_generated_data();
    ASSERT_TRUE(select_track("rabbithill"));
    track_set_name("rabbithill");
    ASSERT_TRUE(track_load());
    object_modes_reset();
  }
  void TearDown() override { track_unload(); }
};

TEST_F(LoadedTrack, BillboardsPaintApartAndTheLoadersOwnStay) {
  ASSERT_LT(track().first_track_billboard, static_cast<int>(track().billboards.size()));
  ObjectModes& m = object_modes();
  m.selected_billboard = track().first_track_billboard;
  const Billboard model = track().billboards[m.selected_billboard];
  // Empty ground far from everything: one copy.
  float x = 20, z = 20;
  int before = static_cast<int>(track().billboards.size());
  billboard_press(x, z, 0.5f);
  ASSERT_EQ(static_cast<int>(track().billboards.size()), before + 1);
  EXPECT_EQ(m.last_billboard, before);
  EXPECT_EQ(track().billboards[before].texture, model.texture);
  // Dragging: no copy closer than Spacing x size x aspect to the last one.
  float gap = m.billboard_spacing * model.size * model.aspect;
  billboard_drag(x + gap * 0.9f, z);
  EXPECT_EQ(static_cast<int>(track().billboards.size()), before + 1);
  billboard_drag(x + gap * 1.1f, z);
  EXPECT_EQ(static_cast<int>(track().billboards.size()), before + 2);
  // Dragging back over the first copy places nothing on top of it.
  billboard_drag(x, z);
  EXPECT_EQ(static_cast<int>(track().billboards.size()), before + 2);

  // A billboard the loader made (the start gates', the roost pool) is not deleted.
  ASSERT_GT(track().first_track_billboard, 0);
  const Billboard own = track().billboards[0];
  m.selected_billboard = static_cast<int>(track().billboards.size()) - 1;
  int count = static_cast<int>(track().billboards.size());
  billboard_delete(own.x, own.z, 0.01f);
  EXPECT_EQ(static_cast<int>(track().billboards.size()), count);
  EXPECT_TRUE(billboard_delete(x, z, 0.5f));
  EXPECT_EQ(static_cast<int>(track().billboards.size()), count - 1);
}

TEST_F(LoadedTrack, StatuesFacingTheViewerDoNotTurnAndUprightOnesStayUpright) {
  ObjectModes& m = object_modes();
  struct Case {
    float heading;
    bool turns;
  };
  for (Case c : {Case{3.5f, false}, Case{-7.0f, true}, Case{0.5f, true}}) {
    int index = statue_add(100, 0, 100, c.heading, nullptr, nullptr, nullptr);
    float view = 100, unit = object_handle_unit(view);
    // Press on its turning handle, then drag a quarter turn round.
    float hx = 100 - 4 * unit * std::sin(c.heading), hz = 100 - 4 * unit * std::cos(c.heading);
    statue_press(hx, hz, view);
    ASSERT_EQ(m.selected_statue, index);
    ASSERT_EQ(m.handle, 2);
    statue_drag(110, 100, false);
    const Statue& s = *statue_get(index);
    if (!c.turns) {
      EXPECT_FLOAT_EQ(s.heading, c.heading);
    } else if (c.heading <= -2 * kPiF) {
      EXPECT_LT(s.heading, -2 * kPiF);
      EXPECT_NEAR(std::remainder(s.heading - std::atan2(-10.0f, 0.0f), 2 * kPiF), 0, 1e-4);
    } else {
      EXPECT_NEAR(s.heading, std::atan2(-10.0f, 0.0f), 1e-5);
    }
    statue_remove(index);
  }
  // A locked ground (an online race) moves nothing.
  int index = statue_add(200, 0, 200, 0, nullptr, nullptr, nullptr);
  statue_press(200, 200, 100);
  statue_drag(210, 200, true);
  EXPECT_FLOAT_EQ(statue_get(index)->x, 200);
  statue_drag(210, 200, false);
  EXPECT_FLOAT_EQ(statue_get(index)->x, 210);
}

TEST_F(LoadedTrack, GatesMoveAndTurnByTheirHandles) {
  ASSERT_FALSE(gates().gates.empty());
  Gate g = gates().gates[0];
  gate_press(g.position[0], g.position[2], 1);
  ASSERT_EQ(object_modes().selected_gate, 0);
  EXPECT_EQ(object_modes().handle, 1);
  gate_drag(g.position[0] + 5, g.position[2] - 3, false);
  EXPECT_FLOAT_EQ(gates().gates[0].position[0], g.position[0] + 5);
  Gate moved = gates().gates[0];
  float length = std::hypot(moved.direction[0], moved.direction[2]);
  gate_press(moved.position[0] + moved.direction[0] / length * moved.radius,
             moved.position[2] + moved.direction[2] / length * moved.radius, 1);
  ASSERT_EQ(object_modes().handle, 2);
  gate_drag(moved.position[0] + 30, moved.position[2], false);
  EXPECT_FLOAT_EQ(gates().gates[0].radius, 30);
  EXPECT_FLOAT_EQ(gates().gates[0].direction[2], 0);
  gate_press(-500, -500, 1);
  EXPECT_EQ(object_modes().selected_gate, -1);
}

// A ground with four tile types: 0 grass and 1 dirt (plain), 2 the grass-to-dirt
// transition with dirt in the high-x corners, 3 and 7 two dirt tiles sharing a
// texture. No transition shows dirt in a single corner.
std::unique_ptr<Terrain> tiled_ground() {
  auto t = grid_terrain(4, 2.0f, [](int, int) { return 0.0f; });
  t->tile_count = 8;
  auto plain = [](int type) { return (type << 16) | (type << 8); };
  for (int k = 0; k < 8; ++k) {
    t->tiles[k].texture_name = "grass";
    t->tiles[k].transition = plain(0);
  }
  t->tiles[1].texture_name = "dirt";
  t->tiles[1].transition = plain(1);
  t->tiles[2].texture_name = "edge";
  t->tiles[2].transition = (0 << 16) | (1 << 8) | (4 | 1);  // dirt at high x
  t->tiles[3].texture_name = t->tiles[7].texture_name = "rut";
  t->tiles[3].transition = plain(3);
  t->tiles[7].transition = plain(3);
  decal_grid_rebuild(t.get());
  return t;
}

TEST(EditorTiles, PaintingMixesTypesOfOneTextureAndFitsNeighbours) {
  auto t = tiled_ground();
  ObjectModes& m = object_modes();
  random_seed(5);
  m.tile = 3;
  std::set<int> seen;
  for (int k = 0; k < 12; ++k) {
    float x = 2.0f * (2 * (k % 8) + 1), z = 2.0f * (2 * (k / 8) + 1);  // tile centres
    EXPECT_EQ(tiles_paint(t.get(), x, z, 0.5f, false), 1);
    seen.insert(t->tile_map[(k / 8) * t->tiles_per_side + k % 8]);
  }
  EXPECT_EQ(seen, (std::set<int>{3, 7}));

  // Dirt painted at tile (4, 4): the tile to its left wants dirt in its two high-x
  // corners, which tile 2 shows; the tile below-left wants a single corner, which no
  // tile shows, so it stays grass.
  auto g = tiled_ground();
  m.tile = 1;
  EXPECT_EQ(tiles_paint(g.get(), 2.0f * 9, 2.0f * 9, 0.5f, false), 1);
  int side = g->tiles_per_side;
  EXPECT_EQ(g->tile_map[4 * side + 4], 1);
  EXPECT_EQ(g->tile_map[4 * side + 3], 2);
  EXPECT_EQ(g->tile_map[3 * side + 3], 0);
  // A locked ground paints nothing.
  auto locked = tiled_ground();
  tiles_paint(locked.get(), 2.0f * 9, 2.0f * 9, 0.5f, true);
  EXPECT_EQ(locked->tile_map[4 * side + 4], 0);
}

TEST(EditorDecals, StrokesFollowTheirSpacingAndDeletingKeepsASelection) {
  auto t = tiled_ground();
  Decal d;
  d.size = 4;
  d.aspect = 1;
  d.texture = 11;
  d.x = d.z = 5;
  t->decals.push_back(d);
  Decal other = d;
  other.texture = 12;
  other.x = 25;
  t->decals.push_back(other);
  decal_grid_rebuild(t.get());
  ObjectModes& m = object_modes();
  object_modes_reset();
  m.decal_orientation = kDecalFlow;
  m.decal_spacing = 0.75f;  // L = 3 feet
  // A press on empty ground places a copy of the selected decal there.
  decal_press(t.get(), 10, 10, 100);
  ASSERT_EQ(t->decals.size(), 3u);
  EXPECT_EQ(m.selected_decal, 2);
  EXPECT_EQ(m.handle, 0);
  // The stroke goes on only once the pointer is more than L from the last decal,
  // and the new one lies L from it, turned along the stroke.
  EXPECT_EQ(decal_drag(t.get(), 12, 10), 0);
  EXPECT_EQ(decal_drag(t.get(), 14, 10), 1);
  const Decal& next = t->decals[3];
  EXPECT_NEAR(next.x, 13, 1e-4);
  EXPECT_NEAR(next.z, 10, 1e-4);
  EXPECT_NEAR(next.angle, std::atan2(-3.0f, 0.0f), 1e-5);
  // "X" with "Hide different" "No": every decal within 50 feet goes; the selection
  // falls back to the last decal left.
  m.hide_different = true;
  m.selected_decal = 1;  // the other kind
  EXPECT_EQ(decals_delete(t.get(), 10, 10, 50), 1);
  m.hide_different = false;
  m.selected_decal = 0;
  EXPECT_EQ(decals_delete(t.get(), 10, 10, 50), 3);
  EXPECT_TRUE(t->decals.empty());
  EXPECT_EQ(m.selected_decal, 0);
}

}  // namespace
