// The main loop's rules that need no window: frame advance and the histogram,
// view modes, rider switching, screenshot numbering, and the cameras.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/main_loop.h"
#include "race/race.h"
#include "test_support.h"

namespace {

// The simulation step the expectations are written in: 1/128 s, so 0.125 s is 16 steps and 100
// steps are 0.78125 s.
constexpr double kStepSeconds = 1.0 / 128;

TEST(FrameAdvance, LongFramesAreCappedAndLockedRatesAreExact) {
  // Unlocked, a 0.5 s frame is cut to 0.125 s while 0.02 s passes unchanged; locked at 30 the
  // advance is 1/30 s however long the frame took, and warp turns even a 1 ms frame into 100
  // steps.
  EXPECT_DOUBLE_EQ(frame_advance_of(0.5, 0, false), 0.125);
  EXPECT_DOUBLE_EQ(frame_advance_of(0.02, 0, false), 0.02);
  EXPECT_DOUBLE_EQ(frame_advance_of(0.5, 30, false), 1.0 / 30);
  EXPECT_DOUBLE_EQ(frame_advance_of(0.001, 0, true), 100 * kStepSeconds);
}

TEST(FrameAdvance, LockedThirtyFramesAlternateFourAndFiveSteps) {
  double target = 0, simulated = 0;
  int total = 0;
  // Each locked frame adds 1/30 s, about 4.27 steps, to the target, and whole steps run until the
  // simulation reaches it, so frames take 4 or 5 steps and thirty frames, one second, add up to
  // exactly 128.
  for (int frame = 0; frame < 30; ++frame) {
    target += frame_advance_of(0.001, 30, false);
    int steps = 0;
    while (simulated < target) {
      simulated += kStepSeconds;
      ++steps;
    }
    EXPECT_TRUE(steps == 4 || steps == 5) << "frame " << frame << ": " << steps;
    total += steps;
  }
  EXPECT_EQ(total, 128);
}

TEST(FrameAdvance, LockedRatesAndWarpPaceOfflineRidesOnly) {
  const struct {
    double lock_fps;
    bool warp, online;
    double paced_fps;
    bool paced_warp;
  } cases[] = {{30, false, false, 30, false}, {30, false, true, 0, false}, {0, true, false, 0, true},
               {0, true, true, 0, false},     {-5, false, false, 0, false}, {60, true, true, 0, false}};
  // A positive lock rate and warp each survive only offline; online, or with the rate at -5,
  // pacing comes back unlocked and without warp.
  for (const auto& c : cases) {
    FramePacing pacing = frame_pacing(c.lock_fps, c.warp, c.online);
    EXPECT_EQ(pacing.lock_fps, c.paced_fps) << c.lock_fps << " " << c.warp << " " << c.online;
    EXPECT_EQ(pacing.warp, c.paced_warp) << c.lock_fps << " " << c.warp << " " << c.online;
  }
  // Online a long frame is capped as any other, whatever the options say.
  FramePacing online = frame_pacing(30, true, true);
  EXPECT_DOUBLE_EQ(frame_advance_of(0.5, online.lock_fps, online.warp), 0.125);
}

TEST(FrameAdvance, HistogramBuckets) {
  const struct {
    double elapsed;
    int bucket;
  } cases[] = {{0.001, 0}, {kStepSeconds, 1}, {kStepSeconds * 3, 2},
               {kStepSeconds * 63, 6}, {kStepSeconds * 64, 7}, {5.0, 7}};
  // Below one step is bucket 0, one step 1, three steps 2, 63 steps 6, and both 64 steps and a 5 s
  // stall land in 7.
  for (const auto& c : cases) EXPECT_EQ(frame_bucket(c.elapsed), c.bucket) << c.elapsed;
}

TEST(ViewModes, TabCycles) {
  // With the second argument true, first person leads to the editor view, which leads on to chase;
  // without it the cycle is first person, chase, free camera, and no-track never changes.
  EXPECT_EQ(view_mode_next(kViewFirstPerson, false), kViewChase);
  EXPECT_EQ(view_mode_next(kViewFirstPerson, true), kViewEditor);
  EXPECT_EQ(view_mode_next(kViewEditor, true), kViewChase);
  EXPECT_EQ(view_mode_next(kViewChase, false), kViewFreeCamera);
  EXPECT_EQ(view_mode_next(kViewFreeCamera, false), kViewFirstPerson);
  EXPECT_EQ(view_mode_next(kViewNoTrack, false), kViewNoTrack);
}

TEST(ViewModes, CorrectedForTheSituation) {
  const struct {
    int mode;
    bool track, bike, local;
    int expected;
  } cases[] = {
      {kViewNoTrack, true, true, true, kViewFirstPerson},
      {kViewFreeCamera, true, true, true, kViewFirstPerson},  // a local rider has two views
      {kViewChase, true, true, true, kViewChase},
      {kViewEditor, true, true, true, kViewEditor},
      {kViewFreeCamera, true, true, false, kViewFreeCamera},  // watching: all four
      {kViewFirstPerson, true, false, false, kViewFreeCamera},
      {kViewChase, false, false, false, kViewNoTrack},
  };
  // Without a track the result is no-track; with a track but no bike, first person becomes free
  // camera; a local rider asking for no-track or free camera gets first person.
  for (const auto& c : cases)
    EXPECT_EQ(view_mode_correct(c.mode, c.track, c.bike, c.local), c.expected) << c.mode;
}

TEST(Screenshots, NumberingContinuesAfterTheHighest) {
  ScratchFolders folders;
  // A fresh scratch home holds no screenshots, so numbering starts at 1.
  EXPECT_EQ(screenshot_first_number(), 1);
}

TEST(Screenshots, NumberingSkipsPastStoredOnes) {
  ScratchFolders folders;
  write_file(folders.home + "screenshot002.png", "x");
  write_file(folders.home + "screenshot017.png", "x");
  write_file(folders.home + "screenshot999.txt", "x");
  // The highest stored number is 017, so the next is 18; the file numbered 999 ends in .txt and is
  // not counted.
  EXPECT_EQ(screenshot_first_number(), 18);
}

TEST(Cameras, LookAtBuildsARightHandedFrame) {
  // The eye on +z looking at the origin views along -z, so the camera's frame matches the world's
  // and the expected matrix is the identity.
  float eye[3] = {0, 0, 10}, target[3] = {0, 0, 0};
  CameraView view = camera_look_at(eye, target);
  const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(view.matrix[i], expected[i], 1e-6) << i;
}

TEST(Cameras, ChaseCameraSteering) {
  ChaseCamera chase;
  float sums[9] = {};
  sums[0] = 1;
  // Each step with sums[0] at 1 turns the yaw by 2π/1024; 600 steps give about 3.68 rad, past π,
  // so the expected yaw is the wrapped value, about -2.60.
  for (int i = 0; i < 600; ++i) chase_camera_step(&chase, sums);
  EXPECT_LE(std::fabs(chase.yaw), 3.1416f);  // wrapped
  EXPECT_NEAR(chase.yaw, angle_wrap(600 * 2 * 3.14159265f / 1024), 1e-3);
  sums[0] = 0;
  sums[1] = 1;  // closer, never nearer than 0.25
  // 2000 steps with sums[1] at 1 are enough to drive the distance all the way down to its limit.
  for (int i = 0; i < 2000; ++i) chase_camera_step(&chase, sums);
  EXPECT_FLOAT_EQ(chase.distance, 0.25f);
}

TEST(Cameras, FreeCameraSpeedLimitsAndDecay) {
  FreeCamera free;
  float sums[9] = {};
  sums[1] = 1;
  for (int i = 0; i < 1000; ++i) free_camera_step(&free, sums, nullptr, false, nullptr);
  EXPECT_FLOAT_EQ(free.speed, 100 - 60.0f / 128);  // grows to 100, then one step of decay
  EXPECT_GE(free.position[1], 2.0f);                // kept above the ground (0 without one)
  sums[1] = 0;
  // After 1000 idle steps the speed must be exactly 0, so the decay stops there instead of going
  // below.
  for (int i = 0; i < 1000; ++i) free_camera_step(&free, sums, nullptr, false, nullptr);
  EXPECT_FLOAT_EQ(free.speed, 0);
}

// A ride on the flat strip: three robots and the player at the gate.
class LoopRideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(use_strip_track(folders.home));
    world_create();
    // Three gate slots are filled, one human in slot 0 and two robots, which is why the standings
    // below hold three riders.
    int types[kGateSlots] = {kSlotHuman, kSlotRobot, kSlotRobot};
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
  }
  void TearDown() override {
    // The race is freed before the world is destroyed, the reverse of SetUp's order.
    race_free();
    world_destroy();
  }
  ScratchFolders folders;
};

