// The rider: limb solving and the pose of the feet, the auto dab, backing up,
// crash detection, and the crash with its recovery on a real bike.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/rider.h"
#include "bike/rider_pose.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/units.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

float distance(const Float3& a, const Float3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

void expect_near3(const Float3& got, const Float3& want, float tolerance, const std::string& what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " component " << c;
}

// A proper rotation: unit columns, at right angles, right-handed.
void expect_rotation(const Float3 (&c)[3], const std::string& what) {
  auto dot = [](const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(dot(c[i], c[i]), 1, 1e-4) << what << " column " << i;
    for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(dot(c[i], c[j]), 0, 1e-4) << what << " columns " << i << j;
  }
  Float3 x = {c[0][1] * c[1][2] - c[0][2] * c[1][1], c[0][2] * c[1][0] - c[0][0] * c[1][2],
              c[0][0] * c[1][1] - c[0][1] * c[1][0]};
  EXPECT_NEAR(dot(x, c[2]), 1, 1e-4) << what << " handedness";
}

// ---- Two-bone solve -------------------------------------------------------

TEST(TwoBoneSolve, ReachableTargetBendsTowardTheHint) {
  struct Case {
    Float3 hint;
    Float3 joint;
  };
  // A 3-4-5 triangle: the joint sits 1.8 along and 2.4 off the line, on the hint's side.
  const Case cases[] = {
      {{0, 10, 0}, {1.8f, 2.4f, 0}},
      {{0, -10, 0}, {1.8f, -2.4f, 0}},
      {{4, 0, -3}, {1.8f, 0, -2.4f}},
  };
  for (const Case& c : cases) {
    Float3 joint = two_bone_solve({0, 0, 0}, 3, {5, 0, 0}, 4, c.hint);
    expect_near3(joint, c.joint, 1e-5f, "hint");
    EXPECT_NEAR(distance(joint, {0, 0, 0}), 3, 1e-5);
    EXPECT_NEAR(distance(joint, {5, 0, 0}), 4, 1e-5);
  }
}

TEST(TwoBoneSolve, TargetOutOfReachBendsAsForNinetyFivePercent) {
  const Float3 root{1, 2, 3}, hint{1, 12, 3};
  // Straight along +x, 20 ft away with only 7 ft of limb.
  Float3 joint = two_bone_solve(root, 3, {21, 2, 3}, 4, hint);
  EXPECT_NEAR(distance(joint, root), 3, 1e-5);
  // The far bone ends at 95 % of the reach, pointing straight at the target.
  EXPECT_NEAR(distance(joint, {1 + 0.95f * 7, 2, 3}), 4, 1e-4);
  EXPECT_GT(joint[1], 2);
  EXPECT_NEAR(joint[2], 3, 1e-6);
}

TEST(TwoBoneSolve, DegenerateCasesStayFinite) {
  struct Case {
    const char* what;
    Float3 target, hint;
  };
  const Case cases[] = {
      {"hint on the line", {5, 0, 0}, {10, 0, 0}},
      {"target nearer than the difference of lengths", {0.5f, 0, 0}, {0, 1, 0}},
      {"target on the root", {0, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Float3 joint = two_bone_solve({0, 0, 0}, 3, c.target, 1, c.hint);
    for (float v : joint) EXPECT_TRUE(std::isfinite(v)) << c.what;
    EXPECT_NEAR(distance(joint, {0, 0, 0}), 3, 1e-4) << c.what;
  }
}

// ---- Pose from body placements ---------------------------------------------

struct PoseTest : ::testing::Test {
  RiderPoseInput in;
  Float3 frame_at{100, 0, 50};

  void SetUp() override {
    terrain_free(&terrain());  // no ground loaded: height 0 everywhere
    const BikeModel& m = catalogue_entry(0);
    in.model = &m;
    frame_at[1] = m.frame_position[1];  // wheels on the ground
    in.frame.position = frame_at;
    in.steering.position = offset(m.steering_position);
    in.rider.position = offset(m.rider_position);
  }
  // A design position of the model, placed with the frame.
  Float3 offset(const float design[3]) const {
    const float* f = in.model->frame_position;
    return {frame_at[0] + design[0] - f[0], frame_at[1] + design[1] - f[1], frame_at[2] + design[2] - f[2]};
  }
  Float3 peg(int side) const {
    const float* p = in.model->pegs[side];
    return {frame_at[0] + p[0], frame_at[1] + p[1], frame_at[2] + p[2]};
  }
};

TEST_F(PoseTest, FeetOnPegsGroundOrCrashPoints) {
  struct Case {
    const char* what;
    float extension, roll;
    int timer;
    bool left_down, right_down;
  };
  const Case cases[] = {
      {"riding, foot in", 0, 0, 0, false, false},
      {"upright, foot out", 1, 0, 0, true, true},
      {"leaning left", 1, 0.2f, 0, true, false},
      {"leaning right", 1, -0.2f, 0, false, true},
      {"late in a crash the dab still lands", 1, 0, 100, true, true},
  };
  for (const Case& c : cases) {
    in.dab_extension = c.extension;
    in.frame_roll = c.roll;
    in.crash_timer = c.timer;
    RiderFeet feet = rider_feet(in);
    if (c.timer == 0) {
      if (c.left_down) {
        EXPECT_NEAR(feet.left[1], 0.125f, 1e-4) << c.what;
      } else {
        expect_near3(feet.left, peg(0), 1e-4f, c.what);
      }
      if (c.right_down) {
        EXPECT_NEAR(feet.right[1], 0.125f, 1e-4) << c.what;
      } else {
        expect_near3(feet.right, peg(1), 1e-4f, c.what);
      }
      EXPECT_EQ(feet.left_weight, c.left_down ? c.extension : 0) << c.what;
      EXPECT_EQ(feet.right_weight, c.right_down ? c.extension : 0) << c.what;
    } else {
      // Down on the ground, then drawn (2 timer - 128) / 128 of the way to the
      // crash points, which lie at the origin here.
      float kept = 1 - (2.0f * c.timer - 128) / 128;
      EXPECT_NEAR(feet.left[1], 0.125f * kept, 1e-4) << c.what;
      EXPECT_NEAR(feet.right[1], 0.125f * kept, 1e-4) << c.what;
      EXPECT_EQ(feet.left_weight, 1) << c.what;
    }
  }
}

TEST_F(PoseTest, CrashTimerBlendsRaisedPegsAndCrashPoints) {
  const float left_point[3] = {90, 1, 40}, right_point[3] = {110, 2, 60};
  for (int c = 0; c < 3; ++c) {
    in.crash_points[0][c] = left_point[c];
    in.crash_points[2][c] = right_point[c];
  }
  const float* pl = in.model->pegs[0];
  const float* pr = in.model->pegs[1];
  struct Case {
    int timer;
    float to_crash;             // share of the way from the raised peg to the crash point
    float out, up, back;        // how far the pegs were raised
  };
  // f = min(timer, 128) / 128 raises the pegs; at 96, f = 0.75: out 0.25, up 1.75, back 1.
  const Case cases[] = {
      {512, 1, 0.5f, 1.75f, 1},
      {128, 1, 0.5f, 1.75f, 1},
      {96, 0.5f, 0.25f, 1.75f, 1},
      {32, 1.0f / 128, 0, 0.875f, 0.33333334f},
  };
  for (const Case& c : cases) {
    in.crash_timer = c.timer;
    RiderFeet feet = rider_feet(in);
    Float3 raised_left{frame_at[0] + pl[0] - c.out, frame_at[1] + pl[1] + c.up,
                       frame_at[2] + pl[2] + c.back};
    Float3 raised_right{frame_at[0] + pr[0] + c.out, frame_at[1] + pr[1] + c.up,
                        frame_at[2] + pr[2] + c.back};
    Float3 want_left, want_right;
    for (int k = 0; k < 3; ++k) {
      want_left[k] = raised_left[k] + (left_point[k] - raised_left[k]) * c.to_crash;
      want_right[k] = raised_right[k] + (right_point[k] - raised_right[k]) * c.to_crash;
    }
    expect_near3(feet.left, want_left, 1e-3f, "left at " + std::to_string(c.timer));
    expect_near3(feet.right, want_right, 1e-3f, "right at " + std::to_string(c.timer));
    EXPECT_EQ(feet.left_weight, 1);
    EXPECT_EQ(feet.right_weight, 1);
  }
}

TEST_F(PoseTest, SkeletonJointsKeepLimbLengthsAndProperRotations) {
  for (float extension : {0.0f, 1.0f}) {
    in.dab_extension = extension;
    RiderBones bones = rider_skeleton(in);
    const BikeModel& m = *in.model;
    // Shoulder to elbow, hip to knee: the solved joints sit at the limb lengths.
    EXPECT_NEAR(distance(bones.position[2], bones.position[0]), m.upper_arm, 1e-3);
    EXPECT_NEAR(distance(bones.position[3], bones.position[1]), m.upper_arm, 1e-3);
    EXPECT_NEAR(distance(bones.position[6], bones.position[4]), m.thigh, 1e-3);
    EXPECT_NEAR(distance(bones.position[7], bones.position[5]), m.thigh, 1e-3);
    // Elbows fall outside the shoulders, knees ahead of the hips.
    EXPECT_LT(bones.position[0][0], bones.position[2][0]);
    EXPECT_GT(bones.position[1][0], bones.position[3][0]);
    EXPECT_LT(bones.position[4][2], bones.position[6][2]);
    for (int k = 0; k < kRiderBones; ++k) expect_rotation(bones.columns[k], "bone " + std::to_string(k));
  }
}

TEST_F(PoseTest, HeadLooksAlongTheRide) {
  for (float speed : {0.0f, 40.0f}) {
    in.rider.velocity = {0, 0, -speed};
    HeadPose head = rider_head_pose(in);
    expect_rotation(head.columns, "head at " + std::to_string(speed));
    // The head's z axis points back, the eyes forward and level within the neck's reach.
    EXPECT_GT(head.columns[2][2], 0.5f);
    EXPECT_GT(head.columns[1][1], 0.5f);
  }
  // Turning: travel to the rider's right turns the head right (its z axis to -x).
  in.rider.velocity = {30, 0, -30};
  EXPECT_LT(rider_head_pose(in).columns[2][0], -0.1f);
}

// ---- Setup ---------------------------------------------------------------

TEST(RiderSetup, MenuValuesConvertAndClamp) {
  Bike bike;
  set_rider_springs(&bike, 50, 100, 150, -10);
  EXPECT_FLOAT_EQ(bike.rider_vertical_spring, 0.5f);
  EXPECT_FLOAT_EQ(bike.rider_vertical_damping, 1);
  EXPECT_FLOAT_EQ(bike.rider_forward_spring, 1);
  EXPECT_FLOAT_EQ(bike.rider_forward_damping, 0);

  struct Case {
    float mph, feet_per_second;
  };
  const Case cases[] = {{20, 29.333334f}, {5, 7.3333335f}, {4, 7}, {25, 30}};
  for (const Case& c : cases) {
    set_max_dab_speed(&bike, c.mph);
    EXPECT_NEAR(bike.max_dab_speed, c.feet_per_second, 1e-5) << c.mph;
  }

  const uint8_t others = bike.flags;
  set_auto_dab(&bike, 1);
  EXPECT_EQ(bike.flags, others | kAutoDab);
  set_auto_dab(&bike, 0);
  EXPECT_EQ(bike.flags, others & ~kAutoDab);
}

// ---- A real bike ---------------------------------------------------------

constexpr float kCentre = 512;

float flat(float, float) { return 20; }

struct RiderBikeTest : ::testing::Test {
  ScratchFolders folders;
  Bike* bike = nullptr;
  std::vector<Bike*> bikes;

  void SetUp() override {
    // Art and shapes come from the generated data; the ground is a fixture.
    use_generated_data();
    write_fixture_track(folders.home + "fixture/", 7, 4.0f, flat);
    files_reset();
    ASSERT_TRUE(terrain_load(&terrain(), "@fixture", kMethodCopy));
    world_create();
    bike = bike_create("crf450(2011)", 0, "7", "", "", "", "");
    bike_place(bike, kCentre, kCentre, 0);
    bikes.push_back(bike);
    rider_set_pivot_target(nullptr);
  }
  void TearDown() override {
    rider_set_pivot_target(nullptr);
    dJointGroupEmpty(contact_group());
    bike_destroy(bike);
    terrain_free(&terrain());
  }

  dBodyID body(int k) const { return bike->bodies[k]; }
  // Every body moves with one velocity; the rider's history agrees, so no jolt is seen.
  void move_all(float vx, float vy, float vz) {
    for (dBodyID b : bike->bodies) dBodySetLinearVel(b, vx, vy, vz);
    for (auto& slot : bike->rider_velocity_history) {
      slot[0] = vx;
      slot[1] = vy;
      slot[2] = vz;
    }
  }
  void clear_forces() {
    for (dBodyID b : bike->bodies) {
      dBodySetForce(b, 0, 0, 0);
      dBodySetTorque(b, 0, 0, 0);
    }
  }
  void touch_ground() { bike->front_contact.depth = bike->rear_contact.depth = 0.05f; }
  // The angular motor this update put on the frame, if any.
  dJointID frame_motor() const {
    dBodyID frame = bike->bodies[kFrame];
    for (int k = 0; k < dBodyGetNumJoints(frame); ++k) {
      dJointID joint = dBodyGetJoint(frame, k);
      if (dJointGetType(joint) == dJointTypeAMotor) return joint;
    }
    return nullptr;
  }
  Float3 frame_force() const {
    const dReal* f = dBodyGetForce(body(kFrame));
    return {static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2])};
  }
  bool mounted() const {
    dJointID mount = bike->joints[kRiderMount];
    return dJointGetBody(mount, 0) == body(kRider) && dJointGetBody(mount, 1) == body(kFrame);
  }
};

TEST_F(RiderBikeTest, EjectionThresholds) {
  struct Case {
    const char* what;
    float apart;       // rider's speed sideways relative to the frame, ft/s
    float landing_g;   // the rider's upward acceleration over four steps, gravity removed
    float bump_timer;
    bool crashes;
  };
  const Case cases[] = {
      {"knocked 30 ft/s", 30, 0, 0, false},
      {"knocked 32 ft/s", 32, 0, 0, true},
      {"landing at 40 g", 0, 40, 0, false},
      {"landing at 50 g", 0, 50, 0, true},
      {"knocked 40 ft/s in a bike-to-bike bump", 40, 0, -10, false},
      {"landing at 50 g in a bump", 0, 50, -10, false},
      {"knocked 40 ft/s while the bump is wearing off", 40, 0, 10, true},
  };
  int tick = 1000;
  for (const Case& c : cases) {
    bike_place(bike, kCentre, kCentre, 0);
    move_all(0, 0, 0);
    bike->bump_timer = c.bump_timer;
    dBodySetLinearVel(body(kRider), c.apart, 0, 0);
    for (auto& slot : bike->rider_velocity_history) slot[0] = c.apart;
    // A rider stopped now that was falling four steps ago.
    bike->rider_velocity_history[tick & 3][1] = -(c.landing_g * 32 - 32) * 4 / 128.0f;
    if (c.landing_g == 0) bike->rider_velocity_history[tick & 3][1] = 0;
    rider_update(bike, tick, 0);
    rider_update_end(bike, tick);
    dJointGroupEmpty(contact_group());
    EXPECT_EQ(bike_crashed(bike), c.crashes) << c.what;
    EXPECT_EQ(mounted(), !c.crashes) << c.what;
  }
}

TEST_F(RiderBikeTest, DabComesDownAsTheBikeSlows) {
  set_auto_dab(bike, 1);
  set_max_dab_speed(bike, 20);  // 29.33 ft/s
  struct Case {
    const char* what;
    float speed, throttle, clutch, dab;
    bool holds;  // brakes on and held still
  };
  const Case cases[] = {
      {"at rest", 0, 0, 1, 1, true},
      {"rolling off at 14.67 ft/s", 14.666667f, 0, 1, 0.5f, false},
      {"on the throttle at 14.67 ft/s", 14.666667f, 0.5f, 1, 0, false},
      {"clutch out at 14.67 ft/s", 14.666667f, 0.5f, 0, 0.5f, false},
      {"on the throttle at walking pace", 3, 0.5f, 1, 0.89772725f, false},
      {"rolling off at 3 ft/s", 3, 0, 1, 0.89772725f, true},
      {"rolling off above the max dab speed", 31, 0, 1, 0, false},
  };
  int tick = 200;
  for (const Case& c : cases) {
    bike_place(bike, kCentre, kCentre, 0);
    move_all(0, 0, -c.speed);
    touch_ground();
    clear_forces();
    bike->inputs[kThrottle] = c.throttle;
    bike->inputs[kClutch] = c.clutch;
    rider_update(bike, tick, 0);
    EXPECT_NEAR(bike->inputs[kDab], c.dab, 1e-5) << c.what;
    EXPECT_EQ(bike->inputs[kFrontBrake], c.holds ? 1 : 0) << c.what;
    EXPECT_EQ(bike->inputs[kRearBrake], c.holds ? 1 : 0) << c.what;
    // Held still: pushed back against the 3 ft/s roll.
    if (c.holds && c.speed > 0) {
      EXPECT_GT(frame_force()[2], 0) << c.what;
    }
    rider_foot_down(bike);
    rider_update_end(bike, tick);
    dJointGroupEmpty(contact_group());
    // Only for this update: the inputs are back; the foot has moved out 4 h net.
    EXPECT_EQ(bike->inputs[kDab], 0) << c.what;
    EXPECT_EQ(bike->inputs[kFrontBrake], 0) << c.what;
    EXPECT_FLOAT_EQ(bike->inputs[kDabExtension], c.dab > 0 ? 4.0f / 128 : 0) << c.what;
  }
}

TEST_F(RiderBikeTest, BackingUpPulsesOncePerSecond) {
  struct Case {
    const char* what;
    int start_tick, tick;
    float k;  // the pulse
  };
  const float half = 0.5f * (1 - std::cos(64 * 0.049473900056532176f));
  const float eighth = 0.5f * (1 - std::cos(16 * 0.049473900056532176f));
  const Case cases[] = {
      {"at a whole second", 0, 1280, 0},
      {"half a second on", 0, 1344, half},
      {"an eighth of a second on", 0, 1296, eighth},
      {"waiting at the gate", 1000, 960, 0},
      {"just after the gate drop", 1000, 1010, 0},
      {"after the first whole second", 1000, 1024 + 64, half},
      {"before the gate, in the first quarter of 512 steps", 1000, 64, half},
  };
  for (const Case& c : cases) {
    bike_place(bike, kCentre, kCentre, 0);
    move_all(0, 0, 0);
    clear_forces();
    bike->inputs[kBackUp] = 1;
    bike->inputs[kSteer] = 1;
    rider_update(bike, c.tick, c.start_tick);
    EXPECT_EQ(bike->inputs[kDab], 1) << c.what;
    // Toward the rear (+z, the bike faces -z): the push at rest is 2000 g with
    // g = clamp((4 k - 0.25) 0.8, 0, 1).
    float push = 2000 * std::clamp((4 * c.k - 0.25f) * 0.8f, 0.0f, 1.0f);
    EXPECT_NEAR(frame_force()[2], push, 1e-2) << c.what;
    EXPECT_NEAR(frame_force()[0], 0, 1e-3) << c.what;
    dJointID motor = frame_motor();
    ASSERT_NE(motor, nullptr) << c.what;
    EXPECT_NEAR(dJointGetAMotorParam(motor, dParamVel), -c.k * kPiF / 2, 1e-5) << c.what;
    rider_update_end(bike, c.tick);
    dJointGroupEmpty(contact_group());
    EXPECT_EQ(bike->inputs[kDab], 0) << c.what;
  }
}

TEST_F(RiderBikeTest, FootPushesALeaningBikeUp) {
  set_auto_dab(bike, 1);
  for (float lean : {0.5f, -0.5f}) {
    bike_reset(bike);
    bike_rotate(bike, 0, 0, 1, lean);
    bike_translate(bike, kCentre, 20, kCentre);
    ASSERT_NEAR(roll_angle(body(kFrame)), lean, 1e-4);
    move_all(0, 0, 0);
    touch_ground();
    clear_forces();
    bike->inputs[kDab] = 1;
    rider_foot_down(bike);
    // The moment about the frame's rear axis rolls the bike back toward upright.
    const dReal* t = dBodyGetTorque(body(kFrame));
    dVector3 torque;
    dBodyVectorFromWorld(body(kFrame), t[0], t[1], t[2], torque);
    EXPECT_LT(torque[2] * lean, -100) << lean;
    EXPECT_EQ(frame_motor(), nullptr);
    dJointGroupEmpty(contact_group());
  }
}

TEST_F(RiderBikeTest, StoppedBikeFacingAwayFromItsLinePivots) {
  set_auto_dab(bike, 1);
  // The line lies behind the bike and a little to the rider's right.
  rider_set_pivot_target([](const Bike* b, float target[3]) {
    const dReal* p = dBodyGetPosition(b->bodies[kFrame]);
    target[0] = static_cast<float>(p[0]) + 3;
    target[1] = static_cast<float>(p[1]);
    target[2] = static_cast<float>(p[2]) + 20;
    return true;
  });
  struct Case {
    const char* what;
    float lean;
    bool pivots;
  };
  const Case cases[] = {
      {"leaning on the foot", 0.5f, true},
      {"nearly upright", 0.3f, false},
      {"lying down", 1.2f, false},
  };
  for (const Case& c : cases) {
    bike_reset(bike);
    bike_rotate(bike, 0, 0, 1, c.lean);
    bike_translate(bike, kCentre, 20, kCentre);
    bike->timing.gate_progress = 1;
    move_all(0, 0, 0);
    touch_ground();
    clear_forces();
    bike->inputs[kDab] = 1;
    rider_foot_down(bike);
    dJointID motor = frame_motor();
    EXPECT_EQ(motor != nullptr, c.pivots) << c.what;
    if (motor) {
      // Turning right, toward the target, with the wheels unweighted.
      EXPECT_NEAR(dJointGetAMotorParam(motor, dParamVel), -kPiF / 2, 1e-6) << c.what;
      EXPECT_NEAR(dJointGetAMotorParam(motor, dParamFMax), bike->total_mass * 320, 1e-2) << c.what;
      EXPECT_NEAR(dBodyGetForce(body(kFrontWheel))[1], bike->total_mass * 32, 1e-2) << c.what;
      EXPECT_NEAR(dBodyGetForce(body(kRearWheel))[1], bike->total_mass * 32, 1e-2) << c.what;
    }
    dJointGroupEmpty(contact_group());
  }
}

TEST_F(RiderBikeTest, CrashStartFreesTheRiderAndKeepsTheFeet) {
  move_all(0, 0, 0);
  dBodySetLinearVel(body(kRider), 3, 4, 5);
  RiderFeet feet = rider_feet(rider_pose_input(*bike));
  crash_start(bike, kCrashThrown);
  EXPECT_EQ(bike->crash_timer, 512);
  EXPECT_EQ(dJointGetBody(bike->joints[kRiderMount], 0), nullptr);
  EXPECT_EQ(dJointGetBody(bike->joints[kRiderMount], 1), nullptr);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(bike->crash_points[0][c], feet.left[c]);
    EXPECT_FLOAT_EQ(bike->crash_points[2][c], feet.right[c]);
    EXPECT_FLOAT_EQ(bike->crash_points[1][c], 3.0f + c);
    EXPECT_FLOAT_EQ(bike->crash_points[3][c], 3.0f + c);
  }
}

