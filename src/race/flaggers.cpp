// The flag marshals. Their billboards belong to the track; the race moves them
// and gives them their pictures after every step, so the picture drawn is the
// race's at the drawn tick. A picture that changes starts its animation at the
// tick of the change.
#include "race/flaggers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/texture.h"
#include "bike/bike.h"
#include "race/race.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Gives a marshal's billboard a picture; a new picture's animation starts now.
void flagger_show(int billboard, int texture, int tick) {
  Billboard* b = billboard_get(billboard);
  if (!b || b->texture == texture) return;
  if (b->texture) animation_stop(b->texture);
  if (texture) animation_start(texture, tick);
  b->texture = texture;
}

void start_flagger_update(const StartFlagger& f, double t, double start, int tick) {
  Billboard* b = billboard_get(f.billboard);
  if (!b) return;
  const float r = start_flagger_walk(t, start, f.period);
  b->x = f.p1[0] + r * (f.p2[0] - f.p1[0]);
  b->z = f.p1[2] + r * (f.p2[2] - f.p1[2]);
  b->y = terrain_height_at(terrain(), b->x, b->z) + f.p1[1] + r * (f.p2[1] - f.p1[1]);
  flagger_show(f.billboard, f.textures[start_flagger_picture(t, start, f.period) - 1], tick);
}

// Clears every gate's mark, then marks the gate each fallen rider must pass next.
void riders_down_mark() {
  const int gate_count = static_cast<int>(gates().gates.size());
  for (int g = 0; g < gate_count; ++g) gate_set_rider_down(g, false);
  for (const Standing& standing : race().standings) {
    const Bike* bike = gate_slot(standing.slot).bike;
    if (bike && bike_crashed(bike)) gate_set_rider_down(gate_entry(gates(), bike->timing.gate_progress), true);
  }
}

bool warning_due(const CourseFlagger& f) {
  const std::vector<Gate>& list = gates().gates;
  for (int g : f.gates)
    if (g >= 0 && g < static_cast<int>(list.size()) && list[g].rider_down) return true;
  return false;
}

}  // namespace

int start_flagger_picture(double t, double start, float period) {
  if (t < start + 0.1) return 1;
  if (t < start + 0.4) return 2;
  if (t < start + 1) return 3;
  if (t >= start + 1 + period) return 5;
  return 4;
}

float start_flagger_walk(double t, double start, float period) {
  const double walked = t - (start + 1);
  if (!(period > 0)) return walked >= 0 ? 1.0f : 0.0f;
  return static_cast<float>(std::clamp(walked / period, 0.0, 1.0));
}

int lap_flagger_picture(int laps, int half_lap, int final_lap) {
  if (laps >= final_lap) return 4;
  if (laps + 1 == final_lap) return 3;
  if (laps == half_lap) return 2;
  return 1;
}

void flaggers_update() {
  if (!gates_present()) return;
  const RaceState& r = race();
  const Flaggers& f = track().flaggers;
  const double t = r.tick * kStep;
  const double start = std::floor(r.start_tick * kStep);
  start_flagger_update(f.start, t, start, r.tick);

  const Bike* leader = r.standings.empty() ? nullptr : gate_slot(r.standings[0].slot).bike;
  const int laps = leader ? laps_completed(gates(), leader->timing) : 0;
  flagger_show(f.lap.billboard, f.lap.textures[lap_flagger_picture(laps, r.half_lap, r.final_lap) - 1],
               r.tick);

  riders_down_mark();
  for (const CourseFlagger& course : f.course)
    flagger_show(course.billboard, warning_due(course) ? course.warning_texture : course.normal_texture,
                 r.tick);
}
