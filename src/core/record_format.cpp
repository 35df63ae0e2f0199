// The state record's format.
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
#include "core/record_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/units.h"

namespace {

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

// The code f of the way from a to b, rounded down.
uint32_t code_between(uint32_t a, uint32_t b, float f) {
  return static_cast<uint32_t>(std::floor(a + (static_cast<double>(b) - a) * f));
}

}  // namespace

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

void quaternion_normalise(double q[4]) { normalise(q); }
