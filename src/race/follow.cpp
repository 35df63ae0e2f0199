// Line following. Every step a robot on its line reads its place on the chain,
// takes the recorded speed there as its target, slows for the nearest bike ahead
// whose one-second footprint meets its own, and picks a target point two to four
// samples ahead (or along the take-off of a jump coming up). The circle that
// reaches the target gives the lean the turn needs at the effective gravity the
// wheels feel; that lean is kept within the friction angle of the ground's bank
// under the coming points, and when it is cut the target speed drops to what the
// cut lean can carry. A roll-rate controller countersteers toward the lean, the
// bars otherwise following the front wheel's own travel, and the speed controller
// of robot.cpp sets throttle and brakes, the throttle smoothed per step.
//
// The heading frame: z against the direction of travel, x to its right, y up.
// Radii are positive turning right; leans positive to the rider's left.

#include "race/follow.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/drivetrain.h"
#include "bike/suspension.h"
#include "core/units.h"
#include "race/race.h"
#include "race/rider_state.h"
#include "race/robot.h"
#include "track/terrain.h"

namespace {

constexpr double kGravity = 32;       // ft/s^2
constexpr int kStillTicks = 3 * 128;  // no advance for this long: the line is lost
constexpr double kMaxRadius = 1e6;    // ft: a bike standing upright turns on this
constexpr double kNoJump = 1000000;   // seconds to a jump when none is near
constexpr double kLeastTarget = 10;   // ft/s
constexpr double kWhoopsLook = 150;   // ft of chain searched for whoops
constexpr double kWhoopsStep = 2;     // ft between ground samples
constexpr double kWhoopsSpan = 25;    // ft: crests at most this far apart make whoops
constexpr double kWhoopsRise = 0.75;  // ft of crest above the trough
constexpr double kWhoopsTallest = 3;  // ft: a crest higher above the trough is a jump's lip
constexpr int kWhoopsCrests = 3;      // in a row make whoops (a double jump has two)
constexpr double kWhoopsBraking = 16; // ft/s^2 planned deceleration toward them
constexpr double kFootSpeed = 7.5;    // ft/s: the foot is fully down below 5 ft/s
constexpr double kRoomAcross = 5;     // ft between the frames of bikes riding side by side
constexpr double kRoomAlong = 7;      // ft ahead or behind within which a bike is alongside
constexpr double kNoWhoops = 1e30;    // the whoops limit with no row ahead
constexpr double kGripShare = 0.92;   // of the friction angle a robot leans to

using Vec = Vec3;

Vec at(const LinePoint& p) { return {p.x, p.y, p.z}; }
Vec at(const dReal* p) { return {p[0], p[1], p[2]}; }
Vec at(const float* p) { return {p[0], p[1], p[2]}; }

double sign(double v) { return v < 0 ? -1 : 1; }

// The chain at a fractional index, between its points (indices clamped).
Vec chain_at(const std::vector<LinePoint>& chain, double q) {
  int n = static_cast<int>(chain.size());
  int i = std::clamp(static_cast<int>(q), 0, n - 1);
  int j = std::min(i + 1, n - 1);
  double f = std::clamp(q - i, 0.0, 1.0);
  return at(chain[i]) + (at(chain[j]) - at(chain[i])) * f;
}

const LinePoint& chain_point(const std::vector<LinePoint>& chain, int i) {
  return chain[std::clamp(i, 0, static_cast<int>(chain.size()) - 1)];
}

// Vertical load on both wheels as a share of the weight, less the weight itself:
// the extra pull a compression adds to gravity, at least plain gravity.
double effective_gravity(const Bike* bike) {
  double load = bike->front_contact.contact_feedback.f1[1] + bike->rear_contact.contact_feedback.f1[1];
  double share = load / (kGravity * bike->total_mass);
  return std::max(share - 1, 1.0);
}

double speed_of(const dReal* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The radius of the turn the present lean holds at speed v and effective gravity g
// (positive to the right); upright, a straight line far out.
double present_radius(double v, double phi, double g) {
  double t = std::tan(phi);
  double rc = std::fabs(t) > 1e-9 ? -v * v / (kGravity * g * t) : -kMaxRadius;
  return std::clamp(rc, -kMaxRadius, kMaxRadius);
}

// Is d (frame to point) ahead within a slope of 1/8 of the direction of travel?
bool ahead_within(Vec d, const HeadingFrame& h) {
  double along = d.x * h.z[0] + d.z * h.z[2];
  double across = d.x * h.x[0] + d.z * h.x[2];
  return along < 0 && std::fabs(across) <= -along * 0.125;
}

// The nearest bike ahead whose footprint meets this one's; nullptr when none.
const Bike* bike_ahead(const Bike* bike, const HeadingFrame& h, float v) {
  Vec own = at(dBodyGetPosition(bike->bodies[kFrame]));
  float own_position[3] = {static_cast<float>(own.x), 0, static_cast<float>(own.z)};
  Footprint mine = footprint(own_position, h, v);
  // Every corner of a footprint lies within this of its bike, plus a foot to spare
  // for rounding: bikes further apart than the two reaches cannot meet.
  auto reach = [](double speed) { return std::sqrt(4 + (4 + speed) * (4 + speed)) + 1; };
  double own_reach = reach(v);
  const Bike* nearest = nullptr;
  double nearest2 = 1000000;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* other = gate_slot(slot).bike;
    if (!other || other == bike) continue;
    dBodyID body = other->bodies[kFrame];
    Vec pos = at(dBodyGetPosition(body));
    const dReal* vel = dBodyGetLinearVel(body);
    double apart = own_reach + reach(speed_of(vel));
    if ((pos.x - own.x) * (pos.x - own.x) + (pos.z - own.z) * (pos.z - own.z) > apart * apart) continue;
    float velocity[3] = {static_cast<float>(vel[0]), static_cast<float>(vel[1]), static_cast<float>(vel[2])};
    HeadingFrame oh = heading_frame(velocity);
    float position[3] = {static_cast<float>(pos.x), 0, static_cast<float>(pos.z)};
    if (!footprints_meet(mine, footprint(position, oh, static_cast<float>(speed_of(vel))))) continue;
    double dx = pos.x - own.x, dz = pos.z - own.z;
    double d2 = dx * dx + dz * dz;
    if (d2 >= nearest2) continue;
    Vec to = pos - own;
    if (dot(to, at(h.z)) < dot(to * -1, at(oh.z))) {
      nearest = other;
      nearest2 = d2;
    }
  }
  return nearest;
}

// Bikes alongside with their bars nearly touching lean on each other and fall
// together: the sideways shift (ft, along h.x) of the aim that opens the gap to
// kRoomAcross from the nearest of them; 0 when none is that close.
double room_beside(const Bike* bike, Vec own, const HeadingFrame& h) {
  double shift = 0, nearest = kRoomAcross;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const Bike* other = gate_slot(slot).bike;
    if (!other || other == bike || bike_crashed(other)) continue;
    Vec to = at(dBodyGetPosition(other->bodies[kFrame])) - own;
    double across = dot(to, at(h.x)), along = dot(to, at(h.z));
    if (std::fabs(along) >= kRoomAlong || std::fabs(across) >= nearest || std::fabs(to.y) > 4) continue;
    nearest = std::fabs(across);
    shift = (across < 0 ? 1 : -1) * (kRoomAcross - nearest);
  }
  return shift;
}

