// Race control on a fixture track: the line-up, the end by time plus laps, the
// cut penalty and the laps it takes away in the results, standings and series,
// the time-trial ghost, and rewinding and skipping a played-back ride.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/random.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/series.h"
#include "track/gates.h"
#include "track/track.h"
#include "strip_race.h"

namespace {

struct RaceTest : StripRaceTest {
  BikeTiming& timing(int slot) { return gate_slot(slot).bike->timing; }

  // Two riders of ours ride the strip's one lap, clutch in until the gate drops
  // and then on the throttle, recorded into a demo.
  void record_strip_ride(const std::string& demo) {
    race_set_demo_names("", demo.c_str());
    random_seed(11);
    types[0] = types[1] = kSlotHuman;
    ASSERT_TRUE(race_setup(types, false, true, 0, 1, 0));
    while (!race().over && race().tick < 60 * 128) {
      float sums[kChannelCount] = {};
      sums[race().tick < race().start_tick ? kChannelClutchLever : kChannelThrottle] =
          race().tick < race().start_tick ? 1 : 0.6f;
      for (int slot : {0, 1}) race_controls(slot, sums);
      race_step();
    }
    ASSERT_TRUE(race().over) << "the riders did not finish the strip";
    demo_record_close();
    race_set_demo_names(demo.c_str(), "");
    std::fill(std::begin(types), std::end(types), kSlotEmpty);
  }

  // Sets up a ride of one lap with slot 0 of the given type and the others
  // empty, which the demo's riders fill when it plays.
  void play(int slot0_type, bool playing = true, bool record = false) {
    random_seed(11);
    types[0] = slot0_type;
    ASSERT_TRUE(race_setup(types, playing, record, 0, 1, 0));
  }

  // The results file without its date.
  std::string results() {
    return std::regex_replace(read_file(folders.home + "results.txt"), std::regex("Date=[0-9]+"), "");
  }
};

// What the race has derived from the ride at this moment: the clock, the state of
// the race, the standings, every bike's passes and the start gates.
std::string derived_state() {
  const RaceState& r = race();
  std::string s = "tick=" + std::to_string(r.tick) + " over=" + std::to_string(r.over) +
                  " final=" + std::to_string(r.results_final) + " half=" + std::to_string(r.half_lap) +
                  " final_lap=" + std::to_string(r.final_lap) + " verdicts=" + std::to_string(r.verdicts.size());
  for (const Standing& standing : r.standings)
    s += " [" + std::to_string(standing.slot) + " " + std::to_string(standing.checkpoints) + " " +
         std::to_string(standing.last_tick) + "]";
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* bike = gate_slot(slot).bike;
    if (!bike) continue;
    s += " slot" + std::to_string(slot) + " p=" + std::to_string(bike->timing.gate_progress) +
         " f=" + std::to_string(bike->timing.finished) + " t=";
    for (int tick : bike->timing.gate_times) s += std::to_string(tick) + ",";
  }
  for (const StartGate& gate : r.start_gates) s += " gate=" + std::to_string(gate.value);
  return s;
}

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

