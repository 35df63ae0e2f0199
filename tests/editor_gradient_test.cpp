#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/messages.h"
#include "editor/gradient.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

struct Shape {
  std::vector<GradientPoint> points;
  std::vector<uint8_t> kinds;
};

Gradient& make(float sx, float sz, float ex, float ez, const Shape& shape) {
  gradient_new(sx, sz);
  Gradient& g = *gradient_selected();
  g.end_x = ex;
  g.end_z = ez;
  g.points = shape.points;
  g.kinds = shape.kinds;
  return g;
}

struct GradientTest : ::testing::Test {
  void SetUp() override {
    gradients_reset();
    messages_reset();
  }
};

TEST_F(GradientTest, ProfileValues) {
  constexpr uint8_t L = kSegmentLine, C = kSegmentCurve;
  struct Case {
    Shape shape;
    float distance, value;
  };
  const Case cases[] = {
      {{{{0, 0}, {10, 5}}, {L, L}}, 5, 2.5f},
      {{{{0, 0}, {10, 5}}, {L, L}}, -3, 0},
      {{{{0, 0}, {10, 5}}, {L, L}}, 20, 5},
      {{{{0, 0}, {10, 5}}, {L, L}}, 10, 5},
      {{{{4, 2}}, {C}}, 0, 2},
      {{{{4, 2}}, {C}}, 9, 2},
      // A curve into a Line leaves with the Line's slope (0): 5 + 2.5 - 1.25.
      {{{{0, 0}, {10, 10}, {20, 10}}, {C, L, L}}, 5, 6.25f},
      // Between two curves the tangent is the mean slope, 1.5: 5 - 1.25 + 0.625.
      {{{{0, 0}, {10, 10}, {20, 30}}, {C, C, C}}, 5, 4.375f},
      // After a Line the curve starts on its slope (1) and ends on its own (2).
      {{{{0, 0}, {10, 10}, {20, 30}}, {L, C, L}}, 15, 18.75f},
      {{{{0, 0}, {10, 10}, {20, 30}}, {L, C, L}}, 10, 10},
      {{{{0, 0}, {10, 10}, {20, 30}}, {L, C, L}}, 20, 30},
  };
  for (const Case& c : cases) {
    Gradient g;
    g.points = c.shape.points;
    g.kinds = c.shape.kinds;
    EXPECT_NEAR(gradient_profile_value(g, c.distance), c.value, 1e-5) << c.distance;
  }
  EXPECT_EQ(gradient_profile_value(Gradient{}, 3), 0);
}

// The panel's "Slope" of a point: a Curve's own tangent there, else the Line's.
TEST_F(GradientTest, PointSlopes) {
  constexpr uint8_t L = kSegmentLine, C = kSegmentCurve;
  Gradient g;
  // Short segments: a curve bends a lot within a quarter foot.
  g.points = {{0, 0}, {1, 1}, {2, 3}, {3, 3}};
  g.kinds = {C, C, C, L};
  const float want[] = {1, 1.5f, 1, 0};  // first segment; mean of 1 and 2; of 2 and 0; end
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(gradient_point_slope(g, k), want[k], 1e-6) << k;
  // The tangent is the slope the curve leaves its point with.
  for (int k : {1, 2}) {
    const float d = 1e-3f, at = g.points[k].distance;
    EXPECT_NEAR((gradient_profile_value(g, at + d) - gradient_profile_value(g, at)) / d, want[k], 0.01f);
  }
  g.kinds[1] = L;
  EXPECT_NEAR(gradient_point_slope(g, 1), 2, 1e-6) << "a Line's own slope";
  EXPECT_EQ(gradient_point_slope(g, 7), 0);
  EXPECT_EQ(gradient_point_slope(Gradient{}, 0), 0);
}

