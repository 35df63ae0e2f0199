// The bike: seven rigid bodies and six joints in the shared physics world, with
// the control inputs, drivetrain, setup and timing state of one rider.
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "assets/shape.h"
#include "bike/catalogue.h"
#include "core/units.h"
#include "track/gates.h"

struct Model;

constexpr int kMaxSlots = 160;

enum BodyIndex { kFrame, kFrontWheel, kRearWheel, kSteering, kForkLower, kSwingarm, kRider, kBodyCount };
enum JointIndex { kFrontAxle, kRearAxle, kSteeringHead, kForkSlide, kSwingarmPivot, kRiderMount, kJointCount };
enum InputIndex { kThrottle, kClutch, kFrontBrake, kRearBrake, kSteer, kDab, kDabExtension, kBackUp, kLean, kInputCount };

// Flag bits of `Bike::flags`.
enum BikeFlag : uint8_t {
  kSteeringHold = 1 << 0,
  kStopWheelies = 1 << 1,
  kStopStoppies = 1 << 2,
  kFrontAntilock = 1 << 3,
  kRearAntilock = 1 << 4,
  kAutoShift = 1 << 5,
  kAutoDab = 1 << 6,
  kArcade = 1 << 7,
};

// Part bits for bike-to-bike and object results.
enum PartBit { kPartFrame = 1, kPartFrontWheel = 2, kPartRearWheel = 4, kPartSteering = 8,
               kPartForkLower = 16, kPartSwingarm = 32, kPartRider = 64 };

// A wheel's touch with the ground this step.
struct WheelContact {
  dBodyID body = nullptr;
  float axle[3] = {1, 0, 0};      // spin axis in body coordinates
  float ring_radius = 0;          // radius of the tyre section's centre circle
  float tyre_radius = 0;          // radius of the tyre section
  float point[3] = {0, 0, 0};     // world contact point
  float point_velocity[3] = {0, 0, 0};
  float normal[3] = {0, 1, 0};    // unit ground normal
  float depth = 0;                // 0: no touch
  dJointFeedback contact_feedback = {};
};

// The art a bike draws with; shared through the caches.
struct BikeAssets {
  const Model* models[12] = {};   // frame, side plates, fork upper, front plate, fork lower, swingarm,
                                  // front wheel, rear wheel, rider plate, rider body, rider body fp, head
  const Shape* shapes[7] = {};    // frame, fork upper, fork lower, swingarm, rider, front wheel, rear wheel
  int textures[4] = {};           // bike, wheels, rider body, rider head
  int normal_maps[4] = {};
  int specular_maps[4] = {};
  int number_plate = 0;           // 128 x 128 texture, made when a context exists
  char number[8] = {};            // at most 7 characters
};

// What began a crash.
enum CrashCause : uint8_t {
  kCrashNone,
  kCrashThrown,     // the rider left the bike faster than he could hold on
  kCrashImpact,     // a blow harder than he could take (a hard landing, a collision)
  kCrashRiderDown,  // his body met the ground while tipped over
  kCrashObject,     // he struck an obstacle
};

struct Bike {
  BikeModel model;
  dBodyID bodies[kBodyCount] = {};
  dJointID joints[kJointCount] = {};
  dJointFeedback feedback[kJointCount] = {};
  WheelContact front_contact, rear_contact;
  float inputs[kInputCount] = {};
  int32_t gear = 0;
  int32_t last_shift = 0;
  float clutch_angle = 0;         // radians, -pi..pi
  float engine_speed = 0;         // rad/s
  float engine_inertia = 0;       // slug ft^2
  float sprocket_ratio = 0;
  // Fork: compression damping, rebound damping, spring rate, preload, oil level.
  float fork_compression = 0, fork_rebound = 0, fork_spring = 0, fork_preload = 0, fork_oil = 0;
  // Shock: compression damping, rebound damping, spring rate, preload.
  float shock_compression = 0, shock_rebound = 0, shock_spring = 0, shock_preload = 0;
  // Rider springs, each 0..1.
  float rider_vertical_spring = 0.5f, rider_vertical_damping = 0.5f;
  float rider_forward_spring = 0.5f, rider_forward_damping = 0.5f;
  float rider_mass_distribution = 1.0f / 3;
  BikeTiming timing;              // gate progress and pass ticks
  float total_mass = 0;
  // Stability setup.
  float roll_damping = 60, leveling = 20, roll_limit_factor = 10, roll_limit_angle = 0.7853982f;
  float steering_damping = 45, steering_strength = 75, max_steering_force = 400, direct_steering = 1;
  float slow_damping_speed = 0, slow_damping_factor = 1, landing_damping_falloff = 0.25f,
        landing_damping_factor = 2;
  float auto_clutch_rpm = 5000, front_brake_torque = 250, rear_brake_torque = 250;
  float max_dab_speed = 30;       // ft/s
  BikeAssets assets;
  int32_t slot = 0;
  int32_t last_bumped = -1;
  int32_t mishap = 0;
  float landing_damping = 1;
  int32_t crash_timer = 0;        // 0 riding; 512 at a crash, counting down
  CrashCause crash_cause = kCrashNone;  // what began the latest crash
  float crash_points[4][3] = {};  // left foot, its velocity, right foot, its velocity
  float rider_velocity_history[4][3] = {};
  float bump_timer = 0;
  float saved_positions[kBodyCount][3] = {};
  float saved_linear_velocity[kBodyCount][3] = {};
  float saved_angular_velocity[kBodyCount][3] = {};
  uint8_t build_prints[64] = {};
  uint8_t flags = kSteeringHold | kStopStoppies | kFrontAntilock;
  Shape shape_copies[7];          // world positions of the shape spheres
};

