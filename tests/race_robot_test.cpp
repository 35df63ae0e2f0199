// Robot riders: the start at the gate and the launch, the speed controller, the
// turn radius toward a target, the choice and joining of lines on hand-made
// tables, and whole races on the generated default track.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/random.h"
#include "race/follow.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/rider_state.h"
#include "race/robot.h"
#include "track/gates.h"
#include "strip_race.h"
#include "test_support.h"

namespace {

constexpr float kGround = 10;  // height of the fixture strip, ft
constexpr int kTicks = 128;    // steps per second

// A straight line of n points from (x, z0) toward -z, `spacing` ft apart.
RacingLine straight_line(float x, float z0, int n, float spacing, float speed) {
  RacingLine line;
  for (int k = 0; k < n; ++k) line.points.push_back({x, kGround, z0 - spacing * k, speed, 0});
  line.count = n;
  return line;
}

// Races on a flat strip: eight gates 40 ft apart along -z, three start gates at
// x = 500, 510 and 520, z = 900; the robots stand facing -z.
struct StripTest : StripRaceTest {
  void race_with_robots(int count) {
    for (int slot = 0; slot < count; ++slot) types[slot] = kSlotRobot;
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
    ASSERT_EQ(line_table_count(), 16);
  }
  // Puts a line into slot l of table t and gives it a serial.
  RacingLine& put(int t, int l, RacingLine line) {
    RacingLine& slot = line_tables().tables[t][l];
    slot = std::move(line);
    line_serial_next(&slot);
    return slot;
  }
  float frame_z(int slot) { return static_cast<float>(dBodyGetPosition(bike(slot)->bodies[kFrame])[2]); }
};

// --- personalities and the line weights ---------------------------------------

TEST_F(StripTest, PersonalitiesByName) {
  race_with_robots(1);
  LogCapture log;
  struct Case {
    const char* name;
    int row;
  };
  for (Case c : {Case{personality_row(1).name, 1}, Case{personality_row(2).name, 2},
                 Case{personality_row(3).name, 3}, Case{"tester", 4}, Case{"empty", 1}, Case{"Tester", 1}}) {
    set_personality(bike(0), c.name);
    EXPECT_EQ(rider_state(bike(0)).personality, c.row) << c.name;
  }
  EXPECT_NE(log.text().find("auto pilot personality 'empty' not found\n"), std::string::npos);
  EXPECT_NE(log.text().find("auto pilot personality 'Tester' not found\n"), std::string::npos);
  EXPECT_EQ(log.text().find("'tester' not found"), std::string::npos);
}

TEST(RobotMode, LeadingByMoreThanTheMarginChangesTheMode) {
  struct Case {
    int personality, lead_steps, mode;
  };
  for (Case c : {Case{1, 0, 0}, Case{1, 1000, 0}, Case{2, 0, 2}, Case{2, 1280, 2}, Case{2, 1281, 1},
                 Case{3, 1280, 1}, Case{3, 1281, 0}, Case{4, 0, 3}, Case{4, 100000, 3}})
    EXPECT_EQ(robot_mode(c.personality, c.lead_steps), c.mode) << c.personality << " " << c.lead_steps;
}

// Two lanes 20 ft apart run straight through every table: the first costs 500 steps
// a stretch, the second 1000 plus its failure, and the second is the plan's line.
TEST_F(StripTest, WeightsFromTheCheapestChainsAndThePlan) {
  race_with_robots(1);
  int32_t planned = 0;
  for (int t = 0; t < 16; ++t) {
    RacingLine fast = straight_line(500, 1000 - 60.0f * t, 6, 10, 30);
    fast.tests = 5;
    fast.sum_a = 5 * 500;
    RacingLine slow = straight_line(520, 1000 - 60.0f * t, 6, 10, 30);
    slow.tests = 5;
    slow.sum_a = 5 * 1000;
    slow.failures = 1;
    put(t, 0, fast);
    planned = put(t, 1, slow).serial;
    line_tables().plan[t][0] = planned;
  }
  // Mode 0: eight stretches of 500 against eight of 1000 + 640 / 6.
  const float slow_weight = 4000.0f / 8848;
  struct Case {
    int table, mode;
    double seconds;
    float fast, slow;
  };
  for (Case c : {Case{1, 0, 0, 1, slow_weight}, Case{1, 0, 40, 1, slow_weight},
                 Case{1, 0, 50, 1, slow_weight + 0.5f * (1 - slow_weight)}, Case{1, 0, 60, 1, 1},
                 Case{1, 0, 300, 1, 1},
                 // Exploration: 5 runs against 5 + 4 x 1 failure, no plan bonus.
                 Case{1, 3, 300, 1, 7000.0f / 8000},
                 // The start table weighs every line at least 0.8.
                 Case{0, 0, 0, 1, 0.8f + 0.2f * slow_weight}}) {
    std::array<float, kLinesPerTable> w = line_weights(c.table, c.mode, static_cast<int>(c.seconds * kTicks));
    EXPECT_NEAR(w[0], c.fast, 1e-4) << c.table << " " << c.mode << " " << c.seconds;
    EXPECT_NEAR(w[1], c.slow, 1e-4) << c.table << " " << c.mode << " " << c.seconds;
  }
}

// --- the line chain -------------------------------------------------------------

TEST(LineMatch, StartLinesByDistanceLaterLinesByTheCurve) {
  const float frame[3] = {500, kGround, 900};
  RacingLine empty;
  std::vector<LinePoint> none;
  struct Case {
    float start_z;
    float match;
  };
  // Fewer than 3 chain points: 10 x ((100 - d) / 96)^3 of the distance to the first point.
  for (Case c : {Case{900, 10}, Case{904, 10}, Case{848, 10 * 0.125f}, Case{800, 0}, Case{700, 0}}) {
    RacingLine line = straight_line(500, c.start_z, 3, 10, 30);
    EXPECT_NEAR(line_match(none, frame, line), c.match, 1e-3) << c.start_z;
  }
  EXPECT_EQ(line_match(none, frame, empty), 0);

  // A chain running -z at 30 ft/s, its last point at z = 880.
  std::vector<LinePoint> chain = straight_line(500, 900, 3, 10, 30).points;
  struct Join {
    float x, speed, match;
  };
  for (Join j : {Join{500, 30, 1},  // straight on at the same speed
                 Join{506, 30, 0},  // 6 ft off the chain's curve
                 Join{502, 30, std::pow(6.0f / 7, 3.0f)},
                 Join{500, 10, 0},    // 20 ft/s slower than the chain
                 Join{500, 17.5f, 0.5f},
                 Join{500, 80, 1}}) {  // faster lines are welcome
    RacingLine line = straight_line(j.x, 870, 4, 10, j.speed);
    EXPECT_NEAR(line_match(chain, frame, line), j.match, 1e-3) << j.x << " " << j.speed;
  }
  RacingLine single = straight_line(500, 870, 1, 10, 30);
  EXPECT_EQ(line_match(chain, frame, single), 0);
}

TEST(ChainAppend, AStartLineIsJoinedFromTheFrame) {
  // The frame 37.5 ft behind the line's start, facing it: tangents equal to the
  // chord make the join a straight run at the line's spacing.
  std::vector<LinePoint> chain;
  const float frame[3] = {500, kGround, 937.5f};
  const float forward[3] = {0, 0, -1};
  chain_append(&chain, 0, straight_line(500, 900, 6, 7.5f, 30), frame, forward);
  ASSERT_EQ(chain.size(), 11u);
  const float z[] = {900, 930, 922.5f, 915, 907.5f, 900, 892.5f};
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(chain[i].z, z[i], 1e-3) << i;
    EXPECT_NEAR(chain[i].x, 500, 1e-3) << i;
    EXPECT_EQ(chain[i].speed, 30) << i;
  }
}

