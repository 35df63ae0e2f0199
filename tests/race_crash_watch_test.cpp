// The crash watch and classes: a bike record taken through a flight, a landing
// and a crash step by step, and the classes for the contexts that matter.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/rider.h"
#include "bike_fixture.h"
#include "core/files.h"
#include "race/crash_watch.h"
#include "test_support.h"
#include "track/terrain.h"

namespace {

// Each test rides one bike over a fixture ground whose height is 20 everywhere; tick starts at
// 1000 and goes up by one for each watch step.
struct CrashWatchTest : ::testing::Test {
  ScratchFolders folders;
  BikePtr bike;
  CrashWatch watch;
  CrashContext context;
  int tick = 1000;

  void SetUp() override {
    use_generated_data();
    write_fixture_track(folders.home + "fixture/", 7, 4.0f, [](float, float) { return 20.0f; });
    files_reset();
    ASSERT_TRUE(terrain_load(&terrain(), "@fixture", kMethodCopy));
    world_create();
    bike = bodied_bike();
    bike_place(bike.get(), 512, 512, 0);
  }
  // Contacts are emptied before the bike is released, then the ground is freed.
  void TearDown() override {
    dJointGroupEmpty(contact_group());
    bike.reset();
    terrain_free(&terrain());
  }

  // Ground contact is stood in for by each wheel's contact depth: 0.05 when touching, 0 when not.
  void touching(bool front, bool rear) {
    bike->front_contact.depth = front ? 0.05f : 0;
    bike->rear_contact.depth = rear ? 0.05f : 0;
  }
  // Steps the watch `steps` times; true when a crash began in them.
  bool run(int steps) {
    bool began = false;
    // Using |= keeps true once any step reports a crash start, while every step is still taken.
    for (int k = 0; k < steps; ++k) began |= crash_watch_step(&watch, bike.get(), ++tick, &context);
    return began;
  }
};

// At 128 ticks a second, 96 ticks off the ground make 0.75 s. The context keeps the pitch at
// touchdown (-0.5), the air time, the 20 ticks since the front wheel came down and the pitch at
// the crash (-0.2); an impact that soon after a long flight, nose down, classes as landing_nose.
TEST_F(CrashWatchTest, ACrashJustAfterAJumpIsALanding) {
  touching(true, true);
  EXPECT_FALSE(run(50));
  touching(false, false);  // a jump of 0.75 s, coming down nose first
  EXPECT_FALSE(run(96));
  bike_rotate(bike.get(), 1, 0, 0, -0.5f);
  touching(true, false);
  EXPECT_FALSE(run(20));
  bike_rotate(bike.get(), 1, 0, 0, -0.2f);  // the fall itself turns the bike about
  crash_start(bike.get(), kCrashImpact);
  EXPECT_TRUE(run(1));
  EXPECT_FALSE(context.airborne);
  EXPECT_EQ(context.air_ticks, 96);
  EXPECT_EQ(context.ticks_since_landing, 20);
  EXPECT_EQ(context.cause, kCrashImpact);
  EXPECT_NEAR(context.landing_pitch, -0.5f, 0.01f);
  EXPECT_NEAR(context.pitch, -0.2f, 0.01f);
  EXPECT_STREQ(crash_class_name(crash_classify(context)), "landing_nose");
  EXPECT_FALSE(run(30));  // the crash began once
}

// Ten ticks off the ground count as a skipped bump, not a jump, so after 100 ticks down and 60 up
// the last landing lies more than 64 ticks back when the crash comes in the air; with no recent
// bump it classes as in the air.
TEST_F(CrashWatchTest, SkippedBumpsAndFallsInFlight) {
  touching(true, true);
  run(10);
  touching(false, false);  // a bump skipped over: no jump
  run(10);
  touching(true, true);
  run(100);
  touching(false, false);
  run(60);
  crash_start(bike.get(), kCrashThrown);
  EXPECT_TRUE(run(1));
  EXPECT_TRUE(context.airborne);
  EXPECT_EQ(context.air_ticks, 60);
  EXPECT_GT(context.ticks_since_landing, 64);  // the skipped bump was no landing
  EXPECT_EQ(crash_classify(context), kClassInAir);
}

// 64 steps at 30 ft/s fill half a second, so the speed and roll kept from before are those of the
// upright run, while speed and roll now are those of the slowed, toppled bike; that pair classes
// as a lowside.
TEST_F(CrashWatchTest, ThePoseHalfASecondBeforeIsKept) {
  touching(true, true);
  for (int k = 0; k < 64; ++k) {
    for (int b = 0; b < kBodyCount; ++b) dBodySetLinearVel(bike->bodies[b], 0, 0, -30);
    run(1);
  }
  // Slowing to a stand and toppling within the last half second.
  for (int b = 0; b < kBodyCount; ++b) dBodySetLinearVel(bike->bodies[b], 0, 0, -2);
  bike_rotate(bike.get(), 0, 0, 1, -1.2f);
  crash_start(bike.get(), kCrashRiderDown);
  EXPECT_TRUE(run(1));
  EXPECT_NEAR(context.speed_before, 30, 0.01f);
  EXPECT_NEAR(context.roll_before, 0, 0.01f);
  EXPECT_NEAR(context.speed, 2, 0.01f);
  EXPECT_NEAR(std::fabs(context.roll), 1.2f, 0.01f);
  EXPECT_STREQ(crash_class_name(crash_classify(context)), "lowside");
}

TEST(CrashClasses, TheWorstSignWins) {
  // Far past every window the watch counts, so a field set to it reads as never.
  const int never = 1 << 20;
  auto make = [](CrashCause cause, bool airborne, int air, int since_landing, int since_bump,
                      float landing_pitch, float pitch_before, float roll_before, float mph_before) {
    CrashContext c;
    c.cause = cause;
    c.airborne = airborne;
    c.air_ticks = air;
    c.ticks_since_landing = since_landing;
    c.ticks_since_bump = since_bump;
    c.landing_pitch = landing_pitch;
    c.pitch_before = pitch_before;
    c.roll_before = roll_before;
    // 1 mph is about 1.4667 ft/s, so speeds given here in mph are stored in feet per second.
    c.speed_before = mph_before * 1.4667f;
    return c;
  };
  struct Case {
    CrashContext context;
    CrashClass want;
  };
  // An object crash wins over all else; a thrown crash in the air is contact 30 ticks after a bump
  // and in the air at 200; 10 ticks in the air is too short for a jump; 64 ticks after landing is
  // a landing and 65 is not; a landing pitch of 0.5 or -0.5 makes tail or nose where 0.1 stays
  // plain; a roll before the crash of either sign is lowside unless the speed was only 6 mph; a
  // pitch before is pitched.
  const Case cases[] = {
      {make(kCrashObject, false, 0, 10, 10, 0, 0, 0, 30), kClassObject},
      {make(kCrashThrown, true, 80, never, 30, 0, 0, 0, 30), kClassContact},
      {make(kCrashThrown, true, 80, never, 200, 0, 0, 0, 30), kClassInAir},
      {make(kCrashImpact, true, 10, never, never, 0, 0, 0, 30), kClassOther},  // a bump, not a jump
      {make(kCrashImpact, false, 80, 64, never, 0.1f, 0, 0, 30), kClassLanding},
      {make(kCrashImpact, false, 80, 65, never, 0.1f, 0, 0, 30), kClassOther},
      {make(kCrashImpact, false, 80, 5, never, 0.5f, 0, 0, 30), kClassLandingTail},
      {make(kCrashImpact, false, 80, 5, never, -0.5f, 0, 0, 30), kClassLandingNose},
      {make(kCrashRiderDown, false, 0, never, never, 0, 0, 0.3f, 30), kClassLowside},
      {make(kCrashThrown, false, 0, never, never, 0, 0.1f, -0.9f, 30), kClassLowside},
      {make(kCrashRiderDown, false, 0, never, never, 0, 0, 0.9f, 6), kClassSlow},
      {make(kCrashThrown, false, 0, never, never, 0, -0.8f, 0, 30), kClassPitched},
  };
  // Names are compared rather than enum values so that a failure prints both classes.
  for (const Case& c : cases)
    EXPECT_STREQ(crash_class_name(crash_classify(c.context)), crash_class_name(c.want))
        << crash_cause_name(c.context.cause) << " air " << c.context.air_ticks << " landed "
        << c.context.ticks_since_landing;
}

}  // namespace
