// Cameras. World axes: x east, y up, z south; a bike in its design pose faces -z,
// so a body's third axis points backwards and a camera looks along minus its
// third column. Distances in feet, angles in radians, one step is 1/128 s.
#include "game/camera.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "core/units.h"
#include "core/vec.h"
#include "track/terrain.h"

namespace {

constexpr float kGroundRadius = 10;    // feet around the eye kept above ground
constexpr float kChaseGroundClearance = 5;
constexpr float kFreeGroundClearance = 2;

// Points in the rider body's frame; camera_first_person blends between them by its height
// argument, so a height of 0.5 gives y = 0.5 + 0.55838 * 0.5 ≈ 0.779.
const float kLowEye[3] = {0, 0.5f, -0.4f};
const float kHighEye[3] = {0, 1.05838f, -1.19337f};

// Column k of an ODE rotation (3 x 4, row-major): the body's k axis in world.
void body_axis(dBodyID body, int k, float axis[3]) {
  // ODE stores the rotation as three rows of four with one padding entry each, so row i begins at
  // i * 4.
  const dReal* r = dBodyGetRotation(body);
  for (int i = 0; i < 3; ++i) axis[i] = static_cast<float>(r[i * 4 + k]);
}

// Converts a point given in the body's own coordinates into world coordinates.
void body_point(dBodyID body, const float p[3], float out[3]) {
  dVector3 world;
  dBodyGetRelPointPos(body, p[0], p[1], p[2], world);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(world[i]);
}

void copy_velocity(dBodyID body, float out[3]) {
  const dReal* v = dBodyGetLinearVel(body);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(v[i]);
}

// Stores x, y and z as the three columns of the row-major matrix, element (row i, column j) at i *
// 3 + j.
void set_columns(CameraView* view, const float x[3], const float y[3], const float z[3]) {
  for (int i = 0; i < 3; ++i) {
    view->matrix[i * 3 + 0] = x[i];
    view->matrix[i * 3 + 1] = y[i];
    view->matrix[i * 3 + 2] = z[i];
  }
}

// The bearing and elevation from p to q.
void bearing_of(const float p[3], const float q[3], float* bearing, float* elevation) {
  // The bearing is measured from +z toward +x, so 0 faces +z; the elevation is the angle above the
  // horizontal plane.
  float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
  *bearing = std::atan2(dx, dz);
  *elevation = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
}

// Moves at most `most` per call and never overshoots: with value 0, target 5 and most 0.1, the
// result is 0.1.
float move_toward(float value, float target, float most) {
  return value + std::clamp(target - value, -most, most);
}

}  // namespace

// A non-finite angle gives 0. fmod keeps the sign of a negative input, hence the correction below;
// 3π/2 becomes π/2 after fmod and returns -π/2.
float angle_wrap(float angle) {
  if (!std::isfinite(angle)) return 0;
  angle = std::fmod(angle + kPiF, 2 * kPiF);
  if (angle < 0) angle += 2 * kPiF;
  return angle - kPiF;
}

// Without a ground or heights it returns 0; otherwise it takes the maximum of nine samples, the
// centre and eight points 45° apart on the kGroundRadius circle.
float ground_height_around(const Terrain* ground, float x, float z) {
  if (!ground || ground->heights.empty()) return 0;
  float highest = terrain_height_at(*ground, x, z);
  for (int k = 0; k < 8; ++k) {
    float a = k * kPiF / 4;
    highest = std::max(highest, terrain_height_at(*ground, x + kGroundRadius * std::sin(a),
                                                  z + kGroundRadius * std::cos(a)));
  }
  return highest;
}

