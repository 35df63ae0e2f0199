// The rider's pose. The simulation knows the rider as one ball on a soft mount;
// the arms and legs are placed here from where the body, the bars and the pegs are:
// shoulders and hips ride on the `rider` body, grips on `steering`, pegs on `frame`,
// all given in the bike model's coordinates (x to the rider's right, y up, z to the
// rear; feet). Elbows and knees come from a two-bone solve bent toward a hint point.
// The feet also step down onto the ground when the rider dabs, and while crashed they
// follow the crash points the rider module keeps.

#include "bike/rider_pose.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "track/terrain.h"

namespace {

// A vector that cannot be scaled to length 1 becomes zero, so degenerate poses
// give no NaNs to the renderer.
Float3 unit_or_zero(const Float3& a) {
  float n = length(a);
  return n > 0 ? a * (1 / n) : Float3{0, 0, 0};
}

Float3 axis(const BodyPose& body, int k) {
  const auto& r = body.rotation;
  return {r[k], r[3 + k], r[6 + k]};
}
Float3 vector_to_world(const BodyPose& body, const Float3& v) {
  const auto& r = body.rotation;
  return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
          r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}
Float3 world(const BodyPose& body, const Float3& p) { return vector_to_world(body, p) + body.position; }

BodyPose pose_of(dBodyID body) {
  BodyPose pose;
  const dReal* p = dBodyGetPosition(body);
  const dReal* r = dBodyGetRotation(body);  // 3 x 4, row-major
  const dReal* v = dBodyGetLinearVel(body);
  for (int i = 0; i < 3; ++i) {
    pose.position[i] = static_cast<float>(p[i]);
    pose.velocity[i] = static_cast<float>(v[i]);
    for (int j = 0; j < 3; ++j) pose.rotation[3 * i + j] = static_cast<float>(r[4 * i + j]);
  }
  return pose;
}

// A leg's bone pair: thigh at the hip, shin at the knee. The shin's side direction
// turns from the hip axis to the leg's own plane as the foot is put down.
void leg_bones(RiderBones* bones, int thigh, int shin, const Float3& hip, const Float3& knee,
               const Float3& foot, float weight, const Float3& hip_axis) {
  Float3 c1 = unit_or_zero(hip - knee);
  Float3 c2 = unit_or_zero(cross(hip_axis, c1));
  bones->position[thigh] = hip;
  bones->columns[thigh][0] = cross(c1, c2);
  bones->columns[thigh][1] = c1;
  bones->columns[thigh][2] = c2;

  Float3 s1 = unit_or_zero(knee - foot);
  Float3 n = cross(hip - knee, foot - knee);
  Float3 side = dot(n, n) >= 0.001f ? hip_axis + (n - hip_axis) * weight : hip_axis;
  Float3 s2 = unit_or_zero(cross(side, s1));
  bones->position[shin] = knee;
  bones->columns[shin][0] = cross(s1, s2);
  bones->columns[shin][1] = s1;
  bones->columns[shin][2] = s2;
}

}  // namespace

RiderPoseInput rider_pose_input(const Bike& bike) {
  RiderPoseInput in;
  in.model = &bike.model;
  in.frame = pose_of(bike.bodies[kFrame]);
  in.steering = pose_of(bike.bodies[kSteering]);
  in.rider = pose_of(bike.bodies[kRider]);
  in.frame_roll = roll_angle(bike.bodies[kFrame]);
  in.throttle = bike.inputs[kThrottle];
  in.dab_extension = bike.inputs[kDabExtension];
  in.crash_timer = bike.crash_timer;
  std::copy(&bike.crash_points[0][0], &bike.crash_points[0][0] + 12, &in.crash_points[0][0]);
  return in;
}

Float3 two_bone_solve(const Float3& p, float a, const Float3& q, float b, const Float3& k) {
  float d = length(q - p);
  if (d <= 0) return p + unit_or_zero(k - p) * a;
  Float3 u = (q - p) * (1 / d);
  float reach = std::min(d, 0.95f * (a + b));
  // A target nearer than |a - b| has no bent answer; the joint then lies on the line.
  float s = std::clamp((a * a + reach * reach - b * b) / (2 * reach), -a, a);
  float h = std::sqrt(std::max(a * a - s * s, 0.0f));
  Float3 w = (k - p) - u * dot(k - p, u);
  // A hint on the line gives no side; bend toward world up (or x) so the bones keep their lengths.
  if (length(w) < 1e-6f) {
    w = cross(u, Float3{0, 1, 0});
    if (dot(w, w) < 1e-6f) w = cross(u, Float3{1, 0, 0});
    w = cross(w, u);
  }
  return p + u * s + unit_or_zero(w) * h;
}

