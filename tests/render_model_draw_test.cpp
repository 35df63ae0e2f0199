// Model drawing without a GL context: the level-of-detail choice, skinning, the
// reflection coordinates worked on the processor, the rider's roll away from the
// bars, the POV-Ray export and the frame statistics.
#include "render/model_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "assets/model.h"
#include "assets/texture.h"
#include "bike/catalogue.h"
#include "core/files.h"
#include "core/units.h"
#include "test_support.h"

namespace {

// Three vertices, the third with a file v of 0.25 (stored as 0.75), one triangle.
const std::string kTriangle =
    "0 0 0  0 0 1  0 1\n"
    "1 0 0  0 0 1  1 1\n"
    "0 1 0  0 0 1  0 0.25\n"
    "0 1 2\n";

struct ModelDrawTest : ::testing::Test {
  ScratchFolders folders;
  void TearDown() override {
    models_reset();
    textures_reset();
    model_draw_reset();
  }
  const Model* load(const std::string& file, const std::string& content) {
    write_file(folders.data + file, content);
    return model_load(("@" + file).c_str());
  }
};

void expect_near3(const float* got, const Float3& want, const std::string& what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << what << " component " << c;
}

TEST_F(ModelDrawTest, VariantFollowsDistanceScaleAndBias) {
  const std::string plain = "QM1\n32 0 1 1 1 3 1\n" + kTriangle;
  write_file(folders.data + "x_lod3.qm", plain);
  write_file(folders.data + "x_lod5.qm", plain);
  const Model* base = load("x.qm", plain);
  ASSERT_NE(base, nullptr);
  ASSERT_NE(base->lod_next, nullptr);
  const Model* near = base->lod_next.get();
  ASSERT_NE(near->lod_next, nullptr);
  const Model* far = near->lod_next.get();
  ASSERT_FLOAT_EQ(near->lod_distance, 8);
  ASSERT_FLOAT_EQ(far->lod_distance, 32);

  struct Case {
    float distance, scale, bias;
    const Model* want;
  };
  const Case cases[] = {
      {0, 1, 0, base},      {7.9f, 1, 0, base},  {8, 1, 0, near},    {31.9f, 1, 0, near},
      {32, 1, 0, far},      {500, 1, 0, far},    {15, 0.5f, 0, base}, {17, 0.5f, 0, near},
      {100, 0, 0, base},    // scale 0 never leaves the base model
      {0, 1, 10, near},     // bias beyond 8: the first variant is taken at any distance
      {21.9f, 1, 10, near}, {22, 1, 10, far},  {0, 1, 40, far},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_variant(base, c.distance * c.distance, c.scale, c.bias), c.want)
        << "distance " << c.distance << " scale " << c.scale << " bias " << c.bias;
  }
  EXPECT_EQ(model_variant(nullptr, 0, 1, 0), nullptr);
}

// Two bones; vertex 0 wholly on bone 0, vertex 1 wholly on bone 1, vertex 2 split.
const std::string kSkinned =
    "QM2 2 test_skeleton\n"
    "6 0 1 1 1 3 1\n"
    "1 2 3  0 0 1  0 0  1 0\n"
    "2 0 0  1 0 0  1 0  0 1\n"
    "0 1 0  0 1 0  0 1  1 1\n"
    "0 1 2\n";

TEST_F(ModelDrawTest, SkinningFollowsTheBones) {
  const Model* part = load("skin.qm", kSkinned);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->bone_count, 2);

  const Float3 origins[2] = {{1, 1, 1}, {2, 0, 0}};
  const Float3 positions[2] = {{10, 20, 30}, {-5, 0, 0}};
  // Bone 0 unturned; bone 1 a quarter turn about y: x -> -z, z -> x.
  const Float3 columns[2][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  SkinBones bones{origins, columns, positions, 2};

  float p[9], n[9], t[9];
  ASSERT_TRUE(skin_part(*part, bones, p, n, t));
  // Unturned: rest + (t - o).
  expect_near3(p, {1 + 9, 2 + 19, 3 + 29}, "vertex 0");
  expect_near3(n, {0, 0, 1}, "normal 0");
  // Turned: R (rest - o) + t with rest - o = (0, 0, 0) and normal x -> -z.
  expect_near3(p + 3, {-5, 0, 0}, "vertex 1");
  expect_near3(n + 3, {0, 0, -1}, "normal 1");
  // Half on each: (0.5 ((0,1,0) - o0 + t0) + 0.5 (R1 ((0,1,0) - o1) + t1)).
  // Bone 0 gives (9, 20, 29); bone 1 turns (-2, 1, 0) into (0, 1, 2), plus t1 (-5, 1, 2).
  expect_near3(p + 6, {2, 10.5f, 15.5f}, "vertex 2");
  expect_near3(n + 6, {0, 1, 0}, "normal 2");
  for (int v = 0; v < 3; ++v)
    EXPECT_NEAR(t[3 * v] * t[3 * v] + t[3 * v + 1] * t[3 * v + 1] + t[3 * v + 2] * t[3 * v + 2], 1,
                1e-4f)
        << "tangent " << v << " unit length";

  // Bones the part does not have are ignored; fewer bones leave vertices unmoved by them.
  SkinBones one{origins, columns, positions, 1};
  ASSERT_TRUE(skin_part(*part, one, p, n, nullptr));
  expect_near3(p, {10, 21, 32}, "vertex 0 with one bone");
  expect_near3(p + 3, {0, 0, 0}, "vertex 1 without its bone");
  expect_near3(p + 6, {4.5f, 10, 14.5f}, "vertex 2 with half its weight");
}

