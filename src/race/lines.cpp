// The racing-line database of the loaded track. Every timed stretch has a table
// of 45 lines; a human rider's ride through a stretch is recorded four times a
// second (world feet, ft/s, radians) and offered to the stretch's table when the
// next-but-one timed entry is passed, judged by the time through its own stretch
// and the next (steps of 1/128 s). Robots are credited with their times on the
// line they drove and charged a failure when they leave it, crash or skip an
// entry; a line's expected time weighs failures at 5 s each. From the robots'
// averages the cheapest closed combination of lines per lap is the plan.
//
// The tables are made by the gate reader at track load and belong to the track;
// this file keeps them, the name of the set read last (so it can be written back)
// and the serial counter that names lines for the robots' rings.

#include "race/lines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/units.h"
#include "platform/log.h"
#include "race/rider_state.h"
#include "race/robot.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr int kPenaltySteps = 640;     // 5 s: what a failure is taken to cost
constexpr int kRecordSteps = 32;       // steps between recorded points
constexpr int kReliableQuorum = 23;    // below this many reliable lines only unreliable ones go
constexpr int kPruneFrom = 44;         // first-lap tables this full are thinned at load
constexpr int kRecentPass = 128;       // steps: a crash this soon after a pass blames the line before
// Feet from its chain within which a robot at a pass still rides its line. A
// robot runs up to about 5 ft off its chain at the exit of a tight bend; at 4 ft
// every robot failed the test at a checkpoint there, so no line of the stretch
// before was ever credited and every chain through it stayed untested.
constexpr float kOnLineReach = 6;
constexpr int32_t kSumCap = 100000000;
constexpr int32_t kCountCap = 65535;
constexpr int kAgeingRounds = 16;
constexpr int kMaxFilePoints = 1 << 20;  // more points than this in one line: the file is damaged
constexpr int64_t kUnreached = std::numeric_limits<int64_t>::max() / 4;
constexpr float kFarOut = 1000000;     // feet: the centre of a straight "curve"

struct LinesState {
  LineTables lines;
  std::string loaded;    // data name of the set read last; empty when none
  int track_loads = -1;  // the track load the tables were made for
};

LinesState state;

bool verbose() { return start_options().debug_level >= 1; }

bool line_present(const RacingLine& line) { return line.count > 0; }

float horizontal_distance2(float ax, float az, float bx, float bz) {
  float dx = ax - bx, dz = az - bz;
  return dx * dx + dz * dz;
}

