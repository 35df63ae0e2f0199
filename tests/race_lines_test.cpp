// The racing-line database: the shipped line files read back whole, the file and
// table rules on small fixtures (counts, ageing, expected times, victims, pruning,
// offered lines), the costs and the plan of a hand-made course, a human ride that
// becomes stored lines, robot credits and charges, targets, and the saving rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "race/lines.h"
#include "race/rider_state.h"
#include "track/gates.h"
#include "track/track.h"
#include "track/track_list.h"
#include "test_support.h"

namespace {

// A straight run of points along +x at lateral offset z.
std::vector<LinePoint> lane(float x0, float x1, float z, float speed = 40, int count = 5) {
  // Points are spaced evenly from x0 to x1, so five points from 0 to 100 fall at 0, 25, 50, 75 and
  // 100. The max() keeps a count of 1 from dividing by zero, which leaves a single point at x0;
  // the last field is the roll.
  std::vector<LinePoint> points;
  for (int i = 0; i < count; ++i) points.push_back({x0 + (x1 - x0) * i / std::max(count - 1, 1), 0, z, speed, 0});
  return points;
}

// Puts a line into a slot with a fresh serial.
RacingLine& put_line(int table, int slot, const std::vector<LinePoint>& points) {
  // The slot is emptied first so old statistics do not carry over. count must match the vector,
  // and the fresh serial lets line_find and robot rings tell the new line from the slot's previous
  // one.
  RacingLine& line = line_tables().tables[table][slot];
  line_empty(&line);
  line.points = points;
  line.count = static_cast<int32_t>(points.size());
  line_serial_next(&line);
  return line;
}

int lines_in(int table) {
  int n = 0;
  // A slot is occupied only when its count is positive.
  for (const RacingLine& line : line_tables().tables[table]) n += line.count > 0;
  return n;
}

// Gates 100 ft apart along +x (gate g at x = 100 (g + 1)), riders going +x.
struct LinesTest : ::testing::Test {
  // SetUp builds five gates with entries 0, 1 and 2 on the first lap and 3 and 4 on later laps,
  // which gives the five tables the file tests use. TearDown frees the gates, resets the start
  // options (debug level, learning) and destroys the physics world, so no state leaks into the
  // next test.
  ScratchFolders folders;
  std::unique_ptr<Bike> bike;

  void SetUp() override { course({0, 1, 2}, {3, 4}); }
  void TearDown() override {
    gates_free();
    start_options() = StartOptions{};
    world_destroy();
  }
  void course(std::vector<int> first, std::vector<int> normal) {
    GateState s;
    for (int g = 0; g < 5; ++g) s.gates.push_back({{100.0f * (g + 1), 0, 0}, {1, 0, 0}, 20});
    s.first_lap = std::move(first);
    s.normal_lap = std::move(normal);
    gates_set(s);
    // The tables are sized from the gate counts, so they must be allocated after gates_set.
    line_tables_allocate(gates().first_timed + gates().normal_timed);
  }
  // A bike with only a frame body, upright and facing -z at the origin.
  Bike* make_bike(int personality) {
    // The world must exist before the body is created in it. Tests pass personality 0 for a human
    // rider and 1 for a robot.
    world_create();
    bike = std::make_unique<Bike>();
    bike->bodies[kFrame] = dBodyCreate(world());
    rider_state_reset(bike->slot);
    rider_state(bike.get()).personality = personality;
    return bike.get();
  }
  void place(float x, float z, float vx, float vz) {
    dBodySetPosition(bike->bodies[kFrame], x, 0, z);
    dBodySetLinearVel(bike->bodies[kFrame], vx, 0, vz);
  }
};

// --- the shipped files -----------------------------------------------------------

// Every generated track's three line files read back with the game's reader and
// written out again byte for byte: every table is read to its last line.
TEST(ShippedLines, ReadBackWhole) {
  // Each track is loaded and lines_load(0) sizes the tables to its timed entries before any line
  // file is read. The table count must equal first_timed plus normal_timed.
  ScratchFolders folders;
  use_generated_data();
  ASSERT_TRUE(track_list_build());
  std::vector<std::string> names = settings().track_folders;
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    track_unload();
    track_set_name(name.c_str());
    ASSERT_TRUE(track_load()) << name;
    lines_load(0);  // makes the tables of the track's timed entries
    ASSERT_GT(line_table_count(), 0) << name;
    ASSERT_EQ(line_table_count(), gates().first_timed + gates().normal_timed) << name;
    for (int skill = 0; skill < 3; ++skill) {
      std::string file = lines_file_name(name.c_str(), skill);
      lines_unload();
      ASSERT_TRUE(lines_read(file.c_str())) << file;
      for (int t = 0; t < line_table_count(); ++t) EXPECT_GT(lines_in(t), 0) << file << " table " << t;
      // "@" names are read from the data folder and written to the home folder, so the copy is
      // compared with the shipped file byte for byte. A match shows that the reader dropped
      // nothing and the writer added nothing.
      ASSERT_TRUE(lines_write("@copy/lines"));
      EXPECT_EQ(read_file(folders.home + "copy/lines"), data_text(file)) << file;

      // Loading for a race reads the same set and leaves a usable plan.
      lines_load(skill);
      for (int t = 0; t < line_table_count(); ++t) EXPECT_GT(lines_in(t), 0) << file << " table " << t;
    }
  }
  track_unload();
}

// --- the file --------------------------------------------------------------------

std::string line_record(int count, int time_a, int tests = 0) {
  // The header holds, in order, count, time_a, time_b, tests, best_a, best_b, sum_a, sum_b and
  // failures. Here time_b is time_a + 100, the bests are 1000000 and the sums are 100 and 200 per
  // test. Point i is "[i.5 1.25 time_a] 30+i 0.1": x, y, z, speed, roll.
  char text[128];
  std::snprintf(text, sizeof text, "%d %d %d %d 1000000 1000000 %d %d 0\n", count, time_a, time_a + 100,
                tests, tests * 100, tests * 200);
  std::string out = text;
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "[%d.5 1.25 %d] %d.0 0.1\n", i, time_a, 30 + i);
    out += text;
  }
  return out;
}

std::string tables_text(const std::vector<std::vector<int>>& tables) {
  // Each table is its line count followed by that many three-point records.
  std::string out;
  for (const std::vector<int>& table : tables) {
    out += std::to_string(table.size()) + "\n";
    for (int time_a : table) out += line_record(3, time_a);
  }
  return out;
}

