// Racing lines ridden by a model rider. Each track gets three lanes round the
// loop: one that cuts to the inside of the turns, one down the middle, and one
// that swings wide onto the berms; each lane is an offset from the centre line
// eased along the course, so it leads into a turn the way a rider sets up for
// it. A start line runs from every start position down the chute and merges
// into the lane on its side before the first split.
//
// The rider on a path has a speed limit at every foot: the grip of the
// surface in a turn, v = sqrt(g r (mu + tan b) / (1 - mu tan b)) on a berm
// banked at b, a cap over whoops, and at each jump's lip the fastest take-off
// that still comes down on the smooth part of the landing (found by flying the
// jump) or, where the rider's skill or run-up is not up to a gap, a slow roll
// over it. Forward and backward passes with the bike's acceleration, braking
// and the grade turn the limits into a speed profile; a skill rides a share of
// the grip and top speed, with its own acceleration and braking.
//
// Riding the profile in physics steps of 1/128 s, the rider leaves the ground
// where the ground under the frame (averaged over a wheelbase) falls away
// faster than gravity pulls, v^2 times its downward curvature beyond g, and
// flies until the ground comes back up; flights shorter than 0.3 s count as
// skimming. Every 32 steps a point is taken where the frame would be, with the
// speed (negated in the air) and the lean atan(v^2 k / g), positive leaning
// left. The front wheel crossing each checkpoint in turn cuts the ride into
// the stretches the line tables hold.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "track/gates.h"
#include "track_model.h"

namespace trackgen {

namespace {

constexpr int kPointSteps = 32;        // steps between line points
constexpr double kSkimFlight = 0.3;    // seconds: shorter flights count as on the ground
constexpr int kWheelbase = 6;          // feet the frame's ground is averaged over (wheelbase and tyres)
constexpr double kFrontWheel = 2.3;    // feet from the frame to the front wheel centre
constexpr double kRideHeight = 1.75;   // feet from the ground up to a riding bike's frame
constexpr double kGateWait = 14;       // seconds from race set-up to the gate drop, on average
constexpr double kRollSpeed = 12;      // ft/s over a gap a rider will not jump
constexpr int kLanes = 3;

struct Skill {
  const char* file;
  double pace;        // share of the grip limit in turns and of the top speed
  double accel;       // ft/s^2 from rest on hard ground
  double brake;       // ft/s^2
  double top;         // ft/s
  bool jumps_gaps;    // clears doubles when the run-up allows
  double aim = 0.5;   // where between the near and far end of a landing a jump aims
};

const Skill kSkills[3] = {
    {"lines_novice", 0.70, 15, 16, 62, false},
    {"lines_amateur", 0.85, 22, 22, 74, true},
    {"lines_expert", 1.00, 24, 26, 85, true},
};

// Riders of one skill differ in boldness, the way the riders who leave their
// lines in a real database do; learning sorts out which lines the robots ride
// best. The first is the skill's model rider, whose lap is the one reported.
struct Boldness {
  double pace, brake, aim;
};
const Boldness kRiders[] = {{1.0, 1.0, 0.5}, {0.9, 0.85, 0.35}, {1.06, 1.1, 0.65}};
constexpr int kRiderCount = static_cast<int>(sizeof kRiders / sizeof kRiders[0]);

Skill rider_skill(const Skill& k, const Boldness& r) {
  Skill out = k;
  out.pace *= r.pace;
  out.brake *= r.brake;
  out.aim = r.aim;
  return out;
}

// The grip and drive a rider can use on each surface.
const double kGrip[kMaterialCount] = {0.85, 0.92, 0.72, 0.65, 0.45};
const double kDrive[kMaterialCount] = {1.0, 1.0, 0.8, 0.8, 0.65};

// A ridden path: points every foot with where they came from on the course.
struct Path {
  std::vector<double> x, z, h, curvature;
  std::vector<double> frame;  // the ground as the frame feels it: averaged over a wheelbase
  std::vector<const Corridor*> corridor;
  std::vector<double> s;
  std::vector<uint8_t> material;
  int count() const { return static_cast<int>(x.size()); }
};

struct RawPoint {
  double x, z;
  const Corridor* corridor;
  double s;
};

struct Sample {
  double t;
  LinePoint point;
};

struct Ride {
  std::vector<Sample> samples;
  std::vector<double> crossings;  // time of each entry passed, in order
};

float ground_at(const TrackBuild& b, double x, double z) {
  return terrain_height_at(*b.ground, static_cast<float>(x), static_cast<float>(z));
}

// Offsets of the three lanes from the loop's centre line, per loop sample.
std::array<std::vector<double>, kLanes> lane_offsets(const Corridor& l) {
  int n = l.count();
  auto average = [&](const std::vector<double>& v, int r) {
    std::vector<double> out(n);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = -r; k <= r; ++k) sum += v[((i + k) % n + n) % n];
      out[i] = sum / (2 * r + 1);
    }
    return out;
  };
  int r = static_cast<int>(25 / l.step);
  std::vector<double> bend = average(average(l.curvature, r), r);
  const double reach[kLanes] = {0.55, 0.1, -0.5};  // of the half width, toward a turn's inside
  const double lead[kLanes] = {20, 15, 10};        // feet ahead that the lane looks
  std::array<std::vector<double>, kLanes> lanes;
  for (int k = 0; k < kLanes; ++k) {
    std::vector<double> raw(n);
    int ahead = static_cast<int>(lead[k] / l.step);
    for (int i = 0; i < n; ++i) {
      double turn = std::clamp(bend[(i + ahead) % n] * 50, -1.0, 1.0);
      raw[i] = reach[k] * l.half_width[i] * turn;
    }
    lanes[k] = average(raw, static_cast<int>(30 / l.step));
    for (int i = 0; i < n; ++i)
      lanes[k][i] = std::clamp(lanes[k][i], -0.7 * l.half_width[i], 0.7 * l.half_width[i]);
  }
  return lanes;
}

