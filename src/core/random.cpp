// A 64-bit linear congruential generator whose high bits are handed out: small,
// fast and the same on every machine. Two sequences run side by side from one
// seed: the race's and the effects'.

#include "core/random.h"

namespace {
constexpr uint64_t kStart = 0x853c49e6748fea9bULL;
constexpr uint64_t kEffectStart = 0x2545f4914f6cdd1dULL;  // any other start keeps the two apart

struct RandomState {
  uint64_t state = kStart;          // the race's sequence position
  uint64_t effects = kEffectStart;  // the effects' sequence position
};
RandomState generator;

uint32_t advance(uint64_t* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(*state >> 33);
}
}  // namespace

void random_seed(uint32_t seed) {
  generator.state = kStart ^ (uint64_t{seed} << 16);
  generator.effects = kEffectStart ^ (uint64_t{seed} << 16);
}

uint32_t random_next() { return advance(&generator.state); }

double random_unit() { return random_next() * (1.0 / 2147483648.0); }

uint32_t random_effect_next() { return advance(&generator.effects); }
