// Racing lines: paths ridden through the timed stretches of a course, which the
// robot riders follow. The per-track tables, the line files, the learning from
// human rides and robot runs, the costs of line chains and the fastest plan.
//
// Stretch s runs from the s-th timed entry of the course to the (s+1)-th (stretch
// 0 from the start to the first timed entry). Stretch s uses table s on the first
// lap; every later lap shares the normal-lap tables (line_table_of).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Bike;

constexpr int kLinesPerTable = 45;
constexpr int kPlanModes = 3;
constexpr int kCostModes = 4;          // 0..2 as the plan modes, 3 exploration
constexpr int32_t kNoTime = 1000000;   // steps: the time of a line never ridden
constexpr int32_t kNoChain = 100000000;  // line_costs: no chain of lines reaches there
// ft/s over whoops for every rider, in the lines and the robots' riding alike:
// they are rolled crest to crest, since a bike skimming them at speed is thrown
// nose down off one of them. The tracks' whoops stand about a foot high, which
// this speed rolls; taller ones pitch a bike off at anything above a walk.
constexpr double kWhoopsSpeed = 18;

// One sample of a ridden line, four a second.
struct LinePoint {
  float x, y, z;  // feet
  float speed;    // ft/s; negative while airborne
  float roll;     // radians
};

// One slot of a line table; count 0 is an empty slot.
struct RacingLine {
  std::vector<LinePoint> points;
  int32_t count = 0;
  int32_t time_a = kNoTime;  // steps through the line's own stretch
  int32_t time_b = kNoTime;  // steps through it and the next stretch
  int32_t tests = 0;         // robot runs that completed the stretch on it
  int32_t best_a = kNoTime;
  int32_t best_b = kNoTime;
  int32_t sum_a = 0;
  int32_t sum_b = 0;
  int32_t failures = 0;      // robot runs that left it, crashed, or skipped an entry
  int32_t last_picked = 0;   // tick
  int32_t serial = 0;        // 0 = no line
};

using LineTable = std::array<RacingLine, kLinesPerTable>;

// The tables of the loaded track: one per timed entry of both lap lists.
struct LineTables {
  std::vector<LineTable> tables;
  std::vector<std::array<int32_t, kPlanModes>> plan;  // per table: the plan's serial per mode
  int32_t serial_counter = 0;
};

// line_costs' result: M[a][b] is the cheapest chain from line a of stretch
// `first` through `n` stretches whose last line joins line b of stretch first + n.
struct LineCosts {
  int first = 0, n = 0;
  std::array<std::array<int32_t, kLinesPerTable>, kLinesPerTable> m{};  // kNoChain when none
  // Per start line a and end line b: the line of the last stretch that reached b.
  std::array<std::array<uint8_t, kLinesPerTable>, kLinesPerTable> last{};
  // Per stretch first + 1 + i (i < n - 1), start line a and line j: j's predecessor.
  std::vector<std::array<std::array<uint8_t, kLinesPerTable>, kLinesPerTable>> previous;
};

LineTables& line_tables();

// Makes `count` empty tables and clears the plan and the serial counter.
void line_tables_allocate(int count);

// Drops every table.
void line_tables_free();

// --- stretches and tables ------------------------------------------------------

// Number of tables (first_timed + normal_timed), 0 when the track has none.
int line_table_count();

// The table of stretch s (s >= 0); -1 when there are no tables.
int line_table_of(int stretch);

// The line of table t with that serial; nullptr for serial 0, a bad table or no match.
RacingLine* line_find(int table, int32_t serial);

// Frees the points and restores the empty-slot values (last_picked stays).
void line_empty(RacingLine* line);

// Gives the line the next serial of the counter; returns it.
int32_t line_serial_next(RacingLine* line);

// --- statistics ----------------------------------------------------------------

// Halves tests, sums and failures of a line read from a file until they fit; caps them.
void line_age(RacingLine* line);

// Steps a line is expected to take through its stretch and the next, failures weighed in.
int line_expected_time(const RacingLine& line);

// The slot to evict from a table (largest expected time, unique lines at 3/4); -1 when
// the table has no candidate.
int line_choose_victim(const LineTable& table);

