// Contacts of the bikes with the ground, with each other and with the track's
// solid objects.
//
// Every touch becomes one ODE contact joint in the step's contact group; no ODE
// collision detection is used. Wheels are tori and meet the height field's
// triangles through the geometry of bike/collide; the other parts are sets of
// spheres (collision shapes) whose world positions are written into each bike's
// own copies. The ground search visits only the grid cells under a body's
// bounding square and only the triangles whose boxes meet the body's, so its cost
// stays with the handful of cells a wheel stands on. Units: feet, slugs, seconds,
// pounds-force; contact softness is kp (lbf/ft) and kd (lbf s/ft) turned into
// ODE's ERP and CFM for the 1/128 s step.

#include "bike/contact.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bike/collide.h"
#include "bike/rider.h"
#include "core/units.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int kSurfaceMode = dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;
static_assert(kSurfaceMode == 0x3018);
constexpr double kMinSlide2 = 1.0 / 1024;     // (ft/s)^2: slower than this, friction follows the axle
constexpr double kPartSpring = 2500, kPartDamping = 250;  // body parts on the ground
constexpr float kWheelFriction = 1.0f, kWheelSpring = 25000, kWheelDamping = 2500;  // a wheel met by a shape
constexpr double kPairForceLimit = 1000;      // lbf: the push between bikes not simulated together
constexpr double kCrashGroundSpeed = 5;       // ft/s: a rider on the ground faster than this crashes
constexpr double kCrashObjectSpeed = 20;      // ft/s: a rider hitting an object faster than this crashes
constexpr double kBumpSpeed = 5;              // ft/s: a slower bike takes no bump
constexpr float kBumpBoth = 192, kBumpOne = 256;
constexpr double kObjectReach = 6;            // ft about the frame searched for objects
constexpr int kCellLimit = 1 << 28;           // keeps cell numbers of wild positions convertible

// The parts that carry collision shapes: index into the bike's shapes, body, part bit.
struct ShapePart {
  int shape;
  int body;
  int bit;
};
constexpr ShapePart kShapeParts[] = {{0, kFrame, kPartFrame},
                                     {1, kSteering, kPartSteering},
                                     {2, kForkLower, kPartForkLower},
                                     {3, kSwingarm, kPartSwingarm},
                                     {4, kRider, kPartRider}};
constexpr int kShapePartCount = 5;
constexpr int kWheelBits[2] = {kPartFrontWheel, kPartRearWheel};

struct ContactState {
  bool ground_touch[kMaxSlots][2] = {};  // per slot and wheel: touched in the last ground pass
};

// Scratch of one object pass; each thread has its own, as bikes' passes run at once.
struct ObjectScratch {
  std::vector<int> cells;              // statue grid cells near a bike
  std::vector<uint32_t> statue_visit;  // per statue: the object pass that last met it
  uint32_t visit_serial = 0;
  Shape statue_world;                  // a statue's spheres at their world positions
};

ContactState state;
thread_local ObjectScratch scratch;

