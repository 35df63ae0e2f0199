// The state record.
//
// A record holds what another computer needs to draw and hear a bike: the frame
// body's position and orientation, the steering, swingarm and fork joints, the
// rider body's place and orientation relative to the frame, both wheels' spin
// angles, gear, foot, throttle or crash state, and engine speed. Every field is
// an unsigned little-endian code of 8, 16 or 24 bits over a fixed range:
// positions over the track's width W from x, z = 0 and y = y0 (its lowest
// height), quaternion components over -1..1, the rider's offset over -16..16 ft,
// joints over their travel. Codes are floor(fraction x (2^bits - 1)); decoding
// maps code / (2^bits - 1) back onto the range, so a value comes back within one
// code step below what was written.
//
// Bit 0 of the swingarm byte is always 1 and bit 0 of the fork byte carries one
// bit of the 32-byte build signature, the one numbered by the engine speed's low
// byte; over a few hundred steps a receiver collects the sender's whole
// signature in the bike's `build_prints` (bytes 0..31 the bits, 32..63 which
// bits have been seen).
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

constexpr double kPi = 3.14159265358979323846;
constexpr double kRpmPerRadianPerSecond = 9.549296585513721;
constexpr double kMaxRpm = 32768;
constexpr double kRiderReach = 16;    // feet either way of the frame
constexpr int kMaxStatusGear = 6;
constexpr int kCrashedCode = 7;       // status bits 0-2 of a crashed bike
constexpr uint32_t k24 = 16777215, k16 = 65535, k8 = 255;

// Byte offsets of the fields.
enum Offset {
  kAtX = 0, kAtY = 3, kAtZ = 6, kAtFrameQ = 9, kAtSteer = 17, kAtSwingarm = 18, kAtFork = 19,
  kAtRider = 20, kAtRiderQ = 26, kAtFrontWheel = 34, kAtRearWheel = 35, kAtStatus = 36, kAtRpm = 37,
};

// floor of the value's fraction of lo..hi times max; out-of-range values (and
// NaN, which only a broken state gives) are clamped first.
uint32_t code_of(double value, double lo, double hi, uint32_t max) {
  if (!(hi > lo)) return 0;
  if (!(value >= lo)) value = lo;
  if (value > hi) value = hi;
  return static_cast<uint32_t>(std::floor((value - lo) / (hi - lo) * max));
}

double value_of(uint32_t code, double lo, double hi, uint32_t max) {
  return static_cast<double>(code) / max * (hi - lo) + lo;
}

void put(uint8_t* at, uint32_t code, int bytes) {
  for (int k = 0; k < bytes; ++k) at[k] = static_cast<uint8_t>(code >> (8 * k));
}

uint32_t get(const uint8_t* at, int bytes) {
  uint32_t code = 0;
  for (int k = 0; k < bytes; ++k) code |= static_cast<uint32_t>(at[k]) << (8 * k);
  return code;
}

void put_quaternion(uint8_t* at, const double q[4]) {
  for (int k = 0; k < 4; ++k) put(at + 2 * k, code_of(q[k], -1, 1, k16), 2);
}

void get_quaternion(const uint8_t* at, double q[4]) {
  for (int k = 0; k < 4; ++k) q[k] = value_of(get(at + 2 * k, 2), -1, 1, k16);
}

// Truncated and clamped to 0..top; NaN gives 0.
int small_code(double value, int top) {
  if (!(value > 0)) return 0;
  return value >= top ? top : static_cast<int>(value);
}

uint8_t status_code(const StateFields& f) {
  if (f.crash_timer >= 1) {
    long long c = std::min(f.crash_timer, 1 << 20);
    long long fade = std::min<long long>((c * 15 - 15) / 127, 15);
    return static_cast<uint8_t>(kCrashedCode | fade << 4);
  }
  int gear = std::clamp(f.gear, 0, kMaxStatusGear);
  return static_cast<uint8_t>(gear | (f.dab_out ? 8 : 0) | small_code(f.throttle * 15, 15) << 4);
}

