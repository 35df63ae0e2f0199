// The bike record and the physics world.
//
// Every bike is seven ODE bodies (frame, two wheels, steering, lower fork,
// swingarm, rider) joined by six joints, all in one shared world stepped at
// 128 Hz with the exact solver. Units are feet, slugs, seconds and pounds-force;
// y is up and a bike in its design pose faces -z with x to the rider's right.
// Contacts, tethers and motors of a step are joints in the contact group, which
// is emptied right after each world step.

#include "bike/bike.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "bike/assets.h"
#include "bike/contact.h"
#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "bike/suspension.h"
#include "bike/workers.h"
#include "core/cmdline.h"
#include "core/units.h"
#include "platform/log.h"
#include "track/gates.h"
#include "track/terrain.h"

namespace {

constexpr float kMphPerFootPerSecond = 0.6818181818181819f;
constexpr float kRpmPerRadianPerSecond = 9.549296585513721f;
// Used as the z of the rider-mount anchor in design coordinates, measured against the frame's
// design z in rider_mount_attach.
constexpr float kMountAhead = -50;
constexpr double kStopSlack = 0.001;  // feet or radians past full extension
constexpr float kLiftStep = 0.25f;  // feet a bike is raised at a time off the ground
// Together with kLiftStep, this caps a lift at 400 × 0.25 = 100 feet.
constexpr int kLiftTries = 400;

// A joint of the step asked for inside bikes_share: a contact, or a one-axis
// angular motor turning `first` about `axis` (relative to the body when
// `relative`) at `velocity` with at most `max_torque`.
struct PendingJoint {
  // Chooses which half of the record joint_make reads: the contact fields when false, the motor
  // fields when true.
  bool motor = false;
  dContact contact;
  dBodyID first = nullptr, second = nullptr;
  dJointFeedback* feedback = nullptr;
  // Passed to ODE as the motor axis frame: 0 gives world axes, 1 gives the first body's own axes.
  int relative = 0;
  dReal axis[3] = {};
  dReal velocity = 0, max_torque = 0;
};

// One bike's joints waiting in bikes_share, on a cache line of its own: the
// lists of neighbouring bikes grow on different threads at once.
struct alignas(64) PendingJoints {
  std::vector<PendingJoint> joints;
};

struct WorldState {
  dWorldID world = nullptr;          // the one physics world
  dJointGroupID contacts = nullptr;  // joints of one step
  bool initialised = false;          // the library is set up
  int threads = 1;                   // threads sharing a step, the stepping one included
  // Grows to the largest bike count bikes_share has seen and never shrinks. Each entry is cleared
  // only when its bike's work begins.
  std::vector<PendingJoints> pending;  // per bike of bikes_share: joints to make
  double step_seconds = 0;           // wall time spent inside the solver
};

// All the code here shares this one global. Inside bikes_share, worker threads only append to
// their own pending lists, and the calling thread makes the joints.
WorldState physics;
// Where this thread puts the joints it is asked to make; none: made at once.
thread_local std::vector<PendingJoint>* joints_here = nullptr;

// Every joint goes into the contact group, so it lasts only until the next world_step empties that
// group.
void joint_make(const PendingJoint& j) {
  if (!j.motor) {
    dJointID joint = dJointCreateContact(physics.world, physics.contacts, &j.contact);
    dJointAttach(joint, j.first, j.second);
    if (j.feedback) dJointSetFeedback(joint, j.feedback);
    return;
  }
  // A motor holds only the first body, against the fixed world, and drives it at the given
  // velocity about one user axis, using at most max_torque.
  dJointID motor = dJointCreateAMotor(physics.world, physics.contacts);
  dJointAttach(motor, j.first, nullptr);
  dJointSetAMotorMode(motor, dAMotorUser);
  dJointSetAMotorNumAxes(motor, 1);
  dJointSetAMotorAxis(motor, 0, j.relative, j.axis[0], j.axis[1], j.axis[2]);
  dJointSetAMotorParam(motor, dParamVel, j.velocity);
  dJointSetAMotorParam(motor, dParamFMax, j.max_torque);
}

// Outside bikes_share, joints_here is null and the joint is made at once on this thread. Inside,
// it is queued for bikes_share to make after all the work is done.
void joint_ask(const PendingJoint& j) {
  if (joints_here)
    joints_here->push_back(j);
  else
    joint_make(j);
}

void vector_sub(const float a[3], const float b[3], float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

// The body is made in physics.world, so world_create must already have run.
dBodyID make_body(const float at[3], const dMass& mass) {
  dBodyID body = dBodyCreate(physics.world);
  dBodySetPosition(body, at[0], at[1], at[2]);
  dMass centred = mass;
  // Symmetric mass build-ups leave rounding noise in the centre; the body origin is the centre.
  centred.c[0] = centred.c[1] = centred.c[2] = 0;
  dBodySetMass(body, &centred);
  return body;
}

// A hub sphere plus sixteen tyre-radius spheres. The angle step is a sixteenth of a full turn, so
// the pieces ring evenly in the y-z plane, around the x axis the axle hinges use. The total mass
// is hub_mass + ring_mass.
dMass wheel_mass(float hub_mass, float hub_radius, float ring_mass, float ring_radius, float tyre_radius) {
  dMass mass, piece;
  dMassSetSphereTotal(&mass, hub_mass, hub_radius);
  for (int k = 0; k < 16; ++k) {
    double angle = k * 0.39269908169872414;
    dMassSetSphereTotal(&piece, ring_mass / 16, tyre_radius);
    dMassTranslate(&piece, 0, ring_radius * std::cos(angle), ring_radius * std::sin(angle));
    dMassAdd(&mass, &piece);
  }
  return mass;
}

// Two cylinder legs along y, each half of fork_mass, two thirds of fork_length long and
// fork_width/8 in radius. They sit half a fork_width either side on x and are then tilted about x
// to lie along the steering axis. Both the steering and the lower fork bodies get this mass.
dMass fork_mass(const BikeModel& m) {
  dMass mass, leg;
  dMassSetZero(&mass);
  for (float side : {0.5f, -0.5f}) {
    dMassSetCylinderTotal(&leg, m.fork_mass / 2, 2, m.fork_width / 8, m.fork_length * 2 / 3);
    dMassTranslate(&leg, side * m.fork_width, 0, 0);
    dMassAdd(&mass, &leg);
  }
  dMatrix3 r;
  // atan2 of the ratio against 1 is the plain arctangent of dz/dy: the lean of the steering axis
  // from vertical.
  double tilt = std::atan2((m.steering_position[2] - m.fork_lower_position[2]) /
                               (m.steering_position[1] - m.fork_lower_position[1]), 1.0);
  dRFromAxisAndAngle(r, 1, 0, 0, tilt);
  dMassRotate(&mass, r);
  return mass;
}

// Two square-section boxes, each swingarm_arm_mass and a quarter of the frame width on a side, as
// long as the pivot-to-axle distance. They sit half a frame width either side on x and are pitched
// about x by -atan(dy/dz) to follow the arm. The total is twice swingarm_arm_mass.
dMass swingarm_mass(const BikeModel& m) {
  const float* pivot = m.swingarm_pivot;
  const float* axle = m.rear_wheel_position;
  float w = m.frame_box[0] / 4;
  float length = std::sqrt((axle[0] - pivot[0]) * (axle[0] - pivot[0]) +
                           (axle[1] - pivot[1]) * (axle[1] - pivot[1]) +
                           (axle[2] - pivot[2]) * (axle[2] - pivot[2]));
  dMass mass, arm;
  dMassSetZero(&mass);
  for (float side : {0.5f, -0.5f}) {
    dMassSetBoxTotal(&arm, m.swingarm_arm_mass, w, w, length);
    dMassTranslate(&arm, side * m.frame_box[0], 0, 0);
    dMassAdd(&mass, &arm);
  }
  dMatrix3 r;
  dRFromAxisAndAngle(r, 1, 0, 0, -std::atan2((axle[1] - pivot[1]) / (axle[2] - pivot[2]), 1.0));
  dMassRotate(&mass, r);
  return mass;
}

// Rider mass d goes to the rider body and 1 − d to the frame, so the total never changes and
// total_mass stays right. With d = 1/3 this is the same split bike_create makes.
void set_frame_and_rider_masses(Bike* bike, float d) {
  const BikeModel& m = bike->model;
  dMass mass;
  dMassSetBoxTotal(&mass, m.frame_mass + (1 - d) * m.rider_mass, m.frame_box[0], m.frame_box[1],
                   m.frame_box[2]);
  dBodySetMass(bike->bodies[kFrame], &mass);
  dMassSetSphereTotal(&mass, d * m.rider_mass, 1);
  dBodySetMass(bike->bodies[kRider], &mass);
}

// The design position of each body.
const float* design_position(const Bike* bike, int body) {
  const BikeModel& m = bike->model;
  switch (body) {
    case kFrame: return m.frame_position;
    case kFrontWheel: return m.front_wheel_position;
    case kRearWheel: return m.rear_wheel_position;
    case kSteering: return m.steering_position;
    case kForkLower: return m.fork_lower_position;
    case kSwingarm: return m.swingarm_position;
    // Any index other than the six named ones, kRider included, gets the rider position.
    default: return m.rider_position;
  }
}

// Every joint here is made with no group, so world_step's emptying never removes it; bike_destroy
// does. The steering axis runs from the lower fork's design position to the steering position. It
// serves both the steering hinge and the fork slider, so the fork slides along the same axis it
// turns about.
void make_joints(Bike* bike) {
  const BikeModel& m = bike->model;
  dBodyID* b = bike->bodies;
  dJointID* j = bike->joints;
  float steer_axis[3];
  vector_sub(m.steering_position, m.fork_lower_position, steer_axis);

  j[kFrontAxle] = dJointCreateHinge(physics.world, nullptr);
  dJointAttach(j[kFrontAxle], b[kForkLower], b[kFrontWheel]);
  dJointSetHingeAnchor(j[kFrontAxle], m.front_wheel_position[0], m.front_wheel_position[1],
                       m.front_wheel_position[2]);
  // The wheels spin about x, the axis across the bike.
  dJointSetHingeAxis(j[kFrontAxle], 1, 0, 0);

  j[kRearAxle] = dJointCreateHinge(physics.world, nullptr);
  dJointAttach(j[kRearAxle], b[kSwingarm], b[kRearWheel]);
  dJointSetHingeAnchor(j[kRearAxle], m.rear_wheel_position[0], m.rear_wheel_position[1],
                       m.rear_wheel_position[2]);
  dJointSetHingeAxis(j[kRearAxle], 1, 0, 0);

  j[kSteeringHead] = dJointCreateHinge(physics.world, nullptr);
  dJointAttach(j[kSteeringHead], b[kSteering], b[kFrame]);
  dJointSetHingeAnchor(j[kSteeringHead], m.steering_position[0], m.steering_position[1],
                       m.steering_position[2]);
  dJointSetHingeAxis(j[kSteeringHead], steer_axis[0], steer_axis[1], steer_axis[2]);
  // The steering stops sit at ±π/4, which is 45 degrees either way.
  dJointSetHingeParam(j[kSteeringHead], dParamLoStop, -0.7853981633974483);
  dJointSetHingeParam(j[kSteeringHead], dParamHiStop, 0.7853981633974483);

  j[kForkSlide] = dJointCreateSlider(physics.world, nullptr);
  dJointAttach(j[kForkSlide], b[kSteering], b[kForkLower]);
  dJointSetSliderAxis(j[kForkSlide], steer_axis[0], steer_axis[1], steer_axis[2]);
  dJointSetSliderParam(j[kForkSlide], dParamBounce, 0);
  // The fork may compress fork_travel feet from its design position. The swingarm below works the
  // same way, in radians.
  dJointSetSliderParam(j[kForkSlide], dParamLoStop, -m.fork_travel);
  // A hair past the design position: a joint resting exactly on its stop next to
  // the rider's soft springs leaves the solver without a usable pivot.
  dJointSetSliderParam(j[kForkSlide], dParamHiStop, kStopSlack);

  j[kSwingarmPivot] = dJointCreateHinge(physics.world, nullptr);
  dJointAttach(j[kSwingarmPivot], b[kSwingarm], b[kFrame]);
  dJointSetHingeAnchor(j[kSwingarmPivot], m.swingarm_pivot[0], m.swingarm_pivot[1],
                       m.swingarm_pivot[2]);
  dJointSetHingeAxis(j[kSwingarmPivot], 1, 0, 0);
  dJointSetHingeParam(j[kSwingarmPivot], dParamBounce, 0);
  dJointSetHingeParam(j[kSwingarmPivot], dParamLoStop, -m.swingarm_travel);
  dJointSetHingeParam(j[kSwingarmPivot], dParamHiStop, kStopSlack);

  // Only the joint is made here. Its anchor and axes are set in rider_mount_attach, so bike_reset
  // can set them again.
  j[kRiderMount] = dJointCreateHinge2(physics.world, nullptr);
  rider_mount_attach(bike);

  // Each joint reports its forces into bike->feedback, which bike_reset zeroes.
  for (int k = 0; k < kJointCount; ++k) dJointSetFeedback(j[k], &bike->feedback[k]);
}

// The solver reports harmless numerical notes (a contact that carries no load)
// now and then; they go to the log at debug level instead of standard error.
void ode_message(int number, const char* text, va_list args) {
  // Nothing is logged below debug level 1. vsnprintf cuts text longer than 511 characters.
  if (start_options().debug_level < 1) return;
  char line[512];
  std::vsnprintf(line, sizeof line, text, args);
  log("physics message %d: %s\n", number, line);
}

// The whole record is cleared first, so nothing from an earlier contact survives; only the body
// and radii are then set.
void contact_init(WheelContact* contact, dBodyID body, float ring_radius, float tyre_radius) {
  *contact = WheelContact{};
  contact->body = body;
  contact->ring_radius = ring_radius;
  contact->tyre_radius = tyre_radius;
}

// The workers serve ODE's threading interface; the stepping thread joins them
// in the step, so `threads` threads solve islands at once.
void threading_apply() {
  // The worker count changes even when no world exists yet. world_create calls this again, so a
  // count set early takes effect once the world appears. With one thread, ODE's own
  // single-threaded stepping is restored.
  workers_set_count(physics.threads);
  if (!physics.world) return;
  if (physics.threads > 1)
    dWorldSetStepThreadingImplementation(physics.world, workers_ode_functions(), workers_ode_implementation());
  else
    dWorldSetStepThreadingImplementation(physics.world, nullptr, nullptr);
  dWorldSetStepIslandsProcessingMaxThreadCount(physics.world, static_cast<unsigned>(physics.threads));
}

}  // namespace

// Repeat calls do nothing more: the library is set up once, and a world is made only when none
// exists. bike_create relies on this by calling it for every bike.
void world_create() {
  if (!physics.initialised) {
    dInitODE2(0);
    dSetMessageHandler(ode_message);
    physics.initialised = true;
  }
  if (physics.world) return;
  physics.world = dWorldCreate();
  // 32 ft/s² downward, in the file's foot units.
  dWorldSetGravity(physics.world, 0, -32, 0);
  physics.contacts = dJointGroupCreate(0);
  threading_apply();
}

void world_set_threads(int count) {
  // For example, 0 becomes 1 and 100 becomes 64. A count equal to the current one changes nothing.
  count = std::clamp(count, 1, 64);
  if (count == physics.threads) return;
  physics.threads = count;
  threading_apply();
}

int world_threads() { return physics.threads; }

void step_contact(const dContact& contact, dBodyID first, dBodyID second, dJointFeedback* feedback) {
  PendingJoint j;
  j.contact = contact;
  j.first = first;
  j.second = second;
  j.feedback = feedback;
  joint_ask(j);
}

void step_motor(dBodyID body, int relative, dReal ax, dReal ay, dReal az, dReal velocity, dReal max_torque) {
  PendingJoint j;
  j.motor = true;
  j.first = body;
  j.relative = relative;
  j.axis[0] = ax;
  j.axis[1] = ay;
  j.axis[2] = az;
  j.velocity = velocity;
  j.max_torque = max_torque;
  joint_ask(j);
}

// Runs work for each bike on the workers. Each call's step_contact and step_motor requests are
// collected in that bike's list, then made serially in bike order. This way the world's joints,
// and their order, do not depend on thread scheduling. bikes must hold at least count entries.
void bikes_share(Bike* const* bikes, int count, const std::function<void(Bike*)>& work) {
  if (static_cast<int>(physics.pending.size()) < count) physics.pending.resize(count);
  workers_for(count, [&](int i) {
    std::vector<PendingJoint>& joints = physics.pending[i].joints;
    joints.clear();
    joints_here = &joints;
    work(bikes[i]);
    // Resetting the pointer means later calls on this worker thread make their joints at once.
    joints_here = nullptr;
  });
  for (int i = 0; i < count; ++i)
    for (const PendingJoint& j : physics.pending[i].joints) joint_make(j);
}

// Threading is detached and the workers cut to one before the world goes. physics.threads is kept,
// so a later world_create restores the same count. The library stays set up.
void world_destroy() {
  if (!physics.world) return;
  dWorldSetStepThreadingImplementation(physics.world, nullptr, nullptr);
  workers_set_count(1);
  dJointGroupDestroy(physics.contacts);
  dWorldDestroy(physics.world);
  physics.world = nullptr;
  physics.contacts = nullptr;
}

dWorldID world() { return physics.world; }
double world_step_seconds() { return physics.step_seconds; }
dJointGroupID contact_group() { return physics.contacts; }

// Only the solver is timed, and step_seconds keeps growing across steps. Because the group is
// emptied after each step, joints made by the bike updates that follow a step feed the next step.
void world_step() {
  auto start = std::chrono::steady_clock::now();
  dWorldStep(physics.world, kStep);
  physics.step_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dJointGroupEmpty(physics.contacts);
}

// Attaching comes first, because the hinge2 anchor and axes are stored relative to the attached
// bodies. The anchor and axes are read from the frame's current pose, so calling this after any
// move keeps the mount in its design relation to the frame.
void rider_mount_attach(Bike* bike) {
  const BikeModel& m = bike->model;
  dJointID mount = bike->joints[kRiderMount];
  dBodyID frame = bike->bodies[kFrame];
  dJointAttach(mount, bike->bodies[kRider], frame);
  // The design anchor and axes, relative to the frame's design position, taken to world.
  dVector3 anchor, axis1, axis2;
  dBodyGetRelPointPos(frame, 0 - m.frame_position[0], m.rider_position[1] - m.frame_position[1],
                      kMountAhead - m.frame_position[2], anchor);
  // Axis 1 is the frame's (0, 1, 1), between up and backward. Axis 2 is the frame's x.
  dBodyVectorToWorld(frame, 0, 1, 1, axis1);
  dBodyVectorToWorld(frame, 1, 0, 0, axis2);
  dJointSetHinge2Anchor(mount, anchor[0], anchor[1], anchor[2]);
  dJointSetHinge2Axes(mount, axis1, axis2);
  // Low and high stops both at 0 hold the first axis fixed.
  dJointSetHinge2Param(mount, dParamLoStop, 0);
  dJointSetHinge2Param(mount, dParamHiStop, 0);
  dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
}

// The world comes first because the bodies need it; the model is found next, then its art. The
// result of bike_assets_load is ignored. A shape that failed to load simply leaves its shape copy
// unset.
Bike* bike_create(const char* model_name, int slot, const char* number_text,
                  const char* rider_texture, const char* helmet_texture, const char* bike_texture,
                  const char* wheel_texture) {
  world_create();
  Bike* bike = new Bike();
  bike->model = bike_model_find(model_name);
  bike_assets_load(bike, number_text, rider_texture, helmet_texture, bike_texture, wheel_texture);
  const BikeModel& m = bike->model;

  dMass mass;
  // The frame carries two thirds of the rider mass at creation and the rider body one third,
  // below.
  dMassSetBoxTotal(&mass, m.frame_mass + (2.0f / 3) * m.rider_mass, m.frame_box[0], m.frame_box[1],
                   m.frame_box[2]);
  bike->bodies[kFrame] = make_body(m.frame_position, mass);
  bike->bodies[kFrontWheel] =
      make_body(m.front_wheel_position, wheel_mass(m.front_hub_mass, m.front_hub_radius, m.front_ring_mass,
                                                   m.front_ring_radius, m.front_tyre_radius));
  bike->bodies[kRearWheel] =
      make_body(m.rear_wheel_position, wheel_mass(m.rear_hub_mass, m.rear_hub_radius, m.rear_ring_mass,
                                                  m.rear_ring_radius, m.rear_tyre_radius));
  // Finite rotation mode keeps the orientation of fast-spinning wheels accurate in ODE.
  dBodySetFiniteRotationMode(bike->bodies[kFrontWheel], 1);
  dBodySetFiniteRotationMode(bike->bodies[kRearWheel], 1);
  dMass fork = fork_mass(m);
  bike->bodies[kSteering] = make_body(m.steering_position, fork);
  bike->bodies[kForkLower] = make_body(m.fork_lower_position, fork);
  bike->bodies[kSwingarm] = make_body(m.swingarm_position, swingarm_mass(m));
  dMassSetSphereTotal(&mass, m.rider_mass / 3, 1);
  bike->bodies[kRider] = make_body(m.rider_position, mass);
  // With auto-disable off, the solver never puts a resting bike to sleep on its own.
  for (dBodyID body : bike->bodies) dBodySetAutoDisableFlag(body, 0);
  make_joints(bike);

  contact_init(&bike->front_contact, bike->bodies[kFrontWheel], m.front_ring_radius, m.front_tyre_radius);
  contact_init(&bike->rear_contact, bike->bodies[kRearWheel], m.rear_ring_radius, m.rear_tyre_radius);
  for (int k = 0; k < 7; ++k)
    if (const Shape* shape = bike->assets.shapes[k]) bike->shape_copies[k] = shape_copy(*shape);

  bike->engine_inertia = m.engine_inertia;
  set_sprockets(bike, 0, 0);
  bike->fork_compression = m.fork_compression_base;
  bike->fork_rebound = m.fork_rebound_base;
  // Springs and preloads start at the middle of their ranges; for example, a low of 40 and a high
  // of 60 give 50.
  bike->fork_spring = (m.fork_spring_low + m.fork_spring_high) / 2;
  bike->fork_preload = (m.fork_preload_low + m.fork_preload_high) / 2;
  bike->fork_oil = m.fork_oil_low;
  bike->shock_compression = m.shock_compression_base;
  bike->shock_rebound = m.shock_rebound_base;
  bike->shock_spring = (m.shock_spring_low + m.shock_spring_high) / 2;
  bike->shock_preload = (m.shock_preload_low + m.shock_preload_high) / 2;

  // The sum of every body's mass, the rider included.
  bike->total_mass = 0;
  for (dBodyID body : bike->bodies) {
    dMass body_mass;
    dBodyGetMass(body, &body_mass);
    bike->total_mass += static_cast<float>(body_mass.mass);
  }
  bike_reset(bike);
  bike->slot = slot;
  return bike;
}

void bike_reset(Bike* bike) {
  dMatrix3 identity;
  // A zero-angle rotation yields the identity matrix.
  dRFromAxisAndAngle(identity, 0, 1, 0, 0);
  for (int k = 0; k < kBodyCount; ++k) {
    dBodyID body = bike->bodies[k];
    const float* at = design_position(bike, k);
    dBodySetPosition(body, at[0], at[1], at[2]);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
  }
  bike->timing = BikeTiming{};
  bike->gear = 0;
  bike->last_shift = 0;
  std::fill(std::begin(bike->inputs), std::end(bike->inputs), 0.0f);
  bike->clutch_angle = 0;
  bike->engine_speed = 0;
  bike->bump_timer = 0;
  bike->mishap = 0;
  bike->crash_timer = 0;
  bike->crash_cause = kCrashNone;
  std::memset(bike->rider_velocity_history, 0, sizeof bike->rider_velocity_history);
  std::memset(bike->build_prints, 0, sizeof bike->build_prints);
  bike->last_bumped = -1;
  bike->landing_damping = 1.0f;
  // The mount is anchored again to the reset frame; the hinge2 would otherwise keep its anchor
  // from before.
  rider_mount_attach(bike);
  // These positions, taken after the reset, are where bike_extrapolate starts from.
  for (int k = 0; k < kBodyCount; ++k) {
    const dReal* p = dBodyGetPosition(bike->bodies[k]);
    for (int c = 0; c < 3; ++c) bike->saved_positions[k][c] = static_cast<float>(p[c]);
  }
  std::memset(bike->feedback, 0, sizeof bike->feedback);
}

// Only positions move; velocities and rotations stay as they are.
void bike_translate(Bike* bike, float dx, float dy, float dz) {
  for (dBodyID body : bike->bodies) {
    const dReal* p = dBodyGetPosition(body);
    dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
  }
}

// Each body's rotation is set to r rather than combined with its current one, and positions turn
// about the world origin. So this rotates the design pose only when the bodies are unrotated and
// at design positions, as right after bike_reset.
void bike_rotate(Bike* bike, float ax, float ay, float az, float angle) {
  dMatrix3 r;
  dRFromAxisAndAngle(r, ax, ay, az, angle);
  for (dBodyID body : bike->bodies) {
    const dReal* p = dBodyGetPosition(body);
    dVector3 turned;
    dMultiply0_331(turned, r, p);
    dBodySetRotation(body, r);
    dBodySetPosition(body, turned[0], turned[1], turned[2]);
  }
}

void bike_disable(Bike* bike) {
  for (dBodyID body : bike->bodies) dBodyDisable(body);
}

void bike_enable(Bike* bike) {
  for (dBodyID body : bike->bodies) dBodyEnable(body);
}

void bike_save_velocities(Bike* bike) {
  for (int k = 0; k < kBodyCount; ++k) {
    const dReal* v = dBodyGetLinearVel(bike->bodies[k]);
    const dReal* w = dBodyGetAngularVel(bike->bodies[k]);
    for (int c = 0; c < 3; ++c) {
      bike->saved_linear_velocity[k][c] = static_cast<float>(v[c]);
      bike->saved_angular_velocity[k][c] = static_cast<float>(w[c]);
    }
  }
}

void bike_restore_velocities(Bike* bike) {
  for (int k = 0; k < kBodyCount; ++k) {
    const float* v = bike->saved_linear_velocity[k];
    const float* w = bike->saved_angular_velocity[k];
    dBodySetLinearVel(bike->bodies[k], v[0], v[1], v[2]);
    dBodySetAngularVel(bike->bodies[k], w[0], w[1], w[2]);
  }
}

// At most 64 ticks. For example, a frame at 10 ft/s over 64 ticks of 1/128 s moves 5 ft. Every
// body starts from saved_positions, not from where it is now.
void bike_extrapolate(Bike* bike, int ticks) {
  ticks = std::min(ticks, 64);
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrame]);
  float move[3];
  for (int c = 0; c < 3; ++c) move[c] = static_cast<float>(v[c] * ticks * kStep);
  // The rear tyre's lowest point, to keep the bike out of the ground.
  dVector3 down;
  // The frame's down direction scaled by the rear ring radius, in world terms.
  dBodyVectorToWorld(bike->bodies[kFrame], 0, -bike->model.rear_ring_radius, 0, down);
  float low[3];
  for (int c = 0; c < 3; ++c)
    low[c] = bike->saved_positions[kRearWheel][c] + move[c] + static_cast<float>(down[c]);
  float ground = terrain_height_at(terrain(), low[0], low[2]);
  // If the terrain is above that low point, the whole bike is raised to rest on it.
  if (ground > low[1]) move[1] += ground - low[1];
  for (int k = 0; k < kBodyCount; ++k)
    dBodySetPosition(bike->bodies[k], bike->saved_positions[k][0] + move[0],
                     bike->saved_positions[k][1] + move[1], bike->saved_positions[k][2] + move[2]);
}

