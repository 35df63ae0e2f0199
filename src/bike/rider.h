// The rider: posture springs, foot-down and pivot turns, backing up, crashes and
// the recovery pull back onto the bike; and the rider's pose for the feet.
#pragma once

#include <cstdint>

struct Bike;
enum CrashCause : uint8_t;

// The rider work of one bike update. `tick` is the race tick, `start_tick` the gate drop.
void rider_update(Bike* bike, int tick, int start_tick);

// Starts a crash: the rider comes off the mount and the crash timer runs.
void crash_start(Bike* bike, CrashCause cause);

// Setup: the four rider springs from menu values 0..100, max dab speed from mph.
void set_rider_springs(Bike* bike, float vertical_spring, float vertical_damping,
                       float forward_spring, float forward_damping);
void set_max_dab_speed(Bike* bike, float mph);
void set_auto_dab(Bike* bike, int on);

// Foot down, after the drivetrain: the foot comes out at low speed, pivots a stopped
// bike toward its line and pushes a leaning bike back up.
void rider_foot_down(Bike* bike);

// Closes the rider's part of a bike update: the foot draws in, crashed feet fly, the
// rider's velocity is recorded and the dab and brakes the rider module set for this
// update only are put back.
void rider_update_end(Bike* bike, int tick);

// Race control's word on the pivot turn: false when the bike's race ends now or there
// is nowhere to turn to; otherwise true with the world point to turn toward.
using PivotTarget = bool (*)(const Bike* bike, float target[3]);
// Registers race control's pivot answer; nullptr (the start) means no pivot turns.
void rider_set_pivot_target(PivotTarget target);