// Demo rewind and skip act only on a demo watched alone: not on a ride without
// one, not while racing against it, not while recording.
TEST_F(RaceTest, DemoSeekingOnlyOnADemoWatchedAlone) {
  types[0] = kSlotHuman;
  types[1] = kSlotRobot;
  race_set_demo_names("", "");
  ASSERT_TRUE(race_setup(types, false, true, 0, 1, 0));
  for (int i = 0; i < 64; ++i) race_step();
  EXPECT_FALSE(race_seekable());
  int alone[kGateSlots] = {};
  int against[kGateSlots] = {kSlotHuman};
  const struct {
    const char* what;
    const int* types;
    const char* record;
    bool seekable;
  } cases[] = {{"watched alone", alone, "", true},
               {"raced against", against, "", false},
               {"watched while recording", alone, "@demos/copy.trdemo", false}};
  for (const auto& c : cases) {
    race_set_demo_names(kDefaultDemo, c.record);
    ASSERT_TRUE(race_setup(c.types, true, *c.record != 0, 0, 1, 0)) << c.what;
    ASSERT_TRUE(demo_playing()) << c.what;
    EXPECT_EQ(race_seekable(), c.seekable) << c.what;
  }
  race_set_demo_names("", "");
  demo_reset();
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

TEST_F(RaceTest, RewindAndSkipOnlyWhenEveryBikeIsPlayedBack) {
  std::string demo = folders.root + "ride.trdemo";
  record_strip_ride(demo);
  struct Case {
    const char* what;
    int slot0;  // the type of slot 0; the demo's riders fill the empty slots
    bool play, record, seekable;
  };
  const Case cases[] = {
      {"Playback Only", kSlotEmpty, true, false, true},
      {"Race Against: a rider of ours rides with the demo", kSlotHuman, true, false, false},
      {"a robot rides with the demo", kSlotRobot, true, false, false},
      {"the played ride is recorded", kSlotEmpty, true, true, false},
      {"no demo plays", kSlotRobot, false, false, false},
  };
  for (const Case& c : cases) {
    play(c.slot0, c.play, c.record);
    while (race().tick < race().start_tick + 3 * 128) race_step();
    EXPECT_EQ(race_seekable(), c.seekable) << c.what;
    std::string before = derived_state();
    int tick = race().tick;
    EXPECT_EQ(race_seek(-1), c.seekable) << c.what;
    EXPECT_EQ(race().tick, c.seekable ? tick - 128 : tick) << c.what;
    EXPECT_EQ(race_seek(3), c.seekable) << c.what;
    EXPECT_EQ(race().tick, c.seekable ? tick + 2 * 128 : tick) << c.what;
    if (!c.seekable) {
      EXPECT_EQ(derived_state(), before) << c.what;
    }
  }
}

// A recorded ride played straight through and played with rewinds and skips
// (into the wait at the gate, back to the start, past the finish and back):
// at every tick of the second the race has derived what the first had, and
// both write the same results.
TEST_F(RaceTest, APlayedBackRideAgreesAfterRewindsAndSkips) {
  std::string demo = folders.root + "ride.trdemo";
  record_strip_ride(demo);

  play(kSlotEmpty);
  std::map<int, std::string> straight = {{race().tick, derived_state()}};
  int end = -1;
  while (end < 0 || race().tick < end + 3 * 128) {
    race_step();
    straight[race().tick] = derived_state();
    if (race().over && end < 0) end = race().tick;
  }
  std::string straight_results = results();
  ASSERT_NE(straight_results.find("|    1 |"), std::string::npos) << straight_results;
  std::remove((folders.home + "results.txt").c_str());

  struct Seek {
    int at;
    float seconds;
    int lands;
  };
  const int start = race().start_tick;
  const Seek seeks[] = {
      {300, 1, 428},
      {700, -1, 572},
      {800, -10, 2},                   // before the first tick: the ride's third
      {start + 100, 2, start + 356},   // across the gate drop
      {start + 600, -1, start + 472},
      {end - 200, 2, end + 56},        // past the finish
      {end + 100, -1, end - 28},       // and back before it
      {end - 20, -2.5f, end - 340},
  };
  play(kSlotEmpty);
  for (const Seek& seek : seeks) {
    while (race().tick < seek.at) {
      race_step();
      ASSERT_EQ(derived_state(), straight[race().tick]) << "tick " << race().tick;
    }
    ASSERT_TRUE(race_seek(seek.seconds));
    ASSERT_EQ(race().tick, seek.lands);
    ASSERT_EQ(derived_state(), straight[race().tick]) << "after the seek at " << seek.at;
  }
  while (race().tick < end + 3 * 128) {
    race_step();
    ASSERT_EQ(derived_state(), straight[race().tick]) << "tick " << race().tick;
  }
  EXPECT_EQ(results(), straight_results);
}

TEST(CutLaps, TheCompletedLapsThatHeldAChargedCut) {
  const LapLayout layout = {3, 3};  // entries 2, 5 and 8 end laps 1, 2 and 3
  auto ticks = [](std::vector<int> seconds) {
    for (int& s : seconds) s = s < 0 ? -1 : 128 * s;
    return RiderTimes{seconds};
  };
  const std::vector<RiderTimes> field = {
      ticks({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}),  // rides it all, into lap 4
      ticks({10, 20, 30, 40, -1, 51, 61, 71, 81, 91}),        // cuts 3 -> 5 in 11 s
      ticks({10, 20, 30, 40, 50, -1, -1, 62, 72, 82}),        // cuts across the end of lap 2
      ticks({10, -1, 40, 50, 60, 70, 80, 90, 100, 110}),      // misses entry 1 but is slower
      ticks({10, -1, 15, 25, 35, 45, 55, -1, 58, 68}),        // two cuts, laps 1 and 3
      ticks({10, 20, 30, 40, 50, 60, 70, 80, 90, -1, 101}),   // cuts in lap 4, not completed
  };
  const std::vector<std::vector<int>> want = {{}, {2}, {2, 3}, {}, {1, 3}, {}};
  for (size_t rider = 0; rider < field.size(); ++rider)
    EXPECT_EQ(cut_laps(layout, field, static_cast<int>(rider)), want[rider]) << "rider " << rider;
  EXPECT_GT(cut_penalty(field, 5), 0);  // charged all the same
}

// A series race on the strip over two laps: the player is home first, but his
// second lap cut the course. At the race end that lap is taken away and the
// seconds stay: he is placed behind both robots in the results file, the
// standings and the series.
TEST_F(RaceTest, ALapThatCutTheCourseIsTakenAwayInResultsStandingsAndSeries) {
  const Settings& s = settings();
  auto points = [](std::string first) {
    for (int i = 3; i < kSeriesFilePoints; ++i) first += " 0";
    return first + "\n";
  };
  write_file(folders.home + "cut.series", "Cut\n2 Novice\n23 31\n1\nFinal \"" + s.track.texts[s.track.index] +
                                              "\" 0 2\n" + points("10 6 4") + points("25 20 16"));
  files_reset();
  series_load_all();
  int cup = -1;
  for (size_t i = 0; i < series_list().size(); ++i)
    if (std::string(series_list()[i].title) == "Cut") cup = static_cast<int>(i);
  ASSERT_GE(cup, 0);
  std::optional<SeriesRace> next = series_start_next(cup);
  ASSERT_TRUE(next);
  ASSERT_TRUE(race_setup(next->slot_types.data(), false, false, next->time_limit, next->laps, next->skill));
  series_enter(cup);
  ASSERT_EQ(gate_slot(0).number, "23");
  ASSERT_EQ(gate_slot(1).number, "31");
  ASSERT_EQ(gate_slot(2).mode, kModeLocal);

  int start = race().start_tick;
  auto passes = [&](int slot, std::vector<int> seconds) {
    for (int& t : seconds) t = t < 0 ? -1 : start + 128 * t;
    timing(slot).gate_times = seconds;
    timing(slot).gate_progress = static_cast<int>(seconds.size());
    timing(slot).finished = true;
  };
  std::vector<int> robot23, robot31;
  for (int e = 0; e < 16; ++e) {
    robot23.push_back(10 * (e + 1));
    robot31.push_back(11 * (e + 1));
  }
  passes(0, robot23);
  passes(1, robot31);
  // Laps of 72 s and 55 s; entries 10 and 11 cut, 9 -> 12 in 10 s where the
  // robots took 30 and 33: (31.5 + 1 - 10) s = 22.5 s.
  passes(2, {9, 18, 27, 36, 45, 54, 63, 72, 81, 90, -1, -1, 100, 109, 118, 127});
  standings_update();
  ASSERT_TRUE(race().results_final);

  std::string text = results();
  size_t first = text.find("|    2 |   2:40.000 |    1 |   1:20.000\r\n");
  size_t second = text.find("|    2 |   2:56.000 |    1 |   1:28.000\r\n");
  size_t third = text.find("|    1 |   2:29.500 |    1 |   1:12.000\r\n");  // the cut lap is not his best
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // His passes are written as ridden, the cut included.
  EXPECT_NE(text.find("  90.000       -1       -1  100.000"), std::string::npos) << text;

  std::vector<int> order;
  for (const Standing& standing : race().standings) order.push_back(standing.slot);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(race().verdicts[2].penalty, 2880);
  EXPECT_EQ(race().verdicts[2].laps, std::vector<int>{2});

  const SeriesEvent& event = series_list()[cup].events[0];
  EXPECT_EQ(series_list()[cup].results_count, 1);
  EXPECT_EQ(std::vector<int>(event.positions.begin(), event.positions.begin() + 3), (std::vector<int>{0, 1, 2}));
}

}  // namespace