TEST_F(LoopRideTest, RiderSwitchingMovesAlongTheStandingsAndStopsAtTheEnds) {
  const std::vector<Standing>& standings = race().standings;
  ASSERT_EQ(standings.size(), 3u);
  int first = standings.front().slot, last = standings.back().slot;
  // Moving past either end of the standings returns the same slot, so switching stops at first and
  // last place.
  EXPECT_EQ(standings_neighbour(first, -1), first);
  EXPECT_EQ(standings_neighbour(first, 1), standings[1].slot);
  EXPECT_EQ(standings_neighbour(last, 1), last);
  EXPECT_EQ(standings_neighbour(77, -1), last);  // not placed: the last place
}

TEST(RiderSwitching, AllowedWhenWatchingInSpyModeOrOnlineWithoutAGate) {
  const struct {
    bool local, spy, online_without_gate, allowed;
  } cases[] = {{false, false, false, true}, {true, false, false, false}, {true, true, false, true},
               {true, false, true, true}};
  // Watching (not local) allows switching; a local rider may switch only in spy mode or online
  // without a gate.
  for (const auto& c : cases)
    EXPECT_EQ(rider_switch_allowed(c.local, c.spy, c.online_without_gate), c.allowed)
        << c.local << c.spy << c.online_without_gate;
}

