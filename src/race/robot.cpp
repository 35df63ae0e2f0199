// Robot riders. A robot keeps a chain of racing-line points ahead of its frame
// (world feet, four points a second of the recorded ride) and a look-ahead index
// into it that runs up to 60 ft ahead. When fewer than ten points are left beyond
// the look-ahead point it chooses the line of the next stretch from the line
// tables: the database's verdict on the line (its cheapest eight-stretch chain in
// the personality's cost mode, with the fastest plan's line raised once the race
// has run 40 s), how well the line continues the chain's last curve at its speed,
// and how long ago any robot took it. The join is blended with a Hermite curve.
//
// Before that, at the gate, the robot blips its engine during the warm-up, revs
// against the gate and lets the clutch out a reaction time after the drop. A robot
// that loses its line picks its way back to the look-ahead point slowly, is pushed
// there when it has not advanced for 19 s, and jumps its look-ahead point after 40 s.
// Following the chain once it is on its line lives in follow.cpp. Times are in
// ticks of kStep seconds unless said otherwise.

#include "race/robot.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/drivetrain.h"
#include "core/cmdline.h"
#include "core/random.h"
#include "core/units.h"
#include "platform/log.h"
#include "race/follow.h"
#include "race/race.h"
#include "race/rider_state.h"

namespace {

constexpr float kWarmUp = 5;              // seconds of engine blips after set-up
constexpr int kChainKeep = 30;            // points kept behind the look-ahead point
constexpr int kChoiceAhead = 10;          // a line is chosen when this few points are left
constexpr int kFirstChoiceQuiet = 30 * kStepsPerSecond;  // recovery clocks start after this
constexpr int kLostTicks = 40 * kStepsPerSecond;         // look-ahead jumps after this
constexpr int kStuckTicks = 19 * kStepsPerSecond;        // the robot is pushed after this
constexpr float kBrakeLean = 0.25f;                      // radians of lean braked at full strength
constexpr double kCreepSpeed = 5;                        // ft/s a recovering robot keeps in a crowd
constexpr double kTangleReach = 5;                       // ft between frames of bikes caught together
constexpr double kClearReach = 8;                        // ft to the nearest bike once out of a knot
constexpr int kKnotTicks = 2 * kStepsPerSecond;          // off the line this long in a knot: ride through
constexpr float kStallSpeed = 1;                         // ft/s: slower than this is standing
constexpr int kStallTicks = 3 * kStepsPerSecond;         // standing this long, a robot backs up
constexpr int kBackingTicks = 2 * kStepsPerSecond;       // for this long

const Personality kPersonalities[kPersonalityCount] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"steady", 0, 0, 1.0f, 0.2f, 0.4f},
    {"cautious", 2, 1, 10.0f, 0.2f, 0.4f},
    {"ace", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

struct RobotModule {
  LineCosts costs;                  // scratch for line_weights: too big for the stack of every step
  int stall_since[kMaxSlots];       // tick a recovering robot came to a stand, -1 while moving
  int backing_until[kMaxSlots];     // tick its backing up ends
};

RobotModule robots;

using Vec = Vec3;

double horizontal(Vec a) { return std::sqrt(a.x * a.x + a.z * a.z); }
Vec at(const LinePoint& p) { return {p.x, p.y, p.z}; }
Vec at(const dReal* p) { return {p[0], p[1], p[2]}; }
Vec at(const float* p) { return {p[0], p[1], p[2]}; }

Vec frame_position(const Bike* bike) { return at(dBodyGetPosition(bike->bodies[kFrame])); }

// The frame's forward direction: minus its z axis, in world coordinates.
Vec frame_forward(const Bike* bike) {
  const dReal* r = dBodyGetRotation(bike->bodies[kFrame]);
  return {-r[2], -r[6], -r[10]};
}

float clampf(double v, double lo, double hi) { return static_cast<float>(std::clamp(v, lo, hi)); }

double seconds(int ticks) { return ticks * kStep; }

int verbosity() { return start_options().debug_level; }

// The steps by which this bike leads the second bike at the second bike's last pass;
// 0 when it is not first or not ahead.
int lead_of(const Bike* bike) {
  const RaceState& r = race();
  if (r.standings.size() < 2 || r.standings[0].slot != bike->slot) return 0;
  const Bike* second = gate_slot(r.standings[1].slot).bike;
  if (!second) return 0;
  int q = r.standings[1].checkpoints - 1;
  auto time_at = [q](const Bike* b) {
    const std::vector<int>& t = b->timing.gate_times;
    return q >= 0 && q < static_cast<int>(t.size()) ? t[q] : -1;
  };
  int own = time_at(bike), other = time_at(second);
  return own > 0 && other > 0 && own < other ? other - own : 0;
}

// The line choice for stretch next_stretch; nothing when its table holds no line.
void line_choose(Bike* bike, int tick) {
  RobotState& rs = rider_state(bike).robot;
  int t = line_table_of(rs.next_stretch);
  if (t < 0 || t >= static_cast<int>(line_tables().tables.size())) return;
  LineTable& table = line_tables().tables[t];
  if (std::none_of(table.begin(), table.end(), [](const RacingLine& l) { return l.count > 0; })) return;

  int mode = robot_mode(rider_state(bike).personality, lead_of(bike));
  std::array<float, kLinesPerTable> w = line_weights(t, mode, tick);
  Vec f = frame_position(bike);
  float frame[3] = {static_cast<float>(f.x), static_cast<float>(f.y), static_cast<float>(f.z)};
  int chosen = 0;
  float best = 0, best_w = 0, best_m = 0;
  for (int l = 0; l < kLinesPerTable; ++l) {
    float m = line_match(rs.chain, frame, table[l]);
    float rest = clampf(seconds(tick - table[l].last_picked) / 3, 0, 1);
    float s = w[l] * rest + m;
    if (s > best) {
      best = s;
      chosen = l;
      best_w = w[l];
      best_m = m;
    }
  }
  RacingLine& line = table[chosen];
  if (verbosity() >= 1)
    log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", chosen, best_w, best_m,
        seconds(tick - line.last_picked));
  line.last_picked = tick;
  if (line.count == 0 || line.points.empty()) return;
  // Lines that end where this one ends lead into the same choices next: they rest too.
  const LinePoint& end = line.points.back();
  for (RacingLine& other : table) {
    if (other.count == 0 || other.points.empty()) continue;
    Vec d = at(other.points.back()) - at(end);
    if (dot(d, d) < 9) other.last_picked = tick;
  }

  rider_state(bike).line_ring[rs.next_stretch % 4] = line.serial;
  bool first_choice = rs.next_stretch == 0;
  ++rs.next_stretch;
  if (rs.point_index > kChainKeep) {
    int drop = std::min(rs.point_index - kChainKeep, static_cast<int>(rs.chain.size()));
    rs.chain.erase(rs.chain.begin(), rs.chain.begin() + drop);
    rs.point_index = kChainKeep;
  }
  Vec a = frame_forward(bike);
  float forward[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
  chain_append(&rs.chain, rs.point_index, line, frame, forward);
  if (first_choice) {
    int n = static_cast<int>(rs.chain.size());
    int j = 1;
    while (j < n && length(at(rs.chain[j]) - at(rs.chain[0])) <= 10) ++j;
    rs.point_index = std::min(j, n);
    rs.last_advance = kFirstChoiceQuiet;
  }
}

// A new robot in a slot: no stall on record.
void robot_slot_reset(int slot) {
  if (slot < 0 || slot >= kMaxSlots) return;
  robots.stall_since[slot] = -1;
  robots.backing_until[slot] = 0;
}

// Standing still: clutch in, both brakes on, foot down.
void stand(Bike* bike) {
  set_throttle(bike, 0);
  set_clutch(bike, 0);
  set_front_brake(bike, 1);
  set_rear_brake(bike, 1);
  set_steer(bike, 0);
  set_dab(bike, 1);
}

// Holding at the gate: foot down, in gear with the clutch in, both brakes on.
void hold(Bike* bike, float throttle) {
  stand(bike);
  set_auto_shift(bike, 0);
  set_throttle(bike, throttle);
  bike->gear = bike->model.gear_ratios[1] > 0 ? 1 : 0;
}

// The start procedure; false once the launch is over and the chain is to be followed.
bool start_procedure(Bike* bike, int tick, int start_tick) {
  RobotState& rs = rider_state(bike).robot;
  const Personality& p = personality_row(rider_state(bike).personality);
  double t = seconds(tick), ts = seconds(start_tick);
  if (rs.start_timer == 0) rs.start_timer = static_cast<float>(2 * random_unit());
  if (t < kWarmUp) {
    if (rs.start_timer < 0) {
      hold(bike, 1);
      if (t > -rs.start_timer) rs.start_timer = static_cast<float>(std::min(t + 2 + 0.5 * random_unit(), double{kWarmUp}));
    } else {
      hold(bike, 0);
      if (t > rs.start_timer) rs.start_timer = static_cast<float>(-(t + 0.25 + 0.5 * random_unit()));
    }
    return true;
  }
  if (rs.start_timer <= kWarmUp) rs.start_timer = static_cast<float>(kWarmUp + 0.125 + 0.375 * random_unit());
  if (rs.start_timer < ts) {
    if (t < rs.start_timer) {
      hold(bike, 0);
      return true;
    }
    rs.start_timer = static_cast<float>(ts + p.reaction_min + (p.reaction_max - p.reaction_min) * random_unit());
  }
  if (t < rs.start_timer) {
    hold(bike, 1);
    return true;
  }
  if (t < rs.start_timer + 2.0) {
    robot_launch(bike, static_cast<float>(t - rs.start_timer));
    return true;
  }
  return false;
}

// Whether the frame of any other bike is within `reach` ft (horizontally) of this one's.
bool bike_near(const Bike* bike, double reach) {
  Vec own = frame_position(bike);
  for (int slot = 0; slot < kMaxSlots; ++slot) {
    const Bike* other = gate_slot(slot).bike;
    if (!other || other == bike) continue;
    Vec d = frame_position(other) - own;
    if (d.x * d.x + d.z * d.z < reach * reach) return true;
  }
  return false;
}

// Picking the way back to the look-ahead point after losing the line.
void recover(Bike* bike, int tick) {
  RobotState& rs = rider_state(bike).robot;
  int n = static_cast<int>(rs.chain.size());
  if (tick - rs.last_advance > kLostTicks) {
    rs.lost = 3;
    rs.point_index = tick % n;
    rs.last_advance = tick;
  }
  Vec g = at(rs.chain[std::clamp(rs.point_index, 0, n - 1)]);
  int whole = static_cast<int>(chain_position(bike));
  int jump = chain_jump_ahead(rs.chain, whole, 20);
  dBodyID frame = bike->bodies[kFrame];
  dVector3 local;
  dBodyGetPosRelPoint(frame, g.x, g.y, g.z, local);

  // Stalled against something (a wall of blocks, another bike): the rider paddles
  // backward for a while, swinging the nose toward the target.
  float v = frame_speed(bike);
  int slot = std::clamp(bike->slot, 0, kMaxSlots - 1);
  if (tick < robots.backing_until[slot]) {
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
    set_back_up(bike, 1);
    set_steer(bike, local[0] >= 0 ? 1 : -1);
    return;
  }
  // Caught in a knot of bikes for a while: riders pushing toward the same point only
  // wedge it tighter, so this one rides through the others until it is clear.
  if (!rs.rides_through && tick - rs.last_advance > kKnotTicks && bike_near(bike, kTangleReach)) rs.rides_through = true;
  if (v >= kStallSpeed || bike_crashed(bike)) {
    robots.stall_since[slot] = -1;
  } else if (robots.stall_since[slot] < 0) {
    robots.stall_since[slot] = tick;
  } else if (tick - robots.stall_since[slot] > kStallTicks) {
    robots.stall_since[slot] = -1;
    robots.backing_until[slot] = tick + kBackingTicks;
  }

  if (tick - rs.last_advance > kStuckTicks) {
    Vec wheel = at(dBodyGetPosition(bike->bodies[kFrontWheel]));
    Vec to = g - wheel;
    double d = length(to);
    Vec push = d > 0 ? to * (5 / d) : Vec{0, 0, 0};
    float velocity[3] = {static_cast<float>(push.x), static_cast<float>(push.y), static_cast<float>(push.z)};
    horizontal_push(bike->bodies[kFrontWheel], 2000, velocity);
    dBodyAddForce(frame, 0, bike->total_mass * 16, 0);
    dJointID head = bike->joints[kSteeringHead];
    set_steer(bike, clampf(-(dJointGetHingeAngle(head) + dJointGetHingeAngleRate(head)) * 0.25, -1, 1));
    set_dab(bike, 1);
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
    return;
  }

  const dReal* wa = dBodyGetAngularVel(frame);
  dVector3 w;
  dBodyVectorFromWorld(frame, wa[0], wa[1], wa[2], w);
  set_dab(bike, 0);
  float phi = roll_angle(frame);
  double x = local[0], z = local[2];
  double limit, target;
  if (v >= 20) {
    limit = 0.5;
    target = 15;
  } else if (v >= 10) {
    limit = 0.5 * ((v - 10) * 0.1 * 2 / 3 + 1.0 / 3);
    target = 15;
  } else {
    set_dab(bike, 1);
    limit = 1.0 / 6;
    target = std::fabs(phi) > 1.0f / 6 ? 5 : 15;
  }
  double lean;
  if (std::fabs(x) > -z)
    lean = x >= 0 ? -limit : limit;
  else
    lean = std::clamp(0.5 * x / z, -limit, limit);
  // Still lost while the target lies more than about 27 degrees off the nose.
  if (std::fabs(x) * 2 > -z || (jump >= 0 && jump >= whole && jump <= whole + 8)) rs.lost = 3;
  set_steer(bike, clampf(2 * (w[2] - std::clamp(4 * (lean - phi), -4.0, 4.0)), -1, 1));
  // Picking its way back through a crowd, a robot waits for the bike in front.
  // It never stops for a bike that does not move off: it creeps on and shoves.
  float creep = static_cast<float>(std::min(target, kCreepSpeed));
  speed_control(bike, v, std::max(traffic_speed(bike, static_cast<float>(target)), creep));
}

}  // namespace

