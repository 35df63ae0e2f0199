// Racing lines: paths ridden through the timed stretches of a course, which the
// robot riders follow. This part holds the records and the per-track tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

constexpr int kLinesPerTable = 45;
constexpr int kPlanModes = 3;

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
  int32_t time_a = 1000000;  // steps through the line's own stretch
  int32_t time_b = 1000000;  // steps through it and the next stretch
  int32_t tests = 0;
  int32_t best_a = 1000000;
  int32_t best_b = 1000000;
  int32_t sum_a = 0;
  int32_t sum_b = 0;
  int32_t failures = 0;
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

LineTables& line_tables();

// Makes `count` empty tables and clears the plan and the serial counter.
void line_tables_allocate(int count);

// Drops every table.
void line_tables_free();
