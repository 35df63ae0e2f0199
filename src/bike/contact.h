// Contacts: wheels and body shapes against the ground, bikes against bikes and
// against the track's solid objects, and the joint force balance.
#pragma once

#include "bike/bike.h"

struct GroundTriangle;
struct Terrain;
struct Statue;

// The per-step ground pass of one bike; true when anything touched. Run it for
// every bike before the bike and object passes of the same step.
bool bike_ground_contacts(Bike* bike);
// The deepest touch of a wheel with the height field; false (depth 0) when none.
bool wheel_find_contact(const Terrain& terrain, WheelContact* contact);
// The deepest touch of a sphere; false when none.
bool sphere_find_contact(const Terrain& terrain, const float centre[3], float radius,
                         float point[3], float normal[3], float* depth);
// Bike against bike: the part bits of the struck bike (see PartBit). With
// `as_force` no joints are made and `b` is taken as not simulated here.
int bike_bike_contacts(Bike* a, Bike* b, bool as_force, int tick);
// The same with the sum of the two bikes' reaches known (bike_reach): a field
// meets in pairs, and a bike's reach is the same for all of its pairs.
int bike_bike_contacts(Bike* a, Bike* b, bool as_force, int tick, double reach);
// A radius about the frame that holds every part of the bike.
double bike_reach(Bike* bike);
// The solid statues near the bike against all its parts.
void bike_object_contacts(Bike* bike);
// Ground and object contacts of several bikes, as the two calls above bike by
// bike; the searches run on the worker threads, and the joints are made in the
// bikes' order, so the step does not depend on the thread count.
void bikes_world_contacts(Bike* const* bikes, int count);
// Removes the net force and moment the bike's own joints put on it.
void joint_force_balance(Bike* bike);

// The two triangles of grid cell (i, j) (any integers; heights clamp to the
// grid), split along the same alternating diagonal the height queries use.
void terrain_cell_triangles(const Terrain& terrain, int i, int j, GroundTriangle triangles[2]);

// How a wheel's ground contact gives: the sink ratio k = min(depth / tyre radius, 1),
// stiffness kp (lbf/ft) and damping kd (lbf s/ft).
struct ContactSoftness {
  double k, kp, kd;
};
ContactSoftness wheel_softness(float depth, float tyre_radius);

// The share of the surface friction kept in arcade mode at a lean of `roll` radians.
float arcade_grip(float roll);

// One wheel against the ground: finds the touch, makes its contact joint with
// friction times `grip` and adds the rolling resistance; false when apart.
bool wheel_ground_contact(const Terrain& terrain, WheelContact* contact, float grip);

// Where a shape's owner is: position (ft) and rotation (row-major 3 x 3, column
// k is the owner's k axis in world).
struct ShapePose {
  double position[3];
  double rotation[9];
};
ShapePose body_pose(dBodyID body);

// Takes a bike's shape copy to world positions from its source's body-relative centres.
void shape_place(Shape* copy, const ShapePose& pose);

// Every sphere of a placed shape copy against the ground, with joints to `body`;
// true when any touched.
bool shape_ground_contacts(Shape* copy, dBodyID body, const ShapePose& pose, const Terrain& terrain);

// A touch between two bodies' spheres, as seen from the first.
struct PairTouch {
  double point[3];     // the middle of the overlap
  double velocity[3];  // the first body's velocity there
  double normal[3];    // unit, from the first sphere toward the second
  double depth;        // overlap, feet; 0 none
};

// Two spheres with world centres: a contact joint attached to (body_b, body_a),
// or with `as_force` an equal push apart on the enabled bodies. Either body may
// be 0 (the world). Fills `record` when given; false when apart.
bool sphere_pair_contact(const ShapeSphere& a, dBodyID body_a, const ShapeSphere& b, dBodyID body_b,
                         bool as_force, PairTouch* record);

// Two shape copies at their poses, every sphere against every sphere; nothing
// when the origins are farther apart than the two bounds. True when any touched.
bool shape_pair_contacts(Shape* a, dBodyID body_a, const ShapePose& pose_a, Shape* b,
                         dBodyID body_b, const ShapePose& pose_b, bool as_force);

// One statue's shape against all parts of a bike: the part bits struck.
int statue_bike_contacts(const Statue& statue, Bike* bike);

// Forgets which wheels touched the ground this step (tests).
void contacts_reset();
