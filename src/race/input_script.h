// Control scripts: a rider's channel sums by step, one "TICK S0 .. S8" line each,
// for the headless runner's scripted riders. Blank lines and lines starting with
// "#" are skipped.
#pragma once

#include <string>
#include <vector>

#include "race/controls.h"

struct ScriptLine {
  long tick = 0;                    // the step after set-up from which the sums hold
  float sums[kChannelCount] = {};   // the nine channel sums
};

// Reads a script file (a plain path). On failure returns false with the reason,
// naming the file and line, in *error.
bool input_script_read(const char* path, std::vector<ScriptLine>* script, std::string* error);
