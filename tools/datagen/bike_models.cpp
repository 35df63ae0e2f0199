// The bike models. Every part is built in the bike's design coordinates (feet,
// y up, the bike facing -z) from the catalogue's geometry: wheel centres and
// radii, steering head, fork lower, swingarm pivot, frame position, grips and
// pegs. Each model is then moved into the coordinates of the body it is drawn
// on: the frame, side plates and front plate on the frame, the fork upper on
// the steering (which turns about the axis through the steering head and fork
// lower), the fork lower, the swingarm, and each wheel centred on its axle. The
// fork is laid out along that steering axis so its legs never meet the lower
// clamp over the whole travel; the front fender rides on the fork lower, so the
// tyre never meets it either. Four-strokes get a tall head with the header
// curling to a high muffler; two-strokes a finned barrel and an expansion
// chamber. A coarser copy of every frame and of the wheels ("_lod") takes over
// from afar.

#include <cmath>

#include "datagen.h"
#include "qm_writer.h"

#include "core/units.h"

namespace {

using namespace bike_geometry;

const Material kPaint = {40, 0.5, 0.5, 0.5};
const Material kMetal = {80, 0.8, 0.8, 0.8};
const Material kMatte = {8, 0.08, 0.08, 0.08};

// Tessellation: full detail up close, coarse from afar.
struct Detail {
  int sides;       // around a tube
  int section;     // around a sweep's section
  int segments;    // around a wheel
  bool small_parts;  // spokes, pegs, covers, levers: lost from afar
};
constexpr Detail kFine = {6, 8, 16, true};
constexpr Detail kCoarse = {4, 5, 10, false};
constexpr int kFrameLodLevel = 6;  // 64 ft
constexpr int kWheelLodLevel = 5;  // 32 ft

Vec3 mirror(const Vec3& p, double side) { return {p.x * side, p.y, p.z}; }

// The steering axis, its unit direction up the fork and the unit direction
// across it pointing forward.
const Vec3 kAxis = unit(kSteering - kForkLower);
const Vec3 kAhead = unit(Vec3{0, kAxis.z, -kAxis.y});
Vec3 on_axis(double t) { return kForkLower + kAxis * t; }  // t feet up the axis from the fork lower
// Up the axis from the fork lower: the legs' top, and the clamps' middles
// (each clamp 0.06 ft thick either side). Legs top + travel stays under the
// lower clamp.
constexpr double kLegTop = 0.02, kLowerClamp = 1.1, kTopClamp = 1.55;

double engine_scale(const ArtBase& base) {
  if (base.displacement >= 450) return 1.0;
  if (base.displacement >= 350) return 0.95;
  if (base.displacement >= 250) return base.two_stroke ? 0.88 : 0.9;
  return 0.78;
}

// Sweep rings along z for the tank, seat and fender: (z, y, half width, half height).
std::vector<Ring> rings_along_z(const std::vector<std::array<double, 4>>& sections,
                                double squareness) {
  std::vector<Ring> rings;
  double first = sections.front()[0], last = sections.back()[0];
  for (const auto& s : sections) {
    Ring ring;
    ring.centre = {0, s[1], s[0]};
    ring.side = {1, 0, 0};
    ring.up = {0, 1, 0};
    ring.a = s[2];
    ring.b = s[3];
    ring.squareness = squareness;
    ring.t = (s[0] - first) / (last - first);
    rings.push_back(ring);
  }
  return rings;
}

// A block swept along x, rounded at its edges: crankcases, cylinder heads.
void rounded_block(MeshPart& part, const Vec3& centre, const Vec3& half, const UvRect& cell,
                   const Detail& detail) {
  std::vector<Ring> rings;
  const double xs[4] = {-1, -0.85, 0.85, 1}, scale[4] = {0.85, 1, 1, 0.85};
  for (int k = 0; k < 4; ++k) {
    Ring ring;
    ring.centre = centre + Vec3{xs[k] * half.x, 0, 0};
    ring.side = {0, 1, 0};
    ring.up = {0, 0, 1};
    ring.a = half.y * scale[k];
    ring.b = half.z * scale[k];
    ring.squareness = 4;
    ring.t = k / 3.0;
    rings.push_back(ring);
  }
  mesh_sweep(part, rings, detail.section, cell, true, true);
}

// ---- frame ----

void frame_tubes(MeshPart& paint, const Detail& d) {
  UvRect frame = livery_cell(Livery::frame);
  // Tube ends are buried in other tubes or under the clamps, so no caps.
  mesh_tube(paint, {kSteering - kAxis * 0.1, kSteering + kAxis * 0.22}, {0.12, 0.12}, d.sides,
            frame, false);
  for (double side : {-1.0, 1.0}) {
    std::vector<Vec3> spar = {{0.12, 3.02, 2.36}, {0.33, 2.85, 2.85}, {0.36, 2.55, 3.6},
                              {0.33, 2.0, 4.05}, {0.30, 1.35, 4.15}};
    for (Vec3& p : spar) p = mirror(p, side);
    mesh_sweep(paint, rings_along(spar, {0.07}, {0.11}, {1, 0, 0}, 3), d.sides, frame, false,
               false);
    std::vector<Vec3> cradle = {{0.1, 1.45, 2.55}, {0.2, 0.98, 2.8}, {0.2, 0.9, 3.6},
                                {0.25, 1.05, 4.1}, {0.3, 1.35, 4.15}};
    for (Vec3& p : cradle) p = mirror(p, side);
    mesh_tube(paint, cradle, {0.06}, d.sides, frame, false);
    // Subframe rails wide and high enough for the rear tyre at full travel.
    mesh_tube(paint, {mirror({0.33, 2.6, 3.8}, side), mirror({0.3, 2.98, 5.0}, side),
                      mirror({0.3, 3.2, 5.8}, side)},
              {0.05}, d.sides, frame, false);
    mesh_tube(paint, {mirror({0.3, 1.85, 4.2}, side), mirror({0.26, 2.85, 5.3}, side)}, {0.045},
              d.sides, frame, false);
  }
  mesh_tube(paint, {{0, 2.84, 2.2}, {0, 2.2, 2.33}, {0, 1.45, 2.55}}, {0.08}, d.sides, frame,
            false);
}

void frame_engine(MeshPart& metal, MeshPart& matte, const ArtBase& base, const Detail& d) {
  double k = engine_scale(base);
  UvRect engine = livery_cell(Livery::engine), cover = livery_cell(Livery::cover);
  Vec3 half = {0.26 * k, 0.36 * k, 0.5 * k};
  Vec3 centre = {0, 0.95 + half.y, 3.45};
  rounded_block(matte, centre, half, engine, d);
  if (d.small_parts) {
    mesh_ellipsoid(metal, centre + Vec3{half.x + 0.02, 0.03, 0.1}, {0.07, 0.27 * k, 0.3 * k}, 3,
                   d.section, cover);
    mesh_ellipsoid(metal, centre + Vec3{-half.x - 0.02, 0, -0.2}, {0.06, 0.2 * k, 0.22 * k}, 3,
                   d.section, cover);
  }
  Vec3 foot = {0, centre.y + half.y - 0.05, 3.05};
  if (base.two_stroke) {
    // A finned barrel leaning forward, a small head on top.
    std::vector<Vec3> barrel;
    std::vector<double> radii;
    for (int i = 0; i <= 8; ++i) {
      barrel.push_back(lerp(foot, foot + Vec3{0, 0.6 * k, -0.12}, i / 8.0));
      radii.push_back((i % 2 ? 0.25 : 0.2) * k);
    }
    mesh_tube(matte, barrel, radii, d.section, engine);
    mesh_ellipsoid(metal, barrel.back() + Vec3{0, 0.04, 0}, {0.17 * k, 0.08, 0.17 * k}, 3,
                   d.section, cover);
  } else {
    Vec3 top = foot + Vec3{0, 0.58 * k, -0.2};
    mesh_tube(matte, {foot, top}, {0.2 * k, 0.2 * k}, d.section, engine);
    rounded_block(matte, top + Vec3{0, 0.14 * k, -0.04}, {0.24 * k, 0.16 * k, 0.22 * k}, engine, d);
    mesh_box(metal, top + Vec3{0, 0.32 * k, -0.04}, {0.18 * k, 0.04, 0.16 * k}, cover);
  }
  mesh_box(metal, {0, 0.92, 3.45}, {0.22, 0.02, 0.5}, livery_cell(Livery::swingarm));
}

void frame_exhaust(MeshPart& metal, const ArtBase& base, const Detail& d) {
  UvRect pipe = livery_cell(Livery::exhaust), can = livery_cell(Livery::muffler);
  if (base.two_stroke) {
    mesh_tube(metal,
              {{0, 2.05, 2.78}, {0.05, 1.95, 2.5}, {0.2, 1.55, 2.4}, {0.45, 1.2, 2.75},
               {0.55, 1.2, 3.4}, {0.5, 1.55, 4.0}, {0.45, 2.05, 4.5}},
              {0.1, 0.13, 0.2, 0.24, 0.24, 0.15, 0.08}, d.section, pipe);
    mesh_tube(metal, {{0.5, 2.2, 4.6}, {0.55, 2.6, 5.9}}, {0.14, 0.14}, d.section, can);
  } else {
    mesh_tube(metal,
              {{0.08, 2.6, 2.62}, {0.25, 2.35, 2.5}, {0.4, 2.05, 2.75}, {0.45, 2.0, 3.4},
               {0.52, 2.3, 4.3}, {0.6, 2.45, 4.75}},
              {0.09}, d.sides, pipe);
    mesh_tube(metal, {{0.6, 2.4, 4.7}, {0.6, 2.8, 6.3}}, {0.16, 0.16}, d.section, can);
  }
}

void frame_bodywork(MeshPart& paint, MeshPart& matte, const ArtBase& base, const Detail& d) {
  UvRect plastic = livery_cell(Livery::plastic), graphic = livery_cell(Livery::graphic);
  UvRect plate = livery_cell(Livery::plate), fender = livery_cell(Livery::fender);
  // The tank, its sides under the shrouds.
  mesh_sweep(paint,
             rings_along_z({{2.5, 2.95, 0.28, 0.2}, {2.8, 3.0, 0.36, 0.24}, {3.3, 3.05, 0.36, 0.24},
                            {3.75, 3.08, 0.3, 0.2}, {3.95, 3.1, 0.22, 0.12}},
                           3),
             d.section, plastic, true, true);
  mesh_sweep(matte,
             rings_along_z({{3.65, 3.18, 0.2, 0.08}, {3.9, 3.28, 0.25, 0.1}, {4.6, 3.3, 0.25, 0.1},
                            {5.4, 3.3, 0.22, 0.1}, {5.7, 3.28, 0.16, 0.08}},
                           4),
             d.section, livery_cell(Livery::seat), true, true);
  mesh_sweep(paint,
             rings_along_z({{5.3, 3.12, 0.3, 0.03}, {6.0, 3.3, 0.28, 0.03}, {6.6, 3.42, 0.24, 0.03},
                            {6.95, 3.5, 0.15, 0.03}},
                           6),
             d.section, fender, true, true);
  // Shrouds over the radiators; each maker sweeps the top corner its own way.
  double sweep = base.brand == Brand::ktm ? 0.15 : base.brand == Brand::kawasaki ? 0.1 : 0.0;
  for (double side : {-1.0, 1.0}) {
    double x = 0.47 * side;
    Vec3 a = {x, 2.05, 2.3}, b = {x, 2.3, 3.25}, c = {x, 3.05, 3.55 + sweep}, e = {x, 3.15, 2.45};
    mesh_slab(paint, a, b, c, e, {-0.04 * side, 0, 0}, graphic);
    mesh_box(matte, {0.33 * side, 2.35, 2.7}, {0.07, 0.36, 0.27}, livery_cell(Livery::radiator));
    // Side panel: the backing of the side number plate.
    double px = 0.40 * side;
    mesh_slab(paint, {px, 2.55, 4.45}, {px, 2.6, 5.8}, {px, 3.22, 5.8}, {px, 3.22, 4.5},
              {-0.03 * side, 0, 0}, plate);
  }
  // Front plate backing, across the steering axis ahead of the head.
  Vec3 centre = kSteering + kAxis * 0.22 + kAhead * 0.58;
  Vec3 across = {0.4, 0, 0}, up = kAxis * 0.34;
  mesh_slab(paint, centre - across - up, centre + across - up, centre + across + up,
            centre - across + up, kAhead * -0.03, plate);
  // Air box, ahead of the arc the rear tyre sweeps at full travel.
  mesh_box(matte, {0, 2.95, 4.75}, {0.28, 0.22, 0.3}, livery_cell(Livery::engine));
}

void frame_details(MeshPart& metal, const Detail& d) {
  if (!d.small_parts) return;
  UvRect bar = livery_cell(Livery::bar);
  for (double side : {-1.0, 1.0}) {
    Vec3 peg = kFrame + mirror(kPeg, side);
    mesh_box(metal, peg, {0.14, 0.03, 0.07}, bar);
    mesh_box(metal, peg + Vec3{-0.16 * side, 0.05, 0}, {0.04, 0.08, 0.05}, bar);
  }
  // The shock: a spring around a body, from the frame down to the linkage.
  mesh_tube(metal, {{0, 2.75, 4.25}, {0, 1.75, 4.45}}, {0.11, 0.11}, d.sides,
            livery_cell(Livery::cover));
  mesh_tube(metal, {{0, 2.85, 4.23}, {0, 1.65, 4.47}}, {0.06, 0.06}, d.sides,
            livery_cell(Livery::fork_tube));
}

Mesh frame_mesh(const ArtBase& base, const Detail& d) {
  Mesh mesh;
  MeshPart& paint = mesh.part(kPaint);
  MeshPart& metal = mesh.part(kMetal);
  MeshPart& matte = mesh.part(kMatte);
  frame_tubes(paint, d);
  frame_exhaust(metal, base, d);
  frame_details(metal, d);
  frame_engine(metal, matte, base, d);
  frame_bodywork(paint, matte, base, d);
  return mesh;
}

// ---- plates: the number texture over the backings ----

// A plate quad's corners (top near, bottom near, bottom far, top far) in the
// picture: a model's v runs up the picture, so the top edge takes v = 1.
constexpr std::array<double, 8> kPlateCorners = {0, 1, 0, 0, 1, 0, 1, 1};

// The whole 0..1 picture, squeezed onto the plate's proportions in v.
UvRect number_rect(double v0, double v1) { return {0, v0, 1, v1}; }

Mesh side_plates_mesh() {
  Mesh mesh;
  MeshPart& part = mesh.part({20, 0.3, 0.3, 0.3});
  UvRect rect = number_rect(0.2, 0.8);
  for (double side : {-1.0, 1.0}) {
    double x = 0.405 * side;
    // Read from outside: on the left side the text runs toward the back, on the right toward the
    // front.
    double front = 4.75, back = 5.55;
    double near = side < 0 ? front : back, far = side < 0 ? back : front;
    mesh_quad(part, {x, 3.18, near}, {x, 2.7, near}, {x, 2.7, far}, {x, 3.18, far}, rect,
              kPlateCorners);
  }
  return mesh;
}

Mesh front_plate_mesh() {
  Mesh mesh;
  MeshPart& part = mesh.part({20, 0.3, 0.3, 0.3});
  Vec3 centre = kSteering + kAxis * 0.22 + kAhead * 0.592;
  Vec3 left = {-0.36, 0, 0}, up = kAxis * 0.3;
  // Seen from ahead the rider's left is the viewer's right.
  mesh_quad(part, centre - left + up, centre - left - up, centre + left - up, centre + left + up,
            number_rect(0.08, 0.92), kPlateCorners);
  return mesh;
}

// ---- fork ----

Mesh fork_upper_mesh(const Detail& d) {
  Mesh mesh;
  MeshPart& metal = mesh.part(kMetal);
  UvRect tube = livery_cell(Livery::fork_tube), frame = livery_cell(Livery::frame);
  UvRect bar = livery_cell(Livery::bar), rubber = livery_cell(Livery::rubber);
  double half_width = kForkWidth / 2;
  Vec3 clamp_across = {half_width + 0.14, 0, 0};
  // The clamps hug the head tube's ends (the frame's, from 1.17 to 1.49 up the axis).
  for (double t : {kLowerClamp, kTopClamp}) {
    mesh_block(metal, on_axis(t), clamp_across, kAxis * 0.06, kAhead * 0.15, frame);
  }
  mesh_tube(metal, {on_axis(kLowerClamp), on_axis(kTopClamp)}, {0.07, 0.07}, d.sides, bar);
  for (double side : {-1.0, 1.0}) {
    Vec3 offset = {half_width * side, 0, 0};
    // Down to just inside the leg at full extension; fully compressed the leg's
    // top comes up to 1.02, short of the lower clamp's underside.
    mesh_tube(metal, {on_axis(-0.02) + offset, on_axis(1.7) + offset}, {0.1, 0.1}, d.sides, tube);
    Vec3 riser = on_axis(kTopClamp + 0.05) + Vec3{0.2 * side, 0, 0};
    mesh_tube(metal, {riser, riser + kAxis * 0.55 + Vec3{0, 0, 0.05}}, {0.05, 0.05}, d.sides, bar);
  }
  Vec3 grip = kSteering + kGrip;
  std::vector<Vec3> handlebar = {mirror(grip, -1) + Vec3{-0.25, 0, 0}, {-0.85, 4.0, 2.86},
                                 {-0.45, 3.8, 2.65}, {0.45, 3.8, 2.65}, {0.85, 4.0, 2.86},
                                 grip + Vec3{0.25, 0, 0}};
  mesh_tube(metal, handlebar, {0.045}, d.sides, bar);
  MeshPart& matte = mesh.part(kMatte);
  mesh_tube(matte, {{-0.3, 3.9, 2.72}, {0.3, 3.9, 2.72}}, {0.08, 0.08}, d.sides,
            livery_cell(Livery::seat));
  for (double side : {-1.0, 1.0}) {
    Vec3 g = mirror(grip, side);
    mesh_tube(matte, {g - Vec3{0.2 * side, 0, 0}, g + Vec3{0.22 * side, 0, 0}}, {0.07, 0.07},
              d.sides, rubber);
    mesh_tube(metal, {g + Vec3{-0.18 * side, 0, -0.04}, g + Vec3{0.2 * side, -0.03, -0.22}},
              {0.02, 0.02}, 3, bar);
  }
  return mesh;
}

Mesh fork_lower_mesh(const Detail& d) {
  Mesh mesh;
  MeshPart& metal = mesh.part(kMetal);
  UvRect leg = livery_cell(Livery::fork_leg);
  double half_width = kForkWidth / 2;
  for (double side : {-1.0, 1.0}) {
    Vec3 offset = {half_width * side, 0, 0};
    mesh_tube(metal, {on_axis(-0.98) + offset, on_axis(-0.02) + offset, on_axis(kLegTop) + offset},
              {0.13, 0.13, 0.11}, d.sides, leg);
    // The lug reaches forward from the leg's foot to the axle.
    Vec3 foot = on_axis(-0.85) + offset;
    Vec3 axle = kFrontWheel + offset;
    mesh_block(metal, (foot + axle) * 0.5, {0.07, 0, 0}, kAxis * 0.14,
               unit(axle - foot) * (length(axle - foot) / 2 + 0.1), leg);
  }
  mesh_tube(metal, {kFrontWheel + Vec3{-0.5, 0, 0}, kFrontWheel + Vec3{0.5, 0, 0}}, {0.04, 0.04},
            d.sides, livery_cell(Livery::bar));
  mesh_box(metal, kFrontWheel + Vec3{-0.26, 0.3, 0.3}, {0.06, 0.12, 0.09},
           livery_cell(Livery::cover));
  // Fender: an arc over the tyre, from a little behind the top to well ahead.
  MeshPart& paint = mesh.part(kPaint);
  std::vector<Ring> rings;
  const int steps = d.sides;
  double radius = kFrontRing + kFrontTyre + 0.11;
  for (int i = 0; i <= steps; ++i) {
    double f = static_cast<double>(i) / steps;
    double angle = (-35 + 110 * f) * kPi / 180;  // from vertical, positive ahead
    Vec3 radial = {0, std::cos(angle), -std::sin(angle)};
    Ring ring;
    ring.centre = kFrontWheel + radial * radius;
    ring.side = {1, 0, 0};
    ring.up = radial;
    ring.a = 0.28 - 0.08 * std::fabs(f - 0.4);
    ring.b = 0.03;
    ring.squareness = 6;
    ring.t = f;
    rings.push_back(ring);
  }
  mesh_sweep(paint, rings, d.section, livery_cell(Livery::fender), true, true);
  for (double side : {-1.0, 1.0}) {
    Vec3 offset = {half_width * side, 0, 0};
    mesh_block(paint, on_axis(-0.45) + offset + kAhead * 0.14, {0.09, 0, 0}, kAxis * 0.3,
               kAhead * 0.02, livery_cell(Livery::fender));
  }
  return mesh;
}

// ---- swingarm ----

Mesh swingarm_mesh(const Detail& d) {
  Mesh mesh;
  MeshPart& metal = mesh.part(kMetal);
  UvRect arm = livery_cell(Livery::swingarm);
  mesh_tube(metal, {kPivot + Vec3{-0.42, 0, 0}, kPivot + Vec3{0.42, 0, 0}}, {0.1, 0.1}, d.sides,
            arm);
  for (double side : {-1.0, 1.0}) {
    std::vector<Vec3> path = {kPivot + Vec3{0.36 * side, 0, 0.05}, mirror({0.4, 1.3, 5.2}, side),
                              mirror({0.42, 1.04, 6.12}, side)};
    mesh_sweep(metal, rings_along(path, {0.06}, {0.14, 0.12, 0.09}, {1, 0, 0}, 4), d.sides, arm,
               true, true);
    mesh_box(metal, kRearWheel + Vec3{0.42 * side, 0, 0}, {0.07, 0.09, 0.12}, arm);
  }
  mesh_tube(metal, {{-0.36, 1.5, 4.55}, {0.36, 1.5, 4.55}}, {0.07, 0.07}, d.sides, arm);
  mesh_tube(metal, {kRearWheel + Vec3{-0.5, 0, 0}, kRearWheel + Vec3{0.5, 0, 0}}, {0.04, 0.04},
            d.sides, livery_cell(Livery::bar));
  mesh_box(metal, kRearWheel + Vec3{0.26, 0.25, -0.22}, {0.06, 0.1, 0.12},
           livery_cell(Livery::cover));
  // The chain's two runs to the sprocket on the left of the rear wheel.
  MeshPart& matte = mesh.part(kMatte);
  UvRect chain = livery_cell(Livery::rubber);
  double sprocket = 0.36;
  for (const auto& run :
       {std::array<Vec3, 2>{Vec3{-0.3, 1.72, 4.1}, kRearWheel + Vec3{-0.3, sprocket, 0}},
        std::array<Vec3, 2>{Vec3{-0.3, 1.44, 4.1}, kRearWheel + Vec3{-0.3, -sprocket, 0}}}) {
    Vec3 along = run[1] - run[0];
    Vec3 up = unit(cross(along, {1, 0, 0}));
    mesh_block(matte, (run[0] + run[1]) * 0.5, {0.025, 0, 0}, up * 0.025, along * 0.5, chain);
  }
  return mesh;
}

// ---- wheels ----

Mesh wheel_mesh(double ring, double tyre, bool front, const Detail& d) {
  Mesh mesh;
  MeshPart& rubber = mesh.part({6, 0.1, 0.1, 0.1});
  const int n = d.segments;
  std::vector<Ring> rings;
  for (int i = 0; i <= n; ++i) {
    double angle = 2 * kPi * i / n;
    Vec3 radial = {0, std::cos(angle), std::sin(angle)};
    Ring r;
    r.centre = radial * ring;
    r.side = {1, 0, 0};
    r.up = radial;
    r.a = tyre * 0.82;
    r.b = tyre;
    r.squareness = 2.3;
    r.t = i % 2;  // one tread block per segment, mirrored from the next
    rings.push_back(r);
  }
  mesh_sweep(rubber, rings, d.section, wheel_cell(WheelSkin::tread), false, false);

  MeshPart& metal = mesh.part(kMetal);
  double rim_radius = ring - tyre * 0.95;
  for (int i = 0; i <= n; ++i) {
    rings[static_cast<size_t>(i)].centre = rings[static_cast<size_t>(i)].up * rim_radius;
    rings[static_cast<size_t>(i)].a = 0.2;
    rings[static_cast<size_t>(i)].b = 0.05;
    rings[static_cast<size_t>(i)].squareness = 6;
    rings[static_cast<size_t>(i)].t = static_cast<double>(i) / n;
  }
  mesh_sweep(metal, rings, 4, wheel_cell(WheelSkin::rim), false, false);

  UvRect hub = wheel_cell(WheelSkin::hub);
  mesh_tube(metal,
            {{-0.24, 0, 0}, {-0.2, 0, 0}, {-0.15, 0, 0}, {0.15, 0, 0}, {0.2, 0, 0}, {0.24, 0, 0}},
            {0.13, 0.17, 0.1, 0.1, 0.17, 0.13}, d.sides, hub.sub(0, 0, 0.5, 1));
  if (d.small_parts) {
    const int spokes = 24;
    for (int i = 0; i < spokes; ++i) {
      double side = i % 2 ? 1 : -1;
      double angle = 2 * kPi * i / spokes;
      double lean = (i % 4 < 2 ? 1 : -1) * 0.3;  // crossed lacing
      Vec3 at_hub = {0.19 * side, 0.15 * std::cos(angle), 0.15 * std::sin(angle)};
      double r = rim_radius - 0.04;
      Vec3 at_rim = {0.06 * side, r * std::cos(angle + lean), r * std::sin(angle + lean)};
      mesh_tube(metal, {at_hub, at_rim}, {0.012, 0.012}, 3, hub.sub(0.5, 0, 1, 1), false);
    }
  }
  double disc_x = front ? -0.26 : 0.26;
  mesh_disc(metal, disc_x, front ? 0.16 : 0.14, front ? 0.45 : 0.36, 0.02, d.segments, 0,
            wheel_cell(WheelSkin::disc));
  if (!front)
    mesh_disc(metal, -0.3, 0.15, 0.36, 0.025, 0, d.small_parts ? 16 : 8,
              wheel_cell(WheelSkin::rim));
  return mesh;
}

// ---- writing ----

bool model_write(const std::string& staging, const std::string& name, Mesh mesh, const Vec3& body) {
  mesh_translate(mesh, -body);
  return qm_write(staging, name, mesh);
}

std::string lod_name(const std::string& stem, int level) {
  return stem + "_lod" + std::to_string(level) + ".qm";
}

}  // namespace

