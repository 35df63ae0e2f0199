// Control channels: the nine per-step channel sums a player's bindings (or a
// script) produce, applied to a bike.
#pragma once

struct Bike;

enum ControlChannel {
  kChannelSteer, kChannelThrottle, kChannelFrontBrake, kChannelRearBrake, kChannelShift,
  kChannelClutchLever, kChannelDab, kChannelBackUp, kChannelLean, kChannelCount
};

// Per-player state across steps: the sticky sit/dab toggle.
struct ControlState {
  bool sit = false;        // the toggle's state
  float last_dab = 0;      // the dab channel of the last step
};

// Applies one step's channel sums to the bike.
void controls_apply(Bike* bike, const float sums[kChannelCount], bool reverse_steering,
                    bool sticky_dab, ControlState* state);