const Personality& personality_row(int row) {
  return kPersonalities[std::clamp(row, 0, kPersonalityCount - 1)];
}

void set_personality(Bike* bike, const char* name) {
  for (int row = 1; row < kPersonalityCount; ++row) {
    if (std::strcmp(kPersonalities[row].name, name) == 0) {
      rider_state(bike).personality = row;
      robot_slot_reset(bike->slot);
      return;
    }
  }
  log("auto pilot personality '%s' not found\n", name);
  rider_state(bike).personality = 1;
  robot_slot_reset(bike->slot);
}

int robot_mode(int personality, int lead_steps) {
  const Personality& p = personality_row(personality);
  return p.lead_margin >= lead_steps * kStep ? p.usual_mode : p.leading_mode;
}

float chain_position(const Bike* bike) {
  const RobotState& rs = rider_state(bike).robot;
  const std::vector<LinePoint>& chain = rs.chain;
  int n = static_cast<int>(chain.size());
  int look = std::min(rs.point_index, n);
  if (look <= 0) return 0;
  Vec f = frame_position(bike), a = frame_forward(bike);
  auto ahead = [&](int k) { return dot(at(chain[k]) - f, a); };
  int k = look - 1;
  double dk = 0;
  for (; k >= 0; --k) {
    dk = ahead(k);
    if (dk < 0) break;
  }
  // No point behind the frame: the first point is the one ahead.
  if (k < 0) return 0;
  double next = k == look - 1 ? -1 : ahead(k + 1);
  if (next > 0) return static_cast<float>(k + 1 + std::clamp(-dk / (next - dk), 0.0, 1.0));
  return static_cast<float>(k + 1);
}