Vec3 vec(const dReal* v) { return {v[0], v[1], v[2]}; }
Vec3 vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
void store(Vec3 v, float out[3]) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}
void store(Vec3 v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

WheelContact* wheel_contact(Bike* bike, int wheel) {
  return wheel == 0 ? &bike->front_contact : &bike->rear_contact;
}

float ground_height(const Terrain& t, int i, int j) {
  int last = t.vertices_per_side - 1;
  i = std::clamp(i, 0, last);
  j = std::clamp(j, 0, last);
  return t.heights[i + static_cast<size_t>(j) * t.vertices_per_side];
}

int cell_index(double value) {
  return static_cast<int>(std::clamp(value, static_cast<double>(-kCellLimit), static_cast<double>(kCellLimit)));
}

struct Box {
  Vec3 lo, hi;
};

// Whether a triangle can touch a body inside the box. Only triangles wholly
// beside or wholly below the box are ruled out: one above it may still bury
// the body.
bool box_meets(const GroundTriangle& g, const Box& box) {
  const Vec3* v = g.v;
  if (std::max({v[0].x, v[1].x, v[2].x}) < box.lo.x || std::min({v[0].x, v[1].x, v[2].x}) > box.hi.x)
    return false;
  if (std::max({v[0].z, v[1].z, v[2].z}) < box.lo.z || std::min({v[0].z, v[1].z, v[2].z}) > box.hi.z)
    return false;
  return std::max({v[0].y, v[1].y, v[2].y}) >= box.lo.y;
}

// The deepest touch over the cells under the square x0..x1, z0..z1, with the
// normal made to point up; depth 0 when nothing touched.
template <class TouchOf>
Touch ground_deepest(const Terrain& t, double x0, double z0, double x1, double z1, const Box& box,
                     TouchOf touch_of) {
  Touch best;
  if (t.heights.empty() || !(t.spacing > 0)) return best;
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(z0) || !std::isfinite(z1)) return best;
  double s = t.spacing;
  int i0 = cell_index(std::floor(x0 / s)), i1 = cell_index(std::ceil(x1 / s));
  int j0 = cell_index(std::floor(z0 / s)), j1 = cell_index(std::ceil(z1 / s));
  GroundTriangle cell[2];
  for (int j = j0; j < j1; ++j) {
    for (int i = i0; i < i1; ++i) {
      terrain_cell_triangles(t, i, j, cell);
      for (const GroundTriangle& g : cell) {
        if (!box_meets(g, box)) continue;
        Touch touch = touch_of(g);
        if (touch.depth > best.depth) best = touch;
      }
    }
  }
  if (best.depth > 0) best.normal = normal_upward(best.normal);
  return best;
}

Torus wheel_torus(const WheelContact& contact) {
  dVector3 a;
  dBodyVectorToWorld(contact.body, contact.axle[0], contact.axle[1], contact.axle[2], a);
  Vec3 axle = vec(a);
  double l = length(axle);
  axle = l > 0 ? axle * (1 / l) : Vec3{1, 0, 0};
  return {vec(dBodyGetPosition(contact.body)), axle, contact.ring_radius, contact.tyre_radius};
}

Touch torus_ground_touch(const Terrain& t, const Torus& torus) {
  double reach = torus.ring_radius + torus.tyre_radius;
  const Vec3& p = torus.centre;
  const Vec3& a = torus.axle;
  auto half = [&](double along) {
    return torus.ring_radius * std::sqrt(std::max(0.0, 1 - along * along)) + torus.tyre_radius;
  };
  Vec3 extent{half(a.x), half(a.y), half(a.z)};
  Box box{p - extent, p + extent};
  return ground_deepest(t, p.x - reach, p.z - reach, p.x + reach, p.z + reach, box,
                        [&](const GroundTriangle& g) { return torus_triangle(torus, g); });
}

Touch sphere_ground_touch(const Terrain& t, Vec3 centre, double radius) {
  Vec3 extent{radius, radius, radius};
  Box box{centre - extent, centre + extent};
  return ground_deepest(t, centre.x - radius, centre.z - radius, centre.x + radius, centre.z + radius,
                        box, [&](const GroundTriangle& g) { return sphere_triangle(centre, radius, g); });
}

// One contact joint in the step's group, attached to (first, second); the
// joint's forces go to `feedback` when given.
void contact_joint(dBodyID first, dBodyID second, Vec3 position, Vec3 normal, double depth, double mu,
                   double kp, double kd, const Vec3* fdir1, dJointFeedback* feedback = nullptr) {
  double give = kStep * kp + kd;
  if (!(give > 0) || (!first && !second)) return;
  dContact c{};
  c.surface.mode = kSurfaceMode | (fdir1 ? dContactFDir1 : 0);
  c.surface.mu = mu;
  c.surface.soft_erp = kStep * kp / give;
  c.surface.soft_cfm = 1 / give;
  store(position, c.geom.pos);
  store(normal, c.geom.normal);
  c.geom.depth = depth;
  if (fdir1) store(*fdir1, c.fdir1);
  step_contact(c, first, second, feedback);
}

