// The bike as a whole: bodies, contacts, drivetrain, suspension, steering and
// rider riding together on fixture grounds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "bike/suspension.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "track/digest.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

constexpr float kCentre = 1024;  // the middle of the 2048 ft fixture grounds

float flat(float, float) { return 20; }

// A tabletop across the course at z = 1500..1400: a 6 ft face over 24 ft, a
// 50 ft table, and a 24 ft landing.
float tabletop(float, float z) {
  float d = 1600 - z;  // feet travelled toward -z past z = 1600
  if (d < 0 || d > 98) return 20;
  if (d < 24) return 20 + 6 * d / 24;
  if (d < 74) return 26;
  return 26 - 6 * (d - 74) / 24;
}

struct RideTest : ::testing::Test {
  ScratchFolders folders;
  std::vector<Bike*> bikes;
  int tick = 0;

  void SetUp() override {
    // Bikes take their art and shapes from the generated data; the grounds are ours.
    use_generated_data();
    world_create();
  }
  void TearDown() override {
    for (Bike* bike : bikes) bike_destroy(bike);
    terrain_free(&terrain());
  }
  void ground(float (*height)(float, float)) {
    write_fixture_track(folders.home + "fixture/", 8, 4.0f, height);
    files_reset();
    ASSERT_TRUE(terrain_load(&terrain(), "@fixture", kMethodCopy));
  }
  Bike* add_bike(float x, float z, float heading) {
    Bike* bike = bike_create("crf450(2011)", static_cast<int>(bikes.size()), "7", "", "", "", "");
    bike_setup_apply(bike, settings().setup);  // the default setup a new player rides with
    bike_place(bike, x, z, heading);
    bikes.push_back(bike);
    return bike;
  }
  // Steps every bike for a number of seconds, calling `controls` before each step.
  void ride(float seconds, const std::function<void()>& controls = [] {}) {
    for (int n = 0; n < static_cast<int>(seconds * 128); ++n) {
      controls();
      bikes_step(bikes.data(), static_cast<int>(bikes.size()), ++tick, 0);
    }
  }
};

const dReal* position(const Bike* bike, int body = kFrame) { return dBodyGetPosition(bike->bodies[body]); }

float heading_of(const Bike* bike) {
  const dReal* r = dBodyGetRotation(bike->bodies[kFrame]);
  // The frame faces its -z axis; 0 facing world -z, growing as it turns left.
  return static_cast<float>(std::atan2(r[2], r[10]));
}

void throttle_on(Bike* bike, float throttle) {
  set_clutch(bike, 1);
  set_throttle(bike, throttle);
}

TEST_F(RideTest, PlacedBikeSettlesAndStands) {
  ground(flat);
  Bike* bike = add_bike(kCentre, kCentre, 0);
  ride(1);
  float x0 = static_cast<float>(position(bike)[0]), z0 = static_cast<float>(position(bike)[2]);
  ride(5);
  EXPECT_NEAR(position(bike)[0], x0, 0.5);
  EXPECT_NEAR(position(bike)[2], z0, 0.5);
  EXPECT_LT(std::fabs(roll_angle(bike->bodies[kFrame])), 0.35f);
  EXPECT_LT(frame_speed(bike), 0.2f);
  EXPECT_GT(bike->front_contact.depth, 0);
  EXPECT_GT(bike->rear_contact.depth, 0);
  EXPECT_FALSE(bike_crashed(bike));
}

TEST_F(RideTest, ThrottleRunsThroughTheGearsAndBrakesStop) {
  ground(flat);
  Bike* bike = add_bike(kCentre, 1950, 0);
  ride(1);
  ride(12, [&] { throttle_on(bike, 1); });
  EXPECT_GE(bike->gear, 3);
  EXPECT_GT(speed_mph(bike), 45);
  EXPECT_FALSE(bike_crashed(bike));

  // Hard on both brakes with antilock in front: the front wheel keeps turning.
  bool front_locked = false;
  ride(8, [&] {
    set_throttle(bike, 0);
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    if (frame_speed(bike) > 15 && std::fabs(dJointGetHingeAngleRate(bike->joints[kFrontAxle])) < 1)
      front_locked = true;
  });
  EXPECT_FALSE(front_locked);
  EXPECT_LT(frame_speed(bike), 1.0f);
  EXPECT_FALSE(bike_crashed(bike));
}

