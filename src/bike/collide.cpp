// Contact geometry of wheels and spheres against ground triangles.
//
// A wheel is a torus: the circle of the tyre section's centre (radius R about the
// hub, in the plane perpendicular to the axle) swept by the tyre section (radius r).
// The ground lies beneath every triangle, so a body can be "inside" the ground
// even far below a triangle, and the depth says how far it must rise to come
// free. The cases follow the wheel's lowest circle point L toward the
// triangle's plane and its highest H: above the plane only the tyre can touch;
// a circle cutting the plane is in deep; a circle wholly under it is buried.
// Everything that misses the triangle's face falls to the edge routine, which
// measures the circle against the three edges and the (filled) wheel disc
// against the three corners. Lengths are feet.

#include "bike/collide.h"

#include <algorithm>
#include <limits>

namespace {

constexpr double kEdgeCrossingShave = 9.5367431640625e-07;  // 2^-20 ft: a crossing is just short of full
constexpr double kFlatDerivative = 9.313225746154785e-10;   // 2^-30: Newton gives up on a flat quartic
constexpr double kOnAxle = 1e-6;                            // of R: a point this near the axle has no direction
constexpr double kEdgeStartFallback = 0.001;                 // of R: Newton starts for an edge along the axle
constexpr int kNewtonSteps = 4;
constexpr double kMinHorizontal2 = 1.0 / 1024;              // a downward normal this flat keeps its heading

const Vec3 kUp{0, 1, 0};

Vec3 unit(Vec3 a) {
  double l = length(a);
  return l > 0 ? a * (1 / l) : a;
}

// The part of v perpendicular to the unit axle.
Vec3 off_axle(Vec3 v, Vec3 axle) { return v - axle * dot(v, axle); }

// A unit direction in the wheel's plane for points on the axle itself: down
// when the wheel stands, so that a fallback still picks its lowest point.
Vec3 plane_direction(Vec3 axle) {
  static const Vec3 kTrials[] = {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (Vec3 trial : kTrials) {
    Vec3 part = off_axle(trial, axle);
    double l2 = length2(part);
    // Of three orthogonal trials one always keeps at least 2/3 of its length squared.
    if (l2 > 0.25) return part * (1 / std::sqrt(l2));
  }
  return {0, -1, 0};
}

// A triangle's upward normal N (not unit), its edges and their outward directions.
struct TriangleFrame {
  Vec3 n;
  Vec3 edge[3];     // v[i + 1] - v[i]
  Vec3 outward[3];  // edge x N: points away from the triangle
};

TriangleFrame frame_of(const GroundTriangle& t) {
  TriangleFrame f;
  for (int i = 0; i < 3; ++i) f.edge[i] = t.v[(i + 1) % 3] - t.v[i];
  f.n = cross(f.edge[0], t.v[2] - t.v[0]);
  for (int i = 0; i < 3; ++i) f.outward[i] = cross(f.edge[i], f.n);
  return f;
}

bool outside_edge(const TriangleFrame& f, const GroundTriangle& t, int i, Vec3 x) {
  return dot(x - t.v[i], f.outward[i]) > 0;
}

// Inside the infinite prism over the triangle along N.
bool inside(const TriangleFrame& f, const GroundTriangle& t, Vec3 x) {
  for (int i = 0; i < 3; ++i)
    if (outside_edge(f, t, i, x)) return false;
  return true;
}

// Inside the triangle as seen from straight above.
bool inside_from_above(const TriangleFrame& f, const GroundTriangle& t, Vec3 x) {
  for (int i = 0; i < 3; ++i) {
    Vec3 out{-f.edge[i].z, 0, f.edge[i].x};  // edge x (0, 1, 0)
    if (dot(x - t.v[i], out) > 0) return false;
  }
  return true;
}

// The stationary points of the squared distance between the circle and the
// line a + t e satisfy g(t) = (w.e)^2 |w_p|^2 - R^2 (w_p.e_p)^2 = 0, with
// w = a + t e - centre and _p the part perpendicular to the axle: a quartic.
struct EdgeQuartic {
  double a0, a1;      // w.e = a0 + a1 t
  double p0, p1, p2;  // |w_p|^2 = p0 + p1 t + p2 t^2
  double b0, b1;      // w_p.e_p = b0 + b1 t
  double r2;          // R^2

  double value(double t) const {
    double a = a0 + a1 * t, p = p0 + t * (p1 + t * p2), b = b0 + b1 * t;
    return a * a * p - r2 * b * b;
  }
  double slope(double t) const {
    double a = a0 + a1 * t, p = p0 + t * (p1 + t * p2), b = b0 + b1 * t;
    return 2 * a * a1 * p + a * a * (p1 + 2 * p2 * t) - 2 * r2 * b * b1;
  }
  // Newton's method from t, keeping the best point seen.
  double solve(double t) const {
    double residual = std::abs(value(t));
    for (int step = 0; step < kNewtonSteps; ++step) {
      double d = slope(t);
      if (std::abs(d) < kFlatDerivative) break;
      double next = t - value(t) / d;
      double next_residual = std::abs(value(next));
      if (!(next_residual <= residual)) break;
      t = next;
      residual = next_residual;
    }
    return t;
  }
};

Touch no_touch() { return Touch{}; }

// Squared distance from x to the segment from a along e.
double segment_distance2(Vec3 x, Vec3 a, Vec3 e) {
  double e2 = length2(e);
  double t = e2 > 0 ? std::clamp(dot(x - a, e) / e2, 0.0, 1.0) : 0.0;
  return length2(x - (a + e * t));
}

}  // namespace

Vec3 ring_point_nearest(const Torus& torus, Vec3 x) {
  Vec3 part = off_axle(x - torus.centre, torus.axle);
  double l = length(part);
  Vec3 direction = l < torus.ring_radius * kOnAxle || l == 0 ? plane_direction(torus.axle) : part * (1 / l);
  return torus.centre + direction * torus.ring_radius;
}

double ring_distance(const Torus& torus, Vec3 x) {
  Vec3 w = x - torus.centre;
  double along = dot(w, torus.axle);
  double across = length(off_axle(w, torus.axle)) - torus.ring_radius;
  return std::sqrt(along * along + across * across);
}

double ring_segment_nearest(const Torus& torus, Vec3 a, Vec3 b) {
  Vec3 e = b - a;
  double e2 = length2(e);
  if (!(e2 > 0)) return 0;
  double radius = torus.ring_radius;
  Vec3 w0 = a - torus.centre;
  Vec3 w0p = off_axle(w0, torus.axle), ep = off_axle(e, torus.axle);
  double ep2 = length2(ep);
  double t0 = -dot(w0, e) / e2;
  double ep_length = std::sqrt(ep2);
  // Half the span over which the line passes the circle: where to start looking.
  double spread = ep_length < radius * kOnAxle ? kEdgeStartFallback * radius : radius * ep_length / e2;
  EdgeQuartic q{dot(w0, e), e2, length2(w0p), 2 * dot(w0p, ep), ep2, dot(w0p, ep), ep2, radius * radius};
  double best_t = 0, best = std::numeric_limits<double>::infinity();
  for (double start : {t0 - spread, t0 + spread}) {
    double t = std::clamp(q.solve(start), 0.0, 1.0);
    double d = ring_distance(torus, a + e * t);
    if (d < best) {
      best = d;
      best_t = t;
    }
  }
  return best_t;
}

Touch torus_triangle_edges(const Torus& torus, const GroundTriangle& triangle) {
  TriangleFrame f = frame_of(triangle);
  Vec3 up = unit(f.n);
  const Vec3 p = torus.centre, a = torus.axle;
  double radius = torus.ring_radius;
  double best = std::numeric_limits<double>::infinity();
  Vec3 best_surface, best_normal;  // the circle or disc point, and the normal there

  // Features that cannot come within the tyre radius of the circle are passed
  // over: beside the wheel's slab, or beyond the reach of its outer rim.
  double tyre = torus.tyre_radius;
  double outer2 = (radius + tyre) * (radius + tyre);
  double side[3];
  for (int i = 0; i < 3; ++i) side[i] = dot(triangle.v[i] - p, a);
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    if ((side[i] >= tyre && side[j] >= tyre) || (side[i] <= -tyre && side[j] <= -tyre)) continue;
    if (segment_distance2(p, triangle.v[i], f.edge[i]) >= outer2) continue;
    double t = ring_segment_nearest(torus, triangle.v[i], triangle.v[j]);
    Vec3 k = triangle.v[i] + f.edge[i] * t;
    Vec3 q = ring_point_nearest(torus, k);
    double d = length(q - k);
    if (d < best) {
      best = d;
      best_surface = q;
      best_normal = d > 0 ? (q - k) * (1 / d) : up;
    }
  }
  for (int i = 0; i < 3; ++i) {
    Vec3 c = triangle.v[i];
    Vec3 w = c - p;
    double along = side[i];
    if (std::abs(along) >= tyre || length2(w) >= outer2) continue;
    Vec3 across = off_axle(w, a);
    double rho = length(across);
    Vec3 disc;
    Vec3 normal;
    double d;
    if (rho <= radius) {
      // Over the disc: the corner is beside the wheel, so it pushes along the axle.
      disc = p + across;
      d = std::abs(along);
      if (along > 0)
        normal = -a;
      else if (along < 0)
        normal = a;
      else
        normal = dot(a, f.n) >= 0 ? a : -a;
    } else {
      disc = p + across * (radius / rho);
      d = length(disc - c);
      normal = (disc - c) * (1 / d);
    }
    if (d < best) {
      best = d;
      best_surface = disc;
      best_normal = normal;
    }
  }
  if (best >= tyre) return no_touch();
  return {best_surface - best_normal * tyre, best_normal, tyre - best};
}

