// What the race keeps for the bike in each gate slot beyond its physics: the
// racing-line recording and the ring of lines whose time the ride claims, the
// robot's personality and its driving state.
#pragma once

#include <cstdint>
#include <vector>

#include "race/lines.h"

struct Bike;

// The ground's heights along one segment of a robot's chain, sampled from its
// first end every few feet, kept while the segment's ends stay where they are.
struct SegmentGround {
  float from_x = 0, from_z = 0, to_x = 0, to_z = 0;
  std::vector<double> heights;
};

// A robot rider's driving state (the line chain and the start and recovery
// clocks), cleared whenever its bike is placed.
struct RobotState {
  std::vector<LinePoint> chain;
  // Per chain point: the ground from it to the next point and to the one before.
  std::vector<SegmentGround> ground_ahead, ground_behind;
  int32_t next_stretch = 0;
  int32_t point_index = 0;
  int32_t last_advance = 0;
  int32_t lost = 0;
  float start_timer = 0;
  float throttle_memory = 0;
  int32_t last_limit = -1000000;
  bool rides_through = false;  // passes through other bikes while it frees itself from a tangle
};

struct RiderState {
  // Racing-line learning: the points of the stretch being ridden and the one
  // before, and whether each was spoilt.
  std::vector<LinePoint> line_buffers[2];
  bool line_cancel[2] = {false, false};
  int32_t line_ring[4] = {};      // serials of the lines a robot rides, by stretch mod 4
  int32_t personality = 0;        // 0 human, 1..4 robot
  RobotState robot;
};

// The record of the bike's slot (the slot is clamped into the gate).
RiderState& rider_state(const Bike* bike);

// A new bike takes the slot: the record starts empty, as a human's.
void rider_state_reset(int slot);

// The bike was placed: everything but its personality starts again.
void rider_state_clear(const Bike* bike);
