// Race control on a fixture track: the line-up, the end by time plus laps, the
// cut penalty in the results file and the time-trial ghost.

#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/random.h"
#include "race/race.h"
#include "track/gates.h"
#include "track/track.h"
#include "strip_race.h"

namespace {

struct RaceTest : StripRaceTest {
  BikeTiming& timing(int slot) { return gate_slot(slot).bike->timing; }
};

TEST_F(RaceTest, LineUpBehindTheStartGates) {
  for (int slot : {0, 1, 2, 3, 4}) types[slot] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 3, 0));
  EXPECT_GE(race().start_tick, 13 * 128);
  EXPECT_LT(race().start_tick, 15 * 128);
  // Slot 4 stands behind gate 1 in row 1: 10 ft behind the first row.
  const dReal* first = dBodyGetPosition(gate_slot(1).bike->bodies[kFrame]);
  const dReal* second_row = dBodyGetPosition(gate_slot(4).bike->bodies[kFrame]);
  EXPECT_NEAR(second_row[0], first[0], 0.01);
  EXPECT_NEAR(second_row[2] - first[2], 10, 0.01);
  EXPECT_NEAR(first[0], 510, 0.01);
  EXPECT_EQ(race().final_lap, 3);
  EXPECT_EQ(race().half_lap, 2);
}

// Six robots on a shipped track from the gate drop into the first turns, where
// they meet: every body's position and velocity after the ride.
std::vector<double> ride_with_threads(int threads) {
  int types[kGateSlots] = {};
  for (int slot = 0; slot < 6; ++slot) types[slot] = kSlotRobot;
  world_set_threads(threads);
  random_seed(5);
  EXPECT_TRUE(race_setup(types, false, false, 0, 3, 2));
  for (int step = 0; step < race().start_tick + 20 * 128; ++step) race_step();
  std::vector<double> state;
  for (int slot = 0; slot < 6; ++slot) {
    for (dBodyID body : gate_slot(slot).bike->bodies) {
      const dReal* p = dBodyGetPosition(body);
      const dReal* v = dBodyGetLinearVel(body);
      state.insert(state.end(), {p[0], p[1], p[2], v[0], v[1], v[2]});
    }
  }
  race_free();
  // A fresh load forgets which lines robots picked when, as a new run of the game would.
  track_unload();
  world_set_threads(1);
  return state;
}

TEST(RaceThreads, ARaceComesOutTheSameOnOneOrTwoThreads) {
  ScratchFolders folders;
  use_generated_data();
  ASSERT_TRUE(select_track("rabbithill"));
  std::vector<double> one = ride_with_threads(1);
  EXPECT_EQ(ride_with_threads(1), one);
  EXPECT_EQ(ride_with_threads(2), one);
  EXPECT_EQ(ride_with_threads(2), one);
  // The riders did ride: the first bike's frame is under way.
  EXPECT_GT(std::hypot(one[3], one[5]), 5);
}

TEST_F(RaceTest, MinutesPlusLapsEndAfterTheExtraLaps) {
  types[0] = types[1] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 5 * 60 * 128, 2, 0));
  EXPECT_EQ(race().final_lap, 1000000);
  race_set_tick(5 * 60 * 128);
  // The leader is on lap 3 of his count when the time is up: 3 laps done.
  timing(0).gate_progress = 8 + 2 * 8;
  timing(0).gate_times.assign(24, 1000);
  standings_update();
  EXPECT_EQ(race().final_lap, 3 + 2 + 1);
  EXPECT_EQ(race().half_lap, 4);
  EXPECT_FALSE(race().over);
}

TEST_F(RaceTest, CutCheckpointsArePenalisedInTheResults) {
  types[0] = types[1] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
  int start = race().start_tick;
  auto ticks = [&](std::vector<int> seconds) {
    std::vector<int> t;
    for (int s : seconds) t.push_back(s < 0 ? -1 : start + 128 * s);
    return t;
  };
  // Rider 1 cuts from checkpoint 4 to 7 in 5 s; the other needed 9 s.
  timing(0).gate_times = ticks({10, 20, 30, 40, 50, 53, 56, 59});
  timing(1).gate_times = ticks({11, 21, 31, 41, 51, -1, -1, 56});
  for (int slot : {0, 1}) {
    timing(slot).gate_progress = 8;
    timing(slot).finished = true;
  }
  standings_update();
  ASSERT_TRUE(race().over);
  std::string results = read_file(folders.home + "results.txt");
  std::string slot0 = gate_slot(0).number, slot1 = gate_slot(1).number;
  size_t first = results.find(" 0:59.000 ");
  size_t second = results.find(" 1:01.000 ");  // 56 s + (9 + 1 - 5) s
  ASSERT_NE(first, std::string::npos) << results;
  ASSERT_NE(second, std::string::npos) << results;
  EXPECT_LT(first, second);
  EXPECT_EQ(results.find("Time=0.00|Laps=1|Track=strip|Date="), 0u);
  EXPECT_NE(results.find(" No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"),
            std::string::npos);
  EXPECT_NE(results.find("\r\n8\r\n  11.000   21.000   31.000   41.000   51.000       -1       -1   56.000\r\n"),
            std::string::npos)
      << results;
}

