// Crash classes. A flight counts when it lasted at least kJumpTicks (a jump, not a
// bump skipped over); a landing is blamed for a crash within kLandingTicks of it.
#include "race/crash_watch.h"

#include <ode/ode.h>

#include <cmath>

namespace {

constexpr int kJumpTicks = 32;          // a quarter second in the air
constexpr int kLandingTicks = 64;       // half a second after touching down
constexpr int kBumpTicks = 64;          // a touch from another bike this recent
constexpr float kLowsideRoll = 0.7f;    // radians of lean half a second before
constexpr float kSlowSpeed = 14.7f;     // ft/s (10 mph) half a second before
constexpr float kPitchedOver = 0.6f;    // radians of pitch on the ground
constexpr float kLandingPitch = 0.25f;  // radians nose down or up at a landing crash

bool touches(const WheelContact& contact) { return contact.depth > 0; }

}  // namespace

bool crash_watch_step(CrashWatch* watch, const Bike* bike, int tick, CrashContext* context) {
  bool airborne = !touches(bike->front_contact) && !touches(bike->rear_contact);
  bool crashed = bike_crashed(bike);
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrame]);
  float pitch = pitch_angle(bike->bodies[kFrame]);
  float roll = roll_angle(bike->bodies[kFrame]);
  auto speed = static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  if (!crashed) {
    if (airborne && !watch->was_airborne) watch->flight_start = tick;
    if (!airborne && watch->was_airborne) {
      watch->last_flight = tick - watch->flight_start;
      if (watch->last_flight >= kJumpTicks) {
        watch->last_landing = tick;
        watch->landing_pitch = pitch;
      }
    }
  }
  bool began = crashed && !watch->was_crashed;
  if (began) {
    CrashContext c;
    c.cause = bike->crash_cause;
    c.airborne = watch->was_airborne;
    c.air_ticks = c.airborne ? tick - watch->flight_start : watch->last_flight;
    c.ticks_since_landing = tick - watch->last_landing;
    c.ticks_since_bump = bike->last_bumped >= 0 ? tick - bike->last_bumped : 1 << 20;
    c.pitch = pitch;
    c.roll = roll;
    c.speed = speed;
    // The oldest sample kept: written kHistory steps ago (or zero early in a race).
    int before = tick % CrashWatch::kHistory;
    c.pitch_before = watch->pitch[before];
    c.roll_before = watch->roll[before];
    c.speed_before = watch->speed[before];
    c.landing_pitch = watch->landing_pitch;
    *context = c;
  }
  int now = tick % CrashWatch::kHistory;
  watch->pitch[now] = pitch;
  watch->roll[now] = roll;
  watch->speed[now] = speed;
  watch->was_crashed = crashed;
  watch->was_airborne = airborne;
  return began;
}

CrashClass crash_classify(const CrashContext& c) {
  if (c.cause == kCrashObject) return kClassObject;
  if (c.ticks_since_bump <= kBumpTicks) return kClassContact;
  if (c.airborne && c.air_ticks >= kJumpTicks) return kClassInAir;
  if (c.ticks_since_landing <= kLandingTicks) {
    if (c.landing_pitch < -kLandingPitch) return kClassLandingNose;
    if (c.landing_pitch > kLandingPitch) return kClassLandingTail;
    return kClassLanding;
  }
  if (std::fabs(c.pitch_before) > kPitchedOver || std::fabs(c.pitch) > kPitchedOver) return kClassPitched;
  if (c.speed_before < kSlowSpeed) return kClassSlow;
  if (std::fabs(c.roll_before) > kLowsideRoll || c.cause == kCrashRiderDown) return kClassLowside;
  return kClassOther;
}

const char* crash_class_name(CrashClass type) {
  static const char* const kNames[kClassCount] = {
      "contact", "object", "in_air", "landing_nose", "landing_tail", "landing",
      "slow",    "lowside", "pitched", "other"};
  return type >= 0 && type < kClassCount ? kNames[type] : "?";
}

const char* crash_cause_name(CrashCause cause) {
  switch (cause) {
    case kCrashThrown: return "thrown";
    case kCrashImpact: return "impact";
    case kCrashRiderDown: return "rider_down";
    case kCrashObject: return "object";
    default: return "none";
  }
}