// A null bike does nothing. Joints go before bodies, then the art is released, which deletes the
// plate texture.
void bike_destroy(Bike* bike) {
  if (!bike) return;
  for (dJointID joint : bike->joints)
    if (joint) dJointDestroy(joint);
  for (dBodyID body : bike->bodies)
    if (body) dBodyDestroy(body);
  bike_assets_release(bike);
  delete bike;
}

void bike_set_rider_mass_distribution(Bike* bike, float d) {
  bike->rider_mass_distribution = d;
  set_frame_and_rider_masses(bike, d);
}

// Nothing happens while the two points are within max_length. Past it, a frictionless soft contact
// joins the bodies for this step, at point a, along a→b, with a depth equal to the excess length.
void tether(dBodyID a, const float point_a[3], dBodyID b, const float point_b[3], float max_length) {
  dVector3 world_a, world_b;
  dBodyGetRelPointPos(a, point_a[0], point_a[1], point_a[2], world_a);
  dBodyGetRelPointPos(b, point_b[0], point_b[1], point_b[2], world_b);
  dReal d[3] = {world_b[0] - world_a[0], world_b[1] - world_a[1], world_b[2] - world_a[2]};
  dReal length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (length <= max_length) return;
  const double kp = 5000, kd = 500;
  dContact contact{};
  contact.surface.mode = dContactSoftERP | dContactSoftCFM;
  contact.surface.mu = 0;
  // Spring kp and damper kd over a step h give erp = h·kp/(h·kp + kd) and cfm = 1/(h·kp + kd). At
  // 128 Hz, h·kp ≈ 39.1, so erp ≈ 0.072 and cfm ≈ 0.0019.
  contact.surface.soft_erp = kStep * kp / (kStep * kp + kd);
  contact.surface.soft_cfm = 1 / (kStep * kp + kd);
  for (int c = 0; c < 3; ++c) {
    contact.geom.pos[c] = world_a[c];
    contact.geom.normal[c] = d[c];
  }
  contact.geom.depth = length - max_length;
  step_contact(contact, a, b, nullptr);
}

