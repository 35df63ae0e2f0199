// Timing gates: start positions, checkpoints and the order in which riders must
// pass them, with each bike's passes and the lap and split queries. A gate
// layout is a record: the loaded track has one, and every query and the
// crossing test take the layout they judge by.
#pragma once

#include <vector>

#include "track/laps.h"

constexpr int kMaxGates = 256;
constexpr int kMaxStartPositions = 160;
constexpr int kMaxLapEntries = 256;
constexpr int kMaxCourseEntries = kMaxLapEntries * 64;  // entries a race may count; crossings past it are refused
constexpr int kUntimedMark = 100000;  // added to a lap entry that is not a split point

struct Gate {
  float position[3];
  float direction[3];  // the way riders travel through it
  float radius;
  int rider_down = 0;  // a fallen rider must pass it next (set by the flag marshals)
};

struct StartPosition {
  float x, y, z;
  float angle;         // radians, -pi..pi
  int statue = -1;     // the start-gate statue made for it
};

// A bike's passes: part of the bike record.
struct BikeTiming {
  int gate_progress = 0;       // the next entry to pass
  std::vector<int> gate_times;  // tick of each passed entry, -1 where skipped
  bool finished = false;

  bool operator==(const BikeTiming&) const = default;
};

struct GateState {
  std::vector<Gate> gates;
  std::vector<StartPosition> starts;
  std::vector<int> first_lap, normal_lap;
  int first_timed = 0, normal_timed = 0;
};

// The loaded track's gates.
const GateState& gates();

// Reads a "timing_gates" file (a data name); a missing file leaves no gates and
// no start positions. Start positions get their start-gate statues.
void gates_load(const char* path);

// Drops the gates and lists.
void gates_free();

// Sets or clears a gate's `rider_down` mark (the flag marshals, after each step);
// ignored for a gate the track does not have.
void gate_set_rider_down(int gate, bool down);

// True when the track has gates and both lap lists.
bool gates_present();

// The lap layout of a gate layout: the lengths of its lap lists (none without gates).
LapLayout lap_layout(const GateState& gates);

// The gate of course entry e (the first lap once, then the normal lap repeated).
int gate_entry(const GateState& gates, int e);

// What a pass means to the Parts that keep lines, order and the finish.
struct GateCallbacks {
  void* context = nullptr;
  // Entry e was passed, k = e - progress before the pass; timed tells whether it splits.
  void (*passed)(void* context, BikeTiming* timing, int entry, int k, bool timed) = nullptr;
  // The pass completed a lap and the bike is not finished: the finish rule runs.
  void (*lap_completed)(void* context, BikeTiming* timing) = nullptr;
  // Every pass: the race order is recomputed.
  void (*order_changed)(void* context) = nullptr;
};

// The crossing test after a step: the bike's front wheel centre against at most
// five nearby entries of the layout. Returns true when an entry was passed.
bool gate_check(const GateState& gates, BikeTiming* timing, const float front_wheel[3], int tick,
                const GateCallbacks* callbacks);

// Sets the progress (passes from the server, a reset bike).
void gate_set_progress(BikeTiming* timing, int n);

// Laps the bike has completed on the layout, and the entry of the lap it rides.
int laps_completed(const GateState& gates, const BikeTiming& timing);
int gate_in_lap(const GateState& gates, const BikeTiming& timing);
// Seconds of a completed lap (-1: the last one); 0 when not completed or skipped.
float lap_time(const GateState& gates, const BikeTiming& timing, int lap, int start_tick);
// Timed entries among entry numbers 0..p-1.
int timed_passes(const GateState& gates, int p);

// Writes "@<folder>/timing_gates"; false (reported) when it cannot be opened.
bool gates_save(const char* folder);

// Adds a gate or start position (the editor; tests).
void gates_set(const GateState& state);
