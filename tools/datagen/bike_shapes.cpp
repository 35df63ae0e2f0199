// Collision shapes of the bike parts and the rider: a few spheres that cover
// what would strike the ground or another bike first (engine cases, bar ends,
// fork feet, the rider's helmet and back). Centres are placed in the bike's
// design coordinates and then given relative to the origin of the body that
// carries them, as the contact code expects. Hard parts slide on dirt and push
// back firmly; the rider grips more and gives more.

#include <cmath>

#include "datagen.h"
#include "qm_writer.h"

#include "core/units.h"

namespace {

using namespace bike_geometry;

// Friction, spring (lbf/ft) and damping (lbf s/ft) of each kind of surface.
constexpr double kHardFriction = 0.5, kHardSpring = 20000, kHardDamping = 2000;
constexpr double kRiderFriction = 0.8, kRiderSpring = 10000, kRiderDamping = 1000;
// A wheel met by another part counts as a sphere with these values; its own
// shape matches them.
constexpr double kTyreFriction = 1.0, kTyreSpring = 25000, kTyreDamping = 2500;
constexpr int kTyreBalls = 12;

Vec3 mirror(const Vec3& p, double side) { return {p.x * side, p.y, p.z}; }

const Vec3 kAxis = unit(kSteering - kForkLower);
Vec3 on_axis(double t) { return kForkLower + kAxis * t; }

struct ShapeBuilder {
  Vec3 body;  // the body's design position
  double friction, spring, damping;
  std::vector<ShapeBall> balls;
  // A sphere at a design position.
  void add(const Vec3& design, double radius) {
    balls.push_back({design - body, radius, friction, spring, damping});
  }
  // A sphere on both sides of the centre line.
  void add_pair(const Vec3& design_right, double radius) {
    add(mirror(design_right, -1), radius);
    add(design_right, radius);
  }
};

ShapeBuilder hard(const Vec3& body) { return {body, kHardFriction, kHardSpring, kHardDamping, {}}; }

std::vector<ShapeBall> frame_shape() {
  ShapeBuilder s = hard(kFrame);
  s.add({0, 1.22, 3.2}, 0.32);  // engine cases, down to the skid plate
  s.add({0, 1.22, 3.75}, 0.32);
  s.add({0, 2.0, 4.2}, 0.35);
  s.add(kSteering, 0.25);
  s.add({0, 3.0, 3.0}, 0.4);  // tank
  s.add({0, 3.15, 4.3}, 0.3);  // seat
  s.add({0, 3.15, 5.2}, 0.3);
  s.add({0, 3.3, 6.3}, 0.3);  // tail of the rear fender
  s.add_pair({0.38, 2.35, 2.7}, 0.3);  // radiators and shrouds
  s.add_pair(kFrame + kPeg, 0.12);
  s.add({0.6, 2.7, 5.8}, 0.2);  // muffler
  return s.balls;
}

std::vector<ShapeBall> fork_upper_shape() {
  ShapeBuilder s = hard(kSteering);
  s.add_pair(kSteering + kGrip + Vec3{0.2, 0, 0}, 0.12);  // bar ends
  s.add({0, 3.8, 2.65}, 0.15);
  s.add(on_axis(1.55), 0.2);
  s.add_pair(on_axis(0.6) + Vec3{kForkWidth / 2, 0, 0}, 0.12);
  return s.balls;
}

std::vector<ShapeBall> fork_lower_shape() {
  ShapeBuilder s = hard(kForkLower);
  s.add_pair(on_axis(-0.85) + Vec3{kForkWidth / 2, 0, 0}, 0.14);
  s.add_pair(on_axis(0) + Vec3{kForkWidth / 2, 0, 0}, 0.14);
  double radius = kFrontRing + kFrontTyre + 0.11;
  for (double degrees : {20.0, 70.0}) {
    double angle = degrees * kPi / 180;
    s.add(kFrontWheel + Vec3{0, std::cos(angle), -std::sin(angle)} * radius, 0.12);
  }
  return s.balls;
}

std::vector<ShapeBall> swingarm_shape() {
  ShapeBuilder s = hard(kSwingarm);
  s.add_pair(kPivot + Vec3{0.36, 0, 0}, 0.12);
  s.add_pair({0.4, 1.3, 5.2}, 0.12);
  s.add_pair({0.42, 1.04, 6.12}, 0.12);
  return s.balls;
}

// In the rider body's own coordinates: helmet, shoulders, chest, back, seat.
std::vector<ShapeBall> rider_shape() {
  ShapeBuilder s = {{}, kRiderFriction, kRiderSpring, kRiderDamping, {}};
  s.add(kHeadPoint + Vec3{0, 0.42, -0.05}, 0.45);
  s.add_pair(kShoulder, 0.28);
  s.add({0, 0.35, -0.4}, 0.5);
  s.add({0, -0.1, 0.15}, 0.48);
  s.add({0, -0.5, 0.6}, 0.45);
  return s.balls;
}

// Spheres of the tyre's section around the ring, in the wheel's coordinates.
std::vector<ShapeBall> wheel_shape(double ring, double tyre) {
  ShapeBuilder s = {{}, kTyreFriction, kTyreSpring, kTyreDamping, {}};
  for (int i = 0; i < kTyreBalls; ++i) {
    double angle = 2 * kPi * i / kTyreBalls;
    s.add(Vec3{0, std::cos(angle), std::sin(angle)} * ring, tyre);
  }
  return s.balls;
}

}  // namespace

bool bike_shapes_generate(const std::string& staging) {
  return datagen_write(staging, "generic_frame.shp", shp_text(frame_shape())) &&
         datagen_write(staging, "generic_fork_upper.shp", shp_text(fork_upper_shape())) &&
         datagen_write(staging, "generic_fork_lower.shp", shp_text(fork_lower_shape())) &&
         datagen_write(staging, "generic_swingarm.shp", shp_text(swingarm_shape())) &&
         datagen_write(staging, "generic_rider.shp", shp_text(rider_shape())) &&
         datagen_write(staging, "front_wheel.shp", shp_text(wheel_shape(kFrontRing, kFrontTyre))) &&
         datagen_write(staging, "rear_wheel.shp", shp_text(wheel_shape(kRearRing, kRearTyre)));
}