struct FileCase {
  const char* name;
  std::string text;  // "" for no file
  bool read;
  std::vector<int> lines;  // non-empty slots per table after the read
};

// The magic "ct03" and a table count equal to the allocated five are both required, or nothing
// loads. A table keeps at most 45 lines. A truncated or damaged record ends the read but keeps
// every line completed before it, and the read still reports success.
TEST_F(LinesTest, FileRules) {
  std::vector<int> forty_six;
  for (int i = 0; i < 46; ++i) forty_six.push_back(1000 + i);
  std::string whole = "ct03 5\n" + tables_text({{10}, {11}, {12}, {13}, {14}});
  const FileCase cases[] = {
      {"complete", whole, true, {1, 1, 1, 1, 1}},
      {"table count of another track", "ct03 4\n" + tables_text({{10}, {11}, {12}, {13}}), false, {0, 0, 0, 0, 0}},
      {"one table too many", "ct03 6\n" + tables_text({{1}, {1}, {1}, {1}, {1}, {1}}), false, {0, 0, 0, 0, 0}},
      {"another magic", "ct02 5\n" + tables_text({{10}, {11}, {12}, {13}, {14}}), false, {0, 0, 0, 0, 0}},
      {"no file", "", false, {0, 0, 0, 0, 0}},
      {"46 lines: the last is dropped, the next table still reads",
       "ct03 5\n" + tables_text({forty_six, {7}, {}, {}, {}}), true, {45, 1, 0, 0, 0}},
      {"truncated inside a point", whole.substr(0, whole.find("[1.5 1.25 11]") + 6), true, {1, 0, 0, 0, 0}},
      {"truncated inside a header", whole.substr(0, whole.find("3 11 111") + 4), true, {1, 0, 0, 0, 0}},
      {"absurd point count", "ct03 5\n1\n" + line_record(2, 5) + "1\n2000000000 5 5 0 0 0 0 0 0\n[1 2 3] 4 5\n",
       true, {1, 0, 0, 0, 0}},
      {"negative point count", "ct03 5\n1\n-4 5 5 0 0 0 0 0 0\n", true, {0, 0, 0, 0, 0}},
      {"absurd line count: what is there", "ct03 5\n999999999\n" + line_record(2, 5) + line_record(2, 6), true,
       {2, 0, 0, 0, 0}},
      {"negative line count stops", "ct03 5\n1\n" + line_record(2, 5) + "-3\n" + line_record(2, 6), true,
       {1, 0, 0, 0, 0}},
      {"a line of no points leaves its slot empty", "ct03 5\n2\n0 5 5 0 0 0 0 0 0\n" + line_record(2, 6), true,
       {1, 0, 0, 0, 0}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    lines_unload();
    std::remove((folders.data + "t/lines").c_str());
    // An empty text means the file stays removed, so the "no file" case reads nothing.
    if (!c.text.empty()) write_file(folders.data + "t/lines", c.text);
    files_reset();
    EXPECT_EQ(lines_read("@t/lines"), c.read);
    for (int t = 0; t < 5; ++t) EXPECT_EQ(lines_in(t), c.lines[t]) << "table " << t;
  }

  // The complete file: every field and point in place, serials distinct.
  lines_unload();
  write_file(folders.data + "t/lines", whole);
  files_reset();
  ASSERT_TRUE(lines_read("@t/lines"));
  // Table 3's only line comes from time_a 13, so time_b is 113, every point has z 13, and point 2
  // has x 2.5 and speed 30 + 2.
  const RacingLine& line = line_tables().tables[3][0];
  EXPECT_EQ(line.count, 3);
  EXPECT_EQ(line.time_a, 13);
  EXPECT_EQ(line.time_b, 113);
  ASSERT_EQ(line.points.size(), 3u);
  EXPECT_FLOAT_EQ(line.points[2].x, 2.5f);
  EXPECT_FLOAT_EQ(line.points[2].y, 1.25f);
  EXPECT_FLOAT_EQ(line.points[2].z, 13);
  EXPECT_FLOAT_EQ(line.points[2].speed, 32);
  EXPECT_FLOAT_EQ(line.points[2].roll, 0.1f);
  // Serial 0 is never given to a loaded line, so line_find treats it as no line. Lookups search
  // only the named table.
  EXPECT_NE(line.serial, 0);
  EXPECT_NE(line.serial, line_tables().tables[2][0].serial);
  EXPECT_EQ(line_find(3, line.serial), &line);
  EXPECT_EQ(line_find(2, line.serial), nullptr);
  EXPECT_EQ(line_find(3, 0), nullptr);

  // Dropped lines past the 45th were the 46th, not an earlier one.
  lines_unload();
  write_file(folders.data + "t/lines", "ct03 5\n" + tables_text({forty_six, {7}, {}, {}, {}}));
  files_reset();
  ASSERT_TRUE(lines_read("@t/lines"));
  // Slot 44 holds the 45th line, time 1044, so the one dropped was the 46th, time 1045.
  EXPECT_EQ(line_tables().tables[0][44].time_a, 1044);
  EXPECT_EQ(line_tables().tables[1][0].time_a, 7);
}

// --- statistics ------------------------------------------------------------------

struct AgeCase {
  const char* name;
  int32_t tests, failures, sum_a, sum_b;
  int32_t want_tests, want_failures, want_sum_a, want_sum_b;
};

TEST(LineStatistics, Ageing) {
  // Counts above 65535 and sums above 100000000 are halved together, which keeps the averages. For
  // example, 10000000 failures halve eight times to 39062, because 78125 is still above 65535. A
  // single test cannot be halved, so its sum is capped instead, and negative values become zero.
  const AgeCase cases[] = {
      {"many tests: halved, averages kept", 200000, 10, 200000 * 7, 200000 * 9, 50000, 2, 50000 * 7, 50000 * 9},
      {"large sum", 1000, 0, 90000000, 150000000, 500, 0, 45000000, 75000000},
      {"large sum of one test: capped", 1, 3, 5, 2000000000, 1, 0, 5, 100000000},
      {"many failures", 0, 10000000, 0, 0, 0, 39062, 0, 0},
      {"within bounds: untouched", 65535, 65535, 7, 100000000, 65535, 65535, 7, 100000000},
      {"damaged negative counts", -5, -2, -1, -1, 0, 0, 0, 0},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RacingLine line;
    line.tests = c.tests;
    line.failures = c.failures;
    line.sum_a = c.sum_a;
    line.sum_b = c.sum_b;
    line_age(&line);
    EXPECT_EQ(line.tests, c.want_tests);
    EXPECT_EQ(line.failures, c.want_failures);
    EXPECT_EQ(line.sum_a, c.want_sum_a);
    EXPECT_EQ(line.sum_b, c.want_sum_b);
  }
}

TEST_F(LinesTest, ReadLinesAreAged) {
  // The record has 200000 tests, best_a 5, best_b 6, sums 1400000 and 1800000 and 10 failures.
  // Reading ages it twice to 50000 tests and 2 failures, keeps the average 1400000/200000 = 7, and
  // leaves the bests as they were.
  write_file(folders.data + "t/lines",
             "ct03 5\n1\n2 10 20 200000 5 6 1400000 1800000 10\n[0 0 0] 1 0\n[1 0 0] 1 0\n0\n0\n0\n0\n");
  files_reset();
  ASSERT_TRUE(lines_read("@t/lines"));
  const RacingLine& line = line_tables().tables[0][0];
  EXPECT_EQ(line.tests, 50000);
  EXPECT_EQ(line.sum_a / line.tests, 7);
  EXPECT_EQ(line.failures, 2);
  EXPECT_EQ(line.best_a, 5);
}

TEST(LineStatistics, ExpectedTime) {
  // Times are ticks at 128 per second, so 5 s is 640. An untested line expects time_b × 5/4 (800
  // gives 1000), plus 640 once it has any failure. A tested line expects sum_b/tests plus 640 ×
  // failures/(tests+failures): 3000/3 + 640 × 1/4 = 1160. Integer division gives 4002/4 = 1000.
  struct Case {
    const char* name;
    int32_t tests, failures, sum_b, time_b;
    int want;
  } const cases[] = {
      {"empty slot", 0, 0, 0, 1000000, 1250000},
      {"untested: recorded time and a quarter", 0, 0, 0, 800, 1000},
      {"untested with a failure: 5 s more", 0, 2, 0, 800, 1640},
      {"tested: average and failure share of 5 s", 3, 1, 3000, 800, 160 + 1000},
      {"tested without failures", 4, 0, 4002, 1, 1000},
  };
  for (const Case& c : cases) {
    RacingLine line;
    line.tests = c.tests;
    line.failures = c.failures;
    line.sum_b = c.sum_b;
    line.time_b = c.time_b;
    EXPECT_EQ(line_expected_time(line), c.want) << c.name;
  }
}

// --- victims and pruning -------------------------------------------------------------

RacingLine untested_line(float x, float z, int32_t time_b) {
  // Five points run from x to x+50 at lateral offset z. The serial of 1 marks the slot as filled.
  RacingLine line;
  line.points = lane(x, x + 50, z);
  line.count = 5;
  line.time_b = time_b;
  line.serial = 1;
  return line;
}

RacingLine tested_line(float x, float z, int32_t tests, int32_t failures, int32_t average_b) {
  RacingLine line = untested_line(x, z, 800);
  line.tests = tests;
  line.failures = failures;
  // The sum is set as tests × average so sum_b/tests returns average_b exactly.
  line.sum_b = tests * average_b;
  return line;
}

// The victim is the largest expected time, with the lowest slot winning ties. A line at least 2 ft
// from every other is unique and weighs 3/4, so 1000 drops to 750 and loses to 900. With fewer
// than 23 reliable lines (failures below tests) those lines are protected: slot 30 expects 900 +
// 640 × 3/6 = 1220, which beats the untested lines' 1000 even though the reliable ones expect
// 5000.
TEST(LineVictim, Choice) {
  struct Case {
    const char* name;
    std::function<void(LineTable&)> fill;
    int victim;
  } const cases[] = {
      {"empty table", [](LineTable&) {}, -1},
      {"largest expected time, lowest slot of equals",
       [](LineTable& t) {
         t[0] = untested_line(0, 0, 800);
         t[1] = untested_line(0, 1, 1600);
         t[2] = untested_line(1, 0, 1600);
       },
       1},
      {"a unique line counts at three quarters",
       [](LineTable& t) {
         t[0] = untested_line(100, 100, 800);  // 1000, unique: 750
         t[1] = untested_line(0, 0, 720);      // 900
         t[2] = untested_line(0, 1, 720);
       },
       1},
      {"2 ft apart is unique",
       [](LineTable& t) {
         t[0] = untested_line(2, 0, 800);  // 1000, unique: 750
         t[1] = untested_line(10, 0, 720);  // 900
         t[2] = untested_line(10, 1, 720);
         t[3] = untested_line(0, 0, 80);
       },
       1},
      {"fewer than 23 reliable: only unreliable lines go",
       [](LineTable& t) {
         for (int i = 0; i < 22; ++i) t[i] = tested_line(0, 0, 5, 0, 5000);
         for (int i = 22; i < 45; ++i) t[i] = untested_line(0, 0, 800);
         t[30] = tested_line(0, 0, 3, 3, 900);  // as many failures as tests: unreliable
       },
       30},
      {"23 reliable: any line may go",
       [](LineTable& t) {
         for (int i = 0; i < 23; ++i) t[i] = tested_line(0, 0, 5, 0, i == 7 ? 5001 : 5000);
         for (int i = 23; i < 45; ++i) t[i] = untested_line(0, 0, 800);
       },
       7},
  };
  for (const Case& c : cases) {
    LineTable table;
    c.fill(table);
    EXPECT_EQ(line_choose_victim(table), c.victim) << c.name;
  }
}

TEST_F(LinesTest, PruningThinsFullFirstLapTables) {
  // 44 parallel lanes 3 ft apart and one line slanting across the first ten.
  for (int t : {0, 3}) {
    // The lanes lie at z = 0, 3, … 129. The slant rises from z -1 to 28, so it crosses the lanes
    // at z 0 through 27.
    for (int i = 0; i < 44; ++i) put_line(t, i, lane(0, 100, 3.0f * i)).time_b = 800;
    std::vector<LinePoint> slant = {{0, 0, -1, 40, 0}, {50, 0, 13, 40, 0}, {100, 0, 28, 40, 0}};
    put_line(t, 44, slant).time_b = 100;
  }
  line_tables().tables[0][20].time_b = 900;  // the slowest lane goes as the victim
  line_tables().tables[1][0] = line_tables().tables[0][0];
  // The slant is the fastest line (time_b 100) yet it goes, so crossings decide the first removal.
  // The slowest lane, slot 20, then goes as the victim. Table 1 holds a single line and table 3 is
  // a normal-lap table, so neither loses any.
  lines_prune();
  EXPECT_EQ(lines_in(0), 43);
  EXPECT_EQ(line_tables().tables[0][44].count, 0);
  EXPECT_EQ(line_tables().tables[0][20].count, 0);
  EXPECT_EQ(lines_in(1), 1);
  EXPECT_EQ(lines_in(3), 45);  // normal-lap tables are left alone
}

// With no crossings, one victim is still evicted. Slot 9 is the slowest, so a full first-lap table
// always ends with a free slot here.
TEST_F(LinesTest, PruningWithoutCrossingsStillEvicts) {
  for (int i = 0; i < 45; ++i) put_line(0, i, lane(0, 100, 3.0f * i)).time_b = i == 9 ? 900 : 800;
  lines_prune();
  EXPECT_EQ(lines_in(0), 44);
  EXPECT_EQ(line_tables().tables[0][9].count, 0);
}

// --- offered human lines ---------------------------------------------------------------

struct OfferCase {
  const char* name;
  std::function<void(LineTable&)> fill;
  std::vector<LinePoint> recorded;
  bool canceled;
  int b;              // steps through stretches 0 and 1
  const char* message;
  int slot;           // where the new line lands, -1 for nowhere
};

// near moves every x and speed by 0.06, inside the 1/16 = 0.0625 tolerance, so it counts as a
// duplicate. apart moves x by 0.07, just outside it. The logged times are ticks divided by 128:
// the replacement's 300 and 700 print as 2.343750 and 5.468750, and an empty slot's 1000000 prints
// as 7812.50. A full table's slots each expect 800 × 5/4 = 1000. An offered B of 800 may replace
// such a slot because 5/4 × 800 = 1000 does not exceed it, while 801 gives 1001.25 and is refused.
TEST_F(LinesTest, OfferedLines) {
  std::vector<LinePoint> ride = lane(0, 100, 0);
  std::vector<LinePoint> near = ride, apart = ride;
  for (LinePoint& p : near) p.x += 0.06f, p.speed += 0.06f;
  for (LinePoint& p : apart) p.x += 0.07f;
  auto none = [](LineTable&) {};
  auto full = [](LineTable& t) {
    for (RacingLine& line : t) line = untested_line(0, 0, 800), line.points.resize(3), line.count = 3;
  };
  const OfferCase cases[] = {
      {"empty table", none, ride, false, 700,
       "auto pilot: evicting 0 (times: 7812.50 7812.50 tested (0 0): 0.00 0.00 repl: 2.343750 5.468750)", 0},
      {"canceled by a mishap", none, ride, true, 700, "auto pilot: 0 canceled", -1},
      {"nothing recorded", none, {}, false, 700, "auto pilot: 0 canceled", -1},
      {"duplicate within 1/16",
       [&](LineTable& t) { t[3] = untested_line(0, 0, 800), t[3].points = near; }, ride, false, 700,
       "auto pilot: 0 rejected (duplicate)", -1},
      {"just beyond 1/16 is another line",
       [&](LineTable& t) { t[3] = untested_line(0, 0, 800), t[3].points = apart; }, ride, false, 700,
       "auto pilot: evicting 0", 0},
      {"empty slot takes B of 1000000", none, ride, false, 1000000, "auto pilot: evicting 0", 0},
      {"empty slot refuses more", none, ride, false, 1000001, "auto pilot: 0 rejected (too slow)", -1},
      {"full table: victim at 5/4 of B is replaced", full, ride, false, 800,
       "auto pilot: evicting 0 (times: 7812.50 6.25 tested (0 0)", 0},
      {"full table: victim faster than 5/4 of B stays", full, ride, false, 801,
       "auto pilot: 0 rejected (too slow)", -1},
  };
  Bike* rider = make_bike(0);
  start_options().debug_level = 1;
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineTable& table = line_tables().tables[0];
    table = LineTable{};
    c.fill(table);
    std::vector<int32_t> serials;
    for (const RacingLine& line : table) serials.push_back(line.serial);
    rider_state(rider).line_buffers[0] = c.recorded;
    rider_state(rider).line_cancel[0] = c.canceled;
    // The rider has passed entry 1 (progress 1). The new line takes time_a from entry 0's tick and
    // time_b from the time given to line_gate_passed.
    rider->timing.gate_times = {300, c.b};
    rider->timing.gate_progress = 1;
    LogCapture captured;
    line_gate_passed(rider, 1, 0, c.b);
    EXPECT_NE(captured.text().find(c.message), std::string::npos) << captured.text();
    // Every slot except the landing slot keeps its old serial. The new line starts with a fresh
    // serial, no tests or failures, and best_b of 1000000.
    for (int i = 0; i < kLinesPerTable; ++i) {
      if (i != c.slot) {
        EXPECT_EQ(table[i].serial, serials[i]) << "slot " << i;
        continue;
      }
      EXPECT_NE(table[i].serial, serials[i]);
      EXPECT_EQ(table[i].count, static_cast<int>(ride.size()));
      EXPECT_FLOAT_EQ(table[i].points[4].x, 100);
      EXPECT_EQ(table[i].time_a, 300);
      EXPECT_EQ(table[i].time_b, c.b);
      EXPECT_EQ(table[i].tests, 0);
      EXPECT_EQ(table[i].failures, 0);
      EXPECT_EQ(table[i].best_b, 1000000);
    }
    // The judged buffer records the stretch after next, from nothing.
    EXPECT_TRUE(rider_state(rider).line_buffers[0].empty());
    EXPECT_FALSE(rider_state(rider).line_cancel[0]);
  }

  // The verdicts are logged only when debugging.
  start_options().debug_level = 0;
  line_tables().tables[0] = LineTable{};
  rider_state(rider).line_buffers[0] = ride;
  LogCapture quiet;
  line_gate_passed(rider, 1, 0, 700);
  EXPECT_EQ(quiet.text().find("auto pilot"), std::string::npos);
  EXPECT_EQ(lines_in(0), 1);
}

