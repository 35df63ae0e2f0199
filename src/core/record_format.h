// The state record's format: one bike's pose and visible state in 39 bytes, the
// unit that demos store and the multiplayer protocol carries, as plain values
// and codes (race/state_record reads and poses bikes with it).
#pragma once

#include <cstdint>

constexpr int kRecordSize = 39;    // bytes of a version 5 record
constexpr int kRecordSizeV4 = 26;  // bytes of a version 4 record (only skipped)

// One record's content as values: feet, radians, rpm, steps.
struct StateFields {
  double frame_position[3] = {};
  double frame_quaternion[4] = {1, 0, 0, 0};  // w, x, y, z
  double steering_angle = 0;                  // steering head hinge, radians
  double swingarm_angle = 0;                  // swingarm pivot hinge, -travel..0 radians
  double fork_position = 0;                   // fork slider, -travel..0 feet
  double rider_offset[3] = {};                // rider body minus frame body, feet
  double rider_quaternion[4] = {1, 0, 0, 0};
  double front_wheel_angle = 0;               // front axle hinge, radians
  double rear_wheel_angle = 0;                // rear axle hinge, radians
  int gear = 0;                               // gear index
  bool dab_out = false;                       // the foot is out
  double throttle = 0;                        // 0..1
  int crash_timer = 0;                        // 0 riding, else steps (Bike::crash_timer)
  double rpm = 0;                             // engine speed, revolutions per minute
};

// The ranges a record is scaled to: the track's width and lowest height and the
// bike model's suspension travels.
struct RecordScale {
  double world_size = 0;       // W, feet; positions span 0..W (y: y0..y0 + W)
  double min_height = 0;       // y0, feet
  double swingarm_travel = 0;  // radians
  double fork_travel = 0;      // feet
};

// Encodes values into a record; `signature` is the 32-byte build signature whose
// bit chosen by byte 37 replaces bit 0 of byte 19.
void record_pack(const StateFields& fields, const RecordScale& scale, const uint8_t signature[32],
                 uint8_t out[kRecordSize]);

// Decodes a record: every field as code / (2^bits - 1) x range + low end.
StateFields record_unpack(const uint8_t record[kRecordSize], const RecordScale& scale);

// The record a fraction f (0..1) of the way from a to b: positions, joint angles
// and engine speed between the two, orientations along the shorter arc, wheel
// angles the shorter way round, status from the nearer record. f <= 0 gives a,
// f >= 1 gives b.
void record_blend(const uint8_t a[kRecordSize], const uint8_t b[kRecordSize], float f,
                  uint8_t out[kRecordSize]);

// The build-signature bit a record carries and the signature bit number it stands for.
int record_signature_bit(const uint8_t record[kRecordSize]);
int record_signature_index(const uint8_t record[kRecordSize]);

// Scales a quaternion (w, x, y, z) to unit length; a zero or broken one becomes
// the identity.
void quaternion_normalise(double q[4]);