// The bike's copy of one of its shapes, made afresh if the shared shape changed.
Shape* part_shape(Bike* bike, int index) {
  const Shape* shared = bike->assets.shapes[index];
  if (!shared) return nullptr;
  Shape& copy = bike->shape_copies[index];
  if (copy.source != shared || copy.spheres.size() != shared->spheres.size()) copy = shape_copy(*shared);
  return &copy;
}

double distance2(const dReal* a, const dReal* b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

bool within(const dReal* a, const dReal* b, double reach) { return distance2(a, b) <= reach * reach; }

// Every sphere of one placed shape against every sphere of another.
bool placed_pair_contacts(const Shape& a, dBodyID body_a, const Shape& b, dBodyID body_b, bool as_force) {
  bool any = false;
  for (const ShapeSphere& sa : a.spheres)
    for (const ShapeSphere& sb : b.spheres) any |= sphere_pair_contact(sa, body_a, sb, body_b, as_force, nullptr);
  return any;
}

// A wheel as one sphere: the tyre section at its centre-circle point nearest `toward`.
ShapeSphere wheel_sphere(const Torus& torus, Vec3 toward) {
  Vec3 c = ring_point_nearest(torus, toward);
  ShapeSphere s;
  s.centre = {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
  s.radius = static_cast<float>(torus.tyre_radius);
  s.friction = kWheelFriction;
  s.spring = kWheelSpring;
  s.damping = kWheelDamping;
  return s;
}

// A placed shape against a wheel; the deepest touch, its normal into the wheel, goes to `deepest`.
bool shape_wheel_contacts(const Shape& shape, dBodyID body, const WheelContact& wheel, bool as_force,
                          PairTouch* deepest) {
  Torus torus = wheel_torus(wheel);
  bool any = false;
  for (const ShapeSphere& s : shape.spheres) {
    PairTouch touch;
    if (!sphere_pair_contact(s, body, wheel_sphere(torus, vec(s.centre)), wheel.body, as_force, &touch))
      continue;
    any = true;
    if (touch.depth > deepest->depth) *deepest = touch;
  }
  return any;
}

// Two wheels: each one sphere, the first placed toward the other's hub.
bool wheel_wheel_contact(const WheelContact& a, const WheelContact& b, bool as_force, PairTouch* deepest_a,
                         PairTouch* deepest_b) {
  Torus ta = wheel_torus(a), tb = wheel_torus(b);
  ShapeSphere sa = wheel_sphere(ta, tb.centre);
  ShapeSphere sb = wheel_sphere(tb, vec(sa.centre));
  PairTouch touch;
  if (!sphere_pair_contact(sa, a.body, sb, b.body, as_force, &touch)) return false;
  if (touch.depth > deepest_b->depth) *deepest_b = touch;
  if (touch.depth > deepest_a->depth) {
    *deepest_a = touch;
    for (double& n : deepest_a->normal) n = -n;
  }
  return true;
}

// A wheel with no ground touch this step takes the deepest touch of another
// body, so the engine and brakes see it supported.
void wheel_borrow(Bike* bike, int wheel, const PairTouch& touch) {
  if (!(touch.depth > 0)) return;
  int slot = bike->slot;
  if (slot >= 0 && slot < kMaxSlots && state.ground_touch[slot][wheel]) return;
  WheelContact* c = wheel_contact(bike, wheel);
  if (touch.depth <= c->depth) return;
  for (int k = 0; k < 3; ++k) {
    c->point[k] = static_cast<float>(touch.point[k]);
    c->normal[k] = static_cast<float>(touch.normal[k]);
  }
  c->depth = static_cast<float>(touch.depth);
  dVector3 v;
  dBodyGetPointVel(c->body, touch.point[0], touch.point[1], touch.point[2], v);
  store(vec(v), c->point_velocity);
}

// One bike's parts during a pair test; its shapes go to world once, on first need.
struct BikeParts {
  explicit BikeParts(Bike* b) : bike(b) {
    for (int k = 0; k < kShapePartCount; ++k) shapes[k] = part_shape(b, kShapeParts[k].shape);
  }
  dBodyID body(int k) const { return bike->bodies[kShapeParts[k].body]; }
  const dReal* origin(int k) const { return dBodyGetPosition(body(k)); }
  const Shape& placed(int k) {
    if (!is_placed[k]) {
      shape_place(shapes[k], body_pose(body(k)));
      is_placed[k] = true;
    }
    return *shapes[k];
  }
  const WheelContact& wheel(int w) const { return *wheel_contact(bike, w); }
  double wheel_reach(int w) const { return wheel(w).ring_radius + wheel(w).tyre_radius; }
  const dReal* wheel_origin(int w) const { return dBodyGetPosition(wheel(w).body); }

  Bike* bike;
  Shape* shapes[kShapePartCount] = {};
  bool is_placed[kShapePartCount] = {};
  PairTouch wheel_touch[2] = {};  // deepest touch of each wheel, normal into the wheel
};

void bump(Bike* bike, float value) {
  if (frame_speed(bike) >= kBumpSpeed) bike->bump_timer = std::max(bike->bump_timer, value);
}

}  // namespace

double bike_reach(Bike* bike) {
  const dReal* frame = dBodyGetPosition(bike->bodies[kFrame]);
  double far2 = 0;
  for (int k = 1; k < kBodyCount; ++k) far2 = std::max(far2, distance2(dBodyGetPosition(bike->bodies[k]), frame));
  double bound = 0;
  for (int w = 0; w < 2; ++w) {
    const WheelContact* c = wheel_contact(bike, w);
    bound = std::max(bound, static_cast<double>(c->ring_radius + c->tyre_radius));
  }
  for (const ShapePart& part : kShapeParts)
    if (const Shape* shape = bike->assets.shapes[part.shape]) bound = std::max(bound, static_cast<double>(shape->bound));
  return std::sqrt(far2) + bound;
}

void terrain_cell_triangles(const Terrain& t, int i, int j, GroundTriangle triangles[2]) {
  double s = t.spacing;
  auto corner = [&](int a, int b) { return Vec3{a * s, ground_height(t, a, b), b * s}; };
  Vec3 c00 = corner(i, j), c10 = corner(i + 1, j), c01 = corner(i, j + 1), c11 = corner(i + 1, j + 1);
  // The diagonal flips with the cell's parity, as in the height queries.
  if ((i + j) & 1) {
    triangles[0] = {{c00, c01, c10}};
    triangles[1] = {{c11, c10, c01}};
  } else {
    triangles[0] = {{c00, c11, c10}};
    triangles[1] = {{c00, c01, c11}};
  }
}

ContactSoftness wheel_softness(float depth, float tyre_radius) {
  double k = tyre_radius > 0 ? std::min(static_cast<double>(depth) / tyre_radius, 1.0) : 1.0;
  double k3 = k * k * k;
  return {k, 24000 * k3 + 1000, 2300 * k3 + 200};
}

float arcade_grip(float roll) {
  double lean = std::clamp(4 * std::abs(static_cast<double>(roll)) / kPi, 0.0, 1.0);
  return static_cast<float>(1 - 0.375 * lean);
}

bool wheel_find_contact(const Terrain& terrain, WheelContact* contact) {
  Touch touch = torus_ground_touch(terrain, wheel_torus(*contact));
  if (!(touch.depth > 0)) {
    contact->depth = 0;
    return false;
  }
  store(touch.point, contact->point);
  store(touch.normal, contact->normal);
  contact->depth = static_cast<float>(touch.depth);
  return true;
}

bool sphere_find_contact(const Terrain& terrain, const float centre[3], float radius, float point[3],
                         float normal[3], float* depth) {
  Touch touch = sphere_ground_touch(terrain, Vec3{centre[0], centre[1], centre[2]}, radius);
  if (!(touch.depth > 0)) return false;
  store(touch.point, point);
  store(touch.normal, normal);
  *depth = static_cast<float>(touch.depth);
  return true;
}

bool wheel_ground_contact(const Terrain& terrain, WheelContact* contact, float grip) {
  if (!wheel_find_contact(terrain, contact)) {
    contact->contact_feedback = dJointFeedback{};
    return false;
  }
  dBodyID body = contact->body;
  const float* p = contact->point;
  dVector3 pv;
  dBodyGetPointVel(body, p[0], p[1], p[2], pv);
  store(vec(pv), contact->point_velocity);
  const SurfaceTile& surface = terrain.tiles[terrain_tile_at(terrain, p[0], p[2])];
  Vec3 velocity = vec(pv);
  double mu = surface_friction(surface, static_cast<float>(length(velocity))) * grip;
  ContactSoftness soft = wheel_softness(contact->depth, contact->tyre_radius);

  // Friction's first direction runs across the sliding; at a stand, along the axle's trace.
  Vec3 n{contact->normal[0], contact->normal[1], contact->normal[2]};
  Vec3 f = cross(n, velocity);
  if (length2(f) < kMinSlide2) {
    dVector3 axle;
    dBodyVectorToWorld(body, 1, 0, 0, axle);
    f = cross(n, vec(axle));
  }
  double f_length = length(f);
  Vec3 fdir = f_length > 0 ? f * (1 / f_length) : f;
  contact_joint(body, nullptr, Vec3{p[0], p[1], p[2]}, n, contact->depth, mu, soft.kp, soft.kd,
                f_length > 0 ? &fdir : nullptr, &contact->contact_feedback);

  // Rolling resistance acts along the ground, full strength from 1 ft/s up.
  Vec3 v = vec(dBodyGetLinearVel(body));
  Vec3 along = v - n * dot(v, n);
  double speed = length(along);
  RollResistPoint resist = surface_roll_resist(surface, static_cast<float>(speed));
  if (speed > 1) along = along * (1 / speed);
  double force = resist.low + (resist.high - resist.low) * soft.k;
  dBodyAddForce(body, -force * along.x, -force * along.y, -force * along.z);
  return true;
}

ShapePose body_pose(dBodyID body) {
  ShapePose pose;
  const dReal* p = dBodyGetPosition(body);
  const dReal* r = dBodyGetRotation(body);  // 3 rows of 4
  for (int k = 0; k < 3; ++k) pose.position[k] = p[k];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) pose.rotation[row * 3 + col] = r[row * 4 + col];
  return pose;
}