TEST(ChainAppend, TheJunctionIsBlendedUnlessItIsAJumpPoint) {
  const float frame[3] = {500, kGround, 910};
  const float forward[3] = {0, 0, -1};
  auto chain_of = [](float junction_speed) {
    std::vector<LinePoint> chain = straight_line(500, 900, 12, 7.5f, 30).points;
    for (LinePoint& p : chain) p.roll = 0.5f;
    chain[7].speed = junction_speed;
    return chain;
  };
  // The new line continues 2 ft to the side at 20 ft/s, upright.
  RacingLine line = straight_line(502, 810, 5, 7.5f, 20);

  std::vector<LinePoint> chain = chain_of(30);
  chain_append(&chain, 3, line, frame, forward);
  ASSERT_EQ(chain.size(), 17u);
  // From point 7 (max(12 - 5, 3)) to the line's first point: smoothstep across,
  // even steps along; speed and roll move linearly to the line's.
  for (int i = 8; i < 12; ++i) {
    float u = (i - 7) / 5.0f;
    EXPECT_NEAR(chain[i].x, 500 + 2 * (3 * u * u - 2 * u * u * u), 1e-3) << i;
    EXPECT_NEAR(chain[i].z, 900 - 7.5f * i, 1e-3) << i;
    EXPECT_NEAR(chain[i].speed, 30 - 10 * u, 1e-3) << i;
    EXPECT_NEAR(chain[i].roll, 0.5f - 0.5f * u, 1e-4) << i;
  }
  EXPECT_EQ(chain[7].x, 500);
  EXPECT_EQ(chain[12].x, 502);

  // Point 7 airborne: appended as recorded.
  chain = chain_of(-30);
  chain_append(&chain, 3, line, frame, forward);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(chain[i].x, 500) << i;
  // The line's first point airborne: likewise.
  RacingLine jump = line;
  jump.points[0].speed = -20;
  chain = chain_of(30);
  chain_append(&chain, 3, jump, frame, forward);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(chain[i].x, 500) << i;
}

