// Series files and their standings: an even first byte makes the input a
// ".series" file, an odd one the standings of the shipped "clubcup" series.
#include "track/track_list.h"
#include "fuzz_support.h"
#include "race/series.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_use_game_data();
  // A series names its tracks, which must be in the track list, as at start-up.
  static bool listed = track_list_build();
  (void)listed;
  const char* name = (data[0] & 1) ? "clubcup.series_standings" : "fuzz.series";
  fuzz_put(name, data + 1, size - 1);
  series_load_all();
  for (size_t i = 0; i < series_list().size(); ++i) {
    const Series& s = series_list()[i];
    series_rounds(s);
    series_points(s, 0);
    series_start_next(static_cast<int>(i));
  }
  fuzz_remove(name);
  return 0;
}