std::array<float, kLinesPerTable> line_weights(int table, int mode, int tick) {
  std::array<float, kLinesPerTable> w;
  w.fill(1);
  LineCosts& costs = robots.costs;
  line_costs(table, 8, mode, &costs);
  std::array<int32_t, kLinesPerTable> cheapest;
  for (int l = 0; l < kLinesPerTable; ++l) cheapest[l] = *std::min_element(costs.m[l].begin(), costs.m[l].end());
  int32_t least = *std::min_element(cheapest.begin(), cheapest.end());
  for (int l = 0; l < kLinesPerTable; ++l)
    w[l] = cheapest[l] < 1 ? 1.0f : static_cast<float>(static_cast<double>(least) / cheapest[l]);
  if (mode < kPlanModes) {
    double b = std::clamp((seconds(tick) - 40) * 0.05, 0.0, 1.0);
    int32_t serial = plan_serial(table, mode);
    const LineTable& lines = line_tables().tables[table];
    for (int l = 0; l < kLinesPerTable && serial != 0; ++l)
      if (lines[l].serial == serial) w[l] = static_cast<float>(w[l] + b * (1 - w[l]));
  }
  // The start stretch is chosen by where the lines begin, not by their record.
  if (table == 0)
    for (float& x : w) x = 0.2f * x + 0.8f;
  return w;
}