TEST_F(RiderBikeTest, TimerRunningOutPutsTheRiderBackOnTheSeat) {
  bike_reset(bike);
  bike_rotate(bike, 0, 1, 0, 0.7f);
  bike_translate(bike, kCentre, 20, kCentre);
  move_all(0, 0, 0);
  crash_start(bike, kCrashThrown);
  // The rider lies still somewhere near the bike, on its side.
  dBodySetPosition(body(kRider), kCentre + 6, 21, kCentre - 3);
  dMatrix3 side;
  dRFromAxisAndAngle(side, 0, 0, 1, 1.5);
  dBodySetRotation(body(kRider), side);
  bike->crash_timer = 2;
  rider_update(bike, 1, 0);
  rider_update_end(bike, 1);
  dJointGroupEmpty(contact_group());
  EXPECT_EQ(bike->crash_timer, 1);
  EXPECT_FALSE(mounted());
  rider_update(bike, 2, 0);
  rider_update_end(bike, 2);
  dJointGroupEmpty(contact_group());
  EXPECT_EQ(bike->crash_timer, 0);
  EXPECT_TRUE(mounted());
  const BikeModel& m = bike->model;
  dVector3 seat;
  dBodyGetRelPointPos(body(kFrame), m.rider_position[0] - m.frame_position[0],
                      m.rider_position[1] - m.frame_position[1], m.rider_position[2] - m.frame_position[2],
                      seat);
  const dReal* at = dBodyGetPosition(body(kRider));
  const dReal* r = dBodyGetRotation(body(kRider));
  const dReal* fr = dBodyGetRotation(body(kFrame));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], seat[c], 1e-5) << c;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(r[4 * row + c], fr[4 * row + c], 1e-9) << row << c;
}

