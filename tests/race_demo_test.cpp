// Demos and the state record: field encodings at their edges, blending, headers,
// seeking, damaged files, and a ridden bike recorded and played back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "bike/setup.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "race/demo.h"
#include "race/state_record.h"
#include "track/digest.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kCentre = 1024;  // the middle of the 2048 ft fixture ground

// A scale like a 2048 ft track whose lowest point is 10 ft up.
constexpr RecordScale kScale = {2048, 10, 0.4, 1.0};

// Signature byte 0 has bit 1 set and bit 0 clear; byte 1 has bit 1 set.
const uint8_t kSignature[32] = {0x02, 0x02};

// Engine rpm whose code (bytes 37-38) is exactly `code`.
double rpm_for_code(int code) { return (code + 0.5) * 32768.0 / 65535.0; }

// Reads little-endian, the byte at `at` lowest, so field(record, 37, 2) gives the 16-bit engine
// code.
uint32_t field(const uint8_t* record, int at, int bytes) {
  uint32_t code = 0;
  for (int k = 0; k < bytes; ++k) code |= static_cast<uint32_t>(record[at + k]) << (8 * k);
  return code;
}

// set changes a default StateFields; at and bytes locate the field in the packed record, and
// expected is its code.
struct PackCase {
  const char* what;
  std::function<void(StateFields&)> set;
  int at, bytes;
  uint32_t expected;
};

// Positions take 24 bits over 0..W, y counted from the lowest height, truncated and clamped, so
// W/2 gives 8388607, not 8388608, and NaN gives 0. Quaternion parts take 16 bits over -1..1,
// steering 8 bits over ±π/4, rider offsets 16 bits over ±16 and wheel angles 8 bits over ±π, each
// clamped at its ends.
TEST(StateRecord, FieldsEncodeAtTheirEdges) {
  const double w = kScale.world_size, y0 = kScale.min_height;
  // Byte 36 holds the gear clamped to 0..6 in bits 0-2, the foot out in bit 3 and throttle times
  // 15, truncated, in bits 4-7: gear 3 at half throttle gives 7.5, kept as 7, so 0x73. A running
  // crash timer sets bits 0-2 to 7, a gear the clamp never yields, and puts its level over the
  // throttle: 1 gives 0x07, 10 gives 0x17, 128 or more 0xF7. Engine speed takes 16 bits over
  // 0..32768 rpm.
  const PackCase cases[] = {
      {"x below 0 clamps", [](StateFields& f) { f.frame_position[0] = -5; }, 0, 3, 0},
      {"x at W", [&](StateFields& f) { f.frame_position[0] = w; }, 0, 3, 16777215},
      {"x past W", [&](StateFields& f) { f.frame_position[0] = w + 100; }, 0, 3, 16777215},
      {"x half way", [&](StateFields& f) { f.frame_position[0] = w / 2; }, 0, 3, 8388607},
      {"y below y0", [&](StateFields& f) { f.frame_position[1] = y0 - 1; }, 3, 3, 0},
      {"y at y0", [&](StateFields& f) { f.frame_position[1] = y0; }, 3, 3, 0},
      {"y at y0 + W", [&](StateFields& f) { f.frame_position[1] = y0 + w; }, 3, 3, 16777215},
      {"y above y0 + W", [&](StateFields& f) { f.frame_position[1] = y0 + w + 1; }, 3, 3, 16777215},
      {"z below 0", [](StateFields& f) { f.frame_position[2] = -0.001; }, 6, 3, 0},
      {"z at W", [&](StateFields& f) { f.frame_position[2] = w; }, 6, 3, 16777215},
      {"frame w = 1", [](StateFields& f) { f.frame_quaternion[0] = 1; }, 9, 2, 65535},
      {"frame x = -1", [](StateFields& f) { f.frame_quaternion[1] = -1; }, 11, 2, 0},
      {"frame y = 0", [](StateFields& f) { f.frame_quaternion[2] = 0; }, 13, 2, 32767},
      {"frame z past 1", [](StateFields& f) { f.frame_quaternion[3] = 1.5; }, 15, 2, 65535},
      {"steer pi/4", [](StateFields& f) { f.steering_angle = kPi / 4; }, 17, 1, 255},
      {"steer -pi/4", [](StateFields& f) { f.steering_angle = -kPi / 4; }, 17, 1, 0},
      {"steer 0", [](StateFields& f) { f.steering_angle = 0; }, 17, 1, 127},
      {"steer past the stop", [](StateFields& f) { f.steering_angle = 1.2; }, 17, 1, 255},
      {"swingarm extended", [](StateFields& f) { f.swingarm_angle = 0; }, 18, 1, 255},
      {"swingarm bottomed: bit 0 still set", [](StateFields& f) { f.swingarm_angle = -0.4; }, 18, 1, 1},
      {"swingarm half: bit 0 set", [](StateFields& f) { f.swingarm_angle = -0.2; }, 18, 1, 127},
      {"swingarm past its travel", [](StateFields& f) { f.swingarm_angle = -2; }, 18, 1, 1},
      {"swingarm past its stop", [](StateFields& f) { f.swingarm_angle = 0.01; }, 18, 1, 255},
      // Byte 37 is 0 here: signature bit 0 of byte 0, which is clear.
      {"fork extended, signature bit 0", [](StateFields& f) { f.fork_position = 0; }, 19, 1, 254},
      {"fork bottomed", [](StateFields& f) { f.fork_position = -1; }, 19, 1, 0},
      {"fork extended, signature bit 1",
       [](StateFields& f) { f.fork_position = 0; f.rpm = rpm_for_code(1); }, 19, 1, 255},
      {"fork bottomed, signature bit 9",
       [](StateFields& f) { f.fork_position = -1; f.rpm = rpm_for_code(9); }, 19, 1, 1},
      {"fork bottomed, signature bit 8",
       [](StateFields& f) { f.fork_position = -1; f.rpm = rpm_for_code(8); }, 19, 1, 0},
      {"rider -16", [](StateFields& f) { f.rider_offset[0] = -16; }, 20, 2, 0},
      {"rider 16", [](StateFields& f) { f.rider_offset[1] = 16; }, 22, 2, 65535},
      {"rider past 16", [](StateFields& f) { f.rider_offset[2] = 40; }, 24, 2, 65535},
      {"rider past -16", [](StateFields& f) { f.rider_offset[2] = -40; }, 24, 2, 0},
      {"rider level", [](StateFields& f) { f.rider_offset[1] = 0; }, 22, 2, 32767},
      {"rider w = -1", [](StateFields& f) { f.rider_quaternion[0] = -1; }, 26, 2, 0},
      {"rider z = 1", [](StateFields& f) { f.rider_quaternion[3] = 1; }, 32, 2, 65535},
      {"front wheel -pi", [](StateFields& f) { f.front_wheel_angle = -kPi; }, 34, 1, 0},
      {"front wheel pi", [](StateFields& f) { f.front_wheel_angle = kPi; }, 34, 1, 255},
      {"rear wheel 0", [](StateFields& f) { f.rear_wheel_angle = 0; }, 35, 1, 127},
      {"gear, full throttle", [](StateFields& f) { f.gear = 3; f.throttle = 1; }, 36, 1, 0xF3},
      {"half throttle truncates", [](StateFields& f) { f.gear = 3; f.throttle = 0.5; }, 36, 1, 0x73},
      {"throttle past 1", [](StateFields& f) { f.throttle = 2; }, 36, 1, 0xF0},
      {"throttle below 0", [](StateFields& f) { f.gear = 1; f.throttle = -1; }, 36, 1, 0x01},
      {"gear past 6", [](StateFields& f) { f.gear = 9; }, 36, 1, 0x06},
      {"gear below 0", [](StateFields& f) { f.gear = -2; }, 36, 1, 0x00},
      {"foot out", [](StateFields& f) { f.gear = 2; f.dab_out = true; }, 36, 1, 0x0A},
      {"crash timer 1", [](StateFields& f) { f.crash_timer = 1; f.gear = 3; f.dab_out = true; }, 36, 1, 0x07},
      {"crash timer 10", [](StateFields& f) { f.crash_timer = 10; }, 36, 1, 0x17},
      {"crash timer 128", [](StateFields& f) { f.crash_timer = 128; f.throttle = 1; }, 36, 1, 0xF7},
      {"crash timer 512", [](StateFields& f) { f.crash_timer = 512; }, 36, 1, 0xF7},
      {"40000 rpm", [](StateFields& f) { f.rpm = 40000; }, 37, 2, 65535},
      {"32768 rpm", [](StateFields& f) { f.rpm = 32768; }, 37, 2, 65535},
      {"16384 rpm", [](StateFields& f) { f.rpm = 16384; }, 37, 2, 32767},
      {"negative rpm", [](StateFields& f) { f.rpm = -300; }, 37, 2, 0},
      {"broken state: NaN x", [](StateFields& f) { f.frame_position[0] = std::nan(""); }, 0, 3, 0},
  };
  // Every case also checks that bit 0 of the swingarm byte is set whatever the angle, so only its
  // upper seven bits carry the swingarm.
  for (const PackCase& c : cases) {
    StateFields f;
    c.set(f);
    uint8_t record[kRecordSize];
    // The fork byte's upper seven bits carry the fork; its bit 0 is the signature bit picked by
    // the engine code's low byte, byte 37.
    record_pack(f, kScale, kSignature, record);
    EXPECT_EQ(field(record, c.at, c.bytes), c.expected) << c.what;
    EXPECT_EQ(record[18] & 1, 1) << c.what;
  }
}