double lane_at(const Corridor& l, const std::vector<double>& lane, double s) {
  int n = l.count();
  double u = std::fmod(s / l.step, static_cast<double>(n));
  if (u < 0) u += n;
  int i = static_cast<int>(u) % n;
  double f = u - std::floor(u);
  return lane[i] + (lane[(i + 1) % n] - lane[i]) * f;
}

void raw_add(std::vector<RawPoint>* raw, const Corridor& c, double s, double t) {
  CoursePoint p = corridor_at(c, s);
  raw->push_back({p.x - std::cos(p.heading) * t, p.z + std::sin(p.heading) * t, &c, s});
}

// Resamples points to one foot apart and measures the path's heights and bends.
Path path_make(const TrackBuild& b, const std::vector<RawPoint>& raw) {
  Path p;
  std::vector<double> along(raw.size(), 0);
  for (size_t k = 1; k < raw.size(); ++k)
    along[k] = along[k - 1] + std::hypot(raw[k].x - raw[k - 1].x, raw[k].z - raw[k - 1].z);
  size_t k = 0;
  for (double d = 0; d <= along.back(); d += 1) {
    while (k + 2 < raw.size() && along[k + 1] < d) ++k;
    double span = along[k + 1] - along[k];
    double f = span > 0 ? std::clamp((d - along[k]) / span, 0.0, 1.0) : 0;
    const RawPoint& a = raw[k];
    const RawPoint& c = raw[k + 1];
    p.x.push_back(a.x + (c.x - a.x) * f);
    p.z.push_back(a.z + (c.z - a.z) * f);
    const RawPoint& near = f < 0.5 ? a : c;
    p.corridor.push_back(near.corridor);
    p.s.push_back(near.s);
    p.material.push_back(corridor_at(*near.corridor, near.s).material);
  }
  int n = p.count();
  for (int i = 0; i < n; ++i) p.h.push_back(ground_at(b, p.x[i], p.z[i]));
  p.frame.resize(n);
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int k = -kWheelbase / 2; k <= kWheelbase / 2; ++k) sum += p.h[std::clamp(i + k, 0, n - 1)];
    p.frame[i] = sum / (kWheelbase + 1);
  }
  const int span = 6;
  p.curvature.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    int i0 = std::max(i - span, 0), i1 = std::min(i + span, n - 1);
    if (i1 - i0 < 2) continue;
    double ax = p.x[i] - p.x[i0], az = p.z[i] - p.z[i0];
    double cx = p.x[i1] - p.x[i], cz = p.z[i1] - p.z[i];
    double ex = p.x[i1] - p.x[i0], ez = p.z[i1] - p.z[i0];
    double cross = ax * cz - az * cx;  // negative turning left, x east and z south
    double denominator = std::hypot(ax, az) * std::hypot(cx, cz) * std::hypot(ex, ez);
    if (denominator > 0) p.curvature[i] = -2 * cross / denominator;
  }
  return p;
}