TEST_F(StripTest, ChainPositionCountsFromThePointBehindTheFrame) {
  race_with_robots(1);
  RobotState& rs = rider_state(bike(0)).robot;
  const dReal* f = dBodyGetPosition(bike(0)->bodies[kFrame]);
  struct Case {
    std::vector<float> ahead;  // feet ahead of the frame of each chain point
    int look_ahead;
    float position;
  };
  for (const Case& c : {Case{{-15, -5, 5, 15, 25}, 4, 2.5f}, Case{{-15, -8, 2, 15}, 3, 2.8f},
                        Case{{-15, -5, 5, 15}, 2, 2},  // the point behind is the one before the look-ahead
                        Case{{5, 15, 25}, 3, 0},       // nothing behind
                        Case{{-25, -15, -5}, 3, 3}, Case{{-5, 5}, 0, 0}}) {
    rs.chain.clear();
    for (float d : c.ahead)
      rs.chain.push_back({static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2]) - d, 30, 0});
    rs.point_index = c.look_ahead;
    EXPECT_NEAR(chain_position(bike(0)), c.position, 0.02) << c.look_ahead << " " << c.ahead.size();
  }
}

TEST_F(StripTest, FirstChoiceTakesTheNearestStartLineThenTheBestJoin) {
  race_with_robots(1);
  Bike* b = bike(0);
  float z = frame_z(0);
  // Table 0: a line 150 ft ahead, one 30 ft to the side, and one just ahead; a fourth
  // line elsewhere ends where the near one ends.
  put(0, 0, straight_line(500, z - 150, 6, 7.5f, 30));
  put(0, 1, straight_line(530, z - 10, 6, 7.5f, 30));
  RacingLine& near = put(0, 2, straight_line(500, z - 10, 6, 7.5f, 30));
  RacingLine same_end = straight_line(540, z - 10, 6, 7.5f, 30);
  same_end.points.back() = near.points.back();
  same_end.points.back().x += 1;
  RacingLine& ends_alike = put(0, 3, same_end);
  // Table 1: a slow continuation, one 6 ft off, then the good one.
  float z1 = near.points.back().z - 7.5f;
  RacingLine& slow = put(1, 0, straight_line(500, z1, 4, 7.5f, 5));
  RacingLine& aside = put(1, 1, straight_line(506, z1, 8, 7.5f, 30));
  RacingLine& on = put(1, 2, straight_line(500, z1, 8, 7.5f, 30));

  race_set_tick(500);
  robot_drive(b);
  EXPECT_EQ(rider_state(b).line_ring[0], near.serial);
  EXPECT_EQ(rider_state(b).robot.next_stretch, 1);
  EXPECT_EQ(near.last_picked, 500);
  EXPECT_EQ(ends_alike.last_picked, 500);
  EXPECT_EQ(line_tables().tables[0][1].last_picked, 0);
  ASSERT_EQ(rider_state(b).robot.chain.size(), 11u);
  EXPECT_EQ(rider_state(b).robot.chain[0].z, near.points[0].z);
  EXPECT_EQ(rider_state(b).robot.last_advance, 30 * kTicks);

  // Fewer than ten points left beyond the look-ahead point: the next stretch's line
  // that continues the chain's curve at its speed wins over the earlier slots.
  race_set_tick(501);
  robot_drive(b);
  EXPECT_EQ(rider_state(b).line_ring[1], on.serial);
  EXPECT_EQ(rider_state(b).robot.next_stretch, 2);
  EXPECT_EQ(on.last_picked, 501);
  EXPECT_EQ(slow.last_picked, 0);
  EXPECT_EQ(aside.last_picked, 0);
  EXPECT_EQ(rider_state(b).robot.chain.size(), 19u);
}