// k is the dot of the body's up vector with the horizontal right vector perpendicular to forward.
// acos(k) − π/2 is 0 upright and negative when up leans to the right. The function returns 0 when
// forward is vertical, and the clamp keeps acos within its domain despite rounding.
float roll_angle(dBodyID body) {
  const dReal* p = dBodyGetPosition(body);
  dVector3 up, forward;
  dBodyGetRelPointPos(body, 0, 1, 0, up);
  dBodyGetRelPointPos(body, 0, 0, -1, forward);
  double u[3], f[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = up[c] - p[c];
    f[c] = forward[c] - p[c];
  }
  double n = std::sqrt(f[0] * f[0] + f[2] * f[2]);
  if (n <= 0) return 0;
  double k = std::clamp((-f[2] * u[0] + f[0] * u[2]) / n, -1.0, 1.0);
  return static_cast<float>(std::acos(k) - kPi / 2);
}

// r[6] is row 1, column 2 of ODE's row-major rotation: the world-y part of the body's z axis.
// Forward is −z, so −r[6] is forward's height, and asin gives a pitch in radians, positive when
// the nose is up.
float pitch_angle(dBodyID body) {
  const dReal* r = dBodyGetRotation(body);
  return static_cast<float>(std::asin(std::clamp(static_cast<double>(-r[6]), -1.0, 1.0)));
}