TEST_F(LinesTest, SkippedEntryDropsBothRecordings) {
  Bike* rider = make_bike(0);
  rider_state(rider).line_buffers[0] = lane(0, 100, 0);
  rider_state(rider).line_buffers[1] = lane(100, 200, 0);
  rider_state(rider).line_cancel[1] = true;
  // Entry 1 was never crossed (-1), so passing entry 2 drops both buffers and stores nothing. The
  // cancel flag of buffer 1 is left as it was.
  rider->timing.gate_times = {300, -1, 900};
  line_gate_passed(rider, 2, 1, 900);
  EXPECT_TRUE(rider_state(rider).line_buffers[0].empty());
  EXPECT_TRUE(rider_state(rider).line_buffers[1].empty());
  EXPECT_TRUE(rider_state(rider).line_cancel[1]);
  for (int t = 0; t < 5; ++t) EXPECT_EQ(lines_in(t), 0);
}

// A rider at 64 ft/s from x = 0 through every entry of the course, with a jump in
// stretch 0 and a crash in stretch 2: the stretches become lines except the one
// with the crash, which is canceled at the next-but-one timed entry.
TEST_F(LinesTest, HumanRideBecomesLines) {
  // The bike moves 0.5 ft per tick, which is 64 ft/s at 128 ticks per second. The front 2 ft ahead
  // reaches gate e at x = 100(e+1) when 0.5t + 2 = 100(e+1), so t = 200e + 196. Zero wheel depth
  // from tick 40 to tick 89 makes the wheels airborne, and the mishap at tick 500 falls in stretch
  // 2, between entries 1 (tick 396) and 2 (tick 596).
  Bike* rider = make_bike(0);
  start_options().debug_level = 1;
  LogCapture captured;
  GateCallbacks callbacks;
  callbacks.context = rider;
  // Each crossing hands line_gate_passed the tick stored for that entry.
  callbacks.passed = [](void* context, BikeTiming*, int entry, int k, bool) {
    line_gate_passed(static_cast<Bike*>(context), entry, k, static_cast<Bike*>(context)->timing.gate_times[entry]);
  };
  // The ride stops at entry 4: on a straight course the next lap's gates lie behind.
  for (int tick = 0; tick <= 996; ++tick) {
    float x = 0.5f * tick;
    place(x, 0, 64, 0);
    float depth = tick >= 40 && tick < 90 ? 0 : 0.1f;
    rider->front_contact.depth = rider->rear_contact.depth = depth;
    if (tick == 500) rider->mishap = 1;
    line_record_step(rider, tick);
    float front[3] = {x + 2, 0, 0};
    gate_check(gates(), &rider->timing, front, tick, &callbacks);
  }
  // Entry e is crossed at tick 200 e + 196.
  ASSERT_EQ(rider->timing.gate_progress, 5);
  EXPECT_EQ(rider->timing.gate_times[4], 996);

  ASSERT_EQ(lines_in(0), 1);
  const RacingLine& first = line_tables().tables[0][0];
  ASSERT_EQ(first.count, 7);  // ticks 0, 32, .. 192
  EXPECT_EQ(first.time_a, 196);
  EXPECT_EQ(first.time_b, 396);
  EXPECT_FLOAT_EQ(first.points[0].x, 0);
  EXPECT_FLOAT_EQ(first.points[6].x, 96);
  // Point 2 was sampled at tick 64, during the jump, and flight points are stored with negative
  // speed.
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(first.points[i].speed, i == 2 ? -64 : 64) << i;

  ASSERT_EQ(lines_in(1), 1);
  const RacingLine& second = line_tables().tables[1][0];
  EXPECT_EQ(second.count, 6);  // ticks 224 .. 384
  // Later stretches are timed from their starting entry: entry 1 to 2 is 200 ticks and entry 1 to
  // 3 is 400. Stretch 0 is timed from tick 0, which gives 196 and 396.
  EXPECT_EQ(second.time_a, 200);
  EXPECT_EQ(second.time_b, 400);
  EXPECT_FLOAT_EQ(second.points[0].x, 112);

  EXPECT_EQ(lines_in(2), 0);
  EXPECT_NE(captured.text().find("auto pilot: 2 canceled\n"), std::string::npos);
  // Stretch 3 (the first of the normal lap) was judged at entry 4.
  ASSERT_EQ(lines_in(3), 1);
  const RacingLine& fourth = line_tables().tables[3][0];
  EXPECT_EQ(fourth.count, 6);  // ticks 608 .. 768
  // Stretch 3 starts after entry 2 at tick 596, so its first sample is at tick 608, 19 × 32, where
  // x = 304.
  EXPECT_FLOAT_EQ(fourth.points[0].x, 304);
  EXPECT_EQ(fourth.time_a, 200);
  EXPECT_EQ(fourth.time_b, 400);
  EXPECT_EQ(rider->mishap, 0);
}

