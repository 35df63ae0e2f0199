// Rider states, one per gate slot, found through the bike's slot number, so a
// robot's steering on a worker thread touches only its own.
#include "race/rider_state.h"

#include <algorithm>
#include <array>

#include "bike/bike.h"

namespace {

std::array<RiderState, kMaxSlots> riders;

int slot_of(int slot) { return std::clamp(slot, 0, kMaxSlots - 1); }

}  // namespace

RiderState& rider_state(const Bike* bike) { return riders[slot_of(bike->slot)]; }

void rider_state_reset(int slot) { riders[slot_of(slot)] = RiderState{}; }

void rider_state_clear(const Bike* bike) {
  RiderState& rider = rider_state(bike);
  int32_t personality = rider.personality;
  rider = RiderState{};
  rider.personality = personality;
}