RiderFeet rider_feet(const RiderPoseInput& in) {
  const BikeModel& m = *in.model;
  const int tau = in.crash_timer;
  Float3 peg_left = to_float3(m.pegs[0]);
  Float3 peg_right = to_float3(m.pegs[1]);
  if (tau > 0) {
    // Flung feet swing outward, up and back from the pegs early in the crash.
    float f = std::min(tau, 128) / 128.0f;
    float alpha = 0.5f * std::clamp(2 * f - 1, 0.0f, 1.0f);
    float beta = std::clamp(2 * f, 0.0f, 1.0f);
    float gamma = std::clamp(1.3333334f * f, 0.0f, 1.0f);
    peg_left = peg_left + Float3{-alpha, 1.75f * beta, gamma};
    peg_right = peg_right + Float3{alpha, 1.75f * beta, gamma};
  }
  RiderFeet feet;
  feet.left = world(in.frame, peg_left);
  feet.right = world(in.frame, peg_right);

  const float extension = in.dab_extension;
  if (extension != 0 && tau < 128) {
    const float phi = in.frame_roll;
    float e = std::clamp(std::fabs(phi) * 1.2732395f, 0.0f, 1.0f);
    Float3 z = axis(in.frame, 2);
    float k = std::clamp(-dot(z, in.frame.velocity) / 15, 0.0f, 1.0f);
    // The foot reaches ahead of the hip when moving, a little behind at rest.
    float reach = 2.5f * e * (1.25f * k - 0.25f);
    Float3 offset{-z[0] * reach, 0, -z[2] * reach};
    Float3 hip_left = world(in.rider, to_float3(m.hips[0]));
    Float3 hip_right = world(in.rider, to_float3(m.hips[1]));
    Float3 span = hip_right - hip_left;
    const Terrain& ground = terrain();
    auto step_down = [&](Float3* foot, const Float3& toward) {
      Float3 target = toward + offset;
      target[1] = terrain_height_at(ground, target[0], target[2]) + 0.125f;
      *foot = *foot + (target - *foot) * extension;
    };
    if (phi > -0.1f) {
      step_down(&feet.left, hip_left + span * ((e - 1) / 2));
      feet.left_weight = extension;
    }
    if (phi < 0.1f) {
      step_down(&feet.right, hip_right + span * ((1 - e) / 2));
      feet.right_weight = extension;
    }
  }

  if (tau > 0) {
    float g = std::clamp(2.0f * tau - 128, 1.0f, 128.0f) / 128;
    feet.left = feet.left + (to_float3(in.crash_points[0]) - feet.left) * g;
    feet.right = feet.right + (to_float3(in.crash_points[2]) - feet.right) * g;
    feet.left_weight = feet.right_weight = 1;
  }
  return feet;
}