float distance2(const LinePoint& a, const LinePoint& b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

std::array<float, 3> frame_position(const Bike* bike) {
  const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

bool entry_is_timed(int e) { return e >= 0 && timed_passes(gates(), e + 1) > timed_passes(gates(), e); }

// The last timed entry before x, or -1.
int timed_entry_before(int x) {
  for (int e = x - 1; e >= 0; --e)
    if (entry_is_timed(e)) return e;
  return -1;
}

// The tick of an entry's pass; entries before the course count as race set-up (tick 0),
// -1 when the entry was skipped or not reached.
int entry_time(const BikeTiming& timing, int e) {
  if (e < 0) return 0;
  if (e >= static_cast<int>(timing.gate_times.size())) return -1;
  return timing.gate_times[e];
}

bool entries_timed(const BikeTiming& timing, int from, int to) {
  for (int e = std::max(from, 0); e <= to; ++e)
    if (entry_time(timing, e) == -1) return false;
  return true;
}

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The fastest line of a stretch by recorded time, or nullptr for an empty table.
const RacingLine* fastest_line(int stretch) {
  int t = line_table_of(stretch);
  if (t < 0) return nullptr;
  const RacingLine* best = nullptr;
  for (const RacingLine& line : state.lines.tables[t])
    if (line_present(line) && (!best || line.time_a < best->time_a)) best = &line;
  return best;
}

int nearest_point(const RacingLine& line, const std::array<float, 3>& at) {
  LinePoint p{at[0], at[1], at[2], 0, 0};
  int nearest = 0;
  for (int i = 1; i < line.count; ++i)
    if (distance2(line.points[i], p) < distance2(line.points[nearest], p)) nearest = i;
  return nearest;
}

// The index of the first chain point ahead of a robot's frame.
int chain_index(const Bike* bike) { return static_cast<int>(chain_position(bike)); }

// Whether a robot at a pass is still riding its chain: near the chain's current
// segment and not much faster than the line was ridden there.
bool robot_on_line(const Bike* bike) {
  const std::vector<LinePoint>& chain = rider_state(bike).robot.chain;
  int n = static_cast<int>(chain.size());
  if (n == 0) return false;
  int i = chain_index(bike);
  const LinePoint& p1 = chain[std::clamp(i - 1, 0, n - 1)];
  const LinePoint& p2 = chain[std::clamp(i, 0, n - 1)];
  std::array<float, 3> f = frame_position(bike);
  // Over a jump a line's points may lie anywhere between the ground and the
  // flight, so in the air only the distance across the ground counts.
  if (p1.speed < 0 && p2.speed < 0) f[1] = p1.y + (p2.y - p1.y) * 0.5f;
  float dx = p2.x - p1.x, dy = p2.y - p1.y, dz = p2.z - p1.z;
  float length2 = dx * dx + dy * dy + dz * dz;
  if (length2 > 0) {
    float vx = f[0] - p1.x, vy = f[1] - p1.y, vz = f[2] - p1.z;
    float cx = vy * dz - vz * dy, cy = vz * dx - vx * dz, cz = vx * dy - vy * dx;
    if ((cx * cx + cy * cy + cz * cz) / length2 > kOnLineReach * kOnLineReach) return false;
  }
  float speed = 0.9375f * frame_speed(bike);
  return speed <= std::fabs(p1.speed) || speed <= std::fabs(p2.speed);
}

bool lines_same(const std::vector<LinePoint>& recorded, const RacingLine& line) {
  if (line.count != static_cast<int>(recorded.size())) return false;
  for (int i = 0; i < line.count; ++i)
    if (std::fabs(recorded[i].speed - line.points[i].speed) > 1.0f / 16 ||
        distance2(recorded[i], line.points[i]) > 1.0f / 256)
      return false;
  return true;
}

// Offers the recording of stretch s (the ride through it took a steps, through it
// and the next b steps) to the stretch's table.
void line_offer(const std::vector<LinePoint>& recorded, bool canceled, int stretch, int a, int b) {
  int t = line_table_of(stretch);
  LineTable& table = state.lines.tables[t];
  if (recorded.empty() || canceled) {
    if (verbose()) log("auto pilot: %d canceled\n", t);
    return;
  }
  for (const RacingLine& line : table)
    if (line_present(line) && lines_same(recorded, line)) {
      if (verbose()) log("auto pilot: %d rejected (duplicate)\n", t);
      return;
    }
  int slot = -1;
  for (int i = 0; i < kLinesPerTable && slot < 0; ++i)
    if (!line_present(table[i])) slot = i;
  if (slot < 0) slot = line_choose_victim(table);
  if (slot < 0 || line_expected_time(table[slot]) < static_cast<int64_t>(5) * b / 4) {
    if (verbose()) log("auto pilot: %d rejected (too slow)\n", t);
    return;
  }
  RacingLine& line = table[slot];
  if (verbose()) {
    double avg_a = line.tests > 0 ? static_cast<double>(line.sum_a) / line.tests / kStepsPerSecond : 0;
    double avg_b = line.tests > 0 ? static_cast<double>(line.sum_b) / line.tests / kStepsPerSecond : 0;
    log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", t,
        line.time_a * kStep, line.time_b * kStep, line.tests, line.failures, avg_a,
        avg_b, a * kStep, b * kStep);
  }
  line_empty(&line);
  line.points = recorded;
  line.count = static_cast<int32_t>(recorded.size());
  line.time_a = a;
  line.time_b = b;
  line_serial_next(&line);
}

void learn_human(Bike* bike, int k, int stretch_end, int a, int b, bool timed_through) {
  if (k != 0) {
    for (std::vector<LinePoint>& buffer : rider_state(bike).line_buffers) buffer.clear();
    return;
  }
  int stretch = stretch_end - 1;
  if (stretch >= 0 && line_table_count() > 0 && timed_through)
    line_offer(rider_state(bike).line_buffers[stretch % 2], rider_state(bike).line_cancel[stretch % 2], stretch, a, b);
  // The buffer of the stretch ahead starts afresh (it is the one just judged).
  int fresh = (stretch_end + 1) % 2;
  rider_state(bike).line_buffers[fresh].clear();
  rider_state(bike).line_cancel[fresh] = false;
}

void learn_robot(Bike* bike, int e, int stretch_end, int t0, int t1, int a, int b) {
  for (std::vector<LinePoint>& buffer : rider_state(bike).line_buffers) buffer.clear();
  if (stretch_end < 1 || line_table_count() == 0) return;
  if (!robot_on_line(bike)) {
    line_ring_charge(bike, stretch_end);
    return;
  }
  const BikeTiming& timing = bike->timing;
  for (int x = t0 + 1; x <= t1; ++x)
    if (entry_time(timing, x) == -1) {
      line_ring_charge(bike, timed_passes(gates(), x));
      return;
    }
  if (!entries_timed(timing, t0, e)) return;
  int stretch = stretch_end - 1;
  line_credit(stretch, rider_state(bike).line_ring[stretch % 4], a, b);
}

// Segments p-q and r-s cross in the x-z plane: each one's ends lie on different
// sides of the other's line (on the line counts as the positive side).
bool segments_cross(const LinePoint& p, const LinePoint& q, const LinePoint& r, const LinePoint& s) {
  auto side = [](const LinePoint& a, const LinePoint& b, const LinePoint& c) {
    return (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x) >= 0;
  };
  return side(p, q, r) != side(p, q, s) && side(r, s, p) != side(r, s, q);
}

bool lines_cross(const RacingLine& a, const RacingLine& b) {
  for (int i = 0; i + 1 < a.count; ++i)
    for (int j = 0; j + 1 < b.count; ++j)
      if (segments_cross(a.points[i], a.points[i + 1], b.points[j], b.points[j + 1])) return true;
  return false;
}

// Of two lines crossing equally many others, whether a goes before b.
bool emptied_first(const RacingLine& a, const RacingLine& b) {
  if ((a.tests > 0) != (b.tests > 0)) return a.tests > 0;
  if (a.tests > 0) return a.sum_b / a.tests < b.sum_b / b.tests;
  return a.time_b < b.time_b;
}

// Empties the line crossing the most others in a table, if any crosses one.
void prune_crossing(LineTable& table) {
  int crossings[kLinesPerTable] = {};
  for (int i = 0; i < kLinesPerTable; ++i)
    for (int j = i + 1; j < kLinesPerTable; ++j)
      if (table[i].count >= 2 && table[j].count >= 2 && lines_cross(table[i], table[j])) {
        ++crossings[i];
        ++crossings[j];
      }
  int worst = -1;
  for (int i = 0; i < kLinesPerTable; ++i) {
    if (crossings[i] < 1) continue;
    if (worst < 0 || crossings[i] > crossings[worst] ||
        (crossings[i] == crossings[worst] && emptied_first(table[i], table[worst])))
      worst = i;
  }
  if (worst >= 0) line_empty(&table[worst]);
}

bool read_line(Stream* in, RacingLine* line) {
  int32_t v[9];
  if (stream_scanf(in, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                   &v[7], &v[8]) != 9)
    return false;
  if (v[0] < 0 || v[0] > kMaxFilePoints) return false;
  line->points.reserve(static_cast<size_t>(std::min(v[0], 4096)));
  for (int i = 0; i < v[0]; ++i) {
    LinePoint p;
    if (stream_scanf(in, " [ %f %f %f ] %f %f ", &p.x, &p.y, &p.z, &p.speed, &p.roll) != 5) return false;
    line->points.push_back(p);
  }
  line->count = v[0];
  line->time_a = v[1];
  line->time_b = v[2];
  line->tests = v[3];
  line->best_a = v[4];
  line->best_b = v[5];
  line->sum_a = v[6];
  line->sum_b = v[7];
  line->failures = v[8];
  return true;
}

// Transitions from the lines of table `from` into those of table `to`.
using Joins = std::array<std::array<bool, kLinesPerTable>, kLinesPerTable>;

void joins_between(int from, int to, Joins* joins) {
  const LineTable& a = state.lines.tables[from];
  const LineTable& b = state.lines.tables[to];
  for (int i = 0; i < kLinesPerTable; ++i)
    for (int j = 0; j < kLinesPerTable; ++j) (*joins)[i][j] = line_joins(a[i], b[j]);
}

}  // namespace