// Lean limits of the ground under a point: bank - friction angle .. bank + friction
// angle, kept a little inside the friction angle: right at it the front tyre washes
// out, the bars turn into the slide and the bike goes down on its side.
double grip_clamp(dBodyID frame, float phi, double x, double z, double theta) {
  const Terrain& ground = terrain();
  float n[3];
  terrain_normal_at(ground, static_cast<float>(x), static_cast<float>(z), n);
  dVector3 local;
  dBodyVectorFromWorld(frame, n[0], n[1], n[2], local);
  double bank = phi - std::atan2(local[0], local[1]);
  float mu = ground.tiles[terrain_tile_at(ground, static_cast<float>(x), static_cast<float>(z))].friction[0].value;
  double f = std::min(kGripShare * std::atan(static_cast<double>(mu)), 1.1780972);
  return std::clamp(theta, bank - f, bank + f);
}

// The ground's height every kWhoopsStep from `from` toward `to` (horizontally),
// `to` itself left out.
void ground_heights(Vec from, Vec to, std::vector<double>* heights) {
  const Terrain& ground = terrain();
  Vec d = to - from;
  d.y = 0;
  double span = length(d);
  heights->clear();
  for (double s = 0; s < span; s += kWhoopsStep) {
    Vec q = from + d * (s / span);
    heights->push_back(terrain_height_at(ground, static_cast<float>(q.x), static_cast<float>(q.z)));
  }
}

