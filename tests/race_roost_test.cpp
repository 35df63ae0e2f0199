// Roost: what a wheel throws for each kind of ground, how the particles fly and
// land, the fixed pool, the roost frequency, bad surface values, and a race that
// runs the same with and without roost.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/random.h"
#include "race/race.h"
#include "race/roost.h"
#include "strip_race.h"
#include "core/units.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr float kGround = 10;      // the strip's height, feet
constexpr float kRadius = 1;       // the test wheel's ring radius, feet

struct RoostTest : StripRaceTest {
  dBodyID wheel = nullptr;
  WheelContact contact;

  void SetUp() override {
    StripRaceTest::SetUp();
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
    wheel = dBodyCreate(world());
    wheel_set({0, 0, -20}, {0, 0, 0});
  }
  void TearDown() override {
    if (wheel) dBodyDestroy(wheel);
    StripRaceTest::TearDown();
  }

  // The test wheel stands upright (axle along x) at (500, ground + R, 500), sunk
  // 0.05 ft, moving with `velocity` and spinning with `spin`; the touch is its
  // lowest point with the tyre's velocity there.
  void wheel_set(std::array<double, 3> velocity, std::array<double, 3> spin, float depth = 0.05f) {
    dBodySetPosition(wheel, 500, kGround + kRadius, 500);
    dBodySetLinearVel(wheel, velocity[0], velocity[1], velocity[2]);
    dBodySetAngularVel(wheel, spin[0], spin[1], spin[2]);
    contact.body = wheel;
    contact.ring_radius = kRadius - 0.2f;
    contact.tyre_radius = 0.2f;
    contact.point[0] = 500;
    contact.point[1] = kGround;
    contact.point[2] = 500;
    dVector3 v;
    dBodyGetPointVel(wheel, 500, kGround, 500, v);
    for (int c = 0; c < 3; ++c) contact.point_velocity[c] = static_cast<float>(v[c]);
    contact.depth = depth;
  }

  // The surface table's first tile gets these roost kinds (the rest empty).
  static void tile_roost(std::vector<RoostType> kinds) {
    RoostType* slots = terrain().tiles[0].roost;
    for (int k = 0; k < kRoostSlots; ++k)
      slots[k] = k < static_cast<int>(kinds.size()) ? kinds[k] : RoostType{};
  }

  static RoostType kind(int kind_number, float count) {
    RoostType r;
    r.kind = kind_number;
    r.count = count;
    return r;
  }

  // Particles one emit throws from an empty pool.
  int throws(int n, float limit = kRearThrowLimit) {
    particles_reset();
    roost_emit(contact, true, n, limit);
    return particles_active_count();
  }

  static std::vector<const Particle*> flying() {
    std::vector<const Particle*> list;
    for (int i = particles_first_active(); i >= 0; i = particle(i).next)
      list.push_back(&particle(i));
    return list;
  }
};

TEST_F(RoostTest, WhatATouchThrows) {
  struct Case {
    const char* what;
    std::vector<RoostType> kinds;
    float tyre_speed;  // the tyre over the ground, ft/s (locked wheel sliding)
    float depth;
    float slip_threshold;
    int expected;
  };
  RoostType empty = kind(0, 10), dirt = kind(1, 10), splash = kind(2, 10);
  const Case cases[] = {
      {"an empty first slot, later slots filled", {empty, dirt, splash}, 20, 0.05f, 4, 0},
      {"no touch", {dirt}, 20, 0, 4, 0},
      {"tyre slower than the slip threshold", {dirt}, 3.9f, 0.05f, 4, 0},
      {"tyre at the slip threshold", {dirt}, 4, 0.05f, 4, 10},
      {"splash, whatever the slip", {splash}, 0, 0.05f, 4, 10},
      {"two kinds, each up to n", {dirt, splash}, 20, 0.05f, 4, 20},
  };
  for (const Case& c : cases) {
    std::vector<RoostType> kinds = c.kinds;
    for (RoostType& r : kinds) r.slip_threshold = c.slip_threshold;
    tile_roost(kinds);
    wheel_set({0, 0, -c.tyre_speed}, {0, 0, 0}, c.depth);
    EXPECT_EQ(throws(10), c.expected) << c.what;
  }
}