TEST_F(GradientTest, LinearAndRadialValues) {
  EXPECT_EQ(gradient_value(3, 4, false), 0);  // nothing selected
  // The height equals the distance, so each value shows where it was measured.
  make(0, 0, 10, 0, {{{0, 0}, {10, 10}}, {kSegmentLine, kSegmentLine}});
  struct Case {
    float x, z;
    bool radial;
    float value;
  };
  const Case cases[] = {
      {-4, 3, true, 3},   // behind the start: distance from the line
      {3, 4, true, 5},    // in front: distance from the start
      {3, 4, false, 3},   // along the line
      {-4, 3, false, 0},  // behind the start along the line: the first height
      {25, 1, false, 10},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(gradient_value(c.x, c.z, c.radial), c.value, 1e-5) << c.x << " " << c.z;
  gradient_selected()->points.clear();
  EXPECT_EQ(gradient_value(3, 4, true), 0);
}

TEST_F(GradientTest, NewCopyAndFlatten) {
  EXPECT_STREQ(gradient_copy(), "No gradient selected");
  EXPECT_TRUE(gradient_state().gradients.empty());

  gradient_new(30, 40);
  const Gradient* g = gradient_selected();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(gradient_state().selected_gradient, 0);
  EXPECT_FLOAT_EQ(g->start_x, 30);
  EXPECT_FLOAT_EQ(g->start_z, 40);
  EXPECT_FLOAT_EQ(g->end_x, 80);
  EXPECT_FLOAT_EQ(g->end_z, 40);
  ASSERT_EQ(g->points.size(), 2u);
  EXPECT_FLOAT_EQ(g->points[1].distance, 50);
  EXPECT_EQ(g->points[0].height, 0);
  EXPECT_EQ(g->points[1].height, 0);

  gradient_selected()->points[1].height = 8;
  EXPECT_EQ(gradient_copy(), nullptr);
  ASSERT_EQ(gradient_state().gradients.size(), 2u);
  EXPECT_EQ(gradient_state().selected_gradient, 1);
  const Gradient& copy = gradient_state().gradients[1];
  // Right of a line along +x is -z.
  EXPECT_FLOAT_EQ(copy.start_x, 30);
  EXPECT_FLOAT_EQ(copy.start_z, 30);
  EXPECT_FLOAT_EQ(copy.end_z, 30);
  EXPECT_FLOAT_EQ(copy.points[1].height, 8);

  gradient_selected()->end_x = 60;
  gradient_state().selected_point = 1;
  gradient_reset_profile();
  ASSERT_EQ(copy.points.size(), 2u);
  EXPECT_FLOAT_EQ(copy.points[1].distance, 30);
  EXPECT_EQ(copy.points[1].height, 0);
  EXPECT_EQ(gradient_state().selected_point, -1);
}

TEST_F(GradientTest, PlacementMovesEndsOrTheWholeLine) {
  make(0, 0, 50, 0, {{{0, 0}, {50, 0}}, {kSegmentLine, kSegmentLine}});
  make(100, 0, 120, 0, {{{0, 0}, {20, 4}}, {kSegmentLine, kSegmentLine}});
  GradientState& s = gradient_state();

  // Picking the other gradient's end selects it without a handle.
  gradient_placement_press(50.5f, 0, 1);
  EXPECT_EQ(s.selected_gradient, 0);
  EXPECT_EQ(s.handle, 0);
  gradient_placement_press(50.5f, 0, 1);
  EXPECT_EQ(s.handle, 2);
  gradient_placement_step(10, 30);  // flat: the end goes anywhere
  EXPECT_FLOAT_EQ(s.gradients[0].end_x, 10);
  EXPECT_FLOAT_EQ(s.gradients[0].end_z, 30);
  gradient_placement_press(0, 0, 1);
  EXPECT_EQ(s.handle, 1);
  gradient_placement_step(5, 5);  // flat: the start moves alone
  EXPECT_FLOAT_EQ(s.gradients[0].start_x, 5);
  EXPECT_FLOAT_EQ(s.gradients[0].end_x, 10);

  // A shaped profile: the end turns about the start keeping the profile's length.
  gradient_placement_press(120, 0, 1);
  EXPECT_EQ(s.selected_gradient, 1);
  gradient_placement_press(120, 0, 1);
  gradient_placement_step(100, 40);
  EXPECT_NEAR(s.gradients[1].end_x, 100, 1e-5);
  EXPECT_NEAR(s.gradients[1].end_z, 20, 1e-5);
  gradient_placement_press(100, 0, 1);
  EXPECT_EQ(s.handle, 1);
  gradient_placement_step(90, 10);  // and the start carries the whole line
  EXPECT_NEAR(s.gradients[1].end_x, 90, 1e-5);
  EXPECT_NEAR(s.gradients[1].end_z, 30, 1e-5);
}

TEST_F(GradientTest, EditDragsInsertsAndRemovesPoints) {
  constexpr uint8_t L = kSegmentLine, C = kSegmentCurve;
  Gradient& g = make(100, 200, 130, 200, {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}, {L, C, L, L}});
  GradientState& s = gradient_state();

  gradient_edit_press(110.5f, 200, 1);  // point 1's marker
  EXPECT_EQ(s.selected_point, 1);
  EXPECT_EQ(s.segment_type, C);
  EXPECT_EQ(s.handle, 1);
  gradient_edit_step(113.7f, 196.1f, 2.5f);
  EXPECT_FLOAT_EQ(g.points[1].distance, 12.5f);
  EXPECT_FLOAT_EQ(g.points[1].height, 5);
  gradient_edit_step(125, 200, 0);  // past point 2
  ASSERT_EQ(g.points.size(), 3u);
  EXPECT_FLOAT_EQ(g.points[1].distance, 20);
  EXPECT_EQ(g.kinds, (std::vector<uint8_t>{L, L, L}));
  EXPECT_EQ(s.handle, 0);
  EXPECT_EQ(s.selected_point, -1);

  // End points only go up and down.
  gradient_edit_press(130, 200, 1);
  EXPECT_EQ(s.selected_point, 2);
  gradient_edit_step(150, 193, 0);
  EXPECT_FLOAT_EQ(g.points[2].distance, 30);
  EXPECT_FLOAT_EQ(g.points[2].height, 7);
  gradient_edit_press(100, 200, 1);
  gradient_edit_step(60, 197, 0);
  EXPECT_FLOAT_EQ(g.points[0].distance, 0);
  EXPECT_FLOAT_EQ(g.points[0].height, 3);

  // Between markers a new point is inserted with the kind of the one before it.
  g.kinds[1] = C;
  gradient_edit_press(125, 150, 1);
  ASSERT_EQ(g.points.size(), 4u);
  EXPECT_EQ(s.selected_point, 2);
  EXPECT_FLOAT_EQ(g.points[2].distance, 25);
  EXPECT_FLOAT_EQ(g.points[2].height, 50);
  EXPECT_EQ(g.kinds[2], C);
  EXPECT_EQ(s.segment_type, C) << "the panel shows the inserted point's kind";
  gradient_edit_press(100, 50, 1);  // above the graph's start, left of every marker
  EXPECT_EQ(s.handle, 0);
  EXPECT_EQ(g.points.size(), 4u);
}