// With a default RecordScale the position and swingarm have no range and both encode as zero, the
// swingarm byte keeping only its forced bit 0.
TEST(StateRecord, NoTrackOrTravelEncodesZero) {
  StateFields f;
  f.frame_position[0] = 50;
  f.swingarm_angle = -0.1;
  uint8_t record[kRecordSize];
  record_pack(f, RecordScale{}, kSignature, record);
  EXPECT_EQ(field(record, 0, 3), 0u);
  EXPECT_EQ(record[18], 1);
}

// Decoding gives back each value within one code step below it.
TEST(StateRecord, DecodingInvertsEveryField) {
  StateFields f;
  f.frame_position[0] = 1234.5678;
  f.frame_position[1] = 77.125;
  f.frame_position[2] = 3.25;
  // The four parts square to 0.64 + 0.04 + 0.25 + 0.07 = 1, a unit quaternion.
  double q[4] = {0.8, -0.2, 0.5, 0.26457513110645906};
  std::copy(q, q + 4, f.frame_quaternion);
  std::copy(q, q + 4, f.rider_quaternion);
  f.steering_angle = -0.3;
  f.swingarm_angle = -0.15;
  f.fork_position = -0.6;
  f.rider_offset[0] = -0.7;
  f.rider_offset[1] = 2.4;
  f.rider_offset[2] = 15.9;
  f.front_wheel_angle = 2.5;
  f.rear_wheel_angle = -1.1;
  f.rpm = 9876;
  uint8_t record[kRecordSize];
  record_pack(f, kScale, kSignature, record);
  // Unpacking uses the same scale that packed the record.
  StateFields g = record_unpack(record, kScale);

  // below / above: how far under and over the sent value the decoded one may lie.
  struct Near { const char* what; double sent, got, below, above; };
  // One 24-bit position step is 2048 / 16777215, about 0.00012 ft.
  const double position_step = kScale.world_size / 16777215;
  // Codes truncate, so most values come back up to one step below; the swingarm may also come back
  // a step above because its forced bit 0 raises the code, and the fork two steps below or one
  // above because its bit 0 is the signature bit.
  const Near checks[] = {
      {"x", f.frame_position[0], g.frame_position[0], position_step, 0},
      {"y", f.frame_position[1], g.frame_position[1], position_step, 0},
      {"z", f.frame_position[2], g.frame_position[2], position_step, 0},
      {"frame q.w", f.frame_quaternion[0], g.frame_quaternion[0], 2.0 / 65535, 0},
      {"frame q.z", f.frame_quaternion[3], g.frame_quaternion[3], 2.0 / 65535, 0},
      {"rider q.x", f.rider_quaternion[1], g.rider_quaternion[1], 2.0 / 65535, 0},
      {"steering", f.steering_angle, g.steering_angle, kPi / 2 / 255, 0},
      {"swingarm (bit 0 forced up)", f.swingarm_angle, g.swingarm_angle, 0.4 / 255, 0.4 / 255},
      {"fork (bit 0 carries the signature)", f.fork_position, g.fork_position, 2.0 / 255, 1.0 / 255},
      {"rider x", f.rider_offset[0], g.rider_offset[0], 32.0 / 65535, 0},
      {"rider y", f.rider_offset[1], g.rider_offset[1], 32.0 / 65535, 0},
      {"rider z", f.rider_offset[2], g.rider_offset[2], 32.0 / 65535, 0},
      {"front wheel", f.front_wheel_angle, g.front_wheel_angle, 2 * kPi / 255, 0},
      {"rear wheel", f.rear_wheel_angle, g.rear_wheel_angle, 2 * kPi / 255, 0},
      {"rpm", f.rpm, g.rpm, 32768.0 / 65535, 0},
  };
  for (const Near& c : checks) {
    // The 1e-9 slack absorbs rounding in the decode arithmetic.
    EXPECT_LE(c.got, c.sent + c.above + 1e-9) << c.what;
    EXPECT_GT(c.got, c.sent - c.below - 1e-9) << c.what;
  }
}

