// A physics bike for tests that need its bodies and joints, destroyed with the
// owning pointer.
#pragma once

#include <memory>

#include "bike/bike.h"

struct BikeDeleter {
  void operator()(Bike* bike) const { bike_destroy(bike); }
};
using BikePtr = std::unique_ptr<Bike, BikeDeleter>;

inline BikePtr bodied_bike() {
  return BikePtr(bike_create("crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr));
}