// No force within 0.25 ft/s of the target; the gain ramps linearly to full at 1.5 ft/s. For
// example, an error of 1 ft/s gives g = 0.6. Only x and z are pushed, against the error. Because
// length includes vertical error, the horizontal force shrinks when vertical error dominates.
void horizontal_push(dBodyID body, float max_force, const float target_velocity[3]) {
  const dReal* v = dBodyGetLinearVel(body);
  double e[3] = {v[0] - target_velocity[0], v[1] - target_velocity[1], v[2] - target_velocity[2]};
  double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  if (length < 0.25) return;
  double g = std::clamp((length - 0.25) * 0.8, 0.0, 1.0);
  double scale = -g * max_force / length;
  dBodyAddForce(body, scale * e[0], 0, scale * e[2]);
}

// r[2], r[6] and r[10] are the body's z axis in world terms. The speed is measured along −z, so it
// is negative when rolling backward.
float speed_mph(const Bike* bike) {
  const dReal* r = dBodyGetRotation(bike->bodies[kFrame]);
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrame]);
  double along = r[2] * v[0] + r[6] * v[1] + r[10] * v[2];
  return static_cast<float>(-along * kMphPerFootPerSecond);
}

float rpm(const Bike* bike) { return bike->engine_speed * kRpmPerRadianPerSecond; }