float line_match(const std::vector<LinePoint>& chain, const float frame[3], const RacingLine& line) {
  if (line.count == 0 || line.points.empty()) return 0;
  const LinePoint& first = line.points[0];
  if (chain.size() < 3) {
    double d = length(at(first) - at(frame));
    double c = std::clamp((100 - d) / 96, 0.0, 1.0);
    return static_cast<float>(10 * c * c * c);
  }
  if (line.points.size() < 2) return 0;
  size_t n = chain.size();
  float ox, oz;
  line_circle_centre(chain[n - 3], chain[n - 2], chain[n - 1], &ox, &oz);
  Vec o{ox, 0, oz};
  auto from_centre = [&](const LinePoint& p) { return horizontal(at(p) - o); };
  double rc = from_centre(chain[n - 1]), sc = std::fabs(chain[n - 1].speed);
  double d1 = from_centre(first), d2 = from_centre(line.points[1]);
  double a = std::clamp((15 - (sc - std::fabs(first.speed))) / 5, 0.0, 1.0);
  double b = std::clamp((5 - std::fabs(rc - d1)) * 2 / 7, 0.0, 1.0);
  double d = std::clamp((3 - std::fabs(d2 - d1)) / 2, 0.0, 1.0);
  double bd = b * d;
  return static_cast<float>(a * bd * bd * bd);
}

