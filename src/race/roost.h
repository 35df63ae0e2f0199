// Roost: the dirt (or water, as splash) a wheel throws up. A fixed pool of
// particles that fly with drag and gravity until they land, each shown by one of
// the track's particle billboards.
#pragma once

#include <cstdint>

struct Bike;
struct RoostType;
struct WheelContact;

constexpr int kParticles = 2000;               // the pool; one track billboard each
constexpr float kFrontThrowLimit = 0.3926991f;  // pi/8: a front wheel's widest throw arc, radians
constexpr float kRearThrowLimit = 6.2831855f;   // 2 pi

struct Particle {
  float position[3] = {0, 0, 0};     // feet
  float velocity[3] = {0, 0, 0};     // feet per second
  int billboard = -1;                // the track billboard that shows it; -1 without a track
  uint8_t dirt = 0;                  // ground it carries, 0..255
  const RoostType* roost = nullptr;  // its kind (drag, growth, fading), in the surface table
  int next = -1;                     // the next particle in its list; -1 ends the list
};

// Frees every particle and hides its billboard; binds the pool to the loaded
// track's particle billboards (race set-up).
void particles_reset();

// Throws the particles of one wheel's ground touch: at most `n` per roost kind of
// the tile under it, a roost throw arc no wider than `angle_limit` radians. For a
// bike not simulated here (`simulated` false) the touch is found here, without
// changing the bike's record.
void roost_emit(const WheelContact& contact, bool simulated, int n, float angle_limit);

// Takes a free particle with this start, carrying `amount` feet of ground, of a
// roost kind that outlives it (the surface table's do); false when none is free
// or the start is not a finite number.
bool particle_spawn(const float position[3], const float velocity[3], float amount,
                    const RoostType& roost);

// One physics step of flight for every active particle; a particle that lands
// goes back to the free list.
void particles_update();

// Hands both wheels' touches to the roost, as many particles as the roost
// frequency ("Roost Density", or --roostfrequency) allows this step.
void bike_roost_pass(Bike* bike, bool simulated);

// The pool as it stands: a particle by index (0 .. kParticles - 1), the head of
// the active list (-1 when none fly) and the number flying.
const Particle& particle(int index);
int particles_first_active();
int particles_active_count();