// A crashed record decodes with gear 0, no foot out and no throttle, since the crash code takes
// the whole byte; a throttle of 0.5 comes back as 7/15 after truncation.
TEST(StateRecord, StatusDecodes) {
  struct Case { const char* what; int gear; bool dab; double throttle; int crash;
                int gear_out; bool dab_out; double throttle_out; int crash_out; };
  const Case cases[] = {
      {"riding", 4, true, 1, 0, 4, true, 1, 0},
      {"part throttle", 0, false, 0.5, 0, 0, false, 7.0 / 15, 0},
      {"just crashed", 2, false, 1, 1, 0, false, 0, 1},
      {"crash timer 128", 2, false, 1, 128, 0, false, 0, 128},
      {"crash timer 60", 2, false, 1, 60, 0, false, 0, 60},
  };
  for (const Case& c : cases) {
    StateFields f;
    f.gear = c.gear;
    f.dab_out = c.dab;
    f.throttle = c.throttle;
    f.crash_timer = c.crash;
    uint8_t record[kRecordSize];
    record_pack(f, kScale, kSignature, record);
    StateFields g = record_unpack(record, kScale);
    EXPECT_EQ(g.gear, c.gear_out) << c.what;
    EXPECT_EQ(g.dab_out, c.dab_out) << c.what;
    EXPECT_DOUBLE_EQ(g.throttle, c.throttle_out) << c.what;
    // The crash timer is kept to 16 levels over 1..128, rounded down.
    EXPECT_LE(g.crash_timer, c.crash_out) << c.what;
    // The decoded timer lies at most one level, 127/15 ticks, plus one below what was sent, and a
    // running timer never decodes as zero.
    EXPECT_GT(g.crash_timer, c.crash_out - 127.0 / 15 - 1) << c.what;
    EXPECT_EQ(g.crash_timer > 0, c.crash_out > 0) << c.what;
  }
}

// ---- blending ----

StateFields blend_end(double x, double angle, double steer, double fork, double rpm, double wheel) {
  // Most fields derive from x or angle, so ends built from different arguments differ in each
  // blended field; the frame turns by angle about y and the rider by half of it about x.
  StateFields f;
  f.frame_position[0] = x;
  f.frame_position[1] = 30;
  f.frame_position[2] = 2000 - x;
  f.frame_quaternion[0] = std::cos(angle / 2);
  f.frame_quaternion[2] = std::sin(angle / 2);
  f.rider_quaternion[0] = std::cos(angle / 4);
  f.rider_quaternion[1] = std::sin(angle / 4);
  f.rider_offset[1] = 1 + x / 1000;
  f.steering_angle = steer;
  f.swingarm_angle = -0.05 - steer / 4;
  f.fork_position = fork;
  f.rpm = rpm;
  f.front_wheel_angle = wheel;
  f.rear_wheel_angle = -wheel;
  return f;
}

// Where value lies between a and b as a fraction of the way; equal ends accept only that value,
// given 0.5, and anything else gets -1 so the range check fails.
double between_fraction(double a, double b, double value) {
  if (a == b) return value == a ? 0.5 : -1;
  return (value - a) / (b - a);
}

// The angle between two orientations; the absolute dot makes q and -q the same, and min(1.0, …)
// keeps acos defined when rounding pushes the ratio above 1.
double quaternion_angle(const double a[4], const double b[4]) {
  double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
  double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
  double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3]);
  return 2 * std::acos(std::min(1.0, dot / (la * lb)));
}

// The ends are packed and unpacked first, so the blend is judged against the decoded ends rather
// than the exact inputs.
TEST(StateRecord, BlendLiesBetweenItsRecords) {
  uint8_t a[kRecordSize], b[kRecordSize];
  // Opposite quaternion signs describe nearby orientations; engine low bytes differ.
  StateFields fa = blend_end(400, 0.3, -0.4, -0.1, 3000, 3.0);
  StateFields fb = blend_end(403.7, 0.5, 0.2, -0.7, 11111, -3.0);
  fa.gear = 1;
  fb.gear = 2;
  // Negating every frame part keeps the orientation but flips the sign, so the blend must take the
  // short arc instead of passing near a zero quaternion.
  for (double& q : fb.frame_quaternion) q = -q;
  const uint8_t* signature = build_signature().data();
  record_pack(fa, kScale, signature, a);
  record_pack(fb, kScale, signature, b);
  StateFields da = record_unpack(a, kScale), db = record_unpack(b, kScale);

  uint8_t out[kRecordSize];
  // At 0 and at 1 the blend gives back that end record byte for byte.
  record_blend(a, b, 0, out);
  EXPECT_EQ(std::memcmp(out, a, kRecordSize), 0);
  record_blend(a, b, 1, out);
  EXPECT_EQ(std::memcmp(out, b, kRecordSize), 0);

  for (float f : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f}) {
    SCOPED_TRACE(f);
    record_blend(a, b, f, out);
    StateFields m = record_unpack(out, kScale);
    struct Between { const char* what; double a, b, value; };
    const Between checks[] = {
        {"x", da.frame_position[0], db.frame_position[0], m.frame_position[0]},
        {"z", da.frame_position[2], db.frame_position[2], m.frame_position[2]},
        {"rider y", da.rider_offset[1], db.rider_offset[1], m.rider_offset[1]},
        {"steering", da.steering_angle, db.steering_angle, m.steering_angle},
        {"swingarm", da.swingarm_angle, db.swingarm_angle, m.swingarm_angle},
        {"fork", da.fork_position, db.fork_position, m.fork_position},
        {"rpm", da.rpm, db.rpm, m.rpm},
    };
    for (const Between& c : checks) {
      double t = between_fraction(c.a, c.b, c.value);
      EXPECT_GE(t, 0) << c.what;
      EXPECT_LE(t, 1) << c.what;
    }
    // x is blended linearly, within 0.001 ft of the straight interpolation.
    EXPECT_NEAR(m.frame_position[0], da.frame_position[0] + (db.frame_position[0] - da.frame_position[0]) * f,
                0.001);
    // On the arc from a to b.
    for (auto q : {&StateFields::frame_quaternion, &StateFields::rider_quaternion}) {
      // When m lies on the shortest arc, its angles to the two ends add up to the angle between
      // them.
      double whole = quaternion_angle(da.*q, db.*q);
      EXPECT_NEAR(quaternion_angle(da.*q, m.*q) + quaternion_angle(m.*q, db.*q), whole, 1e-3);
    }
    // The wheels went the short way through half a turn, not back through 0.
    EXPECT_GT(std::fabs(m.front_wheel_angle), 2.9);
    EXPECT_GT(std::fabs(m.rear_wheel_angle), 2.9);
    // The gear is not interpolated; it switches from a's to b's at the half.
    EXPECT_EQ(m.gear, f < 0.5f ? 1 : 2);
    // The signature bit still belongs to the engine code's low byte.
    EXPECT_EQ(record_signature_bit(out), (signature[out[37] / 8] >> (out[37] % 8)) & 1);
    // The swingarm's forced bit 0 survives blending.
    EXPECT_EQ(out[18] & 1, 1);
  }
}

