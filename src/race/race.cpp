// Race control. A ride is set up from the gate slots: bikes are made for the
// slots and stand behind the start gates, which drop 13 to 15 seconds later.
// Each step runs the contacts and the roost they throw, the world step and every
// bike's update, then the gate crossing test, and last the roost's flight; the
// standings follow every pass. A race ends when every bike has finished, which
// each bike decides at its own lap completions against the final lap; then cut
// checkpoints are penalised, the laps that held a cut taken away and
// "@results.txt" written. A played-back ride keeps its race state once a second:
// a rewind goes back to one of them and steps the race on from there, so what
// the race derives always follows the recorded riders.

#include "race/race.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "assets/texture.h"
#include "bike/bike.h"
#include "bike/contact.h"
#include "bike/drivetrain.h"
#include "bike/setup.h"
#include "bike/suspension.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/units.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/flaggers.h"
#include "race/lines.h"
#include "race/rider_state.h"
#include "race/robot.h"
#include "race/roost.h"
#include "race/roster.h"
#include "race/series.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int kNotKnown = 1000000;      // half and final lap before the time is up
constexpr float kStartGateDrop = 8 * kStepF;  // per step: the gate falls in 1/8 s
constexpr float kStartGateTurn = 3 * kPiF / 16;
constexpr int kJointedField = 20;   // bikes simulated at most for robots to touch by joints
constexpr int kKeptSteps = 128;     // a played-back ride keeps its race state once a second

// What a played-back ride had derived at a tick, to go back to: the race state
// and every bike's passes, shared with the state kept before while unchanged.
struct KeptState {
  RaceState race;
  std::array<std::shared_ptr<const BikeTiming>, kGateSlots> timings;  // by slot; none without a bike
};

struct RaceModule {
  RaceState race;
  GateSlot slots[kGateSlots];
  int roster_next = 0;                  // the next roster position to take
  std::string play_name;                // the demo race set-up plays
  bool reload_track = false;            // "forcereload": load the track again at the next set-up
  std::string record_name = kDefaultDemo;  // where recordings go
  int demo_rider_next = 0;              // the next demo rider for an empty slot
  int rider_laps = 0, ghost_laps = 0;   // time trial: laps counted so far
  bool online = false;                  // set up as an online race
  bool online_pending = false;          // the next set-up is race_setup_online's
  OnlineSetup online_setup;             // the online race as the server announced it
  int heard[kGateSlots] = {};           // online: tick of each rider's newest state, -1 none
  bool arcade_forbidden = false;        // the server's no-arcade setting is in force
  std::vector<RaceEvent> events;        // what happened since the caller last looked
  std::vector<KeptState> kept;          // a played-back ride's states, ticks ascending
};

RaceModule module;

// The data name of a graphics label (a menu choice's, or a rider info field):
// "" for none and for "default".
std::string graphics_label_file(const char* prefix, const std::string& label) {
  if (label.empty() || label == "default") return "";
  return std::string("@") + prefix + label + ".png";
}

std::string graphics_file(const char* prefix, const Choice& choice) {
  return graphics_label_file(prefix, choice_text(choice));
}

std::string map_old_bike_name(const std::string& name) {
  for (const char* old_name : {"crf250", "kx250f", "rmz250", "yz250f"})
    if (name == old_name) return name + "(2008)";
  return name;
}

// The position behind the start gates of a slot, and its heading.
void gate_position(int slot, float* x, float* z, float* heading) {
  const std::vector<StartGate>& gates_list = module.race.start_gates;
  if (gates_list.empty()) {
    float half = terrain().world_size / 2;
    *x = half + 5.0f * slot;
    *z = half;
    *heading = 0;
    return;
  }
  int k = static_cast<int>(gates_list.size());
  const StartGate& gate = gates_list[slot % k];
  float row = static_cast<float>(slot / k);
  *heading = gate.heading;
  *x = gate.x + std::sin(gate.heading) * (row + 0.0625f) * 10;
  *z = gate.z + std::cos(gate.heading) * (row + 0.0625f) * 10;
}

// Takes the next roster rider; with a wanted bike kind, the last remaining rider
// of that kind is brought forward to the current position first.
int roster_take(const char* kind) {
  int* order = module.race.roster_order;
  if (module.roster_next >= kRosterSize) return -1;
  if (kind) {
    for (int i = kRosterSize - 1; i >= module.roster_next; --i) {
      if (std::strstr(roster_rider(order[i]).bike, kind)) {
        std::swap(order[i], order[module.roster_next]);
        break;
      }
    }
  }
  return order[module.roster_next++];
}

Bike* make_playback_bike(int slot) {
  const DemoHeader* header = demo_play_header();
  if (!header || module.demo_rider_next >= static_cast<int>(header->riders.size())) return nullptr;
  const DemoRider& rider = header->riders[module.demo_rider_next++];
  rider_state_reset(slot);
  GateSlot& s = module.slots[slot];
  s.bike_model = map_old_bike_name(rider.bike_model);
  s.number = rider.number;
  s.name = std::string("Rider ") + rider.number;
  s.mode = kModeRemote;
  Bike* bike = bike_create(s.bike_model.c_str(), slot, rider.number, rider.rider_graphics,
                           rider.helmet_graphics, rider.bike_graphics, rider.wheel_graphics);
  return bike;
}

// The bikes of the slots in one mode (or every bike with mode -1), in slot order.
std::vector<Bike*> bikes_in_mode(int mode) {
  std::vector<Bike*> bikes;
  for (GateSlot& slot : module.slots)
    if (slot.bike && (mode < 0 || slot.mode == mode)) bikes.push_back(slot.bike);
  return bikes;
}