LineTables& line_tables() { return state.lines; }

void line_tables_allocate(int count) {
  state.lines.tables.assign(static_cast<size_t>(std::max(count, 0)), LineTable{});
  state.lines.plan.assign(static_cast<size_t>(std::max(count, 0)), {0, 0, 0});
  state.lines.serial_counter = 0;
  state.loaded.clear();
  state.track_loads = track().load_count;
}

void line_tables_free() {
  state.lines = LineTables{};
  state.loaded.clear();
}

void lines_reset() { line_tables_free(); }

int line_table_count() { return static_cast<int>(state.lines.tables.size()); }

int line_table_of(int stretch) {
  const GateState& g = gates();
  if (stretch < 0 || g.normal_timed <= 0 || line_table_count() != g.first_timed + g.normal_timed) return -1;
  if (stretch < g.first_timed) return stretch;
  return g.first_timed + (stretch - g.first_timed) % g.normal_timed;
}

RacingLine* line_find(int table, int32_t serial) {
  if (serial == 0 || table < 0 || table >= line_table_count()) return nullptr;
  for (RacingLine& line : state.lines.tables[table])
    if (line.serial == serial) return &line;
  return nullptr;
}

void line_empty(RacingLine* line) {
  int32_t picked = line->last_picked;
  *line = RacingLine{};
  line->last_picked = picked;
}