// ground_heights between two chain points, from the robot's store when that
// segment was sampled before.
const std::vector<double>& segment_ground(std::vector<SegmentGround>* store, int i, const LinePoint& from,
                                          const LinePoint& to) {
  if (static_cast<int>(store->size()) <= i) store->resize(i + 1);
  SegmentGround& g = (*store)[i];
  if (g.heights.empty() || g.from_x != from.x || g.from_z != from.z || g.to_x != to.x || g.to_z != to.z) {
    ground_heights(at(from), at(to), &g.heights);
    g.from_x = from.x, g.from_z = from.z, g.to_x = to.x, g.to_z = to.z;
  }
  return g.heights;
}

// Whoops ahead (kWhoopsCrests crests of the ground under the chain, each within
// kWhoopsSpan of the last and standing kWhoopsRise to kWhoopsTallest above the
// trough between them)
// launch a fast bike nose down off the first crest: the speed now from which the
// bike can brake to kWhoopsSpeed by the first crest; kNoWhoops when there are none
// within kWhoopsLook. The ground is read from kWhoopsSpan behind the bike too, so
// the last whoops of a row, fewer than kWhoopsCrests ahead, still hold it back.
double whoops_speed_limit(RobotState* robot, double p, Vec position) {
  const std::vector<LinePoint>& chain = robot->chain;
  // Scratch lists of every step: kept, so that the step allocates nothing.
  thread_local std::vector<double> heights, along, first;
  heights.clear();
  along.clear();
  // Takes the ground samples of one segment of `span` feet while the walk lasts.
  auto sample = [&](const std::vector<double>& ground, double span, double at_from, double limit,
                    double direction) {
    double walked = 0;
    size_t k = 0;
    for (double s = 0; s < span && walked < limit; s += kWhoopsStep, ++k) {
      heights.push_back(ground[k]);
      along.push_back(at_from + direction * walked);
      walked += std::min(kWhoopsStep, span - s);
    }
    return walked;
  };
  auto span_of = [](Vec from, Vec to) {
    Vec d = to - from;
    d.y = 0;
    return length(d);
  };
  int n = static_cast<int>(chain.size());
  int whole = std::clamp(static_cast<int>(p), 0, n - 1);
  // The nearest chain points on the wrong side of the bike are passed over: a
  // path that doubled back over a lip would read it as two crests.
  Vec heading = at(chain_point(chain, whole + 1)) - at(chain_point(chain, whole - 1));
  heading.y = 0;
  auto ahead = [&](int i) { return dot(at(chain[i]) - position, heading) > 0; };
  // Walks the chain from the bike, backward (step -1) or forward (+1), for
  // `limit` feet; along counts negative behind the bike. The stretch from the
  // bike to the first point is sampled afresh, the segments between points come
  // from the robot's store.
  auto walk = [&](int step, double limit) {
    double walked = 0;
    bool started = false;
    for (int i = whole; i >= 0 && i < n && walked < limit; i += step) {
      if (!started && ahead(i) != (step > 0)) continue;
      Vec to = at(chain[i]);
      if (!started) {
        ground_heights(position, to, &first);
        walked += sample(first, span_of(position, to), step * walked, limit - walked, step);
      } else {
        int from = i - step;
        std::vector<SegmentGround>* store = step > 0 ? &robot->ground_ahead : &robot->ground_behind;
        walked += sample(segment_ground(store, from, chain[from], chain[i]), span_of(at(chain[from]), to),
                         step * walked, limit - walked, step);
      }
      started = true;
    }
  };
  walk(-1, kWhoopsSpan);
  std::reverse(heights.begin(), heights.end());
  std::reverse(along.begin(), along.end());
  if (!heights.empty()) {  // the bike's own place comes again first ahead
    heights.pop_back();
    along.pop_back();
  }
  walk(1, kWhoopsLook);
  int last_crest = -1, first_crest = -1, run = 0;
  double trough = 1e30;
  for (size_t i = 1; i + 1 < heights.size(); ++i) {
    trough = std::min(trough, heights[i]);
    if (!(heights[i] > heights[i - 1] && heights[i] >= heights[i + 1])) continue;
    if (last_crest >= 0 && along[i] - along[last_crest] <= kWhoopsSpan &&
        std::min(heights[i], heights[last_crest]) - trough >= kWhoopsRise &&
        std::max(heights[i], heights[last_crest]) - trough <= kWhoopsTallest) {
      // A row whose crests are all behind the bike is over.
      if (++run + 1 >= kWhoopsCrests && along[i] > 0) {
        // Among the whoops already, the next crest is never far: braking room
        // measured to it would let the bike speed up between crests and hop.
        double room = along[first_crest] <= kWhoopsSpan ? 0 : along[first_crest];
        return std::sqrt(kWhoopsSpeed * kWhoopsSpeed + 2 * kWhoopsBraking * room);
      }
    } else {
      run = 0;
      first_crest = static_cast<int>(i);
    }
    last_crest = static_cast<int>(i);
    trough = heights[i];
  }
  return kNoWhoops;
}

}  // namespace

