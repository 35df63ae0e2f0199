// Race set-up and race control: the gate slots, the start, the step, the
// standings, the end, the results file and the time trial.
#pragma once

#include <string>
#include <vector>

#include "race/controls.h"
#include "track/laps.h"

struct Bike;

constexpr int kGateSlots = 160;
constexpr int kTimeTrialTick = 38400;  // a time trial's clock starts at 300 s

enum SlotType { kSlotEmpty = 0, kSlotHuman = 1, kSlotRobot = 2, kSlotRobotTwoStroke = 3,
                kSlotRobotFourStroke = 4, kSlotSeriesRider = 5, kSlotRosterRider = 1000 };
enum SlotMode { kModeLocal = 0, kModeRemote = 1, kModeRobot = 2 };

struct GateSlot {
  Bike* bike = nullptr;
  int type = kSlotEmpty;
  int mode = kModeLocal;
  std::string name, number, bike_model;
  int roster = -1;  // the roster rider, or -1
};

struct Standing {
  int slot;
  int checkpoints;  // gate entries passed
  int last_tick;    // tick of the last one
};

// The race end's judgement of a rider's cuts.
struct CutVerdict {
  int penalty = 0;        // ticks added to his time
  std::vector<int> laps;  // his completed laps that held a charged cut, taken away
};

struct StartGate {
  float x, y, z, heading;
  float value;  // 1 up, 0 down
  int statue;
};

struct RaceState {
  int tick = 0;
  int start_tick = 0;
  int time_limit = 0;       // steps; 0 for a race by laps
  int laps = 0;
  int half_lap = 1000000;
  int final_lap = 1000000;
  int followed = 0;
  bool time_trial = false;
  int best_lap = 0, last_lap = 0;  // steps
  bool results_final = false;
  bool over = false;
  std::vector<Standing> standings;  // from the race end on in the order of the results
  std::vector<CutVerdict> verdicts;  // by slot from the race end on; empty before
  std::vector<StartGate> start_gates;
  int roster_order[80] = {};
  float start_position[3] = {0, 0, 0};  // the local rider's
  int false_start = 0;                  // penalty steps left
  int skill = 0;
  ControlState controls;                // the local rider's sticky toggle
  int setups = 0;                       // rides set up so far (the views follow each)
};

// Sets up a ride: `slot_types` (kGateSlots entries) or nullptr for a time trial.
// False when the track cannot be loaded.
bool race_setup(const int* slot_types, bool play_demo, bool record_demo, int time_limit, int laps,
                int skill);

// A rider the server announced, as race set-up makes his bike.
struct RemoteRider {
  std::string bike, gear, bike_graphics, wheel_graphics, helmet, number, name;
};

enum OnlineSlotKind { kOnlineNone = 0, kOnlineRemote = 1, kOnlineOwn = 2 };

// An online race as the server announced it.
struct OnlineSetup {
  std::string track;
  int time_limit = 0, laps = 0, start_tick = 0;
  int own_slot = kGateSlots;        // kGateSlots: none
  int start_position = kGateSlots;  // our place at the gate; kGateSlots: none (warm-up)
  bool own_robot = false;           // our slot is ridden by a robot (the runner)
  int kinds[kGateSlots] = {};       // OnlineSlotKind of every slot
  std::vector<RemoteRider> riders = std::vector<RemoteRider>(kGateSlots);  // by slot
};

// Sets up an online race: our slot becomes a local rider (a robot with
// `own_robot`), every announced rider a bike driven by received states; track,
// time limit, laps and start tick come from the server.
bool race_setup_online(const OnlineSetup& setup);

// A gate crossing of a remote rider, from the server.
void race_remote_crossing(int slot, int index, int tick);

// Online: a state of the rider in the slot, for that tick, has arrived.
void race_remote_heard(int slot, int tick);

// Online: the rider's newest state is a second or more old at the tick (never our own).
bool race_remote_stale(int slot, int tick);

// What a set-up, a step or race_free did that the rest of the game follows.
enum class RaceEventKind {
  kBikePlaced,   // a new bike stands in the slot
  kBikeRemoved,  // the slot's bike is gone
  kGatePassed,   // the slot's bike passed course entry `entry`
  kRaceOver,     // the results are final (slot -1)
};
struct RaceEvent {
  RaceEventKind kind;
  int slot;
  const Bike* bike;  // the slot's bike when it happened (placed: the new one)
  int entry;
};

// The events since the last call, oldest first; the list starts again empty.
std::vector<RaceEvent> race_events_take();

// The ride is an online race set up by race_setup_online.
bool race_online();

// The slot's bike rides a recorded demo (driven by records, not online).
bool slot_is_playback(int slot);

// Applies the player's bike setup to a locally ridden bike (race set-up, the
// Bike Setup menus), with arcade physics off while it is forbidden.
void race_bike_setup_apply(Bike* bike);

// Forbids arcade physics (the server's no-arcade setting) or allows it again:
// every locally ridden bike rides without it, or with the player's own choice
// again, from now on; the player's setup itself is not changed.
void race_set_arcade_forbidden(bool forbidden);
bool race_arcade_forbidden();

// Advances the ride by one step.
void race_step();

// Puts the time-trial rider back before the start line.
void time_trial_restart();

// Sorts the standings, decides the end and writes the results once.
void standings_update();

// Frees every bike (shutdown).
void race_free();

const RaceState& race();
GateSlot& gate_slot(int slot);

// Applies one step's control channel sums to a local rider's bike (the main
// loop's bindings, or a script).
void race_controls(int slot, const float sums[kChannelCount]);

// Rotates the slot types by n places (the gate line-up after a menu race).
void slot_types_rotate(int* types, int n);

// Results: the expected time of a cut stretch and the penalty, seconds.
struct RiderTimes {
  std::vector<int> ticks;  // per gate entry, -1 when missed
};
// The penalty in ticks for a rider's missed entries, from the field's times.
int cut_penalty(const std::vector<RiderTimes>& field, int rider);
// The rider's completed laps (1 the first) that hold a missed entry the penalty
// charged, in order: the laps the race end takes away.
std::vector<int> cut_laps(const LapLayout& layout, const std::vector<RiderTimes>& field, int rider);

// The demo race set-up plays when asked to, and the name recordings go to.
void race_set_demo_names(const char* play, const char* record);

// The next set-up loads the track again even when its name did not change.
void race_request_track_reload();

// Watches another slot (the main loop's rider switching).
void race_set_followed(int slot);

// Moves the race clock (the server's clock online; tests).
void race_set_tick(int tick);

// Rewind and skip are for a played-back ride only: a demo plays offline, nothing
// records, and every bike is a playback bike.
bool race_seekable();

// Rewinds (seconds < 0) or skips a played-back ride to the tick
// demo_seek_target + 2. A rewind takes the race state back to the newest one
// kept at or before that tick (one is kept every second of the ride) and the
// bikes to its records; then the race steps on to the tick, so crossings, laps,
// standings, finish and results are those a straight play has there. False, with
// nothing changed, when the ride is not seekable or the demo's stream cannot
// move back (a compressed demo).
bool race_seek(float seconds);
