// The state record: one bike's pose and visible state in 39 bytes, the unit that
// demos store and the multiplayer protocol carries.
#pragma once

#include <cstdint>

#include "core/record_format.h"

struct Bike;

// The scale for a bike on the loaded track.
RecordScale record_scale(const Bike* bike);

// The bike's state now, read from its bodies, joints and drivetrain.
StateFields record_fields(const Bike* bike);

// The bike's record now, carrying this build's signature bit.
void record_encode(const Bike* bike, uint8_t out[kRecordSize]);

// Poses the bike's seven bodies and sets its gear, throttle, foot, crash timer and
// engine speed from a record; collects the record's build-signature bit in
// `build_prints`. `ticks` is the number of steps since the bike's previous state:
// above 0 the bodies get the velocities of the move from it, otherwise they rest.
void record_apply(Bike* bike, const uint8_t record[kRecordSize], int ticks);

// True when a signature bit the bike's records carried differs from this build's
// (its demo or its sender was made by another build).
bool build_prints_differ(const Bike* bike);

// Number of this build's 256 signature bits the bike's records have carried so far.
int build_prints_known(const Bike* bike);
