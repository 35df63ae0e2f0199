// Timing gates. A gate is a disc of `radius` feet around a point, crossed when
// the bike's front wheel centre is inside it horizontally and on or past the
// gate's plane in the direction of travel. The course is the first-lap list
// once, then the normal-lap list repeated; each bike counts the entries it has
// passed and the tick of each pass. A bike may skip ahead up to two entries
// (a cut, later penalised) or come back for the three it missed.

#include "track/gates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/units.h"
#include "platform/log.h"
#include "track/track.h"

namespace {

GateState state;

// List items at or above kUntimedMark carry the untimed mark, and the gate index is the item less
// that mark; an item below the mark is a timed pass.
bool entry_timed(int value) { return value < kUntimedMark; }

int first_count(const GateState& g) { return static_cast<int>(g.first_lap.size()); }
int normal_count(const GateState& g) { return static_cast<int>(g.normal_lap.size()); }

// The raw list item of course entry e, with its untimed mark.
int entry_item(const GateState& g, int e) {
  if (e < first_count(g)) return g.first_lap[e];
  // Course entries run through the first-lap list once and then cycle the normal-lap list.
  // Example: with 3 first-lap and 4 normal-lap items, entry 9 gives normal_lap[(9 - 3) % 4] =
  // normal_lap[2].
  return g.normal_lap[(e - first_count(g)) % normal_count(g)];
}

// Reads numbers until one fails to scan or the list holds kMaxLapEntries. The word that stops it
// is then read by the caller as the next label. Timed items are added to *timed, so the count must
// start at zero.
void read_entries(Stream* in, std::vector<int>* list, int* timed) {
  int value;
  while (static_cast<int>(list->size()) < kMaxLapEntries && stream_scanf(in, "%d", &value) == 1) {
    list->push_back(value);
    if (entry_timed(value)) ++*timed;
  }
}

// Keeps each item's untimed mark but clamps its gate index to the gates read so far, so this must
// run after the checkpoints. A negative item becomes timed gate 0. Example: with 5 gates, item
// kUntimedMark + 7 becomes kUntimedMark + 4.
void normalise(std::vector<int>* list) {
  int last = static_cast<int>(state.gates.size()) - 1;
  for (int& v : *list) {
    if (v < 0) {
      v = 0;
      continue;
    }
    int mark = v >= kUntimedMark ? kUntimedMark : 0;
    v = mark + std::min(v % kUntimedMark, std::max(last, 0));
  }
}

}  // namespace

const GateState& gates() { return state; }

bool gates_present() { return !state.gates.empty(); }

// A gate number outside the list is ignored.
void gate_set_rider_down(int gate, bool down) {
  if (gate >= 0 && gate < static_cast<int>(state.gates.size())) state.gates[gate].rider_down = down;
}

void gates_free() { state = GateState{}; }

// The timed counts are recounted from the lists, so any counts in new_state are not used.
void gates_set(const GateState& new_state) {
  state = new_state;
  state.first_timed = static_cast<int>(std::count_if(state.first_lap.begin(), state.first_lap.end(), entry_timed));
  state.normal_timed = static_cast<int>(std::count_if(state.normal_lap.begin(), state.normal_lap.end(), entry_timed));
}