int32_t line_serial_next(RacingLine* line) {
  line->serial = ++state.lines.serial_counter;
  return line->serial;
}

void line_age(RacingLine* line) {
  RacingLine& l = *line;
  for (int round = 0; round < kAgeingRounds && (l.sum_b > kSumCap || l.tests > kCountCap ||
                                                 l.failures > kCountCap);
       ++round) {
    if (l.tests / 2 > 0) {
      l.sum_b = (l.sum_b / l.tests) * (l.tests / 2);
      l.sum_a = (l.sum_a / l.tests) * (l.tests / 2);
      l.tests /= 2;
    }
    l.failures /= 2;
  }
  // Negative counts only come from a damaged file; they would divide by zero later.
  l.sum_a = std::clamp(l.sum_a, 0, kSumCap);
  l.sum_b = std::clamp(l.sum_b, 0, kSumCap);
  l.tests = std::clamp(l.tests, 0, kCountCap);
  l.failures = std::clamp(l.failures, 0, kCountCap);
}

int line_expected_time(const RacingLine& line) {
  if (line.tests > 0)
    return saturate(static_cast<int64_t>(kPenaltySteps) * line.failures / (line.tests + line.failures) +
                    line.sum_b / line.tests);
  return saturate(static_cast<int64_t>(5) * line.time_b / 4 + (line.failures > 0 ? kPenaltySteps : 0));
}

int line_choose_victim(const LineTable& table) {
  int64_t expected[kLinesPerTable] = {};
  int reliable = 0;
  for (int i = 0; i < kLinesPerTable; ++i) {
    const RacingLine& line = table[i];
    if (!line_present(line)) continue;
    expected[i] = line_expected_time(line);
    bool unique = true;
    for (int j = 0; j < kLinesPerTable && unique; ++j)
      if (j != i && line_present(table[j]) && distance2(line.points[0], table[j].points[0]) < 4)
        unique = false;
    if (unique) expected[i] = 3 * expected[i] / 4;
    if (line.failures < line.tests) ++reliable;
  }
  int victim = -1;
  for (int i = 0; i < kLinesPerTable; ++i) {
    const RacingLine& line = table[i];
    if (!line_present(line)) continue;
    if (reliable < kReliableQuorum && line.failures < line.tests) continue;
    if (victim < 0 || expected[i] > expected[victim]) victim = i;
  }
  return victim;
}

void lines_prune() {
  int first = std::min(gates().first_timed, line_table_count());
  for (int t = 0; t < first; ++t) {
    LineTable& table = state.lines.tables[t];
    int n = static_cast<int>(std::count_if(table.begin(), table.end(), line_present));
    for (; n >= kPruneFrom; n -= 2) {
      prune_crossing(table);
      int victim = line_choose_victim(table);
      if (victim >= 0) line_empty(&table[victim]);
    }
  }
}