// --- the start --------------------------------------------------------------------

// Inputs of one step of the robot at a tick.
struct Controls {
  float throttle, clutch, front, rear, dab, steer;
  int gear;
  bool auto_shift;
};

Controls controls_of(const Bike* b) {
  return {get_throttle(b), get_clutch(b),  get_front_brake(b), get_rear_brake(b),
          get_dab(b),      get_steer(b),   b->gear,            (b->flags & kAutoShift) != 0};
}

TEST_F(StripTest, StartBlipsRevsAndLetsGoAfterTheReactionTime) {
  race_with_robots(1);
  Bike* b = bike(0);
  float z = frame_z(0);
  put(0, 0, straight_line(500, z - 5, 45, 7.5f, 30));
  const int start = race().start_tick;
  for (int row = 1; row <= 4; ++row) {
    for (uint32_t seed : {1u, 7u, 12345u}) {
      SCOPED_TRACE(testing::Message() << "personality " << row << " seed " << seed);
      random_seed(seed);
      rider_state(b).robot = RobotState{};
      std::fill(std::begin(b->inputs), std::end(b->inputs), 0.0f);
      set_personality(b, personality_row(row).name);
      const Personality& p = personality_row(row);
      std::vector<Controls> seen;
      for (int tick = 0; tick < start + 2 * kTicks; ++tick) {
        race_set_tick(tick);
        robot_drive(b);
        seen.push_back(controls_of(b));
      }
      // The release: the first step with the clutch out.
      int release = 0;
      while (release < static_cast<int>(seen.size()) && seen[release].clutch == 0) ++release;
      ASSERT_LT(release, static_cast<int>(seen.size()));
      EXPECT_GE(release, start + p.reaction_min * kTicks - 1);
      EXPECT_LE(release, start + p.reaction_max * kTicks + 1);
      // Holding until then: foot down, brakes on, second gear, clutch in, no shifting.
      for (int tick = 0; tick < release; ++tick) {
        const Controls& c = seen[tick];
        ASSERT_TRUE(c.dab == 1 && c.front == 1 && c.rear == 1 && c.steer == 0 && c.gear == 1 && !c.auto_shift)
            << tick;
      }
      // Warm-up: blips of 0.25 .. 0.75 s, 2 .. 2.5 s apart; the first after 0 .. 2 s.
      std::vector<int> runs;  // lengths of throttle runs, alternately off and on
      int from = 0;
      for (int tick = 1; tick <= 5 * kTicks; ++tick) {
        if (tick == 5 * kTicks || (seen[tick].throttle > 0) != (seen[from].throttle > 0)) {
          runs.push_back(tick - from);
          from = tick;
        }
      }
      EXPECT_EQ(seen[0].throttle, 0);
      ASSERT_GE(runs.size(), 2u);
      EXPECT_LE(runs[0], 2 * kTicks + 1);
      for (size_t k = 1; k + 1 < runs.size(); ++k) {
        if (k % 2 == 1) {
          EXPECT_GE(runs[k], kTicks / 4 - 1) << k;
          EXPECT_LE(runs[k], 3 * kTicks / 4 + 1) << k;
        } else {
          EXPECT_GE(runs[k], 2 * kTicks - 1) << k;
          EXPECT_LE(runs[k], 5 * kTicks / 2 + 1) << k;
        }
      }
      // After the warm-up: closed for 0.125 .. 0.5 s, then revving against the gate.
      int rev = 5 * kTicks;
      while (seen[rev].throttle == 0) ++rev;
      EXPECT_GE(rev, 5 * kTicks + kTicks / 8 - 1);
      EXPECT_LE(rev, 5 * kTicks + kTicks / 2 + 1);
      for (int tick = rev; tick < release; ++tick) ASSERT_EQ(seen[tick].throttle, 1) << tick;
      // The launch: clutch out at 4 per second, brakes off.
      const Controls& launch = seen[release + kTicks / 10];
      EXPECT_NEAR(launch.clutch, 0.4f, 4.0f / kTicks + 1e-4);
      EXPECT_EQ(launch.front, 0);
      EXPECT_EQ(launch.throttle, 1);
      EXPECT_TRUE(seen[release + kTicks / 4].auto_shift);
    }
  }
}