// The physics world and the contact group of one step.
void world_create();
void world_destroy();
dWorldID world();
dJointGroupID contact_group();
// One world step of 1/128 s, then the contact group is emptied.
void world_step();
// Wall time spent in the solver since the program started, for benchmarks.
double world_step_seconds();
// Shares a step on up to `count` threads, the caller's included: the work of
// bikes_share (the bikes' ground and object contacts, robot steering, bike
// updates) and the world's islands (bikes not touching each other); 1 (the
// default) keeps the step on the caller's thread. The result of a step does
// not depend on the count.
void world_set_threads(int count);
int world_threads();
// Joints of the step, in its contact group: made now, or, inside bikes_share,
// once the work of all the bikes is done: a bike's joints in the order asked
// for, bike after bike, as if the bikes had been worked on one by one. A
// contact, its forces going to `feedback` when given; a one-axis angular motor
// turning `body` about an axis (relative to the body when `relative` is 1).
void step_contact(const dContact& contact, dBodyID first, dBodyID second, dJointFeedback* feedback);
void step_motor(dBodyID body, int relative, dReal ax, dReal ay, dReal az, dReal velocity, dReal max_torque);
// Runs work(bike) for every bike, shared among the threads; the work may
// change only that bike (its records, bodies and the forces on them) and make
// joints only through step_contact and step_motor.
void bikes_share(Bike* const* bikes, int count, const std::function<void(Bike*)>& work);

Bike* bike_create(const char* model_name, int slot, const char* number_text,
                  const char* rider_texture, const char* helmet_texture, const char* bike_texture,
                  const char* wheel_texture);
void bike_reset(Bike* bike);
void bike_translate(Bike* bike, float dx, float dy, float dz);
void bike_rotate(Bike* bike, float ax, float ay, float az, float angle);
void bike_disable(Bike* bike);
void bike_enable(Bike* bike);
void bike_save_velocities(Bike* bike);
void bike_restore_velocities(Bike* bike);
void bike_extrapolate(Bike* bike, int ticks);
void bike_destroy(Bike* bike);
void bike_set_rider_mass_distribution(Bike* bike, float d);

// Pulls two body points (body-relative) together when they are more than max_length apart.
void tether(dBodyID a, const float point_a[3], dBodyID b, const float point_b[3], float max_length);
// Lean from vertical: 0 upright, positive leaning to the rider's left (radians).
float roll_angle(dBodyID body);
// The forward axis (-z) above the horizontal: positive nose up (radians).
float pitch_angle(dBodyID body);
// Pushes a body horizontally toward a target velocity with at most max_force.
void horizontal_push(dBodyID body, float max_force, const float target_velocity[3]);
float speed_mph(const Bike* bike);
float rpm(const Bike* bike);
// The frame's speed, ft/s.
float frame_speed(const Bike* bike);
// True while the rider is crashed.
inline bool bike_crashed(const Bike* bike) { return bike->crash_timer > 0; }

// The per-step work of one bike simulated here, after the world step: rider,
// suspension and steering, drivetrain and the joint force balance.
// `tick` is the race tick, `start_tick` the gate drop.
void bike_update(Bike* bike, int tick, int start_tick);

// Attaches the rider to the frame again with the mount's design anchor and axes
// taken through the frame's current pose (after a reset or a crash).
void rider_mount_attach(Bike* bike);

// One physics step for a set of bikes simulated here: ground, bike and object
// contacts, the world step, then each bike's update, in slot order.
void bikes_step(Bike* const* bikes, int count, int tick, int start_tick);

// Puts a reset bike at (x, z) facing `heading` (radians about y; 0 faces -z), at the
// ground height, raised in 0.25 ft steps until no part touches the ground.
void bike_place(Bike* bike, float x, float z, float heading);

// Lifts a bike clear of ground that changed under it: up 1/8 ft, then in 1/4 ft
// steps while any part touches the ground, then down 1/8 ft.
void bike_lift_clear(Bike* bike);