void event_add(RaceEventKind kind, int slot, int entry = 0) {
  module.events.push_back({kind, slot, module.slots[slot].bike, entry});
}

// Online without a gate of our own, our bike is not part of the race or its demo.
bool online_warmup_own(const GateSlot& slot) {
  const OnlineSetup& o = module.online_setup;
  return module.online && o.start_position >= kGateSlots && o.own_slot < kGateSlots &&
         &slot == &module.slots[o.own_slot];
}

// An online rider whose newest state is a second or more old; never our own.
bool remote_stale(int slot, int tick) {
  if (slot == module.online_setup.own_slot) return false;
  return module.heard[slot] < 0 || tick - module.heard[slot] >= 128;
}

// Starts recording the ride's bikes (or only slot 0's) into a demo.
void recording_start(const char* name, bool first_slot_only) {
  const RaceState& r = module.race;
  std::vector<DemoRider> riders;
  for (GateSlot& slot : module.slots) {
    if (!slot.bike || (first_slot_only && &slot != &module.slots[0])) continue;
    if (online_warmup_own(slot)) continue;
    DemoRider rider;
    rider.bike_model = slot.bike_model.c_str();
    rider.number = slot.number.c_str();
    riders.push_back(rider);
  }
  demo_record_start(name, track().name.c_str(), r.time_limit, r.laps, r.start_tick, riders);
}

// Ticks of a rider's lap between the finish crossings at entries F - 1 and F + G - 1; 0 when
// either is missing.
int lap_ticks(const BikeTiming& t) {
  const LapLayout layout = lap_layout(gates());
  int from = lap_end_entry(layout, 1), to = lap_end_entry(layout, 2);
  if (from < 0 || to >= static_cast<int>(t.gate_times.size())) return 0;
  if (t.gate_times[from] == -1 || t.gate_times[to] == -1) return 0;
  return tick_span(t.gate_times[from], t.gate_times[to]);
}

// Makes the latest finish crossing the start of the next timed lap.
void lap_cut_back(BikeTiming* t) {
  int first = static_cast<int>(gates().first_lap.size());
  int last = t->gate_progress - 1;
  if (first <= 0 || last < first - 1 || last >= static_cast<int>(t->gate_times.size())) return;
  t->gate_times[first - 1] = t->gate_times[last];
  gate_set_progress(t, first);
}

bool file_copy(const std::string& from, const std::string& to) {
  Stream* in = stream_open(from.c_str(), "rb");
  if (!in) return false;
  Stream* out = stream_open(to.c_str(), "wb");
  if (!out) {
    stream_close(in);
    return false;
  }
  char block[1024];
  for (size_t n; (n = stream_read(in, block, sizeof block)) > 0;) stream_write(out, block, n);
  stream_close(in);
  return stream_close(out);
}

bool file_present(const std::string& name) {
  Stream* in = stream_open(name.c_str(), "rb");
  if (in) stream_close(in);
  return in != nullptr;
}

void ghosts_remove() {
  for (int slot = 1; slot < kGateSlots; ++slot) {
    if (module.slots[slot].bike) event_add(RaceEventKind::kBikeRemoved, slot);
    bike_destroy(module.slots[slot].bike);
    module.slots[slot] = GateSlot{};
  }
}

// The ghost's and the rider's laps in a time trial: a faster lap replaces the
// fastest-lap demo, which then rides again as the ghost.
void time_trial_laps() {
  RaceState& r = module.race;
  Bike* rider = module.slots[0].bike;
  if (!rider || !gates_present()) return;
  Bike* ghost = module.slots[1].bike;
  if (ghost && laps_completed(gates(), ghost->timing) != module.ghost_laps) {
    module.ghost_laps = laps_completed(gates(), ghost->timing);
    int ticks = lap_ticks(ghost->timing);
    if (ticks > 0 && (r.best_lap == 0 || ticks < r.best_lap)) r.best_lap = ticks;
  }
  int laps = laps_completed(gates(), rider->timing);
  if (laps == module.rider_laps) return;
  bool ghost_first = ghost && laps_completed(gates(), ghost->timing) >= laps;
  demo_play_close();
  demo_record_close();
  ghosts_remove();
  int ticks = lap_ticks(rider->timing);
  r.last_lap = ticks;
  if (ticks > 0 && (r.best_lap == 0 || ticks < r.best_lap)) r.best_lap = ticks;
  std::string fast = demo_track_file(track().name.c_str(), "fastlap.trdemo");
  std::string last = demo_track_file(track().name.c_str(), "lastlap.trdemo");
  if (ticks > 0 && (!file_present(fast) || !ghost_first)) file_copy(last, fast);
  lap_cut_back(&rider->timing);
  line_recording_clear(rider);
  module.rider_laps = laps_completed(gates(), rider->timing);
  if (demo_play_open(fast.c_str())) {
    module.demo_rider_next = 0;
    for (int slot = 1; slot < kGateSlots; ++slot) {
      Bike* bike = make_playback_bike(slot);
      if (!bike) break;
      module.slots[slot].bike = bike;
      module.slots[slot].type = kSlotEmpty;
      event_add(RaceEventKind::kBikePlaced, slot);
      bike_disable(bike);
    }
    demo_play_tick(bikes_in_mode(kModeRemote));
    // The ghost starts its lap on the finish line, as the rider does.
    int first = static_cast<int>(gates().first_lap.size());
    for (int slot = 1; slot < kGateSlots; ++slot) {
      if (Bike* bike = module.slots[slot].bike) {
        bike->timing.gate_times.assign(first, -1);
        bike->timing.gate_times[first - 1] = r.tick;
        bike->timing.gate_progress = first;
      }
    }
    module.ghost_laps = laps_completed(gates(), module.slots[1].bike ? module.slots[1].bike->timing : BikeTiming{});
  }
  recording_start(last.c_str(), true);
  standings_update();
}