HeadingFrame heading_frame(const float velocity[3]) {
  HeadingFrame h{};
  double s = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
  if (s > 0) {
    for (int c = 0; c < 3; ++c) h.z[c] = static_cast<float>(-velocity[c] / s);
  } else {
    h.z[2] = 1;
  }
  h.x[0] = h.z[2];
  h.x[1] = 0;
  h.x[2] = -h.z[0];
  h.y[1] = 1;
  return h;
}

Footprint footprint(const float position[3], const HeadingFrame& h, float speed) {
  const float offsets[4][2] = {{-2, -(4 + speed)}, {-2, 4}, {2, 4}, {2, -(4 + speed)}};
  Footprint f;
  for (int k = 0; k < 4; ++k) {
    float o = offsets[k][0], r = offsets[k][1];
    f.corners[k][0] = position[0] + o * h.x[0] + r * h.z[0];
    f.corners[k][1] = position[2] + o * h.x[2] + r * h.z[2];
  }
  return f;
}

bool footprints_meet(const Footprint& a, const Footprint& b) {
  // Two convex quadrilaterals overlap unless the edge line of one of them separates
  // them. Comparing whole shapes, not edges of the same index, also sees a bike
  // straight ahead in the same lane, whose footprint edges run along this one's.
  auto separated = [](const Footprint& p, const Footprint& q) {
    for (int j = 0; j < 4; ++j) {
      const float* p0 = p.corners[j];
      const float* p1 = p.corners[(j + 1) % 4];
      double nx = p1[1] - p0[1], nz = p0[0] - p1[0];
      double lo = 1e30, hi = -1e30, own_lo = 1e30, own_hi = -1e30;
      for (int k = 0; k < 4; ++k) {
        double d = nx * (q.corners[k][0] - p0[0]) + nz * (q.corners[k][1] - p0[1]);
        double e = nx * (p.corners[k][0] - p0[0]) + nz * (p.corners[k][1] - p0[1]);
        lo = std::min(lo, d), hi = std::max(hi, d);
        own_lo = std::min(own_lo, e), own_hi = std::max(own_hi, e);
      }
      if (lo > own_hi || hi < own_lo) return true;
    }
    return false;
  };
  return !separated(a, b) && !separated(b, a);
}

