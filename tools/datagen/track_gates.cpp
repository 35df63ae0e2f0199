// Checkpoints and the start. A checkpoint is a disc across the course facing
// the way riders go; it must not reach any other part of the course, or a rider
// there would pass it early. They are laid from the finish line round the loop
// a few hundred feet apart, preferring straights, each one ahead of the one
// before in that one's own direction. Every few hundred feet a checkpoint is a
// split (timed), which is where the racing lines are cut; the ones between are
// untimed and only keep riders on the course. The first lap starts in the
// chute, whose checkpoints are untimed, joins the loop and ends at the finish;
// later laps go finish to finish. The start positions stand side by side on
// the chute's gate line, the game putting each one's gate 3 feet ahead.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "track/gates.h"
#include "track_model.h"

namespace trackgen {

namespace {

constexpr double kGateMargin = 3;        // feet of disc beyond each course edge
constexpr double kMinGap = 110, kMaxGap = 260;  // preferred feet between checkpoints
constexpr double kSplitEvery = 300;      // feet of course per timed stretch, at least
constexpr double kConvergeRun = 150;     // feet after the merge before the first split

GateSpot gate_at(const TrackBuild& b, const Corridor& c, double s, bool chute) {
  CoursePoint p = corridor_at(c, s);
  GateSpot g;
  g.s = s;
  g.chute = chute;
  g.x = p.x;
  g.z = p.z;
  g.y = terrain_height_at(*b.ground, static_cast<float>(p.x), static_cast<float>(p.z));
  g.dx = -std::sin(p.heading);
  g.dz = -std::cos(p.heading);
  g.radius = std::ceil(p.half_width + kGateMargin);
  return g;
}

// The disc stays clear of every other part of the course and off the jumps.
bool gate_clear(const TrackBuild& b, const GateSpot& g) {
  const Corridor& l = b.loop;
  if (corridor_at(l, g.s).feature > 0.3) return false;
  for (int j = 0; j < l.count(); j += 2) {
    double along = std::min(corridor_ahead(l, g.s, j * l.step), corridor_ahead(l, j * l.step, g.s));
    if (along < 2 * g.radius + 10) continue;
    if (std::hypot(l.x[j] - g.x, l.z[j] - g.z) - l.half_width[j] < g.radius + 6) return false;
  }
  const Corridor& c = b.chute;
  for (int j = 0; j < c.count(); j += 2) {
    if (c.length - j * c.step < 100) continue;
    if (std::hypot(c.x[j] - g.x, c.z[j] - g.z) - c.half_width[j] < g.radius + 6) return false;
  }
  return true;
}

// The next checkpoint lies ahead of this one in its direction.
bool gate_leads(const GateSpot& from, const GateSpot& to) {
  double ex = to.x - from.x, ez = to.z - from.z;
  return ex * from.dx + ez * from.dz > 0.3 * std::hypot(ex, ez);
}

double bend(const Corridor& c, double s) {
  double k = 0;
  for (double d = -20; d <= 20; d += 5) k = std::max(k, std::fabs(corridor_at(c, s + d).curvature));
  return k;
}

// The next checkpoint after `last`: the farthest clear one on a straight within
// the preferred gap, else the farthest clear one, else anything clear that leads.
bool gate_next(const TrackBuild& b, const GateSpot& last, double end, GateSpot* next) {
  const Corridor& l = b.loop;
  for (int pass = 0; pass < 3; ++pass) {
    double lo = pass < 2 ? kMinGap : 40, hi = pass < 2 ? kMaxGap : 400;
    bool found = false;
    for (double d = hi; d >= lo; d -= 5) {
      double s = last.s + d;
      if (s > end - 40) continue;
      if (pass == 0 && bend(l, s) > 1.0 / 120) continue;
      GateSpot g = gate_at(b, l, std::fmod(s, l.length), false);
      g.s = s;
      if (!gate_leads(last, g) || !gate_clear(b, g)) continue;
      *next = g;
      found = true;
      break;
    }
    if (found) return true;
  }
  return false;
}

}  // namespace

bool gates_place(TrackBuild* b) {
  const TrackDesign& d = *b->design;
  const Corridor& l = b->loop;
  std::vector<GateSpot> loop_gates;
  GateSpot finish = gate_at(*b, l, b->finish_s, false);
  if (!gate_clear(*b, finish)) {
    std::fprintf(stderr, "datagen: %s: the finish line is too near another part of the course\n",
                 d.name.c_str());
    return false;
  }
  loop_gates.push_back(finish);
  double end = b->finish_s + l.length;  // positions count on past the lap's end here
  while (end - loop_gates.back().s > kMaxGap) {
    GateSpot next;
    if (!gate_next(*b, loop_gates.back(), end, &next)) {
      std::fprintf(stderr, "datagen: %s: no room for a checkpoint after %.0f ft\n", d.name.c_str(),
                   loop_gates.back().s);
      return false;
    }
    loop_gates.push_back(next);
  }
  GateSpot closing = finish;
  closing.s = end;
  if (!gate_leads(loop_gates.back(), closing)) {
    GateSpot next;
    if (!gate_next(*b, loop_gates.back(), end, &next) || !gate_leads(next, closing)) {
      std::fprintf(stderr, "datagen: %s: the last checkpoint does not lead to the finish\n", d.name.c_str());
      return false;
    }
    loop_gates.push_back(next);
  }

  // Splits: the finish, then every few hundred feet, none just after the merge
  // (the start lines are still converging) and none just before the finish.
  loop_gates[0].timed = true;
  double last_split = loop_gates[0].s;
  for (size_t k = 1; k < loop_gates.size(); ++k) {
    GateSpot& g = loop_gates[k];
    double from_merge = corridor_ahead(l, b->merge_s, std::fmod(g.s, l.length));
    bool converging = from_merge < kConvergeRun;
    if (!converging && g.s - last_split >= kSplitEvery && end - g.s >= kSplitEvery / 3) {
      g.timed = true;
      last_split = g.s;
    }
  }
  for (GateSpot& g : loop_gates) g.s = std::fmod(g.s, l.length);

  b->gates = loop_gates;
  const Corridor& c = b->chute;
  const int loop_count = static_cast<int>(loop_gates.size());
  // Two on the chute: just past the gate line, and the last place before the
  // merge where the disc still keeps clear of the loop.
  b->gates.push_back(gate_at(*b, c, b->gate_line_s + 50, true));
  GateSpot late = b->gates.back();
  for (double s = b->gate_line_s + 60; s < c.length - 60; s += 5) {
    GateSpot g = gate_at(*b, c, s, true);
    bool clear = true;
    for (int j = 0; j < l.count() && clear; j += 2)
      clear = std::hypot(l.x[j] - g.x, l.z[j] - g.z) - l.half_width[j] >= g.radius + 6;
    if (clear) late = g;
  }
  b->gates.push_back(late);

  b->first_lap = {kUntimedMark + loop_count, kUntimedMark + loop_count + 1};
  int first_after_merge = -1;
  double closest = 1e9;
  for (int k = 0; k < loop_count; ++k) {
    double ahead = corridor_ahead(l, b->merge_s, loop_gates[k].s);
    if (ahead > 20 && ahead < closest) {
      closest = ahead;
      first_after_merge = k;
    }
  }
  for (int k = first_after_merge; k != 0; k = (k + 1) % loop_count)
    b->first_lap.push_back(loop_gates[k].timed ? k : kUntimedMark + k);
  b->first_lap.push_back(0);
  b->normal_lap.clear();
  for (int k = 1; k <= loop_count; ++k) {
    int g = k % loop_count;
    b->normal_lap.push_back(loop_gates[g].timed ? g : kUntimedMark + g);
  }

  b->starts.clear();
  for (int row = 0; row < d.rows; ++row) {
    CoursePoint p = corridor_at(c, b->gate_line_s - row * d.row_gap);
    double left_x = -std::cos(p.heading), left_z = std::sin(p.heading);
    for (int k = 0; k < d.per_row; ++k) {
      double t = (k - (d.per_row - 1) / 2.0) * d.gate_pitch;
      b->starts.push_back({p.x + left_x * t, p.z + left_z * t, std::remainder(p.heading, 2 * kPi), t});
    }
  }
  return true;
}

std::string gates_file(const TrackBuild& b) {
  std::string text = "startinggate:\n";
  char line[200];
  for (const StartSpot& s : b.starts) {
    std::snprintf(line, sizeof line, "[%f %f %f] %f\n", s.x, 0.0, s.z, s.angle);
    text += line;
  }
  text += "checkpoints:\n";
  for (const GateSpot& g : b.gates) {
    std::snprintf(line, sizeof line, "%f [%f %f %f] [%f %f %f]\n", g.radius, g.x, g.y, g.z, g.dx, 0.0, g.dz);
    text += line;
  }
  text += "firstlap:\n";
  for (int e : b.first_lap) text += std::to_string(e) + " ";
  text += "\nnormallap:\n";
  for (int e : b.normal_lap) text += std::to_string(e) + " ";
  return text + "\n";
}

}  // namespace trackgen
