// Suspension, steering and the stability aids.
//
// The fork and the rear shock are spring-and-damper laws handed to ODE as joint
// motors: a motor with an unreachable target speed (1000 ft/s or rad/s) and a
// force limit equal to the law's value pushes with exactly that force. The fork
// law is in lbf along the slider (position 0 extended, -travel bottomed) with an
// air spring from the closed tubes; the shock law is in ft lbf about the swingarm
// pivot (angle 0 extended, -travel angle bottomed) through the linkage leverage.
// Both fade in over the first 1/32 of travel so a fully extended leg never kicks.
//
// Steering is a torque about the steering axis between the front wheel and the
// frame. In normal mode it adds to the rider's input the stability aids that make
// a simulated motorcycle rideable from keys: steering into a roll (roll damping),
// toward a lean (leveling), harder past the roll limit, at low speed and just
// after landing; an optional lean controller; a centring hold in the air; and a
// damper on the front wheel's wobble. Arcade mode instead drives the lean with an
// angular motor and servoes the bars to the rolling angle. Roll angles are
// positive leaning to the rider's left, steering positive with the bars left.
// The module keeps no state of its own; everything lives in the bike record.
#include "bike/suspension.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "core/units.h"

namespace {

constexpr float kAirSpring = 82.4616928100586f;  // lbf of the two closed fork tubes, per unit V/(V-x) - 1
constexpr float kMotorSpeed = 1000;              // a target the suspension motors never reach
constexpr float kFadeIn = 32;                    // the laws reach full strength at 1/32 of travel
constexpr float kHoldStiffness = 50;             // ft lbf per radian centring the bars in the air
constexpr float kRollLimitedRate = 3.926991f;    // 5 pi / 4 rad/s: leaning further over
constexpr float kRecoveryRate = 9.817477f;       // 25 pi / 8 rad/s: coming back up
constexpr float kTailDistance = 20;              // ft behind the frame centre
constexpr float kTailDrag = 0.25f;               // lbf per ft/s

float clamp_unit(float value) { return std::clamp(value, 0.0f, 1.0f); }

float range_value(float low, float high, float fraction) { return low + clamp_unit(fraction) * (high - low); }

// The slow-speed boost multiplies the stability terms by up to the slow factor at rest.
float slow_boost(const Bike* bike, float speed) {
  if (speed >= bike->slow_damping_speed) return 1;
  float factor = bike->slow_damping_factor;
  return factor + (1 - factor) * clamp_unit(speed / bike->slow_damping_speed);
}

// The lean controller's steering torque: steer so the roll rate follows the rate that
// takes the bike to the lean the input asks for.
float lean_controller_torque(const Bike* bike, const SteeringSense& sense) {
  float span = lean_span(sense.speed, bike->max_dab_speed, bike->roll_limit_angle);
  float phi = sense.roll;
  float wanted = 2.5f * (-span * bike->inputs[kSteer] - phi);
  bool toward_upright = (wanted > 0 && phi < 0) || (wanted < 0 && phi > 0);
  float limit = toward_upright ? kRecoveryRate : kRollLimitedRate;
  wanted = std::clamp(wanted, -limit, limit);
  float error = sense.roll_rate - (wanted - std::clamp(wanted - sense.roll_rate, -0.125f, 0.125f));
  return bike->steering_strength * std::clamp(4 * error, -1.0f, 1.0f);
}

void arcade_steering(Bike* bike) {
  dBodyID frame = bike->bodies[kFrame];
  float steer = bike->inputs[kSteer];

  dVector3 axis;
  dBodyVectorToWorld(frame, 0, 0, 1, axis);
  step_motor(frame, 1, axis[0], axis[1], axis[2], arcade_roll_rate(roll_angle(frame), steer, bike->roll_damping),
             1000);

  float target = rolling_angle(bike) - 0.5f * steer;
  apply_steering_torque(bike, steer_servo(bike, target) * bike->steering_strength);

  // A drag far behind the frame keeps the bike pointing where it goes.
  dVector3 tail;
  dBodyGetRelPointVel(frame, 0, 0, kTailDistance, tail);
  dBodyAddForceAtRelPos(frame, -kTailDrag * tail[0], -kTailDrag * tail[1], -kTailDrag * tail[2], 0, 0,
                        kTailDistance);
}

void normal_steering(Bike* bike) {
  dBodyID frame = bike->bodies[kFrame];
  SteeringSense sense;
  sense.front_rolling = bike->front_contact.depth > 0 &&
                        dJointGetHingeAngleRate(bike->joints[kFrontAxle]) > kPi / 4;
  sense.steering_angle = static_cast<float>(dJointGetHingeAngle(bike->joints[kSteeringHead]));
  const dReal* w = dBodyGetAngularVel(frame);
  dVector3 local;
  dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
  sense.roll_rate = static_cast<float>(local[2]);
  sense.roll = roll_angle(frame);
  sense.speed = frame_speed(bike);
  apply_steering_torque(bike, steering_torque(bike, sense));
}

}  // namespace

