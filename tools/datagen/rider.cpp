// The rider models. The body is built in the skeleton's rest pose (arms stretched
// out sideways along x, legs straight down, facing -z, feet) and skinned to its
// nine bones: left and right forearm (0, 1), upper arm (2, 3), shin (4, 5),
// thigh (6, 7) and the trunk (8). Each piece knows its limb, and a vertex's
// weights follow from where it lies along that limb: whole on one bone, blended
// over a short stretch around each joint so elbows, knees, hips and shoulders
// bend instead of tearing. The drawing places the skinned vertices straight in
// the world, so the rest pose must put every joint at its bone's rest origin.
// The first-person body leaves out the trunk and neck, which would fill the
// view from the rider's eyes. The back plate carries the number texture over
// the jersey's back. The head is separate, a helmet on a frame whose origin is
// the rider's head point at the top of the neck, y up and facing -z.

#include <algorithm>
#include <cmath>

#include "datagen.h"
#include "qm_writer.h"

#include "core/units.h"

namespace {

// Rest origins of the bones.
constexpr double kShoulderX = 0.556, kElbowX = 1.456, kHandX = kElbowX + 1.15;
constexpr double kForearmStart = 0.1;  // past the elbow, clear of the upper arm's blend
constexpr double kArmY = 0.875;
constexpr double kHipX = 0.269, kHipY = -0.88, kKneeY = -2.208, kFootY = kKneeY - 1.701;
constexpr double kRestZ = 0.01;
constexpr int kRiderLodLevel = 5;  // 32 ft

enum Bone { left_forearm, right_forearm, left_upper_arm, right_upper_arm, left_shin, right_shin,
            left_thigh, right_thigh, trunk };

const Material kCloth = {6, 0.12, 0.12, 0.12};
const Material kGear = {30, 0.45, 0.45, 0.45};

enum class Limb { trunk, arm, leg };

double smoothstep(double from, double to, double x) {
  double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Weights of a rest-pose point that belongs to a limb on a side (-1 left, 1 right).
BoneWeights limb_weights(Limb limb, double side, const Vec3& p) {
  BoneWeights w{};
  bool left = side < 0;
  if (limb == Limb::arm) {
    double reach = std::fabs(p.x);
    double shoulder = smoothstep(kShoulderX - 0.06, kShoulderX + 0.19, reach);
    double elbow = smoothstep(kElbowX - 0.08, kElbowX + 0.08, reach);
    w[trunk] = 1 - shoulder;
    w[left ? left_upper_arm : right_upper_arm] = shoulder * (1 - elbow);
    w[left ? left_forearm : right_forearm] = shoulder * elbow;
  } else if (limb == Limb::leg) {
    double hip = smoothstep(kHipY + 0.16, kHipY - 0.12, p.y);
    double knee = smoothstep(kKneeY + 0.09, kKneeY - 0.09, p.y);
    w[trunk] = 1 - hip;
    w[left ? left_thigh : right_thigh] = hip * (1 - knee);
    w[left ? left_shin : right_shin] = hip * knee;
  } else {
    // The seat of the trousers follows the thighs, split by side; the top of
    // the shoulders a little of the upper arms.
    double hip = smoothstep(kHipY + 0.18, kHipY - 0.17, p.y);
    double to_left = std::clamp(0.5 - p.x / 0.2, 0.0, 1.0);
    double shoulder = p.y > 0.55 ? 0.6 * smoothstep(0.42, 0.66, std::fabs(p.x)) : 0.0;
    w[trunk] = 1 - hip - shoulder;
    w[left_thigh] = hip * to_left;
    w[right_thigh] = hip * (1 - to_left);
    w[p.x < 0 ? left_upper_arm : right_upper_arm] += shoulder;
  }
  return w;
}

// Gives every vertex added to the part since `first` the weights of its limb.
void weigh_from(MeshPart& part, size_t first, Limb limb, double side) {
  for (size_t i = first; i < part.vertices.size(); ++i)
    part.vertices[i].weights = limb_weights(limb, side, part.vertices[i].position);
}

// ---- the torso ----

// Half width, half depth of the body at a height, from the neck to the crotch.
struct Section {
  double y, half_width, half_depth;
};
const Section kJersey[] = {{0.98, 0.36, 0.26}, {0.85, 0.62, 0.36}, {0.55, 0.6, 0.42},
                           {0.1, 0.52, 0.4},   {-0.35, 0.5, 0.37}, {-0.52, 0.52, 0.38}};
const Section kPants[] = {{-0.45, 0.51, 0.375}, {-0.88, 0.56, 0.4}, {-1.08, 0.5, 0.34}};
constexpr double kTorsoSquareness = 2.6;

Section jersey_at(double y) {
  const int n = static_cast<int>(std::size(kJersey));
  for (int i = 0; i + 1 < n; ++i) {
    const Section& a = kJersey[i];
    const Section& b = kJersey[i + 1];
    if (y <= a.y && y >= b.y) {
      double f = (a.y - y) / (a.y - b.y);
      return {y, a.half_width + (b.half_width - a.half_width) * f,
              a.half_depth + (b.half_depth - a.half_depth) * f};
    }
  }
  return kJersey[0];
}

// Rings around y: u starts at the back (+z), passes the right side, the front
// at the cell's middle, then the left.
std::vector<Ring> torso_rings(const Section* sections, int count, double squareness) {
  std::vector<Ring> rings;
  for (int i = 0; i < count; ++i) {
    Ring ring;
    ring.centre = {0, sections[i].y, kRestZ};
    ring.side = {0, 0, 1};
    ring.up = {1, 0, 0};
    ring.a = sections[i].half_depth;
    ring.b = sections[i].half_width;
    ring.squareness = squareness;
    ring.t = (sections[0].y - sections[i].y) / (sections[0].y - sections[count - 1].y);
    rings.push_back(ring);
  }
  return rings;
}

void torso_add(MeshPart& cloth, int section) {
  size_t first = cloth.vertices.size();
  mesh_sweep(cloth, torso_rings(kJersey, static_cast<int>(std::size(kJersey)), kTorsoSquareness),
             section, rider_cell(RiderSkin::jersey), true, false);
  mesh_sweep(cloth, torso_rings(kPants, static_cast<int>(std::size(kPants)), kTorsoSquareness),
             section, rider_cell(RiderSkin::pants), false, true);
  weigh_from(cloth, first, Limb::trunk, 0);
}

void neck_add(MeshPart& gear, int sides) {
  size_t first = gear.vertices.size();
  mesh_tube(gear, {{0, 0.9, 0.03}, {0, 1.15, 0.0}, {0, 1.34, -0.03}}, {0.2, 0.17, 0.16}, sides,
            rider_cell(RiderSkin::neck));
  weigh_from(gear, first, Limb::trunk, 0);
}

// ---- limbs ----

// The whole arm, or (`forearm_only`, the rider's own view) from just past the
// elbow: from the eyes the upper arms would stand as walls either side.
void arm_add(MeshPart& cloth, MeshPart& gear, double side, int sides, bool forearm_only) {
  size_t first = cloth.vertices.size();
  static constexpr double kXs[] = {0.42, 0.62, 1.0, kElbowX, 1.9, 2.42};
  static constexpr double kRadii[] = {0.22, 0.21, 0.19, 0.17, 0.16, 0.14};
  std::vector<Vec3> path;
  std::vector<double> radii;
  for (size_t i = 0; i < std::size(kXs); ++i) {
    if (forearm_only && kXs[i] < kElbowX) continue;
    path.push_back({side * (forearm_only && kXs[i] == kElbowX ? kElbowX + kForearmStart : kXs[i]), kArmY,
                    kRestZ});
    radii.push_back(kRadii[i]);
  }
  mesh_tube(cloth, path, radii, sides, rider_cell(RiderSkin::sleeve));
  weigh_from(cloth, first, Limb::arm, side);
  // The glove closes around the grip, which sits at the end of the forearm.
  first = gear.vertices.size();
  UvRect glove = rider_cell(RiderSkin::glove);
  mesh_tube(gear, {{side * 2.36, kArmY, kRestZ}, {side * 2.5, kArmY, kRestZ}}, {0.16, 0.16}, sides,
            glove);
  mesh_ellipsoid(gear, {side * (kHandX + 0.02), kArmY, kRestZ}, {0.2, 0.15, 0.14}, 5, sides, glove);
  weigh_from(gear, first, Limb::arm, side);
}

void leg_add(MeshPart& cloth, MeshPart& gear, double side, int sides) {
  size_t first = cloth.vertices.size();
  double x = side * kHipX;
  mesh_tube(cloth,
            {{side * 0.28, -0.7, 0}, {side * 0.28, -1.0, 0}, {side * 0.275, -1.6, kRestZ},
             {x, kKneeY, kRestZ}, {x, -2.4, kRestZ}},
            {0.3, 0.3, 0.26, 0.22, 0.22}, sides, rider_cell(RiderSkin::pants));
  weigh_from(cloth, first, Limb::leg, side);
  first = gear.vertices.size();
  mesh_tube(gear, {{x, -2.3, kRestZ}, {x, -2.9, kRestZ}, {x, -3.4, kRestZ}, {x, -3.72, kRestZ}},
            {0.24, 0.23, 0.22, 0.21}, sides, rider_cell(RiderSkin::boot));
  // The foot stands on the peg at the end of the shin: toe forward (-z).
  mesh_box(gear, {x, kFootY + 0.14, -0.16}, {0.17, 0.15, 0.38}, rider_cell(RiderSkin::boot));
  mesh_box(gear, {x, kFootY - 0.02, -0.16}, {0.18, 0.03, 0.4}, rider_cell(RiderSkin::sole));
  weigh_from(gear, first, Limb::leg, side);
}

Mesh body_mesh(bool first_person, int sides, int section) {
  Mesh mesh;
  mesh.bones = kRiderBones;
  MeshPart& cloth = mesh.part(kCloth);
  MeshPart& gear = mesh.part(kGear);
  // The rider's own view shows the forearms and gloves on the bars, nothing else.
  if (!first_person) {
    torso_add(cloth, section);
    neck_add(gear, sides);
  }
  for (double side : {-1.0, 1.0}) {
    arm_add(cloth, gear, side, sides, first_person);
    if (!first_person) leg_add(cloth, gear, side, sides);
  }
  return mesh;
}

// The number on the jersey's back, bent to follow it and standing just off it.
Mesh plate_mesh() {
  Mesh mesh;
  mesh.bones = kRiderBones;
  MeshPart& part = mesh.part({10, 0.2, 0.2, 0.2});
  constexpr int columns = 4;
  const double top = 0.6, bottom = 0.05, half = 0.34, lift = 0.015;
  auto back_at = [&](double x, double y) {
    Section s = jersey_at(y);
    double across = std::pow(std::fabs(x) / s.half_width, kTorsoSquareness);
    return Vec3{x, y, kRestZ + s.half_depth * std::pow(1 - across, 1 / kTorsoSquareness) + lift};
  };
  // Seen from behind the rider's left is the viewer's left, so u grows with x;
  // v covers the picture's middle band to keep the digits' proportions and runs
  // up the picture, so the top edge takes the band's top.
  UvRect number = {0, 0.1, 1, 0.9};
  for (int c = 0; c < columns; ++c) {
    double s0 = static_cast<double>(c) / columns, s1 = static_cast<double>(c + 1) / columns;
    double x0 = -half + 2 * half * s0, x1 = -half + 2 * half * s1;
    mesh_quad(part, back_at(x0, top), back_at(x0, bottom), back_at(x1, bottom), back_at(x1, top),
              number, {s0, 1, s0, 0, s1, 0, s1, 1});
  }
  for (MeshVertex& vertex : part.vertices) vertex.weights[trunk] = 1;
  return mesh;
}

// ---- the head ----

Mesh head_mesh() {
  Mesh mesh;
  MeshPart& shell = mesh.part({60, 0.7, 0.7, 0.7});
  mesh_ellipsoid(shell, {0, 0.45, 0.03}, {0.42, 0.46, 0.5}, 8, 14, helmet_cell(HelmetSkin::shell));
  UvRect visor = helmet_cell(HelmetSkin::visor);
  mesh_tube(shell,
            {{-0.36, 0.14, -0.12}, {-0.26, 0.1, -0.4}, {0, 0.08, -0.56}, {0.26, 0.1, -0.4},
             {0.36, 0.14, -0.12}},
            {0.11}, 6, visor);
  mesh_slab(shell, {-0.3, 0.8, -0.3}, {0.3, 0.8, -0.3}, {0.28, 0.73, -0.74}, {-0.28, 0.73, -0.74},
            {0, -0.025, 0}, visor);
  // Goggles: the lens across the front, the strap around the back.
  MeshPart& goggles = mesh.part({90, 0.9, 0.9, 0.9});
  auto band = [&](double from, double to, int steps, double height, const UvRect& cell) {
    std::vector<Ring> rings;
    for (int i = 0; i <= steps; ++i) {
      double angle = (from + (to - from) * i / steps) * kPi / 180;
      Vec3 radial = {std::sin(angle), 0, -std::cos(angle)};
      Ring ring;
      ring.centre = Vec3{0, 0.5, 0.03} + Vec3{radial.x * 0.44, 0, radial.z * 0.52};
      ring.side = {0, 1, 0};
      ring.up = radial;
      ring.a = height;
      ring.b = 0.03;
      ring.squareness = 6;
      ring.t = static_cast<double>(i) / steps;
      rings.push_back(ring);
    }
    mesh_sweep(goggles, rings, 6, cell, true, true);
  };
  band(-58, 58, 6, 0.09, helmet_cell(HelmetSkin::lens));
  band(58, 302, 8, 0.05, helmet_cell(HelmetSkin::strap));
  return mesh;
}

}  // namespace

bool rider_generate(const std::string& staging) {
  return qm_write(staging, "rider_body.qm", body_mesh(false, 8, 12)) &&
         qm_write(staging, "rider_body_lod" + std::to_string(kRiderLodLevel) + ".qm",
                  body_mesh(false, 4, 6)) &&
         qm_write(staging, "rider_body_fp.qm", body_mesh(true, 8, 12)) &&
         qm_write(staging, "rider_plate.qm", plate_mesh()) &&
         qm_write(staging, "rider_head.qm", head_mesh());
}
