// The rider. One ball (`rider`) rides on a soft hinge-2 mount to the frame. Each
// bike update moves that mass with the rider's inputs through two soft contact
// springs (fore-aft along the frame's z axis, vertical along its y axis), puts a foot
// down at low speed, paddles the bike backwards, and watches for crashes. A crash
// detaches the mount and lets the ball fly with its hands tethered to the bars; once
// the rider has come nearly to rest the crash timer counts down from 512 while three
// shortening tethers pull the ball back onto the seat, and the mount is attached
// again at 0. The feet are only drawn, but while crashed they are flown here as two
// points so the drawing has somewhere to put them.
//
// Units: feet, slugs, seconds, pounds-force, radians; h is the 1/128 s step. The
// frame's z axis points to the bike's rear and y up; model points are in the
// coordinates of the body they belong to.
//
// A bike update runs rider_update (crash checks, tethers, auto dab, posture springs),
// then the suspension and drivetrain, then rider_foot_down, and last rider_update_end.
// The dab and brakes forced by the auto dab hold only inside that span; they are
// kept in the state record between rider_update and rider_update_end.

#include "bike/rider.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/contact.h"
#include "bike/rider_pose.h"
#include "core/units.h"
#include "track/terrain.h"

namespace {

constexpr double kGravity = 32;               // ft/s^2
constexpr int kCrashTicks = 512;
constexpr float kEjectSpeed2 = 961;           // (31 ft/s)^2 between rider and frame
constexpr float kEjectAcceleration2 = 1893376;  // (1376 ft/s^2, 43 g)^2
constexpr float kRestingSpeed2 = 4;           // (2 ft/s)^2: a crashed rider this slow counts down
constexpr float kSlow = 5;                    // ft/s: backing up, pivoting, holding still
constexpr float kRiderMassScale = 0.21333334f;  // springs are tuned for a 4.6875-slug rider
constexpr float kMphToFeet = 1.4666666666666666f;
constexpr float kPulseStep = 0.049473900056532176f;  // 2 pi / 127 per step

struct RiderState {
  const Bike* saved_for = nullptr;  // the bike whose inputs below are to be put back
  float dab = 0, front_brake = 0, rear_brake = 0;
  PivotTarget pivot_target = nullptr;  // race control's line target for pivot turns
};

RiderState rider_state;

Vec3 vec(const dReal* p) { return {p[0], p[1], p[2]}; }
Vec3 vec(const float* p) { return {p[0], p[1], p[2]}; }
void store(Vec3 v, float out[3]) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

Vec3 position(dBodyID body) { return vec(dBodyGetPosition(body)); }
Vec3 velocity(dBodyID body) { return vec(dBodyGetLinearVel(body)); }
Vec3 world_point(dBodyID body, Vec3 p) {
  dVector3 out;
  dBodyGetRelPointPos(body, p.x, p.y, p.z, out);
  return vec(out);
}
Vec3 world_vector(dBodyID body, Vec3 v) {
  dVector3 out;
  dBodyVectorToWorld(body, v.x, v.y, v.z, out);
  return vec(out);
}
Vec3 point_velocity(dBodyID body, Vec3 p) {
  dVector3 out;
  dBodyGetPointVel(body, p.x, p.y, p.z, out);
  return vec(out);
}

// The rider's seat in frame coordinates: the design offset of the rider from the frame.
Vec3 seat(const Bike& bike) {
  return vec(bike.model.rider_position) - vec(bike.model.frame_position);
}

void tether_points(dBodyID a, Vec3 point_a, dBodyID b, Vec3 point_b, double max_length) {
  float pa[3], pb[3];
  store(point_a, pa);
  store(point_b, pb);
  tether(a, pa, b, pb, static_cast<float>(max_length));
}

// A soft spring as a one-sided contact joint pushing the first body along the normal.
void soft_spring(dBodyID first, dBodyID second, Vec3 at, Vec3 normal, double depth, double kp, double kd) {
  dContact contact{};
  contact.surface.mode = dContactSoftERP | dContactSoftCFM;
  contact.surface.mu = 0;
  contact.surface.soft_erp = kStep * kp / (kStep * kp + kd);
  contact.surface.soft_cfm = 1 / (kStep * kp + kd);
  contact.geom.pos[0] = at.x;
  contact.geom.pos[1] = at.y;
  contact.geom.pos[2] = at.z;
  contact.geom.normal[0] = normal.x;
  contact.geom.normal[1] = normal.y;
  contact.geom.normal[2] = normal.z;
  contact.geom.depth = depth;
  step_contact(contact, first, second, nullptr);
}

// Turns the frame about the world vertical at `rate` rad/s with at most `max_torque`.
void frame_yaw_motor(Bike* bike, double rate, double max_torque) {
  step_motor(bike->bodies[kFrame], 0, 0, 1, 0, rate, max_torque);
}

bool wheel_touches(const WheelContact& contact) { return contact.depth > 0; }

void ejection_checks(Bike* bike, int tick) {
  if (bike_crashed(bike) || bike->bump_timer < 0) return;
  dBodyID rider = bike->bodies[kRider];
  Vec3 v = velocity(rider);
  Vec3 apart = v - point_velocity(bike->bodies[kFrame], position(rider));
  if (dot(apart, apart) > kEjectSpeed2) {
    crash_start(bike, kCrashThrown);
    return;
  }
  // The history slot still holds the velocity of four steps ago.
  Vec3 accel = (v - vec(bike->rider_velocity_history[tick & 3])) * (0.25 / kStep) + Vec3{0, kGravity, 0};
  if (dot(accel, accel) > kEjectAcceleration2) crash_start(bike, kCrashImpact);
}

// The rider's shape against the frame's and the fork's while crashed, so the flying
// rider does not pass through the bike.
void rider_meets_bike(Bike* bike) {
  // Shape slots of a bike: 0 frame, 1 fork upper (on `steering`), 4 rider.
  constexpr int kRiderShape = 4;
  constexpr struct {
    int shape, body;
  } kMet[] = {{0, kFrame}, {1, kSteering}};
  if (!bike->assets.shapes[kRiderShape]) return;
  dBodyID rider = bike->bodies[kRider];
  const ShapePose rider_at = body_pose(rider);
  for (const auto& part : kMet) {
    if (!bike->assets.shapes[part.shape]) continue;
    dBodyID body = bike->bodies[part.body];
    shape_pair_contacts(&bike->shape_copies[kRiderShape], rider, rider_at, &bike->shape_copies[part.shape],
                        body, body_pose(body), false);
  }
}

void crashed_update(Bike* bike) {
  const BikeModel& m = bike->model;
  dBodyID frame = bike->bodies[kFrame];
  dBodyID rider = bike->bodies[kRider];
  dBodyID steering = bike->bodies[kSteering];
  Vec3 v = velocity(rider);
  if (dot(v, v) >= kRestingSpeed2) {
    double reach = (m.upper_arm + m.forearm) * 0.875;
    for (int side = 0; side < 2; ++side)
      tether_points(rider, vec(m.shoulders[side]), steering, vec(m.grips[side]), reach);
    if (bike->crash_timer == kCrashTicks)
      tether_points(rider, {0, m.hips[0][1], m.hips[0][2]}, steering,
                    {0, m.grips[0][1], m.grips[0][2] + 10.0}, 8);
    rider_meets_bike(bike);
  } else {
    bike->crash_timer -= 1;
  }
  if (bike->crash_timer >= kCrashTicks) return;

  // The pull back onto the seat: three points keep the ball upright as the slack shrinks.
  double slack = std::clamp((bike->crash_timer - 128) / 384.0, 0.0, 1.0) * 5;
  Vec3 r = seat(*bike);
  for (Vec3 lever : {Vec3{0, 0, 0}, Vec3{-5, 10, 0}, Vec3{5, 10, 0}})
    tether_points(frame, r + lever, rider, lever, slack);

  if (bike->crash_timer < 320) {
    // The high-side foot swings back over the bike toward its peg.
    int side = roll_angle(frame) >= 0 ? 1 : 0;
    Vec3 target = world_point(frame, {m.pegs[side][0], m.pegs[side][1] + 3.0, m.pegs[side][2] + 1.0});
    Vec3 pull = (target - vec(bike->crash_points[2 * side])) * kGravity;
    double n = length(pull);
    if (n > 1) pull = pull * (1 / n);
    store(pull * 4, bike->crash_points[2 * side + 1]);
  }

  if (bike->crash_timer == 0) {
    Vec3 at = world_point(frame, r);
    dBodySetPosition(rider, at.x, at.y, at.z);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    rider_mount_attach(bike);
  }
}

// Backing up and the auto dab; changes the dab and brakes for this update only.
void auto_dab(Bike* bike, int tick, int start_tick) {
  float* in = bike->inputs;
  dBodyID frame = bike->bodies[kFrame];
  const bool crashed = bike_crashed(bike);
  const float v = frame_speed(bike);
  if (in[kBackUp] > 0 && v < kSlow) {
    in[kDab] = crashed ? 0 : 1;
    // Paddling comes in one-second strokes.
    float k = (1 - std::cos((tick & 127) * kPulseStep)) * 0.5f;
    // Before the first whole second after the gate drop the rider does not paddle.
    int first_stroke = (start_tick + 128) & ~127;
    if (tick < first_stroke && (tick & 0x180) != 0) k = 0;
    float target[3];
    store(world_vector(frame, {0, 0, 1}) * (4 * k), target);
    horizontal_push(frame, 2000, target);
    frame_yaw_motor(bike, -in[kSteer] * k * kPi / 2, 2000);
    return;
  }
  if (!(bike->flags & kAutoDab)) return;
  const float top = bike->max_dab_speed;
  if (v * v > top * top) return;
  const bool off_power = in[kThrottle] == 0 || in[kClutch] == 0;
  if (!(off_power || v < kSlow || std::fabs(roll_angle(frame)) > kPi / 16)) return;
  // The foot comes down as the bike slows, fully at rest.
  float down = std::clamp((v - top) / (0 - top), 0.0f, 1.0f);
  in[kDab] = crashed ? 0 : std::max(down, in[kDab]);
  if (v < kSlow && off_power && wheel_touches(bike->front_contact) && wheel_touches(bike->rear_contact)) {
    in[kFrontBrake] = in[kRearBrake] = 1;
    const float still[3] = {0, 0, 0};
    horizontal_push(frame, 1000, still);
  }
}

// Two soft springs hold the rider near the seat: fore-aft along the frame's z axis,
// shifted by the lean and the sit/dab input, and vertical along its y axis.
void posture_springs(Bike* bike) {
  dBodyID frame = bike->bodies[kFrame];
  dBodyID rider = bike->bodies[kRider];
  const float* in = bike->inputs;
  Vec3 y = world_vector(frame, {0, 1, 0});
  Vec3 z = world_vector(frame, {0, 0, 1});
  Vec3 at = position(rider);
  Vec3 d = world_point(frame, seat(*bike)) - at;
  double dz = dot(d, z), dy = dot(d, y);
  double scale = bike->model.rider_mass * kRiderMassScale;

  double e = dz - std::clamp((0.5 + 0.5 * in[kDab]) * dy - in[kLean], -0.75, 0.75);
  double kp, kd;
  if (std::fabs(dz) >= 0.75) {
    kp = kd = 2500;
  } else {
    kp = std::fabs(e) * 100 + bike->rider_forward_spring * 600;
    kd = 0;
  }
  kp *= scale;
  kd *= scale;
  if (kp > 0) soft_spring(rider, frame, at, e < 0 ? z * -1 : z, std::fabs(e), kp, kd);

  double u = dy + 0.125 - 0.5 * in[kDab];
  if (dy > 0.5 || dy < -0.75) {
    kp = kd = 2500;
  } else {
    kp = bike->rider_vertical_spring * 400;
    kd = bike->rider_vertical_damping * 100;
  }
  kp *= scale;
  kd *= scale;
  if (kp + kd > 0) soft_spring(rider, frame, at, u < 0 ? y * -1 : y, std::fabs(u), kp, kd);

  dJointID mount = bike->joints[kRiderMount];
  dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
  dJointSetHinge2Param(mount, dParamSuspensionCFM,
                       1 / ((bike->rider_forward_damping * 30 + 5) * scale));
}

// How far the bike may lean at this speed before the foot pushes it back up.
float lean_span(const Bike* bike, float v) {
  const float top = bike->max_dab_speed;
  const float limit = bike->roll_limit_angle;
  const float full = static_cast<float>(2 * kPi);
  if (v == 0) return 0;
  if (v * v >= top * top) return full;
  if (v <= 15) return (1 - std::pow(1 - std::clamp(v * v / (top * top), 0.0f, 1.0f), 32.0f)) * limit;
  return limit + (full - limit) * std::clamp((v * v - 225) / (top * top - 225), 0.0f, 1.0f);
}

// Pivot turn of a stopped bike toward its line; false when the foot push is not to follow.
bool pivot_turn(Bike* bike) {
  dBodyID frame = bike->bodies[kFrame];
  float target[3];
  if (!rider_state.pivot_target || !rider_state.pivot_target(bike, target)) return true;
  Vec3 t = world_vector(frame, {0, 0, 1});
  t.y = 0;
  double n2 = dot(t, t);
  if (n2 > 1.0 / 1024) t = t * (1 / std::sqrt(n2));
  Vec3 d = vec(target) - position(frame);
  double a = dot(d, t);                 // positive: the target lies behind
  double b = dot(d, Vec3{t.z, 0, -t.x});  // positive: to the rider's right
  double rate = b >= 0 ? -kPi / 2 : kPi / 2;
  const double full = bike->total_mass * 320.0;
  if (a >= 0 || std::fabs(b) >= -a / 4) {
    frame_yaw_motor(bike, rate, full);
    // Unweighted wheels let the rider drag the bike round.
    for (const WheelContact* wheel : {&bike->front_contact, &bike->rear_contact})
      if (wheel_touches(*wheel)) dBodyAddForce(wheel->body, 0, bike->total_mass * kGravity, 0);
    return false;
  }
  frame_yaw_motor(bike, rate, std::fabs(b / (a / 4)) * full);
  return true;
}

// The foot pushes a leaning bike back toward upright, harder the further it leans
// past what the speed allows or the more the rider steers toward the recovery.
void foot_push(Bike* bike, float v, float phi) {
  dBodyID frame = bike->bodies[kFrame];
  dVector3 spin;
  const dReal* w_world = dBodyGetAngularVel(frame);
  dBodyVectorFromWorld(frame, w_world[0], w_world[1], w_world[2], spin);
  double w = spin[2];
  const double aphi = std::fabs(phi);
  double rate = phi >= 0 ? -kPi / 8 : kPi / 8;
  if (aphi < kPi / 16) rate *= aphi * 16 / kPi;
  double g = 0;
  if (rate > 0 && w < rate) g = -400;
  if (rate < 0 && w > rate) g = 400;
  if (aphi < kPi / 32) g *= aphi * 32 / kPi;
  double steer = rate >= 0 ? -bike->inputs[kSteer] : bike->inputs[kSteer];
  double j = std::clamp(2 * (steer - 0.5), 0.0, 1.0);
  double k = std::clamp((aphi - 1.25 * lean_span(bike, v)) / 0.25, 0.0, 1.0);
  g *= k + j * (1 - k);
  if (g == 0) return;
  const dReal* r = dBodyGetRotation(frame);
  if (r[5] >= 0.707) {
    dBodyAddForceAtRelPos(frame, 0, std::fabs(g) / 8, 0, 0, 4, 0);
    dBodyAddRelForceAtRelPos(frame, g, 0, 0, 0, 4, 0);
  } else {
    dBodyAddForceAtRelPos(frame, 0, std::fabs(g), 0, 0, 4, 0);
  }
}

// A crashed foot flies as a point, lands on the ground and stays within a leg of its hip.
void crashed_foot(Bike* bike, int side) {
  const BikeModel& m = bike->model;
  dBodyID rider = bike->bodies[kRider];
  Vec3 p = vec(bike->crash_points[2 * side]);
  Vec3 v = vec(bike->crash_points[2 * side + 1]);
  p = p + v * kStep;
  v.y -= kGravity * kStep;
  double ground = terrain_height_at(terrain(), static_cast<float>(p.x), static_cast<float>(p.z)) + 0.25;
  if (p.y < ground) {
    p.y = ground;
    v = {};
  }
  v = v * 0.9375;
  Vec3 hip = world_point(rider, vec(m.hips[side]));
  Vec3 hip_velocity = point_velocity(rider, hip);
  // A foot held back by a limit moves with the hip along that limit's normal.
  auto hold = [&](Vec3 n, double excess) {
    p = p - n * excess;
    v = v + n * (dot(hip_velocity, n) - dot(v, n));
  };
  Vec3 out = p - hip;
  double leg = m.thigh + m.shin;
  double reach = length(out);
  if (reach > leg) hold(out * (1 / reach), reach - leg);
  Vec3 up = world_vector(rider, {0, 1, 0});
  double above = dot(p - hip, up);
  if (above > 0) hold(up, above);
  store(p, bike->crash_points[2 * side]);
  store(v, bike->crash_points[2 * side + 1]);
}

}  // namespace

