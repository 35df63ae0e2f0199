// The lap and finish rules, on lap layouts alone and on two races judged side by
// side in one process, each with its own course and riders.
#include "track/laps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "track/gates.h"

namespace {

TEST(Laps, CountsEndsAndTheFinish) {
  const LapLayout layout{3, 4};  // the first lap ends at entry 2, the second at 6, the third at 10
  struct Case {
    int progress, laps;
    bool lap_completed;
  };
  for (Case c : {Case{0, 0, false}, {2, 0, false}, {3, 1, true}, {6, 1, false}, {7, 2, true},
                 {10, 2, false}, {11, 3, true}}) {
    EXPECT_EQ(laps_of(layout, c.progress), c.laps) << c.progress;
    EXPECT_EQ(lap_completed_at(layout, c.progress), c.lap_completed) << c.progress;
  }
  EXPECT_EQ(lap_end_entry(layout, 1), 2);
  EXPECT_EQ(lap_end_entry(layout, 3), 10);
  // A course without laps never completes one.
  for (LapLayout none : {LapLayout{}, LapLayout{3, 0}, LapLayout{0, 4}}) {
    EXPECT_EQ(laps_of(none, 50), 0);
    EXPECT_FALSE(lap_completed_at(none, 3));
  }
  EXPECT_EQ(final_lap_after_time(4, 2), 7);
  // Lap numbers and ticks from the whole int range hold at its ends.
  EXPECT_EQ(final_lap_after_time(INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(lap_end_entry(layout, INT_MAX), INT_MAX);
  EXPECT_EQ(tick_span(INT_MIN, INT_MAX), INT_MAX);
  EXPECT_EQ(tick_span(INT_MAX, INT_MIN), INT_MIN);
  EXPECT_EQ(tick_span(100, 40), -60);
  EXPECT_TRUE(standing_ahead(5, 900, 4, 100));
  EXPECT_TRUE(standing_ahead(5, 100, 5, 900));
  EXPECT_FALSE(standing_ahead(5, 100, 5, 100));
}

// A race as the game and the server judge one: a course, its lap layout, its
// riders' passes and the standings, all in one record.
struct JudgedRace {
  GateState course;
  int final_lap = 0;
  std::vector<BikeTiming> riders;
  std::vector<int> standings;  // rider indices, first place first

  int progress(int rider) const { return riders[rider].gate_progress; }
  int last_tick(int rider) const {
    const BikeTiming& t = riders[rider];
    return t.gate_progress > 0 ? t.gate_times[t.gate_progress - 1] : 0;
  }
  void standings_update() {
    standings.resize(riders.size());
    for (size_t i = 0; i < riders.size(); ++i) standings[i] = static_cast<int>(i);
    std::stable_sort(standings.begin(), standings.end(), [this](int a, int b) {
      return standing_ahead(progress(a), last_tick(a), progress(b), last_tick(b));
    });
  }
  // The front wheel of a rider at (x, z) after a step at `tick`.
  void ride(int rider, float x, float z, int tick) {
    GateCallbacks callbacks;
    callbacks.context = this;
    callbacks.lap_completed = [](void* context, BikeTiming* timing) {
      JudgedRace* race = static_cast<JudgedRace*>(context);
      int leader = race->standings.empty() ? 0 : race->progress(race->standings[0]);
      if (finish_reached(lap_layout(race->course), timing->gate_progress,
                         std::max(leader, timing->gate_progress), race->final_lap))
        timing->finished = true;
    };
    callbacks.order_changed = [](void* context) { static_cast<JudgedRace*>(context)->standings_update(); };
    const float wheel[3] = {x, 2, z};
    gate_check(course, &riders[rider], wheel, tick, &callbacks);
  }
};

// Gates 40 ft apart along x, riders travelling +x.
GateState straight_course(int gate_count, std::vector<int> first, std::vector<int> normal) {
  GateState course;
  for (int g = 0; g < gate_count; ++g) course.gates.push_back({{40.0f * g, 0, 0}, {1, 0, 0}, 10});
  course.first_lap = std::move(first);
  course.normal_lap = std::move(normal);
  return course;
}

TEST(Laps, TwoRacesAreJudgedSideBySide) {
  // Race A: two laps of three gates (entries 0, 1, 2 | 0, 1, 2); race B: one lap
  // of two gates after a first lap of one.
  JudgedRace a{straight_course(3, {0, 1, 2}, {0, 1, 2}), 2, std::vector<BikeTiming>(2), {}};
  JudgedRace b{straight_course(2, {1}, {0, 1}), 2, std::vector<BikeTiming>(2), {}};
  int tick = 0;
  // Rider 0 of A rides both laps; rider 1 of A only the first. In B, rider 1 leads.
  for (int lap = 0; lap < 2; ++lap)
    for (int g = 0; g < 3; ++g) {
      a.ride(0, 40.0f * g + 1, 0, ++tick);
      if (lap == 0) a.ride(1, 40.0f * g + 1, 0, ++tick);
      if (lap == 0 && g < 2) b.ride(1, 40.0f * (g == 0 ? 1 : g - 1) + 1, 0, ++tick);
    }
  b.ride(1, 41, 0, ++tick);  // B's rider 1: entry 2 (gate 1) completes his second lap
  b.ride(0, 41, 0, ++tick);  // B's rider 0: his first lap, the leader already past the end

  EXPECT_EQ(laps_completed(a.course, a.riders[0]), 2);
  EXPECT_TRUE(a.riders[0].finished);
  EXPECT_EQ(laps_completed(a.course, a.riders[1]), 1);
  EXPECT_FALSE(a.riders[1].finished);
  EXPECT_EQ(a.standings, (std::vector<int>{0, 1}));

  EXPECT_EQ(laps_completed(b.course, b.riders[1]), 2);
  EXPECT_TRUE(b.riders[1].finished);
  EXPECT_EQ(laps_completed(b.course, b.riders[0]), 1);
  EXPECT_TRUE(b.riders[0].finished) << "one lap down, finished once the leader was past the end";
  EXPECT_EQ(b.standings, (std::vector<int>{1, 0}));
  // Neither race's passes count on the other's course.
  EXPECT_EQ(a.riders[0].gate_progress, 6);
  EXPECT_EQ(b.riders[0].gate_progress, 1);
}

}  // namespace