void shape_place(Shape* copy, const ShapePose& pose) {
  const Shape& source = copy->source ? *copy->source : *copy;
  size_t count = std::min(copy->spheres.size(), source.spheres.size());
  const double* m = pose.rotation;
  for (size_t k = 0; k < count; ++k) {
    const auto& c = source.spheres[k].centre;
    auto& w = copy->spheres[k].centre;
    for (int row = 0; row < 3; ++row)
      w[row] = static_cast<float>(m[row * 3] * c[0] + m[row * 3 + 1] * c[1] + m[row * 3 + 2] * c[2] +
                                  pose.position[row]);
  }
}

bool shape_ground_contacts(Shape* copy, dBodyID body, const ShapePose& pose, const Terrain& terrain) {
  shape_place(copy, pose);
  bool any = false;
  for (const ShapeSphere& s : copy->spheres) {
    Touch touch = sphere_ground_touch(terrain, vec(s.centre), s.radius);
    if (!(touch.depth > 0)) continue;
    contact_joint(body, nullptr, touch.point, touch.normal, touch.depth, s.friction, kPartSpring,
                  kPartDamping, nullptr);
    any = true;
  }
  return any;
}

bool bike_ground_contacts(Bike* bike) {
  const Terrain& ground = terrain();
  float grip = bike->flags & kArcade ? arcade_grip(roll_angle(bike->bodies[kFrame])) : 1.0f;
  bool front = wheel_ground_contact(ground, &bike->front_contact, grip);
  bool rear = wheel_ground_contact(ground, &bike->rear_contact, grip);
  if (bike->slot >= 0 && bike->slot < kMaxSlots) {
    state.ground_touch[bike->slot][0] = front;
    state.ground_touch[bike->slot][1] = rear;
  }

  int struck = 0;
  for (const ShapePart& part : kShapeParts) {
    Shape* shape = part_shape(bike, part.shape);
    if (!shape) continue;
    dBodyID body = bike->bodies[part.body];
    if (shape_ground_contacts(shape, body, body_pose(body), ground)) struck |= part.bit;
  }
  if (struck & (kPartFrame | kPartSteering | kPartForkLower | kPartSwingarm)) bike->mishap = 1;
  if (struck & kPartRider) {
    dBodyID rider = bike->bodies[kRider];
    const dReal* r = dBodyGetRotation(rider);
    const dReal* v = dBodyGetLinearVel(rider);
    double speed2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // The rider's up axis below the horizon: down on the ground, not sitting.
    if (r[5] < 0 && speed2 > kCrashGroundSpeed * kCrashGroundSpeed && !bike_crashed(bike) &&
        bike->bump_timer >= 0)
      crash_start(bike, kCrashRiderDown);
  }
  return front || rear || struck != 0;
}