// --- robots ----------------------------------------------------------------------------

// A robot on the z axis facing -z with a chain straight down the axis; one line per
// stretch 0..3 in the rings.
struct RobotLines : LinesTest {
  // Table s, slot 2, holds a lane from x 0 to 100 at z = 10s, and the ring remembers which serial
  // was driven in each stretch. The chain runs along the z axis through the origin, with
  // point_index 3 at z -10.
  Bike* robot = nullptr;
  int32_t serial[4] = {};
  void SetUp() override {
    LinesTest::SetUp();
    robot = make_bike(1);
    for (int s = 0; s < 4; ++s) {
      serial[s] = put_line(s, 2, lane(0, 100, 10.0f * s)).serial;
      rider_state(robot).line_ring[s] = serial[s];
    }
    for (float z : {20.0f, 10.0f, -10.0f, -20.0f}) rider_state(robot).robot.chain.push_back({0, 0, z, 40, 0});
    rider_state(robot).robot.point_index = 3;
  }
  const RacingLine& line_of(int s) { return line_tables().tables[s][2]; }
};

// Passing entry 2 judges stretch 1, from entry 0 to entry 1. A credit adds a test with time_a 300
// - 100 = 200 and time_b 600 - 100 = 500. Straying beyond 6 ft of the chain, moving faster than it
// (43 ft/s against 40) or sitting 7 ft above ground points charges stretch 2 instead. A skipped
// start entry charges stretch 1, and a gap before both entries does neither.
TEST_F(RobotLines, PassCreditsOrCharges) {
  struct Case {
    const char* name;
    float x, speed;
    std::vector<int> times;   // entries 0 and 1; entry 2 is passed at 600
    int credited;             // stretch, -1 none
    int charged;              // stretch, -1 none
    float height = 0;         // of the frame above the chain
    bool jump = false;        // the chain's points are flight points
  } const cases[] = {
      {"on its line", 0, 0, {100, 300}, 1, -1},
      {"5.9 ft beside it", 5.9f, 0, {100, 300}, 1, -1},
      {"6.1 ft beside it", 6.1f, 0, {100, 300}, -1, 2},
      {"faster than the line", 0, 43, {100, 300}, -1, 2},
      {"skipped the entry that began the stretch", 0, 0, {100, -1}, -1, 1},
      {"a gap before the stretches: neither", 0, 0, {-1, 300}, -1, -1},
      {"7 ft above a line on the ground", 0, 0, {100, 300}, -1, 2, 7},
      // Flight points may lie below the flight: only the distance
      // across the ground counts.
      {"7 ft above a line through a jump", 0, 0, {100, 300}, 1, -1, 7, true},
      {"6.1 ft beside a line through a jump", 6.1f, 0, {100, 300}, -1, 2, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int s = 0; s < 4; ++s) {
      RacingLine& line = line_tables().tables[s][2];
      // The statistics and ring are reset so each case's credit or charge is counted from zero.
      line.tests = line.failures = line.sum_a = line.sum_b = 0;
      line.best_a = line.best_b = 1000000;
      rider_state(robot).line_ring[s] = serial[s];
    }
    rider_state(robot).line_buffers[1] = lane(0, 1, 0);
    // Negative speed marks flight points, for which height above the chain is ignored.
    for (LinePoint& p : rider_state(robot).robot.chain) p.speed = c.jump ? -40 : 40;
    // The robot faces -z, so a velocity of -speed along z is forward. The next line then raises
    // the frame to the case's height.
    place(c.x, 0, 0, -c.speed);
    dBodySetPosition(robot->bodies[kFrame], c.x, c.height, 0);
    robot->timing.gate_times = {c.times[0], c.times[1], 600};
    line_gate_passed(robot, 2, 0, 600);
    EXPECT_TRUE(rider_state(robot).line_buffers[1].empty());
    for (int s = 0; s < 4; ++s) {
      const RacingLine& line = line_of(s);
      EXPECT_EQ(line.tests, s == c.credited ? 1 : 0) << "stretch " << s;
      EXPECT_EQ(line.failures, s == c.charged ? 1 : 0) << "stretch " << s;
    }
    if (c.credited >= 0) {
      const RacingLine& line = line_of(c.credited);
      EXPECT_EQ(line.sum_a, 200);
      EXPECT_EQ(line.sum_b, 500);
      EXPECT_EQ(line.best_a, 200);
      EXPECT_EQ(line.best_b, 500);
      EXPECT_EQ(rider_state(robot).line_ring[0], serial[0]);
    }
    if (c.charged >= 0) {
      // A charge clears the whole ring, while a credit leaves it in place.
      for (int32_t entry : rider_state(robot).line_ring) EXPECT_EQ(entry, 0);
    }
  }
}