RiderBones rider_skeleton(const RiderPoseInput& in) {
  const BikeModel& m = *in.model;
  RiderBones bones;
  const Float3 s_left = to_float3(m.shoulders[0]), s_right = to_float3(m.shoulders[1]);
  const Float3 h_left = to_float3(m.hips[0]), h_right = to_float3(m.hips[1]);

  // Arms.
  Float3 spine = vector_to_world(in.rider, {0, s_left[1] - h_left[1], s_left[2] - h_left[2]});
  Float3 sl = world(in.rider, s_left), sr = world(in.rider, s_right);
  Float3 gl = world(in.steering, to_float3(m.grips[0]));
  Float3 gr = world(in.steering, to_float3(m.grips[1]));
  float tilt = sr[1] - sl[1];
  Float3 bars = gr - gl;
  // Elbows point out and down, the low shoulder's elbow lower still; the throttle
  // hand drops its elbow as it twists.
  Float3 hint_left = world(in.rider, {s_left[0] - 0.5f, s_left[1] - 1 - 1.5f * std::max(tilt, 0.0f),
                                      s_left[2] + 2}) - bars;
  Float3 hint_right =
      world(in.rider, {s_right[0] + 0.5f,
                       s_right[1] - 0.9f - 0.125f * in.throttle - 1.5f * std::max(-tilt, 0.0f),
                       s_right[2] + 2}) + bars;
  Float3 el = two_bone_solve(sl, m.upper_arm, gl, m.forearm, hint_left);
  Float3 er = two_bone_solve(sr, m.upper_arm, gr, m.forearm, hint_right);

  auto set_bone = [&](int k, const Float3& t, const Float3& c0, const Float3& c1, const Float3& c2) {
    bones.position[k] = t;
    bones.columns[k][0] = c0;
    bones.columns[k][1] = c1;
    bones.columns[k][2] = c2;
  };
  {
    Float3 c0 = unit_or_zero(sl - el), c2 = unit_or_zero(cross(c0, spine));
    set_bone(2, sl, c0, cross(c2, c0), c2);
  }
  {
    Float3 c0 = unit_or_zero(er - sr), c2 = unit_or_zero(cross(c0, spine));
    set_bone(3, sr, c0, cross(c2, c0), c2);
  }
  {
    Float3 c0 = unit_or_zero(el - gl), c1 = unit_or_zero(cross(gl - gr, c0));
    set_bone(0, el, c0, c1, cross(c0, c1));
  }
  {
    Float3 c0 = unit_or_zero(gr - er), c1 = unit_or_zero(cross(gr - gl, c0));
    set_bone(1, er, c0, c1, cross(c0, c1));
  }

  // Legs.
  Float3 hl = world(in.rider, h_left), hr = world(in.rider, h_right);
  Float3 hip_axis = hr - hl;
  RiderFeet feet = rider_feet(in);
  Float3 knee_hint_left = world(in.rider, {h_left[0] - 0.5f, h_left[1], h_left[2] - 2});
  Float3 knee_hint_right = world(in.rider, {h_right[0] + 0.5f, h_right[1], h_right[2] - 2});
  Float3 kl = two_bone_solve(hl, m.thigh, feet.left, m.shin, knee_hint_left);
  Float3 kr = two_bone_solve(hr, m.thigh, feet.right, m.shin, knee_hint_right);
  leg_bones(&bones, 6, 4, hl, kl, feet.left, feet.left_weight, hip_axis);
  leg_bones(&bones, 7, 5, hr, kr, feet.right, feet.right_weight, hip_axis);

  // Trunk.
  Float3 pelvis = world(in.rider, {0, h_left[1], h_left[2]});
  Float3 c0 = axis(in.rider, 0);
  Float3 c1 = unit_or_zero(world(in.rider, {0, s_left[1], s_left[2]}) - pelvis);
  set_bone(8, pelvis, c0, c1, cross(c0, c1));
  return bones;
}

HeadPose rider_head_pose(const RiderPoseInput& in) {
  HeadPose head;
  head.position = world(in.rider, to_float3(in.model->rider_point));
  const Float3 y_axis = axis(in.rider, 1), z_axis = axis(in.rider, 2);
  // The head's z axis points back, away from where the rider is going; travel toward
  // the rear does not turn it round.
  Float3 v = in.rider.velocity;
  float along = dot(z_axis, v);
  if (along >= 0) v = v - z_axis * along;
  Float3 d = z_axis - v;
  if (dot(d, d) < 1024) d = z_axis + (d - z_axis) * (length(d) / 32);
  float r = std::hypot(d[0], d[2]);
  Float3 look = unit_or_zero({d[0], std::max(r * (60 - r) * 0.0058333333f, 0.0f) + 0.25f * r, d[2]});

  // The neck's rest directions, tipped 34 degrees back from the body's axes.
  Float3 up_rest = (y_axis * 1.5f - z_axis) * 0.5547002f;
  Float3 back_rest = (z_axis + y_axis * 1.5f) * 0.5547002f;
  Float3 up{0, 1, 0};
  if (length(up - up_rest) > 0.5f) up = up_rest + unit_or_zero(up - up_rest) * 0.5f;
  Float3 l = look + up_rest * (2 * dot(look, up_rest));
  if (length(l - back_rest) > 0.75f) l = back_rest + unit_or_zero(l - back_rest) * 0.75f;
  l = l - up_rest * ((2.0f / 3) * dot(l, up_rest));
  Float3 x = cross(up, l);
  Float3 y = cross(l, x);
  head.columns[0] = unit_or_zero(x);
  head.columns[1] = unit_or_zero(y);
  head.columns[2] = unit_or_zero(l);
  return head;
}
