// The one seedable random generator of the simulation, so a seeded headless run
// repeats exactly.
#pragma once

#include <cstdint>

// Restarts the sequence from a seed.
void random_seed(uint32_t seed);

// The next number, 0 .. 2^31 - 1.
uint32_t random_next();

// A uniform number in [0, 1).
double random_unit();