TEST(CutPenalty, ExpectedTimeIsTheFieldAveragePlusASecond) {
  const int s = 128;
  std::vector<RiderTimes> field = {
      {{0, 10 * s, 20 * s, 30 * s}},
      {{0, 12 * s, 24 * s, 36 * s}},   // 26 s over the cut stretch
      {{0, 10 * s, -1, 14 * s}},       // cut 1 -> 3 in 4 s; the others needed 20 and 24
      {{0, -1, -1, 5 * s}},            // no one else missed 1 and 2 but rode 0 -> 3
  };
  EXPECT_EQ(cut_penalty(field, 0), 0);
  EXPECT_EQ(cut_penalty(field, 2), (22 + 1 - 4) * s);
  EXPECT_EQ(cut_penalty(field, 3), (33 + 1 - 5) * s);
}

// Received crossings can carry any tick: spans past the range of an int
// neither wrap nor turn the penalty negative; it stops at the largest int.
TEST(CutPenalty, TicksFromTheWholeIntRange) {
  struct Case {
    std::vector<RiderTimes> field;
    int penalty;  // of rider 0
  };
  const Case cases[] = {
      {{{{0, -1, 10}}, {{INT_MIN, 0, INT_MAX}}}, INT_MAX},
      {{{{INT_MAX, -1, INT_MIN}}, {{0, 1, 2}}}, INT_MAX},
      {{{{0, -1, 1, -1, 2}}, {{INT_MIN, 0, INT_MAX, 0, INT_MAX}}}, INT_MAX},
      {{{{INT_MIN, -1, INT_MAX}}, {{0, 1, 2}}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_penalty(c.field, 0), c.penalty);
}

TEST_F(RaceTest, TimeTrialGhostTakesTheFasterLap) {
  ASSERT_TRUE(race_setup(nullptr, false, false, 0, 0, 0));
  EXPECT_EQ(timing(0).gate_progress, 6);  // two checkpoints before the finish
  std::string fast = folders.home + "strip/fastlap.trdemo";
  std::string last = folders.home + "strip/lastlap.trdemo";
  auto finish_lap = [&](BikeTiming& t, int ticks) {
    int at = t.gate_times.empty() ? 0 : t.gate_times.back();
    while (static_cast<int>(t.gate_times.size()) < t.gate_progress + 8) t.gate_times.push_back(at += ticks / 8);
    t.gate_progress += static_cast<int>(t.gate_times.size()) - t.gate_progress;
  };
  // Across the finish line: the first timed lap starts and "lastlap" records.
  timing(0).gate_times.assign(8, race().tick);
  timing(0).gate_progress = 8;
  race_step();
  EXPECT_FALSE(file_exists(fast));
  // A lap of 1000 steps: no fastest lap yet, so it becomes the ghost.
  finish_lap(timing(0), 1000);
  race_step();
  EXPECT_EQ(race().last_lap, 1000);
  EXPECT_EQ(race().best_lap, 1000);
  ASSERT_TRUE(file_exists(fast));
  ASSERT_NE(gate_slot(1).bike, nullptr);  // the ghost rides
  std::string ghost = read_file(fast);

  // The ghost finishes its lap first: a slower lap leaves the ghost alone.
  finish_lap(timing(1), 880);
  race_step();
  finish_lap(timing(0), 1200);
  race_step();
  EXPECT_EQ(race().last_lap, 1200);
  EXPECT_EQ(race().best_lap, 880);
  EXPECT_EQ(read_file(fast), ghost);
  // The rider beats the ghost home: his last lap becomes the new ghost.
  finish_lap(timing(0), 800);
  race_step();
  std::string now = read_file(fast);
  EXPECT_NE(now, ghost);
  // The lap just recorded, whole; the next lap's recording replaces "lastlap" only
  // when it closes.
  EXPECT_EQ(now, read_file(last));
  EXPECT_EQ(race().best_lap, 800);
}

}  // namespace
