// Engine, clutch, gearbox and brakes.
//
// The engine is a flywheel of its own (`engine_speed`, rad/s, inertia in slug
// ft^2) driven by a torque table over rpm. It reaches the rear wheel through the
// clutch: a torsional spring and damper whose engine end sits at `clutch_angle`
// (radians on the wheel side of the gearing) and whose wheel end is the rear axle
// hinge angle. The twist may not exceed engagement x pi/4, so a slipping clutch
// gives way instead of storing torque. The overall ratio G (crankshaft turns per
// wheel turn) converts speeds and torques between the two sides. The brakes are
// the axle hinges' velocity motors with target 0 and a torque limit. Everything
// here is per bike; the module keeps no state of its own.
#include "bike/drivetrain.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "core/units.h"

namespace {

constexpr double kRpmPerRadianPerSecond = 9.549296585513721;
constexpr int kTopGear = 5;
constexpr int kShiftPeriod = 32;       // ticks between automatic shift decisions
constexpr float kClutchRamp = 2000;    // rpm over which the automatic clutch engages
constexpr float kSlideLimit2 = 4;      // (ft/s)^2: a wheel sliding faster counts as locked

bool touches(const WheelContact& wheel) { return wheel.depth > 0; }

bool slides(const WheelContact& wheel) {
  const float* v = wheel.point_velocity;
  return touches(wheel) && v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > kSlideLimit2;
}

// Missing gears hold a ratio <= 0; a shift into one lands on the gear below.
void gear_step_down_past_missing(Bike* bike) {
  while (bike->gear > 0 && bike->model.gear_ratios[bike->gear] <= 0) --bike->gear;
}

double wrap_angle(double angle) {
  while (angle > kPi) angle -= 2 * kPi;
  while (angle < -kPi) angle += 2 * kPi;
  return angle;
}

float clamp_unit(float value) { return std::clamp(value, 0.0f, 1.0f); }

void set_flag(Bike* bike, uint8_t bit, int on) {
  if (on)
    bike->flags |= bit;
  else
    bike->flags &= static_cast<uint8_t>(~bit);
}

void automatic_shift(Bike* bike, int tick) {
  if (!(bike->flags & kAutoShift)) return;
  if (tick % kShiftPeriod != 0) return;
  // Shifting with the rear unloaded or spinning would judge the wrong speed.
  if (dJointGetHingeAngle(bike->joints[kSwingarmPivot]) >= -0.01) return;
  const WheelContact& rear = bike->rear_contact;
  if (slides(rear)) return;
  double wheel_rpm =
      overall_ratio(bike) * dJointGetHingeAngleRate(bike->joints[kRearAxle]) * kRpmPerRadianPerSecond;
  if (wheel_rpm < bike->model.downshift_rpm)
    bike->gear = std::clamp(bike->gear - 1, 0, kTopGear);
  else if (wheel_rpm > bike->model.upshift_rpm)
    bike->gear = std::clamp(bike->gear + 1, 0, kTopGear);
  else
    return;
  gear_step_down_past_missing(bike);
}

void brake_set(dJointID axle, float limit) {
  dJointSetHingeParam(axle, dParamVel, 0);
  dJointSetHingeParam(axle, dParamFMax, limit);
}

}  // namespace

void set_throttle(Bike* bike, float value) {
  bike->inputs[kThrottle] = bike_crashed(bike) ? 0 : clamp_unit(value);
}

void set_clutch(Bike* bike, float value) { bike->inputs[kClutch] = clamp_unit(value); }
void set_front_brake(Bike* bike, float value) { bike->inputs[kFrontBrake] = clamp_unit(value); }
void set_rear_brake(Bike* bike, float value) { bike->inputs[kRearBrake] = clamp_unit(value); }
void set_steer(Bike* bike, float value) { bike->inputs[kSteer] = std::clamp(value, -1.0f, 1.0f); }

void set_dab(Bike* bike, float value) { bike->inputs[kDab] = bike_crashed(bike) ? 0 : clamp_unit(value); }

void set_back_up(Bike* bike, float value) {
  bike->inputs[kBackUp] = bike_crashed(bike) ? 0 : clamp_unit(value);
}

void set_lean(Bike* bike, float value) {
  bike->inputs[kLean] = bike_crashed(bike) ? 0 : std::clamp(value, -1.0f, 1.0f);
}

void shift(Bike* bike, int direction) {
  if (bike_crashed(bike) || direction == bike->last_shift) return;
  if (direction < -1 || direction > 1) return;
  bike->last_shift = direction;
  bike->gear = std::clamp(bike->gear + direction, 0, kTopGear);
  gear_step_down_past_missing(bike);
}

float get_throttle(const Bike* bike) { return bike->inputs[kThrottle]; }
float get_clutch(const Bike* bike) { return bike->inputs[kClutch]; }
float get_front_brake(const Bike* bike) { return bike->inputs[kFrontBrake]; }
float get_rear_brake(const Bike* bike) { return bike->inputs[kRearBrake]; }
float get_steer(const Bike* bike) { return bike->inputs[kSteer]; }
float get_dab(const Bike* bike) { return bike->inputs[kDab]; }
float get_back_up(const Bike* bike) { return bike->inputs[kBackUp]; }
float get_lean(const Bike* bike) { return bike->inputs[kLean]; }
int get_gear(const Bike* bike) { return bike->gear; }

