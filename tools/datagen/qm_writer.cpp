// Mesh building and the model and shape texts. Meshes are built from a handful
// of solids (sweeps of superellipse sections, slabs, ellipsoids, discs) in feet,
// in whatever frame the caller works in, and moved into a body's coordinates at
// the end. Every triangle is turned to face away from its solid, so the callers
// never think about winding. Numbers are written with fixed decimals and trailing
// zeros cut, and model files are stored gzip-compressed, so the files are small
// and the same on every run.

#include "qm_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "datagen.h"

#include "core/units.h"

namespace {

// Prints with the given fixed decimals, then trims trailing zeros and a bare point: 1.500 becomes
// "1.5" and 2.000 becomes "2". A small negative value such as -0.0001 at 3 decimals prints
// "-0.000", trims to "-0", and is written as "0".
std::string number(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// A gzip file of the bytes. No time or name goes in the header, so the bytes
// depend only on the input.
std::string gzip_bytes(const std::string& bytes) {
  z_stream z{};
  // Adding 16 to MAX_WBITS asks zlib for a gzip wrapper instead of a zlib one. Level 9 gives the
  // smallest output.
  if (deflateInit2(&z, 9, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The buffer is sized from deflateBound plus slack, so a single Z_FINISH call can finish. If it
  // does not finish, the result is not Z_STREAM_END and an empty string is returned, which
  // qm_write treats as failure.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END ? out : std::string();
}

// Adds a triangle turned so its face looks along `outward`.
void triangle_facing(MeshPart& part, int i0, int i1, int i2, const Vec3& outward) {
  const Vec3& p0 = part.vertices[static_cast<size_t>(i0)].position;
  const Vec3& p1 = part.vertices[static_cast<size_t>(i1)].position;
  const Vec3& p2 = part.vertices[static_cast<size_t>(i2)].position;
  // When the geometric normal of p0 p1 p2 points against outward, the last two indices are
  // swapped. The triangle is then counter-clockwise seen from the outward side. A degenerate
  // triangle has a dot product of 0 and keeps its order.
  if (dot(cross(p1 - p0, p2 - p0), outward) < 0)
    part.triangles.push_back({i0, i2, i1});
  else
    part.triangles.push_back({i0, i1, i2});
}

// The normal is normalised here, so callers may pass any length. The return value is the new
// vertex's index within the part.
int vertex_add(MeshPart& part, const Vec3& position, const Vec3& normal, double u, double v) {
  MeshVertex vertex;
  vertex.position = position;
  vertex.normal = unit(normal);
  vertex.u = u;
  vertex.v = v;
  part.vertices.push_back(vertex);
  return static_cast<int>(part.vertices.size()) - 1;
}

// A flat quad q0..q3 going around, facing away from `inside`, mapped onto the whole cell.
void face_add(MeshPart& part, const Vec3 q[4], const Vec3& inside, const UvRect& cell) {
  Vec3 normal = unit(cross(q[1] - q[0], q[2] - q[0]));
  // If q0, q1 and q2 are collinear, the normal is taken from q0, q2 and q3 instead.
  if (length(normal) == 0) normal = unit(cross(q[2] - q[0], q[3] - q[0]));
  Vec3 middle = (q[0] + q[1] + q[2] + q[3]) * 0.25;
  // Flips the normal so it points from the inside point toward the face's middle.
  if (dot(normal, middle - inside) < 0) normal = -normal;
  const double us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
  int first = static_cast<int>(part.vertices.size());
  // Each face gets four vertices of its own with one shared normal, so neighbouring faces stay
  // flat-shaded. The corners map to the cell's (0,0), (1,0), (1,1) and (0,1).
  for (int k = 0; k < 4; ++k) vertex_add(part, q[k], normal, cell.u(us[k]), cell.v(vs[k]));
  triangle_facing(part, first, first + 1, first + 2, normal);
  triangle_facing(part, first, first + 2, first + 3, normal);
}

// Six faces of a solid whose corners 0..3 go around one face and 4..7 around the opposite.
void hexahedron_add(MeshPart& part, const Vec3 corners[8], const UvRect& cell) {
  // The two end faces, then four sides, each joining corners k and k+1 with their opposites k+4
  // and k+5.
  static const int kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                   {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  Vec3 centroid;
  // The centroid is the inside point for all six faces. This orients them correctly while the
  // solid is convex.
  for (int k = 0; k < 8; ++k) centroid = centroid + corners[k] * 0.125;
  for (const auto& face : kFaces) {
    Vec3 q[4] = {corners[face[0]], corners[face[1]], corners[face[2]], corners[face[3]]};
    face_add(part, q, centroid, cell);
  }
}

// Superellipse point and normal direction (in section terms) at angle theta.
void section_point(double theta, double a, double b, double squareness, double* x, double* y,
                   double* nx, double* ny) {
  // A superellipse with exponent 2/squareness. At squareness 2 it reduces to x = a cos, y = b sin
  // with normal (cos/a, sin/b). Larger squareness pushes |cos|^(2/n) toward 1 and the shape toward
  // a rectangle. The sign-keeping power holds each point in its quadrant, and the 1e-9 floor
  // avoids dividing by a zero half-width.
  double c = std::cos(theta), s = std::sin(theta);
  auto power = [](double value, double exponent) {
    double magnitude = std::pow(std::fabs(value), exponent);
    return value < 0 ? -magnitude : magnitude;
  };
  *x = a * power(c, 2 / squareness);
  *y = b * power(s, 2 / squareness);
  *nx = power(c, 2 - 2 / squareness) / std::max(a, 1e-9);
  *ny = power(s, 2 - 2 / squareness) / std::max(b, 1e-9);
}

}  // namespace

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Vec3 unit(const Vec3& a) {
  double l = length(a);
  return l > 0 ? a * (1 / l) : a;
}

Vec3 lerp(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * t; }

UvRect atlas_cell(int column, int row, int columns, int rows, int picture_side) {
  // The margin is two pixels of a picture with the given side. For column 1 of 4 at side 256, u
  // runs from 0.2578125 to 0.4921875.
  double margin = 2.0 / picture_side;
  UvRect cell;
  cell.u0 = static_cast<double>(column) / columns + margin;
  cell.u1 = static_cast<double>(column + 1) / columns - margin;
  // Model files count v up from the picture's bottom row; rows and t here count
  // down from the top, as the painters do.
  cell.v0 = 1 - (static_cast<double>(row) / rows + margin);
  cell.v1 = 1 - (static_cast<double>(row + 1) / rows - margin);
  return cell;
}

MeshPart& Mesh::part(const Material& material) {
  // Every call appends a new part, even when the material repeats.
  parts.emplace_back();
  parts.back().material = material;
  return parts.back();
}

void mesh_sweep(MeshPart& part, const std::vector<Ring>& rings, int sides, const UvRect& cell,
                bool cap_start, bool cap_end) {
  if (rings.size() < 2 || sides < 3) return;
  const int across = sides + 1;  // the seam is doubled so u can run 0..1
  int first = static_cast<int>(part.vertices.size());
  for (const Ring& ring : rings) {
    for (int k = 0; k < across; ++k) {
      // The column at k = sides repeats theta 0 in position but gets u = 1, so the texture does
      // not wrap backward across the seam.
      double theta = 2 * kPi * (k % sides) / sides;
      double x, y, nx, ny;
      section_point(theta, ring.a, ring.b, ring.squareness, &x, &y, &nx, &ny);
      Vec3 position = ring.centre + ring.side * x + ring.up * y;
      Vec3 normal = ring.side * nx + ring.up * ny;
      vertex_add(part, position, normal, cell.u(static_cast<double>(k) / sides), cell.v(ring.t));
    }
  }
  // Ring i's k-th vertex sits at first + i * across + k. So a and b lie on ring i, d and c on ring
  // i+1.
  for (size_t i = 0; i + 1 < rings.size(); ++i) {
    for (int k = 0; k < sides; ++k) {
      int a = first + static_cast<int>(i) * across + k, b = a + 1;
      int d = a + across, c = d + 1;
      const auto& v = part.vertices;
      // Winding follows the summed vertex normals, not the order of the rings, so a path run
      // either way still faces out.
      Vec3 outward = v[static_cast<size_t>(a)].normal + v[static_cast<size_t>(b)].normal +
                     v[static_cast<size_t>(c)].normal + v[static_cast<size_t>(d)].normal;
      triangle_facing(part, a, b, c, outward);
      triangle_facing(part, a, c, d, outward);
    }
  }
  // A cap has its own centre and rim vertices, all with the cap's flat normal, so its edge is
  // sharp. Its texture is a disc inscribed in the cell.
  auto cap = [&](const Ring& ring, const Vec3& outward) {
    int centre = vertex_add(part, ring.centre, outward, cell.u(0.5), cell.v(0.5));
    int start = static_cast<int>(part.vertices.size());
    for (int k = 0; k < sides; ++k) {
      double theta = 2 * kPi * k / sides;
      double x, y, nx, ny;
      section_point(theta, ring.a, ring.b, ring.squareness, &x, &y, &nx, &ny);
      vertex_add(part, ring.centre + ring.side * x + ring.up * y, outward,
                 cell.u(0.5 + 0.5 * std::cos(theta)), cell.v(0.5 + 0.5 * std::sin(theta)));
    }
    for (int k = 0; k < sides; ++k)
      triangle_facing(part, centre, start + k, start + (k + 1) % sides, outward);
  };
  // The start cap faces from the second ring's centre toward the first, the end cap from the
  // last-but-one toward the last.
  if (cap_start) cap(rings.front(), unit(rings[0].centre - rings[1].centre));
  if (cap_end) {
    size_t n = rings.size();
    cap(rings.back(), unit(rings[n - 1].centre - rings[n - 2].centre));
  }
}

std::vector<Ring> rings_along(const std::vector<Vec3>& path, const std::vector<double>& a,
                              const std::vector<double>& b, const Vec3& side_hint,
                              double squareness) {
  std::vector<Ring> rings;
  const size_t n = path.size();
  if (n < 2) return rings;
  std::vector<double> travelled(n, 0);
  for (size_t i = 1; i < n; ++i) travelled[i] = travelled[i - 1] + length(path[i] - path[i - 1]);
  // For a path of zero length the total becomes 1, so every t is 0 instead of a division by zero.
  double total = travelled.back() > 0 ? travelled.back() : 1;
  Vec3 side;
  for (size_t i = 0; i < n; ++i) {
    Vec3 tangent;
    // At the ends the tangent is the end segment. Inside, it is the bisector of the two
    // neighbouring segment directions.
    if (i == 0)
      tangent = unit(path[1] - path[0]);
    else if (i == n - 1)
      tangent = unit(path[i] - path[i - 1]);
    else
      tangent = unit(unit(path[i + 1] - path[i]) + unit(path[i] - path[i - 1]));
    Vec3 previous = i == 0 ? side_hint : side;
    // The previous side is projected onto the plane across the new tangent, so the frame turns
    // only as much as the path does.
    side = unit(previous - tangent * dot(previous, tangent));
    // When the projection has lost most of its length, the side lay nearly along the tangent. It
    // is rebuilt from the y axis, or from the x axis when the tangent is close to y.
    if (length(side) < 0.5) {
      Vec3 fallback = std::fabs(tangent.y) < 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
      side = unit(fallback - tangent * dot(fallback, tangent));
    }
    Ring ring;
    ring.centre = path[i];
    ring.side = side;
    // up = tangent x side completes a right-handed frame. The section's x runs along side and its
    // y along up.
    ring.up = cross(tangent, side);
    // Indices past the end of a or b use the last entry.
    ring.a = a[std::min(i, a.size() - 1)];
    ring.b = b[std::min(i, b.size() - 1)];
    ring.squareness = squareness;
    ring.t = travelled[i] / total;
    rings.push_back(ring);
  }
  return rings;
}

void mesh_tube(MeshPart& part, const std::vector<Vec3>& path, const std::vector<double>& radii,
               int sides, const UvRect& cell, bool caps) {
  Vec3 hint = {1, 0, 0};
  // The hint is x unless the path starts nearly along x, in which case it is y, so the first
  // projection keeps its length.
  if (path.size() >= 2 && std::fabs(unit(path[1] - path[0]).x) > 0.9) hint = {0, 1, 0};
  mesh_sweep(part, rings_along(path, radii, radii, hint), sides, cell, caps, caps);
}

void mesh_slab(MeshPart& part, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
               const Vec3& depth, const UvRect& cell) {
  // Corners 0..3 are the given face and 4..7 the same face moved by depth, which is the order
  // hexahedron_add expects.
  const Vec3 corners[8] = {a, b, c, d, a + depth, b + depth, c + depth, d + depth};
  hexahedron_add(part, corners, cell);
}

void mesh_box(MeshPart& part, const Vec3& centre, const Vec3& half, const UvRect& cell) {
  mesh_block(part, centre, {half.x, 0, 0}, {0, half.y, 0}, {0, 0, half.z}, cell);
}

void mesh_block(MeshPart& part, const Vec3& centre, const Vec3& ax, const Vec3& ay, const Vec3& az,
                const UvRect& cell) {
  Vec3 corners[8];
  // Corners 0..3 go around the face at -ay as (-1,-1), (1,-1), (1,1), (-1,1) in ax and az. Corners
  // 4..7 repeat this at +ay, matching hexahedron_add.
  const double xs[4] = {-1, 1, 1, -1}, zs[4] = {-1, -1, 1, 1};
  for (int k = 0; k < 8; ++k) {
    double y = k < 4 ? -1 : 1;
    corners[k] = centre + ax * xs[k % 4] + ay * y + az * zs[k % 4];
  }
  hexahedron_add(part, corners, cell);
}

void mesh_quad(MeshPart& part, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
               const UvRect& cell, const std::array<double, 8>& corner_st) {
  // Because the normal comes from a, b and c, triangle_facing keeps the order a b c d. corner_st
  // holds (s, t) for a, b, c and d in turn.
  Vec3 normal = unit(cross(b - a, c - a));
  int first = static_cast<int>(part.vertices.size());
  const Vec3 q[4] = {a, b, c, d};
  for (int k = 0; k < 4; ++k)
    vertex_add(part, q[k], normal, cell.u(corner_st[2 * k]), cell.v(corner_st[2 * k + 1]));
  triangle_facing(part, first, first + 1, first + 2, normal);
  triangle_facing(part, first, first + 2, first + 3, normal);
}

void mesh_ellipsoid(MeshPart& part, const Vec3& centre, const Vec3& radii, int stacks, int slices,
                    const UvRect& cell) {
  int first = static_cast<int>(part.vertices.size());
  const int across = slices + 1;
  for (int i = 0; i <= stacks; ++i) {
    // phi 0 is the top (+y) and phi pi the bottom, so v runs i / stacks from top to bottom.
    double phi = kPi * i / stacks;
    for (int j = 0; j < across; ++j) {
      double theta = 2 * kPi * (j % slices) / slices;
      // theta 0 looks along +z (behind), so u = 0.5 lands on the front (-z).
      Vec3 d = {std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta)};
      Vec3 position = centre + Vec3{d.x * radii.x, d.y * radii.y, d.z * radii.z};
      // The ellipsoid's surface normal is d divided componentwise by the radii. vertex_add
      // normalises it.
      Vec3 normal = {d.x / radii.x, d.y / radii.y, d.z / radii.z};
      vertex_add(part, position, normal, cell.u(static_cast<double>(j) / slices),
                 cell.v(static_cast<double>(i) / stacks));
    }
  }
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      int a = first + i * across + j, b = a + 1, d = a + across, c = d + 1;
      const auto& v = part.vertices;
      Vec3 outward = v[static_cast<size_t>(a)].normal + v[static_cast<size_t>(b)].normal +
                     v[static_cast<size_t>(c)].normal + v[static_cast<size_t>(d)].normal;
      // Row 0 and row `stacks` collapse to the poles. In the top stack a and b coincide, and in
      // the bottom stack d and c do, so the zero-area triangle is skipped in each.
      if (i > 0) triangle_facing(part, a, b, c, outward);
      if (i < stacks - 1) triangle_facing(part, a, c, d, outward);
    }
  }
}

void mesh_disc(MeshPart& part, double x, double inner, double outer, double thickness, int segments,
               int teeth, const UvRect& cell) {
  // With teeth, points alternate between the full outer radius and 0.9 of it: 12 teeth give 24
  // points, the odd ones in the gaps.
  if (teeth > 0) segments = 2 * teeth;
  auto outer_at = [&](int k) { return teeth > 0 && k % 2 == 1 ? outer * 0.9 : outer; };
  auto point = [&](double radius, int k, double side) {
    double angle = 2 * kPi * k / segments;
    return Vec3{x + side * thickness / 2, radius * std::cos(angle), radius * std::sin(angle)};
  };
  // The cell's centre sits on the axis and the outer radius reaches the cell's edge.
  auto polar_u = [&](double radius, int k) {
    return cell.u(0.5 + 0.5 * radius / outer * std::cos(2 * kPi * k / segments));
  };
  auto polar_v = [&](double radius, int k) {
    return cell.v(0.5 + 0.5 * radius / outer * std::sin(2 * kPi * k / segments));
  };
  for (double side : {-1.0, 1.0}) {
    Vec3 normal = {side, 0, 0};
    // Each face has its own vertices with normal -x or +x. Vertex first + 2k is on the inner
    // circle and the next one on the outer.
    int first = static_cast<int>(part.vertices.size());
    for (int k = 0; k < segments; ++k) {
      vertex_add(part, point(inner, k, side), normal, polar_u(inner, k), polar_v(inner, k));
      vertex_add(part, point(outer_at(k), k, side), normal, polar_u(outer_at(k), k),
                 polar_v(outer_at(k), k));
    }
    for (int k = 0; k < segments; ++k) {
      int i0 = first + 2 * k, o0 = i0 + 1;
      // The modulo joins the last segment back to the first.
      int i1 = first + 2 * ((k + 1) % segments), o1 = i1 + 1;
      triangle_facing(part, i0, o0, o1, normal);
      triangle_facing(part, i0, o1, i1, normal);
    }
  }
  // Rims: the outer one faces out, the hole's faces in.
  for (int rim = 0; rim < 2; ++rim) {
    for (int k = 0; k < segments; ++k) {
      int next = (k + 1) % segments;
      double r0 = rim == 0 ? outer_at(k) : inner, r1 = rim == 0 ? outer_at(next) : inner;
      Vec3 q[4] = {point(r0, k, -1), point(r1, next, -1), point(r1, next, 1), point(r0, k, 1)};
      Vec3 middle = (q[0] + q[1] + q[2] + q[3]) * 0.25;
      Vec3 axis_point = {middle.x, 0, 0};
      // For the outer rim the inside point lies on the axis. For the hole it is reflected outward
      // past the rim, which turns those faces toward the axis.
      Vec3 inside = rim == 0 ? axis_point : middle + (middle - axis_point);
      face_add(part, q, inside, cell);
    }
  }
}

void mesh_translate(Mesh& mesh, const Vec3& offset) {
  // Only positions move, since a translation leaves normals unchanged.
  for (MeshPart& part : mesh.parts)
    for (MeshVertex& vertex : part.vertices) vertex.position = vertex.position + offset;
}

std::string qm_text(const Mesh& mesh) {
  std::string text = mesh.bones > 0
                         ? "QM2\n" + std::to_string(mesh.bones) + " " + mesh.skeleton + "\n"
                         : std::string("QM1\n");
  for (const MeshPart& part : mesh.parts) {
    const Material& m = part.material;
    // The material line holds shininess, a literal 0, red, green and blue, then the part's vertex
    // and triangle counts.
    text += number(m.shininess, 3) + " 0 " + number(m.red, 3) + " " + number(m.green, 3) + " " +
            number(m.blue, 3) + " " + std::to_string(part.vertices.size()) + " " +
            std::to_string(part.triangles.size()) + "\n";
    for (const MeshVertex& vertex : part.vertices) {
      const Vec3& p = vertex.position;
      const Vec3& n = vertex.normal;
      // A thousandth of a foot, and a quarter pixel of a 256-pixel skin, is plenty.
      text += number(p.x, 3) + " " + number(p.y, 3) + " " + number(p.z, 3) + " " + number(n.x, 3) +
              " " + number(n.y, 3) + " " + number(n.z, 3) + " " + number(vertex.u, 3) + " " +
              number(vertex.v, 3);
      if (mesh.bones > 0) {
        // Round every weight but the largest, which takes what is left, so the
        // written decimals sum to exactly 1.
        double sum = 0;
        for (int k = 0; k < mesh.bones; ++k) sum += vertex.weights[static_cast<size_t>(k)];
        std::vector<double> w(static_cast<size_t>(mesh.bones), 0);
        int largest = 0;
        for (int k = 0; k < mesh.bones; ++k) {
          w[static_cast<size_t>(k)] = sum > 0 ? vertex.weights[static_cast<size_t>(k)] / sum : 0;
          // Strict > sends ties to the earliest bone.
          if (w[static_cast<size_t>(k)] > w[static_cast<size_t>(largest)]) largest = k;
        }
        // When the weights sum to zero or less, bone 0 takes everything.
        if (sum <= 0) w[0] = 1;
        double rest = 0;
        for (int k = 0; k < mesh.bones; ++k) {
          if (k == largest) continue;
          w[static_cast<size_t>(k)] = std::round(w[static_cast<size_t>(k)] * 10000) / 10000;
          rest += w[static_cast<size_t>(k)];
        }
        // Three equal weights normalise to 0.3333 each. Bones 1 and 2 round to 0.3333, and bone 0,
        // the largest by tie, gets 1 - 0.6666 = 0.3334.
        w[static_cast<size_t>(largest)] = std::round((1 - rest) * 10000) / 10000;
        for (double weight : w) text += " " + number(weight, 4);
      }
      text += "\n";
    }
    // Triangle indices count from the part's own first vertex.
    for (const auto& t : part.triangles)
      text += std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
  }
  return text;
}

bool qm_write(const std::string& staging, const std::string& name, const Mesh& mesh) {
  std::string packed = gzip_bytes(qm_text(mesh));
  // An empty result can only come from a compression failure, since a gzip stream always has a
  // header.
  if (packed.empty()) {
    std::fprintf(stderr, "datagen: can't compress '%s'\n", name.c_str());
    return false;
  }
  return datagen_write(staging, name + ".gz", packed);
}

std::string shp_text(const std::vector<ShapeBall>& balls) {
  std::string text = std::to_string(balls.size()) + "\n";
  for (const ShapeBall& ball : balls) {
    // Each sphere takes two lines: its centre, then radius, friction, spring and damping.
    text += number(ball.centre.x, 4) + " " + number(ball.centre.y, 4) + " " +
            number(ball.centre.z, 4) + "\n" + number(ball.radius, 4) + " " +
            number(ball.friction, 3) + " " + number(ball.spring, 1) + " " +
            number(ball.damping, 1) + "\n";
  }
  return text;
}

uint32_t name_seed(const std::string& text) {
  // This is 32-bit FNV-1a: each byte is xored in, then the hash is multiplied by the FNV prime, so
  // the result depends on every byte and its order.
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}
