// What the riding HUD and the status overlay show, worked out without a window:
// the needle and gear cell, the gap line and pit board from checkpoint ticks, the
// lean band, the opening title, the results table with its penalties and the
// laps they take away, and the render statistics with their maxima.
#include "render/hud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/units.h"
#include "race/race.h"
#include "render/frame.h"
#include "track/gates.h"

namespace {

// Takes the count before moving the ticks into gate_times, so gate_progress counts every entry,
// including the -1 ones that stand for missed gates.
BikeTiming passes(std::vector<int> ticks, bool finished = false) {
  BikeTiming t;
  t.gate_progress = static_cast<int>(ticks.size());
  t.gate_times = std::move(ticks);
  t.finished = finished;
  return t;
}

// Three gates; the first lap and every later lap pass them all, so entries 2, 5
// and 8 end laps 1, 2 and 3.
struct HudCourseTest : ::testing::Test {
  void SetUp() override {
    GateState s;
    for (int g = 0; g < 3; ++g) s.gates.push_back(Gate{{0, 0, -10.0f * g}, {0, 0, -1}, 5});
    s.first_lap = {0, 1, 2};
    s.normal_lap = {0, 1, 2};
    // Installs the course globally for the timing code; TearDown frees it so later tests don't see
    // these gates.
    gates_set(s);
  }
  void TearDown() override { gates_free(); }
};

// The needle moves linearly, 135 degrees per 8000 rpm from -135 at zero, so 4000 rpm gives -135 +
// 67.5 = -67.5.
TEST(TachNeedle, TurnsClockwiseWithTheEngineSpeed) {
  const struct {
    float rpm, degrees;
  } cases[] = {{0, -135}, {4000, -67.5f}, {8000, 0}, {16000, 135}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(tach_needle_degrees(c.rpm), c.degrees) << c.rpm;
}

// Each coordinate is divided by the map size and clamped to [0, 1]: 300 / 1024 = 0.29296875, while
// -1200 and -5 clamp to 0 and 1030 and 2000 clamp to 1.
TEST(TrackMap, PointsStayInsideTheBox) {
  const struct {
    float x, z, u, v;
  } cases[] = {{512, 256, 0.5f, 0.25f}, {-1200, 300, 0, 0.29296875f}, {1030, 2000, 1, 1}, {0, -5, 0, 0}};
  for (const auto& c : cases) {
    float u = -1, v = -1;
    track_map_point(c.x, c.z, 1024, &u, &v);
    EXPECT_FLOAT_EQ(u, c.u) << c.x << "," << c.z;
    EXPECT_FLOAT_EQ(v, c.v) << c.x << "," << c.z;
  }
}

// Gears fill three columns per row (gear 5 is column 2, row 1), but gear 9 falls back to the first
// cell rather than row 3.
TEST(ShifterCell, GearsReadAcrossThenDown) {
  const struct {
    int gear, column, row;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 1}, {5, 2, 1}, {6, 0, 2}, {9, 0, 0}};
  for (const auto& c : cases) {
    GridCell cell = shifter_cell(c.gear);
    EXPECT_EQ(cell.column, c.column) << "gear " << c.gear;
    EXPECT_EQ(cell.row, c.row) << "gear " << c.gear;
  }
}

// Ticks run at 128 per second. At entry 3 the leader is 397 ticks (3.1 s) ahead, so it is left
// out, while the second rider is 384 ticks (exactly 3.0 s) ahead and kept.
TEST(GapLine, RidersAtMostThreeSecondsAheadAtTheLastSharedCheckpoint) {
  BikeTiming me = passes({1000, 2000, 3000, 4000});
  BikeTiming leader = passes({500, 1500, 2500, 4000 - 397, 5000});   // 3.1 s ahead
  BikeTiming second = passes({600, 1600, 2600, 4000 - 384});         // 3.0 s ahead
  BikeTiming third = passes({900, 1936, -1, -1});  // missed two: measured at entry 1
  std::vector<HudRider> standings = {
      {"1", &leader}, {"123456", &second}, {"3", &third}, {"4", &me}};
  // Names are cut to five characters. The first index has no one ahead and index 7 is out of
  // range, so both give an empty line.
  EXPECT_EQ(gap_line_text(standings, 3), " 12345 (3.0)  3 (0.5) ");
  EXPECT_EQ(gap_line_text(standings, 0), "");
  EXPECT_EQ(gap_line_text(standings, 7), "");

  float gap = 0;
  // The third rider missed entries 2 and 3, so the gap is taken at entry 1: 2000 - 1936 = 64 ticks
  // = 0.5 s.
  ASSERT_TRUE(checkpoint_gap(me, third, &gap));
  EXPECT_FLOAT_EQ(gap, 0.5f);
  BikeTiming none = passes({-1, -1});
  EXPECT_FALSE(checkpoint_gap(me, none, &gap));
  EXPECT_EQ(common_checkpoint(me, leader), 3);
}

TEST(GapLine, StaysUnder1024Characters) {
  BikeTiming same = passes({100, 200});
  std::vector<HudRider> standings(101, HudRider{"12345", &same});
  std::string text = gap_line_text(standings, 100);
  // Each piece is 13 characters long: 78 pieces make 1014, and a 79th would reach 1027.
  EXPECT_EQ(text.size(), 78u * 13);  // " 12345 (0.0) " as often as it fits below 1024
}

TEST_F(HudCourseTest, PitBoardInARace) {
  RaceState race;
  race.start_tick = 1000;
  // Laps end at entries 2 and 5. From start 1000 to 9384 is 8384 ticks = 65.5 s, and 17000 - 9384
  // = 7616 ticks = 59.5 s.
  BikeTiming leader = passes({1200, 1500, 9384, 9700, 10000, 17000});  // laps of 65.5 s, 59.5 s
  BikeTiming second = passes({1300, 1600, 9600, 9892, 10192});         // lap of 67.1875 s
  std::vector<HudRider> standings = {{"7", &leader}, {"31", &second}};

  PitBoard first = pit_board_texts(race, standings, 0);
  EXPECT_EQ(first.number, "7");
  EXPECT_EQ(first.position, "L3 P1");
  // The gap is to the other rider at their last shared entry, 4: 10192 - 10000 = 192 ticks = 1.5
  // s, negative for the one ahead.
  EXPECT_EQ(first.gap, "-1.5 ");
  EXPECT_EQ(first.last, "Last - 0:59.5 ");
  EXPECT_EQ(first.best, "Best - 0:59.5");

  PitBoard behind = pit_board_texts(race, standings, 1);
  EXPECT_EQ(behind.position, "L2 P2");
  EXPECT_EQ(behind.gap, "+1.5 ");
  // 8600 ticks is 67.1875 s, which shows as 1:07.1, so tenths are truncated, not rounded.
  EXPECT_EQ(behind.last, "Last - 1:07.1 ");
  EXPECT_EQ(behind.best, "Best - 1:07.1");

  BikeTiming fresh = passes({});
  std::vector<HudRider> alone = {{"9", &fresh}};
  // A rider with no passes is on lap 1, and the gap, last and best texts are all empty.
  PitBoard start = pit_board_texts(race, alone, 0);
  EXPECT_EQ(start.position, "L1 P1");
  EXPECT_EQ(start.gap + start.last + start.best, "");
}

TEST_F(HudCourseTest, PitBoardInATimeTrial) {
  RaceState race;
  race.time_trial = true;
  race.last_lap = 8384;
  BikeTiming rider = passes({1200, 1500, 9384, 9700, 10000, 17000});
  std::vector<HudRider> alone = {{"7", &rider}};
  PitBoard board = pit_board_texts(race, alone, 0);
  EXPECT_EQ(board.position, "C7");
  // The last lap comes from race.last_lap: 8384 ticks = 65.5 s, not the rider's own 59.5 s lap.
  EXPECT_EQ(board.last, "Last - 1:05.5 ");
  EXPECT_EQ(board.best, "");  // the time trial's own best, not the laps ridden
}

// The point count rises with the size of the tilt (2, 4, 8, 16), and the band turns red at 0.7 but
// not at 0.6283185.
TEST(LeanBand, SpansFromTheHorizontalToTheTilt) {
  const struct {
    float e, from, to;
    int points;
    bool red;
  } cases[] = {{0, -kPiF / 2, -kPiF / 2, 2, false},
               {0.3f, 0.3f - kPiF / 2, -kPiF / 2, 4, false},
               {0.6283185f, 0.6283185f - kPiF / 2, -kPiF / 2, 8, false},
               {-0.7f, kPiF / 2, kPiF / 2 - 0.7f, 8, true},
               {1.5f, 1.5f - kPiF / 2, -kPiF / 2, 16, true}};
  for (const auto& c : cases) {
    LeanBand band = lean_band(c.e);
    EXPECT_FLOAT_EQ(band.from, c.from) << c.e;
    EXPECT_FLOAT_EQ(band.to, c.to) << c.e;
    EXPECT_EQ(band.points, c.points) << c.e;
    EXPECT_EQ(band.red, c.red) << c.e;
  }
}

// The ground normal is normalised first, so the flat vector of length 2 still gives an angle of 0.
TEST(LeanBand, TiltIsTheGroundNormalInTheFrameAxes) {
  const float upright[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float a = 0.4f;  // the frame rolled by a about its forward axis
  const float rolled[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
  const float flat[3] = {0, 2, 0};  // any length
  const float slope[3] = {std::sin(0.25f), std::cos(0.25f), 0};
  EXPECT_NEAR(lean_angle(flat, upright), 0, 1e-6f);
  EXPECT_NEAR(lean_angle(flat, rolled), a, 1e-6f);
  EXPECT_NEAR(lean_angle(slope, upright), 0.25f, 1e-6f);
}

TEST(OpeningTitle, LengthTextAndFade) {
  EXPECT_EQ(race_length_text(0, 3), "3 laps");
  // The first argument is in ticks: 5 * 60 * 128 is five minutes. A lap count of zero drops the
  // laps part.
  EXPECT_EQ(race_length_text(5 * 60 * 128, 0), "5 minutes");
  EXPECT_EQ(race_length_text(5 * 60 * 128, 2), "5 minutes + 2 laps");
  EXPECT_EQ(race_length_text(150 * 128, 0), "3 minutes");  // 2.5 rounds up
  EXPECT_EQ(race_length_text(140 * 128, 0), "2 minutes");
  const struct {
    float seconds, alpha;
  } cases[] = {{-0.1f, 0}, {0, 1}, {1.99f, 1}, {2.5f, 0.5f}, {2.9f, 0.1f}, {3, 0}, {10, 0}};
  for (const auto& c : cases) EXPECT_NEAR(opening_title_alpha(c.seconds), c.alpha, 1e-5f) << c.seconds;
}

TEST_F(HudCourseTest, ResultsRowsOfTheFinishedRiders) {
  RaceState race;
  race.start_tick = 1000;
  BikeTiming winner = passes({1200, 1500, 9384, 9700, 10000, 17000}, true);
  BikeTiming riding = passes({1300, 1600, 9600}, false);
  // This rider finished one lap at 18024: 17024 ticks = 133 s = 2:13.000, and 18024 - 17000 = 1024
  // ticks puts them 8.000 s behind the winner.
  BikeTiming lapped = passes({1400, 1700, 18024}, true);
  std::vector<HudRider> standings = {{"1", &winner}, {"22", &riding}, {"333", &lapped}};
  std::vector<std::string> rows;
  // Only finished riders get rows, so "22" is skipped. The last argument is the index whose row is
  // marked followed.
  for (const ResultRow& r : results_rows(race, standings, 2))
    rows.push_back(r.number + "|" + r.laps + "|" + r.gap + "|" + r.best + "|" + r.best_lap +
                   (r.followed ? "|followed" : ""));
  const std::vector<std::string> want = {"  1|L2|  0.000|0:59.500|(2)",
                                         "333|L1|  8.000|2:13.000|(1)|followed"};
  EXPECT_EQ(rows, want);
  // The winner's finish, 17000 - 1000 = 16000 ticks, is 125 s; with no finished rider the text is
  // empty.
  EXPECT_EQ(total_race_time_text(race, standings), "Total Race Time: 2:05.000");
  EXPECT_EQ(total_race_time_text(race, {{"22", &riding}}), "");
}

TEST(Penalties, TextsAndTheRidersWhoCut) {
  // The number is right-aligned in three characters, the lap word is singular for 1, and the
  // seconds are shown to two decimals.
  EXPECT_EQ(penalty_text("7", 0, 5), "  7 penalized 5.00 seconds for cutting track");
  EXPECT_EQ(penalty_text("12", 1, 2.5f), " 12 penalized 1 lap 2.50 seconds for cutting track");
  EXPECT_EQ(penalty_text("123", 2, 0.25f), "123 penalized 2 laps 0.25 seconds for cutting track");

  // Two riders take 9 s from checkpoint 4 to 7; the third cuts it in 5 s: 9 + 1 - 5.
  std::vector<int> whole, cut;
  // Entries 7 and 8 are shifted 6 s later, so entry 4 to entry 7 takes 3 + 6 = 9 s for the riders
  // who don't cut.
  for (int e = 0; e < 9; ++e) whole.push_back(1000 + 128 * e + (e >= 7 ? 128 * 6 : 0));
  cut = whole;
  cut[5] = cut[6] = -1;
  cut[7] = cut[4] + 5 * 128;
  cut[8] = cut[7] + 128;
  BikeTiming a = passes(whole, true), b = passes(whole, true), c = passes(cut, true);
  std::vector<HudRider> standings = {{"1", &a}, {"2", &b}, {"3", &c}};
  std::vector<std::string> lines = penalty_lines(standings);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  3 penalized 5.00 seconds for cutting track");
}

// Three laps of 30 s by two riders; the third cuts entry 4 in 5 s where they
// took 20, so his 14-second second lap is not counted once the results are final.
TEST_F(HudCourseTest, ALapThatCutTheCourseLeavesTheFinalResults) {
  auto ridden = [](std::vector<int> seconds) {
    // Converts seconds after the start tick into ticks and keeps negative values as -1, a missed
    // gate.
    for (int& t : seconds) t = t < 0 ? -1 : 1000 + 128 * t;
    return passes(seconds, true);
  };
  BikeTiming a = ridden({10, 20, 30, 40, 50, 60, 70, 80, 90});
  BikeTiming b = ridden({10, 20, 30, 40, 50, 60, 70, 80, 90});
  // This rider's laps end at 27, 41 and 68 s, giving laps of 27, 14 and 27 s. Removing the 14 s
  // lap leaves L2 with a best of lap 1.
  BikeTiming c = ridden({9, 18, 27, 36, -1, 41, 50, 59, 68});
  std::vector<HudRider> standings = {{"1", &a}, {"2", &b}, {"3", &c}};
  RaceState race;
  race.start_tick = 1000;
  for (bool final_results : {false, true}) {
    race.results_final = final_results;
    ResultRow row = results_rows(race, standings, 0).at(2);
    EXPECT_EQ(row.laps + " " + row.best + " " + row.best_lap,
              final_results ? "L2 0:27.000 (1)" : "L3 0:14.000 (2)") << final_results;
  }
  EXPECT_EQ(penalty_lines(standings),
            std::vector<std::string>{"  3 penalized 1 lap 16.00 seconds for cutting track"});
}

TEST(RenderStats, LinesKeepTheHighestCountsUntilReset) {
  render_stats_reset_maxima();
  // The six counts appear in the order of the lines below: ground, model, billboards, decals,
  // texture changes and shader changes.
  render_stats_record({100, 2000, 0, 0, 30, 4});
  render_stats_record({90, 2500, 0, 0, 20, 6});
  const FrameStats& now = frame_stats();
  const FrameStats& most = frame_stats_max();
  EXPECT_EQ(now.ground_polygons, 90);
  std::vector<std::string> lines = render_stats_lines(now, most);
  const std::vector<std::string> want = {
      "Ground polygons - 90 max=100", "Model polygons - 2500 max=2500", "Billboards - 0 max=0",
      "Decals - 0 max=0",             "Texture Changes - 20 max=30",    "Shader Changes - 6 max=6"};
  EXPECT_EQ(lines, want);
  // The reset zeroes only the maxima; the current frame's 90 stays.
  render_stats_reset_maxima();
  EXPECT_EQ(render_stats_lines(frame_stats(), frame_stats_max())[0], "Ground polygons - 90 max=0");
}

}  // namespace