// Blending a record with itself changes no byte outside the two quaternions, at any fraction.
TEST(StateRecord, BlendOfOneRecordWithItselfIsThatRecord) {
  uint8_t a[kRecordSize];
  StateFields f = blend_end(100, 1.0, 0.1, -0.3, 7000, kPi);
  record_pack(f, kScale, build_signature().data(), a);
  for (float t : {0.3f, 0.5f, 0.8f}) {
    uint8_t out[kRecordSize];
    record_blend(a, a, t, out);
    for (int k = 0; k < kRecordSize; ++k) {
      if (k >= 9 && k < 17) continue;  // renormalised quaternions may move a code
      if (k >= 26 && k < 34) continue;
      EXPECT_EQ(out[k], a[k]) << "byte " << k << " at " << t;
    }
  }
}

// ---- headers ----

struct HeaderCase {
  const char* what;
  std::string header;  // the header bytes; records follow in the file
  bool valid;
  // Expected values, compared only for valid headers.
  int version = 0, riders = 0, time_limit = 0, laps = 0, start_tick = 0;
};

// A line of `length` characters plus its line feed.
std::string long_line(int length) { return std::string(length, 'm') + "\n"; }

// A header is "TRvv riders time_limit laps start_tick", the track line, then two lines per rider.
// Laps and start tick may be left off, giving 0 laps and start tick 1792; versions 4 and 5 are
// read; 0 to 160 riders are allowed; a line of kDemoLineLimit - 1 characters fits, one more is
// rejected; a track that climbs out, starts at the root or holds a backslash is rejected.
TEST(DemoHeader, ReadsValidHeadersAndRejectsOthers) {
  const std::string rider = "crf450(2011)|r|b|w|h\n7\n";
  const HeaderCase cases[] = {
      {"complete", "TR05 2 7680 3 1700\nhills\n" + rider + rider, true, 5, 2, 7680, 3, 1700},
      {"no start tick", "TR05 1 0 4\nhills\n" + rider, true, 5, 1, 0, 4, 1792},
      {"no laps", "TR05 1 600\nhills\n" + rider, true, 5, 1, 600, 0, 1792},
      {"version 4", "TR04 1 0 2 100\nhills\n" + rider, true, 4, 1, 0, 2, 100},
      {"no riders", "TR05 0 0 2 100\nhills\n", true, 5, 0, 0, 2, 100},
      {"longest line", "TR05 1 0 2 100\nhills\n" + long_line(kDemoLineLimit - 1) + "7\n", true, 5, 1, 0, 2,
       100},
      {"line too long", "TR05 1 0 2 100\nhills\n" + long_line(kDemoLineLimit) + "7\n", false},
      {"version 6", "TR06 1 0 2 100\nhills\n" + rider, false},
      {"version 3", "TR03 1 0 2 100\nhills\n" + rider, false},
      {"two numbers", "TR05 1\nhills\n" + rider, false},
      {"wrong magic", "XR05 1 0 2 100\nhills\n" + rider, false},
      {"negative rider count", "TR05 -1 0 2 100\nhills\n", false},
      {"rider count past the slots", "TR05 161 0 2 100\nhills\n" + rider, false},
      {"missing rider lines", "TR05 3 0 2 100\nhills\n" + rider, false},
      {"number without line feed", "TR05 1 0 2 100\nhills\ncrf450(2011)|r|b|w|h\n7", false},
      {"empty", "", false},
      {"track climbing out", "TR05 0 0 2 100\n../../elsewhere\n", false},
      {"track absolute", "TR05 0 0 2 100\n/tmp/hills\n", false},
      {"track with a backslash", "TR05 0 0 2 100\n..\\hills\n", false},
      {"binary", std::string("\0\xff\x13TR05\n", 8), false},
  };
  ScratchFolders folders;
  for (const HeaderCase& c : cases) {
    // The records that follow must not count as header.
    std::string tail = c.valid ? std::string(2 * kRecordSize, '\n') : "";
    write_file(folders.home + "case.trdemo", c.header + tail);
    Stream* in = stream_open("@case.trdemo", "rb");
    ASSERT_NE(in, nullptr) << c.what;
    DemoHeader h;
    bool valid = demo_header_read(in, &h);
    stream_close(in);
    EXPECT_EQ(valid, c.valid) << c.what;
    // Fields are compared only when both agree the header is valid; a mismatch has already failed
    // above.
    if (!valid || !c.valid) continue;
    EXPECT_EQ(h.version, c.version) << c.what;
    EXPECT_EQ(static_cast<int>(h.riders.size()), c.riders) << c.what;
    EXPECT_EQ(h.time_limit, c.time_limit) << c.what;
    EXPECT_EQ(h.laps, c.laps) << c.what;
    EXPECT_EQ(h.start_tick, c.start_tick) << c.what;
    EXPECT_EQ(h.track, "hills") << c.what;
    EXPECT_EQ(h.records_start, static_cast<long>(c.header.size())) << c.what;
  }
}

// Each rejected file logs "'name' is not a demo"; searching from the previous log length makes
// each case find its own message.
TEST(DemoHeader, ABadDemoIsReportedByName) {
  ScratchFolders folders;
  LogCapture captured;
  for (const char* content : {"", "TR05 -1 0 2 100\nhills\n", "TR05 0 0 2 100\n../../x\n"}) {
    write_file(folders.home + "bad.trdemo", content);
    size_t logged = captured.text().size();
    EXPECT_FALSE(demo_play_open("@bad.trdemo"));
    EXPECT_NE(captured.text().find("'@bad.trdemo' is not a demo", logged), std::string::npos) << content;
  }
}

