// The generated bikes and riders: every model, shape and skin the catalogue
// names loads from the built data set without a warning, each model sits in the
// coordinates of the body it is drawn on, the rider is skinned to the right
// bones, the suspension can travel without parts running into each other, and
// the skins come with their variants and maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "assets/image.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "assets/texture.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "test_support.h"

namespace {

// The catalogue's art bases and the per-base models.
const char* const kArtBases[] = {
    "crf450", "kx450f", "rmz450", "yz450f", "450sxf", "350sxf", "250sx", "cr250", "kx250", "rm250",
    "yz250",  "crf250", "kx250f", "rmz250", "yz250f", "cr125",  "kx125", "rm125", "yz125", "125sx"};
const char* const kBaseModels[] = {"_frame",       "_side_plates", "_fork_upper",
                                   "_front_plate", "_fork_lower",  "_swingarm"};

// Design positions of the bodies (feet, y up, the bike facing -z).
struct V {
  double x, y, z;
};
constexpr V kFrame = {0, 1.98, 3.6}, kSteering = {0, 2.9, 2.16}, kForkLower = {0, 1.77, 1.59};
constexpr V kSwingarm = {0, 1.34, 4.99}, kPivot = {0, 1.58, 4.17}, kRearWheel = {0, 1.04, 6};
constexpr double kFrontOuter = 5.0 / 6 + 1.0 / 3, kRearOuter = 0.75 + 1.0 / 3;

V position(const Model* part, int v) {
  const float* p = &part->positions[static_cast<size_t>(v) * 3];
  return {p[0], p[1], p[2]};
}
double distance(const V& a, const V& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// Calls f(part, vertex) for every vertex of every part.
template <typename F>
void each_vertex(const Model* model, F f) {
  for (const Model* part = model; part; part = part->next_part.get())
    for (int v = 0; v < part->vertex_count; ++v) f(part, v);
}

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

struct GeneratedBikes : ::testing::Test {
  ScratchFolders folders;
  void SetUp() override {
    setenv("TR_HOME", TALLRUT_GAME_DIR, 1);
    folders_reset();
    files_reset();
  }
  void TearDown() override {
    models_reset();
    textures_reset();
    shapes_reset();
  }
  const Model* load(const std::string& name) { return model_load(("@" + name).c_str()); }
};

std::vector<std::string> all_model_names() {
  std::vector<std::string> names;
  for (const char* base : kArtBases)
    for (const char* model : kBaseModels) names.push_back(std::string(base) + model + ".qm");
  for (const char* shared : {"front_wheel", "rear_wheel", "rider_body", "rider_body_fp",
                             "rider_plate", "rider_head", "startgate"})
    names.push_back(std::string(shared) + ".qm");
  return names;
}

bool skinned(const std::string& name) {
  return name == "rider_body.qm" || name == "rider_body_fp.qm" || name == "rider_plate.qm";
}

TEST_F(GeneratedBikes, EveryModelLoadsCleanWithUnitNormalsAndSkinCoordinates) {
  for (const std::string& name : all_model_names()) {
    LogCapture captured;
    const Model* model = load(name);
    ASSERT_NE(model, nullptr) << name;
    for (const Model* part = model; part; part = part->next_part.get()) {
      EXPECT_GT(part->triangle_count, 0) << name;
      EXPECT_EQ(part->bone_count, skinned(name) ? 9 : 0) << name;
      for (float st : part->texcoords) {
        EXPECT_GE(st, 0) << name;
        EXPECT_LE(st, 1) << name;
      }
      for (int v = 0; v < part->vertex_count; ++v) {
        const float* n = &part->normals[static_cast<size_t>(v) * 3];
        ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 0.01)
            << name << " " << v;
      }
    }
    std::string log = captured.text();
    for (const char* bad : {"arning", "Can't", "rror"})
      EXPECT_EQ(log.find(bad), std::string::npos) << name << ":\n" << log;
  }
}

TEST_F(GeneratedBikes, CoarseVariantsTakeOverFromAfar) {
  struct Case {
    const char* name;
    float distance;
  };
  const Case cases[] = {{"crf450_frame.qm", 64}, {"cr125_frame.qm", 64}, {"front_wheel.qm", 32},
                        {"rear_wheel.qm", 32},   {"rider_body.qm", 32}};
  for (const Case& c : cases) {
    const Model* model = load(c.name);
    ASSERT_NE(model, nullptr) << c.name;
    const Model* coarse = model->lod_next.get();
    ASSERT_NE(coarse, nullptr) << c.name;
    EXPECT_FLOAT_EQ(coarse->lod_distance, c.distance) << c.name;
    EXPECT_EQ(coarse->bone_count, model->bone_count) << c.name;
    int fine_triangles = 0, coarse_triangles = 0;
    for (const Model* p = model; p; p = p->next_part.get()) fine_triangles += p->triangle_count;
    for (const Model* p = coarse; p; p = p->next_part.get()) coarse_triangles += p->triangle_count;
    EXPECT_LT(coarse_triangles, fine_triangles) << c.name;
  }
}

// The weights as written in the file, before the loader normalises them.
std::vector<std::vector<double>> file_weights(const std::string& name, int* bones) {
  std::string text;
  Stream* stream = stream_open(("@" + name).c_str(), "rb");
  if (!stream) return {};
  char buffer[4096];
  for (size_t got; (got = stream_read(stream, buffer, sizeof buffer)) > 0;)
    text.append(buffer, got);
  stream_close(stream);
  std::istringstream in(text);
  std::string magic, skeleton;
  in >> magic >> *bones >> skeleton;
  std::vector<std::vector<double>> weights;
  double material[5];
  int n, t;
  while (in >> material[0] >> material[1] >> material[2] >> material[3] >> material[4] >> n >> t) {
    for (int v = 0; v < n; ++v) {
      double skip;
      for (int k = 0; k < 8; ++k) in >> skip;
      std::vector<double> w(static_cast<size_t>(*bones));
      for (double& value : w) in >> value;
      weights.push_back(w);
    }
    for (int k = 0; k < 3 * t; ++k) in >> n;
  }
  return weights;
}

TEST_F(GeneratedBikes, RiderWeightsAsWrittenSumToOne) {
  for (const char* name :
       {"rider_body.qm", "rider_body_lod5.qm", "rider_body_fp.qm", "rider_plate.qm"}) {
    int bones = 0;
    std::vector<std::vector<double>> weights = file_weights(name, &bones);
    EXPECT_EQ(bones, 9) << name;
    ASSERT_FALSE(weights.empty()) << name;
    for (const auto& w : weights) {
      double sum = 0;
      for (double value : w) {
        EXPECT_GE(value, 0) << name;
        sum += value;
      }
      ASSERT_NEAR(sum, 1, 1e-9) << name;
    }
  }
}

// Bones: 0/1 forearms, 2/3 upper arms, 4/5 shins, 6/7 thighs, 8 trunk (left, right).
int dominant_bone(const Model* part, int v) {
  const float* w = &part->weights[static_cast<size_t>(v) * 9];
  int best = 0;
  for (int k = 1; k < 9; ++k)
    if (w[k] > w[best]) best = k;
  return best;
}

TEST_F(GeneratedBikes, RiderBodyFollowsTheBoneOfEachLimb) {
  struct Region {
    const char* what;
    bool (*holds)(const V& p);
    int bone;
  };
  const Region regions[] = {
      {"left hand", [](const V& p) { return p.x < -2.0; }, 0},
      {"right hand", [](const V& p) { return p.x > 2.0; }, 1},
      {"left upper arm", [](const V& p) { return p.x < -0.85 && p.x > -1.2 && p.y > 0.5; }, 2},
      {"right upper arm", [](const V& p) { return p.x > 0.85 && p.x < 1.2 && p.y > 0.5; }, 3},
      {"left boot", [](const V& p) { return p.y < -2.6 && p.x < 0; }, 4},
      {"right boot", [](const V& p) { return p.y < -2.6 && p.x > 0; }, 5},
      {"left thigh", [](const V& p) { return p.y < -1.3 && p.y > -1.9 && p.x < 0; }, 6},
      {"right thigh", [](const V& p) { return p.y < -1.3 && p.y > -1.9 && p.x > 0; }, 7},
      {"chest", [](const V& p) { return std::fabs(p.x) < 0.3 && p.y > -0.4 && p.y < 0.6; }, 8},
  };
  const Model* body = load("rider_body.qm");
  ASSERT_NE(body, nullptr);
  for (const Region& region : regions) {
    int found = 0;
    each_vertex(body, [&](const Model* part, int v) {
      V p = position(part, v);
      if (!region.holds(p)) return;
      ++found;
      EXPECT_EQ(dominant_bone(part, v), region.bone) << region.what << " at " << p.x << " " << p.y;
    });
    EXPECT_GT(found, 0) << region.what;
  }
  // Around the left elbow and right knee the mesh bends: both bones pull.
  bool elbow_blends = false, knee_blends = false;
  each_vertex(body, [&](const Model* part, int v) {
    V p = position(part, v);
    const float* w = &part->weights[static_cast<size_t>(v) * 9];
    if (std::fabs(p.x + 1.456) < 0.05 && w[0] > 0.2 && w[2] > 0.2) elbow_blends = true;
    if (p.x > 0 && std::fabs(p.y + 2.208) < 0.05 && w[5] > 0.2 && w[7] > 0.2) knee_blends = true;
  });
  EXPECT_TRUE(elbow_blends);
  EXPECT_TRUE(knee_blends);
}

TEST_F(GeneratedBikes, ModelsSitInTheirBodiesCoordinates) {
  // A point (body coordinates) that some vertex must come within `near` of:
  // a point on the part's surface, or inside a small part (grip, peg, hand).
  struct Case {
    const char* model;
    V point;
    double near;
  };
  const Case cases[] = {
      {"crf450_fork_upper.qm", {-1.097, 1.145, 0.753}, 0.25},  // grips
      {"yz125_fork_upper.qm", {1.097, 1.145, 0.753}, 0.25},
      {"crf450_frame.qm", {-0.6, -0.557, 0.584}, 0.2},  // foot pegs
      {"kx250_frame.qm", {0.6, -0.557, 0.584}, 0.2},
      {"crf450_fork_lower.qm", {0.5, 1.09 - kForkLower.y, 1.11 - kForkLower.z}, 0.06},  // axle end
      {"crf450_swingarm.qm", {0.42, kPivot.y - kSwingarm.y, kPivot.z - kSwingarm.z}, 0.06},
      {"crf450_swingarm.qm", {-0.5, kRearWheel.y - kSwingarm.y, kRearWheel.z - kSwingarm.z}, 0.06},
      {"rider_body.qm", {-2.606, 0.875, 0.01}, 0.25},  // left hand at the end of the forearm
      {"rider_head.qm", {0, 0.91, 0.03}, 0.05},         // helmet crown
  };
  for (const Case& c : cases) {
    const Model* model = load(c.model);
    ASSERT_NE(model, nullptr) << c.model;
    double nearest = 1e9;
    each_vertex(model, [&](const Model* part, int v) {
      nearest = std::min(nearest, distance(position(part, v), c.point));
    });
    EXPECT_LT(nearest, c.near) << c.model << " near " << c.point.x << " " << c.point.y << " "
                               << c.point.z;
  }
  // The wheels reach exactly their tyre's outer radius about the axle.
  for (auto [name, outer] :
       {std::pair{"front_wheel.qm", kFrontOuter}, std::pair{"rear_wheel.qm", kRearOuter}}) {
    const Model* wheel = load(name);
    ASSERT_NE(wheel, nullptr) << name;
    double reach = 0;
    each_vertex(wheel, [&](const Model* part, int v) {
      V p = position(part, v);
      reach = std::max(reach, std::hypot(p.y, p.z));
    });
    EXPECT_NEAR(reach, outer, 0.02) << name;
  }
  // The soles stand just under the foot points at the ends of the shins.
  const Model* body = load("rider_body.qm");
  ASSERT_NE(body, nullptr);
  double sole = 1e9;
  each_vertex(body, [&](const Model* part, int v) { sole = std::min(sole, position(part, v).y); });
  EXPECT_NEAR(sole, -2.208 - 1.701 - 0.05, 0.03);
  // The frame clears the ground by about a foot in the design pose.
  const Model* frame = load("crf450_frame.qm");
  ASSERT_NE(frame, nullptr);
  double lowest = 1e9;
  each_vertex(frame, [&](const Model* part, int v) {
    lowest = std::min(lowest, position(part, v).y + kFrame.y);
  });
  EXPECT_GT(lowest, 0.8);
  EXPECT_LT(lowest, 1.1);
}

// Distance along the steering axis (up the fork) from the fork lower's design position.
double along_axis(const V& design) {
  V axis = {0, kSteering.y - kForkLower.y, kSteering.z - kForkLower.z};
  double l = std::hypot(axis.y, axis.z);
  return ((design.y - kForkLower.y) * axis.y + (design.z - kForkLower.z) * axis.z) / l;
}

TEST_F(GeneratedBikes, SuspensionTravelsWithoutPartsMeeting) {
  for (const char* base : {"crf450", "cr125"}) {
    // Fork: the legs (on the fork lower) slide 1 ft up the axis and must stay
    // below the lower clamp (the widest part of the fork upper).
    const Model* lower = load(std::string(base) + "_fork_lower.qm");
    const Model* upper = load(std::string(base) + "_fork_upper.qm");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    double leg_top = -1e9, clamp_bottom = 1e9;
    each_vertex(lower, [&](const Model* part, int v) {
      V p = position(part, v);
      if (std::fabs(p.x) > 0.3)
        leg_top = std::max(leg_top, along_axis({p.x, p.y + kForkLower.y, p.z + kForkLower.z}));
    });
    each_vertex(upper, [&](const Model* part, int v) {
      V p = position(part, v);
      if (std::fabs(p.x) > 0.53 && std::fabs(p.x) < 0.6 && p.y < 0.5)
        clamp_bottom =
            std::min(clamp_bottom, along_axis({p.x, p.y + kSteering.y, p.z + kSteering.z}));
    });
    EXPECT_LT(leg_top + 1.0, clamp_bottom) << base;

    // Swingarm: turned through its whole travel (0.55 rad) the rear tyre's top
    // stays under everything of the frame on the centre line above it.
    double travel = -0.55;
    double dy = kRearWheel.y - kPivot.y, dz = kRearWheel.z - kPivot.z;
    V axle = {0, kPivot.y + dy * std::cos(travel) - dz * std::sin(travel),
              kPivot.z + dy * std::sin(travel) + dz * std::cos(travel)};
    const Model* frame = load(std::string(base) + "_frame.qm");
    ASSERT_NE(frame, nullptr);
    double underside = 1e9;
    each_vertex(frame, [&](const Model* part, int v) {
      V p = position(part, v);
      V d = {p.x + kFrame.x, p.y + kFrame.y, p.z + kFrame.z};
      if (std::fabs(d.x) < 0.2 && std::fabs(d.z - axle.z) < 0.3 && d.y > axle.y)
        underside = std::min(underside, d.y);
    });
    EXPECT_GT(underside, axle.y + kRearOuter) << base;
  }
}

TEST_F(GeneratedBikes, StartGateRisesInFrontOfTheWaitingWheel) {
  const Model* gate = load("startgate.qm");
  ASSERT_NE(gate, nullptr);
  // Raised is the model turned 3 pi/16 about x; dropped is the model as it is.
  // The front tyre of a bike in the first row reaches to 3.57 ft behind the gate.
  const double raised = 3 * 3.14159265358979 / 16;
  double dropped_top = -1e9, raised_top = -1e9, nearest_bike = -1e9, widest = 0;
  each_vertex(gate, [&](const Model* part, int v) {
    V p = position(part, v);
    V r = {p.x, p.y * std::cos(raised) - p.z * std::sin(raised),
           p.y * std::sin(raised) + p.z * std::cos(raised)};
    dropped_top = std::max(dropped_top, p.y);
    raised_top = std::max(raised_top, r.y);
    nearest_bike = std::max({nearest_bike, p.z, r.z});
    widest = std::max(widest, std::fabs(p.x));
  });
  EXPECT_LT(dropped_top, 0.45);
  EXPECT_GT(raised_top, 1.3);
  EXPECT_LT(nearest_bike, 3.5);
  EXPECT_LT(widest, 1.5);  // start positions stand 3 ft apart

  // What the wheels meet: dropped, nothing above the ground to kick a wheel
  // sideways; raised, a barrier in front of the tyre.
  const Shape* shape = shape_load("@startgate.shp");
  ASSERT_NE(shape, nullptr);
  double dropped_reach = -1e9, raised_reach = -1e9;
  for (const ShapeSphere& b : shape->spheres) {
    double y = b.centre[1], z = b.centre[2];
    dropped_reach = std::max(dropped_reach, y + b.radius);
    raised_reach = std::max(raised_reach, y * std::cos(raised) - z * std::sin(raised) + b.radius);
  }
  EXPECT_LT(dropped_reach, 0.02);
  EXPECT_GT(raised_reach, 0.8);
}

TEST_F(GeneratedBikes, ShapesCoverTheirPartsInBodyCoordinates) {
  struct Case {
    const char* name;
    double body_y;         // design height of the body's origin
    double bound_low, bound_high;
    double lowest;         // the lowest sphere bottom, design height, at least
  };
  const Case cases[] = {
      {"generic_frame.shp", kFrame.y, 2, 4.5, 0.8},
      {"generic_fork_upper.shp", kSteering.y, 1.2, 2.5, 1.5},
      {"generic_fork_lower.shp", kForkLower.y, 0.8, 2, 0.5},
      {"generic_swingarm.shp", kSwingarm.y, 0.9, 2, 0.8},
      {"generic_rider.shp", 4.5, 1, 3, 3.4},  // above the seat
      {"front_wheel.shp", 1.09, kFrontOuter - 0.01, kFrontOuter + 0.01, -0.1},
      {"rear_wheel.shp", 1.04, kRearOuter - 0.01, kRearOuter + 0.01, -0.1},
      {"startgate.shp", 0, 1, 2.5, -0.5},
  };
  for (const Case& c : cases) {
    const Shape* shape = shape_load(("@" + std::string(c.name)).c_str());
    ASSERT_NE(shape, nullptr) << c.name;
    EXPECT_GE(shape->bound, c.bound_low) << c.name;
    EXPECT_LE(shape->bound, c.bound_high) << c.name;
    double lowest = 1e9;
    for (const ShapeSphere& s : shape->spheres) {
      EXPECT_GT(s.radius, 0) << c.name;
      EXPECT_GT(s.friction, 0) << c.name;
      EXPECT_LE(s.friction, 2) << c.name;
      EXPECT_GT(s.damping, 0) << c.name;
      EXPECT_GT(s.spring, s.damping) << c.name;
      lowest = std::min(lowest, s.centre[1] + c.body_y - s.radius);
    }
    EXPECT_GE(lowest, c.lowest) << c.name;
  }
}

std::vector<std::string> skin_names() {
  std::vector<std::string> names;
  std::vector<std::string> stems(std::begin(kArtBases), std::end(kArtBases));
  for (const char* shared : {"yz250f_se", "wheels", "rider_body", "rider_head"})
    stems.push_back(shared);
  for (const std::string& stem : stems) {
    names.push_back(stem + ".png");
    for (int alt = 1; alt <= 3; ++alt)
      names.push_back(stem + "-alt" + std::to_string(alt) + ".png");
  }
  for (const char* other : {"startgate.ppm", "crf450_norm.png", "crf450_spec.png",
                            "wheels_norm.png", "rider_body_norm.png", "rider_body_spec.png"})
    names.push_back(other);
  return names;
}

TEST_F(GeneratedBikes, SkinsLoadWithPowerOfTwoSidesAndAlternativesDiffer) {
  for (const std::string& name : skin_names()) {
    Picture picture;
    ASSERT_TRUE(picture_load(("@" + name).c_str(), &picture)) << name << ": " << image_error();
    EXPECT_TRUE(power_of_two(picture.width)) << name;
    EXPECT_TRUE(power_of_two(picture.height)) << name;
  }
  for (const char* stem : {"crf450", "yz250f_se", "wheels", "rider_body", "rider_head"}) {
    std::vector<std::vector<uint8_t>> schemes;
    for (int alt = 0; alt <= 3; ++alt) {
      Picture picture;
      std::string name =
          "@" + std::string(stem) + (alt ? "-alt" + std::to_string(alt) : "") + ".png";
      ASSERT_TRUE(picture_load(name.c_str(), &picture)) << name;
      for (const auto& earlier : schemes) EXPECT_TRUE(earlier != picture.chain) << name;
      schemes.push_back(picture.chain);
    }
  }
}

TEST_F(GeneratedBikes, EverySkinPrefixOffersDefaultAndThreeAlternatives) {
  std::vector<std::string> prefixes = {"rider_body-", "rider_head-", "wheels-", "125sx-"};
  for (const char* family : kBikeFamilyPrefixes) prefixes.push_back(family);
  for (const std::string& prefix : prefixes) {
    std::vector<std::string> files, labels;
    variant_list(prefix.c_str(), &files, &labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"default", "alt1", "alt2", "alt3"})) << prefix;
    ASSERT_EQ(files.size(), 4u) << prefix;
    EXPECT_EQ(files[0], "") << prefix;
    for (int alt = 1; alt <= 3; ++alt)
      EXPECT_EQ(files[static_cast<size_t>(alt)],
                "@" + prefix + "alt" + std::to_string(alt) + ".png");
  }
}

TEST_F(GeneratedBikes, NormalAndSpecularMapsAreFoundByTheirTextures) {
  struct Case {
    const char* texture;
    const char* fallback;  // the model's default texture
    bool normal, specular;
  };
  const Case cases[] = {
      {"@crf450.png", nullptr, true, true},
      {"@crf450-alt2.png", "@crf450.png", true, true},  // an alternative borrows the base's maps
      {"@rider_body.png", nullptr, true, true},
      {"@rider_body-alt1.png", "@rider_body.png", true, true},
      {"@wheels-alt3.png", "@wheels.png", true, false},
      {"@kx450f.png", "@kx450f.png", false, false},
      {"@rider_head.png", "@rider_head.png", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texture_normal_map(c.texture, c.fallback) != 0, c.normal) << c.texture;
    EXPECT_EQ(texture_specular_map(c.texture, c.fallback) != 0, c.specular) << c.texture;
  }
}

}  // namespace