TEST_F(StripTest, LaunchValues) {
  race_with_robots(1);
  Bike* b = bike(0);
  struct Case {
    float s, clutch, dab;
    bool auto_shift;
  };
  for (Case c : {Case{-0.5f, 0, 1, false}, Case{0, 0, 1, false}, Case{0.1f, 0.4f, 0.6f, false},
                 Case{0.1875f, 0.75f, 0.25f, true}, Case{0.25f, 1, 0, true}, Case{1.5f, 1, 0, true}}) {
    b->gear = 3;
    set_front_brake(b, 1);
    robot_launch(b, c.s);
    Controls got = controls_of(b);
    EXPECT_NEAR(got.clutch, c.clutch, 1e-5) << c.s;
    EXPECT_NEAR(got.dab, c.dab, 1e-5) << c.s;
    EXPECT_EQ(got.auto_shift, c.auto_shift) << c.s;
    EXPECT_EQ(got.gear, c.auto_shift ? 3 : 1) << c.s;
    EXPECT_EQ(got.throttle, 1);
    EXPECT_EQ(got.front, 0);
    EXPECT_EQ(got.rear, 0);
  }
  b->crash_timer = 100;
  robot_launch(b, 0.1f);
  EXPECT_EQ(get_throttle(b), 0);
  EXPECT_EQ(get_dab(b), 0);
  EXPECT_NEAR(get_clutch(b), 0.4f, 1e-5);
}