void set_sprockets(Bike* bike, int countershaft_adjustment, int rear_adjustment) {
  // Fewer than three teeth is no sprocket; the floor also keeps the ratio finite.
  float rear = std::max(3.0f, bike->model.rear_teeth + static_cast<float>(rear_adjustment));
  float front = std::max(3.0f, bike->model.countershaft_teeth + static_cast<float>(countershaft_adjustment));
  bike->sprocket_ratio = rear / front;
}

void set_front_brake_torque(Bike* bike, float value) {
  bike->front_brake_torque = std::clamp(value, 0.0f, 500.0f);
}

void set_rear_brake_torque(Bike* bike, float value) {
  bike->rear_brake_torque = std::clamp(value, 0.0f, 500.0f);
}

void set_auto_clutch_rpm(Bike* bike, float value) {
  bike->auto_clutch_rpm = std::clamp(value, 0.0f, 5000.0f);
}

void set_auto_shift(Bike* bike, int on) { set_flag(bike, kAutoShift, on); }
void set_front_antilock(Bike* bike, int on) { set_flag(bike, kFrontAntilock, on); }
void set_rear_antilock(Bike* bike, int on) { set_flag(bike, kRearAntilock, on); }

void set_stop_wheelies(Bike* bike, int bits) {
  bits = std::clamp(bits, 0, 3);
  set_flag(bike, kStopWheelies, bits & 1);
  set_flag(bike, kStopStoppies, bits & 2);
}

float engine_torque(const Bike* bike) {
  const BikeModel& m = bike->model;
  double x = std::clamp(bike->engine_speed * kRpmPerRadianPerSecond * 0.002, 0.0, 49.0);
  int i = static_cast<int>(x);
  int next = std::min(i + 1, kTorquePoints - 1);
  float f = static_cast<float>(x - i);
  float closed = m.torque_closed[i] + f * (m.torque_closed[next] - m.torque_closed[i]);
  float open = m.torque_open[i] + f * (m.torque_open[next] - m.torque_open[i]);
  float torque = closed + bike->inputs[kThrottle] * (open - closed);
  if (torque > 0 && (bike->flags & kStopWheelies) && !touches(bike->front_contact) &&
      touches(bike->rear_contact)) {
    // Cut the drive only while the nose still rises; once it falls, let it land under power.
    dBodyID frame = bike->bodies[kFrame];
    const dReal* w = dBodyGetAngularVel(frame);
    dVector3 local;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
    if (local[0] > -1.0 / 32) torque = 0;
  }
  return torque;
}

float overall_ratio(const Bike* bike) {
  return bike->model.primary_ratio * bike->model.gear_ratios[bike->gear] * bike->sprocket_ratio;
}

float clutch_engagement(float rpm, float auto_clutch_rpm, float clutch) {
  if (rpm > auto_clutch_rpm + kClutchRamp) return clutch;
  return std::min(clamp_unit((rpm - auto_clutch_rpm) / kClutchRamp), clutch);
}

float front_brake_limit(const Bike* bike) {
  if ((bike->flags & kFrontAntilock) && slides(bike->front_contact)) return 0;
  // Braking the front with the rear in the air only tips the bike further over.
  if ((bike->flags & kStopStoppies) && touches(bike->front_contact) && !touches(bike->rear_contact))
    return 0;
  return bike->front_brake_torque * bike->inputs[kFrontBrake];
}

float rear_brake_limit(const Bike* bike) {
  if ((bike->flags & kRearAntilock) && slides(bike->rear_contact)) return 0;
  return bike->rear_brake_torque * bike->inputs[kRearBrake];
}

void drivetrain_update(Bike* bike, int tick) {
  const BikeModel& m = bike->model;
  dJointID rear_axle = bike->joints[kRearAxle];
  automatic_shift(bike, tick);

  float ratio = overall_ratio(bike);
  float torque = engine_torque(bike);
  double wheel_angle = dJointGetHingeAngle(rear_axle);
  double wheel_rate = dJointGetHingeAngleRate(rear_axle);
  double twist = wrap_angle(bike->clutch_angle - wheel_angle);

  float clutch = bike->inputs[kClutch];
  float engaged = clutch_engagement(rpm(bike), bike->auto_clutch_rpm, clutch);
  double spring = std::clamp((bike->engine_speed - ratio * wheel_rate) * m.clutch_damping, -500.0, 500.0) +
                  m.clutch_spring * twist;
  // The automatic clutch only slips under drive; engine braking always comes through.
  if (spring < 0) engaged = clutch;
  spring = std::clamp(spring, -1e6, 1e6);

  double twist_limit = engaged * kPi / 4;
  if (twist > twist_limit)
    bike->clutch_angle = static_cast<float>(wheel_angle + twist_limit);
  else if (twist < -twist_limit)
    bike->clutch_angle = static_cast<float>(wheel_angle - twist_limit);

  double transmitted = engaged * engaged * spring;
  dBodyAddRelTorque(bike->bodies[kRearWheel], -transmitted, 0, 0);
  dBodyAddRelTorque(bike->bodies[kFrame], transmitted, 0, 0);

  bike->engine_speed += static_cast<float>(kStep * (torque - transmitted / ratio) / bike->engine_inertia);
  bike->clutch_angle =
      static_cast<float>(wrap_angle(bike->clutch_angle + kStep * bike->engine_speed / ratio));

  brake_set(bike->joints[kFrontAxle], front_brake_limit(bike));
  brake_set(rear_axle, rear_brake_limit(bike));
}