TEST_F(ModelDrawTest, SkinningRefusesPartsWithoutBones) {
  const Model* part = load("plain.qm", "QM1\n32 0 1 1 1 3 1\n" + kTriangle);
  ASSERT_NE(part, nullptr);
  const Float3 origins[1] = {{0, 0, 0}};
  const Float3 positions[1] = {{1, 1, 1}};
  const Float3 columns[1][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  float p[9] = {}, n[9] = {};
  EXPECT_FALSE(skin_part(*part, {origins, columns, positions, 1}, p, n, nullptr));
  EXPECT_FALSE(skin_part(*part, SkinBones{}, p, n, nullptr));
  for (float value : p) EXPECT_EQ(value, 0);
}

TEST(EnvTexcoord, MapsReflectionsOntoTheSkyPicture) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A quarter turn about z: the model's x axis points up in the world.
  const float x_up[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const float h = 0.7071068f;
  struct Case {
    const char* what;
    float vertex[3], normal[3], eye[3];
    const float* orientation;
    float s, t;
  };
  const Case cases[] = {
      {"zenith at the centre", {0, 0, 0}, {0, 1, 0}, {0, 5, 0}, identity, 0.5f, 0.5f},
      {"horizon east", {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, identity, 0.75f, 0.5f},
      {"horizon south", {3, 0, 0}, {0, 1, 0}, {3, 0, -2}, identity, 0.5f, 0.75f},
      {"45 degrees up toward north", {0, 0, 0}, {0, 1, 0}, {0, 1, 1}, identity, 0.5f, 0.375f},
      {"nadir on the rim", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, identity, 1.0f, 0.5f},
      {"slanted mirror", {0, 0, 0}, {-h, h, 0}, {-1, 0, 0}, identity, 0.5f, 0.5f},
      {"turned model", {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, x_up, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    std::array<float, 2> st = env_texcoord(c.vertex, c.normal, c.eye, c.orientation);
    EXPECT_NEAR(st[0], c.s, 1e-5f) << c.what;
    EXPECT_NEAR(st[1], c.t, 1e-5f) << c.what;
  }
  // The eye on the vertex gives no direction; the centre, not a NaN.
  const float zero[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  std::array<float, 2> st = env_texcoord(zero, up, zero, identity);
  EXPECT_FLOAT_EQ(st[0], 0.5f);
  EXPECT_FLOAT_EQ(st[1], 0.5f);
}

// The rider and steering at their design positions, unturned, with the steering
// moved by (dx, dy, dz).
struct GripPose {
  BodyPose rider, steering;
  GripPose(const BikeModel& m, Float3 move) {
    rider.position = {m.rider_position[0], m.rider_position[1], m.rider_position[2]};
    steering.position = {m.steering_position[0] + move[0], m.steering_position[1] + move[1],
                         m.steering_position[2] + move[2]};
  }
};

Float3 world_of(const BodyPose& b, const float p[3]) {
  const auto& r = b.rotation;
  return {r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + b.position[0],
          r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + b.position[1],
          r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + b.position[2]};
}

float shoulder_to_grip(const BikeModel& m, const GripPose& pose) {
  Float3 s = world_of(pose.rider, m.shoulders[0]), g = world_of(pose.steering, m.grips[0]);
  return std::sqrt((s[0] - g[0]) * (s[0] - g[0]) + (s[1] - g[1]) * (s[1] - g[1]) +
                   (s[2] - g[2]) * (s[2] - g[2]));
}

TEST(RiderGripAdjust, RollsTheRiderAwayFromANearGrip) {
  const BikeModel& m = catalogue_entry(0);
  // At the design pose the left grip is just out of the reach that starts the roll.
  GripPose design(m, {0, 0, 0});
  ASSERT_GT(shoulder_to_grip(m, design), 1.25f);
  BodyPose same = rider_grip_adjust(m, design.rider, design.steering);
  EXPECT_EQ(same.rotation, design.rider.rotation);
  EXPECT_EQ(same.position, design.rider.position);

  struct Case {
    Float3 move;  // of the steering, toward the rider's left shoulder
    bool capped;
  };
  const Case cases[] = {{{0, 0.1f, 0.2f}, false}, {{0, 0.2f, 0.4f}, false}, {{0.5f, 1.0f, 0.5f}, true}};
  for (const Case& c : cases) {
    GripPose pose(m, c.move);
    const float distance = shoulder_to_grip(m, pose);
    ASSERT_LT(distance, 1.25f);
    const float tilt = c.capped ? 0.375f : 0.375f * (1.25f - distance);
    if (c.capped) {
      ASSERT_GT(0.375f * (1.25f - distance), 0.375f);
    }
    BodyPose drawn = rider_grip_adjust(m, pose.rider, pose.steering);
    const auto& r = drawn.rotation;
    // The y axis leans toward x by the tilt; the z axis stays; the frame stays a rotation.
    const float norm = std::sqrt(1 + tilt * tilt);
    EXPECT_NEAR(r[1], tilt / norm, 1e-5f) << "distance " << distance;
    EXPECT_NEAR(r[4], 1 / norm, 1e-5f);
    EXPECT_NEAR(r[7], 0, 1e-6f);
    EXPECT_NEAR(r[2], 0, 1e-6f);
    EXPECT_NEAR(r[5], 0, 1e-6f);
    EXPECT_NEAR(r[8], 1, 1e-6f);
    EXPECT_NEAR(r[0] * r[1] + r[3] * r[4] + r[6] * r[7], 0, 1e-6f) << "x and y at right angles";
    EXPECT_NEAR(r[0] * r[0] + r[3] * r[3] + r[6] * r[6], 1, 1e-6f) << "unit x";
    // The left hip keeps its place.
    Float3 before = world_of(pose.rider, m.hips[0]), after = world_of(drawn, m.hips[0]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], before[i], 1e-5f);
    EXPECT_GT(drawn.position[0], pose.rider.position[0]) << "the trunk leans to the rider's right";
  }
}

TEST_F(ModelDrawTest, PovExportWritesTheMesh) {
  const Model* part = load("tri.qm", "QM1\n32 0 1 1 1 3 1\n" + kTriangle);
  ASSERT_NE(part, nullptr);
  const std::string path = folders.root + "tri.pov";
  Stream* out = stream_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(model_export_pov(*part, out));
  stream_close(out);
  EXPECT_EQ(read_file(path),
            "mesh2 {\n"
            "\tvertex_vectors {\n"
            "\t\t3\n"
            "\t\t<0.000000,0.000000,0.000000>,\n"
            "\t\t<1.000000,0.000000,0.000000>,\n"
            "\t\t<0.000000,1.000000,0.000000>\n"
            "\t}\n"
            "\tnormal_vectors {\n"
            "\t\t3\n"
            "\t\t<0.000000,0.000000,1.000000>,\n"
            "\t\t<0.000000,0.000000,1.000000>,\n"
            "\t\t<0.000000,0.000000,1.000000>\n"
            "\t}\n"
            "\tuv_vectors {\n"
            "\t\t3\n"
            "\t\t<0.000000,0.000000>,\n"
            "\t\t<1.000000,0.000000>,\n"
            "\t\t<0.000000,0.750000>\n"
            "\t}\n"
            "\tface_indices {\n"
            "\t\t1\n"
            "\t\t<0,1,2>\n"
            "\t}\n"
            "}\n");
  EXPECT_FALSE(model_export_pov(*part, nullptr));
}

TEST_F(ModelDrawTest, PovExportOfASkinnedPartWritesItsVerticesOnce) {
  const Model* part = load("skin.qm", kSkinned);
  ASSERT_NE(part, nullptr);
  const std::string path = folders.root + "skin.pov";
  Stream* out = stream_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(model_export_pov(*part, out));
  stream_close(out);
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\tvertex_vectors {\n\t\t3\n\t\t<1.000000,2.000000,3.000000>,\n"
                      "\t\t<2.000000,0.000000,0.000000>,\n\t\t<0.000000,1.000000,0.000000>\n\t}\n"),
            std::string::npos)
      << text;
}

TEST_F(ModelDrawTest, DrawingWithoutAContextDoesNothing) {
  const Model* part = load("tri.qm", "QM1\n32 0 1 1 1 3 1\n" + kTriangle);
  const float camera[3] = {0, 0, 10}, position[3] = {0, 0, 0};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  model_stats_reset();
  model_draw(part, camera, position, identity);
  model_draw_env(part, camera, position, identity);
  statues_draw(camera);
  EXPECT_EQ(model_polygons(), 0);
  EXPECT_EQ(part->display_list, 0u);
}

TEST(ModelStats, FrameCountsResetAndHighestStays) {
  model_draw_reset();
  texture_changes_add(5);
  EXPECT_EQ(texture_changes(), 5);
  model_stats_reset();
  texture_changes_add(2);
  EXPECT_EQ(texture_changes(), 2);
  EXPECT_EQ(texture_changes_max(), 5);
  EXPECT_EQ(model_polygons(), 0);
  model_draw_reset();
  EXPECT_EQ(texture_changes_max(), 0);
}

}  // namespace
