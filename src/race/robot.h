// Robot riders: personalities, the chain of racing-line points a robot follows
// and the choice of the line it appends for each stretch, the start at the gate,
// the recovery when it loses its line, and the speed controller.
#pragma once

#include <array>
#include <vector>

#include "race/lines.h"

struct Bike;

constexpr int kPersonalityCount = 5;  // row 0 is the human "empty" row

// How a robot weighs its lines and reacts at the start.
struct Personality {
  const char* name;
  int usual_mode;       // cost mode of line_costs
  int leading_mode;     // cost mode when leading by more than lead_margin
  float lead_margin;    // seconds
  float reaction_min;   // seconds after the gate drop
  float reaction_max;
};

// Row 0..4 of the personality table (clamped).
const Personality& personality_row(int row);

// Gives the bike the first personality of rows 1..4 with that name; an unknown name
// is logged and gives personality 1.
void set_personality(Bike* bike, const char* name);

// How far along its chain the frame is: the whole part is the first point ahead of
// the frame, the fraction how far it has come from the point before. 0 with no chain.
float chain_position(const Bike* bike);

// The robot's work of one step, before the bike update: writes the control inputs,
// the aid flags, the gear and its driving state. Nothing for a human bike.
void robot_drive(Bike* bike);
// robot_drive in two halves. The plan moves along the chain, chooses the next
// line and rides the start (drawing random numbers, reading the standings); it
// is true when the steering is still to do. The steering, following the line
// or finding it again, writes only this bike's records and forces and reads
// only the bodies and crash states of the others, so robots steer at once on
// several threads.
bool robot_plan(Bike* bike);
void robot_steer(Bike* bike);

// The launch, s seconds after the robot let go at the gate: the clutch comes out
// and the foot comes up over a quarter of a second.
void robot_launch(Bike* bike, float s);

// Throttle, brakes and clutch that bring the frame speed v (ft/s) toward a target;
// with the rear wheel in the air they level the bike for the landing.
void speed_control(Bike* bike, float v, float target);

// --- pieces of the line choice, for tests --------------------------------------

// The cost mode a personality drives with while leading the next bike by lead_steps.
int robot_mode(int personality, int lead_steps);

// The weight 0..1 of every line of table t for a cost mode at a tick: the cheapest
// eight-stretch chain from it against the best, with the plan's line raised after 40 s.
std::array<float, kLinesPerTable> line_weights(int table, int mode, int tick);

// How well a line joins a chain (frame at `frame` when the chain has fewer than 3
// points): 0 for an empty slot, up to 10 for a start line right at the frame, up to 1
// for a line that continues the chain's last curve at its speed.
float line_match(const std::vector<LinePoint>& chain, const float frame[3], const RacingLine& line);

// The first index from `from` to `from + reach` (below the chain's last point) where
// the point and the next are both airborne; -1 when there is none.
int chain_jump_ahead(const std::vector<LinePoint>& chain, int from, int reach);

// Appends a line's points to a chain, blending the join from point
// max(length - 5, look_ahead) with a Hermite curve unless it is a jump point. An empty
// chain first gets the line's first point five times and the blend starts at the frame
// (position and forward direction).
void chain_append(std::vector<LinePoint>* chain, int look_ahead, const RacingLine& line,
                  const float frame[3], const float forward[3]);