CameraView camera_first_person(const Bike& bike, float height, float angle_degrees) {
  CameraView view;
  dBodyID rider = bike.bodies[kRider];
  float p[3];
  for (int i = 0; i < 3; ++i) p[i] = kLowEye[i] + (kHighEye[i] - kLowEye[i]) * height;
  body_point(rider, p, view.eye);
  float x[3], y[3], z[3];
  body_axis(rider, 0, x);
  body_axis(rider, 1, y);
  body_axis(rider, 2, z);
  // Tilting about the camera's own x axis: a positive angle looks down.
  float a = angle_degrees * kPiF / 180, c = std::cos(a), s = std::sin(a);
  // Rotates the up and back axes about x; at 90° y2 becomes -z, the forward axis, and z2 becomes
  // y, so the view looks straight down.
  float y2[3], z2[3];
  for (int i = 0; i < 3; ++i) {
    y2[i] = y[i] * c - z[i] * s;
    z2[i] = z[i] * c + y[i] * s;
  }
  set_columns(&view, x, y2, z2);
  copy_velocity(rider, view.velocity);
  return view;
}

CameraView camera_look_at(const float eye[3], const float target[3]) {
  CameraView view;
  for (int i = 0; i < 3; ++i) view.eye[i] = eye[i];
  // `back` points from target to eye, so the camera looks along minus it. Coincident points fall
  // back to +z, and a vertical `back` makes up × back zero, so right falls back to +x.
  float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  if (length3(back) < 1e-6f) back[2] = 1;
  normalise3(back);
  float up[3] = {0, 1, 0}, right[3];
  cross3(up, back, right);
  if (length3(right) < 1e-6f) {
    right[0] = 1;
    right[1] = right[2] = 0;
  }
  normalise3(right);
  float true_up[3];
  // back × right completes an orthonormal right-handed basis even when `back` is not horizontal.
  cross3(back, right, true_up);
  set_columns(&view, right, true_up, back);
  return view;
}

CameraView camera_chase(const Bike& bike, const ChaseCamera& chase, bool local, bool rigid,
                        const Terrain* ground) {
  dBodyID frame = bike.bodies[kFrame];
  float target[3];
  body_point(frame, chase.center, target);
  float along[3];  // the way the camera looks, horizontally
  float distance = chase.distance, height = chase.height;
  // A local bike ignores the chase camera's yaw, distance and height and uses 10 ft behind and 5
  // ft above.
  if (local) {
    float back[3];
    body_axis(frame, 2, back);
    float forward[3] = {-back[0], 0, -back[2]};
    normalise3(forward);
    float v[3];
    copy_velocity(frame, v);
    v[1] = 0;
    float speed = length3(v);
    if (rigid || speed <= 0) {
      for (int i = 0; i < 3; ++i) along[i] = forward[i];
    } else {
      normalise3(v);
      // Fast bikes are followed along their travel, slow ones along their heading,
      // so a bike turning on the spot does not swing the camera around.
      float blend = speed * speed >= 900 ? 1 : std::clamp((speed - 10) * 0.05f, 0.0f, 1.0f);
      for (int i = 0; i < 3; ++i) along[i] = forward[i] + (v[i] - forward[i]) * blend;
    }
    distance = 10;
    height = 5;
  } else {
    along[0] = std::sin(chase.yaw);
    along[1] = 0;
    along[2] = std::cos(chase.yaw);
  }
  // A zero direction, such as cancelling blend vectors or a frame pointing straight up, falls back
  // to -z.
  if (length3(along) < 1e-6f) along[2] = -1;
  normalise3(along);
  float eye[3] = {target[0] - along[0] * distance, 0, target[2] - along[2] * distance};
  // The eye is kept the larger of 5 ft above the surrounding ground and `height` above the look-at
  // point.
  eye[1] = std::max(ground_height_around(ground, eye[0], eye[2]) + kChaseGroundClearance,
                    target[1] + height);
  CameraView view = camera_look_at(eye, target);
  copy_velocity(frame, view.velocity);
  return view;
}

CameraView camera_free(const FreeCamera& free) {
  CameraView view;
  for (int i = 0; i < 3; ++i) view.eye[i] = free.position[i];
  float cp = std::cos(free.pitch), sp = std::sin(free.pitch);
  // Yaw 0 and pitch 0 give +z; the target is one foot ahead so camera_look_at can build the basis.
  float forward[3] = {std::sin(free.yaw) * cp, sp, std::cos(free.yaw) * cp};
  float target[3] = {view.eye[0] + forward[0], view.eye[1] + forward[1], view.eye[2] + forward[2]};
  view = camera_look_at(view.eye, target);
  float v = free.speed;
  for (int i = 0; i < 3; ++i) view.velocity[i] = forward[i] * v;
  return view;
}