TEST_F(RoostTest, CountIsBoundedByTheLimitAndItsFractionIsAChance) {
  struct Case {
    float count;
    int n;
    int fewest, most;
    double share_most_low, share_most_high;  // how often `most` comes up
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {2.5f, 10, 2, 3, 0.4, 0.6}, {2.5f, 2, 2, 2, 1, 1}, {10, 10, 10, 10, 1, 1},
      {-3, 10, 0, 0, 1, 1},       {nan, 10, 0, 0, 1, 1}, {1e30f, 10, 10, 10, 1, 1},
      {inf, 4, 4, 4, 1, 1},
  };
  for (const Case& c : cases) {
    tile_roost({kind(2, c.count)});
    int seen_most = 0;
    const int trials = 1000;
    for (int t = 0; t < trials; ++t) {
      int k = throws(c.n);
      ASSERT_GE(k, c.fewest) << c.count << " n=" << c.n;
      ASSERT_LE(k, c.most) << c.count << " n=" << c.n;
      seen_most += k == c.most;
    }
    double share = static_cast<double>(seen_most) / trials;
    EXPECT_GE(share, c.share_most_low) << c.count << " n=" << c.n;
    EXPECT_LE(share, c.share_most_high) << c.count << " n=" << c.n;
  }
}

TEST_F(RoostTest, RoostLeavesTheTyreBehindTheTouchWithinItsArc) {
  struct Case {
    const char* what;
    std::array<double, 3> velocity, spin;
    float limit;
    float arc;
  };
  // Spinning at 32 rad/s between slow 0 and fast 64: a quarter of the way from
  // pi/2 to pi/16, that is 25 pi/64.
  const Case cases[] = {
      {"locked wheel sliding forward", {0, 0, -20}, {0, 0, 0}, kRearThrowLimit, kPiF / 64},
      {"rear wheel spinning", {0, 0, -5}, {-32, 0, 0}, kRearThrowLimit, 25 * kPiF / 64},
      {"front wheel spinning", {0, 0, -5}, {-32, 0, 0}, kFrontThrowLimit, kPiF / 8},
  };
  RoostType dirt = kind(1, 1);
  dirt.randomize = 0;
  tile_roost({dirt});
  for (const Case& c : cases) {
    wheel_set(c.velocity, c.spin);
    float widest = 0;
    for (int t = 0; t < 300; ++t) {
      ASSERT_EQ(throws(1, c.limit), 1) << c.what;
      const Particle& p = *flying()[0];
      // The only particle of a step leaves from the throw point itself, with the
      // tyre's velocity there.
      float dy = p.position[1] - (kGround + kRadius), dz = p.position[2] - 500;
      ASSERT_NEAR(std::hypot(dy, dz), kRadius, 1e-4) << c.what;
      float angle = std::atan2(dz, -dy);  // from straight down, toward +z (behind)
      ASSERT_GE(angle, 0) << c.what;
      ASSERT_LT(angle, c.arc + 1e-5f) << c.what;
      widest = std::max(widest, angle);
      dVector3 w;
      dBodyGetPointVel(wheel, p.position[0], p.position[1], p.position[2], w);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(p.velocity[k], w[k], 1e-3) << c.what;
    }
    EXPECT_GT(widest, 0.9f * c.arc) << c.what;
  }
}

TEST_F(RoostTest, SplashGoesToBothSidesInTurnAndSpreadsOverTheStep) {
  RoostType water = kind(2, 4);
  water.randomize = 0;
  tile_roost({water});
  wheel_set({0, 0, -20}, {0, 0, 0});
  for (int tick : {100, 101}) {
    race_set_tick(tick);
    ASSERT_EQ(throws(4), 4);
    for (const Particle* p : flying()) {
      // Particle i starts i/4 of a step along its throw of 20 ft/s at 45 degrees.
      float dx = p->position[0] - 500, dy = p->position[1] - kGround;
      int i = static_cast<int>(std::lround(std::hypot(dx, dy) / 20 * 128 * 4));
      int side = ((tick ^ i) & 1) ? 1 : -1;  // even: the rider's left (-x)
      EXPECT_NEAR(p->position[2], 500, 1e-4);
      EXPECT_NEAR(dx, side * dy, 1e-4) << "tick " << tick << " i " << i;
      EXPECT_EQ(p->velocity[0] > 0 ? 1 : -1, side) << "tick " << tick << " i " << i;
      EXPECT_NEAR(p->velocity[1], std::fabs(p->velocity[0]), 1e-3);
    }
  }
}