bool sphere_pair_contact(const ShapeSphere& a, dBodyID body_a, const ShapeSphere& b, dBodyID body_b,
                         bool as_force, PairTouch* record) {
  Vec3 ca = vec(a.centre);
  Vec3 d = vec(b.centre) - ca;
  double reach = static_cast<double>(a.radius) + b.radius;
  double d2 = length2(d);
  if (d2 >= reach * reach) return false;
  double distance = std::sqrt(d2);
  double depth = reach - distance;
  Vec3 n = distance > 0 ? d * (1 / distance) : Vec3{0, 1, 0};
  Vec3 position = ca + n * (a.radius - depth / 2);
  double kp = std::min(a.spring, b.spring), kd = std::min(a.damping, b.damping);
  if (!as_force) {
    contact_joint(body_b, body_a, position, n, depth, std::min(a.friction, b.friction), kp, kd, nullptr);
  } else {
    Vec3 va = body_a ? vec(dBodyGetLinearVel(body_a)) : Vec3{};
    Vec3 vb = body_b ? vec(dBodyGetLinearVel(body_b)) : Vec3{};
    double push = std::clamp((dot(va, n) - dot(vb, n)) * kd + depth * kp, -kPairForceLimit, kPairForceLimit);
    Vec3 f = n * push;
    if (body_b && dBodyIsEnabled(body_b)) dBodyAddForceAtPos(body_b, f.x, f.y, f.z, position.x, position.y, position.z);
    if (body_a && dBodyIsEnabled(body_a))
      dBodyAddForceAtPos(body_a, -f.x, -f.y, -f.z, position.x, position.y, position.z);
  }
  if (record) {
    store(position, record->point);
    Vec3 v{};
    if (body_a) {
      dVector3 pv;
      dBodyGetPointVel(body_a, position.x, position.y, position.z, pv);
      v = vec(pv);
    }
    store(v, record->velocity);
    store(n, record->normal);
    record->depth = depth;
  }
  return true;
}