// An online rider from the server's rider info, driven by received states.
Bike* make_remote_bike(int slot) {
  const RemoteRider& info = module.online_setup.riders[slot];
  rider_state_reset(slot);
  GateSlot& s = module.slots[slot];
  s.bike_model = map_old_bike_name(info.bike);
  s.number = info.number;
  s.name = info.name;
  s.mode = kModeRemote;
  std::string family = "";
  for (int i = 0; i < kBikeNameCount; ++i)
    if (s.bike_model == kBikeNames[i]) family = kBikeFamilyPrefixes[i];
  Bike* bike = bike_create(s.bike_model.c_str(), slot, s.number.c_str(),
                           graphics_label_file("rider_body-", info.gear).c_str(),
                           graphics_label_file("rider_head-", info.helmet).c_str(),
                           family.empty() ? "" : graphics_label_file(family.c_str(), info.bike_graphics).c_str(),
                           graphics_label_file("wheels-", info.wheel_graphics).c_str());
  return bike;
}

Bike* make_bike(int slot, int type) {
  rider_state_reset(slot);
  GateSlot& s = module.slots[slot];
  const Settings& settings_now = settings();
  if (module.online && type == kSlotSeriesRider) return make_remote_bike(slot);
  if (type == kSlotHuman) {
    const BikeSetup& setup = settings_now.setup;
    std::string family = kBikeFamilyPrefixes[std::clamp(setup.bike.index, 0, kBikeNameCount - 1)];
    s.bike_model = choice_text(setup.bike);
    s.name = setup.name.text;
    s.number = setup.number.text;
    s.mode = kModeLocal;
    Bike* bike = bike_create(s.bike_model.c_str(), slot, s.number.c_str(),
                             graphics_file("rider_body-", setup.rider_texture).c_str(),
                             graphics_file("rider_head-", setup.head_texture).c_str(),
                             graphics_file(family.c_str(), setup.bike_texture).c_str(),
                             graphics_file("wheels-", setup.wheel_texture).c_str());
    // The runner's robot online rides as the rider the server was told about.
    if (module.online && module.online_setup.own_robot) {
      s.mode = kModeRobot;
      set_personality(bike, "steady");
    }
    return bike;
  }
  int rider = -1;
  if (type == kSlotRobot) rider = roster_take(nullptr);
  if (type == kSlotRobotTwoStroke) rider = roster_take("125");
  if (type == kSlotRobotFourStroke) rider = roster_take("250");
  if (type >= kSlotRosterRider) rider = std::clamp(type - kSlotRosterRider - 20, 0, kRosterSize - 1);
  if (rider < 0) return nullptr;
  const RosterRider& r = roster_rider(rider);
  s.roster = rider;
  s.bike_model = map_old_bike_name(r.bike);
  s.name = std::string("Rider ") + r.number;
  s.number = r.number;
  s.mode = kModeRobot;
  Bike* bike = bike_create(s.bike_model.c_str(), slot, r.number, r.rider_texture, r.head_texture,
                           r.bike_texture, r.wheel_texture);
  set_personality(bike, start_options().practice ? "tester" : personality_row(r.personality).name);
  return bike;
}

int last_tick_of(const Bike* bike) {
  const BikeTiming& t = bike->timing;
  if (t.gate_progress <= 0 || t.gate_progress > static_cast<int>(t.gate_times.size())) return 0;
  return t.gate_times[t.gate_progress - 1];
}

// The gate callbacks' context is the bike being tested.
void on_passed(void* context, BikeTiming*, int entry, int k, bool) {
  Bike* bike = static_cast<Bike*>(context);
  line_gate_passed(bike, entry, k, module.race.tick);
  event_add(RaceEventKind::kGatePassed, bike->slot, entry);
}

void on_lap_completed(void* context, BikeTiming* timing) {
  const RaceState& r = module.race;
  if (r.time_trial) return;
  int leader = r.standings.empty() ? 0 : r.standings[0].checkpoints;
  if (finish_reached(lap_layout(gates()), timing->gate_progress, std::max(leader, timing->gate_progress),
                     r.final_lap)) {
    timing->finished = true;
    line_finish_rollout(static_cast<Bike*>(context));
  }
}

void on_order_changed(void*) { standings_update(); }

void start_gates_pose() {
  RaceState& r = module.race;
  if (r.tick >= r.start_tick + 10 * kStepsPerSecond) return;
  for (StartGate& gate : r.start_gates) {
    if (gate.value <= 0) continue;
    if (r.tick >= r.start_tick) gate.value = std::max(gate.value - kStartGateDrop, 0.0f);
    statue_turn(gate.statue, gate.value * kStartGateTurn);
  }
}

// A run of missed entries from .. to - 1 between passed entries, and the ticks it
// costs: the field's average time over the stretch plus a second, less the
// rider's, when he was faster (0 otherwise, or when no one rode it whole).
struct CutRun {
  int from, to;
  long long charge;
};