// Empties crossing and victim lines of full first-lap tables until they hold fewer than 44.
void lines_prune();

// --- files ---------------------------------------------------------------------

// The data name of a skill's line file for a track folder ("@<folder>/lines_expert");
// skill 0 novice, 1 amateur, 2 expert (others clamp).
std::string lines_file_name(const char* folder, int skill);

// Reads a line file into the (already emptied) tables; false when it is missing or its
// table count differs. A truncated file keeps what was read before the break.
bool lines_read(const char* name);

// Writes the tables to a line file; false when it cannot be opened (nothing printed).
bool lines_write(const char* name);

// Race set-up, before the track may change: saves the set loaded last (only with
// --learn) and empties every slot. Safe to call when nothing is loaded.
void lines_unload();

// Race set-up, after the track is loaded: makes the tables when the track was loaded
// anew, unloads what is left, reads the skill's file of the loaded track, prunes and
// computes the plan.
void lines_load(int skill);

// Writes the set loaded last to its file, only with the --learn option.
void lines_save();

// --- learning during the race ---------------------------------------------------

// Every step before the crossing test, while the race runs: records a human's points
// (every 32 ticks) and turns a fresh mishap into charges for a robot's lines.
void line_record_step(Bike* bike, int tick);

// Inside the crossing test when entry e is passed (k = e - progress before the pass,
// progress already e): cancels, learns a human line or credits/charges a robot's.
void line_gate_passed(Bike* bike, int entry, int k, int tick);

// The finish rule made this robot finished: it slows along the rest of its chain.
void line_finish_rollout(Bike* bike);

// Empties both recording buffers and clears their cancel bits (progress set anew).
void line_recording_clear(Bike* bike);

// Empties both recording buffers and cancels them: the stretches under way are
// not learned (a rewound ride lost their start).
void line_recording_cancel(Bike* bike);

// failures + 1 for the line of that serial on stretch s (nothing for serial 0 or no match).
void line_charge(int stretch, int32_t serial);

// Credits a robot run through stretch s on a line: tests + 1, best and sums of a and b.
void line_credit(int stretch, int32_t serial, int a, int b);

// Charges the line of the bike's ring entry for stretch s and clears the whole ring.
void line_ring_charge(Bike* bike, int stretch);

// Clears the bike's four ring entries (no credit or charge for the stretches they held).
void line_ring_clear(Bike* bike);

// The line of the stretch being ridden loses its claim to this ride's time (the
// ride was slowed or knocked by another bike); the lines queued for the
// stretches ahead keep theirs.
void line_ring_drop_current(Bike* bike);

// --- costs and the plan ----------------------------------------------------------

// Centre of the circle through three points in the x-z plane; for points on one straight
// line a point 1000000 ft out along the bisector of the last two. Writes ox, oz.
void line_circle_centre(const LinePoint& p0, const LinePoint& p1, const LinePoint& p2, float* ox,
                        float* oz);

// The cost of a line in steps for a cost mode 0..3.
int32_t line_cost(const RacingLine& line, int mode);

// Whether line j can follow line i at the change of stretch (speed and curve match).
bool line_joins(const RacingLine& i, const RacingLine& j);

// The cheapest chains over stretches first .. first + n - 1 (n >= 1) for a cost mode;
// every m entry is kNoChain when there are no tables.
void line_costs(int first, int n, int mode, LineCosts* out);

// Slots of the chain behind out.m[a][b], one per stretch from first; empty when none.
std::vector<int> line_costs_chain(const LineCosts& costs, int a, int b);

// Fills the plan rows of modes 0..2 with the fastest lap combinations (0 = no line).
void plan_compute();

// The plan's serial for table t and mode 0..2; 0 when none.
int32_t plan_serial(int table, int mode);

// --- targets -----------------------------------------------------------------------

// The point a rider should head for (world feet): the fastest line ahead for a human,
// the chain's look-ahead point for a robot, else the next gate (the frame when no gates).
std::array<float, 3> line_target(const Bike* bike);

// Drops the tables and the name of the set read last (tests).
void lines_reset();