float fork_force(const Bike* bike, float position, float rate) {
  float travel = bike->model.fork_travel;
  float x = std::clamp(-position, 0.0f, travel);
  float volume = travel + bike->fork_oil;
  float damping = rate < 0 ? bike->fork_compression : bike->fork_rebound;
  float force = kAirSpring * (volume / (volume - x) - 1) + (bike->fork_preload - position) * bike->fork_spring -
                rate * damping;
  return force * clamp_unit(-kFadeIn * position / travel);
}

float shock_torque(const Bike* bike, float angle, float rate) {
  const BikeModel& m = bike->model;
  float travel = m.swingarm_travel;
  float u = -angle / travel;
  float gain = (m.leverage_end - m.leverage_start) / travel;
  float lever = m.leverage_start + gain * u;
  float compression = m.leverage_start * u + gain * u * u / 2;
  float damping = rate < 0 ? bike->shock_compression : bike->shock_rebound;
  float torque = -rate * damping * lever * lever + (compression + bike->shock_preload) * bike->shock_spring * lever;
  return torque * clamp_unit(-kFadeIn * angle / travel);
}

void suspension_update(Bike* bike) {
  dJointID fork = bike->joints[kForkSlide];
  float force = fork_force(bike, static_cast<float>(dJointGetSliderPosition(fork)),
                           static_cast<float>(dJointGetSliderPositionRate(fork)));
  dJointSetSliderParam(fork, dParamVel, force >= 0 ? kMotorSpeed : -kMotorSpeed);
  dJointSetSliderParam(fork, dParamFMax, std::fabs(force));

  dJointID pivot = bike->joints[kSwingarmPivot];
  float torque = shock_torque(bike, static_cast<float>(dJointGetHingeAngle(pivot)),
                              static_cast<float>(dJointGetHingeAngleRate(pivot)));
  dJointSetHingeParam(pivot, dParamVel, torque >= 0 ? kMotorSpeed : -kMotorSpeed);
  dJointSetHingeParam(pivot, dParamFMax, std::fabs(torque));
}

float arcade_roll_rate(float roll, float steer, float roll_damping) {
  float firmness = clamp_unit((roll_damping - 40) * 0.025f);
  float target = static_cast<float>(-kPi / 4) * steer;
  float rate = (1.5f - 0.5f * firmness) * std::min(std::fabs(roll - target), 0.0625f) * 16;
  return roll >= target ? -rate : rate;
}

float rolling_angle(const Bike* bike) {
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrontWheel]);
  dVector3 local;
  dBodyVectorFromWorld(bike->bodies[kSteering], v[0], v[1], v[2], local);
  double lateral = local[0], along = local[2];
  // Below 1 ft/s the direction of travel is noise.
  if (lateral * lateral + along * along <= 1) return 0;
  return static_cast<float>(-std::atan2(lateral, -along));
}

float steer_servo_value(float target_angle, float angle, float rate) {
  float error = target_angle - angle;
  float wanted;
  if (error < -0.25f) {
    wanted = -1.75f;
  } else {
    error = std::min(error, 0.25f);
    if (error >= 1.0f / 32)
      wanted = 8 * (error - 1.0f / 32);
    else if (error <= -1.0f / 32)
      wanted = 8 * (error + 1.0f / 32);
    else
      wanted = 0;
  }
  float d = wanted - rate;
  const float dead = 1.0f / 2400;
  if (std::fabs(d) <= dead) return 0;
  float value = (d - (d > 0 ? dead : -dead)) * 0.5f;
  return std::clamp(value, -2.0f / 3, 2.0f / 3);
}