TEST_F(RiderBikeTest, CrashedRiderHangsOnAndComesBackToTheSeat) {
  int tick = 0;
  auto step = [&] { bikes_step(bikes.data(), 1, ++tick, 0); };
  for (int n = 0; n < 128; ++n) step();
  // Settled: on both wheels with the rider in the seat.
  ASSERT_FALSE(bike_crashed(bike));
  ASSERT_GT(bike->front_contact.depth, 0);
  ASSERT_GT(bike->rear_contact.depth, 0);
  ASSERT_LT(frame_speed(bike), 1);
  // Off the bike and flung sideways.
  crash_start(bike, kCrashThrown);
  dBodySetLinearVel(body(kRider), 20, 10, 0);
  step();
  ASSERT_TRUE(bike_crashed(bike));
  EXPECT_FALSE(mounted());
  // The hands hold the bars while the rider flies: it never gets far from the bike.
  float farthest = 0;
  int steps = 0;
  while (bike_crashed(bike) && steps < 128 * 40) {
    step();
    ++steps;
    const dReal* a = dBodyGetPosition(body(kRider));
    const dReal* b = dBodyGetPosition(body(kFrame));
    farthest = std::max(farthest, static_cast<float>(std::hypot(a[0] - b[0], a[2] - b[2])));
  }
  EXPECT_FALSE(bike_crashed(bike)) << "still crashed with the timer at " << bike->crash_timer;
  EXPECT_TRUE(mounted());
  EXPECT_LT(farthest, 6);
  // Back on: the rider stays in the seat and is not thrown again at once.
  for (int n = 0; n < 256; ++n) step();
  EXPECT_FALSE(bike_crashed(bike));
  const BikeModel& m = bike->model;
  dVector3 seat;
  dBodyGetRelPointPos(body(kFrame), m.rider_position[0] - m.frame_position[0],
                      m.rider_position[1] - m.frame_position[1], m.rider_position[2] - m.frame_position[2],
                      seat);
  const dReal* at = dBodyGetPosition(body(kRider));
  EXPECT_LT(std::hypot(at[0] - seat[0], at[1] - seat[1], at[2] - seat[2]), 0.5);
}

}  // namespace