void chase_camera_step(ChaseCamera* chase, const float sums[9]) {
  // Full input on sums[0] turns by 2π / 1024 per step, π/4 radians per second at 128 steps per
  // second.
  chase->yaw = angle_wrap(chase->yaw + sums[0] * 2 * kPiF / 1024);
  // Distance shrinks by 1/64 ft per step down to 0.25 ft and grows without an upper bound.
  if (sums[1] > 0.5f) chase->distance = std::max(chase->distance - 1.0f / 64, 0.25f);
  if (sums[2] > 0.5f) chase->distance += 1.0f / 64;
  chase->height += kStepF * sums[4];
}

void free_camera_step(FreeCamera* free, const float sums[9], const Bike* followed, bool paused,
                      const Terrain* ground) {
  float want_yaw = sums[0] * 3 * kPiF / 8;
  float want_pitch = sums[4] * kPiF / 4;
  // Aims at the followed frame: the bearing change over one step of its velocity gives the
  // tracking rate, clamped to ±2π rad/s, and π/4 per radian of current error pulls the aim onto
  // it. Paused, only that pull remains.
  if (sums[6] > 0.125f && followed) {
    const dReal* p = dBodyGetPosition(followed->bodies[kFrame]);
    const dReal* v = dBodyGetLinearVel(followed->bodies[kFrame]);
    float now[3], next[3];
    for (int i = 0; i < 3; ++i) {
      now[i] = static_cast<float>(p[i]);
      next[i] = now[i] + static_cast<float>(v[i]) * kStepF;
    }
    float b0, e0, b1, e1;
    bearing_of(free->position, now, &b0, &e0);
    bearing_of(free->position, next, &b1, &e1);
    float yaw_rate = paused ? 0 : std::clamp(angle_wrap(b1 - b0) / kStepF, -2 * kPiF, 2 * kPiF);
    float pitch_rate = paused ? 0 : std::clamp((e1 - e0) / kStepF, -2 * kPiF, 2 * kPiF);
    want_yaw = yaw_rate + kPiF / 4 * angle_wrap(b0 - free->yaw);
    want_pitch = pitch_rate + kPiF / 4 * angle_wrap(e0 - free->pitch);
  }
  // Turn rates change by at most π rad/s per second, so the aim eases in and out.
  free->yaw_rate = move_toward(free->yaw_rate, want_yaw, kPiF * kStepF);
  free->pitch_rate = move_toward(free->pitch_rate, want_pitch, kPiF * kStepF);
  free->yaw = angle_wrap(free->yaw + free->yaw_rate * kStepF);
  free->pitch = std::clamp(free->pitch + free->pitch_rate * kStepF, -kPiF / 2, kPiF / 2);
  // Held throttle adds 80 ft/s² against the constant 60 ft/s² decay below, a net 20 ft/s², within
  // ±100 ft/s.
  if (sums[1] > 0.5f) free->speed = std::min(free->speed + 80 * kStepF, 100.0f);
  if (sums[2] > 0.5f) free->speed = std::max(free->speed - 80 * kStepF, -100.0f);
  float decay = 60 * kStepF;
  // The decay snaps a speed smaller than one step's decay to exactly 0.
  free->speed = free->speed > 0 ? std::max(free->speed - decay, 0.0f) : std::min(free->speed + decay, 0.0f);
  // Ground clearance is enforced only while moving, so a still camera is not pushed up by raised
  // ground.
  if (std::fabs(free->speed) > 0.0001f) {
    float cp = std::cos(free->pitch);
    float d = free->speed * kStepF;
    free->position[0] += d * std::sin(free->yaw) * cp;
    free->position[1] += d * std::sin(free->pitch);
    free->position[2] += d * std::cos(free->yaw) * cp;
    free->position[1] = std::max(free->position[1], ground_height_around(ground, free->position[0],
                                                                          free->position[2]) +
                                                        kFreeGroundClearance);
  }
}