// Each rider line splits on '|' into the bike model and four graphics names, and fields that are
// not there come back empty.
TEST(DemoHeader, RiderLinesSplitIntoPooledTexts) {
  ScratchFolders folders;
  write_file(folders.home + "riders.trdemo",
             "TR05 3 0 1 50\nhills\n"
             "crf450(2011)|rider_a|bike_a|wheel_a|helmet_a\n123\n"
             "yz125(2009)|rider_b\n4567\n"
             "crf450(2011)||bike_c|||\n\n");
  ASSERT_TRUE(demo_play_open("@riders.trdemo"));
  const DemoHeader* h = demo_play_header();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->riders.size(), 3u);
  const DemoRider& a = h->riders[0];
  EXPECT_STREQ(a.bike_model, "crf450(2011)");
  EXPECT_STREQ(a.rider_graphics, "rider_a");
  EXPECT_STREQ(a.bike_graphics, "bike_a");
  EXPECT_STREQ(a.wheel_graphics, "wheel_a");
  EXPECT_STREQ(a.helmet_graphics, "helmet_a");
  EXPECT_STREQ(a.number, "123");
  const DemoRider& b = h->riders[1];
  EXPECT_STREQ(b.rider_graphics, "rider_b");
  EXPECT_STREQ(b.bike_graphics, "");
  EXPECT_STREQ(b.helmet_graphics, "");
  EXPECT_STREQ(b.number, "456");  // only three characters count
  const DemoRider& c = h->riders[2];
  EXPECT_STREQ(c.rider_graphics, "");
  EXPECT_STREQ(c.bike_graphics, "bike_c");
  EXPECT_STREQ(c.helmet_graphics, "|");  // the last field keeps the rest of the line
  EXPECT_STREQ(c.number, "");
  EXPECT_EQ(a.bike_model, c.bike_model);  // one shared copy
  demo_reset();
}

// Empty graphics names are written as empty fields between bars; with no records yet,
// records_start equals the file's size.
TEST(DemoHeader, WrittenHeaderReadsBack) {
  ScratchFolders folders;
  DemoRider riders[2];
  riders[0] = {"crf450(2011)", "r1", "b1", "w1", "h1", "12"};
  riders[1] = {"yz125(2009)", "", "", "", "", "7"};
  ASSERT_TRUE(demo_record_start(kDefaultDemo, "hills", 7680, 3, 1700, riders));
  demo_record_close();
  std::string bytes = read_file(folders.home + "demos/default.trdemo");
  EXPECT_EQ(bytes, "TR05 2 7680 3 1700\nhills\ncrf450(2011)|r1|b1|w1|h1\n12\nyz125(2009)||||\n7\n");
  ASSERT_TRUE(demo_play_open(kDefaultDemo));
  EXPECT_STREQ(demo_play_header()->riders[1].bike_model, "yz125(2009)");
  EXPECT_EQ(demo_play_header()->records_start, static_cast<long>(bytes.size()));
  demo_reset();
}

// ---- seek arithmetic ----

TEST(DemoSeek, TargetTick) {
  struct Case { int tick; float seconds; int target; };
  // The target is the tick plus seconds × 128 truncated toward zero, less 2, never below 0: 1000 -
  // 128 - 2 = 870, 500 - 64 - 2 = 434, and 0.004 s is 0.512 ticks, which truncate to none either
  // way.
  const Case cases[] = {
      {100, -1, 0},      // 100 - 128 - 2 is raised to 0
      {130, -1, 0},
      {131, -1, 1},
      {1000, -1, 870},
      {1000, 1, 1126},
      {0, 1, 126},
      {2, 0, 0},
      {500, -0.5f, 434},
      {500, 0.004f, 498},   // 0.512 steps truncate to none
      {500, -0.004f, 498},  // toward zero, not down
  };
  for (const Case& c : cases)
    EXPECT_EQ(demo_seek_target(c.tick, c.seconds), c.target) << c.tick << " " << c.seconds;
}

// A tick's records start at the records start plus tick × riders × record size, records being 39
// bytes in version 5 and 26 in version 4; the last case, 6.24 billion bytes on, needs more than 32
// bits.
TEST(DemoSeek, RecordPosition) {
  EXPECT_EQ(demo_seek_position(100, 0, 3, kRecordSize), 100);
  EXPECT_EQ(demo_seek_position(100, 870, 3, kRecordSize), 100 + 870 * 3 * 39);
  EXPECT_EQ(demo_seek_position(57, 10, 2, demo_record_size(4)), 57 + 10 * 2 * 26);
  EXPECT_EQ(demo_seek_position(57, 1000000, 160, kRecordSize), 57 + 1000000L * 160 * 39);
  EXPECT_EQ(demo_record_size(5), 39);
  EXPECT_EQ(demo_record_size(4), 26);
}

// ---- with bikes on a fixture ground ----

float flat(float, float) { return 20; }

// Each test uses bikes on a fixture ground of height 20; bikes collects every bike made so that
// TearDown destroys them after demo_reset.
struct DemoTest : ::testing::Test {
  ScratchFolders folders;
  std::vector<Bike*> bikes;
  int tick = 0;

  void SetUp() override {
    // Bikes take their art and shapes from the generated data; the ground is ours.
    use_generated_data();
    world_create();
    write_fixture_track(folders.home + "fixture/", 8, 4.0f, flat);
    files_reset();
    ASSERT_TRUE(terrain_load(&terrain(), "@fixture", kMethodCopy));
  }
  void TearDown() override {
    demo_reset();
    for (Bike* bike : bikes) bike_destroy(bike);
    terrain_free(&terrain());
  }
  // Each bike takes its index in bikes as its slot and the settings' setup before it is placed.
  Bike* add_bike(float x, float z, float heading) {
    Bike* bike = bike_create("crf450(2011)", static_cast<int>(bikes.size()), "7", "", "", "", "");
    bike_setup_apply(bike, settings().setup);
    bike_place(bike, x, z, heading);
    bikes.push_back(bike);
    return bike;
  }
  // A passive bike, as playback makes them.
  Bike* add_playback_bike() {
    Bike* bike = add_bike(10, 10, 0);
    bike_disable(bike);
    return bike;
  }
  // 128 steps a second; controls runs before each step and after after it, and the shared tick
  // goes up by one per step.
  void ride(Bike* bike, float seconds, const std::function<void()>& controls, const std::function<void()>& after) {
    for (int n = 0; n < static_cast<int>(seconds * 128); ++n) {
      controls();
      bikes_step(&bike, 1, ++tick, 0);
      after();
    }
  }
  // x of rider r at tick t in the synthetic demos.
  static double synthetic_x(int t, int r) { return 100 + 0.5 * t + 1000 * r; }
  // A demo of `riders` riders over `ticks` ticks whose riders move along x.
  std::string synthetic_demo(const Bike* like, int riders, int ticks) {
    // Time limit 0, one lap, start tick 0; rider lines have a model and empty graphics fields,
    // numbered by rider index. Records go tick by tick, each tick holding every rider's record in
    // rider order.
    std::string bytes = "TR05 " + std::to_string(riders) + " 0 1 0\nfixture\n";
    for (int r = 0; r < riders; ++r) bytes += "crf450(2011)|||\n" + std::to_string(r) + "\n";
    for (int t = 0; t < ticks; ++t)
      for (int r = 0; r < riders; ++r) {
        StateFields f;
        f.frame_position[0] = synthetic_x(t, r);
        f.frame_position[1] = 25;
        f.frame_position[2] = 500;
        f.rider_offset[1] = 1.5;
        f.gear = 2;
        uint8_t record[kRecordSize];
        // Packing with the like bike's scale makes these records decode to the same positions on
        // the loaded ground.
        record_pack(f, record_scale(like), build_signature().data(), record);
        bytes.append(reinterpret_cast<const char*>(record), kRecordSize);
      }
    return bytes;
  }
};