std::string lines_file_name(const char* folder, int skill) {
  static const char* const kFiles[] = {"lines_novice", "lines_amateur", "lines_expert"};
  return std::string("@") + folder + "/" + kFiles[std::clamp(skill, 0, 2)];
}

bool lines_read(const char* name) {
  Stream* in = stream_open(name, "rb");
  if (!in) return false;
  int count = 0;
  if (stream_scanf(in, "ct03 %d ", &count) != 1 || count != line_table_count() || count == 0) {
    stream_close(in);
    return false;
  }
  for (int t = 0; t < count; ++t) {
    int n = 0;
    if (stream_scanf(in, " %d ", &n) != 1 || n < 0) break;
    if (verbose()) log("%d: %d\n", t, n);
    bool broken = false;
    for (int i = 0; i < n && !broken; ++i) {
      RacingLine line;
      broken = !read_line(in, &line);
      // Lines past the table's room are read only to get past them.
      if (broken || i >= kLinesPerTable || line.count == 0) continue;
      RacingLine& slot = state.lines.tables[t][i];
      line.last_picked = slot.last_picked;
      slot = std::move(line);
      line_serial_next(&slot);
      line_age(&slot);
    }
    if (broken) break;
  }
  stream_close(in);
  return true;
}

bool lines_write(const char* name) {
  Stream* out = stream_open(name, "wb");
  if (!out) return false;
  stream_printf(out, "ct03 %d\n", line_table_count());
  for (const LineTable& table : state.lines.tables) {
    stream_printf(out, "%d\n", static_cast<int>(std::count_if(table.begin(), table.end(), line_present)));
    for (const RacingLine& l : table) {
      if (!line_present(l)) continue;
      stream_printf(out, "%d %d %d %d %d %d %d %d %d\n", l.count, l.time_a, l.time_b, l.tests, l.best_a,
                    l.best_b, l.sum_a, l.sum_b, l.failures);
      for (const LinePoint& p : l.points)
        stream_printf(out, "[%f %f %f] %f %f\n", p.x, p.y, p.z, p.speed, p.roll);
    }
  }
  return stream_close(out);
}

void lines_save() {
  if (!start_options().learn || state.loaded.empty() || line_table_count() == 0) return;
  if (!lines_write(state.loaded.c_str())) post_messagef("Can't write '%s'", state.loaded.c_str());
}

void lines_unload() {
  lines_save();
  state.loaded.clear();
  for (LineTable& table : state.lines.tables)
    for (RacingLine& line : table) line_empty(&line);
  for (std::array<int32_t, kPlanModes>& row : state.lines.plan) row.fill(0);
}

void lines_load(int skill) {
  // A track loaded anew gets empty tables for its timed entries; a race on the
  // same track keeps them, serials counting on.
  if (state.track_loads != track().load_count) {
    const GateState& g = gates();
    line_tables_allocate(g.first_timed + g.normal_timed);
  }
  lines_unload();
  if (line_table_count() == 0 || track().name.empty()) return;
  state.loaded = lines_file_name(track().name.c_str(), skill);
  lines_read(state.loaded.c_str());
  lines_prune();
  plan_compute();
}

void line_recording_clear(Bike* bike) {
  for (int i = 0; i < 2; ++i) {
    rider_state(bike).line_buffers[i].clear();
    rider_state(bike).line_cancel[i] = false;
  }
}

void line_recording_cancel(Bike* bike) {
  line_recording_clear(bike);
  for (bool& cancel : rider_state(bike).line_cancel) cancel = true;
}