float frame_speed(const Bike* bike) {
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrame]);
  return static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// For example, a bump_timer of 3 becomes 2 and −3 becomes −2, while anything from −1 to 1 becomes
// 0. The stall test waits 256 ticks past the start, two seconds at 128 Hz, for a frame slower than
// 5 ft/s.
void bike_update(Bike* bike, int tick, int start_tick) {
  // Bumps from other bikes wear off one step at a time.
  if (bike->bump_timer > 1)
    bike->bump_timer -= 1;
  else if (bike->bump_timer < -1)
    bike->bump_timer += 1;
  else
    bike->bump_timer = 0;
  // A bike that stalls after the start counts as a mishap for the line learner.
  if (bike->mishap == 0 && tick > start_tick + 256 && frame_speed(bike) < 5) bike->mishap = 1;

  // This runs inside bikes_share, so any joints these updates ask for are queued and made after
  // every bike is done. joint_force_balance is skipped for the first ticks and once the bike has
  // crashed.
  rider_update(bike, tick, start_tick);
  suspension_update(bike);
  steering_update(bike);
  drivetrain_update(bike, tick);
  rider_foot_down(bike);
  steering_damper(bike);
  if (tick > 2 && !bike_crashed(bike)) joint_force_balance(bike);
  rider_update_end(bike, tick);
}

