// The one seedable random generator of the simulation, so a seeded headless run
// repeats exactly.
#pragma once

#include <cstdint>

// Restarts both sequences from a seed.
void random_seed(uint32_t seed);

// The next number, 0 .. 2^31 - 1.
uint32_t random_next();

// A uniform number in [0, 1).
double random_unit();

// The next number, 0 .. 2^31 - 1, of the effects' own sequence (the roost): the
// race never draws from it, so however much roost is thrown, the race's draws
// and with them its results stay the same.
uint32_t random_effect_next();