TEST_F(RoostTest, AParticleFliesFadesGrowsAndLandsWithoutMovingTheGround) {
  RoostType dirt;
  dirt.kind = 1;
  dirt.texture = 7;  // any handle: a flying particle's billboard shows it
  dirt.drag = 0.5f;
  dirt.grow = 4;
  dirt.fade_a = -2;
  std::vector<float> ground = terrain().heights;
  const float start[3] = {500, kGround + 40, 500}, velocity[3] = {8, 0, 0};
  particles_reset();
  ASSERT_TRUE(particle_spawn(start, velocity, 0.05f, dirt));
  const Particle& p = *flying()[0];
  EXPECT_EQ(p.dirt, 51);  // 0.05 ft x 1020
  const Billboard* b = billboard_get(p.billboard);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->texture, 7);
  EXPECT_EQ(b->a, 255);

  particles_update();
  EXPECT_FLOAT_EQ(p.position[0], 500 + 8.0f / 128);
  EXPECT_FLOAT_EQ(p.velocity[0], 8 * (1 - 0.5f / 128));
  EXPECT_FLOAT_EQ(p.velocity[1], -32.0f / 128);
  EXPECT_FLOAT_EQ(b->x, p.position[0]);
  EXPECT_FLOAT_EQ(b->size, 0.25f + 4.0f / 128);
  EXPECT_EQ(b->a, 253);
  for (int step = 1; step < 127; ++step) particles_update();
  EXPECT_EQ(b->a, 1);
  particles_update();
  EXPECT_EQ(b->a, 0);  // one second from full alpha

  int steps = 128;
  while (particles_active_count() > 0 && steps < 1000) {
    particles_update();
    ++steps;
  }
  EXPECT_EQ(particles_active_count(), 0);
  EXPECT_LT(p.position[1], kGround);
  EXPECT_GT(p.position[1], kGround - 1);  // it landed the step it went under
  EXPECT_EQ(b->texture, 0);
  EXPECT_EQ(terrain().heights, ground);
}

TEST_F(RoostTest, ThePoolHoldsTwoThousandAndRaceSetUpEmptiesIt) {
  RoostType dirt;
  dirt.texture = 3;
  const float start[3] = {500, kGround + 1000, 500}, still[3] = {0, 0, 0};
  particles_reset();
  for (int k = 0; k < kParticles; ++k) ASSERT_TRUE(particle_spawn(start, still, 0, dirt)) << k;
  EXPECT_FALSE(particle_spawn(start, still, 0, dirt));
  EXPECT_EQ(particles_active_count(), kParticles);
  // Each particle shows in its own billboard, the track's first 2000 in order.
  const TrackState& t = track();
  ASSERT_EQ(static_cast<int>(t.particle_billboards.size()), kParticles);
  for (int k = 0; k < kParticles; ++k) {
    ASSERT_EQ(particle(k).billboard, t.particle_billboards[k]);
    ASSERT_EQ(t.particle_billboards[k], k);
    ASSERT_EQ(t.billboards[k].texture, 3);
  }
  ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
  EXPECT_EQ(particles_active_count(), 0);
  EXPECT_EQ(particles_first_active(), -1);
  for (int k = 0; k < kParticles; ++k) ASSERT_EQ(t.billboards[k].texture, 0) << k;
}

TEST_F(RoostTest, RoostFrequencyGivesTheParticlesPerWheelAndStep) {
  types[0] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
  for (int step = 0; step < 64; ++step) race_step();  // settles onto both wheels
  Bike* b = bike(0);
  ASSERT_GT(b->front_contact.depth, 0);
  ASSERT_GT(b->rear_contact.depth, 0);
  tile_roost({kind(2, 100)});
  struct Case {
    int frequency;
    int fewest, most;  // per pass, both wheels
  };
  for (Case c : {Case{0, 0, 0}, Case{1000, 20, 20}, Case{250, 4, 6}, Case{1, 0, 2}}) {
    start_options().render.roost_frequency = c.frequency;
    bool fewest = false, most = false;
    for (int pass = 0; pass < 400; ++pass) {
      particles_reset();
      bike_roost_pass(b, true);
      int thrown = particles_active_count();
      ASSERT_GE(thrown, c.fewest) << c.frequency;
      ASSERT_LE(thrown, c.most) << c.frequency;
      ASSERT_EQ(thrown % 2, 0) << c.frequency;  // both wheels throw the same n
      fewest |= thrown == c.fewest;
      most |= thrown == c.most;
    }
    EXPECT_TRUE(fewest && most) << c.frequency;
  }
}