double path_value(const std::vector<double>& v, double sigma) {
  int n = static_cast<int>(v.size());
  double u = std::clamp(sigma, 0.0, n - 1.0);
  int i = std::min(static_cast<int>(u), n - 2);
  return v[i] + (v[i + 1] - v[i]) * (u - i);
}

double path_height(const Path& p, double sigma) { return path_value(p.h, sigma); }
double frame_height(const Path& p, double sigma) { return path_value(p.frame, sigma); }

// Every place where the path passes a course position: the nearest point of
// each pass.
std::vector<int> path_passes(const Path& p, const Corridor& c, double s) {
  std::vector<int> passes;
  double best = 1e9;
  for (int i = 0; i < p.count(); ++i) {
    double apart = 1e9;
    if (p.corridor[i] == &c) apart = std::fabs(c.closed ? std::remainder(p.s[i] - s, c.length) : p.s[i] - s);
    if (apart < 1.5) {
      if (best >= 1e9) passes.push_back(i);
      if (apart < best) {
        best = apart;
        passes.back() = i;
      }
    } else {
      best = 1e9;
    }
  }
  return passes;
}

// Whether a rider at speed v leaves the ground at sigma: the ground under the
// frame bends down faster than gravity can pull the bike along it. Sets the
// upward speed it takes off with: the steepest slope of the last few feet, as
// the rear wheel drives off the face.
bool takes_off(const Path& p, double sigma, double v, double* vy) {
  if (sigma <= 4) return false;
  double bend = (frame_height(p, sigma + 2) - 2 * frame_height(p, sigma) + frame_height(p, sigma - 2)) / 4;
  if (v * v * bend >= -kGravity) return false;
  double slope = -1;
  for (double back = 0; back < 3; back += 0.5)
    slope = std::max(slope, path_height(p, sigma - back) - path_height(p, sigma - back - 1));
  *vy = v * slope;
  return true;
}

// Where a rider coming up to a lip at a steady speed v comes down, feet along the path.
double flight_landing(const Path& p, int lip, double v) {
  double sigma = std::max(lip - 15.0, 4.0), y = 0, vy = 0;
  bool air = false;
  for (int step = 0; step < 6 * 128 && sigma < p.count() - 3; ++step) {
    if (!air && takes_off(p, sigma, v, &vy)) {
      air = true;
      y = path_height(p, sigma);
    }
    sigma += v * kStep;
    if (!air) {
      if (sigma > lip + 6) return lip;  // rolled over it: as short as can be
      continue;
    }
    vy -= kGravity * kStep;
    y += vy * kStep;
    if (y > path_height(p, sigma)) continue;
    if (sigma > lip + 3) return sigma;
    air = false;  // a hop on the face
  }
  return sigma;
}