// Entry 2 was passed at tick 600. A crash under 128 ticks (one second) later also charges stretch
// 2, the stretch just finished; at 128 ticks only stretch 3 is charged. The mishap is advanced
// from 1 to 2 so it is charged only once.
TEST_F(RobotLines, CrashChargesTheLinesDriven) {
  struct Case {
    const char* name;
    int tick;
    std::vector<int> charged;
  } const cases[] = {
      {"just after a pass: this stretch and the one before", 600 + 127, {2, 3}},
      {"a second after a pass: this stretch", 600 + 128, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int s = 0; s < 4; ++s) {
      line_tables().tables[s][2].failures = 0;
      rider_state(robot).line_ring[s] = serial[s];
    }
    robot->timing.gate_times = {100, 300, 600};
    robot->timing.gate_progress = 3;  // riding stretch 3, from entry 2 toward entry 3
    robot->mishap = 1;
    line_record_step(robot, c.tick);
    EXPECT_EQ(robot->mishap, 2);
    for (int s = 0; s < 4; ++s) {
      bool charged = std::find(c.charged.begin(), c.charged.end(), s) != c.charged.end();
      EXPECT_EQ(line_of(s).failures, charged ? 1 : 0) << "stretch " << s;
    }
    for (int32_t entry : rider_state(robot).line_ring) EXPECT_EQ(entry, 0);
    // A mishap already seen costs nothing more.
    rider_state(robot).line_ring[3] = serial[3];
    // The ring entry restored for stretch 3 gains no second failure, because mishap 2 is not
    // counted again.
    line_record_step(robot, c.tick + 1);
    EXPECT_EQ(line_of(3).failures, 1);
  }
}

