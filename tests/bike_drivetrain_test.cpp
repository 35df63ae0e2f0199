// Engine, clutch, gearbox and brakes: shifting, the torque curve, clutch
// engagement, the clutch's twist limit, automatic shifting, the brake aids and
// the setters' clamping and crash rules.
#include "bike/drivetrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "core/units.h"
#include "bike_fixture.h"

namespace {

constexpr float kRpmPerRadianPerSecond = 9.549296585513721f;

// A record without bodies: enough for everything that does not read the physics.
std::unique_ptr<Bike> bare_bike() {
  auto bike = std::make_unique<Bike>();
  BikeModel& m = bike->model;
  const float ratios[kGearSlots] = {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, 0.8f};
  for (int i = 0; i < kGearSlots; ++i) m.gear_ratios[i] = ratios[i];
  m.primary_ratio = 2.73913f;
  m.countershaft_teeth = 13;
  m.rear_teeth = 48;
  for (int i = 0; i < kTorquePoints; ++i) {
    m.torque_open[i] = 5.0f + i;
    m.torque_closed[i] = 2.0f - i;
  }
  bike->sprocket_ratio = 48.0f / 13;
  return bike;
}

void set_rpm(Bike* bike, float rpm) { bike->engine_speed = rpm / kRpmPerRadianPerSecond; }

// Turns the swingarm and rear wheel about the pivot so the pivot angle reads `angle`
// (negative: the rear suspension is compressed).
void swingarm_turn(Bike* bike, double angle) {
  const float* pivot = bike->model.swingarm_pivot;
  dMatrix3 r;
  dRFromAxisAndAngle(r, 1, 0, 0, angle);
  for (int body : {kSwingarm, kRearWheel}) {
    const dReal* p = dBodyGetPosition(bike->bodies[body]);
    dVector3 offset = {p[0] - pivot[0], p[1] - pivot[1], p[2] - pivot[2]};
    dVector3 turned;
    dMultiply0_331(turned, r, offset);
    dBodySetPosition(bike->bodies[body], pivot[0] + turned[0], pivot[1] + turned[1], pivot[2] + turned[2]);
    dBodySetRotation(bike->bodies[body], r);
  }
}

TEST(DrivetrainShift, SequencesOfShiftInputs) {
  const struct {
    const char* label;
    float top_slot;  // ratio in the sixth slot; <= 0 makes a five-speed
    bool crashed;
    std::vector<int> inputs;
    int gear;
  } cases[] = {
      {"held up shifts once", 0.8f, false, {1, 1, 1, 1, 1}, 1},
      {"release and press again shifts again", 0.8f, false, {1, 1, 0, 1}, 2},
      {"up then down without release", 0.8f, false, {1, -1}, 0},
      {"no neutral below first", 0.8f, false, {-1, 0, -1}, 0},
      {"six speeds end at index 5", 0.8f, false, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 5},
      {"five-speed top stays at index 4", -1, false, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 4},
      {"out-of-range directions are ignored", 0.8f, false, {2, -3}, 0},
      {"crashed riders cannot shift", 0.8f, true, {1, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    bike->model.gear_ratios[5] = c.top_slot;
    bike->crash_timer = c.crashed ? 512 : 0;
    for (int input : c.inputs) shift(bike.get(), input);
    EXPECT_EQ(get_gear(bike.get()), c.gear);
  }
}

// A crashed rider's throttle, dab, back up and lean read 0; the other inputs keep
// their clamped values.
TEST(DrivetrainInputs, ClampingAndCrashRules) {
  const struct {
    const char* label;
    void (*set)(Bike*, float);
    float (*get)(const Bike*);
    float value;
    bool crashed;
    float expected;
  } cases[] = {
      {"throttle above 1", set_throttle, get_throttle, 1.5f, false, 1},
      {"throttle while crashed", set_throttle, get_throttle, 0.7f, true, 0},
      {"clutch below 0", set_clutch, get_clutch, -0.2f, false, 0},
      {"clutch while crashed", set_clutch, get_clutch, 0.3f, true, 0.3f},
      {"front brake while crashed", set_front_brake, get_front_brake, 0.6f, true, 0.6f},
      {"rear brake above 1", set_rear_brake, get_rear_brake, 3, false, 1},
      {"steer below -1", set_steer, get_steer, -2, false, -1},
      {"steer while crashed", set_steer, get_steer, 0.25f, true, 0.25f},
      {"dab while crashed", set_dab, get_dab, 1, true, 0},
      {"dab", set_dab, get_dab, 0.5f, false, 0.5f},
      {"back up while crashed", set_back_up, get_back_up, 1, true, 0},
      {"lean below -1", set_lean, get_lean, -4, false, -1},
      {"lean while crashed", set_lean, get_lean, -0.5f, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    c.set(bike.get(), 0.9f);
    bike->crash_timer = c.crashed ? 100 : 0;
    c.set(bike.get(), c.value);
    EXPECT_FLOAT_EQ(c.get(bike.get()), c.expected);
  }
}

TEST(DrivetrainSetup, SettersClampAndKeepOtherFlags) {
  auto bike = bare_bike();
  set_sprockets(bike.get(), -2, 2);
  EXPECT_FLOAT_EQ(bike->sprocket_ratio, 50.0f / 11);
  set_sprockets(bike.get(), -20, -60);  // both sprockets floor at three teeth
  EXPECT_FLOAT_EQ(bike->sprocket_ratio, 1);
  set_sprockets(bike.get(), -20, 0);
  EXPECT_FLOAT_EQ(bike->sprocket_ratio, 16);

  const struct {
    void (*set)(Bike*, float);
    float Bike::*field;
    float value, expected;
  } values[] = {
      {set_front_brake_torque, &Bike::front_brake_torque, 600, 500},
      {set_front_brake_torque, &Bike::front_brake_torque, -5, 0},
      {set_rear_brake_torque, &Bike::rear_brake_torque, 320, 320},
      {set_auto_clutch_rpm, &Bike::auto_clutch_rpm, 6000, 5000},
      {set_auto_clutch_rpm, &Bike::auto_clutch_rpm, -1, 0},
  };
  for (const auto& c : values) {
    c.set(bike.get(), c.value);
    EXPECT_FLOAT_EQ(bike.get()->*c.field, c.expected) << c.value;
  }

  const struct {
    const char* label;
    uint8_t before;
    void (*set)(Bike*, int);
    int value;
    uint8_t after;
  } flags[] = {
      {"stop wheelies No", 0xff, set_stop_wheelies, 0, 0xf9},
      {"stop wheelies Yes", 0x00, set_stop_wheelies, 3, 0x06},
      {"stop wheelies Front Only", 0x02, set_stop_wheelies, 2, 0x04},
      {"stop wheelies bit 1 only", 0x00, set_stop_wheelies, 1, 0x02},
      {"front antilock on", 0x81, set_front_antilock, 1, 0x89},
      {"rear antilock off", 0xff, set_rear_antilock, 0, 0xef},
      {"auto shift on", 0x01, set_auto_shift, 1, 0x21},
  };
  for (const auto& c : flags) {
    SCOPED_TRACE(c.label);
    bike->flags = c.before;
    c.set(bike.get(), c.value);
    EXPECT_EQ(bike->flags, c.after);
  }
}

TEST(DrivetrainEngine, TorqueTableEnds) {
  const struct {
    float rpm, throttle, torque;
  } cases[] = {
      {0, 1, 5},           // the first open-throttle value
      {0, 0, 2},           // the first closed-throttle value
      {750, 1, 6.5f},      // halfway between the 500 and 1000 rpm points
      {750, 0.5f, 3.5f},   // halfway between closed (0.5) and open (6.5)
      {24500, 1, 54},      // the last open value
      {30000, 1, 54},      // beyond the table stays at its end
      {30000, 0, -47},
  };
  for (const auto& c : cases) {
    auto bike = bare_bike();
    set_rpm(bike.get(), c.rpm);
    bike->inputs[kThrottle] = c.throttle;
    EXPECT_NEAR(engine_torque(bike.get()), c.torque, 1e-3) << c.rpm << " rpm, throttle " << c.throttle;
  }
}

TEST(DrivetrainEngine, OverallRatioFollowsGearAndSprockets) {
  auto bike = bare_bike();
  EXPECT_NEAR(overall_ratio(bike.get()), 2.73913 * 1.8 * 48 / 13, 1e-4);
  bike->gear = 3;
  set_sprockets(bike.get(), 1, -2);
  EXPECT_NEAR(overall_ratio(bike.get()), 2.73913 * 1.05 * 46 / 14, 1e-4);
}

TEST(DrivetrainClutch, Engagement) {
  const struct {
    float rpm, auto_rpm, lever, engaged;
  } cases[] = {
      {4000, 5000, 1, 0},     {5000, 5000, 1, 0},     {6000, 5000, 1, 0.5f},
      {7000, 5000, 1, 1},     {12000, 5000, 1, 1},    {6000, 5000, 0.2f, 0.2f},
      {12000, 5000, 0.3f, 0.3f}, {12000, 5000, 0, 0}, {0, 0, 1, 0},
      {500, 0, 1, 0.25f},     {1000, 0, 1, 0.5f},     {2000, 0, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(clutch_engagement(c.rpm, c.auto_rpm, c.lever), c.engaged)
        << c.rpm << " rpm, auto " << c.auto_rpm << ", lever " << c.lever;
  }
}

// Brake limits from the aids: antilock lets go of a wheel sliding faster than 2 ft/s
// on the ground; the stoppie stop lets go of the front while the rear is in the air.
TEST(DrivetrainBrakes, AntilockAndStoppieStop) {
  const struct {
    const char* label;
    int stop_bits;
    bool front_antilock, rear_antilock;
    float front_depth, front_slide, rear_depth, rear_slide;
    float front_limit, rear_limit;
  } cases[] = {
      {"front sliding 3 ft/s with antilock", 0, true, false, 0.1f, 3, 0.1f, 0, 0, 500},
      {"front sliding 2 ft/s with antilock", 0, true, false, 0.1f, 2, 0.1f, 0, 250, 500},
      {"front sliding 3 ft/s in the air", 0, true, false, 0, 3, 0.1f, 0, 250, 500},
      {"front sliding without antilock", 0, false, false, 0.1f, 3, 0.1f, 0, 250, 500},
      {"rear sliding 3 ft/s with rear antilock", 0, false, true, 0.1f, 0, 0.1f, 3, 250, 0},
      {"rear sliding without rear antilock", 0, true, false, 0.1f, 0, 0.1f, 3, 250, 500},
      {"Front Only with the rear in the air", 2, false, false, 0.1f, 0, 0, 0, 0, 500},
      {"Yes with the rear in the air", 3, false, false, 0.1f, 0, 0, 0, 0, 500},
      {"Front Only with both wheels down", 2, false, false, 0.1f, 0, 0.1f, 0, 250, 500},
      {"Front Only with both wheels up", 2, false, false, 0, 0, 0, 0, 250, 500},
      {"wheelie stop only with the rear in the air", 1, false, false, 0.1f, 0, 0, 0, 250, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto bike = bare_bike();
    set_stop_wheelies(bike.get(), c.stop_bits);
    set_front_antilock(bike.get(), c.front_antilock);
    set_rear_antilock(bike.get(), c.rear_antilock);
    set_front_brake_torque(bike.get(), 250);
    set_rear_brake_torque(bike.get(), 500);
    set_front_brake(bike.get(), 1);
    set_rear_brake(bike.get(), 1);
    bike->front_contact.depth = c.front_depth;
    bike->front_contact.point_velocity[2] = c.front_slide;
    bike->rear_contact.depth = c.rear_depth;
    bike->rear_contact.point_velocity[0] = c.rear_slide;
    EXPECT_FLOAT_EQ(front_brake_limit(bike.get()), c.front_limit);
    EXPECT_FLOAT_EQ(rear_brake_limit(bike.get()), c.rear_limit);
  }
}

// The wheelie stop cuts positive torque while the front is up, the rear down and the
// nose not yet falling (frame rate about its own x above -1/32 rad/s).
TEST(DrivetrainEngine, WheelieStop) {
  const struct {
    const char* label;
    int stop_bits;
    float throttle;
    float front_depth, rear_depth;
    float nose_rate;  // rad/s about the frame's x axis, positive raising the front
    int sign;         // of the torque: 0 when cut
  } cases[] = {
      {"Yes, front rising", 3, 1, 0, 0.1f, 0.5f, 0},
      {"Yes, front still", 3, 1, 0, 0.1f, 0, 0},
      {"Yes, front barely falling", 3, 1, 0, 0.1f, -0.02f, 0},
      {"Yes, front falling", 3, 1, 0, 0.1f, -0.5f, 1},
      {"Yes, both wheels down", 3, 1, 0.1f, 0.1f, 0.5f, 1},
      {"Yes, both wheels up", 3, 1, 0, 0, 0.5f, 1},
      {"Front Only, front rising", 2, 1, 0, 0.1f, 0.5f, 1},
      {"No, front rising", 0, 1, 0, 0.1f, 0.5f, 1},
      {"Yes, engine braking is kept", 3, 0, 0, 0.1f, 0.5f, -1},
  };
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bike_reset(bike.get());
    set_stop_wheelies(bike.get(), c.stop_bits);
    set_throttle(bike.get(), c.throttle);
    set_rpm(bike.get(), 8000);
    bike->front_contact.depth = c.front_depth;
    bike->rear_contact.depth = c.rear_depth;
    dBodySetAngularVel(bike->bodies[kFrame], c.nose_rate, 0, 0);
    float torque = engine_torque(bike.get());
    EXPECT_EQ((torque > 0) - (torque < 0), c.sign) << torque;
  }
}

// The twist of the clutch spring is limited to engagement x pi/4: beyond it the
// engine end is put back on the limit, and only e^2 of the spring torque reaches
// the wheel. The engine end then turns on by one step of engine speed.
TEST(DrivetrainClutch, TwistLimitAndTransmittedTorque) {
  const struct {
    const char* label;
    float lever, rpm, twist;
    float engaged;      // the engagement the step should use
    double kept_twist;  // the twist after the limit
  } cases[] = {
      {"lever in: the spring carries nothing", 0, 6000, 1, 0, 0},
      {"half engaged by the auto clutch", 1, 6000, 1, 0.5f, kPi / 8},
      {"engine braking engages fully", 1, 6000, -1, 1, -kPi / 4},
      {"within the limit the twist stays", 1, 9000, 0.5f, 1, 0.5},
  };
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  const BikeModel& m = bike->model;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bike_reset(bike.get());
    set_clutch(bike.get(), c.lever);
    set_rpm(bike.get(), c.rpm);
    bike->clutch_angle = c.twist;  // the rear axle angle is 0 in the design pose
    float speed = bike->engine_speed;
    double spring = std::clamp(speed * m.clutch_damping, -500.0f, 500.0f) + m.clutch_spring * c.twist;
    double ratio = overall_ratio(bike.get());

    drivetrain_update(bike.get(), 1);

    EXPECT_NEAR(bike->clutch_angle - kStep * bike->engine_speed / ratio, c.kept_twist, 1e-4);
    double transmitted = c.engaged * c.engaged * spring;
    EXPECT_NEAR(dBodyGetTorque(bike->bodies[kRearWheel])[0], -transmitted, 1e-2);
    EXPECT_NEAR(dBodyGetTorque(bike->bodies[kFrame])[0], transmitted, 1e-2);
  }
}

// Automatic shifting decides four times a second, only with the rear suspension
// loaded and the rear wheel not sliding, from the wheel-side rpm.
TEST(DrivetrainShift, AutomaticShifting) {
  const struct {
    const char* label;
    int tick;
    double swingarm;     // pivot angle, rad
    float wheel_rate;    // rear axle rate, rad/s (forward positive)
    float rear_depth, rear_slide;
    int start_gear;
    float top_slot;
    int gear;
  } cases[] = {
      {"fast and loaded shifts up", 32, -0.1, 80, 0, 0, 0, 0.8f, 1},
      {"only every 32 ticks", 33, -0.1, 80, 0, 0, 0, 0.8f, 0},
      {"not with the rear unloaded", 64, 0, 80, 0, 0, 0, 0.8f, 0},
      {"slow shifts down", 64, -0.1, 1, 0, 0, 2, 0.8f, 1},
      {"between the thresholds stays", 32, -0.1, 45, 0, 0, 0, 0.8f, 0},
      {"not while the rear slides", 32, -0.1, 80, 0.1f, 3, 0, 0.8f, 0},
      {"rolling on the ground shifts", 32, -0.1, 80, 0.1f, 1, 0, 0.8f, 1},
      {"five-speed top stays", 32, -0.1, 400, 0, 0, 4, -1, 4},
  };
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bike_reset(bike.get());
    bike->model.gear_ratios[5] = c.top_slot;
    set_auto_shift(bike.get(), 1);
    bike->gear = c.start_gear;
    swingarm_turn(bike.get(), c.swingarm);
    dBodySetAngularVel(bike->bodies[kRearWheel], -c.wheel_rate, 0, 0);
    bike->rear_contact.depth = c.rear_depth;
    bike->rear_contact.point_velocity[2] = c.rear_slide;
    drivetrain_update(bike.get(), c.tick);
    EXPECT_EQ(bike->gear, c.gear);
  }
}

// Revving in the air: with the lever in, the engine spins up alone and the brakes
// get their limits; letting the lever out drives the rear wheel forward and pulls
// the engine down.
TEST(DrivetrainUsage, RevAndDropTheClutch) {
  BikePtr bike = bodied_bike();
  ASSERT_TRUE(bike);
  set_throttle(bike.get(), 1);
  set_clutch(bike.get(), 0);
  set_front_brake(bike.get(), 0.5f);
  int tick = 0;
  for (; tick < 128; ++tick) {
    drivetrain_update(bike.get(), tick);
    world_step();
  }
  EXPECT_NEAR(dJointGetHingeParam(bike->joints[kFrontAxle], dParamFMax), 0.5 * bike->front_brake_torque, 1e-3);
  EXPECT_EQ(dJointGetHingeParam(bike->joints[kRearAxle], dParamFMax), 0);
  float revved = rpm(bike.get());
  EXPECT_GT(revved, 7000);
  EXPECT_NEAR(dJointGetHingeAngleRate(bike->joints[kRearAxle]), 0, 0.5);

  set_front_brake(bike.get(), 0);
  set_clutch(bike.get(), 1);
  float lowest = revved;
  for (; tick < 192; ++tick) {
    drivetrain_update(bike.get(), tick);
    world_step();
    lowest = std::min(lowest, rpm(bike.get()));
  }
  EXPECT_GT(dJointGetHingeAngleRate(bike->joints[kRearAxle]), 10);
  EXPECT_LT(lowest, revved - 500);
}

}  // namespace