void gates_load(const char* path) {
  // Clearing first means a missing file or section leaves no gates. Sections are read only in the
  // order startinggate, checkpoints, firstlap, normallap, and each list stops at its first
  // malformed or off-track entry.
  gates_free();
  Stream* in = stream_open(path, "rb");
  if (!in) return;
  char word[81];
  auto read_word = [&]() { return stream_scanf(in, " %80s ", word) == 1; };
  bool have_word = read_word();
  if (have_word && std::strcmp(word, "startinggate:") == 0) {
    StartPosition start;
    while (static_cast<int>(state.starts.size()) < kMaxStartPositions &&
           stream_scanf(in, " [ %f %f %f ] %f ", &start.x, &start.y, &start.z, &start.angle) == 4 &&
           track_position_ok(start.x, start.y, start.z, path) &&
           std::fabs(start.angle) <= kMaxTrackReach) {
      // Wraps the angle into [-pi, pi). Example: 4 gives turns = 1.1366, and (0.1366 * 2pi) - pi =
      // -2.283, which is 4 - 2pi.
      if (start.angle < -kPi || start.angle > kPi) {
        double turns = (start.angle + kPi) / (2 * kPi);
        start.angle = static_cast<float>((turns - std::floor(turns)) * 2 * kPi - kPi);
      }
      // The statue stands 3 units back from the start point, against the heading given by (sin,
      // cos) of the angle.
      start.statue = statue_add(start.x - 3 * std::sin(start.angle), start.y,
                                start.z - 3 * std::cos(start.angle), start.angle, "@startgate.qm",
                                "@startgate.ppm", "@startgate.shp");
      state.starts.push_back(start);
    }
    have_word = read_word();
  }
  // Start positions read before this point are kept even when there are no checkpoints.
  if (!have_word || std::strcmp(word, "checkpoints:") != 0) {
    stream_close(in);
    return;
  }
  Gate gate;
  while (static_cast<int>(state.gates.size()) < kMaxGates &&
         stream_scanf(in, "%f [ %f %f %f ] [ %f %f %f ] ", &gate.radius, &gate.position[0],
                      &gate.position[1], &gate.position[2], &gate.direction[0],
                      &gate.direction[1], &gate.direction[2]) == 7 &&
         track_position_ok(gate.position[0], gate.position[1], gate.position[2], path))
    state.gates.push_back(gate);
  if (read_word() && std::strcmp(word, "firstlap:") == 0) {
    read_entries(in, &state.first_lap, &state.first_timed);
    if (read_word() && std::strcmp(word, "normallap:") == 0)
      read_entries(in, &state.normal_lap, &state.normal_timed);
  }
  stream_close(in);
  normalise(&state.first_lap);
  normalise(&state.normal_lap);

  // Without gates, or with a lap that has no timed entry, the track is treated as having no gates.
  // Start positions do not depend on the gates, so they are kept.
  if (state.gates.empty() || state.first_lap.empty() || state.normal_lap.empty() ||
      state.first_timed == 0 || state.normal_timed == 0) {
    std::vector<StartPosition> starts = std::move(state.starts);
    state = GateState{};
    state.starts = std::move(starts);
    return;
  }
  if (start_options().debug_level >= 1)
    log("Found %d timing gates, first lap has %d gates, normal lap has %d\n",
        static_cast<int>(state.gates.size()), first_count(state), normal_count(state));
}

LapLayout lap_layout(const GateState& g) {
  if (g.gates.empty()) return {};
  return {first_count(g), normal_count(g)};
}

// Gives the gate index with the untimed mark removed, or 0 when there are no gates or e is
// negative.
int gate_entry(const GateState& g, int e) {
  if (g.gates.empty() || e < 0) return 0;
  int item = entry_item(g, e);
  return item >= kUntimedMark ? item - kUntimedMark : item;
}

bool gate_check(const GateState& g, BikeTiming* timing, const float front_wheel[3], int tick,
                const GateCallbacks* callbacks) {
  if (g.gates.empty() || timing->finished) return false;
  const LapLayout layout = lap_layout(g);
  bool found_gap = false;
  // Tries the next entry, up to two ahead as cuts, and up to three behind; k = -1, the entry just
  // passed, is never tried. A crossing behind counts only once this scan has met an entry with no
  // time. That flag stays set, so a gap at -3 lets -2 count too.
  for (int k : {-3, -2, 0, 1, 2}) {
    int e = timing->gate_progress + k;
    if (e < 0) continue;
    bool has_time = e < static_cast<int>(timing->gate_times.size()) && timing->gate_times[e] != -1;
    if (!has_time) found_gap = true;
    const Gate& gate = g.gates[gate_entry(g, e)];
    float dx = front_wheel[0] - gate.position[0];
    float dz = front_wheel[2] - gate.position[2];
    bool crossed = std::sqrt(dx * dx + dz * dz) <= gate.radius &&
                   dx * gate.direction[0] + dz * gate.direction[2] >= 0;
    if (crossed && k < 0 && !found_gap) continue;
    if (crossed) {
      // The passed callback sees gate_progress at the entry being passed; only afterwards does it
      // move to e + 1. Entries skipped by a cut keep the time -1 from the resize.
      timing->gate_progress = e;
      if (static_cast<int>(timing->gate_times.size()) <= e) timing->gate_times.resize(e + 1, -1);
      timing->gate_times[e] = tick;
      if (callbacks && callbacks->passed)
        callbacks->passed(callbacks->context, timing, e, k, entry_timed(entry_item(g, e)));
      timing->gate_progress = e + 1;
      if (lap_completed_at(layout, e + 1) && !timing->finished && callbacks && callbacks->lap_completed)
        callbacks->lap_completed(callbacks->context, timing);
      if (callbacks && callbacks->order_changed) callbacks->order_changed(callbacks->context);
      return true;
    }
    // Nothing past an unpassed finish line counts.
    if (lap_completed_at(layout, e + 1) && !has_time) return false;
  }
  return false;
}

