// One step of the game, the same for the main loop and the headless runner: the
// local rider's controls, the online exchange, the race step and what the game
// follows from the race's events.
#pragma once

#include "race/controls.h"

struct StepInput {
  double now = 0;                  // wall clock in seconds, for the online client
  int rider = -1;                  // the local slot the controls below ride, or -1 for none
  float sums[kChannelCount] = {};  // its control channel sums
  bool frozen = false;             // paused: the client exchanges, the race stands still
};

// Runs one step. True when the race stepped: a track is loaded, the step is not
// frozen and, online, the server's clock is known.
bool game_step(const StepInput& input);

// Follows what the race reported since the last call: engine voices start and
// stop with the bikes.
void race_events_follow();
