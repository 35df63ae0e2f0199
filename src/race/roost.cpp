// Roost particles. Each step, before the world step, every wheel that touches the
// ground hands its touch here; the tile under it says what flies (up to four
// roost kinds: dirt thrown back by a slipping tyre, or splash thrown to both
// sides). A particle flies with drag and gravity (feet, seconds, 1/128 s steps)
// and lands when it falls below the ground. The pool is fixed: 2000 particles in
// two singly linked lists, active and free, so riding allocates nothing; a throw
// with no free particle is dropped. Each particle owns one of the track's
// particle billboards, which shows it: the billboard follows the particle, grows
// and fades; a landed particle's billboard has no texture and is not drawn.
//
// Nothing here pushes the bikes: wheels are only read (a bike not simulated here
// gets its touch found on a copy), the draws come from the effects' own random
// sequence, and the ground moves only with --erode. So a race runs the same
// with or without roost.

#include "race/roost.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/contact.h"
#include "core/cmdline.h"
#include "core/random.h"
#include "core/units.h"
#include "race/race.h"
#include "track/ground_grid.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr float kGravity = 32;                 // ft/s^2
constexpr double kRollingArc = 0.049087387;    // pi/64: a tyre sliding forward throws in this arc
constexpr double kSideThrow = 0.70710677;      // splash leaves at 45 degrees to each side
constexpr float kDepthDug = 0.1f;              // feet of a touch's depth that count for the dirt
constexpr float kMostCarried = 0.25f;          // feet of ground one particle can carry
constexpr float kDirtScale = 1020;             // dirt byte per foot carried
constexpr int kMostPerStep = 1000;             // roost frequency: 100 x particles per kind and step
constexpr double kFraction24 = 1.0 / 16777216;
constexpr double kFraction31 = 1.0 / 2147483648.0;

enum RoostKind { kKindEmpty = 0, kKindRoost = 1, kKindSplash = 2 };

struct RoostModule {
  Particle particles[kParticles];
  int active = -1;       // head of the active list
  int free = -1;         // head of the free list
  int active_count = 0;  // particles in flight
};

// Every particle free, in index order, each bound to the billboard of the same
// place in `billboards` (none beyond its end), that billboard hidden.
void pool_empty(RoostModule* pool, const std::vector<int>& billboards) {
  for (int i = 0; i < kParticles; ++i) {
    Particle& p = pool->particles[i];
    p = Particle{};
    p.next = i + 1 < kParticles ? i + 1 : -1;
    p.billboard = i < static_cast<int>(billboards.size()) ? billboards[i] : -1;
    if (Billboard* b = billboard_get(p.billboard)) b->texture = 0;
  }
  pool->active = -1;
  pool->free = 0;
  pool->active_count = 0;
}

// The pool exists, all free, from start-up.
RoostModule pool = [] {
  RoostModule fresh;
  pool_empty(&fresh, {});
  return fresh;
}();

double fraction24() { return (random_effect_next() >> 7) * kFraction24; }
double fraction31() { return random_effect_next() * kFraction31; }

Vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }
Vec3 vec(const dReal* v) { return {v[0], v[1], v[2]}; }
void store(Vec3 v, float out[3]) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

Vec3 point_velocity(dBodyID body, Vec3 p) {
  dVector3 v;
  dBodyGetPointVel(body, p.x, p.y, p.z, v);
  return vec(v);
}

// Spawns a particle from double-precision vectors; a throw beyond float range
// (wild speeds in the surface table) is refused.
void spawn(Vec3 position, Vec3 velocity, float amount, const RoostType& roost) {
  const double values[6] = {position.x, position.y, position.z, velocity.x, velocity.y, velocity.z};
  for (double v : values)
    if (!(std::fabs(v) <= FLT_MAX)) return;
  float p[3], v[3];
  store(position, p);
  store(velocity, v);
  particle_spawn(p, v, amount, roost);
}

// A random scatter of +-randomize/2 on each axis.
Vec3 scatter(float randomize) {
  double u1 = fraction24(), u2 = fraction24(), u3 = fraction24();
  return Vec3{u1 - 0.5, u2 - 0.5, u3 - 0.5} * randomize;
}

// v turned about the unit axis a by angle radians (Rodrigues).
Vec3 turned(Vec3 v, Vec3 a, double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return v * c + cross(a, v) * s + a * (dot(a, v) * (1 - c));
}