void gate_set_progress(BikeTiming* timing, int n) {
  // Moving progress back clears finished. Times at entries n and later are dropped, and a negative
  // n drops every time.
  if (n < timing->gate_progress) timing->finished = false;
  if (static_cast<int>(timing->gate_times.size()) > n) timing->gate_times.resize(std::max(n, 0));
  timing->gate_progress = n;
}

int laps_completed(const GateState& g, const BikeTiming& timing) {
  return laps_of(lap_layout(g), timing.gate_progress);
}

int gate_in_lap(const GateState& g, const BikeTiming& timing) {
  if (g.gates.empty()) return 0;
  if (timing.gate_progress < first_count(g)) return timing.gate_progress;
  // The first lap counts from 0, and later laps give 1 to the normal-lap length. Example: with 3
  // first-lap and 4 normal-lap items, progress 9 gives (9 - 3) % 4 + 1 = 3.
  return (timing.gate_progress - first_count(g)) % normal_count(g) + 1;
}

float lap_time(const GateState& g, const BikeTiming& timing, int lap, int start_tick) {
  const LapLayout layout = lap_layout(g);
  int completed = laps_of(layout, timing.gate_progress);
  // Lap -1 means the last completed lap. Lap 1 runs from start_tick, and a lap whose end entry has
  // no time gives 0.
  if (lap == -1) lap = completed;
  if (lap < 1 || lap > completed) return 0;
  auto time_of = [&](int entry) {
    return entry < static_cast<int>(timing.gate_times.size()) ? timing.gate_times[entry] : -1;
  };
  int end = time_of(lap_end_entry(layout, lap));
  int start = lap == 1 ? start_tick : time_of(lap_end_entry(layout, lap - 1));
  if (end == -1 || start == -1) return 0;
  return static_cast<float>(tick_span(start, end)) * kStepF;
}

// Counts the timed entries among the first p course entries. Example: with 3 first-lap items (2
// timed), 4 normal (3 timed) and p = 12, beyond = 9 gives 2 + 2 * 3, plus normal_lap[0] if timed.
int timed_passes(const GateState& g, int p) {
  if (g.gates.empty() || p <= 0) return 0;
  int count = 0;
  if (p <= first_count(g)) {
    for (int e = 0; e < p; ++e) count += entry_timed(g.first_lap[e]);
    return count;
  }
  int beyond = p - first_count(g);
  count = g.first_timed + beyond / normal_count(g) * g.normal_timed;
  for (int e = 0; e < beyond % normal_count(g); ++e) count += entry_timed(g.normal_lap[e]);
  return count;
}

bool gates_save(const char* folder) {
  // Writes the same sections gates_load reads, skipping empty ones. List items keep their untimed
  // marks. The result reports whether closing the file succeeded.
  std::string name = std::string(folder) + "/timing_gates";
  Stream* out = stream_open(name.c_str(), "wb");
  if (!out) {
    post_message("Can't open 'timing_gates'\n");
    return false;
  }
  if (!state.starts.empty()) {
    stream_printf(out, "startinggate:\n");
    for (const StartPosition& s : state.starts) {
      stream_printf(out, "[%f %f %f]", s.x, s.y, s.z);
      stream_printf(out, " %f\n", s.angle);
    }
  }
  if (!state.gates.empty()) {
    stream_printf(out, "checkpoints:\n");
    for (const Gate& g : state.gates) {
      stream_printf(out, "%f ", g.radius);
      stream_printf(out, "[%f %f %f]", g.position[0], g.position[1], g.position[2]);
      stream_printf(out, " ");
      stream_printf(out, "[%f %f %f]", g.direction[0], g.direction[1], g.direction[2]);
      stream_printf(out, "\n");
    }
  }
  for (auto [label, list] : {std::pair{"firstlap:\n", &state.first_lap},
                             std::pair{"normallap:\n", &state.normal_lap}}) {
    if (list->empty()) continue;
    stream_printf(out, "%s", label);
    for (int v : *list) stream_printf(out, "%d ", v);
    stream_printf(out, "\n");
  }
  return stream_close_reported(out, "timing_gates");
}
