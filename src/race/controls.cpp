// Applying control channels. The clutch lever releases the clutch fully at 7/8
// of its travel and lets it back in no faster than a half-second sweep, which is
// what keeps a keyboard clutch from stalling the bike.

#include "race/controls.h"

#include <algorithm>

#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "core/units.h"

void controls_apply(Bike* bike, const float s[kChannelCount], bool reverse_steering, bool sticky_dab,
                    ControlState* state) {
  set_steer(bike, reverse_steering ? -s[kChannelSteer] : s[kChannelSteer]);
  set_front_brake(bike, s[kChannelFrontBrake]);
  set_rear_brake(bike, s[kChannelRearBrake]);
  set_throttle(bike, s[kChannelThrottle]);
  float dab = s[kChannelDab];
  if (sticky_dab) {
    if (dab >= 0.5f && state->last_dab < 0.5f) state->sit = !state->sit;
    state->last_dab = dab;
    dab = state->sit ? 1.0f : 0.0f;
  }
  set_dab(bike, dab);
  set_back_up(bike, s[kChannelBackUp]);
  set_lean(bike, s[kChannelLean]);
  float target = std::clamp(1 - s[kChannelClutchLever] * 8 / 7, 0.0f, 1.0f);
  float current = bike->inputs[kClutch];
  set_clutch(bike, target > current ? current + 4 * kStepF : target);
  shift(bike, s[kChannelShift] > 0.5f ? 1 : s[kChannelShift] < -0.5f ? -1 : 0);
}