// The particles one roost kind throws this step: the whole count, one more by
// the chance of its fraction, never more than n. Bad counts (negative, NaN) throw
// none and huge ones n.
int throw_count(float count, int n) {
  if (!(count > 0)) return 0;
  if (count >= static_cast<float>(n)) return n;
  float whole = std::floor(count);
  int k = static_cast<int>(whole) + (fraction31() < count - whole ? 1 : 0);
  return std::min(k, n);
}

// Moves the ground where dirt leaves or lands: nothing without --erode.
void erode(float x, float z, float dirt_feet) {
  float amount = dirt_feet * start_options().erode;
  if (amount != 0) terrain_erode(&terrain(), x, z, amount, race().tick);
}

uint8_t faded(uint8_t channel, int8_t fade) {
  return static_cast<uint8_t>(std::clamp(channel + fade, 0, 255));
}

// A wheel's touch as the emitter needs it, in world feet.
struct Throw {
  Vec3 point;           // contact point
  Vec3 point_velocity;  // the tyre's material there
  Vec3 normal;          // unit ground normal
  Vec3 centre;          // wheel centre P
  Vec3 velocity;        // wheel's linear velocity V
  Vec3 spin;            // wheel's angular velocity
  Vec3 axle;            // wheel body's x axis
  float amount;         // feet of ground per particle, before `dig`
};

// Splash: to the two sides of the wheel's travel along the ground, alternating.
void throw_splash(const Throw& t, const RoostType& roost, int k) {
  Vec3 along = t.velocity - t.normal * dot(t.velocity, t.normal);
  double speed = length(along);
  Vec3 side = speed > 0 ? cross(t.normal, along * (1 / speed)) : Vec3{};
  const double throw_speed = speed * kSideThrow;
  Vec3 sides[2] = {(side + t.normal) * throw_speed, (t.normal - side) * throw_speed};
  int tick = race().tick;
  for (int i = 0; i < k && pool.free >= 0; ++i) {
    Vec3 d = sides[((tick ^ i) & 1) != 0];
    Vec3 position = t.point + d * (i * kStepF / k);
    Vec3 velocity = d + scatter(roost.randomize);
    velocity = velocity * (roost.vscale * fraction31());
    spawn(position, velocity, t.amount * roost.dig, roost);
  }
}

// Roost: thrown off the tyre's surface just behind the touch, only while the
// tyre slides over the ground; wheelspin throws in a wider arc.
void throw_roost(const Throw& t, dBodyID body, const RoostType& roost, int k, float angle_limit) {
  const double slip = roost.slip_threshold;
  if (!(length2(t.point_velocity) >= slip * slip)) return;
  double arc = kRollingArc;
  if (dot(t.velocity, t.point_velocity) < 0) {
    double slow2 = static_cast<double>(roost.slow_speed) * roost.slow_speed;
    double fast2 = static_cast<double>(roost.fast_speed) * roost.fast_speed;
    double c = (length2(t.spin) - slow2) / (fast2 - slow2);
    c = c > 0 ? std::min(c, 1.0) : 0;  // NaN (equal speeds) counts as slow
    arc = roost.slow_angle + c * (roost.fast_angle - roost.slow_angle);
    arc = std::min(arc, static_cast<double>(angle_limit));
  }
  for (int i = 0; i < k && pool.free >= 0; ++i) {
    double theta = fraction24() * arc;
    Vec3 q = t.centre + turned(t.point - t.centre, t.axle, -theta);
    Vec3 w = point_velocity(body, q);
    Vec3 position = q + w * (i * kStepF / k);
    Vec3 velocity = (w + scatter(roost.randomize)) * roost.vscale;
    spawn(position, velocity, t.amount * roost.dig, roost);
  }
}

}  // namespace

void particles_reset() { pool_empty(&pool, track().particle_billboards); }

bool particle_spawn(const float position[3], const float velocity[3], float amount,
                    const RoostType& roost) {
  if (pool.free < 0) return false;
  for (int c = 0; c < 3; ++c)
    if (!std::isfinite(position[c]) || !std::isfinite(velocity[c])) return false;
  int index = pool.free;
  Particle& p = pool.particles[index];
  pool.free = p.next;
  std::copy(position, position + 3, p.position);
  std::copy(velocity, velocity + 3, p.velocity);
  float carried = amount > 0 ? std::min(amount, kMostCarried) : 0;  // NaN carries nothing
  p.dirt = static_cast<uint8_t>(std::min(static_cast<int>(carried * kDirtScale), 255));
  erode(position[0], position[2], -p.dirt / kDirtScale);
  p.roost = &roost;
  if (Billboard* b = billboard_get(p.billboard)) {
    b->x = position[0];
    b->y = position[1];
    b->z = position[2];
    b->texture = roost.texture;
    b->size = roost.size;
    b->r = roost.r;
    b->g = roost.g;
    b->b = roost.b;
    b->a = roost.a;
  }
  p.next = pool.active;
  pool.active = index;
  ++pool.active_count;
  return true;
}