Touch torus_triangle(const Torus& torus, const GroundTriangle& triangle) {
  TriangleFrame f = frame_of(triangle);
  double n_length = length(f.n);
  if (!(n_length > 0)) return no_touch();
  Vec3 up = f.n * (1 / n_length);
  const Vec3 p = torus.centre, a = torus.axle;
  double radius = torus.ring_radius, tyre = torus.tyre_radius;

  // The direction in the wheel's plane that points most into the ground.
  Vec3 m = cross(cross(f.n, a), a);
  if (dot(m, f.n) > 0) m = -m;
  double m_length = length(m);
  Vec3 down = m_length > n_length * 1e-12 ? m * (1 / m_length) : plane_direction(a);
  Vec3 low = p + down * radius, high = p - down * radius;
  double low_height = dot(low - triangle.v[0], up);
  double high_height = dot(high - triangle.v[0], up);

  if (low_height > 0) {
    // Nothing of the triangle can come nearer than its plane.
    if (low_height >= tyre) return no_touch();
    if (inside(f, triangle, low)) return {low - up * tyre, up, tyre - low_height};
    return torus_triangle_edges(torus, triangle);
  }
  if (high_height > 0) {
    Vec3 x = p + down * (-dot(p - triangle.v[0], up) / dot(down, up));
    if (inside(f, triangle, x)) return {low - up * tyre, up, tyre - low_height};
    for (int i = 0; i < 3; ++i) {
      if (!outside_edge(f, triangle, i, x)) continue;
      const Vec3& v0 = triangle.v[i];
      const Vec3& v1 = triangle.v[(i + 1) % 3];
      double s0 = dot(v0 - p, a), s1 = dot(v1 - p, a);
      if ((s0 > 0) == (s1 > 0)) continue;
      Vec3 y = v0 + f.edge[i] * (s0 / (s0 - s1));
      if (length2(y - p) > radius * radius) continue;
      // The edge runs through the wheel: push off the plane of the edge and the circle's tangent.
      Vec3 w = cross(y - p, a);
      if (dot(w, f.n) < 0) w = -w;
      Vec3 normal = cross(f.edge[i], w);
      double l = length(normal);
      normal = l > 0 ? normal * (1 / l) : up;
      return {ring_point_nearest(torus, y) - normal * tyre, normal, tyre - kEdgeCrossingShave};
    }
    return torus_triangle_edges(torus, triangle);
  }
  if (inside_from_above(f, triangle, p)) return {low, kUp, 2 * radius};
  return torus_triangle_edges(torus, triangle);
}