float steer_servo(const Bike* bike, float target_angle) {
  dJointID head = bike->joints[kSteeringHead];
  return steer_servo_value(target_angle, static_cast<float>(dJointGetHingeAngle(head)),
                           static_cast<float>(dJointGetHingeAngleRate(head)));
}

float lean_span(float speed, float max_dab_speed, float roll_limit_angle) {
  if (speed == 0) return 0;
  const float full = static_cast<float>(2 * kPi);
  float v2 = speed * speed, dab2 = max_dab_speed * max_dab_speed;
  if (v2 >= dab2) return full;
  if (speed <= 15) {
    float upright = 1 - clamp_unit(v2 / dab2);
    return (1 - upright * upright * upright * upright) * roll_limit_angle;
  }
  return roll_limit_angle + (full - roll_limit_angle) * clamp_unit((v2 - 225) / (dab2 - 225));
}

float bump_adjusted(float stability_torque, float bump_timer) {
  if (bump_timer > 0 && bump_timer <= 192) {
    float limit = 200 * (192 - bump_timer) / 192;
    return std::clamp(stability_torque, -limit, limit);
  }
  if (bump_timer > 192) return -clamp_unit((bump_timer - 192) / 64) * stability_torque;
  return stability_torque;
}

float steering_torque(Bike* bike, const SteeringSense& sense) {
  float strength = bike->steering_strength;
  float direct = bike->direct_steering;
  float steer_term = strength * bike->inputs[kSteer] * direct;
  float stability;
  if (!sense.front_rolling) {
    // Arm the landing damping so the first moments back on the ground are calm.
    bike->landing_damping = bike->landing_damping_factor;
    stability = -kHoldStiffness * sense.steering_angle;
    if (!(bike->flags & kSteeringHold)) steer_term = 0;
  } else {
    float roll = sense.roll_rate * bike->roll_damping * bike->landing_damping;
    if (bike->landing_damping > 1) {
      if (bike->landing_damping_falloff == 0)
        bike->landing_damping = 1;
      else
        bike->landing_damping = std::max(
            1.0f, bike->landing_damping - (bike->landing_damping_factor - 1) * static_cast<float>(kStep) /
                                              bike->landing_damping_falloff);
    }
    float phi = sense.roll;
    float level = bike->leveling * phi;
    float boost = slow_boost(bike, sense.speed);
    level *= boost;
    roll *= boost;
    bool leaning_further = (sense.roll_rate >= 0) == (phi >= 0);
    float excess = std::fabs(phi) - bike->roll_limit_angle;
    if (leaning_further && excess > 0) roll *= excess * bike->roll_limit_factor + 1;
    stability = roll + level;
    if (direct < 1) {
      float controller = lean_controller_torque(bike, sense);
      steer_term = controller + (steer_term - controller) * direct;
    }
  }
  stability = bump_adjusted(stability, bike->bump_timer);
  float limit = bike->max_steering_force;
  return std::clamp(1.5f * (stability + steer_term), -limit, limit);
}

void steering_update(Bike* bike) {
  if (bike_crashed(bike)) return;
  if (bike->flags & kArcade)
    arcade_steering(bike);
  else
    normal_steering(bike);
}

void apply_steering_torque(Bike* bike, float tau) {
  const BikeModel& m = bike->model;
  double axis[3];
  for (int c = 0; c < 3; ++c) axis[c] = m.steering_position[c] - m.fork_lower_position[c];
  double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  dVector3 a;
  dBodyVectorToWorld(bike->bodies[kFrame], axis[0] / length, axis[1] / length, axis[2] / length, a);
  dBodyAddTorque(bike->bodies[kFrontWheel], tau * a[0], tau * a[1], tau * a[2]);
  dBodyAddTorque(bike->bodies[kFrame], -tau * a[0], -tau * a[1], -tau * a[2]);
}

void steering_damper(Bike* bike) {
  dBodyID wheel = bike->bodies[kFrontWheel];
  dVector3 a;
  dBodyVectorToWorld(wheel, 1, 0, 0, a);
  const dReal* w = dBodyGetAngularVel(wheel);
  double spin = a[0] * w[0] + a[1] * w[1] + a[2] * w[2];
  double k = bike->steering_damping;
  double t[3];
  for (int c = 0; c < 3; ++c) t[c] = (a[c] * spin - w[c]) * k;
  dBodyAddTorque(wheel, t[0], t[1], t[2]);
  dBodyAddTorque(bike->bodies[kFrame], -t[0], -t[1], -t[2]);
}

