// The process's view of the loaded ground.
#include "render/ground_view.h"

#include "render/ground_marks.h"
#include "track/terrain.h"

namespace {

// The single view that ground_view_of hands out.
GroundView view;

}  // namespace

void ground_view_start(const Terrain& terrain, GroundView* v) {
  *v = GroundView{};
  v->serial = terrain.serial;
  v->method = terrain.ground_method;
  ground_marks_reset(terrain, v);
  terrain_lod_init(terrain, v);
}

GroundView* ground_view_of(const Terrain& terrain) {
  // A serial that differs, including the starting 0, resets every mark and split value for the
  // newly loaded terrain.
  if (view.serial != terrain.serial) ground_view_start(terrain, &view);
  return &view;
}