TEST_F(RoostTest, ABikeNotSimulatedHereHasItsTouchFoundOnACopy) {
  types[0] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
  for (int step = 0; step < 64; ++step) race_step();
  Bike* b = bike(0);
  tile_roost({kind(2, 5)});
  WheelContact stale = b->rear_contact;
  stale.depth = 0;  // a remote bike's record is not filled by the ground pass
  particles_reset();
  roost_emit(stale, false, 10, kRearThrowLimit);
  EXPECT_EQ(particles_active_count(), 5);
  EXPECT_EQ(stale.depth, 0);
  roost_emit(stale, true, 10, kRearThrowLimit);  // simulated: the record is taken as it is
  EXPECT_EQ(particles_active_count(), 5);
}

TEST_F(RoostTest, WildSurfaceValuesAreRefusedOrBoundedNeverDrawnAsNoNumber) {
  struct Case {
    const char* items;
    const char* warning;   // nullptr: none expected
    int most_thrown;       // by one emit with n = 10, from a sliding wheel
  };
  const Case cases[] = {
      {"count=nan", "tileinfo warning: bad count\n", 0},
      {"count=inf slip_threshold=0", "tileinfo warning: bad count\n", 0},
      {"count=-7", nullptr, 0},
      {"count=1e39", nullptr, 10},
      {"count=5 vscale=1e39", nullptr, 0},
      {"count=5 randomize=-1e300", nullptr, 5},  // held at the largest float: wild but finite
      {"count=5 slow_angle=nan fast_angle=0x10", "tileinfo warning: bad slow_angle\n", 5},
      {"count=5 size=1e39", nullptr, 5},
      {"count=5 drag=-1e30 grow=-1e38", nullptr, 5},
      {"count=5 dig=1e30 fade_a=1e30 r=-1e30", nullptr, 5},
  };
  for (const Case& c : cases) {
    LogCapture captured;
    write_file(folders.home + "strip/tileinfo",
               std::string("friction 1.0 10\nroost ") + c.items + "\naddtile\n");
    race_request_track_reload();
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0)) << c.items;
    if (c.warning) {
      EXPECT_NE(captured.text().find(c.warning), std::string::npos) << c.items;
    }
    wheel_set({0, 0, -5}, {-32, 0, 0});
    particles_reset();
    for (int step = 0; step < 200; ++step) {
      if (step < 20) {
        int before = particles_active_count();
        roost_emit(contact, true, 10, kRearThrowLimit);
        ASSERT_LE(particles_active_count() - before, c.most_thrown) << c.items;
      }
      particles_update();
      for (const Particle* p : flying()) {
        const Billboard* b = billboard_get(p->billboard);
        ASSERT_NE(b, nullptr);
        for (float v : {p->position[0], p->position[1], p->position[2], b->x, b->y, b->z, b->size})
          ASSERT_TRUE(std::isfinite(v)) << c.items;
      }
    }
  }
}

// A bike's whole state, to compare two races.
std::vector<double> bikes_state() {
  std::vector<double> state;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* b = gate_slot(slot).bike;
    if (!b) continue;
    for (dBodyID body : b->bodies) {
      for (const dReal* v :
           {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
        state.insert(state.end(), v, v + 3);
    }
    state.push_back(b->engine_speed);
    state.push_back(b->timing.gate_progress);
  }
  return state;
}

// Robots on the default track's lines draw random numbers at the start; the
// roost draws its own, so throwing it changes nothing in the race.
TEST(RoostRace, ARaceRunsTheSameWithOrWithoutRoost) {
  ScratchFolders folders;
  use_generated_data();
  ASSERT_TRUE(select_track("rabbithill"));
  int types[kGateSlots] = {};
  types[0] = types[1] = types[2] = kSlotRobot;
  std::vector<double> runs[2];
  int most_flying = 0;
  for (int run = 0; run < 2; ++run) {
    random_seed(9);
    start_options().render.roost_frequency = run == 0 ? 1000 : 0;
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 2));
    while (race().tick < race().start_tick + 4 * 128) {
      race_step();
      if (run == 0) most_flying = std::max(most_flying, particles_active_count());
    }
    runs[run] = bikes_state();
    if (run == 1) {
      EXPECT_EQ(particles_active_count(), 0);
    }
  }
  race_free();
  EXPECT_GT(most_flying, 100);
  ASSERT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