bool bike_models_generate(const std::string& staging) {
  for (int i = 0; i < kArtBaseCount; ++i) {
    const ArtBase& base = kArtBases[i];
    std::string stem = base.name;
    if (!model_write(staging, stem + "_frame.qm", frame_mesh(base, kFine), kFrame) ||
        !model_write(staging, lod_name(stem + "_frame", kFrameLodLevel), frame_mesh(base, kCoarse),
                     kFrame) ||
        !model_write(staging, stem + "_side_plates.qm", side_plates_mesh(), kFrame) ||
        !model_write(staging, stem + "_front_plate.qm", front_plate_mesh(), kFrame) ||
        !model_write(staging, stem + "_fork_upper.qm", fork_upper_mesh(kFine), kSteering) ||
        !model_write(staging, stem + "_fork_lower.qm", fork_lower_mesh(kFine), kForkLower) ||
        !model_write(staging, stem + "_swingarm.qm", swingarm_mesh(kFine), kSwingarm))
      return false;
  }
  return model_write(staging, "front_wheel.qm", wheel_mesh(kFrontRing, kFrontTyre, true, kFine),
                     {}) &&
         model_write(staging, lod_name("front_wheel", kWheelLodLevel),
                     wheel_mesh(kFrontRing, kFrontTyre, true, kCoarse), {}) &&
         model_write(staging, "rear_wheel.qm", wheel_mesh(kRearRing, kRearTyre, false, kFine),
                     {}) &&
         model_write(staging, lod_name("rear_wheel", kWheelLodLevel),
                     wheel_mesh(kRearRing, kRearTyre, false, kCoarse), {});
}
