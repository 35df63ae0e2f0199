// Collision shapes: the ".shp" reader, the shared cache, copies and bounds.
#include "assets/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_support.h"

namespace {

struct ShapeTest : ::testing::Test {
  ScratchFolders folders;
  void TearDown() override { shapes_reset(); }
};

// A rider's shape file as a bike would ship it: it loads, names itself, and the
// same pointer comes back for the second rider; a bike copy points at it.
TEST_F(ShapeTest, LoadShareAndCopy) {
  write_file(folders.data + "shapes/rider.shp",
             "2\n"
             "0 1.5 0   0.75 0.9 2500 250\n"
             "0 -3 4    1    0.8 2000 200\n");
  const Shape* shape = shape_load("@shapes/rider.shp");
  ASSERT_NE(shape, nullptr);
  EXPECT_STREQ(shape_name(shape), "@shapes/rider.shp");
  ASSERT_EQ(shape->spheres.size(), 2u);
  const ShapeSphere& second = shape->spheres[1];
  EXPECT_EQ(second.centre, (std::array<float, 3>{0, -3, 4}));
  EXPECT_FLOAT_EQ(second.radius, 1);
  EXPECT_FLOAT_EQ(second.friction, 0.8f);
  EXPECT_FLOAT_EQ(second.spring, 2000);
  EXPECT_FLOAT_EQ(second.damping, 200);
  EXPECT_FLOAT_EQ(shape->bound, 6);  // |(0,-3,4)| + 1 beats 1.5 + 0.75

  EXPECT_EQ(shape_load("@shapes/rider.shp"), shape);

  Shape copy = shape_copy(*shape);
  EXPECT_EQ(copy.source, shape);
  EXPECT_EQ(shape_copy(copy).source, shape);
  EXPECT_FLOAT_EQ(copy.bound, shape->bound);
}

// The cached copy stays even when the file changes or goes away during the run.
TEST_F(ShapeTest, CacheOutlivesFile) {
  std::string path = folders.data + "gate.shp";
  write_file(path, "1 0 0 0 2 1 1 1\n");
  const Shape* shape = shape_load("@gate.shp");
  ASSERT_NE(shape, nullptr);
  write_file(path, "garbage");
  EXPECT_EQ(shape_load("@gate.shp"), shape);
  EXPECT_FLOAT_EQ(shape->bound, 2);
}

TEST_F(ShapeTest, DamagedFilesGiveNoShape) {
  const struct {
    const char* label;
    const char* content;
  } cases[] = {
      {"empty", ""},
      {"no count", "spheres 1\n"},
      {"negative count", "-1\n"},
      {"absurd count", "100000000\n0 0 0 1 1 1 1\n"},
      {"truncated centre", "1\n0 0\n"},
      {"truncated sphere", "2\n0 0 0 1 1 1 1\n0 0 0 1 1 1\n"},
      {"word inside", "1\n0 0 0 1 x 1 1\n"},
  };
  for (const auto& c : cases) {
    std::string name = std::string("bad/") + c.label + ".shp";
    write_file(folders.data + name, c.content);
    EXPECT_EQ(shape_load(("@" + name).c_str()), nullptr) << c.label;
  }
  EXPECT_EQ(shape_load("@missing.shp"), nullptr);
  EXPECT_STREQ(shape_name(nullptr), "");
}

// A shape with no spheres is a valid, untouchable shape; a file that later
// appears is read then, as misses are not remembered.
TEST_F(ShapeTest, EmptyShapeAndLateFile) {
  EXPECT_EQ(shape_load("@late.shp"), nullptr);
  write_file(folders.data + "late.shp", "0\n");
  const Shape* shape = shape_load("@late.shp");
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(shape->spheres.empty());
  EXPECT_FLOAT_EQ(shape->bound, 0);
}

TEST(ShapeBound, LargestReachOverSpheres) {
  const struct {
    std::vector<ShapeSphere> spheres;
    float bound;
  } cases[] = {
      {{}, 0},
      {{{{0, 0, 0}, 0.5f}}, 0.5f},
      {{{{3, 0, 4}, 0.5f}, {{0, 0, 0}, 5.25f}}, 5.5f},
      {{{{-1, -2, -2}, 0}, {{1, 0, 0}, 1}}, 3},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(shape_bound(c.spheres), c.bound);
}

}  // namespace