double jump_speed(const Path& p, int lip, int landing) {
  double lo = 10, hi = 110;
  if (flight_landing(p, lip, hi) < landing) return hi;
  for (int k = 0; k < 30; ++k) {
    double mid = (lo + hi) / 2;
    if (flight_landing(p, lip, mid) < landing) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

double drive(const Skill& k, double v, Material m) {
  return k.accel * kDrive[m] * std::max(0.08, 1 - v / (k.top * k.pace));
}

// Forward and backward passes over the limits.
std::vector<double> speed_profile(const Path& p, const Skill& k, const std::vector<double>& limit,
                                  double start_speed) {
  int n = p.count();
  std::vector<double> v(limit);
  auto forward = [&](double v0) {
    double speed = std::min(v0, limit[0]);
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        double grade = p.frame[i] - p.frame[i - 1];
        double a = drive(k, speed, static_cast<Material>(p.material[i])) - kGravity * grade;
        speed = std::sqrt(std::max(0.0, speed * speed + 2 * a));
      }
      speed = std::min(speed, limit[i]);
      v[i] = std::min(v[i], speed);
    }
  };
  auto backward = [&](double v_end) {
    double speed = v_end;
    for (int i = n - 1; i >= 0; --i) {
      if (i < n - 1) {
        double grade = p.frame[i + 1] - p.frame[i];
        double b = std::max(4.0, k.brake + kGravity * grade);
        speed = std::sqrt(speed * speed + 2 * b);
      }
      speed = std::min(speed, v[i]);
      v[i] = speed;
    }
  };
  forward(start_speed);
  backward(v[n - 1]);
  return v;
}

// The speed limits of a path for a skill.
std::vector<double> path_limits(const TrackBuild& b, const Path& p, const Skill& k) {
  int n = p.count();
  std::vector<double> limit(n, k.top * k.pace);
  for (int i = 0; i < n; ++i) {
    double r = std::fabs(p.curvature[i]) > 1e-5 ? 1 / std::fabs(p.curvature[i]) : 1e5;
    int a = std::max(i - 1, 0), c = std::min(i + 1, n - 1);
    double tx = p.x[c] - p.x[a], tz = p.z[c] - p.z[a], tl = std::hypot(tx, tz);
    double lx = tz / tl, lz = -tx / tl;
    double left = ground_at(b, p.x[i] + 1.5 * lx, p.z[i] + 1.5 * lz);
    double right = ground_at(b, p.x[i] - 1.5 * lx, p.z[i] - 1.5 * lz);
    double bank = std::clamp((right - left) / 3 * (p.curvature[i] >= 0 ? 1 : -1), -0.2, 1.0);
    double mu = kGrip[p.material[i]];
    double grip = (mu + bank) / std::max(0.25, 1 - mu * bank);
    limit[i] = std::min(limit[i], k.pace * std::sqrt(kGravity * r * grip));
    const Corridor& c0 = *p.corridor[i];
    for (const Zone& z : c0.whoops) {
      double into = corridor_ahead(c0, z.s0, p.s[i]);
      if (into >= 0 && into < z.s1 - z.s0) limit[i] = std::min(limit[i], kWhoopsSpeed);
    }
  }
  // Jumps: take-off speed at the lip, or a roll over gaps beyond the rider.
  std::vector<double> free = speed_profile(p, k, limit, limit[0]);
  for (const Corridor* c : {&b.loop, &b.chute}) {
    for (const Jump& j : c->jumps) {
      std::vector<int> lips = path_passes(p, *c, j.lip), nears = path_passes(p, *c, j.landing),
                       fars = path_passes(p, *c, j.far);
      for (int lip : lips) {
        auto after = [&](const std::vector<int>& v) {
          auto it = std::find_if(v.begin(), v.end(), [&](int i) { return i > lip; });
          return it == v.end() ? -1 : *it;
        };
        int near = after(nears), far = after(fars);
        if (lip < 2 || near < 0 || far < 0) continue;
        double least = jump_speed(p, lip, near), most = jump_speed(p, lip, far);
        if (j.gap && (!k.jumps_gaps || free[lip] < least)) {
          for (int i = std::max(lip - 25, 0); i <= std::min(far + 10, n - 1); ++i)
            limit[i] = std::min(limit[i], kRollSpeed);
        } else {
          // Aimed at the middle of the landing, so a take-off a little fast or
          // slow, or a bike that pitches in the air, still comes down on the
          // ramp; short of it a tabletop is landed on its top, which is safe.
          double aim = least + k.aim * (most - least);
          for (int i = std::max(lip - 8, 0); i <= lip; ++i) limit[i] = std::min(limit[i], aim);
        }
      }
    }
  }
  return limit;
}