TEST_F(RideTest, SteeringLeansIntoTheTurnAndComesBackUpright) {
  for (int arcade : {0, 1}) {
    SCOPED_TRACE(arcade ? "arcade" : "normal");
    ground(flat);
    Bike* bike = add_bike(kCentre, 1950, 0);
    set_arcade(bike, arcade);
    ride(1);
    ride(4, [&] { throttle_on(bike, 0.6f); });
    float before = heading_of(bike);
    float most_lean = 0;
    ride(1.5f, [&] {
      set_steer(bike, -1);  // a left turn
      most_lean = std::max(most_lean, roll_angle(bike->bodies[kFrame]));
    });
    EXPECT_GT(most_lean, 0.15f);                     // leaning to the left
    EXPECT_GT(heading_of(bike) - before, 0.2f);      // turning left
    ride(4, [&] { set_steer(bike, 0); });
    EXPECT_LT(std::fabs(roll_angle(bike->bodies[kFrame])), 0.1f);
    EXPECT_FALSE(bike_crashed(bike));
    for (Bike* b : bikes) bike_destroy(b);
    bikes.clear();
  }
}

TEST_F(RideTest, TabletopIsClearedOnTheWheels) {
  ground(tabletop);
  Bike* bike = add_bike(kCentre, 1950, 0);
  ride(1);
  bool airborne = false, crashed = false;
  ride(12, [&] {
    throttle_on(bike, speed_mph(bike) < 34 ? 1.0f : 0.3f);
    if (bike->front_contact.depth <= 0 && bike->rear_contact.depth <= 0) airborne = true;
    crashed |= bike_crashed(bike);
  });
  EXPECT_TRUE(airborne);
  EXPECT_FALSE(crashed);
  EXPECT_LT(position(bike)[2], 1400);  // past the landing
  EXPECT_LT(std::fabs(roll_angle(bike->bodies[kFrame])), 0.3f);
}

TEST_F(RideTest, NoseFirstDropCrashesAndTheRiderRecovers) {
  ground(flat);
  Bike* bike = add_bike(kCentre, kCentre, 0);
  // Pitch the nose down past vertical and drop the bike from 20 ft.
  bike_rotate(bike, 1, 0, 0, 1.9f);
  const dReal* p = position(bike);
  bike_translate(bike, static_cast<float>(kCentre - p[0]), static_cast<float>(44 - p[1]),
                 static_cast<float>(kCentre - p[2]));
  bool crashed = false;
  ride(4, [&] { crashed |= bike_crashed(bike); });
  EXPECT_TRUE(crashed);
  ride(8);
  ASSERT_FALSE(bike_crashed(bike));
  // Back on the bike: it rides away.
  bike_place(bike, kCentre, 1950, 0);
  ride(1);
  ride(4, [&] { throttle_on(bike, 0.6f); });
  EXPECT_LT(position(bike)[2], 1950 - 40);
  EXPECT_FALSE(bike_crashed(bike));
}

TEST_F(RideTest, BikesRiddenIntoEachOtherBothRegisterTheBump) {
  ground(flat);
  Bike* a = add_bike(kCentre, 1100, 0);                 // heading -z
  Bike* b = add_bike(kCentre, 900, 3.14159265f);        // heading +z
  ride(1);
  bool a_bumped = false, b_bumped = false;
  ride(6, [&] {
    throttle_on(a, 0.5f);
    throttle_on(b, 0.5f);
    a_bumped |= a->bump_timer > 0 && a->last_bumped >= 0;
    b_bumped |= b->bump_timer > 0 && b->last_bumped >= 0;
  });
  EXPECT_TRUE(a_bumped);
  EXPECT_TRUE(b_bumped);
}

// Hashes every body's position, rotation and velocities.
std::string state_hash(const std::vector<Bike*>& bikes) {
  DigestContext context;
  digest_init(&context);
  for (const Bike* bike : bikes)
    for (dBodyID body : bike->bodies) {
      digest_update(&context, dBodyGetPosition(body), 3 * sizeof(dReal));
      digest_update(&context, dBodyGetRotation(body), 12 * sizeof(dReal));
      digest_update(&context, dBodyGetLinearVel(body), 3 * sizeof(dReal));
      digest_update(&context, dBodyGetAngularVel(body), 3 * sizeof(dReal));
    }
  digest_final(&context);
  return std::string(reinterpret_cast<const char*>(context.result), 20);
}

TEST_F(RideTest, SameRideSameState) {
  ground(tabletop);
  std::string first;
  for (int run = 0; run < 2; ++run) {
    for (Bike* bike : bikes) bike_destroy(bike);
    bikes.clear();
    tick = 0;
    Bike* a = add_bike(kCentre, 1950, 0);
    Bike* b = add_bike(kCentre + 6, 1960, 0);
    ride(6, [&] {
      throttle_on(a, 1);
      throttle_on(b, 0.8f);
      set_steer(b, tick % 256 < 128 ? 0.3f : -0.3f);
    });
    if (run == 0)
      first = state_hash(bikes);
    else
      EXPECT_EQ(state_hash(bikes), first);
  }
}

}  // namespace