void line_record_step(Bike* bike, int tick) {
  const BikeTiming& timing = bike->timing;
  if (timing.finished) return;
  int progress = timing.gate_progress;
  if (rider_state(bike).personality == 0 && tick % kRecordSteps == 0 && line_table_count() > 0) {
    std::array<float, 3> f = frame_position(bike);
    float speed = frame_speed(bike);
    if (!(bike->front_contact.depth > 0) && !(bike->rear_contact.depth > 0)) speed = -speed;
    rider_state(bike).line_buffers[timed_passes(gates(), progress) % 2].push_back(
        {f[0], f[1], f[2], speed, roll_angle(bike->bodies[kFrame])});
  }
  if (bike->mishap != 1) return;
  bike->mishap = 2;
  if (rider_state(bike).personality == 0) return;
  int stretch = timed_passes(gates(), progress);
  line_charge(stretch, rider_state(bike).line_ring[stretch % 4]);
  rider_state(bike).line_ring[stretch % 4] = 0;
  // A crash just after a pass is blamed on the line that led into it as well.
  int before = entry_time(timing, progress - 1);
  if (progress >= 1 && before != -1 && tick - before < kRecentPass) {
    int previous = timed_passes(gates(), progress - 1);
    line_charge(previous, rider_state(bike).line_ring[previous % 4]);
  }
  line_ring_clear(bike);
}

void line_gate_passed(Bike* bike, int entry, int k, int tick) {
  if (bike->mishap != 0) rider_state(bike).line_cancel[timed_passes(gates(), entry - k) % 2] = true;
  if (entry_is_timed(entry)) {
    const BikeTiming& timing = bike->timing;
    int stretch_end = timed_passes(gates(), entry);
    int t1 = timed_entry_before(entry);
    int t0 = t1 < 0 ? -1 : timed_entry_before(t1);
    int a = entry_time(timing, t1) - entry_time(timing, t0);
    int b = tick - entry_time(timing, t0);
    if (rider_state(bike).personality == 0)
      learn_human(bike, k, stretch_end, a, b, entries_timed(timing, t0, entry));
    else
      learn_robot(bike, entry, stretch_end, t0, t1, a, b);
  }
  // The pass ends here for the learner: the lap and finish handling that follow never
  // look at the mishap, so it is cleared now rather than after them.
  bike->mishap = 0;
}

void line_finish_rollout(Bike* bike) {
  if (rider_state(bike).personality == 0) return;
  std::vector<LinePoint>& chain = rider_state(bike).robot.chain;
  int n = static_cast<int>(chain.size());
  int m = chain_index(bike);
  for (int j = m; j < n; ++j)
    chain[j].speed *= 0.25f + 0.75f * static_cast<float>(n - j) / static_cast<float>(n - m);
}

void line_charge(int stretch, int32_t serial) {
  if (RacingLine* line = line_find(line_table_of(stretch), serial))
    line->failures = saturate(static_cast<int64_t>(line->failures) + 1);
}

void line_credit(int stretch, int32_t serial, int a, int b) {
  RacingLine* line = line_find(line_table_of(stretch), serial);
  if (!line) return;
  line->tests = saturate(static_cast<int64_t>(line->tests) + 1);
  line->best_a = std::min(line->best_a, a);
  line->best_b = std::min(line->best_b, b);
  line->sum_a = saturate(static_cast<int64_t>(line->sum_a) + a);
  line->sum_b = saturate(static_cast<int64_t>(line->sum_b) + b);
}

void line_ring_charge(Bike* bike, int stretch) {
  if (stretch >= 0) line_charge(stretch, rider_state(bike).line_ring[stretch % 4]);
  line_ring_clear(bike);
}

void line_ring_clear(Bike* bike) { std::fill(std::begin(rider_state(bike).line_ring), std::end(rider_state(bike).line_ring), 0); }