float avoid_speed(Bike* bike, float rc, const HeadingFrame& h, float v, float p, const Bike* other) {
  const RaceState& r = race();
  double t = std::min((r.tick - r.start_tick) * kStep, 100.0);
  double k = std::clamp((t - 3) / 2, 0.0, 1.0) * std::clamp((120 - t) / 100, 0.0, 1.0);
  Vec own = at(dBodyGetPosition(bike->bodies[kFrame]));
  Vec pos = at(dBodyGetPosition(other->bodies[kFrame]));
  double d = length(pos - own);
  Vec centre = own + at(h.x) * rc;
  Vec w = pos - centre;
  Vec vo = at(dBodyGetLinearVel(other->bodies[kFrame]));
  double w2 = dot(w, w);
  Vec across = w2 > 0 ? vo - w * (dot(vo, w) / w2) : vo;
  // Only a bike moving round the turn the way this one goes is followed.
  double u = dot(across, at(h.z)) < 0 ? length(across) : 0;
  double l = 8 * k + 12;
  if (d >= l) {
    if (u < p) {
      double shed = (v - u) / 5;  // seconds to lose the difference at 5 ft/s^2
      double e = v * shed - 2.5 * shed * shed - (u * shed + d);
      if (e > -l) {
        double f = std::clamp((e + l) / 3, 0.0, 1.0);
        p = static_cast<float>(p + (u - p) * f);
        line_ring_drop_current(bike);
      }
    }
    return p;
  }
  // Too slow to balance is no safer: the cut stops at the least speed a robot rides.
  double cut = std::max((1 - 0.25 * k) * u, std::min(u, kLeastTarget));
  return cut <= p ? static_cast<float>(cut) : p;
}

float traffic_speed(Bike* bike, float target) {
  dBodyID frame = bike->bodies[kFrame];
  const dReal* vel = dBodyGetLinearVel(frame);
  float velocity[3] = {static_cast<float>(vel[0]), static_cast<float>(vel[1]), static_cast<float>(vel[2])};
  double v = speed_of(vel);
  HeadingFrame h = heading_frame(velocity);
  const Bike* other = bike_ahead(bike, h, static_cast<float>(v));
  if (!other) return target;
  double rc = present_radius(v, roll_angle(frame), effective_gravity(bike));
  return avoid_speed(bike, static_cast<float>(rc), h, static_cast<float>(v), target, other);
}

float turn_radius_to(const float frame[3], float rc, const HeadingFrame& h, const float target[3]) {
  Vec d = at(target) - at(frame);
  double x = dot(d, at(h.x)), f = -dot(d, at(h.z));
  if (f <= 0) return x >= 0 ? 10.0f : -10.0f;
  double r = std::clamp(static_cast<double>(rc), -kMaxRadius, kMaxRadius);
  // The nearest point of the present path, the circle of radius |r| round (r, 0).
  double ex = x - r, ef = f;
  double e = std::sqrt(ex * ex + ef * ef);
  double qx = e > 0 ? r + std::fabs(r) * ex / e : 0, qf = e > 0 ? std::fabs(r) * ef / e : 0;
  double tx = x + 2 * (x - qx), tf = f + 2 * (f - qf);
  if (std::fabs(tx) < 1e-6) tx = tx < 0 ? -1e-6 : 1e-6;
  return static_cast<float>((tx * tx + tf * tf) / (2 * tx));
}