TEST_F(GradientTest, SetFromTerrain) {
  struct Case {
    const char* ground;
    float (*height)(int i, int j);
    size_t most_points;
  };
  const Case cases[] = {
      {"flat", [](int, int) { return 7.0f; }, 2},
      {"plane", [](int i, int j) { return 0.5f * i + 0.25f * j; }, 2},
      {"bowl", [](int i, int j) { return 0.05f * ((i - 8) * (i - 8) + (j - 8) * (j - 8)); }, 100},
  };
  for (const Case& c : cases) {
    gradients_reset();
    auto ground = grid_terrain(3, 4.0f, c.height);
    // The base heights are a copy; the live ground is changed to show it is not read.
    std::vector<float> base = ground->heights;
    for (float& h : ground->heights) h += 100;
    gradient_new(2, 3);
    Gradient& g = *gradient_selected();
    g.end_x = 50;
    g.end_z = 21;
    gradient_state().selected_point = 1;
    gradient_set_from_terrain(*ground, base);
    float length = std::hypot(48.0f, 18.0f);
    ASSERT_GE(g.points.size(), 2u) << c.ground;
    EXPECT_LE(g.points.size(), c.most_points) << c.ground;
    EXPECT_EQ(g.kinds.size(), g.points.size());
    EXPECT_FLOAT_EQ(g.points.front().distance, 0);
    EXPECT_FLOAT_EQ(g.points.back().distance, length);
    EXPECT_EQ(gradient_state().selected_point, -1);
    ground->heights = base;
    // The profile follows the ground along the line, to within the thinning's tolerance.
    for (float t = 0; t <= length; t += 1) {
      float f = t / length;
      EXPECT_NEAR(gradient_profile_value(g, t), terrain_height_at(*ground, 2 + 48 * f, 3 + 18 * f),
                  0.25f)
          << c.ground << " at " << t;
    }
    if (c.most_points == 2) EXPECT_EQ(g.kinds[0], kSegmentLine) << c.ground;
    else EXPECT_GT(g.points.size(), 3u);
  }
}