void line_circle_centre(const LinePoint& p0, const LinePoint& p1, const LinePoint& p2, float* ox,
                        float* oz) {
  double ax = p0.x, az = p0.z, bx = p1.x, bz = p1.z, cx = p2.x, cz = p2.z;
  double d = 2 * (ax * (bz - cz) + bx * (cz - az) + cx * (az - bz));
  if (d != 0) {
    double a2 = ax * ax + az * az, b2 = bx * bx + bz * bz, c2 = cx * cx + cz * cz;
    *ox = static_cast<float>((a2 * (bz - cz) + b2 * (cz - az) + c2 * (az - bz)) / d);
    *oz = static_cast<float>((a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d);
    return;
  }
  // On one straight line: far out to the left of the last step (of an earlier one
  // when the last two points coincide), so the "curve" is the line itself.
  double dx = cx - bx, dz = cz - bz;
  if (dx == 0 && dz == 0) dx = bx - ax, dz = bz - az;
  double length = std::sqrt(dx * dx + dz * dz);
  if (length == 0) dx = 1, dz = 0, length = 1;
  *ox = static_cast<float>((bx + cx) / 2 - dz / length * kFarOut);
  *oz = static_cast<float>((bz + cz) / 2 + dx / length * kFarOut);
}

int32_t line_cost(const RacingLine& line, int mode) {
  if (mode == 3) {
    if (line.tests + line.failures > 5 && 4 * static_cast<int64_t>(line.tests) < line.failures) return 100000;
    int64_t tries = line.tests + 4 * static_cast<int64_t>(line.failures);
    if (tries <= 0) return 0;
    return 1000 * (static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(tries))) + 4);
  }
  if (line.tests < (mode == 2 ? 1 : 5)) return kNoTime;
  float f = static_cast<float>(line.failures) / static_cast<float>(line.tests + line.failures);
  if (mode == 1) f *= 1.1428572f;
  if (mode == 2) f *= 4;
  return static_cast<int32_t>(static_cast<float>(line.sum_a) / static_cast<float>(line.tests) +
                              std::clamp(f, 0.0f, 1.0f) * kPenaltySteps);
}

bool line_joins(const RacingLine& i, const RacingLine& j) {
  if (i.count <= 2 || j.count <= 1) return false;
  const LinePoint& last = i.points[i.count - 1];
  if (std::fabs(last.speed) > std::fabs(j.points[0].speed) + 15) return false;
  float ox, oz;
  line_circle_centre(i.points[i.count - 3], i.points[i.count - 2], last, &ox, &oz);
  float r = std::sqrt(horizontal_distance2(ox, oz, last.x, last.z));
  float d1 = std::sqrt(horizontal_distance2(ox, oz, j.points[0].x, j.points[0].z));
  float d2 = std::sqrt(horizontal_distance2(ox, oz, j.points[1].x, j.points[1].z));
  return d1 >= std::max(r - 2.5f, 0.0f) && d1 <= r + 2.5f && std::fabs(d2 - d1) <= 2;
}

void line_costs(int first, int n, int mode, LineCosts* out) {
  out->first = first;
  out->n = n;
  for (auto& row : out->m) row.fill(kNoChain);
  for (auto& row : out->last) row.fill(0);
  out->previous.assign(static_cast<size_t>(std::max(n - 1, 0)), {});
  if (n < 1 || line_table_of(first) < 0) return;

  // reach[a][j]: the cheapest chain from line a of the first stretch to line j of
  // the current one.
  using Reach = std::array<std::array<int64_t, kLinesPerTable>, kLinesPerTable>;
  Reach reach, next;
  const LineTable& start = state.lines.tables[line_table_of(first)];
  for (int a = 0; a < kLinesPerTable; ++a)
    for (int j = 0; j < kLinesPerTable; ++j) reach[a][j] = j == a ? line_cost(start[a], mode) : kUnreached;
  Joins joins;
  for (int step = 1; step < n; ++step) {
    int from = line_table_of(first + step - 1), to = line_table_of(first + step);
    joins_between(from, to, &joins);
    const LineTable& table = state.lines.tables[to];
    int64_t cost[kLinesPerTable];
    for (int j = 0; j < kLinesPerTable; ++j) cost[j] = line_cost(table[j], mode);
    auto& previous = out->previous[step - 1];
    for (int a = 0; a < kLinesPerTable; ++a)
      for (int j = 0; j < kLinesPerTable; ++j) {
        int64_t best = kUnreached;
        int from_line = 0;
        for (int i = 0; i < kLinesPerTable; ++i)
          if (reach[a][i] < kUnreached && joins[i][j] && reach[a][i] + cost[j] < best) {
            best = reach[a][i] + cost[j];
            from_line = i;
          }
        next[a][j] = best;
        previous[a][j] = static_cast<uint8_t>(from_line);
      }
    reach = next;
  }
  joins_between(line_table_of(first + n - 1), line_table_of(first + n), &joins);
  for (int a = 0; a < kLinesPerTable; ++a)
    for (int b = 0; b < kLinesPerTable; ++b) {
      int64_t best = kUnreached;
      for (int l = 0; l < kLinesPerTable; ++l)
        if (reach[a][l] < best && joins[l][b]) {
          best = reach[a][l];
          out->last[a][b] = static_cast<uint8_t>(l);
        }
      // A real chain never reads as "none", however long it is.
      if (best < kUnreached) out->m[a][b] = static_cast<int32_t>(std::min<int64_t>(best, kNoChain - 1));
    }
}

