// Contact geometry: wheels (tori) and spheres against ground triangles, and the
// rule that keeps contact normals from pointing down.
#include "bike/collide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kExact = 1e-12;
const double kRoot2 = std::sqrt(2.0);

// A wide level triangle at height h, its corners counter-clockwise from above.
GroundTriangle level(double h) { return {{{-100, h, -100}, {-100, h, 300}, {300, h, -100}}}; }

// The half plane z <= 0 at height 0 (as far as a wheel can tell): its edge 0
// runs along x at z = 0, its outside toward +z.
GroundTriangle edge_along_x() { return {{{-10, 0, 0}, {10, 0, 0}, {-10, 0, -20}}}; }

// A standing wheel rolling along z: ring 0.75, tyre 0.25.
Torus standing(double x, double y, double z) { return {{x, y, z}, {1, 0, 0}, 0.75, 0.25}; }

void expect_vec(Vec3 got, Vec3 want, double tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The least distance from the centre circle to a segment, by dense sampling.
double sampled_edge_distance(const Torus& torus, Vec3 a, Vec3 b) {
  double best = 1e300;
  for (int k = 0; k <= 200000; ++k) best = std::min(best, ring_distance(torus, a + (b - a) * (k / 200000.0)));
  return best;
}

// Over level ground each case has an exact answer: the tyre above, the ring
// through the surface, the whole ring buried, and a wheel just resting.
TEST(TorusTriangle, LevelGroundDepths) {
  const struct {
    const char* label;
    double hub_height;
    double depth;    // 0: no touch
    double point_y;  // of the deepest tyre point
    Vec3 normal;
  } cases[] = {
      {"resting, no penetration", 1.0, 0, 0, {0, 1, 0}},
      {"hovering", 1.5, 0, 0, {0, 1, 0}},
      {"tyre pressed in", 0.875, 0.125, -0.125, {0, 1, 0}},
      {"ring cuts the surface", 0.5, 0.5, -0.5, {0, 1, 0}},
      {"ring just under", 0.75, 0.25, -0.25, {0, 1, 0}},
      {"whole ring buried", -1.0, 1.5, -1.75, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    Touch touch = torus_triangle(standing(2, c.hub_height, 3), level(0));
    if (c.depth == 0) {
      EXPECT_LE(touch.depth, 0) << c.label;
      continue;
    }
    EXPECT_NEAR(touch.depth, c.depth, kExact) << c.label;
    expect_vec(touch.normal, c.normal, kExact, c.label);
    expect_vec(touch.point, {2, c.point_y, 3}, kExact, c.label);
  }
}

// A wheel leaning 30 degrees reaches down by R cos 30 only; a wheel on a slope
// touches along the slope's normal.
TEST(TorusTriangle, LeanAndSlope) {
  double lean = M_PI / 6;
  Torus leaning{{0, 0.75 * std::cos(lean) + 0.25 - 0.0625, 0}, {std::cos(lean), std::sin(lean), 0}, 0.75, 0.25};
  Touch touch = torus_triangle(leaning, level(0));
  EXPECT_NEAR(touch.depth, 0.0625, kExact);
  expect_vec(touch.normal, {0, 1, 0}, kExact, "lean normal");
  expect_vec(touch.point, {0.75 * std::sin(lean), -0.0625, 0}, kExact, "lean point");

  // The plane y = x / 2, and a wheel turning in the x-y plane above it.
  GroundTriangle slope{{{-100, -50, -100}, {-100, -50, 100}, {100, 50, 0}}};
  Vec3 up = Vec3{-0.5, 1, 0} * (1 / std::sqrt(1.25));
  Vec3 hub = Vec3{1, 0.5, 0} + up * 0.9;  // 0.1 deeper than resting
  Touch on_slope = torus_triangle({hub, {0, 0, 1}, 0.75, 0.25}, slope);
  EXPECT_NEAR(on_slope.depth, 0.1, kExact);
  expect_vec(on_slope.normal, up, kExact, "slope normal");
  expect_vec(on_slope.point, Vec3{1, 0.5, 0} - up * 0.1, kExact, "slope point");
}

// The ring cuts the plane beyond the triangle's edge, and the edge runs through
// the wheel: nearly the full tyre radius, pushing up and off the edge.
TEST(TorusTriangle, EdgeThroughTheWheel) {
  Torus torus = standing(0, 0.5, 0.3);
  Touch touch = torus_triangle(torus, edge_along_x());
  EXPECT_NEAR(touch.depth, 0.25 - std::ldexp(1.0, -20), kExact);
  // (edge) x ((Y - p) x axle turned up) with Y = (0, 0, 0).
  Vec3 normal = Vec3{0, 10, 6} * (1 / std::sqrt(136.0));
  expect_vec(touch.normal, normal, kExact, "normal");
  Vec3 ring = Vec3{0, 0.5, 0.3} + Vec3{0, -0.5, -0.3} * (0.75 / std::sqrt(0.34));
  expect_vec(touch.point, ring - normal * 0.25, kExact, "point");
}

// Edges that pass just under the tyre, along the axle, in the wheel's plane and
// askew, give the circle's distance from them (the Newton solution, checked by
// sampling), with the normal from the edge toward the circle. Edges square to
// the axle make a double root of the quartic, which four Newton steps only
// approach, so those depths may come out a few thousandths of a foot short.
TEST(TorusTriangle, EdgeTouches) {
  const struct {
    const char* label;
    Torus torus;
    GroundTriangle triangle;
    double tolerance;
  } cases[] = {
      {"edge along the axle", standing(0, 0.95, 0.1), edge_along_x(), 1e-5},
      {"edge in the wheel's plane", standing(0.05, 0.95, 0), {{{0, 0, 10}, {0, 0, -10}, {-20, 0, 0}}}, 1e-2},
      {"skew edge", {{0.3, 0.9, 0}, {0.8, 0, 0.6}, 0.75, 0.25}, {{{-3, 0, 1}, {2, 0.1, -1}, {-3, 0.1, -4}}}, 1e-5},
  };
  for (const auto& c : cases) {
    Touch touch = torus_triangle(c.torus, c.triangle);
    double nearest = 1e300;
    for (int i = 0; i < 3; ++i)
      nearest = std::min(nearest, sampled_edge_distance(c.torus, c.triangle.v[i], c.triangle.v[(i + 1) % 3]));
    EXPECT_GT(touch.depth, 0) << c.label;
    EXPECT_LE(touch.depth, c.torus.tyre_radius - nearest + 1e-9) << c.label;
    EXPECT_NEAR(touch.depth, c.torus.tyre_radius - nearest, c.tolerance) << c.label;
    EXPECT_NEAR(length(touch.normal), 1, kExact) << c.label;
    // The tyre point lies on the tyre's surface, the depth beyond the ground.
    Vec3 ring = ring_point_nearest(c.torus, touch.point);
    EXPECT_NEAR(length(touch.point - ring), c.torus.tyre_radius, 1e-9) << c.label;
  }
  Touch along = torus_triangle(standing(0, 0.95, 0.1), edge_along_x());
  expect_vec(along.normal, Vec3{0, 0.95, 0.1} * (1 / std::sqrt(0.9125)), 1e-2, "normal off the edge");
}

// A peak beside the wheel, within the wheel's radius of the hub, pushes the wheel
// sideways along its axle by the peak's distance from the wheel's plane.
TEST(TorusTriangle, CornerBesideTheWheel) {
  GroundTriangle spike{{{0.1, 0.5, 0}, {5, 0, 5}, {5, 0, -5}}};
  Touch touch = torus_triangle(standing(0, 0.95, 0), spike);
  EXPECT_NEAR(touch.depth, 0.15, kExact);
  expect_vec(touch.normal, {-1, 0, 0}, kExact, "normal");
  expect_vec(touch.point, {0.25, 0.5, 0}, kExact, "point");
}

// The segment point nearest the circle where the line cuts through the ring
// (simple roots: Newton lands on a crossing) and where the segment stops short.
TEST(TorusTriangle, SegmentNearestTheCircle) {
  Torus torus = standing(0, 0.5, 0);
  double t = ring_segment_nearest(torus, {0, 0, -2}, {0, 0, 2});
  EXPECT_NEAR(ring_distance(torus, Vec3{0, 0, -2} + Vec3{0, 0, 4} * t), 0, 1e-5);
  // Ends at z = -1.5; the nearer crossing (z = -0.559) is out of reach.
  EXPECT_NEAR(ring_segment_nearest(torus, {0, 0, -3}, {0, 0, -1.5}), 1.0, kExact);
  EXPECT_EQ(ring_segment_nearest(torus, {1, 2, 3}, {1, 2, 3}), 0);
}

// A point on the axle has no nearest circle point of its own; the wheel's
// lowest point stands in, or a level direction for a wheel lying flat.
TEST(TorusTriangle, RingPointOnTheAxle) {
  expect_vec(ring_point_nearest(standing(0, 1, 0), {3, 1, 0}), {0, 0.25, 0}, kExact, "standing");
  Torus flat{{0, 1, 0}, {0, 1, 0}, 0.75, 0.25};
  Vec3 p = ring_point_nearest(flat, {0, 2, 0});
  EXPECT_NEAR(p.y, 1, kExact);
  EXPECT_NEAR(length(p - flat.centre), 0.75, kExact);
  // A wheel lying flat on level ground: the whole tyre touches at once.
  Touch touch = torus_triangle({{0, 0.125, 0}, {0, 1, 0}, 0.75, 0.25}, level(0));
  EXPECT_NEAR(touch.depth, 0.125, kExact);
  expect_vec(touch.normal, {0, 1, 0}, kExact, "flat normal");
}

TEST(SphereTriangle, Cases) {
  // Corners (0,0,0), (0,0,10), (10,0,0): edge 1 is the diagonal x + z = 10.
  GroundTriangle corner_piece{{{0, 0, 0}, {0, 0, 10}, {10, 0, 0}}};
  const struct {
    const char* label;
    GroundTriangle triangle;
    Vec3 centre;
    double radius;
    double depth;  // 0: no touch
    Vec3 normal;
  } cases[] = {
      {"resting", level(0), {1, 0.5, 1}, 0.5, 0, {0, 1, 0}},
      {"pressed in", level(0), {1, 0.4, 1}, 0.5, 0.1, {0, 1, 0}},
      {"centre under the surface", level(0), {1, -0.4, 1}, 0.5, 0.9, {0, 1, 0}},
      {"deeper than its diameter", level(0), {1, -0.6, 1}, 0.5, 1.1, {0, 1, 0}},
      {"over an edge", edge_along_x(), {0, 0.3, 0.3}, 0.5, 0.5 - 0.3 * kRoot2, {0, 1 / kRoot2, 1 / kRoot2}},
      {"past a corner", edge_along_x(), {10.3, 0.4, 0}, 0.6, 0.1, {0.6, 0.8, 0}},
      // Inside edge 0's span but outside only the diagonal: the diagonal is nearest.
      {"outside the diagonal", corner_piece, {5, 0.2, 5.2}, 0.5, 0.5 - std::sqrt(0.06),
       Vec3{0.1, 0.2, 0.1} * (1 / std::sqrt(0.06))},
  };
  for (const auto& c : cases) {
    Touch touch = sphere_triangle(c.centre, c.radius, c.triangle);
    if (c.depth == 0) {
      EXPECT_LE(touch.depth, 0) << c.label;
      continue;
    }
    EXPECT_NEAR(touch.depth, c.depth, 1e-9) << c.label;
    expect_vec(touch.normal, c.normal, 1e-9, c.label);
    expect_vec(touch.point, c.centre - c.normal * c.radius, 1e-9, c.label);
  }
}

// Below a steep triangle a sphere deeper than its diameter counts only where it
// is under the triangle seen from above; shallower, it is pushed along the normal.
TEST(SphereTriangle, DeepUnderASteepFace) {
  GroundTriangle face{{{0, 0, -5}, {0, 0, 5}, {5, 5, 0}}};  // the plane y = x
  Vec3 up = Vec3{-1, 1, 0} * (1 / kRoot2);
  Touch under = sphere_triangle(Vec3{1, 1, 0} - up * 3, 1, face);
  EXPECT_NEAR(under.depth, 4, 1e-9);
  expect_vec(under.normal, {0, 1, 0}, kExact, "deep normal");

  Touch beside = sphere_triangle(Vec3{0.5, 0.5, 4} - up * 3, 1, face);
  EXPECT_LE(beside.depth, 0);

  Touch shallow = sphere_triangle(Vec3{0.5, 0.5, 4} - up * 0.5, 1, face);
  EXPECT_NEAR(shallow.depth, 1.5, 1e-9);
  expect_vec(shallow.normal, up, kExact, "shallow normal");
}

TEST(NormalUpward, Table) {
  const struct {
    Vec3 in;
    Vec3 out;
  } cases[] = {
      {{0, 1, 0}, {0, 1, 0}},
      {{0.6, 0.8, 0}, {0.6, 0.8, 0}},
      {{0, 2, 0}, {0, 1, 0}},                 // made unit
      {{3, -0.1, 4}, {0.6, 0, 0.8}},          // slightly down: its horizontal part
      {{0.04, -1, 0}, {1, 0, 0}},             // steep, yet 0.04^2 / 1.0016 >= 1/1024
      {{0.01, -1, 0}, {0, 1, 0}},             // too little horizontal to trust
      {{0, -1, 0}, {0, 1, 0}},                // straight down becomes straight up
      {{0, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    Vec3 got = normal_upward(c.in);
    expect_vec(got, c.out, kExact, "normal");
  }
}

}  // namespace
