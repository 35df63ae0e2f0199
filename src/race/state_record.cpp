// The state record of a bike: its fields read from the bodies, joints and
// drivetrain, and a bike posed from a record.
//
// The other bodies are posed from the frame through the joints' own rules, the
// way the physics library measures them: a hinge angle is the first body's turn
// about the axis relative to the second, a slider position the first body's
// travel along the axis relative to where it was attached. All bikes are built
// in their design pose with identity rotations, so design positions and axes are
// the joints' body-relative anchors and axes.
#include "race/state_record.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "track/digest.h"
#include "track/terrain.h"

namespace {

constexpr double kRpmPerRadianPerSecond = 9.549296585513721;

struct BodyPose {
  dVector3 position;
  dMatrix3 rotation;
};

// origin + rotation x (a - b), with a and b design positions.
void place(const dReal* origin, const dMatrix3 rotation, const float a[3], const float b[3], dReal* out) {
  dVector3 local = {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, turned;
  dMultiply0_331(turned, rotation, local);
  for (int c = 0; c < 3; ++c) out[c] = origin[c] + turned[c];
}

// parent x (turn about a body-relative axis by an angle).
void turn(const dMatrix3 parent, double ax, double ay, double az, double angle, dMatrix3 out) {
  dMatrix3 relative;
  dRFromAxisAndAngle(relative, ax, ay, az, angle);
  dMultiply0_333(out, parent, relative);
}

void poses_from_fields(const Bike* bike, const StateFields& f, BodyPose pose[kBodyCount]) {
  const BikeModel& m = bike->model;
  BodyPose& frame = pose[kFrame];
  double q[4] = {f.frame_quaternion[0], f.frame_quaternion[1], f.frame_quaternion[2], f.frame_quaternion[3]};
  quaternion_normalise(q);
  dQuaternion frame_q = {q[0], q[1], q[2], q[3]};
  dRfromQ(frame.rotation, frame_q);
  for (int c = 0; c < 3; ++c) frame.position[c] = f.frame_position[c];

  // The steering turns about the head axis through its own centre.
  double head[3] = {m.steering_position[0] - m.fork_lower_position[0],
                    m.steering_position[1] - m.fork_lower_position[1],
                    m.steering_position[2] - m.fork_lower_position[2]};
  BodyPose& steering = pose[kSteering];
  turn(frame.rotation, head[0], head[1], head[2], f.steering_angle, steering.rotation);
  place(frame.position, frame.rotation, m.steering_position, m.frame_position, steering.position);

  // The lower fork keeps the steering's rotation and slides along the head axis.
  BodyPose& fork = pose[kForkLower];
  std::memcpy(fork.rotation, steering.rotation, sizeof(dMatrix3));
  double head_length = std::sqrt(head[0] * head[0] + head[1] * head[1] + head[2] * head[2]);
  dVector3 axis = {0, 0, 0};
  if (head_length > 0) {
    dVector3 unit = {head[0] / head_length, head[1] / head_length, head[2] / head_length};
    dMultiply0_331(axis, steering.rotation, unit);
  }
  place(steering.position, steering.rotation, m.fork_lower_position, m.steering_position, fork.position);
  for (int c = 0; c < 3; ++c) fork.position[c] -= f.fork_position * axis[c];

  // The axle hinges measure the carrier against the wheel, so the wheel turns by minus the angle.
  BodyPose& front = pose[kFrontWheel];
  turn(fork.rotation, 1, 0, 0, -f.front_wheel_angle, front.rotation);
  place(fork.position, fork.rotation, m.front_wheel_position, m.fork_lower_position, front.position);

  BodyPose& swingarm = pose[kSwingarm];
  turn(frame.rotation, 1, 0, 0, f.swingarm_angle, swingarm.rotation);
  dVector3 pivot;
  place(frame.position, frame.rotation, m.swingarm_pivot, m.frame_position, pivot);
  place(pivot, swingarm.rotation, m.swingarm_position, m.swingarm_pivot, swingarm.position);

  BodyPose& rear = pose[kRearWheel];
  turn(swingarm.rotation, 1, 0, 0, -f.rear_wheel_angle, rear.rotation);
  place(swingarm.position, swingarm.rotation, m.rear_wheel_position, m.swingarm_position, rear.position);

  BodyPose& rider = pose[kRider];
  double r[4] = {f.rider_quaternion[0], f.rider_quaternion[1], f.rider_quaternion[2], f.rider_quaternion[3]};
  quaternion_normalise(r);
  dQuaternion rider_q = {r[0], r[1], r[2], r[3]};
  dRfromQ(rider.rotation, rider_q);
  for (int c = 0; c < 3; ++c) rider.position[c] = frame.position[c] + f.rider_offset[c];
}

// The world angular velocity that turns `from` into `to` in dt seconds.
void spin_between(const dReal* from, const dQuaternion to, double dt, dReal out[3]) {
  dQuaternion change;
  dQMultiply2(change, to, from);
  if (change[0] < 0)
    for (dReal& v : change) v = -v;
  double s = std::sqrt(change[1] * change[1] + change[2] * change[2] + change[3] * change[3]);
  double rate = s > 0 ? 2 * std::atan2(s, change[0]) / (s * dt) : 0;
  for (int c = 0; c < 3; ++c) out[c] = change[c + 1] * rate;
}

void prints_collect(Bike* bike, const uint8_t record[kRecordSize]) {
  int index = record_signature_index(record);
  uint8_t mask = static_cast<uint8_t>(1 << (index % 8));
  if (record_signature_bit(record))
    bike->build_prints[index / 8] |= mask;
  else
    bike->build_prints[index / 8] &= static_cast<uint8_t>(~mask);
  bike->build_prints[32 + index / 8] |= mask;
}

}  // namespace

RecordScale record_scale(const Bike* bike) {
  const Terrain& ground = terrain();
  return {ground.world_size, ground.min_height, bike->model.swingarm_travel, bike->model.fork_travel};
}

StateFields record_fields(const Bike* bike) {
  StateFields f;
  const dReal* frame = dBodyGetPosition(bike->bodies[kFrame]);
  const dReal* rider = dBodyGetPosition(bike->bodies[kRider]);
  const dReal* frame_q = dBodyGetQuaternion(bike->bodies[kFrame]);
  const dReal* rider_q = dBodyGetQuaternion(bike->bodies[kRider]);
  for (int c = 0; c < 3; ++c) {
    f.frame_position[c] = frame[c];
    f.rider_offset[c] = rider[c] - frame[c];
  }
  for (int k = 0; k < 4; ++k) {
    f.frame_quaternion[k] = frame_q[k];
    f.rider_quaternion[k] = rider_q[k];
  }
  f.steering_angle = dJointGetHingeAngle(bike->joints[kSteeringHead]);
  f.swingarm_angle = dJointGetHingeAngle(bike->joints[kSwingarmPivot]);
  f.fork_position = dJointGetSliderPosition(bike->joints[kForkSlide]);
  f.front_wheel_angle = dJointGetHingeAngle(bike->joints[kFrontAxle]);
  f.rear_wheel_angle = dJointGetHingeAngle(bike->joints[kRearAxle]);
  f.gear = bike->gear;
  f.dab_out = bike->inputs[kDabExtension] > 0;
  f.throttle = bike->inputs[kThrottle];
  f.crash_timer = bike->crash_timer;
  f.rpm = bike->engine_speed * kRpmPerRadianPerSecond;
  return f;
}

void record_encode(const Bike* bike, uint8_t out[kRecordSize]) {
  record_pack(record_fields(bike), record_scale(bike), build_signature().data(), out);
}

void record_apply(Bike* bike, const uint8_t record[kRecordSize], int ticks) {
  StateFields f = record_unpack(record, record_scale(bike));
  BodyPose pose[kBodyCount];
  poses_from_fields(bike, f, pose);
  double dt = ticks * kStep;
  for (int k = 0; k < kBodyCount; ++k) {
    dBodyID body = bike->bodies[k];
    dQuaternion q;
    dQfromR(q, pose[k].rotation);
    dReal velocity[3] = {0, 0, 0}, spin[3] = {0, 0, 0};
    if (ticks > 0) {
      for (int c = 0; c < 3; ++c) velocity[c] = (pose[k].position[c] - bike->saved_positions[k][c]) / dt;
      spin_between(dBodyGetQuaternion(body), q, dt, spin);
    }
    dBodySetPosition(body, pose[k].position[0], pose[k].position[1], pose[k].position[2]);
    dBodySetQuaternion(body, q);
    dBodySetLinearVel(body, velocity[0], velocity[1], velocity[2]);
    dBodySetAngularVel(body, spin[0], spin[1], spin[2]);
    for (int c = 0; c < 3; ++c) bike->saved_positions[k][c] = static_cast<float>(pose[k].position[c]);
  }

  bike->crash_timer = f.crash_timer;
  if (f.crash_timer == 0) {
    bike->gear = std::min(f.gear, kGearSlots - 1);
    bike->inputs[kDabExtension] = f.dab_out ? 1.0f : 0.0f;
    bike->inputs[kThrottle] = static_cast<float>(f.throttle);
  } else {
    bike->inputs[kDabExtension] = 0;
    bike->inputs[kThrottle] = 0;
  }
  bike->engine_speed = static_cast<float>(f.rpm / kRpmPerRadianPerSecond);
  prints_collect(bike, record);
}

bool build_prints_differ(const Bike* bike) {
  const auto& signature = build_signature();
  for (int k = 0; k < 32; ++k)
    if ((bike->build_prints[k] ^ signature[k]) & bike->build_prints[32 + k]) return true;
  return false;
}

int build_prints_known(const Bike* bike) {
  int known = 0;
  for (int k = 32; k < 64; ++k) known += __builtin_popcount(bike->build_prints[k]);
  return known;
}