TEST_F(LoopRideTest, RiderEyeSitsOnTheRiderAndLooksAhead) {
  const Bike* bike = gate_slot(0).bike;
  ASSERT_NE(bike, nullptr);
  // The second argument lifts the eye: at 1 it is more than 0.4 higher than at 0, where it sits
  // within 0.2 of the rider body's x.
  CameraView low = camera_first_person(*bike, 0, 0);
  CameraView high = camera_first_person(*bike, 1, 0);
  const dReal* rider = dBodyGetPosition(bike->bodies[kRider]);
  EXPECT_NEAR(low.eye[0], rider[0], 0.2);
  EXPECT_GT(high.eye[1], low.eye[1] + 0.4f);
  // The bike at the gate faces -z; the view looks along minus the third column.
  EXPECT_GT(low.matrix[8], 0.9f);
  // A third argument of 30 tilts the view downwards.
  CameraView tilted = camera_first_person(*bike, 0, 30);
  EXPECT_LT(-tilted.matrix[5], -0.4f);  // looking down: the view direction has y < 0
}

TEST_F(LoopRideTest, ChaseCameraStaysBehindAndAboveTheBike) {
  const Bike* bike = gate_slot(0).bike;
  ChaseCamera chase;
  // With the bike facing -z, the chase eye must sit more than 8 behind it along +z and more than 4
  // above the frame body.
  CameraView view = camera_chase(*bike, chase, true, true, nullptr);
  const dReal* frame = dBodyGetPosition(bike->bodies[kFrame]);
  EXPECT_GT(view.eye[2], frame[2] + 8);   // behind: the bike faces -z
  EXPECT_GT(view.eye[1], frame[1] + 4);
}

}  // namespace