void set_roll_damping(Bike* bike, float value) { bike->roll_damping = std::clamp(value, 0.0f, 200.0f); }
void set_leveling(Bike* bike, float value) { bike->leveling = std::clamp(value, 0.0f, 200.0f); }

void set_roll_limit_angle(Bike* bike, float radians) {
  bike->roll_limit_angle = std::clamp(radians, 0.0f, static_cast<float>(kPi));
}

void set_roll_limit_factor(Bike* bike, float value) {
  bike->roll_limit_factor = std::clamp(value, 0.0f, 64.0f);
}

void set_steering_damping(Bike* bike, float value) {
  bike->steering_damping = std::clamp(value, 0.0f, 100.0f);
}

void set_steering_strength(Bike* bike, float value) {
  bike->steering_strength = std::clamp(value, 0.0f, 200.0f);
}

void set_max_steering_force(Bike* bike, float value) {
  bike->max_steering_force = std::clamp(value, 0.0f, 1000.0f);
}

void set_direct_steering(Bike* bike, float value) { bike->direct_steering = clamp_unit(value); }

void set_slow_damping_speed(Bike* bike, float value) {
  bike->slow_damping_speed = std::clamp(value, 0.0f, 100.0f);
}

void set_slow_damping_factor(Bike* bike, float value) {
  bike->slow_damping_factor = std::clamp(value, 1.0f, 10.0f);
}

void set_landing_damping_falloff(Bike* bike, float value) {
  bike->landing_damping_falloff = clamp_unit(value);
}

void set_landing_damping_factor(Bike* bike, float value) {
  bike->landing_damping_factor = std::clamp(value, 1.0f, 3.0f);
}

void set_arcade(Bike* bike, int on) {
  if (on)
    bike->flags |= kArcade;
  else
    bike->flags &= static_cast<uint8_t>(~kArcade);
}

void set_fork_setup(Bike* bike, float compression, float rebound, float spring, float preload,
                    float oil_level) {
  const BikeModel& m = bike->model;
  bike->fork_compression = m.fork_compression_base * std::clamp(compression, 0.0f, 2.0f);
  bike->fork_rebound = m.fork_rebound_base * std::clamp(rebound, 0.0f, 2.0f);
  bike->fork_spring = range_value(m.fork_spring_low, m.fork_spring_high, spring);
  bike->fork_preload = range_value(m.fork_preload_low, m.fork_preload_high, preload);
  bike->fork_oil = range_value(m.fork_oil_low, m.fork_oil_high, oil_level);
}

void set_shock_setup(Bike* bike, float compression, float rebound, float spring, float preload) {
  const BikeModel& m = bike->model;
  bike->shock_compression = m.shock_compression_base * std::clamp(compression, 0.0f, 2.0f);
  bike->shock_rebound = m.shock_rebound_base * std::clamp(rebound, 0.0f, 2.0f);
  bike->shock_spring = range_value(m.shock_spring_low, m.shock_spring_high, spring);
  bike->shock_preload = range_value(m.shock_preload_low, m.shock_preload_high, preload);
}

float damping_multiplier_from_menu(float menu) { return std::exp2(menu * 0.02f - 1); }
float range_fraction_from_menu(float menu) { return menu * 0.01f; }

float get_roll_damping(const Bike* bike) { return bike->roll_damping; }
float get_leveling(const Bike* bike) { return bike->leveling; }
float get_roll_limit_angle(const Bike* bike) { return bike->roll_limit_angle; }
float get_roll_limit_factor(const Bike* bike) { return bike->roll_limit_factor; }
float get_steering_damping(const Bike* bike) { return bike->steering_damping; }
float get_steering_strength(const Bike* bike) { return bike->steering_strength; }
float get_max_steering_force(const Bike* bike) { return bike->max_steering_force; }
float get_direct_steering(const Bike* bike) { return bike->direct_steering; }
float get_slow_damping_speed(const Bike* bike) { return bike->slow_damping_speed; }
float get_slow_damping_factor(const Bike* bike) { return bike->slow_damping_factor; }
float get_landing_damping_falloff(const Bike* bike) { return bike->landing_damping_falloff; }
float get_landing_damping_factor(const Bike* bike) { return bike->landing_damping_factor; }
int get_arcade(const Bike* bike) { return (bike->flags & kArcade) ? 1 : 0; }