float countersteer(float z, float phi, float wz, float gain, float u) {
  double d = (z - phi) * gain;
  if ((phi >= 0 && d < 0) || (phi < 0 && d >= 0)) u *= 2;
  double rho = std::clamp(d, -static_cast<double>(u), static_cast<double>(u));
  double e = rho - wz;
  if (std::fabs(e) <= 0.125) return 0;
  return static_cast<float>(-4 * (e - 0.125 * sign(e)));
}

void robot_follow(Bike* bike) {
  RobotState& rs = rider_state(bike).robot;
  const RaceState& race_now = race();
  int tick = race_now.tick;
  if (tick - rs.last_advance > kStillTicks) {
    rs.lost = 3;
    return;
  }
  const std::vector<LinePoint>& chain = rs.chain;
  int n = static_cast<int>(chain.size());
  double p = chain_position(bike);
  int whole = static_cast<int>(p);
  double speed_n = std::fabs(chain_point(chain, whole).speed);
  double target = speed_n + (p - whole) * (std::fabs(chain_point(chain, whole + 1).speed) - speed_n);
  // A line recorded at a crawl (over the top of a steep face) cannot be ridden that slowly.
  target = std::max(target, kLeastTarget);

  dBodyID frame = bike->bodies[kFrame];
  Vec position = at(dBodyGetPosition(frame));
  float frame_at[3] = {static_cast<float>(position.x), static_cast<float>(position.y),
                       static_cast<float>(position.z)};
  const dReal* vel = dBodyGetLinearVel(frame);
  float velocity[3] = {static_cast<float>(vel[0]), static_cast<float>(vel[1]), static_cast<float>(vel[2])};
  double v = speed_of(vel);
  // Too slow to balance by steering (a crawl up a steep face): the foot comes out.
  set_dab(bike, static_cast<float>(std::clamp((kFootSpeed - v) / 2.5, 0.0, 1.0)));
  float phi = roll_angle(frame);
  const dReal* wa = dBodyGetAngularVel(frame);
  dVector3 w;
  dBodyVectorFromWorld(frame, wa[0], wa[1], wa[2], w);
  double wz = w[2];
  HeadingFrame h = heading_frame(velocity);
  double g = effective_gravity(bike);
  double u = kPi / g, gain = 4;
  double rc = present_radius(v, phi, g);
  int jump = chain_jump_ahead(chain, whole, 19);
  double to_jump = kNoJump;
  if (jump >= 0)
    to_jump = length(at(chain_point(chain, whole)) - position) / std::max(v, 1e-3) + (jump - whole) * 0.25;

  if (const Bike* other = bike_ahead(bike, h, static_cast<float>(v)))
    target = avoid_speed(bike, static_cast<float>(rc), h, static_cast<float>(v), static_cast<float>(target), other);

  Vec aim;
  if (bike->timing.gate_progress < 1) {
    aim = chain_at(chain, p + 4);
  } else {
    int end = std::min(n, whole + 7);
    int k = whole + 1;
    if (whole + 1 < end) {
      k = end;
      for (int i = whole + 1; i < end; ++i) {
        if (!ahead_within(at(chain[i]) - position, h)) {
          k = i;
          break;
        }
      }
    }
    // A straight run ahead calms the lean controller a little.
    double straight = std::clamp((20.0 - (k - whole - 1)) / 17, 0.0, 1.0);
    gain = 4 * straight;
    u *= straight;
    if (to_jump < 2) {
      Vec a = at(chain_point(chain, whole + 3));
      double f = std::clamp(2 * (2 - to_jump), 0.0, 1.0);
      Vec take_off = at(chain_point(chain, jump + 3)) - at(chain_point(chain, jump));
      aim = a + (position + take_off - a) * f;
    } else if (k - whole - 1 < 5 || std::fabs(phi) >= kPi / 8) {
      aim = chain_at(chain, p + 2);
    } else {
      aim = chain_at(chain, p + 3);
    }
  }
  // Rows of whoops, like jumps, are ridden on the line: a bike rolling them at a
  // walking pace falls over if it swerves.
  double whoops = whoops_speed_limit(&rider_state(bike).robot, p, position);
  if (to_jump >= 2 && whoops >= kNoWhoops) aim = aim + at(h.x) * room_beside(bike, position, h);
  float aim_at[3] = {static_cast<float>(aim.x), static_cast<float>(aim.y), static_cast<float>(aim.z)};

  double rt = turn_radius_to(frame_at, static_cast<float>(rc), h, aim_at);
  double wanted = std::atan2(-v * v / rt, kGravity * g);
  double theta = wanted;
  for (int i = whole + 4; i >= whole; --i) {
    const LinePoint& q = chain_point(chain, i);
    theta = grip_clamp(frame, phi, q.x, q.z, theta);
  }
  Vec wheel = at(dBodyGetPosition(bike->bodies[kFrontWheel]));
  Vec wheel_velocity = at(dBodyGetLinearVel(bike->bodies[kFrontWheel]));
  Vec ahead = wheel + wheel_velocity * 0.25;
  theta = grip_clamp(frame, phi, ahead.x, ahead.z, theta);

  double lean;
  if (theta != wanted) {
    lean = theta;
    target = std::min(target, std::sqrt(std::tan(std::fabs(theta)) * g * std::fabs(rt) * kGravity));
    rs.last_limit = tick;
  } else {
    lean = wanted;
  }

  double throttle_factor = 1;
  const WheelContact& front = bike->front_contact;
  double front_slide = length(at(front.point_velocity));
  if (front.depth >= 0) throttle_factor = std::clamp((16 - front_slide) / 16, 0.0, 1.0);

  if (v < 7.5) {
    lean = 0;
    throttle_factor = 1;
  } else if (v < 10) {
    double b = (v - 7.5) * 0.4;
    lean *= b;
    throttle_factor = 1 - b * (1 - throttle_factor);
  }

  if (to_jump < 3) {
    double b = std::clamp((3 - to_jump) / 2, 0.0, 1.0);
    throttle_factor += b * (1 - throttle_factor);
    target += b * ((speed_n + 2) - target);
    double most = kPi / 2 - 1.3744469 * b;
    lean = std::clamp(lean, -most, most);
    u += std::clamp((3 - to_jump) / 3, 0.0, 1.0) * (kPi / 8 - u);
  }

  target = std::min(target, whoops);

  float cs = countersteer(static_cast<float>(lean), phi, static_cast<float>(wz), static_cast<float>(gain),
                          static_cast<float>(u));
  double servo = steer_servo(bike, rolling_angle(bike));
  double bars = servo;
  // A gripping front wheel is countersteered; a sliding one is turned into the slide.
  if (front.depth > 0) bars = servo + (cs - servo) * std::clamp((4 - front_slide) / 4, 0.0, 1.0);
  set_steer(bike, static_cast<float>(std::clamp(bars, -1.0, 1.0)));

  speed_control(bike, static_cast<float>(v), static_cast<float>(target));
  // Leaving a lip (front wheel off, rear still on) the brakes stay off: braked
  // there, the rear wheel pitches the bike forward and it flies nose down.
  if (front.depth <= 0 && bike->rear_contact.depth > 0) {
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
  }

  // Just after a lean limit the throttle opens slowly; otherwise it closes slowly.
  double t = throttle_factor * get_throttle(bike);
  double smooth;
  if (tick - rs.last_limit <= 16)
    smooth = std::clamp(t, 0.0, rs.throttle_memory + 1.0 / 32);
  else
    smooth = std::clamp(t, rs.throttle_memory - 1.0 / 32, 1.0);
  rs.throttle_memory = static_cast<float>(smooth);
  set_throttle(bike, rs.throttle_memory);
}
