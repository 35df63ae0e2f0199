// Roost on screen. The flying particles are the track's particle billboards,
// which the loader makes first, so they are one run at the start of the list:
// they are sorted and drawn as billboards with the particle rule (a particle
// counts as nearer by its own width, so a grown puff sorts by its middle).
// Landed particles have no texture and are left out by the sort.

#include "render/roost_draw.h"

#include <algorithm>
#include <span>

#include "render/billboards.h"
#include "track/track.h"

int roost_draw(const float eye[3], const float camera[9]) {
  const TrackState& t = track();
  const size_t count = std::min(t.particle_billboards.size(), t.billboards.size());
  std::span<const Billboard> particles = std::span<const Billboard>(t.billboards).first(count);
  return billboards_draw_list(particles, true, eye, camera);
}