std::vector<CutRun> cut_runs(const std::vector<RiderTimes>& field, int rider) {
  const std::vector<int>& t = field[rider].ticks;
  std::vector<CutRun> runs;
  auto passed = [](const std::vector<int>& ticks, int e) {
    return e >= 0 && e < static_cast<int>(ticks.size()) && ticks[e] != -1;
  };
  for (int a = 1; a < static_cast<int>(t.size()); ++a) {
    if (t[a] != -1 || !passed(t, a - 1)) continue;
    int b = a;
    while (b < static_cast<int>(t.size()) && t[b] == -1) ++b;
    if (!passed(t, b)) break;
    // The run a .. b - 1 was missed: compare with everyone who rode the whole stretch.
    long long sum = 0;
    int riders = 0;
    for (const RiderTimes& other : field) {
      bool whole = true;
      for (int e = a - 1; e <= b && whole; ++e) whole = passed(other.ticks, e);
      if (!whole) continue;
      sum += static_cast<long long>(other.ticks[b]) - other.ticks[a - 1];
      ++riders;
    }
    long long charge = 0;
    if (riders > 0) {
      long long expected = sum / riders + 128;
      long long taken = static_cast<long long>(t[b]) - t[a - 1];
      if (taken < expected) charge = expected - taken;
    }
    runs.push_back({a, b, charge});
    a = b;
  }
  return runs;
}

std::string clock_text(long long ticks) {
  long long ms = ticks * 1000 / kStepsPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%3lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
  return text;
}

// The slots of the standings that hold a bike, first place down, and their passes
// as the cut rules take them.
std::vector<int> standings_slots(std::vector<RiderTimes>* field) {
  std::vector<int> slots;
  for (const Standing& standing : module.race.standings) {
    const Bike* bike = module.slots[standing.slot].bike;
    if (!bike) continue;
    slots.push_back(standing.slot);
    field->push_back({bike->timing.gate_times});
  }
  return slots;
}

// The standings as the points series takes them, first place down; before the
// race end the penalties are those the riders' cuts so far would cost.
std::vector<SeriesStanding> series_standings() {
  const RaceState& r = module.race;
  std::vector<RiderTimes> field;
  std::vector<int> slots = standings_slots(&field);
  std::vector<SeriesStanding> list;
  for (size_t i = 0; i < slots.size(); ++i) {
    const GateSlot& slot = module.slots[slots[i]];
    int penalty = r.verdicts.empty() ? cut_penalty(field, static_cast<int>(i)) : r.verdicts[slots[i]].penalty;
    list.push_back({slot.number, slot.mode == kModeLocal, slot.bike->timing.finished, penalty});
  }
  return list;
}

// The entries a rider counts in the order: from the race end on, his passes less
// a normal lap's entries for every lap taken away, so his laps are that many fewer.
int counted_entries(int slot, int progress) {
  const RaceState& r = module.race;
  if (r.verdicts.empty() || r.verdicts[slot].laps.empty()) return progress;
  int taken = static_cast<int>(r.verdicts[slot].laps.size());
  return std::max(progress - taken * lap_layout(gates()).normal, 0);
}

// Rebuilds the standings: more entries passed first, then the earlier last pass.
// From the race end on the laps taken away and the penalties count as well.
void standings_sort() {
  RaceState& r = module.race;
  r.standings.clear();
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* bike = module.slots[slot].bike;
    if (bike) r.standings.push_back({slot, bike->timing.gate_progress, last_tick_of(bike)});
  }
  std::stable_sort(r.standings.begin(), r.standings.end(), [](const Standing& a, const Standing& b) {
    return standing_ahead(a.checkpoints, a.last_tick, b.checkpoints, b.last_tick);
  });
  if (r.verdicts.empty()) return;
  auto counted = [](const Standing& s) { return counted_entries(s.slot, s.checkpoints); };
  auto timed = [&r](const Standing& s) { return s.last_tick + r.verdicts[s.slot].penalty; };
  std::stable_sort(r.standings.begin(), r.standings.end(), [&](const Standing& a, const Standing& b) {
    return standing_ahead(counted(a), timed(a), counted(b), timed(b));
  });
}

struct Result {
  int slot;
  int checkpoints;
  long long total;  // ticks from the gate drop, with penalties
};

void results_write(const std::vector<Result>& results) {
  const RaceState& r = module.race;
  Stream* out = stream_open("@results.txt", "wb");
  if (!out) return;
  stream_printf(out, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", r.time_limit * kStep,
                r.laps, track().name.c_str(), static_cast<long>(std::time(nullptr)));
  stream_printf(out, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
                "BLap", "Best Time");
  for (const Result& result : results) {
    const GateSlot& s = module.slots[result.slot];
    const BikeTiming& t = s.bike->timing;
    const std::vector<int>& taken = r.verdicts[result.slot].laps;
    int completed = laps_completed(gates(), t);
    int laps = completed - static_cast<int>(taken.size());
    int best_lap = 0;
    float best = 0;
    for (int lap = 1; lap <= completed; ++lap) {
      if (std::ranges::binary_search(taken, lap)) continue;
      float time = lap_time(gates(), t, lap, r.start_tick);
      if (time > 0 && (best == 0 || time < best)) {
        best = time;
        best_lap = lap;
      }
    }
    stream_printf(out, "%4s | %12s | %4d | %s | ", s.number.c_str(), s.bike_model.c_str(), laps,
                  clock_text(result.total).c_str());
    stream_printf(out, "%4d | %s\r\n", best_lap, clock_text(std::lround(best * kStepsPerSecond)).c_str());
  }
  const LapLayout layout = lap_layout(gates());
  for (const Result& result : results) {
    const BikeTiming& t = module.slots[result.slot].bike->timing;
    stream_printf(out, "\r\n%d\r\n", static_cast<int>(t.gate_times.size()));
    for (size_t e = 0; e < t.gate_times.size(); ++e) {
      int tick = t.gate_times[e];
      if (tick == -1)
        stream_printf(out, "%8d", -1);
      else
        stream_printf(out, "%8.3f", (tick - r.start_tick) * kStep);
      bool lap_end = lap_completed_at(layout, static_cast<int>(e) + 1);
      stream_printf(out, "%s", lap_end || e + 1 == t.gate_times.size() ? "\r\n" : " ");
    }
  }
  if (!stream_close(out)) post_message("Can't write '@results.txt'");
}