TEST_F(RobotLines, FinishRollOutSlowsTheRestOfTheChain) {
  std::vector<LinePoint>& chain = rider_state(robot).robot.chain;
  chain.clear();
  // The chain runs from z 10 down to z -40 with speed -40. The robot at z -5 lies between point 1
  // (z 0) and point 2 (z -10).
  for (int i = 0; i < 6; ++i) chain.push_back({0, 0, 10.0f - 10.0f * i, -40, 0});
  rider_state(robot).robot.point_index = 4;
  place(0, -5, 0, 0);  // between points 1 and 2: the first ahead is point 2
  line_finish_rollout(robot);
  // Points up to 2 keep -40. Points 3, 4 and 5 are scaled by 0.25 + 0.75 × 3/4, 2/4 and 1/4: point
  // 3 becomes -40 × 0.8125 = -32.5. The sign, and so the flight marking, is kept.
  const float want[] = {-40, -40, -40, -40 * (0.25f + 0.75f * 3 / 4), -40 * (0.25f + 0.75f * 2 / 4),
                        -40 * (0.25f + 0.75f * 1 / 4)};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(chain[i].speed, want[i]) << i;
}

// --- costs and the plan ------------------------------------------------------------------

TEST(LineCost, Modes) {
  // Four modes are checked. Modes 0 and 1 refuse lines with four or fewer tests and lines failing
  // mostly (cost 1000000). Mode 0 adds 640 × failures/(tests+failures), capped at 0.8 × 640: 8
  // tests and 2 failures give 1000 + 128, and 5 tests with 20 failures give 1000 + 512. Mode 3
  // costs nothing for an untried line and more for each line tried more often.
  struct Case {
    const char* name;
    int32_t tests, failures, sum_a;
    int32_t want[kCostModes];
  } const cases[] = {
      {"never tried", 0, 0, 0, {1000000, 1000000, 1000000, 0}},
      {"one test", 1, 0, 900, {1000000, 1000000, 900, 5000}},
      {"four tests", 4, 0, 4000, {1000000, 1000000, 1000, 7000}},
      {"reliable", 8, 2, 8000, {1128, 1146, 1512, 9000}},
      {"failing often: failure share capped", 5, 20, 5000, {1512, 1585, 1640, 11000}},
      {"failing mostly: explored no more", 1, 5, 1000, {1000000, 1000000, 1640, 100000}},
  };
  for (const Case& c : cases) {
    RacingLine line;
    line.tests = c.tests;
    line.failures = c.failures;
    line.sum_a = c.sum_a;
    for (int mode = 0; mode < kCostModes; ++mode) EXPECT_EQ(line_cost(line, mode), c.want[mode]) << c.name << " mode " << mode;
  }
}

