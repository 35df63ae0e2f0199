// Suspension, steering and stability aids: the fork and shock laws, the setup
// setters and menu conversions, the normal-mode steering torque with its lean
// controller, landing damping and bump adjustment, the arcade servo and roll
// motor, and the steering torque's sense on a real bike.
#include "bike/suspension.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "bike/bike.h"
#include "bike_fixture.h"
#include "bike/drivetrain.h"
#include "core/units.h"

namespace {

// A record without bodies, with a fork of 1 ft travel and a linkage of constant leverage.
std::unique_ptr<Bike> bare_bike() {
  auto bike = std::make_unique<Bike>();
  BikeModel& m = bike->model;
  m.fork_travel = 1;
  m.swingarm_travel = 0.55f;
  m.leverage_start = m.leverage_end = 0.615385f;
  m.fork_compression_base = 10;
  m.fork_rebound_base = 20;
  m.fork_spring_low = 300;
  m.fork_spring_high = 900;
  m.fork_preload_low = 0.01f;
  m.fork_preload_high = 0.03f;
  m.fork_oil_low = 0.25f;
  m.fork_oil_high = 0.5f;
  m.shock_compression_base = 30;
  m.shock_rebound_base = 60;
  m.shock_spring_low = 2000;
  m.shock_spring_high = 5000;
  m.shock_preload_low = 0.02f;
  m.shock_preload_high = 0.06f;
  bike->fork_compression = 10;
  bike->fork_rebound = 20;
  bike->shock_compression = 30;
  bike->shock_rebound = 60;
  return bike;
}

TEST(SuspensionFork, ForceLaw) {
  const double air = 82.4616928100586;
  const struct {
    const char* label;
    float oil, preload, spring, position, rate;
    double force;
  } cases[] = {
      {"extended, even with preload", 1, 0.1f, 50, 0, 0, 0},
      {"extended while compressing", 1, 0.1f, 50, 0, -5, 0},
      {"1/64 of the travel: half the law", 1, 0.1f, 50, -1.0f / 64, 0,
       0.5 * (air / 127 + (0.1 + 1.0 / 64) * 50)},
      {"1/32 of the travel: the whole law", 1, 0.1f, 50, -1.0f / 32, 0, air / 63 + (0.1 + 1.0 / 32) * 50},
      {"bottomed, air column = travel", 1, 0, 0, -1, 0, air},
      {"bottomed, air column 1/4 of the travel", 0.25f, 0, 0, -1, 0, 4 * air},
      {"compressing uses compression damping", 1, 0, 0, -0.5f, -2, air / 3 + 2 * 10},
      {"extending uses rebound damping", 1, 0, 0, -0.5f, 2, air / 3 - 2 * 20},
      {"spring with preload halfway", 1, 0.05f, 400, -0.5f, 0, air / 3 + 0.55 * 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    bike->fork_oil = c.oil;
    bike->fork_preload = c.preload;
    bike->fork_spring = c.spring;
    EXPECT_NEAR(fork_force(bike.get(), c.position, c.rate), c.force, 1e-3 * (1 + std::fabs(c.force)));
  }
}

TEST(SuspensionShock, TorqueLaw) {
  const double lever = 0.615385;
  const struct {
    const char* label;
    float leverage_end, angle, rate;
    double torque;
  } cases[] = {
      {"extended", 0.615385f, 0, 0, 0},
      {"extended while compressing", 0.615385f, 0, -3, 0},
      {"1/64 of the travel: half the law", 0.615385f, -0.55f / 64, 0,
       0.5 * (lever / 64 + 0.05) * 3000 * lever},
      {"bottomed", 0.615385f, -0.55f, 0, (lever + 0.05) * 3000 * lever},
      {"compressing at half travel", 0.615385f, -0.275f, -1,
       30 * lever * lever + (lever / 2 + 0.05) * 3000 * lever},
      {"extending at half travel", 0.615385f, -0.275f, 1,
       -60 * lever * lever + (lever / 2 + 0.05) * 3000 * lever},
      // A rising leverage: the lever grows by (L1 - L0) / travel per unit of u.
      {"rising leverage, bottomed", 0.715385f, -0.55f, 0,
       (lever + 0.1 / 0.55 / 2 + 0.05) * 3000 * (lever + 0.1 / 0.55)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    bike->model.leverage_end = c.leverage_end;
    bike->shock_preload = 0.05f;
    bike->shock_spring = 3000;
    EXPECT_NEAR(shock_torque(bike.get(), c.angle, c.rate), c.torque, 1e-3 * (1 + std::fabs(c.torque)));
  }
}

TEST(SuspensionSetup, MenuConversionsAndClamping) {
  const struct {
    float menu, multiplier, fraction;
  } menus[] = {{0, 0.5f, 0}, {50, 1, 0.5f}, {100, 2, 1}, {25, 0.70710678f, 0.25f}};
  for (const auto& c : menus) {
    EXPECT_FLOAT_EQ(damping_multiplier_from_menu(c.menu), c.multiplier) << c.menu;
    EXPECT_FLOAT_EQ(range_fraction_from_menu(c.menu), c.fraction) << c.menu;
  }

  auto bike = bare_bike();
  set_fork_setup(bike.get(), 0.5f, 2.5f, 0.5f, -1, 2);
  EXPECT_FLOAT_EQ(bike->fork_compression, 5);
  EXPECT_FLOAT_EQ(bike->fork_rebound, 40);
  EXPECT_FLOAT_EQ(bike->fork_spring, 600);
  EXPECT_FLOAT_EQ(bike->fork_preload, 0.01f);
  EXPECT_FLOAT_EQ(bike->fork_oil, 0.5f);
  set_shock_setup(bike.get(), -1, 1, 1, 0.25f);
  EXPECT_FLOAT_EQ(bike->shock_compression, 0);
  EXPECT_FLOAT_EQ(bike->shock_rebound, 60);
  EXPECT_FLOAT_EQ(bike->shock_spring, 5000);
  EXPECT_FLOAT_EQ(bike->shock_preload, 0.03f);

  const struct {
    const char* label;
    void (*set)(Bike*, float);
    float (*get)(const Bike*);
    float value, expected;
  } values[] = {
      {"roll damping", set_roll_damping, get_roll_damping, 250, 200},
      {"leveling", set_leveling, get_leveling, -1, 0},
      {"roll limit angle", set_roll_limit_angle, get_roll_limit_angle, 4, static_cast<float>(kPi)},
      {"roll limit factor", set_roll_limit_factor, get_roll_limit_factor, 70, 64},
      {"steering damping", set_steering_damping, get_steering_damping, 150, 100},
      {"steering strength", set_steering_strength, get_steering_strength, 150, 150},
      {"max steering force", set_max_steering_force, get_max_steering_force, 1200, 1000},
      {"direct steering", set_direct_steering, get_direct_steering, 1.5f, 1},
      {"slow damping speed", set_slow_damping_speed, get_slow_damping_speed, 101, 100},
      {"slow damping factor", set_slow_damping_factor, get_slow_damping_factor, 0.5f, 1},
      {"landing damping falloff", set_landing_damping_falloff, get_landing_damping_falloff, 2, 1},
      {"landing damping factor", set_landing_damping_factor, get_landing_damping_factor, 5, 3},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(c.label);
    c.set(bike.get(), c.value);
    EXPECT_FLOAT_EQ(c.get(bike.get()), c.expected);
  }

  bike->flags = kSteeringHold;
  set_arcade(bike.get(), 1);
  EXPECT_EQ(bike->flags, kSteeringHold | kArcade);
  EXPECT_EQ(get_arcade(bike.get()), 1);
  set_arcade(bike.get(), 0);
  EXPECT_EQ(bike->flags, kSteeringHold);
}

SteeringSense rolling(float speed, float roll, float roll_rate) {
  SteeringSense sense;
  sense.front_rolling = true;
  sense.speed = speed;
  sense.roll = roll;
  sense.roll_rate = roll_rate;
  return sense;
}

// Default stability setup (roll damping 60, leveling 20, strength 75, limit pi/4,
// factor 10, max force 400, max dab speed 30 ft/s) unless a row changes it.
TEST(SuspensionSteering, NormalModeTorque) {
  const struct {
    const char* label;
    float direct, steer;
    SteeringSense sense;
    float torque;
  } cases[] = {
      {"direct steering adds roll, leveling and input", 1, 0.4f, rolling(20, 0.3f, 0.5f),
       1.5f * (30 + 6 + 30)},
      {"direct steering ignores the lean controller at rest", 1, 0.4f, rolling(0, 0.3f, 0.5f),
       1.5f * (30 + 6 + 30)},
      {"controller at rest wants no lean, steering right", 0, 1, rolling(0, 0, 0), 0},
      {"controller at rest wants no lean, steering left", 0, -1, rolling(0, 0, 0), 0},
      {"controller at rest brings a lean back up", 0, 0.4f, rolling(0, 0.2f, 0), 1.5f * (4 + 75)},
      {"controller at speed leans for the input", 0, 0.4f, rolling(20, 0, 0), 1.5f * 75},
      {"controller inside its dead band", 0, 0, rolling(20, 0, 0.1f), 1.5f * 6},
      {"half direct, half controller", 0.5f, 0.4f, rolling(0, 0, 0), 1.5f * 7.5f},
      {"past the roll limit, rolling further", 1, 0, rolling(20, 1, 0.5f),
       1.5f * (30 * ((1 - 0.7853982f) * 10 + 1) + 20)},
      {"past the roll limit, coming back", 1, 0, rolling(20, 1, -0.5f), 1.5f * (-30 + 20)},
      {"clamped to the max steering force", 1, 1, rolling(20, 0.5f, 4), 400},
      {"clamped both ways", 1, -1, rolling(20, -0.5f, -4), -400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    bike->direct_steering = c.direct;
    bike->inputs[kSteer] = c.steer;
    EXPECT_NEAR(steering_torque(bike.get(), c.sense), c.torque, 1e-3);
  }
}

TEST(SuspensionSteering, SlowSpeedBoostAndAirHold) {
  const struct {
    const char* label;
    float slow_speed, slow_factor;
    uint8_t flags;
    float steer;
    SteeringSense sense;
    float torque;
  } cases[] = {
      {"below the slow speed", 40, 2, kSteeringHold, 0, rolling(10, 0.3f, 0.5f), 1.5f * 36 * 1.75f},
      {"at rest the full factor", 40, 2, kSteeringHold, 0, rolling(0, 0.3f, 0.5f), 1.5f * 36 * 2},
      {"above the slow speed", 40, 2, kSteeringHold, 0, rolling(50, 0.3f, 0.5f), 1.5f * 36},
      {"in the air the bars centre and steer", 0, 1, kSteeringHold, 0.4f,
       SteeringSense{false, 0.2f, 3, 0.5f, 20}, 1.5f * (-10 + 30)},
      {"in the air without the hold only centring", 0, 1, 0, 0.4f,
       SteeringSense{false, 0.2f, 3, 0.5f, 20}, 1.5f * -10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    bike->slow_damping_speed = c.slow_speed;
    bike->slow_damping_factor = c.slow_factor;
    bike->flags = c.flags;
    bike->inputs[kSteer] = c.steer;
    EXPECT_NEAR(steering_torque(bike.get(), c.sense), c.torque, 1e-3);
  }
}

// In the air the landing damping is armed; back on the ground the roll damping
// starts multiplied by the factor and returns to normal linearly over the falloff.
TEST(SuspensionSteering, LandingDamping) {
  const struct {
    float factor, falloff;
    int ticks_to_normal;
  } cases[] = {{2, 0.25f, 32}, {3, 0.5f, 64}, {2, 0, 1}, {1, 0.25f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", falloff " << c.falloff);
    auto bike = bare_bike();
    bike->landing_damping_factor = c.factor;
    bike->landing_damping_falloff = c.falloff;
    steering_torque(bike.get(), SteeringSense{});
    EXPECT_FLOAT_EQ(bike->landing_damping, c.factor);
    for (int n = 0; n <= c.ticks_to_normal + 8; ++n) {
      float multiplier = c.falloff == 0 ? (n == 0 ? c.factor : 1)
                                        : std::max(1.0f, c.factor - n * (c.factor - 1) / (128 * c.falloff));
      ASSERT_NEAR(steering_torque(bike.get(), rolling(20, 0, 1)), 1.5f * 60 * multiplier, 1e-3) << "tick " << n;
    }
    EXPECT_EQ(bike->landing_damping, 1);
  }
}

// A stability torque of 150 (roll rate 2.5) with a steering input of 0.4 (30).
TEST(SuspensionSteering, BumpAdjustment) {
  const struct {
    float bump, torque;
  } cases[] = {
      {0, 1.5f * (150 + 30)},    {256, 1.5f * (-150 + 30)},  {224, 1.5f * (-75 + 30)},
      {192, 1.5f * 30},          {96, 1.5f * (100 + 30)},    {180, 1.5f * (12.5f + 30)},
      {-50, 1.5f * (150 + 30)},
  };
  for (const auto& c : cases) {
    auto bike = bare_bike();
    bike->bump_timer = c.bump;
    bike->inputs[kSteer] = 0.4f;
    EXPECT_NEAR(steering_torque(bike.get(), rolling(20, 0, 2.5f)), c.torque, 1e-3) << "bump " << c.bump;
  }
  EXPECT_FLOAT_EQ(bump_adjusted(-150, 96), -100);
}

TEST(SuspensionSteering, LeanSpan) {
  const float limit = 0.7853982f;
  const struct {
    float speed, span;
  } cases[] = {
      {0, 0},
      {10, (1 - std::pow(1 - 100.0f / 900, 4.0f)) * limit},
      {15, (1 - std::pow(1 - 225.0f / 900, 4.0f)) * limit},
      {20, limit + (2 * 3.14159265f - limit) * 175 / 675},
      {30, 2 * 3.14159265f},
      {45, 2 * 3.14159265f},
  };
  for (const auto& c : cases) EXPECT_NEAR(lean_span(c.speed, 30, limit), c.span, 1e-5) << c.speed;
}

TEST(SuspensionArcade, ServoAndRollRate) {
  const struct {
    float target, angle, rate, value;
  } servo[] = {
      {0.5f, 0, 0, 2.0f / 3},                           // far left of the bars: full push
      {-0.5f, 0, 0, -2.0f / 3},
      {0.02f, 0, 0, 0},                                // inside the dead band, at rest
      {0.1f, 0, 0.5f, (0.05f - 1.0f / 2400) * 0.5f},  // wanted 8 x (0.1 - 1/32) = 0.55
      {0, 0, 0.0002f, 0},                              // a rate error below 1/2400
      {0, 0, 1, -(1 - 1.0f / 2400) * 0.5f},             // damping a swinging bar
  };
  for (const auto& c : servo)
    EXPECT_NEAR(steer_servo_value(c.target, c.angle, c.rate), c.value, 1e-6) << c.target << " " << c.rate;

  const float quarter = 0.7853982f;
  const struct {
    float roll, steer, roll_damping, rate;
  } roll[] = {
      {0, -1, 60, 1.25f},         // lean left toward pi/4 at full rate
      {0, 1, 60, -1.25f},
      {quarter, -1, 60, 0},       // already there
      {quarter - 0.03f, -1, 60, 1.25f * 0.03f * 16},
      {0, -1, 40, 1.5f},          // softer roll damping leans faster
      {0, -1, 100, 1},
  };
  for (const auto& c : roll)
    EXPECT_NEAR(arcade_roll_rate(c.roll, c.steer, c.roll_damping), c.rate, 1e-5) << c.roll << " " << c.steer;
}

// Suspension motors on a real bike: fully extended they push with nothing; a little
// into their travel they carry their laws, pushing toward extension.
TEST(SuspensionBike, MotorsFollowTheLaws) {
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  suspension_update(bike.get());
  EXPECT_EQ(dJointGetSliderParam(bike->joints[kForkSlide], dParamFMax), 0);
  EXPECT_EQ(dJointGetHingeParam(bike->joints[kSwingarmPivot], dParamFMax), 0);

  // Throw the fork leg and the rear axle up so both move a little into their travel.
  dBodySetLinearVel(bike->bodies[kForkLower], 0, 5, 0);
  dBodySetAngularVel(bike->bodies[kSwingarm], -2, 0, 0);
  dJointGroupEmpty(contact_group());
  dWorldStep(world(), kStep);
  dJointID fork = bike->joints[kForkSlide];
  dJointID pivot = bike->joints[kSwingarmPivot];
  float position = static_cast<float>(dJointGetSliderPosition(fork));
  float angle = static_cast<float>(dJointGetHingeAngle(pivot));
  ASSERT_LT(position, 0);
  ASSERT_LT(angle, 0);
  suspension_update(bike.get());
  float force = fork_force(bike.get(), position, static_cast<float>(dJointGetSliderPositionRate(fork)));
  float torque = shock_torque(bike.get(), angle, static_cast<float>(dJointGetHingeAngleRate(pivot)));
  EXPECT_GT(force, 0);
  EXPECT_GT(torque, 0);
  EXPECT_NEAR(dJointGetSliderParam(fork, dParamFMax), force, 1e-3);
  EXPECT_EQ(dJointGetSliderParam(fork, dParamVel), 1000);
  EXPECT_NEAR(dJointGetHingeParam(pivot, dParamFMax), torque, 1e-3);
  EXPECT_EQ(dJointGetHingeParam(pivot, dParamVel), 1000);
}

// A positive steering torque turns the bars to the rider's left (positive steering
// angle); the damper slows a swinging front wheel.
TEST(SuspensionBike, SteeringTorqueSenseAndDamper) {
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  for (int k = 0; k < 16; ++k) {
    apply_steering_torque(bike.get(), 20);
    world_step();
  }
  EXPECT_GT(dJointGetHingeAngle(bike->joints[kSteeringHead]), 0.01);

  bike_reset(bike.get());
  for (int k = 0; k < 16; ++k) {
    apply_steering_torque(bike.get(), -20);
    world_step();
  }
  double swung = dJointGetHingeAngleRate(bike->joints[kSteeringHead]);
  EXPECT_LT(swung, 0);
  for (int k = 0; k < 16; ++k) {
    steering_damper(bike.get());
    world_step();
  }
  EXPECT_LT(std::fabs(dJointGetHingeAngleRate(bike->joints[kSteeringHead])), 0.5 * std::fabs(swung));
}

// Normal steering on a real bike: a frame rolling to the left is steered into the
// roll (bars left) while the front wheel rolls on the ground; in the air, or with
// the front wheel barely turning, the landing damping is armed and the straight
// bars get no torque; a crashed rider steers nothing.
TEST(SuspensionBike, NormalSteeringReadsTheBike) {
  const struct {
    const char* label;
    float front_depth, front_rate;
    bool crashed;
    int sign;
    float landing_damping;
  } cases[] = {
      {"rolling on the ground", 0.05f, 20, false, 1, 1},
      {"front wheel in the air", 0, 20, false, 0, 2},
      {"front wheel barely turning", 0.05f, 0.5f, false, 0, 2},
      {"crashed", 0.05f, 20, true, 0, 1},
  };
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  const BikeModel& m = bike->model;
  double axis[3], length = 0;
  for (int c = 0; c < 3; ++c) {
    axis[c] = m.steering_position[c] - m.fork_lower_position[c];
    length += axis[c] * axis[c];
  }
  length = std::sqrt(length);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bike_reset(bike.get());
    bike->crash_timer = c.crashed ? 512 : 0;
    bike->front_contact.depth = c.front_depth;
    // Forward rolling spins the wheel backward about x; the whole bike rolls left about z.
    for (dBodyID body : bike->bodies) dBodySetAngularVel(body, 0, 0, 1);
    dBodySetAngularVel(bike->bodies[kFrontWheel], -c.front_rate, 0, 1);
    steering_update(bike.get());
    const dReal* t = dBodyGetTorque(bike->bodies[kFrontWheel]);
    double about_axis = (t[0] * axis[0] + t[1] * axis[1] + t[2] * axis[2]) / length;
    EXPECT_EQ((about_axis > 1e-6) - (about_axis < -1e-6), c.sign) << about_axis;
    EXPECT_FLOAT_EQ(bike->landing_damping, c.landing_damping);
  }
}

// The rolling angle of a bike in its design pose: the bars' angle that lines the
// front wheel up with its velocity; nothing below 1 ft/s.
TEST(SuspensionBike, RollingAngle) {
  const struct {
    const char* label;
    float vx, vz, angle;
  } cases[] = {
      {"straight ahead", 0, -20, 0},
      {"ahead and to the left", -10, -17.320508f, 0.5235988f},
      {"ahead and to the right", 10, -17.320508f, -0.5235988f},
      {"too slow to tell", 0.5f, -0.5f, 0},
  };
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dBodySetLinearVel(bike->bodies[kFrontWheel], c.vx, 0, c.vz);
    EXPECT_NEAR(rolling_angle(bike.get()), c.angle, 1e-5);
  }
}

// Arcade mode with the steering input at -1, no gravity and the bike rolling
// forward: the roll motor leans the frame pi/4 to the rider's left and the servo
// turns the bars to the left.
TEST(SuspensionBike, ArcadeLeansAndTurnsTheBars) {
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  dWorldSetGravity(world(), 0, 0, 0);
  set_arcade(bike.get(), 1);
  set_steer(bike.get(), -1);
  for (dBodyID body : bike->bodies) dBodySetLinearVel(body, 0, 0, -30);
  for (int k = 0; k < 256; ++k) {
    steering_update(bike.get());
    world_step();
  }
  dWorldSetGravity(world(), 0, -32, 0);
  EXPECT_NEAR(roll_angle(bike->bodies[kFrame]), kPi / 4, 0.05);
  EXPECT_GT(dJointGetHingeAngle(bike->joints[kSteeringHead]), 0.1);
}

}  // namespace
