// The cameras the main loop draws from: the rider's eyes, the chase camera and
// the free camera. Pure geometry over body poses and the ground; no GL.
#pragma once

#include <ode/ode.h>

struct Bike;
struct Terrain;

// A camera: the eye point and a row-major 3 x 3 matrix whose columns are the
// camera's right, up and backward axes in world (it looks along minus the third).
struct CameraView {
  float eye[3] = {0, 0, 0};
  float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float velocity[3] = {0, 0, 0};  // for the sound listener
};

struct ChaseCamera {
  float yaw = 0;         // radians, for a bike that is not the player's
  float distance = 10;   // feet
  float height = 5;      // feet above the look-at point
  float center[3] = {0, 2.52f, 0.52f};  // look-at point in the bike frame
};

struct FreeCamera {
  float position[3] = {0, 0, 0};
  float yaw = 0, pitch = 0;             // radians
  float yaw_rate = 0, pitch_rate = 0;   // radians per second
  float speed = 0;                      // ft/s
};

// The rider's-eye view of a bike: `height` 0..1 blends the eye between the low and
// high points of the rider body, `angle_degrees` tilts the view down.
CameraView camera_first_person(const Bike& bike, float height, float angle_degrees);

// The chase view. A local bike is followed from behind along its heading (or its
// travel, with `rigid` off); another bike from the chase camera's own yaw,
// distance and height.
CameraView camera_chase(const Bike& bike, const ChaseCamera& chase, bool local, bool rigid,
                        const Terrain* ground);

// The free camera's view.
CameraView camera_free(const FreeCamera& free);

// A camera at `eye` looking at `target` with world up.
CameraView camera_look_at(const float eye[3], const float target[3]);

// One step of steering the chase camera with the channel sums.
void chase_camera_step(ChaseCamera* chase, const float sums[9]);

// One step of the free camera with the channel sums; `followed` (may be null) is
// the bike kept centred while the sit/dab channel is held; `paused` stops its
// turn-rate tracking.
void free_camera_step(FreeCamera* free, const float sums[9], const Bike* followed, bool paused,
                      const Terrain* ground);

// The highest ground within 10 ft of (x, z), 0 without a ground.
float ground_height_around(const Terrain* ground, float x, float z);

// Wraps an angle into -pi..pi.
float angle_wrap(float angle);
