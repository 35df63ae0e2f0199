// Contact geometry: a wheel (a torus) or a sphere against one ground triangle.
// Pure functions on plain vectors, in feet; nothing here knows the physics world.
#pragma once

#include <cmath>

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, Vec3 a) { return a * s; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length2(Vec3 a) { return dot(a, a); }
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }

// A wheel: the circle of radius `ring_radius` about `centre` in the plane
// perpendicular to `axle` (unit length), swept by a sphere of `tyre_radius`.
struct Torus {
  Vec3 centre;
  Vec3 axle;
  double ring_radius = 0;
  double tyre_radius = 0;
};

// The deepest touch of a body with the ground.
struct Touch {
  Vec3 point;         // the body's deepest surface point
  Vec3 normal;        // unit, from the ground toward the body
  double depth = 0;   // penetration, feet; <= 0 means no touch
};

// A ground triangle: corners counter-clockwise seen from above, so that
// (v[1] - v[0]) x (v[2] - v[0]) points up, away from the ground beneath it.
struct GroundTriangle {
  Vec3 v[3];
};

// The point of the wheel's centre circle nearest x (a fixed direction when x lies on the axle).
Vec3 ring_point_nearest(const Torus& torus, Vec3 x);

// Distance from the wheel's centre circle to a point.
double ring_distance(const Torus& torus, Vec3 x);

// The parameter 0..1 along the segment a..b of its point nearest the centre circle.
double ring_segment_nearest(const Torus& torus, Vec3 a, Vec3 b);

// The wheel against a triangle's edges and corners only; depth <= 0 when apart.
Touch torus_triangle_edges(const Torus& torus, const GroundTriangle& triangle);

// The wheel against a triangle with the ground beneath it; depth <= 0 when apart.
Touch torus_triangle(const Torus& torus, const GroundTriangle& triangle);

// A sphere against a triangle with the ground beneath it; depth <= 0 when apart.
Touch sphere_triangle(Vec3 centre, double radius, const GroundTriangle& triangle);

// A unit contact normal that never points down: a downward one keeps its
// horizontal part, or becomes straight up when that part is tiny.
Vec3 normal_upward(Vec3 normal);