int chain_jump_ahead(const std::vector<LinePoint>& chain, int from, int reach) {
  int n = static_cast<int>(chain.size());
  for (int i = std::max(from, 0); i <= from + reach && i + 1 < n; ++i)
    if (chain[i].speed < 0 && chain[i + 1].speed < 0) return i;
  return -1;
}

void chain_append(std::vector<LinePoint>* chain, int look_ahead, const RacingLine& line,
                  const float frame[3], const float forward[3]) {
  if (line.points.empty()) return;
  std::vector<LinePoint>& c = *chain;
  if (c.empty()) c.assign(5, line.points[0]);
  int j0 = static_cast<int>(c.size());
  int a = std::max(j0 - 5, look_ahead);
  c.insert(c.end(), line.points.begin(), line.points.end());
  // A jump is flown as recorded: bending its take-off would miss the landing.
  if (a >= j0 || a < 0 || c[a].speed < 0 || c[j0].speed < 0) return;
  int size = static_cast<int>(c.size());
  double n = j0 - a;
  Vec s, t0;
  if (a == 0) {
    s = at(frame);
    t0 = at(forward) * (7.5 * n);
  } else {
    s = at(c[a]);
    t0 = (at(c[a]) - at(c[a - 1])) * n;
  }
  Vec e = at(c[j0]);
  Vec t1 = j0 + 1 < size ? (at(c[j0 + 1]) - e) * n : Vec{0, 0, 0};
  Vec k2 = (e - s) * 3 - t0 * 2 - t1;
  Vec k3 = (s - e) * 2 + t0 + t1;
  float speed_a = c[a].speed, speed_e = c[j0].speed, roll_a = c[a].roll, roll_e = c[j0].roll;
  for (int i = a + 1; i < j0; ++i) {
    double u = (i - a) / n;
    Vec p = s + t0 * u + k2 * (u * u) + k3 * (u * u * u);
    LinePoint& q = c[i];
    q.x = static_cast<float>(p.x);
    q.y = static_cast<float>(p.y);
    q.z = static_cast<float>(p.z);
    q.speed = std::min(q.speed, static_cast<float>(speed_a + (speed_e - speed_a) * u));
    q.roll = static_cast<float>(roll_a + (roll_e - roll_a) * u);
  }
}

void robot_launch(Bike* bike, float s) {
  float e = std::max(4 * s, 0.0f);
  if (e >= 0.75f) {
    set_auto_shift(bike, 1);
  } else {
    set_auto_shift(bike, 0);
    bike->gear = bike->model.gear_ratios[1] > 0 ? 1 : 0;
  }
  set_throttle(bike, 1);
  set_dab(bike, 1 - std::min(e, 1.0f));
  set_clutch(bike, std::min(e, 1.0f));
  set_front_brake(bike, 0);
  set_rear_brake(bike, 0);
  set_steer(bike, 0);
}