void rider_update(Bike* bike, int tick, int start_tick) {
  ejection_checks(bike, tick);
  if (bike_crashed(bike)) crashed_update(bike);

  rider_state.saved_for = bike;
  rider_state.dab = bike->inputs[kDab];
  rider_state.front_brake = bike->inputs[kFrontBrake];
  rider_state.rear_brake = bike->inputs[kRearBrake];
  auto_dab(bike, tick, start_tick);

  posture_springs(bike);
}

void rider_foot_down(Bike* bike) {
  float* in = bike->inputs;
  auto extend = [in] {
    in[kDabExtension] = std::min(in[kDabExtension] + static_cast<float>(8 * kStep), 1.0f);
  };
  if (bike_crashed(bike)) {
    extend();
    return;
  }
  if (in[kDab] == 0) return;
  if (!wheel_touches(bike->front_contact)) {
    // In the air the foot has nothing to reach for.
    float centre[3], point[3], normal[3], depth = 0;
    store(position(bike->bodies[kRider]), centre);
    if (!sphere_find_contact(terrain(), centre, bike->model.rider_position[1] + 1, point, normal, &depth))
      return;
  }
  const float v = frame_speed(bike);
  const float phi = roll_angle(bike->bodies[kFrame]);
  if (v > bike->max_dab_speed) return;
  if (v > 15 && !(wheel_touches(bike->front_contact) && wheel_touches(bike->rear_contact) &&
                  std::fabs(phi) >= 0.5890486f))
    return;
  extend();
  if ((bike->flags & kArcade) || bike->bump_timer > 0) return;

  const float aphi = std::fabs(phi);
  bool pivots = v < kSlow && aphi > kPi / 8 && aphi < 1.0995574f && bike->timing.gate_progress > 0 &&
                !bike->timing.finished && (bike->flags & kAutoDab) && in[kBackUp] <= 0.125f;
  if (pivots && !pivot_turn(bike)) return;
  foot_push(bike, v, phi);
}