// The race end: every rider's cuts are judged, the standings take the order of
// the results, the results file is written and the series takes the standings.
void race_end() {
  RaceState& r = module.race;
  std::vector<RiderTimes> field;
  std::vector<int> slots = standings_slots(&field);
  const LapLayout layout = lap_layout(gates());
  r.verdicts.assign(kGateSlots, {});
  for (size_t i = 0; i < slots.size(); ++i)
    r.verdicts[slots[i]] = {cut_penalty(field, static_cast<int>(i)), cut_laps(layout, field, static_cast<int>(i))};
  standings_sort();
  std::vector<Result> results;
  for (const Standing& standing : r.standings) {
    const Bike* bike = module.slots[standing.slot].bike;
    if (!bike || !bike->timing.finished) continue;
    long long total = static_cast<long long>(last_tick_of(bike)) - r.start_tick + r.verdicts[standing.slot].penalty;
    results.push_back({standing.slot, counted_entries(standing.slot, bike->timing.gate_progress), total});
  }
  std::stable_sort(results.begin(), results.end(), [](const Result& a, const Result& b) {
    return a.checkpoints != b.checkpoints ? a.checkpoints > b.checkpoints : a.total < b.total;
  });
  results_write(results);
  r.results_final = true;
  module.events.push_back({RaceEventKind::kRaceOver, -1, nullptr, 0});
  series_record(series_standings(), true);
}

// Online, moving off before the gate drops holds the bike until 15 seconds after it.
void false_start_watch(Bike* bike) {
  RaceState& r = module.race;
  if (r.tick < r.start_tick && r.false_start == 0) {
    const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
    double d2 = 0;
    for (int c = 0; c < 3; ++c) d2 += (p[c] - r.start_position[c]) * (p[c] - r.start_position[c]);
    if (d2 >= 9) {
      r.false_start = r.start_tick + 15 * kStepsPerSecond - r.tick;
      post_message("15 second false start penalty");
    }
  }
  if (r.false_start <= 0) return;
  --r.false_start;
  bike->inputs[kFrontBrake] = bike->inputs[kRearBrake] = 1;
  bike->inputs[kBackUp] = 0;
  bike->inputs[kClutch] = 0;
  bike->inputs[kThrottle] = 0;
  bike->inputs[kDab] = 1;
}

// Keeps the race state of a played-back ride once a second, for rewinds.
void race_state_keep() {
  const RaceState& r = module.race;
  std::vector<KeptState>& kept = module.kept;
  if (r.tick % kKeptSteps != 0 || (!kept.empty() && kept.back().race.tick >= r.tick) || !race_seekable()) return;
  KeptState state{r, {}};
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* bike = module.slots[slot].bike;
    if (!bike) continue;
    const std::shared_ptr<const BikeTiming>* before = kept.empty() ? nullptr : &kept.back().timings[slot];
    state.timings[slot] = before && *before && **before == bike->timing ? *before
                                                                         : std::make_shared<const BikeTiming>(bike->timing);
  }
  kept.push_back(std::move(state));
}

// Goes back to a kept state; the bikes already stand at its tick's records.
void race_state_restore(const KeptState& state) {
  RaceState& r = module.race;
  int followed = r.followed;  // the viewer's choice, not the ride's
  r = state.race;
  r.followed = followed;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    Bike* bike = module.slots[slot].bike;
    if (!bike) continue;
    bike->timing = state.timings[slot] ? *state.timings[slot] : BikeTiming{};
    // The stretches under way lost their start: they are not learned.
    line_recording_cancel(bike);
  }
  for (const StartGate& gate : r.start_gates) statue_turn(gate.statue, gate.value * kStartGateTurn);
  flaggers_update();
}

}  // namespace

const RaceState& race() { return module.race; }
GateSlot& gate_slot(int slot) { return module.slots[slot]; }

int cut_penalty(const std::vector<RiderTimes>& field, int rider) {
  // Received crossings may carry any tick: the sum stops at the largest int.
  long long penalty = 0;
  for (const CutRun& run : cut_runs(field, rider)) penalty = std::min<long long>(penalty + run.charge, INT_MAX);
  return static_cast<int>(penalty);
}

std::vector<int> cut_laps(const LapLayout& layout, const std::vector<RiderTimes>& field, int rider) {
  int completed = laps_of(layout, static_cast<int>(field[rider].ticks.size()));
  std::vector<int> laps;
  for (const CutRun& run : cut_runs(field, rider)) {
    if (run.charge == 0) continue;
    for (int e = run.from; e < run.to; ++e) {
      int lap = laps_of(layout, e) + 1;  // the lap entry e belongs to
      if (lap <= completed && (laps.empty() || laps.back() != lap)) laps.push_back(lap);
    }
  }
  return laps;
}