bool shape_pair_contacts(Shape* a, dBodyID body_a, const ShapePose& pose_a, Shape* b, dBodyID body_b,
                         const ShapePose& pose_b, bool as_force) {
  double reach = static_cast<double>(a->bound) + b->bound;
  if (!within(pose_a.position, pose_b.position, reach)) return false;
  shape_place(a, pose_a);
  shape_place(b, pose_b);
  return placed_pair_contacts(*a, body_a, *b, body_b, as_force);
}

int bike_bike_contacts(Bike* a, Bike* b, bool as_force, int tick) {
  return bike_bike_contacts(a, b, as_force, tick, bike_reach(a) + bike_reach(b));
}

int bike_bike_contacts(Bike* a, Bike* b, bool as_force, int tick, double reach) {
  if (a == b) return 0;
  if (!within(dBodyGetPosition(a->bodies[kFrame]), dBodyGetPosition(b->bodies[kFrame]), reach)) return 0;
  BikeParts pa(a), pb(b);
  int bits_a = 0, bits_b = 0;

  for (int i = 0; i < kShapePartCount; ++i) {
    if (!pa.shapes[i]) continue;
    for (int j = 0; j < kShapePartCount; ++j) {
      if (!pb.shapes[j] || !within(pa.origin(i), pb.origin(j), pa.shapes[i]->bound + pb.shapes[j]->bound))
        continue;
      if (placed_pair_contacts(pa.placed(i), pa.body(i), pb.placed(j), pb.body(j), as_force)) {
        bits_a |= kShapeParts[i].bit;
        bits_b |= kShapeParts[j].bit;
      }
    }
    for (int w = 0; w < 2; ++w) {
      if (!within(pa.origin(i), pb.wheel_origin(w), pa.shapes[i]->bound + pb.wheel_reach(w))) continue;
      if (shape_wheel_contacts(pa.placed(i), pa.body(i), pb.wheel(w), as_force, &pb.wheel_touch[w])) {
        bits_a |= kShapeParts[i].bit;
        bits_b |= kWheelBits[w];
      }
    }
  }
  for (int w = 0; w < 2; ++w) {
    for (int j = 0; j < kShapePartCount; ++j) {
      if (!pb.shapes[j] || !within(pb.origin(j), pa.wheel_origin(w), pb.shapes[j]->bound + pa.wheel_reach(w)))
        continue;
      if (shape_wheel_contacts(pb.placed(j), pb.body(j), pa.wheel(w), as_force, &pa.wheel_touch[w])) {
        bits_a |= kWheelBits[w];
        bits_b |= kShapeParts[j].bit;
      }
    }
    for (int v = 0; v < 2; ++v) {
      if (!within(pa.wheel_origin(w), pb.wheel_origin(v), pa.wheel_reach(w) + pb.wheel_reach(v))) continue;
      if (wheel_wheel_contact(pa.wheel(w), pb.wheel(v), as_force, &pa.wheel_touch[w], &pb.wheel_touch[v])) {
        bits_a |= kWheelBits[w];
        bits_b |= kWheelBits[v];
      }
    }
  }

  for (int w = 0; w < 2; ++w) {
    wheel_borrow(a, w, pa.wheel_touch[w]);
    if (!as_force) wheel_borrow(b, w, pb.wheel_touch[w]);
  }
  if (bits_a && bits_b) {
    if (bits_a & bits_b) {
      bump(a, kBumpBoth);
      bump(b, kBumpBoth);
    } else if (bits_b & (kPartFrontWheel | kPartForkLower)) {
      bump(b, kBumpOne);
    } else {
      bump(a, kBumpOne);
    }
    a->last_bumped = b->last_bumped = tick;
  }
  return bits_b;
}

