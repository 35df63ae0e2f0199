#include <gtest/gtest.h>

#include <cmath>

#include "core/config.h"
#include "track/gates.h"
#include "test_support.h"

namespace {

// Gates every 100 ft along +x, 20 ft wide, riders travelling +x.
GateState straight_course(int gate_count, std::vector<int> first, std::vector<int> normal) {
  GateState s;
  for (int g = 0; g < gate_count; ++g) s.gates.push_back({{100.0f * g, 0, 0}, {1, 0, 0}, 20});
  s.first_lap = std::move(first);
  s.normal_lap = std::move(normal);
  return s;
}

struct GateTest : ::testing::Test {
  ScratchFolders folders;
  int tick = 0;
  void TearDown() override { gates_free(); }
  // Rides the front wheel to a point and runs the crossing test.
  bool ride_to(BikeTiming* timing, float x, float z = 0) {
    float wheel[3] = {x, 5, z};
    return gate_check(gates(), timing, wheel, ++tick, nullptr);
  }
};

TEST_F(GateTest, ReadsAndNormalisesTheFile) {
  write_file(folders.data + "t/timing_gates",
             "startinggate:\n[ 1 0 2 ] 4.0\n[ 3 0 4 ] -1\n"
             "checkpoints:\n10 [0 0 0] [1 0 0]\n10 [50 0 0] [1 0 0]\n10 [90 0 0] [0 0 1]\n"
             "firstlap:\n0 1 100002 7 -4\nnormallap:\n1 2 0 100001\n");
  gates_load("@t/timing_gates");
  const GateState& g = gates();
  ASSERT_EQ(g.starts.size(), 2u);
  EXPECT_NEAR(g.starts[0].angle, 4.0 - 2 * M_PI, 1e-5);
  EXPECT_FLOAT_EQ(g.starts[1].angle, -1);
  ASSERT_EQ(g.gates.size(), 3u);
  EXPECT_EQ(g.first_lap, (std::vector<int>{0, 1, 100002, 2, 0}));
  EXPECT_EQ(g.normal_lap, (std::vector<int>{1, 2, 0, 100001}));
  EXPECT_EQ(g.first_timed, 4);
  EXPECT_EQ(g.normal_timed, 3);
  EXPECT_EQ(gate_entry(gates(), 2), 2);
  EXPECT_EQ(gate_entry(gates(), 5 + 3), 1);  // 100001 of the second lap list
  EXPECT_EQ(gate_entry(gates(), 5 + 4 + 1), 2);

  // The written form reads back the same.
  ASSERT_TRUE(gates_save("@t"));
  std::string saved = read_file(folders.home + "t/timing_gates");
  EXPECT_NE(saved.find("firstlap:\n0 1 100002 2 0 \n"), std::string::npos);
  EXPECT_NE(saved.find("10.000000 [50.000000 0.000000 0.000000] [1.000000 0.000000 0.000000]\n"),
            std::string::npos);
  gates_load("@t/timing_gates");
  EXPECT_EQ(gates().normal_lap, g.normal_lap);
  EXPECT_EQ(gates().starts.size(), 2u);
}

TEST_F(GateTest, IncompleteFilesLeaveNoGates) {
  const char* files[] = {
      "checkpoints:\n10 [0 0 0] [1 0 0]\nfirstlap:\n0\nnormallap:\n100000\n",  // no timed normal entry
      "checkpoints:\n10 [0 0 0] [1 0 0]\nfirstlap:\n0\n",
      "nonsense",
      "startinggate:\n[ 1 0 2 ] 0\nfirstlap:\n0\n",
  };
  for (const char* text : files) {
    write_file(folders.home + "t/timing_gates", text);
    gates_load("@t/timing_gates");
    EXPECT_FALSE(gates_present()) << text;
    BikeTiming timing;
    EXPECT_FALSE(ride_to(&timing, 0));
    EXPECT_EQ(laps_completed(gates(), timing), 0);
  }
  EXPECT_EQ(gates().starts.size(), 1u);  // start positions survive
}

TEST_F(GateTest, CrossingNeedsTheRightSideAndDistance) {
  gates_set(straight_course(3, {0, 1, 2}, {0, 1, 2}));
  BikeTiming timing;
  EXPECT_FALSE(ride_to(&timing, -1));      // still short of the gate's plane
  EXPECT_FALSE(ride_to(&timing, 5, 25));   // past it but outside the radius
  EXPECT_TRUE(ride_to(&timing, 0, 19));    // on the plane counts
  EXPECT_EQ(timing.gate_progress, 1);
  EXPECT_EQ(timing.gate_times[0], tick);
  EXPECT_FALSE(ride_to(&timing, 5));       // gate 0 again is behind us
  EXPECT_TRUE(ride_to(&timing, 101));
  EXPECT_EQ(timing.gate_progress, 2);
}

TEST_F(GateTest, SkippedEntriesCanBeTakenBack) {
  gates_set(straight_course(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  BikeTiming timing;
  for (int g = 0; g <= 5; ++g) ASSERT_TRUE(ride_to(&timing, 100.0f * g + 1));
  ASSERT_TRUE(ride_to(&timing, 701));      // entry 7, skipping 6
  EXPECT_EQ(timing.gate_progress, 8);
  EXPECT_EQ(timing.gate_times[6], -1);
  ASSERT_TRUE(ride_to(&timing, 601));      // back for entry 6
  EXPECT_EQ(timing.gate_progress, 7);
  EXPECT_EQ(timing.gate_times[6], tick);
  EXPECT_NE(timing.gate_times[7], -1);
  EXPECT_FALSE(ride_to(&timing, 401));     // passed entries behind are ignored
  EXPECT_EQ(timing.gate_progress, 7);
}

TEST_F(GateTest, NothingBeyondAnUnpassedFinishLine) {
  // The first lap is entries 0 and 1; gate 1 is the finish line.
  gates_set(straight_course(3, {0, 1}, {2, 0, 1}));
  BikeTiming timing;
  ASSERT_TRUE(ride_to(&timing, 1));
  EXPECT_FALSE(ride_to(&timing, 201));  // entry 2 lies past the finish (entry 1)
  EXPECT_EQ(timing.gate_progress, 1);
  ASSERT_TRUE(ride_to(&timing, 101));
  EXPECT_EQ(laps_completed(gates(), timing), 1);
}

TEST_F(GateTest, PassesReportLapsAndOrder) {
  gates_set(straight_course(2, {0, 1}, {100000, 1}));
  struct Seen {
    std::vector<std::pair<int, bool>> passes;
    int laps = 0, orders = 0;
  } seen;
  GateCallbacks callbacks;
  callbacks.context = &seen;
  callbacks.passed = [](void* c, BikeTiming*, int e, int, bool timed) {
    static_cast<Seen*>(c)->passes.push_back({e, timed});
  };
  callbacks.lap_completed = [](void* c, BikeTiming*) { ++static_cast<Seen*>(c)->laps; };
  callbacks.order_changed = [](void* c) { ++static_cast<Seen*>(c)->orders; };
  BikeTiming timing;
  for (float x : {1.0f, 101.0f, 1.0f, 101.0f}) {
    float wheel[3] = {x, 0, 0};
    ASSERT_TRUE(gate_check(gates(), &timing, wheel, ++tick, &callbacks));
  }
  EXPECT_EQ(seen.passes, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, false}, {3, true}}));
  EXPECT_EQ(seen.laps, 2);
  EXPECT_EQ(seen.orders, 4);
  EXPECT_EQ(timed_passes(gates(), 4), 3);
  EXPECT_EQ(timed_passes(gates(), 3), 2);
}

