// A 64-bit linear congruential generator whose high bits are handed out: small,
// fast and the same on every machine.

#include "frame/random.h"

namespace {
struct RandomState {
  uint64_t state = 0x853c49e6748fea9bULL;  // the sequence position
};
RandomState generator;
}  // namespace

void random_seed(uint32_t seed) { generator.state = 0x853c49e6748fea9bULL ^ (uint64_t{seed} << 16); }

uint32_t random_next() {
  generator.state = generator.state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(generator.state >> 33);
}

double random_unit() { return random_next() * (1.0 / 2147483648.0); }