void status_read(uint8_t status, StateFields* f) {
  if ((status & 7) == kCrashedCode) {
    f->crash_timer = (status >> 4) * 127 / 15 + 1;
    return;
  }
  f->gear = status & 7;
  f->dab_out = (status & 8) != 0;
  f->throttle = (status >> 4) / 15.0;
}

int signature_bit(const uint8_t signature[32], uint8_t index) {
  return (signature[index / 8] >> (index % 8)) & 1;
}

void normalise(double q[4]) {
  double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(length > 0)) {
    q[0] = 1;
    q[1] = q[2] = q[3] = 0;
    return;
  }
  for (int k = 0; k < 4; ++k) q[k] /= length;
}

// ---- posing ----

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
  normalise(q);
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
  normalise(r);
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

// The code f of the way from a to b, rounded down.
uint32_t code_between(uint32_t a, uint32_t b, float f) {
  return static_cast<uint32_t>(std::floor(a + (static_cast<double>(b) - a) * f));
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

void record_pack(const StateFields& f, const RecordScale& s, const uint8_t signature[32],
                 uint8_t out[kRecordSize]) {
  const double w = s.world_size;
  put(out + kAtX, code_of(f.frame_position[0], 0, w, k24), 3);
  put(out + kAtY, code_of(f.frame_position[1], s.min_height, s.min_height + w, k24), 3);
  put(out + kAtZ, code_of(f.frame_position[2], 0, w, k24), 3);
  put_quaternion(out + kAtFrameQ, f.frame_quaternion);
  out[kAtSteer] = static_cast<uint8_t>(code_of(f.steering_angle, -kPi / 4, kPi / 4, k8));
  out[kAtSwingarm] = static_cast<uint8_t>(code_of(f.swingarm_angle, -s.swingarm_travel, 0, k8) | 1);
  for (int c = 0; c < 3; ++c)
    put(out + kAtRider + 2 * c, code_of(f.rider_offset[c], -kRiderReach, kRiderReach, k16), 2);
  put_quaternion(out + kAtRiderQ, f.rider_quaternion);
  out[kAtFrontWheel] = static_cast<uint8_t>(code_of(f.front_wheel_angle, -kPi, kPi, k8));
  out[kAtRearWheel] = static_cast<uint8_t>(code_of(f.rear_wheel_angle, -kPi, kPi, k8));
  out[kAtStatus] = status_code(f);
  put(out + kAtRpm, code_of(f.rpm, 0, kMaxRpm, k16), 2);
  uint8_t fork = static_cast<uint8_t>(code_of(f.fork_position, -s.fork_travel, 0, k8));
  out[kAtFork] = static_cast<uint8_t>((fork & ~1) | signature_bit(signature, out[kAtRpm]));
}

StateFields record_unpack(const uint8_t in[kRecordSize], const RecordScale& s) {
  StateFields f;
  const double w = s.world_size;
  f.frame_position[0] = value_of(get(in + kAtX, 3), 0, w, k24);
  f.frame_position[1] = value_of(get(in + kAtY, 3), s.min_height, s.min_height + w, k24);
  f.frame_position[2] = value_of(get(in + kAtZ, 3), 0, w, k24);
  get_quaternion(in + kAtFrameQ, f.frame_quaternion);
  f.steering_angle = value_of(in[kAtSteer], -kPi / 4, kPi / 4, k8);
  f.swingarm_angle = value_of(in[kAtSwingarm], -s.swingarm_travel, 0, k8);
  f.fork_position = value_of(in[kAtFork], -s.fork_travel, 0, k8);
  for (int c = 0; c < 3; ++c)
    f.rider_offset[c] = value_of(get(in + kAtRider + 2 * c, 2), -kRiderReach, kRiderReach, k16);
  get_quaternion(in + kAtRiderQ, f.rider_quaternion);
  f.front_wheel_angle = value_of(in[kAtFrontWheel], -kPi, kPi, k8);
  f.rear_wheel_angle = value_of(in[kAtRearWheel], -kPi, kPi, k8);
  status_read(in[kAtStatus], &f);
  f.rpm = value_of(get(in + kAtRpm, 2), 0, kMaxRpm, k16);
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

void record_blend(const uint8_t a[kRecordSize], const uint8_t b[kRecordSize], float f,
                  uint8_t out[kRecordSize]) {
  if (!(f > 0)) {
    std::memcpy(out, a, kRecordSize);
    return;
  }
  if (f >= 1) {
    std::memcpy(out, b, kRecordSize);
    return;
  }
  const uint8_t* nearer = f < 0.5f ? a : b;
  for (int at : {kAtX, kAtY, kAtZ}) put(out + at, code_between(get(a + at, 3), get(b + at, 3), f), 3);
  for (int c = 0; c < 3; ++c) {
    int at = kAtRider + 2 * c;
    put(out + at, code_between(get(a + at, 2), get(b + at, 2), f), 2);
  }
  for (int at : {kAtFrameQ, kAtRiderQ}) {
    double qa[4], qb[4], q[4];
    get_quaternion(a + at, qa);
    get_quaternion(b + at, qb);
    double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    double sign = dot < 0 ? -1 : 1;
    for (int k = 0; k < 4; ++k) q[k] = qa[k] * (1 - f) + sign * qb[k] * f;
    normalise(q);
    put_quaternion(out + at, q);
  }
  out[kAtSteer] = static_cast<uint8_t>(code_between(a[kAtSteer], b[kAtSteer], f));
  out[kAtSwingarm] = static_cast<uint8_t>(code_between(a[kAtSwingarm], b[kAtSwingarm], f) | 1);
  // Codes 0 and 255 are both half a turn: the wheel circle is 255 codes round.
  for (int at : {kAtFrontWheel, kAtRearWheel}) {
    int change = (b[at] - a[at]) % 255;
    if (change > 127) change -= 255;
    if (change < -127) change += 255;
    int code = static_cast<int>(std::floor(a[at] + change * static_cast<double>(f)));
    if (code < 0) code += 255;
    if (code > 255) code -= 255;
    out[at] = static_cast<uint8_t>(code);
  }
  out[kAtStatus] = nearer[kAtStatus];

  // The signature bit belongs to the engine code's low byte, so the blended engine
  // code keeps the nearer record's low byte: the code with that low byte closest
  // to the blend on the nearer record's side (at worst the nearer code itself).
  uint32_t blend = code_between(get(a + kAtRpm, 2), get(b + kAtRpm, 2), f);
  uint32_t near_code = get(nearer + kAtRpm, 2);
  uint32_t lo = std::min(blend, near_code), hi = std::max(blend, near_code);
  uint32_t engine = near_code;
  for (long step = -1; step <= 1; ++step) {
    long candidate = static_cast<long>((blend & ~0xffu) | (near_code & 0xff)) + 256 * step;
    if (candidate < static_cast<long>(lo) || candidate > static_cast<long>(hi)) continue;
    long distance = std::labs(candidate - static_cast<long>(blend));
    if (distance < std::labs(static_cast<long>(engine) - static_cast<long>(blend)))
      engine = static_cast<uint32_t>(candidate);
  }
  put(out + kAtRpm, engine, 2);

  // The fork byte's bit 0 is the nearer record's signature bit; moving by 2 keeps
  // the code between the two records' codes.
  int fork_lo = std::min(a[kAtFork], b[kAtFork]), fork_hi = std::max(a[kAtFork], b[kAtFork]);
  int fork = static_cast<int>(code_between(a[kAtFork], b[kAtFork], f));
  fork = (fork & ~1) | (nearer[kAtFork] & 1);
  if (fork < fork_lo) fork += 2;
  if (fork > fork_hi) fork -= 2;
  out[kAtFork] = static_cast<uint8_t>(fork);
}

int record_signature_bit(const uint8_t record[kRecordSize]) { return record[kAtFork] & 1; }

int record_signature_index(const uint8_t record[kRecordSize]) { return record[kAtRpm]; }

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