// Per tick: world contacts, then contacts for every bike pair, then the solver step, then the bike
// updates. The joints the updates make wait in the contact group for the next tick's step.
void bikes_step(Bike* const* bikes, int count, int tick, int start_tick) {
  bikes_world_contacts(bikes, count);
  std::vector<double> reach(count);
  for (int i = 0; i < count; ++i) reach[i] = bike_reach(bikes[i]);
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) bike_bike_contacts(bikes[i], bikes[j], false, tick, reach[i] + reach[j]);
  world_step();
  bikes_share(bikes, count, [&](Bike* bike) { bike_update(bike, tick, start_tick); });
}

namespace {

// Raises the bike a quarter foot at a time until no part touches the ground.
void lift_until_clear(Bike* bike) {
  // Each test's ground contacts are emptied at once, so they never reach a world step. The loop
  // gives up after 400 tries, a 100 ft rise.
  for (int tries = 0; tries < kLiftTries; ++tries) {
    bool touching = bike_ground_contacts(bike);
    dJointGroupEmpty(physics.contacts);
    if (!touching) break;
    bike_translate(bike, 0, kLiftStep, 0);
  }
}

}  // namespace

// The test runs an eighth of a foot higher than the final pose, so overlaps under that are
// tolerated. For example, a bike sunk 0.1 ft clears at +0.125 and ends back where it started,
// while one needing two lifts ends 0.5 ft up.
void bike_lift_clear(Bike* bike) {
  bike_translate(bike, 0, kLiftStep / 2, 0);
  lift_until_clear(bike);
  bike_translate(bike, 0, -kLiftStep / 2, 0);
  dJointGroupEmpty(physics.contacts);
}

// The reset comes first because bike_rotate only turns an unrotated design pose correctly. The
// rotation precedes the translation because it turns positions about the origin.
void bike_place(Bike* bike, float x, float z, float heading) {
  bike_reset(bike);
  bike_rotate(bike, 0, 1, 0, heading);
  bike_translate(bike, x, terrain_height_at(terrain(), x, z), z);
  // A bike is made with its wheels at their design height above y = 0; lift it
  // clear of whatever the ground does under it.
  lift_until_clear(bike);
  // The mishap flag is cleared, and the placed positions are saved for bike_extrapolate.
  bike->mishap = 0;
  for (int k = 0; k < kBodyCount; ++k) {
    const dReal* p = dBodyGetPosition(bike->bodies[k]);
    for (int c = 0; c < 3; ++c) bike->saved_positions[k][c] = static_cast<float>(p[c]);
  }
}