std::vector<int> line_costs_chain(const LineCosts& costs, int a, int b) {
  if (costs.n < 1 || a < 0 || b < 0 || a >= kLinesPerTable || b >= kLinesPerTable ||
      costs.m[a][b] >= kNoChain)
    return {};
  std::vector<int> chain(static_cast<size_t>(costs.n));
  chain[costs.n - 1] = costs.last[a][b];
  for (int step = costs.n - 1; step >= 1; --step) chain[step - 1] = costs.previous[step - 1][a][chain[step]];
  return chain;
}

void plan_compute() {
  for (std::array<int32_t, kPlanModes>& row : state.lines.plan) row.fill(0);
  const GateState& g = gates();
  if (line_table_of(0) < 0 || g.first_timed <= 0) return;
  auto fill = [](const LineCosts& costs, int a, int b, int mode) {
    std::vector<int> chain = line_costs_chain(costs, a, b);
    for (int i = 0; i < static_cast<int>(chain.size()); ++i) {
      int t = line_table_of(costs.first + i);
      const RacingLine& line = state.lines.tables[t][chain[i]];
      state.lines.plan[t][mode] = line.tests >= 5 ? line.serial : 0;
    }
  };
  LineCosts normal, first;
  for (int mode = 0; mode < kPlanModes; ++mode) {
    line_costs(g.first_timed, g.normal_timed, mode, &normal);
    int f = 0;
    for (int l = 1; l < kLinesPerTable; ++l)
      if (normal.m[l][l] < normal.m[f][f]) f = l;
    fill(normal, f, f, mode);
    line_costs(0, g.first_timed, mode, &first);
    int w = 0;
    for (int l = 1; l < kLinesPerTable; ++l)
      if (first.m[l][f] < first.m[w][f]) w = l;
    fill(first, w, f, mode);
    if (verbose()) {
      log("First lap: %f\n", first.m[w][f] * kStep);
      log("Normal lap: %f\n", normal.m[f][f] * kStep);
    }
  }
}

int32_t plan_serial(int table, int mode) {
  if (table < 0 || table >= line_table_count() || mode < 0 || mode >= kPlanModes) return 0;
  return state.lines.plan[table][mode];
}

std::array<float, 3> line_target(const Bike* bike) {
  std::array<float, 3> f = frame_position(bike);
  if (!gates_present()) return f;
  int progress = bike->timing.gate_progress;
  const float* g = gates().gates[gate_entry(gates(), progress)].position;
  std::array<float, 3> gate = {g[0], g[1], g[2]};
  auto at = [](const LinePoint& p) { return std::array<float, 3>{p.x, p.y, p.z}; };

  if (rider_state(bike).personality != 0) {
    const std::vector<LinePoint>& chain = rider_state(bike).robot.chain;
    int i = std::max(rider_state(bike).robot.point_index, 0);
    return i < static_cast<int>(chain.size()) ? at(chain[i]) : gate;
  }
  int stretch = timed_passes(gates(), progress);
  const RacingLine* line = fastest_line(stretch);
  if (!line || line->count < 2) return gate;
  int nearest = nearest_point(*line, f);
  if (nearest == line->count - 1) {
    line = fastest_line(++stretch);
    if (!line || line->count < 2) return gate;
    nearest = nearest_point(*line, f);
    if (nearest == line->count - 1) return gate;
  }
  int j = nearest + 4;
  if (j < line->count) return at(line->points[j]);
  const RacingLine* next = fastest_line(stretch + 1);
  if (!next) return at(line->points[nearest]);
  return at(next->points[std::min(j - line->count, next->count - 1)]);
}

void line_ring_drop_current(Bike* bike) {
  rider_state(bike).line_ring[timed_passes(gates(), bike->timing.gate_progress) % 4] = 0;
}