int statue_bike_contacts(const Statue& statue, Bike* bike) {
  if (!statue.shape) return 0;
  ShapePose pose;
  pose.position[0] = statue.x;
  pose.position[1] = statue.y;
  pose.position[2] = statue.z;
  for (int k = 0; k < 9; ++k) pose.rotation[k] = statue.orientation[k];
  double bound = statue.shape->bound;
  Shape& placed = scratch.statue_world;
  bool is_placed = false;
  auto statue_placed = [&]() -> const Shape& {
    if (!is_placed) {
      placed.spheres = statue.shape->spheres;  // reuses the room of earlier statues
      placed.source = statue.shape;
      shape_place(&placed, pose);
      is_placed = true;
    }
    return placed;
  };

  BikeParts parts(bike);
  int bits = 0;
  for (int k = 0; k < kShapePartCount; ++k) {
    if (!parts.shapes[k] || !within(pose.position, parts.origin(k), bound + parts.shapes[k]->bound)) continue;
    if (placed_pair_contacts(statue_placed(), nullptr, parts.placed(k), parts.body(k), false))
      bits |= kShapeParts[k].bit;
  }
  for (int w = 0; w < 2; ++w) {
    if (!within(pose.position, parts.wheel_origin(w), bound + parts.wheel_reach(w))) continue;
    if (shape_wheel_contacts(statue_placed(), nullptr, parts.wheel(w), false, &parts.wheel_touch[w]))
      bits |= kWheelBits[w];
    wheel_borrow(bike, w, parts.wheel_touch[w]);
  }
  return bits;
}