void slot_types_rotate(int* types, int n) {
  int rotated[kGateSlots];
  for (int i = 0; i < kGateSlots; ++i) rotated[((i + n) % kGateSlots + kGateSlots) % kGateSlots] = types[i];
  std::copy(rotated, rotated + kGateSlots, types);
}

void race_free() {
  if (!module.race.results_final && !module.race.standings.empty()) {
    series_record(series_standings(), false);
    module.race.standings.clear();
  }
  lines_save();
  log("Deallocating bikes\n");
  for (int i = 0; i < kGateSlots; ++i) {
    GateSlot& slot = module.slots[i];
    if (slot.bike) event_add(RaceEventKind::kBikeRemoved, i);
    bike_destroy(slot.bike);
    slot = GateSlot{};
  }
  log("Finished deallocating bikes\n");
}

bool race_setup(const int* slot_types, bool play_demo, bool record_demo, int time_limit, int laps,
                int skill) {
  RaceState& r = module.race;
  module.online = module.online_pending;
  module.online_pending = false;
  // A race left unfinished still counts for the series it was entered in.
  if (!r.results_final) {
    series_record(series_standings(), false);
  }
  int* order = r.roster_order;
  for (int i = 0; i < kRosterSize; ++i) order[i] = i;
  for (int i = kRosterSize - 1; i >= 1; --i) std::swap(order[i], order[(random_next() / 65536) % i]);
  module.roster_next = 0;

  lines_unload();
  demo_play_close();
  demo_record_close();
  race_free();
  world_create();
  module.demo_rider_next = 0;
  r.tick = 0;
  r.time_limit = time_limit;
  r.laps = laps;
  r.skill = skill;
  r.start_tick = static_cast<int>(kStepsPerSecond * (13 + 2 * random_unit()));
  r.time_trial = slot_types == nullptr;
  r.results_final = false;
  r.over = false;
  r.verdicts.clear();
  module.kept.clear();
  r.false_start = 0;
  r.controls = ControlState{};
  int types[kGateSlots] = {};
  if (r.time_trial) {
    r.best_lap = r.last_lap = 0;
    types[0] = kSlotHuman;
    r.tick = kTimeTrialTick;
  } else {
    std::copy(slot_types, slot_types + kGateSlots, types);
  }

  const Settings& s = settings();
  std::string wanted = s.track_folders.empty() ? "" : s.track_folders[std::clamp(s.track.index, 0,
                                                              static_cast<int>(s.track_folders.size()) - 1)];
  if (play_demo && !module.play_name.empty() && demo_play_open(module.play_name.c_str()))
    wanted = demo_play_header()->track;
  if (module.online) {
    wanted = module.online_setup.track;
    r.start_tick = module.online_setup.start_tick;
    std::fill(std::begin(module.heard), std::end(module.heard), -1);
  }
  // Online every rider's ground must be the track's files: ground worn by an
  // earlier ride is loaded again, and the ride does not wear it.
  bool worn = module.online && terrain().heights_changed;
  if (wanted != track().name || track().name.empty() || module.reload_track || worn) {
    module.reload_track = false;
    if (!track().name.empty()) track_unload();
    track_set_name(wanted.c_str());
    if (!track_load()) return false;
  }
  terrain().erosion_locked = module.online ? 1 : 0;
  lines_load(skill);
  particles_reset();

  r.start_gates.clear();
  for (const StartPosition& start : gates().starts)
    r.start_gates.push_back({start.x, start.y, start.z, start.angle, 1.0f, start.statue});

  for (int slot = 0; slot < kGateSlots; ++slot) {
    GateSlot& gs = module.slots[slot];
    gs.type = types[slot];
    Bike* bike = types[slot] == kSlotEmpty ? (demo_playing() ? make_playback_bike(slot) : nullptr)
                                           : make_bike(slot, types[slot]);
    if (!bike) continue;
    gs.bike = bike;
    event_add(RaceEventKind::kBikePlaced, slot);
    float x, z, heading;
    const OnlineSetup& o = module.online_setup;
    bool own = module.online && slot == o.own_slot;
    gate_position(own && o.start_position < kGateSlots ? o.start_position : slot, &x, &z, &heading);
    bike_place(bike, x, z, heading);
    rider_state_clear(bike);
    if (gs.mode == kModeRemote) bike_disable(bike);
    if (gs.mode == kModeLocal) {
      const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
      for (int c = 0; c < 3; ++c) r.start_position[c] = static_cast<float>(p[c]);
      race_bike_setup_apply(bike);
    }
  }
  if (record_demo) recording_start(module.record_name.c_str(), false);
  post_messagef("%d MB texture memory used\n", static_cast<int>(texture_memory() >> 20));

  if (time_limit > 0) {
    r.half_lap = r.final_lap = kNotKnown;
  } else {
    r.half_lap = (laps + 1) / 2;
    r.final_lap = laps;
  }
  for (StartGate& gate : r.start_gates) gate.value = 1;
  start_gates_pose();
  if (r.time_trial) time_trial_restart();
  if (demo_recording() && !module.online) demo_record_tick(bikes_in_mode(-1));
  if (demo_playing()) demo_play_tick(bikes_in_mode(kModeRemote));

  standings_update();
  r.followed = 0;
  for (int slot = 0; slot < kGateSlots; ++slot)
    if (module.slots[slot].bike && module.slots[slot].mode == kModeLocal) {
      r.followed = slot;
      break;
    }
  dJointGroupEmpty(contact_group());
  flaggers_update();
  ++r.setups;
  race_state_keep();
  return true;
}

