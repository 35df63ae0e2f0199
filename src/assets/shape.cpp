// Collision shapes. A shape file lists spheres fixed to one body: "%d" the count,
// then per sphere the centre (three "%f", feet, body coordinates) and radius,
// friction, spring and damping. One copy of each file is read and shared by
// every bike and object that names it; the cache owns the copies and never lets
// them go during a run, so the pointers stay valid. A bike that needs world
// positions takes its own copy that points back at the shared one.
#include "assets/shape.h"

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "core/files.h"

namespace {

struct ShapeState {
  std::vector<std::unique_ptr<Shape>> shapes;  // every shape read so far, by file name
  std::set<std::string> failed;              // files that opened but did not read
};

ShapeState shape_cache;

// Reads the spheres of an open shape file; false on any number that does not read.
bool shape_read(Stream* stream, Shape* shape) {
  int count = 0;
  if (stream_scanf(stream, "%d", &count) != 1) return false;
  if (count < 0 || count > kMaxShapeSpheres) return false;
  shape->spheres.resize(static_cast<size_t>(count));
  for (ShapeSphere& sphere : shape->spheres) {
    for (float& coordinate : sphere.centre) {
      if (stream_scanf(stream, "%f", &coordinate) != 1) return false;
    }
    if (stream_scanf(stream, "%f %f %f %f", &sphere.radius, &sphere.friction, &sphere.spring,
                     &sphere.damping) != 4)
      return false;
  }
  return true;
}

}  // namespace

float shape_bound(const std::vector<ShapeSphere>& spheres) {
  float bound = 0;
  for (const ShapeSphere& sphere : spheres) {
    const auto& c = sphere.centre;
    float reach = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) + sphere.radius;
    if (reach > bound) bound = reach;
  }
  return bound;
}

const Shape* shape_load(const char* name) {
  for (const auto& shape : shape_cache.shapes) {
    if (shape->name == name) return shape.get();
  }
  if (shape_cache.failed.contains(name)) return nullptr;
  Stream* stream = stream_open(name, "rb");
  if (!stream) return nullptr;
  auto shape = std::make_unique<Shape>();
  bool complete = shape_read(stream, shape.get());
  stream_close(stream);
  if (!complete) {
    shape_cache.failed.insert(name);
    return nullptr;
  }
  shape->name = name;
  shape->bound = shape_bound(shape->spheres);
  shape_cache.shapes.push_back(std::move(shape));
  return shape_cache.shapes.back().get();
}

ShapeFailure shape_failure(const char* name) {
  if (shape_cache.failed.contains(name)) return ShapeFailure::kDamaged;
  for (const auto& shape : shape_cache.shapes)
    if (shape->name == name) return ShapeFailure::kNone;
  return ShapeFailure::kMissing;
}

const char* shape_name(const Shape* shape) { return shape ? shape->name.c_str() : ""; }

Shape shape_copy(const Shape& source) {
  Shape copy = source;
  copy.source = source.source ? source.source : &source;
  return copy;
}

void shapes_reset() { shape_cache = ShapeState{}; }