void bike_object_contacts(Bike* bike) {
  const TrackState& t = track();
  if (t.statues.empty()) return;
  const dReal* frame = dBodyGetPosition(bike->bodies[kFrame]);
  statue_grid_cells(static_cast<float>(frame[0] - kObjectReach), static_cast<float>(frame[2] - kObjectReach),
                    static_cast<float>(frame[0] + kObjectReach), static_cast<float>(frame[2] + kObjectReach),
                    &scratch.cells);
  // A statue kept in several cells is met once.
  if (scratch.statue_visit.size() < t.statues.size()) scratch.statue_visit.resize(t.statues.size(), 0);
  uint32_t serial = ++scratch.visit_serial;
  for (int cell : scratch.cells) {
    for (int index : t.statue_grid[cell]) {
      if (scratch.statue_visit[index] == serial) continue;
      scratch.statue_visit[index] = serial;
      int bits = statue_bike_contacts(t.statues[index], bike);
      if (!(bits & kPartRider) || bike_crashed(bike) || bike->bump_timer < 0) continue;
      const dReal* v = dBodyGetLinearVel(bike->bodies[kRider]);
      if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > kCrashObjectSpeed * kCrashObjectSpeed)
        crash_start(bike, kCrashObject);
    }
  }
}

void bikes_world_contacts(Bike* const* bikes, int count) {
  bikes_share(bikes, count, [](Bike* bike) {
    bike_ground_contacts(bike);
    bike_object_contacts(bike);
  });
}

void joint_force_balance(Bike* bike) {
  dBodyID frame = bike->bodies[kFrame];
  Vec3 origin = vec(dBodyGetPosition(frame));
  Vec3 force, moment;
  for (int k = 0; k < kJointCount; ++k) {
    dJointID joint = bike->joints[k];
    if (!joint) break;
    dBodyID first = dJointGetBody(joint, 0), second = dJointGetBody(joint, 1);
    if (!first || !second) break;
    const dJointFeedback& fb = bike->feedback[k];
    Vec3 f1 = vec(fb.f1), f2 = vec(fb.f2);
    force = force + f1 + f2;
    moment = moment + vec(fb.t1) + vec(fb.t2) + cross(vec(dBodyGetPosition(first)) - origin, f1) +
             cross(vec(dBodyGetPosition(second)) - origin, f2);
  }
  dBodyAddForce(frame, -force.x, -force.y, -force.z);
  dBodyAddTorque(frame, -moment.x, -moment.y, -moment.z);
}

void contacts_reset() {
  state = ContactState{};
  scratch = ObjectScratch{};
}