// Two robots off their line and wedged together: after two seconds without
// reaching its look-ahead point the robot rides through the other bike, and it
// collides again once it is clear of every bike.
TEST_F(StripTest, ARobotStuckInAKnotRidesThroughIt) {
  race_with_robots(2);
  Bike* a = bike(0);
  Bike* b = bike(1);
  const int tick = race().start_tick + 10 * kTicks;
  auto wedge = [&](int stalled_ticks) {
    bike_place(a, 500, 880, 0);
    bike_place(b, 500, 884, 0);  // its front wheel in the other's back wheel
    for (Bike* rider : {a, b}) {
      RobotState& rs = rider_state(rider).robot;
      rs.chain = straight_line(500, 780, 10, 7.5f, 30).points;  // 100 ft ahead: out of reach
      rs.point_index = 0;
      rs.next_stretch = 100;  // no more lines to choose
      rs.lost = 3;
      rs.last_advance = tick - stalled_ticks;
    }
    race_set_tick(tick);
  };

  struct Case {
    int stalled_ticks;
    bool rides_through;
  };
  for (Case c : {Case{kTicks, false}, Case{3 * kTicks, true}}) {
    wedge(c.stalled_ticks);
    robot_drive(a);
    EXPECT_EQ(rider_state(a).robot.rides_through, c.rides_through) << c.stalled_ticks;
    rider_state(b).robot.last_advance = tick;
    race_step();
    EXPECT_EQ(a->last_bumped == tick, !c.rides_through) << c.stalled_ticks;
    EXPECT_EQ(b->last_bumped == tick, !c.rides_through) << c.stalled_ticks;
  }

  // Clear of the other bike, it collides again.
  bike_place(b, 540, 880, 0);
  robot_drive(a);
  EXPECT_FALSE(rider_state(a).robot.rides_through);
}

// A ride bumped by another bike no longer speaks for the line of the stretch it
// is on; the lines queued for the stretches ahead keep their claim.
TEST_F(StripTest, ABumpTakesTheStretchFromEachRidesLine) {
  types[0] = types[1] = kSlotHuman;
  ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
  Bike* a = bike(0);
  Bike* b = bike(1);
  bike_place(a, 500, 880, 0);
  bike_place(b, 500, 884, 0);  // its front wheel in the other's back wheel
  for (Bike* rider : {a, b}) std::ranges::fill(rider_state(rider).line_ring, 9);
  int tick = race().tick;
  race_step();
  for (Bike* rider : {a, b}) {
    ASSERT_EQ(rider->last_bumped, tick);
    int current = timed_passes(gates(), rider->timing.gate_progress) % 4;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rider_state(rider).line_ring[k], k == current ? 0 : 9) << k;
  }
}

TEST_F(StripTest, WithoutLinesARobotStandsOnItsBrakes) {
  race_with_robots(1);
  Bike* b = bike(0);
  for (int tick : {0, 100, race().start_tick, race().start_tick + 300, 60 * kTicks}) {
    race_set_tick(tick);
    robot_drive(b);
    Controls c = controls_of(b);
    EXPECT_TRUE(c.throttle == 0 && c.clutch == 0 && c.front == 1 && c.rear == 1 && c.dab == 1) << tick;
  }
  EXPECT_TRUE(rider_state(b).robot.chain.empty());
}

// --- speed control -------------------------------------------------------------------

TEST_F(StripTest, SpeedControlOnTheGround) {
  race_with_robots(1);
  Bike* b = bike(0);
  b->rear_contact.depth = 0.1f;
  b->gear = 2;
  struct Case {
    float v, target, throttle, brake;
  };
  for (Case c : {Case{10, 20, 1, 0}, Case{18.9f, 20, 1, 0}, Case{19.25f, 20, 0.75f, 0}, Case{20, 20, 0, 0},
                 Case{20.5f, 20, 0, 0.5f}, Case{25, 20, 0, 1}}) {
    speed_control(b, c.v, c.target);
    EXPECT_NEAR(get_throttle(b), c.throttle, 1e-5) << c.v;
    EXPECT_NEAR(get_front_brake(b), c.brake, 1e-5) << c.v;
    EXPECT_NEAR(get_rear_brake(b), c.brake, 1e-5) << c.v;
    EXPECT_EQ(get_clutch(b), 1);
  }
  // In first gear the clutch slips up to the downshift rpm.
  b->gear = 0;
  const float down = b->model.downshift_rpm;
  struct Slip {
    float rpm, clutch;
  };
  for (Slip s : {Slip{down - 2000, 0}, Slip{down - 1000, 0}, Slip{down - 500, 0.5f}, Slip{down, 1},
                 Slip{down + 3000, 1}}) {
    b->engine_speed = s.rpm / 9.549296585513721f;
    speed_control(b, 10, 20);
    EXPECT_NEAR(get_clutch(b), s.clutch, 1e-3) << s.rpm;
  }
  b->crash_timer = 10;
  speed_control(b, 10, 20);
  EXPECT_EQ(get_throttle(b), 0);
}

