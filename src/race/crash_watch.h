// Why robots fall: a watch kept on each bike through a race that notices the
// step a crash begins and sorts it by what the bike was doing just before -
// touching another bike, in the air, just landed, leaned over, pitched over -
// and by what the rider's fall itself was.
#pragma once

#include <cstdint>

#include "bike/bike.h"

enum CrashClass {
  kClassContact,      // another bike touched it in the last half second
  kClassObject,       // the rider struck an obstacle
  kClassInAir,        // the rider came off in flight (a bad take-off)
  kClassLandingNose,  // within half a second of landing a jump, nose down
  kClassLandingTail,  // the same, tail down or looped
  kClassLanding,      // the same, level: landed too hard or too far
  kClassSlow,         // fell over at walking pace (a stall, a tight turn, a stop)
  kClassLowside,      // on the ground, leaned past what the tyres hold
  kClassPitched,      // on the ground, pitched over (a whoop or a face)
  kClassOther,
  kClassCount
};

// What the bike was doing when the crash began.
struct CrashContext {
  CrashCause cause = kCrashNone;
  bool airborne = false;          // neither wheel touched at the crash
  int air_ticks = 0;              // length of the latest flight (the current one if airborne)
  int ticks_since_landing = 1 << 20;
  int ticks_since_bump = 1 << 20;
  float pitch = 0;                // radians, nose up positive, at the crash
  float roll = 0;                 // radians, leaning left positive, at the crash
  float speed = 0;                // ft/s of the frame at the crash
  // Half a second before the crash, when the fall was starting.
  float pitch_before = 0, roll_before = 0, speed_before = 0;
  float landing_pitch = 0;        // pitch as the latest jump touched down
};

// Follows one bike step by step.
struct CrashWatch {
  static constexpr int kHistory = 64;  // steps of pose kept: half a second
  bool was_crashed = false;
  bool was_airborne = false;
  int flight_start = 0;           // tick the current or latest flight began
  int last_landing = -(1 << 20);  // tick of the latest touchdown after a flight
  int last_flight = 0;            // ticks of the latest finished flight
  float landing_pitch = 0;
  float pitch[kHistory] = {}, roll[kHistory] = {}, speed[kHistory] = {};  // by tick mod kHistory
};

// Call after every step with the race tick. True on the step a crash began, with
// *context filled in.
bool crash_watch_step(CrashWatch* watch, const Bike* bike, int tick, CrashContext* context);

CrashClass crash_classify(const CrashContext& context);
const char* crash_class_name(CrashClass type);
const char* crash_cause_name(CrashCause cause);