// Rides a path along its speed profile, taking points and checkpoint crossings.
// Stops once every entry is passed.
Ride ride(const TrackBuild& b, const Path& p, const std::vector<double>& speed,
          const std::vector<int>& entries) {
  Ride out;
  double sigma = 0.05, y = p.h[0], vy = 0, vh = 0, flight = 0;
  bool air = false;
  std::vector<size_t> flown;  // samples taken during this flight
  size_t next = 0;
  int n = p.count();
  double t = 0;
  for (long step = 0; sigma < n - 2; ++step, t += kStep) {
    if (next >= entries.size()) break;
    double v = std::max(path_value(speed, sigma), 1.5);
    if (!air && takes_off(p, sigma, v, &vy)) {
      air = true;
      vh = v;
      y = path_height(p, sigma);
      flight = 0;
      flown.clear();
    }
    if (air) {
      sigma += vh * kStep;
      vy -= kGravity * kStep;
      y += vy * kStep;
      flight += kStep;
      if (y <= path_height(p, sigma)) {
        air = false;
        if (flight < kSkimFlight)
          for (size_t k : flown) out.samples[k].point.speed = std::fabs(out.samples[k].point.speed);
      }
    } else {
      sigma += v * kStep;
    }
    double px = path_value(p.x, sigma), pz = path_value(p.z, sigma);
    double ahead = std::min(sigma + 1, n - 1.0);
    double tx = path_value(p.x, ahead) - path_value(p.x, ahead - 1);
    double tz = path_value(p.z, ahead) - path_value(p.z, ahead - 1);
    double tl = std::hypot(tx, tz);
    if (tl > 0) tx /= tl, tz /= tl;
    if (next < entries.size()) {
      const GateSpot& g = b.gates[entries[next] % kUntimedMark];
      double fx = px + kFrontWheel * tx - g.x, fz = pz + kFrontWheel * tz - g.z;
      if (std::hypot(fx, fz) <= g.radius && fx * g.dx + fz * g.dz >= 0) {
        out.crossings.push_back(t);
        ++next;
      }
    }
    if (step % kPointSteps == 0) {
      LinePoint point;
      point.x = static_cast<float>(px);
      point.z = static_cast<float>(pz);
      point.y = static_cast<float>((air ? std::max(y, path_height(p, sigma)) : ground_at(b, point.x, point.z)) +
                                   kRideHeight);
      double k = path_value(p.curvature, sigma);
      if (air) {
        point.speed = static_cast<float>(-std::hypot(vh, vy));
        point.roll = 0;
        flown.push_back(out.samples.size());
      } else {
        point.speed = static_cast<float>(v);
        point.roll = static_cast<float>(std::clamp(std::atan(v * v * k / kGravity), -1.1, 1.1));
      }
      out.samples.push_back({t, point});
    }
  }
  return out;
}

int steps(double seconds) { return static_cast<int>(std::lround(seconds * kStepsPerSecond)); }

// The points of a ride between two crossing times (the later one included).
std::vector<LinePoint> points_between(const Ride& r, double from, double to) {
  std::vector<LinePoint> points;
  for (const Sample& s : r.samples)
    if (s.t > from && s.t <= to) points.push_back(s.point);
  return points;
}

}  // namespace