Touch sphere_triangle(Vec3 centre, double radius, const GroundTriangle& triangle) {
  TriangleFrame f = frame_of(triangle);
  double n_length = length(f.n);
  if (!(n_length > 0)) return no_touch();
  Vec3 up = f.n * (1 / n_length);
  double height = dot(centre - triangle.v[0], up);
  if (height >= radius) return no_touch();

  bool outside[3];
  bool any = false;
  for (int i = 0; i < 3; ++i) any |= outside[i] = outside_edge(f, triangle, i, centre);
  if (!any) {
    double depth = radius - height;
    if (depth <= 2 * radius) return {centre - up * radius, up, depth};
    if (inside_from_above(f, triangle, centre)) return {centre - kUp * radius, kUp, depth};
    return no_touch();
  }

  Vec3 nearest;
  bool on_edge = false;
  for (int i = 0; i < 3 && !on_edge; ++i) {
    if (!outside[i]) continue;
    double t = dot(centre - triangle.v[i], f.edge[i]) / length2(f.edge[i]);
    if (t >= 0 && t <= 1) {
      nearest = triangle.v[i] + f.edge[i] * t;
      on_edge = true;
    }
  }
  if (!on_edge) {
    double best = std::numeric_limits<double>::infinity();
    for (const Vec3& corner : triangle.v) {
      double d2 = length2(centre - corner);
      if (d2 < best) {
        best = d2;
        nearest = corner;
      }
    }
  }
  Vec3 away = centre - nearest;
  double d = length(away);
  Vec3 normal = d > 0 ? away * (1 / d) : up;
  return {centre - normal * radius, normal, radius - d};
}

Vec3 normal_upward(Vec3 normal) {
  Vec3 n = unit(normal);
  if (!(length2(n) > 0)) return kUp;
  if (n.y >= 0) return n;
  if (n.x * n.x + n.z * n.z >= kMinHorizontal2) return unit(Vec3{n.x, 0, n.z});
  return kUp;
}