void rider_update_end(Bike* bike, int tick) {
  float* in = bike->inputs;
  in[kDabExtension] = std::max(in[kDabExtension] - static_cast<float>(4 * kStep), 0.0f);
  if (bike_crashed(bike))
    for (int side = 0; side < 2; ++side) crashed_foot(bike, side);
  store(velocity(bike->bodies[kRider]), bike->rider_velocity_history[tick & 3]);
  if (rider_state.saved_for == bike) {
    in[kDab] = rider_state.dab;
    in[kFrontBrake] = rider_state.front_brake;
    in[kRearBrake] = rider_state.rear_brake;
    rider_state.saved_for = nullptr;
  }
}

void crash_start(Bike* bike, CrashCause cause) {
  bike->crash_cause = cause;
  dJointAttach(bike->joints[kRiderMount], nullptr, nullptr);
  RiderFeet feet = rider_feet(rider_pose_input(*bike));
  dBodyID rider = bike->bodies[kRider];
  const Float3* foot[2] = {&feet.left, &feet.right};
  for (int side = 0; side < 2; ++side) {
    const Float3& p = *foot[side];
    for (int c = 0; c < 3; ++c) bike->crash_points[2 * side][c] = p[c];
    store(point_velocity(rider, vec(p.data())), bike->crash_points[2 * side + 1]);
  }
  bike->crash_timer = kCrashTicks;
}

void set_rider_springs(Bike* bike, float vertical_spring, float vertical_damping,
                       float forward_spring, float forward_damping) {
  auto stored = [](float menu) { return std::clamp(menu * 0.01f, 0.0f, 1.0f); };
  bike->rider_vertical_spring = stored(vertical_spring);
  bike->rider_vertical_damping = stored(vertical_damping);
  bike->rider_forward_spring = stored(forward_spring);
  bike->rider_forward_damping = stored(forward_damping);
}

void set_max_dab_speed(Bike* bike, float mph) {
  bike->max_dab_speed = std::clamp(mph * kMphToFeet, 7.0f, 30.0f);
}

void set_auto_dab(Bike* bike, int on) {
  if (on)
    bike->flags |= kAutoDab;
  else
    bike->flags &= static_cast<uint8_t>(~kAutoDab);
}

void rider_set_pivot_target(PivotTarget target) { rider_state.pivot_target = target; }