// Three points on a circle of radius 50 about the origin, the last at angle a.
std::vector<LinePoint> arc_end(float speed) {
  std::vector<LinePoint> points;
  // The points sit at angles 0, 0.2 and 0.4 rad on a circle of radius 50 about the origin.
  for (float a : {0.0f, 0.2f, 0.4f}) points.push_back({50 * std::cos(a), 0, 50 * std::sin(a), speed, 0});
  return points;
}

TEST(LineJoins, Transitions) {
  // The next line starts at 0.45 and 0.55 rad, continuing the arc at radii r1 and r2.
  auto from_radius = [](float r1, float r2) {
    return std::vector<LinePoint>{{r1 * std::cos(0.45f), 0, r1 * std::sin(0.45f), 40, 0},
                                  {r2 * std::cos(0.55f), 0, r2 * std::sin(0.55f), 40, 0}};
  };
  struct Case {
    const char* name;
    std::vector<LinePoint> i, j;
    bool joins;
  } const cases[] = {
      {"on the curve", arc_end(40), from_radius(50, 50), true},
      {"2.4 ft outside it", arc_end(40), from_radius(52.4f, 52.4f), true},
      {"2.6 ft outside it", arc_end(40), from_radius(52.6f, 52.6f), false},
      {"2.4 ft inside it", arc_end(40), from_radius(47.6f, 47.6f), true},
      {"2.6 ft inside it", arc_end(40), from_radius(47.4f, 47.4f), false},
      {"leaving the curve by 1.9 ft", arc_end(40), from_radius(50, 51.9f), true},
      {"leaving the curve by 2.1 ft", arc_end(40), from_radius(50, 52.1f), false},
      {"15 ft/s faster into the next", arc_end(55), from_radius(50, 50), true},
      {"16 ft/s faster into the next", arc_end(56), from_radius(50, 50), false},
      {"airborne speeds count by size", arc_end(-55), from_radius(50, 50), true},
      {"straight: lateral offset 2 ft", lane(0, 100, 0, 40, 3), lane(100, 200, 2, 40, 3), true},
      {"straight: lateral offset 3 ft", lane(0, 100, 0, 40, 3), lane(100, 200, 3, 40, 3), false},
      {"straight: back to the start of the lap", lane(0, 100, 0, 40, 3), lane(-500, -400, -1, 40, 3), true},
      {"two points cannot lead on", lane(0, 100, 0, 40, 2), lane(100, 200, 0, 40, 3), false},
      {"one point cannot follow", lane(0, 100, 0, 40, 3), lane(100, 200, 0, 40, 1), false},
  };
  for (const Case& c : cases) {
    RacingLine i, j;
    i.points = c.i;
    i.count = static_cast<int32_t>(c.i.size());
    j.points = c.j;
    j.count = static_cast<int32_t>(c.j.size());
    EXPECT_EQ(line_joins(i, j), c.joins) << c.name;
  }
}

// Stretch 0 from the start (table 0), then a lap of two stretches (tables 1 and 2).
// Lane A runs at z = 0 and lane B at z = 10; a line only joins its own lane.
// Lane A's first normal line fails now and then; B's second has only 3 tests.
struct PlanTest : LinesTest {
  // Table t's lines run from x = 100t to 100t + 90. a1's 8 tests and 2 failures cost 1128 in mode
  // 0, b2's 3 tests are too few for modes 0 and 1, and a2_copy in slot 3 ties a2 exactly.
  int32_t start_a = 0, start_b = 0, a1 = 0, b1 = 0, a2 = 0, a2_copy = 0, b2 = 0;
  void SetUp() override {
    course({0}, {1, 2});
    auto line = [](int table, int slot, float z, int32_t tests, int32_t failures, int32_t average) {
      RacingLine& l = put_line(table, slot, lane(100.0f * table, 100.0f * table + 90, z));
      l.tests = tests;
      l.failures = failures;
      l.sum_a = tests * average;
      return l.serial;
    };
    start_a = line(0, 0, 0, 5, 0, 500);
    start_b = line(0, 1, 10, 5, 0, 600);
    a1 = line(1, 0, 0, 8, 2, 1000);
    b1 = line(1, 1, 10, 10, 0, 1100);
    a2 = line(2, 0, 0, 10, 0, 1000);
    b2 = line(2, 1, 10, 3, 0, 1100);
    a2_copy = line(2, 3, 0, 10, 0, 1000);
  }
};

TEST_F(PlanTest, CostsOfChains) {
  LineCosts costs;
  // m[i][j] is the cost of a chain that starts in slot i and ends in slot j. It is a1 plus a2,
  // 1128 + 1000, for lane A, and b1 plus the refused b2, 1100 + 1000000, for lane B. Lines in
  // different lanes never join, so m[0][1] has no chain.
  line_costs(1, 2, 0, &costs);
  EXPECT_EQ(costs.m[0][0], 1128 + 1000);
  EXPECT_EQ(costs.m[1][1], 1100 + 1000000);
  EXPECT_EQ(costs.m[0][1], kNoChain);
  EXPECT_EQ(costs.m[2][2], kNoChain);  // an empty slot starts nothing
  // Of equal chains the lower slot is taken.
  EXPECT_EQ(line_costs_chain(costs, 0, 0), (std::vector<int>{0, 0}));
  EXPECT_TRUE(line_costs_chain(costs, 0, 1).empty());

  // From table 0 a single stretch in mode 2 costs the lines' averages. A one-line chain cannot end
  // in another slot.
  line_costs(0, 1, 2, &costs);
  EXPECT_EQ(costs.m[0][0], 500);
  EXPECT_EQ(costs.m[1][1], 600);
  EXPECT_EQ(costs.m[1][0], kNoChain);

  // Ties inside a chain go to the lower slot as well.
  line_costs(1, 4, 0, &costs);
  EXPECT_EQ(line_costs_chain(costs, 0, 0), (std::vector<int>{0, 0, 0, 0}));

  // Eight stretches from a normal table wrap round the lap.
  line_costs(1, 8, 2, &costs);
  EXPECT_EQ(costs.m[0][0], 4 * (1512 + 1000));
  EXPECT_EQ(costs.m[1][1], 4 * (1100 + 1100));
  EXPECT_EQ(line_costs_chain(costs, 1, 1), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));

  // Exploration prefers lines tried less.
  line_costs(1, 2, 3, &costs);
  EXPECT_EQ(costs.m[1][1], 8000 + 6000);
  EXPECT_EQ(costs.m[0][0], 9000 + 8000);

  // Without gates no chain can be costed.
  gates_free();
  line_costs(0, 2, 0, &costs);
  EXPECT_EQ(costs.m[0][0], kNoChain);
}

