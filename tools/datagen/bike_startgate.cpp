// The start gate: a steel plate hinged at the ground across one start position,
// with a bar along its far edge. The track loader places one 3 ft ahead of each
// start position, facing the way the bikes face (-z in its own coordinates),
// and race control turns it about its x axis through the hinge by up to 3 pi/16
// (the raised gate) and back to nothing (the dropped gate). So the model's own
// pose is the dropped one: the plate lies tipped forward, 84 degrees from
// upright, a few inches high; raised, it stands 50 degrees from upright in
// front of the front wheels. Its width leaves a gap to the next gate at the
// 3 ft spacing of the start positions. The shape's spheres follow the plate in
// that same pose, their tops level with the ground.

#include <cmath>

#include "datagen.h"
#include "pictures.h"
#include "qm_writer.h"

#include "core/units.h"

namespace {

constexpr double kTilt = 84 * kPi / 180;  // forward from upright, dropped
constexpr double kHalfWidth = 1.4;        // feet
constexpr double kPlateLength = 2.0;      // hinge to far edge, feet
constexpr double kHingeHeight = 0.08;
constexpr int kPictureSide = 128;

const Vec3 kAlong = {0, std::cos(kTilt), -std::sin(kTilt)};  // up the plate, away from the hinge
const Vec3 kFace = {0, std::sin(kTilt), std::cos(kTilt)};    // the side the riders see
const Vec3 kHinge = {0, kHingeHeight, 0};

UvRect plate_cell() { return atlas_cell(0, 0, 2, 1, kPictureSide); }
UvRect steel_cell() { return atlas_cell(1, 0, 2, 1, kPictureSide); }

Mesh startgate_mesh() {
  Mesh mesh;
  MeshPart& steel = mesh.part({50, 0.6, 0.6, 0.6});
  mesh_tube(steel,
            {kHinge + Vec3{-kHalfWidth - 0.05, 0, 0}, kHinge + Vec3{kHalfWidth + 0.05, 0, 0}},
            {0.08, 0.08}, 8, steel_cell());
  Vec3 left = {-kHalfWidth, 0, 0}, right = {kHalfWidth, 0, 0};
  Vec3 near = kHinge + kAlong * 0.05, far = kHinge + kAlong * kPlateLength;
  // Corners from the far edge's left, so the picture's top row lies along the far edge.
  mesh_slab(steel, far + left, far + right, near + right, near + left, kFace * -0.05, plate_cell());
  mesh_tube(steel,
            {far + left + kFace * 0.03 + Vec3{-0.05, 0, 0},
             far + right + kFace * 0.03 + Vec3{0.05, 0, 0}},
            {0.07, 0.07}, 8, steel_cell());
  for (double x : {-0.8, 0.8}) {
    Vec3 rib = {x, 0, 0};
    mesh_block(steel, (near + far) * 0.5 + rib - kFace * 0.09, {0.03, 0, 0}, kAlong * 0.95,
               kFace * 0.04, steel_cell());
  }
  return mesh;
}

Image startgate_picture() {
  Image image(kPictureSide, kPictureSide, 3);
  int half = kPictureSide / 2;
  for (int y = 0; y < kPictureSide; ++y) {
    for (int x = 0; x < kPictureSide; ++x) {
      double r, g, b;
      if (x < half) {
        double s = static_cast<double>(x) / half, t = static_cast<double>(y) / kPictureSide;
        if (t < 0.22) {
          // Warning chevrons along the far edge.
          bool yellow = static_cast<int>(std::floor((s * 8 + t * 6))) % 2 == 0;
          r = yellow ? 240 : 30, g = yellow ? 196 : 30, b = yellow ? 20 : 30;
        } else {
          double zinc = 170 + 14 * (value_noise(s * 12, t * 12, 11) - 0.5);
          bool hole = std::fmod(s * 10, 1.0) > 0.4 && std::fmod(s * 10, 1.0) < 0.6 &&
                      std::fmod(t * 10, 1.0) > 0.4 && std::fmod(t * 10, 1.0) < 0.6;
          r = g = b = hole ? 60 : zinc;
          b += hole ? 0 : 6;
        }
      } else {
        double t = static_cast<double>(y) / kPictureSide;
        r = g = b = 90 + 30 * std::cos(t * 2 * kPi);
      }
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(r);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(b);
    }
  }
  return image;
}

std::vector<ShapeBall> startgate_shape() {
  std::vector<ShapeBall> balls;
  for (double s : {0.6, 1.5}) {
    for (double x : {-1.1, -0.55, 0.0, 0.55, 1.1}) {
      ShapeBall ball;
      ball.radius = 0.25;
      // Sunk below the plate by its height when dropped, so the dropped gate
      // has no bump to kick a wheel sideways; raised, the tyre meets the
      // spheres a few inches behind the plate's face.
      Vec3 face = kHinge + kAlong * s + Vec3{x, 0, 0};
      ball.centre = face - kFace * (ball.radius + face.y / kFace.y);
      ball.friction = 0.5;
      ball.spring = 20000;
      ball.damping = 2000;
      balls.push_back(ball);
    }
  }
  return balls;
}

}  // namespace

bool bike_startgate_generate(const std::string& staging) {
  return qm_write(staging, "startgate.qm", startgate_mesh()) &&
         datagen_write(staging, "startgate.ppm", ppm_bytes(startgate_picture())) &&
         datagen_write(staging, "startgate.shp", shp_text(startgate_shape()));
}