bool lines_generate(TrackBuild* b) {
  const Corridor& l = b->loop;
  const Corridor& c = b->chute;
  const std::string& name = b->design->name;
  std::array<std::vector<double>, kLanes> lanes = lane_offsets(l);

  std::vector<int> first_timed, normal_timed;  // positions of the timed entries in each list
  for (int k = 0; k < static_cast<int>(b->first_lap.size()); ++k)
    if (b->first_lap[k] < kUntimedMark) first_timed.push_back(k);
  for (int k = 0; k < static_cast<int>(b->normal_lap.size()); ++k)
    if (b->normal_lap[k] < kUntimedMark) normal_timed.push_back(k);
  const int ft = static_cast<int>(first_timed.size()), nt = static_cast<int>(normal_timed.size());
  const int nc = static_cast<int>(b->normal_lap.size());

  // Lanes in order from the left at the merge, and start positions likewise.
  std::array<int, kLanes> lane_order = {0, 1, 2};
  std::sort(lane_order.begin(), lane_order.end(), [&](int a, int d) {
    return lane_at(l, lanes[a], b->merge_s) > lane_at(l, lanes[d], b->merge_s);
  });
  const int starts = static_cast<int>(b->starts.size());
  std::vector<int> by_left(starts);
  for (int k = 0; k < starts; ++k) by_left[k] = k;
  std::stable_sort(by_left.begin(), by_left.end(),
                   [&](int a, int d) { return b->starts[a].lateral > b->starts[d].lateral; });
  std::vector<int> lane_of_start(starts);
  std::array<int, kLanes> leader{};  // the middle start of each lane's group
  for (int r = 0; r < starts; ++r) {
    int group = r * kLanes / starts;
    lane_of_start[by_left[r]] = lane_order[group];
    if (r == (2 * group + 1) * starts / (2 * kLanes)) leader[lane_order[group]] = by_left[r];
  }

  const double w_gate = corridor_at(c, b->gate_line_s).half_width;
  const GateSpot& first_split = b->gates[b->first_lap[first_timed[0]]];
  const double to_first_split = corridor_ahead(l, b->merge_s, first_split.s) + 80;

  // A start path: down the chute from a start position into a lane, then along
  // the lane to `loop_run` feet past the merge.
  auto start_path = [&](int start, int lane, double loop_run) {
    std::vector<RawPoint> raw;
    const StartSpot& sp = b->starts[start];
    CoursePoint gate = corridor_at(c, b->gate_line_s);
    double behind = (sp.x - gate.x) * std::sin(gate.heading) + (sp.z - gate.z) * std::cos(gate.heading);
    double into = lane_at(l, lanes[lane], b->merge_s);
    for (double s = b->gate_line_s - behind; s < c.length; s += 1) {
      double blend = smoothstep(c.length - 160, c.length - 10, s);
      double spread = sp.lateral * (corridor_at(c, s).half_width - 4) / (w_gate - 4);
      raw_add(&raw, c, s, spread + (into - spread) * blend);
    }
    for (double d = 0; d <= loop_run; d += 1) {
      double s = b->merge_s + d;
      raw_add(&raw, l, s, lane_at(l, lanes[lane], s));
    }
    return path_make(*b, raw);
  };

  std::vector<int> first_entries(b->first_lap.begin(), b->first_lap.end());
  std::vector<int> two_laps(b->normal_lap.begin(), b->normal_lap.end());
  two_laps.insert(two_laps.end(), b->normal_lap.begin(), b->normal_lap.end());
  // The lanes' paths: two laps from the finish, and each lane's leader from the
  // gate to the finish. Every skill and rider rides the same ones.
  const double first_run = corridor_ahead(l, b->merge_s, b->finish_s) + 150;
  std::array<Path, kLanes> lap_paths, first_paths;
  for (int lane = 0; lane < kLanes; ++lane) {
    std::vector<RawPoint> raw;
    for (double d = 0; d <= 2 * l.length + 300; d += 1)
      raw_add(&raw, l, b->finish_s + d, lane_at(l, lanes[lane], b->finish_s + d));
    lap_paths[lane] = path_make(*b, raw);
    first_paths[lane] = start_path(leader[lane], lane, first_run);
  }

  for (int skill = 0; skill < 3; ++skill) {
    std::vector<std::vector<GenLine>> tables(ft + nt);
    // Steps through each stretch, per rider and lane: [rider][lane][stretch].
    using Steps = std::array<std::vector<int>, kLanes>;
    std::vector<Steps> normal_steps(kRiderCount), first_steps(kRiderCount);
    for (int rider = 0; rider < kRiderCount; ++rider) {
      const Skill k = rider_skill(kSkills[skill], kRiders[rider]);

      // Later laps: two laps from the finish; the second is a flying one.
      for (int lane = 0; lane < kLanes; ++lane) {
        const Path& p = lap_paths[lane];
        std::vector<double> limit = path_limits(*b, p, k);
        Ride r = ride(*b, p, speed_profile(p, k, limit, limit[0]), two_laps);
        if (static_cast<int>(r.crossings.size()) < 2 * nc) {
          std::fprintf(stderr, "datagen: %s: lane %d misses checkpoint entry %zu of the lap\n",
                       name.c_str(), lane, r.crossings.size() % nc);
          return false;
        }
        double previous = r.crossings[nc - 1];
        for (int j = 0; j < nt; ++j) {
          double at = r.crossings[nc + normal_timed[j]];
          GenLine line;
          line.points = points_between(r, previous, at);
          line.time_a = steps(at - previous);
          normal_steps[rider][lane].push_back(line.time_a);
          tables[ft + j].push_back(line);
          previous = at;
        }
        if (rider == 0 && lane == 1) b->lap_seconds[skill] = r.crossings[2 * nc - 1] - r.crossings[nc - 1];
      }
      for (int j = 0; j < nt; ++j)
        for (int lane = 0; lane < kLanes; ++lane)
          tables[ft + j][rider * kLanes + lane].time_b =
              tables[ft + j][rider * kLanes + lane].time_a + normal_steps[rider][lane][(j + 1) % nt];

      // The first lap: each lane's leader rides from the gate to the finish.
      for (int lane = 0; lane < kLanes; ++lane) {
        const Path& p = first_paths[lane];
        Ride r = ride(*b, p, speed_profile(p, k, path_limits(*b, p, k), 0), first_entries);
        if (r.crossings.size() < first_entries.size()) {
          std::fprintf(stderr, "datagen: %s: lane %d misses checkpoint entry %zu of the first lap\n",
                       name.c_str(), lane, r.crossings.size());
          return false;
        }
        double previous = r.crossings[first_timed[0]];
        first_steps[rider][lane].push_back(steps(previous));
        for (int s = 1; s < ft; ++s) {
          double at = r.crossings[first_timed[s]];
          GenLine line;
          line.points = points_between(r, previous, at);
          line.time_a = steps(at - previous);
          first_steps[rider][lane].push_back(line.time_a);
          tables[s].push_back(line);
          previous = at;
        }
      }
      for (int s = 1; s < ft; ++s)
        for (int lane = 0; lane < kLanes; ++lane)
          tables[s][rider * kLanes + lane].time_b =
              tables[s][rider * kLanes + lane].time_a +
              (s + 1 < ft ? first_steps[rider][lane][s + 1] : normal_steps[rider][lane][0]);
    }

    // Stretch 0: the model rider's line from every start position (one per
    // start fills most of its table); its times count from set-up.
    const Skill& k = kSkills[skill];
    std::vector<int> to_split(first_entries.begin(), first_entries.begin() + first_timed[0] + 1);
    for (int start = 0; start < starts; ++start) {
      int lane = lane_of_start[start];
      Path p = start_path(start, lane, to_first_split);
      Ride r = ride(*b, p, speed_profile(p, k, path_limits(*b, p, k), 0), to_split);
      if (r.crossings.size() < to_split.size()) {
        std::fprintf(stderr, "datagen: %s: the start line from gate %d misses the first split\n",
                     name.c_str(), start);
        return false;
      }
      GenLine line;
      double at = r.crossings.back();
      line.points = points_between(r, -1, at);
      line.time_a = steps(kGateWait + at);
      line.time_b = line.time_a + (ft > 1 ? first_steps[0][lane][1] : normal_steps[0][lane][0]);
      tables[0].push_back(line);
    }
    b->lines[skill] = std::move(tables);
  }
  return true;
}