TEST_F(PlanTest, PlanPerMode) {
  start_options().debug_level = 1;
  LogCapture captured;
  // Planning logs lap costs in seconds, ticks / 128. Mode 0 gives 500 → 3.906250 for the first lap
  // and 1128 + 1000 = 2128 → 16.625000 for a normal lap. Mode 2 gives 600 → 4.687500 and 1100 +
  // 1100 = 2200 → 17.187500.
  plan_compute();
  struct Case {
    int mode;
    int32_t want[3];  // tables 0, 1, 2
  } const cases[] = {
      {0, {start_a, a1, a2}},
      {1, {start_a, a1, a2}},
      {2, {start_b, b1, 0}},  // B's second line has too few tests to be named
  };
  for (const Case& c : cases)
    for (int t = 0; t < 3; ++t) EXPECT_EQ(plan_serial(t, c.mode), c.want[t]) << "mode " << c.mode << " table " << t;
  for (const char* line : {"First lap: 3.906250\n", "Normal lap: 16.625000\n", "First lap: 4.687500\n",
                           "Normal lap: 17.187500\n"})
    EXPECT_NE(captured.text().find(line), std::string::npos) << line;

  // No closed lap at all: nothing planned.
  line_empty(&line_tables().tables[2][0]);
  line_empty(&line_tables().tables[2][1]);
  line_empty(&line_tables().tables[2][3]);
  plan_compute();
  for (int mode = 0; mode < kPlanModes; ++mode)
    for (int t = 1; t < 3; ++t) EXPECT_EQ(plan_serial(t, mode), 0);
}

// --- targets ------------------------------------------------------------------------------

TEST_F(LinesTest, Targets) {
  Bike* rider = make_bike(0);
  // The fastest line by time_a, here 300 in slot 1, is followed. For x 111 the nearest point is
  // 110, and four 10 ft samples ahead is 150. Near the end of the stretch the target moves onto
  // stretch 2's line at z 5.
  rider->timing.gate_progress = 1;  // riding stretch 1, toward gate 1 at x = 200
  struct Case {
    const char* name;
    float x;
    std::array<float, 3> want;
  } const cases[] = {
      {"four samples ahead on the fastest line", 111, {150, 0, 0}},
      {"into the next stretch's fastest line", 181, {210, 0, 5}},
      {"on the last point: the next stretch's line", 199, {240, 0, 5}},
  };
  // Stretch 1: a slow line at z = 20 and the fastest at z = 0, points 10 ft apart.
  put_line(1, 0, lane(100, 200, 20, 40, 11)).time_a = 500;
  put_line(1, 1, lane(100, 200, 0, 40, 11)).time_a = 300;
  put_line(2, 4, lane(200, 300, 5, 40, 11)).time_a = 300;
  for (const Case& c : cases) {
    place(c.x, 0, 0, 0);
    std::array<float, 3> target = line_target(rider);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(target[k], c.want[k]) << c.name;
  }
  // The next stretch empty: the nearest point itself; no line: the gate.
  line_empty(&line_tables().tables[2][4]);
  place(181, 0, 0, 0);
  EXPECT_FLOAT_EQ(line_target(rider)[0], 180);
  rider->timing.gate_progress = 3;
  EXPECT_FLOAT_EQ(line_target(rider)[0], 400);

  // A robot aims at chain[point_index], so point 3 of the five points from 0 to 40 is at x 30.
  // Index 5 is past the chain, so the target falls back to gate 2 at x 300.
  Bike* robot = make_bike(1);
  robot->timing.gate_progress = 2;
  rider_state(robot).robot.chain = lane(0, 40, 0, 40, 5);
  rider_state(robot).robot.point_index = 3;
  EXPECT_FLOAT_EQ(line_target(robot)[0], 30);
  rider_state(robot).robot.point_index = 5;
  EXPECT_FLOAT_EQ(line_target(robot)[0], 300);
}

// --- loading for a race and saving --------------------------------------------------------

float flat(float, float) { return 0; }

TEST_F(LinesTest, SavedOnlyWhenLearning) {
  settings_reset();
  std::string dir = folders.data + "t/";
  // Two checkpoints, each used on both the first lap and later laps, give four tables. Skill 2
  // reads lines_expert, whose one line starts with 5 tests.
  write_fixture_track(dir, 4, 8, flat);
  write_file(dir + "timing_gates",
             "checkpoints:\n10 [20 0 0] [1 0 0]\n10 [40 0 0] [1 0 0]\nfirstlap:\n0 1\nnormallap:\n0 1\n");
  write_file(dir + "lines_expert", "ct03 4\n1\n" + line_record(3, 100, 5) + "0\n0\n0\n");
  files_reset();
  track_set_name("t");
  ASSERT_TRUE(track_load());

  auto credited_tests = [] { return line_tables().tables[0][0].tests; };
  lines_load(2);
  ASSERT_EQ(line_table_count(), 4);
  ASSERT_EQ(credited_tests(), 5);
  line_credit(0, line_tables().tables[0][0].serial, 100, 200);
  // Without learning, reloading reads the data file again and never writes to home, so the credit
  // is lost.
  lines_load(2);  // without --learn the ride is forgotten
  EXPECT_EQ(credited_tests(), 5);
  EXPECT_FALSE(file_exists(folders.home + "t/lines_expert"));

  start_options().learn = true;
  line_credit(0, line_tables().tables[0][0].serial, 100, 200);
  // With learning on, the load first saves the credited set to home. Reading it back then gives 6
  // tests.
  lines_load(2);
  EXPECT_TRUE(file_exists(folders.home + "t/lines_expert"));
  EXPECT_EQ(credited_tests(), 6);

  // Another skill's set is read next; the expert set went to its own file.
  line_credit(0, line_tables().tables[0][0].serial, 100, 200);
  // Switching to skill 0 saves the expert set and reads skill 0's lines, of which there are none.
  // Reloading skill 2 picks up the saved home copy with 7 tests, not the data file's 5.
  lines_load(0);
  EXPECT_EQ(lines_in(0), 0);
  lines_load(2);
  EXPECT_EQ(credited_tests(), 7);
  track_unload();
}

}  // namespace