bool race_setup_online(const OnlineSetup& setup) {
  int types[kGateSlots] = {};
  for (int slot = 0; slot < kGateSlots; ++slot) {
    if (setup.kinds[slot] == kOnlineRemote) types[slot] = kSlotSeriesRider;
    if (setup.kinds[slot] == kOnlineOwn) types[slot] = kSlotHuman;
  }
  module.online_pending = true;
  module.online_setup = setup;
  const Settings& s = settings();
  bool ok = race_setup(types, false, s.record.index == 1, setup.time_limit, setup.laps, s.skill.index);
  if (!ok) module.online = false;
  return ok;
}

void race_remote_heard(int slot, int tick) {
  if (slot >= 0 && slot < kGateSlots) module.heard[slot] = std::max(module.heard[slot], tick);
}

bool race_remote_stale(int slot, int tick) {
  return slot >= 0 && slot < kGateSlots && remote_stale(slot, tick);
}

std::vector<RaceEvent> race_events_take() { return std::exchange(module.events, {}); }

bool race_online() { return module.online; }

bool slot_is_playback(int slot) {
  if (slot < 0 || slot >= kGateSlots || module.online) return false;
  return module.slots[slot].bike && module.slots[slot].mode == kModeRemote;
}

void race_bike_setup_apply(Bike* bike) {
  bike_setup_apply(bike, settings().setup);
  if (module.arcade_forbidden) set_arcade(bike, 0);
}

void race_set_arcade_forbidden(bool forbidden) {
  module.arcade_forbidden = forbidden;
  // The setup keeps the player's own choice: it comes back when the rule goes.
  for (const GateSlot& slot : module.slots)
    if (slot.bike && slot.mode == kModeLocal) set_arcade(slot.bike, forbidden ? 0 : settings().setup.arcade.index);
}

bool race_arcade_forbidden() { return module.arcade_forbidden; }

void race_remote_crossing(int slot, int index, int tick) {
  if (slot < 0 || slot >= kGateSlots || index < 0 || index >= kMaxCourseEntries) return;
  GateSlot& s = module.slots[slot];
  if (!s.bike || s.mode != kModeRemote) return;
  BikeTiming& t = s.bike->timing;
  if (t.finished || index + 1 <= t.gate_progress) return;
  if (static_cast<int>(t.gate_times.size()) < index + 1) t.gate_times.resize(index + 1, -1);
  t.gate_times[index] = tick;
  gate_set_progress(&t, index + 1);
  if (lap_completed_at(lap_layout(gates()), index + 1)) on_lap_completed(s.bike, &t);
}

void race_controls(int slot, const float sums[kChannelCount]) {
  GateSlot& s = module.slots[slot];
  if (!s.bike || s.mode != kModeLocal) return;
  const BikeSetup& setup = settings().setup;
  controls_apply(s.bike, sums, setup.reverse_steering.index == 1, setup.sticky_dab.index == 1,
                 &module.race.controls);
}

void race_step() {
  RaceState& r = module.race;
  Bike* simulated[kGateSlots];
  bool robot[kGateSlots];
  int count = 0;
  for (GateSlot& slot : module.slots)
    if (slot.bike && slot.mode != kModeRemote) {
      robot[count] = slot.mode == kModeRobot;
      simulated[count++] = slot.bike;
    }

  bikes_world_contacts(simulated, count);
  // Online our bike meets the received bikes that keep up; they push it, not
  // the other way round (their own riders do that on their machines).
  if (module.online && module.online_setup.start_position < kGateSlots) {
    for (int i = 0; i < count; ++i)
      for (int slot = 0; slot < kGateSlots; ++slot) {
        GateSlot& other = module.slots[slot];
        if (other.bike && other.mode == kModeRemote && !remote_stale(slot, r.tick))
          bike_bike_contacts(simulated[i], other.bike, true, r.tick);
      }
  }
  // In a big field two robots push each other with forces rather than joints:
  // joined, a pack of bikes is solved as one body of bodies, at a cost that
  // grows with the cube of its size (a start of 40 ran near real time). The
  // joints' firmer touch, which tangles fewer bikes, is kept in smaller fields
  // and always for a rider's own bike.
  bool big_field = count > kJointedField;
  double reach[kGateSlots];
  for (int i = 0; i < count; ++i) reach[i] = bike_reach(simulated[i]);
  for (int i = 0; i < count; ++i) {
    if (rider_state(simulated[i]).robot.rides_through) continue;
    for (int j = i + 1; j < count; ++j)
      if (!rider_state(simulated[j]).robot.rides_through)
        bike_bike_contacts(simulated[i], simulated[j], big_field && robot[i] && robot[j], r.tick,
                           reach[i] + reach[j]);
  }
  // A ride knocked by another bike no longer speaks for its line.
  for (GateSlot& slot : module.slots)
    if (slot.bike && slot.bike->last_bumped == r.tick) line_ring_drop_current(slot.bike);
  // Roost reads the touches just made; the first bike turns with the tick, so no
  // bike always finds the pool empty.
  int occupied[kGateSlots];
  int bikes = 0;
  for (int slot = 0; slot < kGateSlots; ++slot)
    if (module.slots[slot].bike) occupied[bikes++] = slot;
  for (int k = 0; k < bikes; ++k) {
    const GateSlot& slot = module.slots[occupied[(k + r.tick) % bikes]];
    bike_roost_pass(slot.bike, slot.mode != kModeRemote);
  }
  world_step();

  // Robots plan in slot order: line choices and start times read the standings
  // and share one random sequence. Their steering touches only the robot's own
  // records and bodies and reads only the others' bodies and crash states, and
  // a bike's update only its own, so both are shared among the threads.
  Bike* steering[kGateSlots];
  Bike* updating[kGateSlots];
  int steers = 0, updates = 0;
  for (GateSlot& slot : module.slots) {
    Bike* bike = slot.bike;
    if (!bike) continue;
    if (slot.mode == kModeRemote) {
      for (dBodyID body : bike->bodies) {
        dBodySetForce(body, 0, 0, 0);
        dBodySetTorque(body, 0, 0, 0);
      }
      continue;
    }
    if (slot.mode == kModeRobot && robot_plan(bike)) steering[steers++] = bike;
    if (module.online && slot.mode == kModeLocal) false_start_watch(bike);
    updating[updates++] = bike;
  }
  bikes_share(steering, steers, robot_steer);
  bikes_share(updating, updates, [&](Bike* bike) { bike_update(bike, r.tick, r.start_tick); });

  GateCallbacks callbacks;
  callbacks.passed = on_passed;
  callbacks.lap_completed = on_lap_completed;
  callbacks.order_changed = on_order_changed;
  for (GateSlot& slot : module.slots) {
    Bike* bike = slot.bike;
    // Online the server tells us where the other riders crossed.
    if (!bike || (module.online && slot.mode == kModeRemote)) continue;
    dVector3 wheel;
    dBodyCopyPosition(bike->bodies[kFrontWheel], wheel);
    float front[3] = {static_cast<float>(wheel[0]), static_cast<float>(wheel[1]),
                      static_cast<float>(wheel[2])};
    if (!r.over) line_record_step(bike, r.tick);
    callbacks.context = bike;
    gate_check(gates(), &bike->timing, front, r.tick, &callbacks);
  }
  start_gates_pose();
  ++r.tick;
  // Online the game records the demo from the network histories after the step.
  if (demo_recording() && !module.online) demo_record_tick(bikes_in_mode(-1));
  if (demo_playing()) demo_play_tick(bikes_in_mode(kModeRemote));
  if (r.time_trial) time_trial_laps();
  particles_update();
  flaggers_update();
  race_state_keep();
}