TEST_F(GateTest, QueriesAndProgress) {
  gates_set(straight_course(4, {0, 1, 2}, {3, 100000, 1, 2}));
  BikeTiming timing;
  timing.gate_times = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100};
  for (auto [progress, laps, in_lap] :
       {std::tuple{0, 0, 0}, {2, 0, 2}, {3, 1, 1}, {6, 1, 4}, {7, 2, 1}, {11, 3, 1}}) {
    timing.gate_progress = progress;
    EXPECT_EQ(laps_completed(gates(), timing), laps) << progress;
    EXPECT_EQ(gate_in_lap(gates(), timing), in_lap) << progress;
  }
  timing.gate_progress = 8;  // two laps: ends at entries 2 and 6
  EXPECT_FLOAT_EQ(lap_time(gates(), timing, 1, 44), (300 - 44) / 128.0f);
  EXPECT_FLOAT_EQ(lap_time(gates(), timing, 2, 44), (700 - 300) / 128.0f);
  EXPECT_FLOAT_EQ(lap_time(gates(), timing, -1, 44), (700 - 300) / 128.0f);
  EXPECT_FLOAT_EQ(lap_time(gates(), timing, 3, 44), 0);
  timing.gate_times[6] = -1;
  EXPECT_FLOAT_EQ(lap_time(gates(), timing, 2, 44), 0);
  EXPECT_EQ(timed_passes(gates(), 11), 3 + 2 * 3);  // the first lap, then two whole normal laps

  // The finish rule: a 2-lap race ends at entry 3 + 4 - 1 = 6, so a leader whose
  // progress is 6 has not yet crossed it and one at 7 has. A backmarker one lap
  // down finishes when the leader has; until then only its own laps count.
  struct FinishCase {
    int own_progress, leader_progress, laps;
    bool finished;
  };
  for (FinishCase c : {FinishCase{5, 6, 2, false}, {5, 7, 2, true}, {6, 6, 2, false},
                       {7, 6, 2, true}, {5, 7, 3, false}, {5, 10, 3, false}, {5, 11, 3, true},
                       {2, 2, 1, false}, {2, 3, 1, true}, {3, 0, 1, true}, {0, 0, 0, true}}) {
    timing.gate_progress = c.own_progress;
    EXPECT_EQ(finish_reached(lap_layout(gates()), c.own_progress, c.leader_progress, c.laps), c.finished)
        << c.own_progress << " behind " << c.leader_progress << " in " << c.laps << " laps";
  }

  timing.gate_progress = 5;
  timing.finished = true;
  gate_set_progress(&timing, 4);
  EXPECT_FALSE(timing.finished);
  EXPECT_EQ(timing.gate_times.size(), 4u);
}

}  // namespace