// Position of one body, the frame unless another is named.
const dReal* position(const Bike* bike, int body = kFrame) { return dBodyGetPosition(bike->bodies[body]); }

double wrapped_difference(double a, double b) {
  double d = std::fmod(a - b, 2 * kPi);
  if (d > kPi) d -= 2 * kPi;
  if (d < -kPi) d += 2 * kPi;
  return d;
}

// 9.549296585513721 is 60 / (2π), so dividing rpm by it sets an engine speed whose code's low byte
// is code. Stepping by 7 tries 37 codes, 0 to 252.
TEST_F(DemoTest, EncodedBikeCarriesTheBuildSignature) {
  Bike* bike = add_bike(kCentre, kCentre, 0);
  const auto& signature = build_signature();
  bool seen[2] = {false, false};
  for (int code = 0; code < 256; code += 7) {
    bike->engine_speed = static_cast<float>(rpm_for_code(code) / 9.549296585513721);
    uint8_t record[kRecordSize];
    record_encode(bike, record);
    ASSERT_EQ(record[37], code);
    // The expected bit is bit code % 8 of signature byte code / 8.
    int bit = (signature[code / 8] >> (code % 8)) & 1;
    EXPECT_EQ(record[19] & 1, bit) << code;
    seen[bit] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);  // both bit values were exercised
}

// The receiver learns one signature bit per engine code it sees; after all 256 codes it knows them
// all, and since every one came from this build, none differs.
TEST_F(DemoTest, AppliedRecordsCollectTheSendersSignature) {
  Bike* sender = add_bike(kCentre, kCentre, 0);
  Bike* receiver = add_playback_bike();
  for (int code = 0; code < 256; ++code) {
    sender->engine_speed = static_cast<float>(rpm_for_code(code) / 9.549296585513721);
    uint8_t record[kRecordSize];
    record_encode(sender, record);
    record_apply(receiver, record, 1);
  }
  EXPECT_EQ(build_prints_known(receiver), 256);
  EXPECT_FALSE(build_prints_differ(receiver));

  // One record of another build flips a bit.
  uint8_t record[kRecordSize];
  record_encode(sender, record);
  // Flipping bit 0 of the fork byte gives a bit that disagrees with the one already learned for
  // that code.
  record[19] ^= 1;
  record_apply(receiver, record, 1);
  EXPECT_TRUE(build_prints_differ(receiver));
}

// A bike ridden through a turn, encoded and applied to a second bike: all seven
// bodies and every joint come back.
TEST_F(DemoTest, AppliedRecordPosesEveryBodyAndJoint) {
  Bike* rider = add_bike(kCentre, 1950, 0);
  // One second with no input before the turns begin.
  ride(rider, 1, [] {}, [] {});
  ride(rider, 3, [&] {
    set_clutch(rider, 1);
    set_throttle(rider, 0.7f);
    // The steer flips sign every 128 ticks, a second each way.
    set_steer(rider, tick % 256 < 128 ? 0.4f : -0.4f);
  }, [] {});
  ASSERT_FALSE(bike_crashed(rider));
  Bike* copy = add_playback_bike();
  uint8_t record[kRecordSize];
  record_encode(rider, record);
  record_apply(copy, record, 0);

  for (int k = 0; k < kBodyCount; ++k)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(position(copy, k)[c], position(rider, k)[c], 0.015) << "body " << k << " axis " << c;
  // Each joint must come back within one code step of its field; the wrapped difference lets the
  // wheels pass across ±π.
  struct Joint { const char* what; double sent, got, step; };
  const Joint joints[] = {
      {"steering", dJointGetHingeAngle(rider->joints[kSteeringHead]),
       dJointGetHingeAngle(copy->joints[kSteeringHead]), kPi / 2 / 255},
      {"swingarm", dJointGetHingeAngle(rider->joints[kSwingarmPivot]),
       dJointGetHingeAngle(copy->joints[kSwingarmPivot]), 2 * rider->model.swingarm_travel / 255},
      {"fork", dJointGetSliderPosition(rider->joints[kForkSlide]),
       dJointGetSliderPosition(copy->joints[kForkSlide]), 2 * rider->model.fork_travel / 255},
      {"front wheel", dJointGetHingeAngle(rider->joints[kFrontAxle]),
       dJointGetHingeAngle(copy->joints[kFrontAxle]), 2 * kPi / 255},
      {"rear wheel", dJointGetHingeAngle(rider->joints[kRearAxle]),
       dJointGetHingeAngle(copy->joints[kRearAxle]), 2 * kPi / 255},
  };
  for (const Joint& j : joints) EXPECT_LT(std::fabs(wrapped_difference(j.got, j.sent)), j.step + 1e-6) << j.what;
  EXPECT_EQ(copy->gear, rider->gear);
  // Throttle is kept in fifteenths, so one fifteenth is the tolerance.
  EXPECT_NEAR(copy->inputs[kThrottle], rider->inputs[kThrottle], 1.0 / 15);
  EXPECT_NEAR(rpm(copy), rpm(rider), 1);
  EXPECT_FALSE(bike_crashed(copy));
  // Posed at rest: no velocity from a previous state.
  EXPECT_EQ(frame_speed(copy), 0);
}

// A timer of 128 encodes as 0xF7 and crashes the copy; a later record with no timer clears the
// crash and brings the gear across.
TEST_F(DemoTest, CrashedRecordCrashesThePlaybackBike) {
  Bike* rider = add_bike(kCentre, kCentre, 0);
  Bike* copy = add_playback_bike();
  rider->crash_timer = 128;
  uint8_t record[kRecordSize];
  record_encode(rider, record);
  EXPECT_EQ(record[36], 0xF7);
  record_apply(copy, record, 1);
  EXPECT_TRUE(bike_crashed(copy));
  rider->crash_timer = 0;
  rider->gear = 3;
  record_encode(rider, record);
  record_apply(copy, record, 1);
  EXPECT_FALSE(bike_crashed(copy));
  EXPECT_EQ(copy->gear, 3);
}