void time_trial_restart() {
  RaceState& r = module.race;
  demo_play_close();
  demo_record_close();
  module.rider_laps = module.ghost_laps = 0;
  ghosts_remove();
  Bike* bike = module.slots[0].bike;
  if (!bike) return;
  const GateState& g = gates();
  if (gates_present()) {
    int entry = std::max(static_cast<int>(g.first_lap.size()) - 2, 0);
    const Gate& gate = g.gates[gate_entry(gates(), entry)];
    float heading = std::atan2(-gate.direction[0], -gate.direction[2]);
    bike_place(bike, gate.position[0], gate.position[2], heading);
    rider_state_clear(bike);
    gate_set_progress(&bike->timing, entry);
    line_recording_clear(bike);
  }
  r.last_lap = 0;
  standings_update();
}

void standings_update() {
  RaceState& r = module.race;
  standings_sort();
  if (r.standings.empty() || r.time_trial) return;
  const Bike* leader = module.slots[r.standings[0].slot].bike;
  if (r.time_limit > 0) {
    int leader_laps = laps_completed(gates(), leader->timing);
    if (r.tick >= r.time_limit / 2 && r.half_lap == kNotKnown) r.half_lap = leader_laps + 1;
    if (r.tick >= r.time_limit && r.final_lap == kNotKnown) r.final_lap = final_lap_after_time(leader_laps, r.laps);
  }
  bool all_finished = true;
  for (const Standing& standing : r.standings) {
    const GateSlot& slot = module.slots[standing.slot];
    if (module.online && slot.mode == kModeRemote && remote_stale(standing.slot, r.tick)) continue;
    all_finished &= slot.bike->timing.finished;
  }
  r.over = all_finished;
  if (r.over && !r.results_final && leader->timing.finished) race_end();
}

void race_request_track_reload() { module.reload_track = true; }

void race_set_demo_names(const char* play, const char* record) {
  module.play_name = play ? play : "";
  module.record_name = record && *record ? record : kDefaultDemo;
}

void race_set_tick(int tick) {
  module.race.tick = tick;
  flaggers_update();
}

void race_set_followed(int slot) {
  if (slot >= 0 && slot < kGateSlots) module.race.followed = slot;
}

bool race_seekable() {
  if (module.online || !demo_playing() || demo_recording()) return false;
  for (const GateSlot& slot : module.slots)
    if (slot.bike && slot.mode != kModeRemote) return false;
  return true;
}

bool race_seek(float seconds) {
  if (!race_seekable()) return false;
  RaceState& r = module.race;
  int target = demo_seek_target(r.tick, seconds) + 2;
  if (target < r.tick) {
    const std::vector<KeptState>& kept = module.kept;
    auto after = std::upper_bound(kept.begin(), kept.end(), target,
                                  [](int tick, const KeptState& state) { return tick < state.race.tick; });
    // The newest state at or before the target whose records the stream reaches.
    std::vector<Bike*> bikes = bikes_in_mode(kModeRemote);
    while (after != kept.begin() && !demo_play_from((after - 1)->race.tick, bikes)) --after;
    if (after == kept.begin()) return false;
    race_state_restore(*(after - 1));
  }
  while (r.tick < target) race_step();
  return true;
}
