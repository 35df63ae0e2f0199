// The state record: one bike's pose and visible state in 39 bytes, the unit that
// demos store and the multiplayer protocol carries.
#pragma once

#include <cstdint>

struct Bike;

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

// The scale for a bike on the loaded track.
RecordScale record_scale(const Bike* bike);

// The bike's state now, read from its bodies, joints and drivetrain.
StateFields record_fields(const Bike* bike);

// Encodes values into a record; `signature` is the 32-byte build signature whose
// bit chosen by byte 37 replaces bit 0 of byte 19.
void record_pack(const StateFields& fields, const RecordScale& scale, const uint8_t signature[32],
                 uint8_t out[kRecordSize]);

// Decodes a record: every field as code / (2^bits - 1) x range + low end.
StateFields record_unpack(const uint8_t record[kRecordSize], const RecordScale& scale);

// The bike's record now, carrying this build's signature bit.
void record_encode(const Bike* bike, uint8_t out[kRecordSize]);

// Poses the bike's seven bodies and sets its gear, throttle, foot, crash timer and
// engine speed from a record; collects the record's build-signature bit in
// `build_prints`. `ticks` is the number of steps since the bike's previous state:
// above 0 the bodies get the velocities of the move from it, otherwise they rest.
void record_apply(Bike* bike, const uint8_t record[kRecordSize], int ticks);

// The record a fraction f (0..1) of the way from a to b: positions, joint angles
// and engine speed between the two, orientations along the shorter arc, wheel
// angles the shorter way round, status from the nearer record. f <= 0 gives a,
// f >= 1 gives b.
void record_blend(const uint8_t a[kRecordSize], const uint8_t b[kRecordSize], float f,
                  uint8_t out[kRecordSize]);

// The build-signature bit a record carries and the signature bit number it stands for.
int record_signature_bit(const uint8_t record[kRecordSize]);
int record_signature_index(const uint8_t record[kRecordSize]);

// True when a signature bit the bike's records carried differs from this build's
// (its demo or its sender was made by another build).
bool build_prints_differ(const Bike* bike);

// Number of this build's 256 signature bits the bike's records have carried so far.
int build_prints_known(const Bike* bike);