// The usage test: ride, record, play back into a passive bike.
TEST_F(DemoTest, RecordedRidePlaysBackTickForTick) {
  Bike* rider = add_bike(kCentre, 1950, 0);
  ride(rider, 1, [] {}, [] {});
  DemoRider texts = {"crf450(2011)", "r", "b", "w", "h", "7"};
  ASSERT_TRUE(demo_record_start(kDefaultDemo, "fixture", 0, 3, 1700, {&texts, 1}));
  ASSERT_TRUE(demo_recording());

  struct Frame { double frame[3], rider[3], velocity[3], steer; };
  std::vector<Frame> frames;
  // keep notes the bike's state and then records a tick, so frames[t] is the state whose records
  // are tick t.
  auto keep = [&] {
    Frame f;
    for (int c = 0; c < 3; ++c) {
      f.frame[c] = position(rider)[c];
      f.rider[c] = position(rider, kRider)[c];
      f.velocity[c] = dBodyGetLinearVel(rider->bodies[kFrame])[c];
    }
    f.steer = dJointGetHingeAngle(rider->joints[kSteeringHead]);
    frames.push_back(f);
    demo_record_tick({&rider, 1});
  };
  keep();  // the set-up's records
  ride(rider, 4, [&] {
    set_clutch(rider, 1);
    set_throttle(rider, 0.8f);
    set_steer(rider, tick % 192 < 96 ? 0.3f : -0.3f);
  }, keep);
  demo_record_close();
  EXPECT_FALSE(demo_recording());

  Bike* ghost = add_playback_bike();
  ASSERT_TRUE(demo_play_open(kDefaultDemo));
  EXPECT_EQ(demo_play_header()->track, "fixture");
  EXPECT_EQ(demo_play_header()->laps, 3);
  // Positions come back up to one 24-bit step below, since codes truncate; the rider body adds its
  // 16-bit offset step.
  const double step = terrain().world_size / 16777215;
  const double rider_step = 32.0 / 65535 + step;
  for (size_t t = 0; t < frames.size(); ++t) {
    SCOPED_TRACE(t);
    // Each play tick applies the next recorded tick's records to the ghost.
    demo_play_tick({&ghost, 1});
    ASSERT_TRUE(demo_state_valid(ghost->slot));
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(position(ghost)[c], frames[t].frame[c] + 1e-9);
      EXPECT_GT(position(ghost)[c], frames[t].frame[c] - step);
      EXPECT_NEAR(position(ghost, kRider)[c], frames[t].rider[c], rider_step);
      // The move from the previous record gives the velocity, to within two
      // position steps per step.
      if (t > 0) {
        EXPECT_NEAR(dBodyGetLinearVel(ghost->bodies[kFrame])[c], frames[t].velocity[c], 0.05);
      }
    }
    EXPECT_NEAR(dJointGetHingeAngle(ghost->joints[kSteeringHead]), frames[t].steer, kPi / 2 / 255);
  }
  // Past the last record the ghost stops where it is and is not drawn.
  double last_x = position(ghost)[0];
  demo_play_tick({&ghost, 1});
  EXPECT_FALSE(demo_state_valid(ghost->slot));
  EXPECT_EQ(position(ghost)[0], last_x);
}

// Whatever count each call is given, the file ends up with exactly three ticks of two records, two
// being the rider count in the header.
TEST_F(DemoTest, RecordingTicksKeepTheRiderCount) {
  Bike* a = add_bike(kCentre, kCentre, 0);
  DemoRider texts[2] = {{"crf450(2011)", "", "", "", "", "1"}, {"crf450(2011)", "", "", "", "", "2"}};
  ASSERT_TRUE(demo_record_start(kDefaultDemo, "fixture", 0, 1, 0, texts));
  demo_record_tick({&a, 1});                    // one bike short
  Bike* three[3] = {a, a, a};
  demo_record_tick(three);                      // one too many
  uint8_t ready[1][kRecordSize] = {};
  demo_record_write(ready, 1);                  // from a history
  demo_record_close();
  std::string bytes = read_file(folders.home + "demos/default.trdemo");
  const size_t header = std::string("TR05 2 0 1 0\nfixture\ncrf450(2011)||||\n1\ncrf450(2011)||||\n2\n").size();
  EXPECT_EQ(bytes.size(), header + 3 * 2 * kRecordSize);
}

// demo_record_set_name renames the file on close; the next recording, given no name, goes back to
// the default name. The named file holds one more record, its one recorded tick.
TEST_F(DemoTest, NamedRecordingTakesItsNameOnClose) {
  Bike* a = add_bike(kCentre, kCentre, 0);
  DemoRider texts = {"crf450(2011)", "", "", "", "", "1"};
  ASSERT_TRUE(demo_record_start(kDefaultDemo, "fixture", 0, 1, 0, {&texts, 1}));
  demo_record_tick({&a, 1});
  demo_record_set_name("race1.trdemo");
  demo_record_close();
  EXPECT_TRUE(file_exists(folders.home + "demos/race1.trdemo"));
  EXPECT_FALSE(file_exists(folders.home + "demos/default.trdemo"));

  // The name is used once.
  ASSERT_TRUE(demo_record_start(kDefaultDemo, "fixture", 0, 1, 0, {&texts, 1}));
  demo_record_close();
  EXPECT_TRUE(file_exists(folders.home + "demos/default.trdemo"));
  EXPECT_EQ(read_file(folders.home + "demos/race1.trdemo").size(),
            read_file(folders.home + "demos/default.trdemo").size() + kRecordSize);
}

// With three riders per tick and one ghost, the records of riders 1 and 2 are still read each
// tick, so the ghost stays on rider 0's path.
TEST_F(DemoTest, ExtraDemoRidersAreConsumedEachTick) {
  Bike* like = add_bike(kCentre, kCentre, 0);
  write_file(folders.home + "three.trdemo", synthetic_demo(like, 3, 20));
  Bike* ghost = add_playback_bike();
  ASSERT_TRUE(demo_play_open("@three.trdemo"));
  for (int t = 0; t < 20; ++t) {
    demo_play_tick({&ghost, 1});
    ASSERT_TRUE(demo_state_valid(ghost->slot));
    EXPECT_NEAR(position(ghost)[0], synthetic_x(t, 0), 0.001) << t;
  }
}

