// The riding HUD (tachometer, gear, pit board, gap line, lean indicator, track
// map, opening title) and the status overlay (results, clocks, render
// statistics, messages), drawn flat over the 3-D view. The texts and shapes are
// worked out by the small functions below, which need no window.
#pragma once

#include <string>
#include <vector>

struct BikeTiming;
struct FrameStats;
struct RaceState;

// Draws the riding HUD of the bike in the slot over the view; nothing when the
// slot has no bike. Call after the scene, with its projection still set.
void hud_draw(int slot);

// Draws the status overlay for the followed slot (any slot, with or without a bike).
void status_draw(int slot);

// Forgets the frame-rate count (tests).
void hud_reset();

// ---- what the HUD works out ----

// The tachometer needle's turn, degrees clockwise from straight up, at an engine
// speed in rpm: -135 at 0 rpm, +135 at 16000.
float tach_needle_degrees(float rpm);

// Where a world point (x, z) lies on the track map of a ground `world` feet a
// side: u to the right, v downward, each held within 0..1 so that nothing is
// drawn outside the map's box.
void track_map_point(float x, float z, float world, float* u, float* v);

// The cell of the 3 x 3 shifter picture that shows gear index g (0 = first gear).
struct GridCell {
  int column, row;
};
GridCell shifter_cell(int gear);

// One rider of the standings as the HUD reads it.
struct HudRider {
  std::string number;        // the rider's number text
  const BikeTiming* timing;  // passes; never nullptr
};

// The last checkpoint entry both riders passed, or -1 when there is none.
int common_checkpoint(const BikeTiming& a, const BikeTiming& b);

// Seconds rider a passed the last common checkpoint after rider b (negative when
// a was there first); false when they share none.
bool checkpoint_gap(const BikeTiming& a, const BikeTiming& b, float* seconds);

// The gap line of the rider at `place` of the standings: " %.5s (%.1f) " for each
// rider ahead, leader first, who passed the last checkpoint both passed at most
// 3 s before him (and so well within 15 s), while the text stays under 1024
// characters; "" when there is none.
std::string gap_line_text(const std::vector<HudRider>& standings, int place);

// The pit board's lines; an empty line is not written.
struct PitBoard {
  std::string number;    // the rider's number text
  std::string position;  // "L%d P%d", or "C%d" (the checkpoint being ridden to) in a time trial
  std::string gap;       // "%+.1f " seconds behind the rider ahead (the leader: ahead of the second)
  std::string last;      // "Last - %d:%02d.%d "
  std::string best;      // "Best - %d:%02d.%d"
};
PitBoard pit_board_texts(const RaceState& race, const std::vector<HudRider>& standings, int place);

// The lean indicator's band for a ground tilt e (radians, in the bike frame):
// angles from the view's up, clockwise, its point count along the arc, and
// whether the tilt is past the 36-degree warning.
struct LeanBand {
  float from, to;
  int points;
  bool red;
};
LeanBand lean_band(float e);

// The ground tilt across the bike: the ground normal (world, any length) turned
// into the frame's axes (row-major 3 x 3, columns the frame's x, y, z in world),
// as atan2(x, y). Radians.
float lean_angle(const float normal[3], const float frame_axes[9]);

// "%d laps", "%d minutes" or "%d minutes + %d laps" for a time limit in steps and laps.
std::string race_length_text(int time_limit, int laps);

// The opening title's alpha `seconds` into a ride: 1, fading during the third
// second, 0 from 3 s on (and before the ride).
float opening_title_alpha(float seconds);

// One row of the results table.
struct ResultRow {
  std::string number;    // "%3s"
  std::string laps;      // "L%d"
  std::string gap;       // "%7.3f" seconds behind the first finisher's last pass
  std::string best;      // "%d:%02d.%03d", "" without a timed lap
  std::string best_lap;  // "(%d)"
  bool followed;         // the followed rider's row
};

// The rows of every finished rider in standings order; once the results are
// final without the laps that cut the course (neither counted nor best).
std::vector<ResultRow> results_rows(const RaceState& race, const std::vector<HudRider>& standings,
                                    int followed_place);

// "Total Race Time: %d:%02d.%03d" of the first finisher; "" when none has finished.
std::string total_race_time_text(const RaceState& race, const std::vector<HudRider>& standings);

// "%3s penalized ", "%d %s " with the laps taken off when there are any, and
// "%.2f seconds for cutting track".
std::string penalty_text(const std::string& number, int laps, float seconds);

// A penalty line for every rider of the standings who gains time by cutting the
// track, in standings order, with the laps that cut it.
std::vector<std::string> penalty_lines(const std::vector<HudRider>& standings);

// The six render statistics lines, "Ground polygons - %d max=%d" and so on.
std::vector<std::string> render_stats_lines(const FrameStats& frame, const FrameStats& most);
