// The lap and finish rules of a course: the first-lap list once, then the
// normal-lap list repeated. The game's race, the headless runner and the race
// server judge their riders by these, each with its own course and riders.
#pragma once

// How a course is laid out in laps: the course entries of the first lap and of
// every later lap. A layout with either count 0 has no laps.
struct LapLayout {
  int first = 0;
  int normal = 0;
};

// to_tick - from_tick, held to the range of an int: received ticks may be anything.
int tick_span(int from_tick, int to_tick);

// Laps completed once the first `progress` course entries have been passed.
int laps_of(const LapLayout& layout, int progress);

// The course entry whose pass completes lap `lap` (1 the first).
int lap_end_entry(const LapLayout& layout, int lap);

// True when passing entry progress - 1 completed a lap.
bool lap_completed_at(const LapLayout& layout, int progress);

// The finish rule, at the completion of a lap: a rider who has passed `progress`
// entries is finished once he has ridden the final lap or the leader (whose
// passes count at least his own) is past its end. A final lap of 0 finishes
// every rider at his next lap.
bool finish_reached(const LapLayout& layout, int progress, int leader_progress, int final_lap);

// The final lap of a race by time once the time is up: the leader's lap in
// progress and `laps` more.
int final_lap_after_time(int leader_laps, int laps);

// The order of the standings: a rider who has passed more course entries is
// ahead, and of two who passed as many the one who passed the last of them first.
bool standing_ahead(int progress, int last_pass_tick, int other_progress, int other_last_pass_tick);