// With one rider and two ghosts, the second ghost's state stays invalid on every tick.
TEST_F(DemoTest, MorePlaybackBikesThanRidersLeaveTheRestInvalid) {
  Bike* like = add_bike(kCentre, kCentre, 0);
  write_file(folders.home + "one.trdemo", synthetic_demo(like, 1, 5));
  Bike* ghosts[2] = {add_playback_bike(), add_playback_bike()};
  ASSERT_TRUE(demo_play_open("@one.trdemo"));
  for (int t = 0; t < 5; ++t) {
    demo_play_tick(ghosts);
    EXPECT_NEAR(position(ghosts[0])[0], synthetic_x(t, 0), 0.001) << t;
    EXPECT_TRUE(demo_state_valid(ghosts[0]->slot));
    EXPECT_FALSE(demo_state_valid(ghosts[1]->slot));
  }
}

// demo_play_from poses the bikes at any tick's records, backward or forward, and returns false
// when no demo plays; at or past the end the state is invalid, and jumping back from there works
// again.
TEST_F(DemoTest, PlayFromStandsTheBikesAtATicksRecords) {
  Bike* like = add_bike(kCentre, kCentre, 0);
  write_file(folders.home + "two.trdemo", synthetic_demo(like, 2, 300));
  Bike* ghost = add_playback_bike();
  EXPECT_FALSE(demo_play_from(100, {&ghost, 1}));  // no demo plays
  ASSERT_TRUE(demo_play_open("@two.trdemo"));
  for (int t = 0; t <= 100; ++t) demo_play_tick({&ghost, 1});

  struct Case { const char* what; int tick; bool valid; };
  const Case cases[] = {
      {"two ticks in (a rewind by a second at tick 100)", 2, true},
      {"a second in", 128, true},
      {"back to tick 72", 72, true},
      {"the first tick", 0, true},
      {"the last tick", 299, true},
      {"one past the last", 300, false},
      {"far past the end: nothing to read", 378, false},
      {"back from past the end", 250, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(demo_play_from(c.tick, {&ghost, 1})) << c.what;
    EXPECT_EQ(demo_state_valid(ghost->slot), c.valid) << c.what;
    if (!c.valid) continue;
    EXPECT_NEAR(position(ghost)[0], synthetic_x(c.tick, 0), 0.001) << c.what;
    // The record before gives the velocity of one record's move: 0.5 ft per step
    // (none at the first tick, which has no record before it).
    EXPECT_NEAR(dBodyGetLinearVel(ghost->bodies[kFrame])[0], c.tick > 0 ? 0.5 * 128 : 0, 0.1) << c.what;
    // After a jump, play goes on from the tick after it.
    demo_play_tick({&ghost, 1});
    if (c.tick + 1 < 300) {
      EXPECT_NEAR(position(ghost)[0], synthetic_x(c.tick + 1, 0), 0.001) << c.what;
    }
  }
}

// Every prefix of a demo: the header is valid only once whole, and each rider's
// state is valid exactly for the records that are there in full.
TEST_F(DemoTest, TruncatedDemosPlayWhatIsThere) {
  Bike* like = add_bike(kCentre, kCentre, 0);
  const std::string whole = synthetic_demo(like, 2, 3);
  // The header length is what remains once 3 ticks of 2 records are taken off.
  const size_t header = whole.size() - 3 * 2 * kRecordSize;
  Bike* ghosts[2] = {add_playback_bike(), add_playback_bike()};
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    write_file(folders.home + "cut.trdemo", whole.substr(0, length));
    files_reset();
    bool opened = demo_play_open("@cut.trdemo");
    ASSERT_EQ(opened, length >= header);
    if (!opened) continue;
    // t reaches 3, one tick past the records, where no rider is valid at any length.
    for (int t = 0; t < 4; ++t)
      for (int r = 0; r < 2; ++r) {
        // One play tick serves both ghosts; the inner loop then checks each rider in turn.
        if (r == 0) demo_play_tick(ghosts);
        // Rider r's record at tick t is record 2t + r after the header, so it counts only once the
        // cut keeps its last byte; one byte short, that rider is invalid.
        bool there = length >= header + (2 * t + r + 1) * kRecordSize;
        EXPECT_EQ(demo_state_valid(ghosts[r]->slot), there) << t << " " << r;
        if (there) {
          EXPECT_NEAR(position(ghosts[r])[0], synthetic_x(t, r), 0.001);
        }
      }
    demo_play_close();
  }
}

TEST_F(DemoTest, Version4RecordsAreSkippedNotApplied) {
  // A version 4 header with one rider, then three records of the shorter version 4 size, every
  // byte 0x55.
  std::string demo = "TR04 1 0 1 0\nfixture\ncrf450(2011)\n1\n" + std::string(3 * kRecordSizeV4, '\x55');
  write_file(folders.home + "old.trdemo", demo);
  Bike* ghost = add_playback_bike();
  double x = position(ghost)[0];
  ASSERT_TRUE(demo_play_open("@old.trdemo"));
  for (int t = 0; t < 4; ++t) {
    demo_play_tick({&ghost, 1});
    EXPECT_FALSE(demo_state_valid(ghost->slot));
  }
  // No record was applied, so the ghost has not moved.
  EXPECT_EQ(position(ghost)[0], x);
}

TEST_F(DemoTest, GarbageFilesAreRejectedOrPlayedSafely) {
  Bike* ghost = add_playback_bike();
  std::string noise;
  // A fixed linear congruential sequence gives the same noise on every run; each char takes bits
  // 16 to 23 of the seed.
  uint32_t seed = 12345;
  for (int k = 0; k < 5000; ++k) {
    seed = seed * 1103515245 + 12345;
    noise += static_cast<char>(seed >> 16);
  }
  // Each file must be rejected at open or play 200 ticks without failing: pure noise, noise after
  // the first line, too few rider lines for 160 riders, noise as records after a valid header, and
  // numbers past the range of int.
  const std::string cases[] = {
      noise,
      "TR05 1 0 1 0\n" + noise,                        // a track line, then whatever
      "TR05 160 0 1 0\nfixture\n" + noise,             // too few rider lines
      "TR05 1 0 1 0\nfixture\nm|||\n1\n" + noise,      // noise as records
      "TR05 2147483647 99999999999 0 0\nfixture\n",
  };
  for (const std::string& bytes : cases) {
    write_file(folders.home + "noise.trdemo", bytes);
    files_reset();
    // Only a file that opens is ticked; close runs either way.
    if (demo_play_open("@noise.trdemo"))
      for (int t = 0; t < 200; ++t) demo_play_tick({&ghost, 1});
    demo_play_close();
  }
  // A missing file does not open, and nothing is left playing afterwards.
  EXPECT_FALSE(demo_play_open("@missing.trdemo"));
  EXPECT_FALSE(demo_playing());
}

}  // namespace