TEST_F(GradientTest, EdinfoRoundTrip) {
  ScratchFolders folders;
  constexpr uint8_t L = kSegmentLine, C = kSegmentCurve;
  make(1.5f, 2, 3, 4.25f, {{{0, 0}, {2.5f, 3}, {9, -1}}, {C, L, L}});
  make(-10, 20, 30, -40, {{{0, 1}}, {L}});
  gradient_new(0, 0);
  ASSERT_TRUE(edinfo_write("@t"));
  const std::string opening =
      "add_gradient 1.500000 2.000000 3.000000 4.250000\n"
      "add_point 1 0.000000 0.000000\n";
  EXPECT_EQ(read_file(folders.home + "t/edinfo").substr(0, opening.size()), opening);
  std::vector<Gradient> written = gradient_state().gradients;

  gradients_reset();
  ASSERT_TRUE(edinfo_read("@t"));
  const std::vector<Gradient>& read = gradient_state().gradients;
  ASSERT_EQ(read.size(), written.size());
  EXPECT_EQ(gradient_state().selected_gradient, 2);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].start_x, written[k].start_x);
    EXPECT_EQ(read[k].start_z, written[k].start_z);
    EXPECT_EQ(read[k].end_x, written[k].end_x);
    EXPECT_EQ(read[k].end_z, written[k].end_z);
    EXPECT_EQ(read[k].kinds, written[k].kinds);
    ASSERT_EQ(read[k].points.size(), written[k].points.size());
    for (size_t p = 0; p < read[k].points.size(); ++p) {
      EXPECT_EQ(read[k].points[p].distance, written[k].points[p].distance);
      EXPECT_EQ(read[k].points[p].height, written[k].points[p].height);
    }
  }

  gradients_reset();
  EXPECT_FALSE(edinfo_read("@missing"));
  EXPECT_TRUE(gradient_state().gradients.empty());
  EXPECT_EQ(gradient_state().selected_gradient, -1);
}

TEST_F(GradientTest, EdinfoGarbageIsIgnored) {
  ScratchFolders folders;
  std::string text =
      "add_point 1 1 1\n"              // no gradient yet
      "add_gradient 1 2 3\n"           // too few values
      "   add_gradient 1 2 3 4\n"
      "add_point 0 5\n"                // too few values
      "add_pointx 0 1 1\n"
      "junk here\n"
      "\n"
      "add_point 1 2.5 7 extra\n"
      "add_gradient nan 1 2 3\n"
      "add_point 1 x 7\n" +
      std::string(5000, 'a') + " add_point 0 1 1\n" +
      std::string("\x01\xff\x00 zz\n", 7) +
      "\tadd_point 0 10 3";            // no line feed at the end
  write_file(folders.home + "t/edinfo", text);
  ASSERT_TRUE(edinfo_read("@t"));
  const std::vector<Gradient>& read = gradient_state().gradients;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].start_x, 1);
  EXPECT_EQ(read[0].end_z, 4);
  ASSERT_EQ(read[0].points.size(), 2u);
  EXPECT_EQ(read[0].points[0].distance, 2.5f);
  EXPECT_EQ(read[0].points[0].height, 7);
  EXPECT_EQ(read[0].points[1].distance, 10);
  EXPECT_EQ(read[0].kinds, (std::vector<uint8_t>{kSegmentCurve, kSegmentLine}));
  EXPECT_EQ(gradient_state().selected_gradient, 0);
}

TEST_F(GradientTest, EdinfoThatCannotBeOpenedIsReported) {
  ScratchFolders folders;
  // Files where the track's folder should be, in the home folder and in the data
  // folder that a write falls back to: nothing can be made inside them.
  write_file(folders.home + "t", "");
  write_file(folders.data + "t", "");
  gradient_new(0, 0);
  EXPECT_FALSE(edinfo_write("@t"));
  EXPECT_STREQ(message_line(0), "Can't open 'edinfo'");
}

}  // namespace
