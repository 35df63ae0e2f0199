// The rider's pose: elbows, knees and feet placed from the bodies of a bike, for
// drawing and for the crash points. Pure geometry over body poses; no GL.
#pragma once

#include <array>

#include "core/vec.h"

struct Bike;
struct BikeModel;


constexpr int kRiderBones = 9;

// A body's placement: position, rotation (row-major 3 x 3; column k is the body's
// k axis in world) and linear velocity (ft/s).
struct BodyPose {
  Float3 position{};
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Float3 velocity{};
};

// Everything the rider's pose is made from, read off a bike at one moment.
struct RiderPoseInput {
  const BikeModel* model = nullptr;  // rider points and limb lengths
  BodyPose frame, steering, rider;
  float frame_roll = 0;              // roll_angle of the frame, radians
  float throttle = 0;                // 0..1
  float dab_extension = 0;           // 0..1
  int crash_timer = 0;
  float crash_points[4][3] = {};     // left foot, its velocity, right foot, its velocity
};

// Both feet: world points and how far each is drawn by the foot-down or crash pose (0..1).
struct RiderFeet {
  Float3 left{};
  float left_weight = 0;
  Float3 right{};
  float right_weight = 0;
};

// The nine bones of the rider mesh: each joint's world position and rotation
// columns (the world directions of the mesh's x, y and z axes).
struct RiderBones {
  Float3 position[kRiderBones];
  Float3 columns[kRiderBones][3];
};

// The head's world position and rotation columns.
struct HeadPose {
  Float3 position{};
  Float3 columns[3];
};

// Copies the frame, steering and rider bodies and the rider state out of a bike.
RiderPoseInput rider_pose_input(const Bike& bike);

// The middle joint of a limb from root p (root-side length a) to target q
// (target-side length b), bent toward the hint point k. A target beyond 95 % of the
// reach leaves the limb bent as for that reach; a hint on the line p-q bends it
// toward world up; a target too near for the lengths puts the joint on the line.
Float3 two_bone_solve(const Float3& p, float a, const Float3& q, float b, const Float3& k);

// The feet on the pegs, put down on the ground by the dab, or flung at a crash.
RiderFeet rider_feet(const RiderPoseInput& in);

// The bone transforms of the rider mesh.
RiderBones rider_skeleton(const RiderPoseInput& in);

// The head: at the rider's head point, looking along the rider's travel within the
// reach of the neck.
HeadPose rider_head_pose(const RiderPoseInput& in);