void speed_control(Bike* bike, float v, float target) {
  dBodyID frame = bike->bodies[kFrame];
  if (bike->rear_contact.depth <= 0) {
    set_front_brake(bike, 0);
    set_rear_brake(bike, 0);
    const dReal* wa = dBodyGetAngularVel(frame);
    dVector3 w;
    dBodyVectorFromWorld(frame, wa[0], wa[1], wa[2], w);
    double wx = w[0];
    double rear = dBodyGetPosition(bike->bodies[kRearWheel])[1];
    double front = dBodyGetPosition(bike->bodies[kFrontWheel])[1];
    if ((rear <= front || wx >= 0) && wx >= -kPiF / 4) {
      set_throttle(bike, 0);
      // Braking the spinning rear wheel brings the nose down.
      if (rear + 1 < front && wx >= -kPiF / 8) {
        set_clutch(bike, 0);
        set_rear_brake(bike, 1);
      } else {
        set_clutch(bike, 0.125f);
      }
    } else {
      // Nose low and falling: the wheel's spin-up lifts it.
      set_throttle(bike, 1);
      set_clutch(bike, 1);
    }
    return;
  }
  float brake = 0;
  if (v < target - 1)
    set_throttle(bike, 1);
  else if (v < target)
    set_throttle(bike, target - v);
  else {
    set_throttle(bike, 0);
    // Hard braking in a deep lean slides the wheels out from under the bike.
    float lean = std::fabs(roll_angle(bike->bodies[kFrame]));
    brake = std::clamp(v - target, 0.0f, 1.0f) * std::clamp(1 - (lean - kBrakeLean) * 1.5f, 0.25f, 1.0f);
  }
  set_front_brake(bike, brake);
  set_rear_brake(bike, brake);
  if (bike->gear > 0)
    set_clutch(bike, 1);
  else
    set_clutch(bike, std::clamp((rpm(bike) - (bike->model.downshift_rpm - 1000)) / 1000, 0.0f, 1.0f));
}

bool robot_plan(Bike* bike) {
  if (rider_state(bike).personality == 0) return false;
  bike->flags |= kStopWheelies | kStopStoppies | kFrontAntilock | kRearAntilock | kAutoShift;
  set_back_up(bike, 0);
  RobotState& rs = rider_state(bike).robot;
  const RaceState& race_now = race();
  int tick = race_now.tick;

  int n = static_cast<int>(rs.chain.size());
  if (rs.point_index >= 0 && rs.point_index < n) {
    Vec f = frame_position(bike);
    Vec p = at(rs.chain[rs.point_index]);
    double reach = rs.lost == 3 ? 30 : 60;
    double d = horizontal(p - f);
    if (d < reach) {
      bool refused = false;
      if (d > 4 && rs.point_index > 0) {
        // A line that doubles back is not skipped across: the bike goes round to it.
        Vec q = p - at(rs.chain[rs.point_index - 1]);
        Vec a = frame_forward(bike);
        refused = horizontal(q) > 1 && q.x * a.x + q.z * a.z < 0;
      }
      if (!refused) {
        ++rs.point_index;
        rs.last_advance = tick;
        if (rs.lost > 0) --rs.lost;
        if (rs.point_index >= n) {
          rs.chain.clear();
          rs.point_index = 0;
        }
      }
    }
  }

  if (rs.rides_through && !bike_near(bike, kClearReach)) rs.rides_through = false;

  if (rs.point_index >= static_cast<int>(rs.chain.size()) - kChoiceAhead && line_table_count() > 0 &&
      !bike->timing.finished)
    line_choose(bike, tick);

  if (rs.point_index >= static_cast<int>(rs.chain.size())) {
    stand(bike);
    return false;
  }
  return seconds(tick) >= seconds(race_now.start_tick) + 5 || !start_procedure(bike, tick, race_now.start_tick);
}

void robot_steer(Bike* bike) {
  if (rider_state(bike).robot.lost == 0)
    robot_follow(bike);
  else
    recover(bike, race().tick);
}

void robot_drive(Bike* bike) {
  if (robot_plan(bike)) robot_steer(bike);
}