std::string lines_file(const TrackBuild& b, int skill) {
  const std::vector<std::vector<GenLine>>& tables = b.lines[skill];
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "ct03 %d\n", static_cast<int>(tables.size()));
  text += line;
  for (const std::vector<GenLine>& table : tables) {
    std::snprintf(line, sizeof line, "%d\n", static_cast<int>(table.size()));
    text += line;
    for (const GenLine& g : table) {
      std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d\n", static_cast<int>(g.points.size()),
                    g.time_a, g.time_b, g.tests, g.best_a, g.best_b, g.sum_a, g.sum_b, g.failures);
      text += line;
      for (const LinePoint& p : g.points) {
        std::snprintf(line, sizeof line, "[%f %f %f] %f %f\n", p.x, p.y, p.z, p.speed, p.roll);
        text += line;
      }
    }
  }
  return text;
}

const char* lines_file_name(int skill) { return kSkills[skill].file; }

void lines_model_rider_only(TrackBuild* b, int skill) {
  std::vector<std::vector<GenLine>>& tables = b->lines[skill];
  // Table 0 holds the model rider's start lines only.
  for (size_t t = 1; t < tables.size(); ++t)
    if (tables[t].size() > kLanes) tables[t].resize(kLanes);
}

bool lines_apply_training(TrackBuild* b, int skill, const std::string& trained, std::string* why) {
  std::vector<std::vector<GenLine>>& tables = b->lines[skill];
  std::istringstream in(trained);
  std::string magic;
  size_t count = 0;
  if (!(in >> magic >> count) || magic != "ct03" || count != tables.size()) {
    *why = "its table count is not the track's";
    return false;
  }
  // Read it all before taking anything, so a file that does not fit changes nothing.
  std::vector<std::vector<GenLine>> read(count);
  for (size_t t = 0; t < count; ++t) {
    size_t lines = 0;
    if (!(in >> lines) || lines != tables[t].size()) {
      *why = "table " + std::to_string(t) + " holds other lines";
      return false;
    }
    for (const GenLine& g : tables[t]) {
      GenLine r;
      size_t points = 0;
      if (!(in >> points >> r.time_a >> r.time_b >> r.tests >> r.best_a >> r.best_b >> r.sum_a >> r.sum_b >>
            r.failures) ||
          points != g.points.size() || r.time_a != g.time_a || r.time_b != g.time_b) {
        *why = "table " + std::to_string(t) + " holds other lines";
        return false;
      }
      // A full line file also carries the points: skip them.
      in >> std::ws;
      while (in.peek() == '[') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n') >> std::ws;
      read[t].push_back(r);
    }
  }
  for (size_t t = 0; t < count; ++t)
    for (size_t i = 0; i < tables[t].size(); ++i) {
      GenLine& g = tables[t][i];
      const GenLine& r = read[t][i];
      g.tests = r.tests, g.best_a = r.best_a, g.best_b = r.best_b;
      g.sum_a = r.sum_a, g.sum_b = r.sum_b, g.failures = r.failures;
    }
  return true;
}

}  // namespace trackgen