TEST_F(StripTest, SpeedControlInTheAirLevelsTheBike) {
  race_with_robots(1);
  Bike* b = bike(0);
  b->rear_contact.depth = 0;
  dBodyID front = b->bodies[kFrontWheel], rear = b->bodies[kRearWheel];
  const dReal* fp = dBodyGetPosition(front);
  const double front_y = fp[1];
  struct Case {
    float rear_above_front;  // ft
    float pitch_rate;        // rad/s about the frame's x axis, positive nose rising
    float throttle, clutch, rear_brake;
  };
  for (Case c : {Case{0, 0, 0, 0.125f, 0},           // level
                 Case{-1.5f, 0, 0, 0, 1},            // nose high: brake the wheel
                 Case{-1.5f, -0.3f, 0, 0, 1},
                 Case{-1.5f, -0.5f, 0, 0.125f, 0},   // already coming down
                 Case{0.5f, 0.3f, 0, 0.125f, 0},     // nose low but rising
                 Case{0.5f, -0.2f, 1, 1, 0},         // nose low and falling: drive the wheel
                 Case{-0.5f, -1.0f, 1, 1, 0}}) {     // falling fast
    const dReal* rp = dBodyGetPosition(rear);
    dBodySetPosition(rear, rp[0], front_y + c.rear_above_front, rp[2]);
    dBodySetAngularVel(b->bodies[kFrame], c.pitch_rate, 0, 0);
    set_front_brake(b, 1);
    speed_control(b, 40, 30);
    EXPECT_EQ(get_throttle(b), c.throttle) << c.rear_above_front << " " << c.pitch_rate;
    EXPECT_EQ(get_clutch(b), c.clutch) << c.rear_above_front << " " << c.pitch_rate;
    EXPECT_EQ(get_rear_brake(b), c.rear_brake) << c.rear_above_front << " " << c.pitch_rate;
    EXPECT_EQ(get_front_brake(b), 0);
  }
}

// --- following ---------------------------------------------------------------------------

TEST(TurnRadius, TowardTargets) {
  const float origin[3] = {0, 0, 0};
  const float south[3] = {0, 0, -1};  // travelling -z: x is to the right
  const float east[3] = {10, 0, 0};   // travelling +x: +z is to the right
  HeadingFrame to_south = heading_frame(south), to_east = heading_frame(east);
  const float straight = 1e6f;
  // A target on the present turn of 20 ft to the right, 30 degrees round it.
  const float on_x = 20 - 20 * std::cos(0.5235988f), on_f = 20 * std::sin(0.5235988f);
  struct Case {
    const HeadingFrame* heading;
    float rc;
    float target[3];
    float radius;
    float tolerance;
  };
  for (const Case& c : {
           Case{&to_south, straight, {3, 0, 5}, 10, 0},          // behind, right
           Case{&to_south, straight, {-3, 0, 5}, -10, 0},        // behind, left
           Case{&to_south, 20, {-2, 0, 0}, -10, 0},              // abeam counts as behind
           Case{&to_south, straight, {5, 0, -20}, 625.0f / 30, 2e-3},  // (3 x 5)^2 + 20^2 over 2 x 15
           Case{&to_south, straight, {-5, 0, -20}, -625.0f / 30, 2e-3},
           Case{&to_south, 20, {on_x, 0, -on_f}, 20, 1e-3},      // on the present path: no change
           Case{&to_south, -20, {-on_x, 0, -on_f}, -20, 1e-3},
           Case{&to_east, straight, {10, 0, 5}, 325.0f / 30, 2e-3},
           Case{&to_east, straight, {10, 5, 5}, 325.0f / 30, 2e-3},  // height does not matter
       }) {
    EXPECT_NEAR(turn_radius_to(origin, c.rc, *c.heading, c.target), c.radius, c.tolerance)
        << c.target[0] << " " << c.target[2] << " rc " << c.rc;
  }
  // Straight ahead on a straight path: a radius too large to matter.
  const float ahead[3] = {0, 0, -30};
  EXPECT_GT(std::fabs(turn_radius_to(origin, straight, to_south, ahead)), 1e5f);
  // Turning right, a target straight ahead pulls the turn left.
  EXPECT_LT(turn_radius_to(origin, 20, to_south, ahead), 0);
}

