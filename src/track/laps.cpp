// The lap and finish rules. Course entries are counted from 0: the first lap
// is entries 0 .. F - 1 and lap k > 1 is entries F + (k - 2) G .. F + (k - 1) G - 1,
// with F the first lap's entries and G a later lap's.
#include "track/laps.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

bool has_laps(const LapLayout& layout) { return layout.first > 0 && layout.normal > 0; }

}  // namespace

int laps_of(const LapLayout& layout, int progress) {
  if (!has_laps(layout) || progress < layout.first) return 0;
  return (progress - layout.first) / layout.normal + 1;
}

int tick_span(int from_tick, int to_tick) {
  return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(to_tick) - from_tick, INT_MIN, INT_MAX));
}

// Past the largest int the entry is out of reach anyway: held there.
int lap_end_entry(const LapLayout& layout, int lap) {
  int64_t entry = layout.first + (static_cast<int64_t>(lap) - 1) * layout.normal - 1;
  return static_cast<int>(std::clamp<int64_t>(entry, INT_MIN, INT_MAX));
}

bool lap_completed_at(const LapLayout& layout, int progress) {
  return has_laps(layout) && progress >= layout.first && (progress - layout.first) % layout.normal == 0;
}

bool finish_reached(const LapLayout& layout, int progress, int leader_progress, int final_lap) {
  int last = final_lap == 0 ? 0 : lap_end_entry(layout, final_lap);
  return leader_progress > last || laps_of(layout, progress) >= final_lap;
}

int final_lap_after_time(int leader_laps, int laps) {
  return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(leader_laps) + laps + 1, INT_MAX));
}

bool standing_ahead(int progress, int last_pass_tick, int other_progress, int other_last_pass_tick) {
  return progress != other_progress ? progress > other_progress : last_pass_tick < other_last_pass_tick;
}