void particles_update() {
  const Terrain& ground = terrain();
  for (int* link = &pool.active; *link >= 0;) {
    int index = *link;
    Particle& p = pool.particles[index];
    const RoostType& roost = *p.roost;
    float keep = 1 - kStepF * roost.drag;
    for (int c = 0; c < 3; ++c) {
      p.position[c] += p.velocity[c] * kStepF;
      p.velocity[c] *= keep;
    }
    p.velocity[1] -= kGravity * kStepF;
    Billboard* b = billboard_get(p.billboard);
    if (b) {
      b->x = p.position[0];
      b->y = p.position[1];
      b->z = p.position[2];
      b->size += kStepF * roost.grow;
      b->r = faded(b->r, roost.fade_r);
      b->g = faded(b->g, roost.fade_g);
      b->b = faded(b->b, roost.fade_b);
      b->a = faded(b->a, roost.fade_a);
    }
    // A particle whose flight or size has become no number (wild values in the
    // surface table) could never land or be drawn; it is dropped instead.
    bool lost = !std::isfinite(p.position[0] + p.position[1] + p.position[2] + p.velocity[1]) ||
                (b && !std::isfinite(b->size));
    bool landed = !lost && p.velocity[1] < 0 &&
                  p.position[1] < terrain_height_at(ground, p.position[0], p.position[2]);
    if (!lost && !landed) {
      link = &p.next;
      continue;
    }
    if (b) b->texture = 0;
    if (landed) erode(p.position[0], p.position[2], p.dirt / kDirtScale);
    *link = p.next;
    p.next = pool.free;
    pool.free = index;
    --pool.active_count;
  }
}

void roost_emit(const WheelContact& wheel, bool simulated, int n, float angle_limit) {
  dBodyID body = wheel.body;
  const Terrain& ground = terrain();
  if (!body || ground.tile_count <= 0 || pool.free < 0) return;
  const WheelContact* contact = &wheel;
  WheelContact found;
  if (!simulated) {
    found = wheel;
    wheel_find_contact(ground, &found);
    store(point_velocity(body, vec(found.point)), found.point_velocity);
    contact = &found;
  }
  if (!(contact->depth > 0)) return;
  const float* at = contact->point;
  const SurfaceTile& tile = ground.tiles[terrain_tile_at(ground, at[0], at[2])];
  if (tile.roost[0].kind == kKindEmpty) return;

  Throw t;
  t.point = vec(contact->point);
  t.point_velocity = vec(contact->point_velocity);
  t.normal = vec(contact->normal);
  t.centre = vec(dBodyGetPosition(body));
  t.velocity = vec(dBodyGetLinearVel(body));
  t.spin = vec(dBodyGetAngularVel(body));
  const dReal* r = dBodyGetRotation(body);  // rows of 4; column 0 is the body's x axis
  t.axle = Vec3{r[0], r[4], r[8]};
  t.amount = std::min(contact->depth, kDepthDug);
  for (const RoostType& roost : tile.roost) {
    if (roost.kind == kKindEmpty) break;
    int k = throw_count(roost.count, n);
    if (roost.kind == kKindSplash) throw_splash(t, roost, k);
    else if (roost.kind == kKindRoost) throw_roost(t, body, roost, k, angle_limit);
  }
}

void bike_roost_pass(Bike* bike, bool simulated) {
  int frequency = std::clamp(start_options().render.roost_frequency, 0, kMostPerStep);
  int chance = static_cast<int>(random_effect_next() % 100);
  int n = frequency / 100 + (chance < frequency % 100 ? 1 : 0);
  if (n <= 0) return;
  roost_emit(bike->front_contact, simulated, n, kFrontThrowLimit);
  roost_emit(bike->rear_contact, simulated, n, kRearThrowLimit);
}

const Particle& particle(int index) { return pool.particles[std::clamp(index, 0, kParticles - 1)]; }

int particles_first_active() { return pool.active; }

int particles_active_count() { return pool.active_count; }
