// Collision shapes: the spheres that stand for a bike part or a track object
// when it meets the ground, other bikes and objects.
#pragma once

#include <array>
#include <string>
#include <vector>

constexpr int kMaxShapeSpheres = 4096;  // a file asking for more is taken as damaged

// One sphere, its centre in the owning body's coordinates (feet).
struct ShapeSphere {
  std::array<float, 3> centre{};
  float radius = 0;    // feet
  float friction = 0;  // contact mu
  float spring = 0;    // contact stiffness kp
  float damping = 0;   // contact damping kd
};

// A shape as loaded from its file, or a bike's own copy of one.
struct Shape {
  std::string name;                  // the file name it was loaded from (the cache key)
  std::vector<ShapeSphere> spheres;  // in a copy: centres hold the last world positions
  const Shape* source = nullptr;     // in a copy: the shared shape; nullptr in the cache
  float bound = 0;                   // largest centre distance from the body origin + radius, feet
};

// The shared shape for a file name, read on first use and kept for the life of
// the process. Returns nullptr when the file is missing or any number fails to
// read; prints nothing, the caller decides whether that is worth a warning. A
// file that opens but does not read is remembered, so it is not read again; a
// missing one is looked for again (it may be written later).
const Shape* shape_load(const char* name);

enum class ShapeFailure { kNone, kMissing, kDamaged };

// kDamaged for a file that was read and failed, kNone for a loaded one, and
// kMissing for anything else.
ShapeFailure shape_failure(const char* name);

// The file name a shape was loaded from; "" for nullptr.
const char* shape_name(const Shape* shape);

// A copy for one body's world positions, pointing back at the shared shape.
Shape shape_copy(const Shape& source);

// The largest (distance of a centre from the origin + its radius) of the spheres; 0 when none.
float shape_bound(const std::vector<ShapeSphere>& spheres);

// Forgets every cached shape (tests). Pointers handed out before become invalid.
void shapes_reset();