TEST(Footprints, MeetWhenTheStripsOverlap) {
  const float south[3] = {0, 0, -30};
  HeadingFrame h = heading_frame(south);
  const float me[3] = {0, 0, 0};
  Footprint mine = footprint(me, h, 30);
  // 4 ft wide, from 4 ft behind to 34 ft ahead.
  EXPECT_FLOAT_EQ(mine.corners[0][0], -2);
  EXPECT_FLOAT_EQ(mine.corners[0][1], -34);
  EXPECT_FLOAT_EQ(mine.corners[2][0], 2);
  EXPECT_FLOAT_EQ(mine.corners[2][1], 4);
  struct Case {
    float x, z, speed;
    bool meet;
  };
  for (Case c : {Case{0, -20, 30, true},    // straight ahead in the same lane
                 Case{3.5f, -10, 30, true}, // overlapping sideways
                 Case{4.5f, -10, 30, false},
                 Case{0, -45, 0, false},    // beyond one second of travel
                 Case{0, -37, 0, true},     // its 4 ft behind reach the front of mine
                 Case{0, 9, 0, false}}) {   // behind
    const float other[3] = {c.x, 0, c.z};
    EXPECT_EQ(footprints_meet(mine, footprint(other, h, c.speed)), c.meet) << c.x << " " << c.z;
  }
}

TEST(Countersteer, SteersAwayFromTheWantedLean) {
  struct Case {
    float z, phi, wz, cs;
  };
  // gain 4, roll-rate limit 2
  for (Case c : {Case{0.1f, 0, 0, -4 * (0.4f - 0.125f)},   // lean left: bars right
                 Case{-0.1f, 0, 0, 4 * (0.4f - 0.125f)},
                 Case{0.02f, 0, 0, 0},                     // within the dead band
                 Case{1, 0, 0, -4 * (2 - 0.125f)},         // rate limited
                 Case{0, 1, 0, 4 * (4 - 0.125f)},          // back toward upright: the limit doubles
                 Case{0.1f, 0, 0.4f, 0}}) {                // already rolling at the wanted rate
    EXPECT_NEAR(countersteer(c.z, c.phi, c.wz, 4, 2), c.cs, 1e-5) << c.z << " " << c.phi << " " << c.wz;
  }
}

// --- whole races ------------------------------------------------------------------------

// Three robots ride one lap of the generated default track on the shipped lines.
struct DefaultTrackTest : ::testing::TestWithParam<int> {
  ScratchFolders folders;
  void TearDown() override { race_free(); }
};

TEST_P(DefaultTrackTest, RobotsCompleteALap) {
  use_generated_data();
  ASSERT_TRUE(select_track("rabbithill"));
  random_seed(6);
  int types[kGateSlots] = {};
  types[0] = types[1] = types[2] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 1, GetParam()));
  ASSERT_GT(line_table_count(), 0);
  const int limit = 420 * kTicks;  // a lap of about two minutes, with time for crashes
  while (!race().over && race().tick < limit) race_step();
  for (int slot = 0; slot < 3; ++slot) {
    const Bike* b = gate_slot(slot).bike;
    EXPECT_TRUE(b->timing.finished) << "slot " << slot << " at entry " << b->timing.gate_progress;
    EXPECT_GE(laps_completed(gates(), b->timing), 1) << "slot " << slot;
  }
}

INSTANTIATE_TEST_SUITE_P(Skills, DefaultTrackTest, ::testing::Values(0, 1, 2));

}  // namespace
