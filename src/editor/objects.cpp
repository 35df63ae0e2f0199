// The editor's object modes. Objects are the track's own records (gates,
// billboards, statues, the tile map and decals); an edit reaches the track's
// files only when the track is saved, and none of it is in the undo ring.

#include "editor/objects.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/model.h"
#include "assets/shape.h"
#include "assets/texture.h"
#include "core/random.h"
#include "core/units.h"
#include "render/ground_marks.h"
#include "render/ground_view.h"
#include "track/gates.h"
#include "track/ground_grid.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// The one record of selections, the current handle and the panel values behind all object modes;
// object_modes() hands it to the editor and object_modes_reset clears its selections.
ObjectModes modes;

float distance(float ax, float az, float bx, float bz) { return std::hypot(ax - bx, az - bz); }

// Object edits report themselves through the terrain's heights_changed flag, although no height
// moves.
void mark_modified() { terrain().heights_changed = 1; }

// A decal goes into the grid, or out of it, and the ground textures under it
// are marked for redrawing.
void decal_place(Terrain* t, int decal) {
  // Callers lift a decal before moving or turning it and place it afterwards, so the grid and the
  // ground textures are refreshed at both its old and its new spot.
  decal_grid_insert(t, decal);
  ground_mark_decal(*t, ground_view_of(*t), decal);
}

void decal_lift(Terrain* t, int decal) {
  decal_grid_remove(t, decal);
  ground_mark_decal(*t, ground_view_of(*t), decal);
}

// ---- Billboards -----------------------------------------------------------

int billboard_count() { return static_cast<int>(track().billboards.size()); }

// The first billboard within `radius` of the point, searched once round the list
// from the one after the selected billboard; -1 when none.
int billboard_near(float px, float pz, float radius) {
  // With an empty list the loop never runs, so there is no modulo by zero. For n = 5 and selection
  // 3 the order is 4, 0, 1, 2, 3, so repeated presses on overlapping billboards cycle through
  // them. The double modulo keeps a selection of -1 valid: it starts at 0.
  int n = billboard_count();
  for (int k = 1; k <= n; ++k) {
    int i = ((modes.selected_billboard + k) % n + n) % n;
    const Billboard& b = track().billboards[i];
    if (distance(b.x, b.z, px, pz) < radius) return i;
  }
  return -1;
}

int billboard_copy_at(float px, float pz) {
  const Billboard* from = billboard_get(modes.selected_billboard);
  if (!from) return -1;
  Billboard source = *from;  // the list may move when it grows
  const char* name = source.texture ? texture_name(source.texture) : nullptr;
  // The copy takes the source's height offset, size, aspect and texture by name; the colour is set
  // afterwards because billboard_add takes none of it.
  int index = billboard_add(px, source.y_offset, pz, source.size, source.aspect, name);
  if (Billboard* b = billboard_get(index)) {
    b->r = source.r;
    b->g = source.g;
    b->b = source.b;
    b->a = source.a;
  }
  return index;
}

// ---- Statues --------------------------------------------------------------

void statue_handle_point(const Statue& s, float unit, float* x, float* z) {
  *x = s.x - 4 * unit * std::sin(s.heading);
  *z = s.z - 4 * unit * std::cos(s.heading);
}

// ---- Tiles ----------------------------------------------------------------

// The four corner types a tile type shows, by corner bit (8 low x low z, 4 high
// x low z, 2 low x high z, 1 high x high z): B where the code's mask has the bit.
void tile_corners(const Terrain& t, int type, int corners[4]) {
  // The transition code packs type A in bits 16–23, type B in bits 8–15 and a corner mask in the
  // low 4 bits. Mask 12 (8|4) gives B on both low-z corners and A on both high-z corners.
  int32_t code = t.tiles[type].transition;
  int a = (code >> 16) & 255, b = (code >> 8) & 255, mask = code & 15;
  const int bits[4] = {8, 4, 2, 1};
  for (int k = 0; k < 4; ++k) corners[k] = mask & bits[k] ? b : a;
}

// Tiles outside the map, or any tile while the track is locked, are left alone without an error.
void tile_set(Terrain* t, int tx, int tz, int type, bool locked) {
  int side = t->tiles_per_side;
  if (locked || tx < 0 || tz < 0 || tx >= side || tz >= side) return;
  t->tile_map[static_cast<size_t>(tz) * side + tx] = static_cast<uint8_t>(type);
  mark_modified();
}

// Asks the corners of `mask` of the tile at (tx, tz) to show type `type`, with
// the first tile type whose corners are then the wanted ones.
void tile_fit(Terrain* t, int tx, int tz, int mask, int type, bool locked) {
  // The current tile is read at clamped coordinates, so an edge neighbour is judged by the tile
  // beside it. The write through tile_set still drops coordinates outside the map.
  int side = t->tiles_per_side;
  int cx = std::clamp(tx, 0, side - 1), cz = std::clamp(tz, 0, side - 1);
  int current = t->tile_map[static_cast<size_t>(cz) * side + cx];
  int corners[4];
  tile_corners(*t, current, corners);
  const int bits[4] = {8, 4, 2, 1};
  bool already = true;
  for (int k = 0; k < 4; ++k)
    if (mask & bits[k]) {
      already &= corners[k] == type;
      corners[k] = type;
    }
  // Nothing changes when every asked corner already shows the type. When no type has the wanted
  // corners, the tile also stays as it is.
  if (already) return;
  for (int candidate = 0; candidate < t->tile_count; ++candidate) {
    int shown[4];
    tile_corners(*t, candidate, shown);
    if (std::equal(shown, shown + 4, corners)) {
      tile_set(t, tx, tz, candidate, locked);
      return;
    }
  }
}

// "Tile", or one of the types sharing its ground texture, at random.
int tile_pick(const Terrain& t) {
  // tiles_paint calls this only with tile_count > 0, so index `wanted` exists. When three types
  // share the texture, each is picked by random_next() % 3.
  int wanted = std::clamp(static_cast<int>(std::lround(modes.tile)), 0, std::max(t.tile_count - 1, 0));
  std::vector<int> same;
  for (int k = 0; k < t.tile_count; ++k)
    if (t.tiles[k].texture_name == t.tiles[wanted].texture_name) same.push_back(k);
  if (same.size() < 2) return wanted;
  return same[random_next() % same.size()];
}

// ---- Decals ---------------------------------------------------------------

bool same_kind(const Decal& a, const Decal& b) { return a.texture == b.texture && a.image == b.image; }

// With "Hide different" on, only decals of the selected one's texture and image can be picked.
// When the selection is out of range, every decal counts.
bool decal_considered(const Terrain& t, int index) {
  if (!modes.hide_different) return true;
  int selected = modes.selected_decal;
  if (selected < 0 || selected >= static_cast<int>(t.decals.size())) return true;
  return same_kind(t.decals[index], t.decals[selected]);
}

// Every angle change goes through here, so the cached sine and cosine, used for handles and stroke
// offsets, stay consistent with the angle.
void decal_turn(Decal* d, float angle) {
  d->angle = angle;
  d->sin_angle = std::sin(angle);
  d->cos_angle = std::cos(angle);
}

// random_next() % 32768 is mapped linearly: 0 gives -pi and 32767 gives pi.
float random_angle() { return static_cast<float>(random_next() % 32768) * 2 * kPiF / 32767 - kPiF; }

// The ground's rise per foot at a point, pointing uphill.
void ground_rise(const Terrain& t, float x, float z, float* gx, float* gz) {
  float n[3];
  terrain_normal_at(t, x, z, n);
  // A near-vertical normal would divide by almost zero. A zero rise makes the Uphill orientation
  // fall back to a random angle.
  if (n[1] <= 1e-6f) {
    *gx = *gz = 0;
    return;
  }
  *gx = -n[0] / n[1];
  *gz = -n[2] / n[1];
}

// A copy of the selected decal: at P for a first placement, else the stroke
// goes on from the selected one toward P.
int decal_new(Terrain* t, float px, float pz, bool first) {
  int count = static_cast<int>(t->decals.size());
  if (modes.selected_decal < 0 || modes.selected_decal >= count) return 0;
  Decal d = t->decals[modes.selected_decal];
  const Decal& from = t->decals[modes.selected_decal];
  // Spacing 0.75 on a decal of size 4 gives length 3, so a stroke puts each new decal 3 ft from
  // the last one toward the pointer. Flow2 instead goes on from a point half a length along -(sin,
  // cos) from the centre and steps half a length.
  float length = modes.decal_spacing * from.size;
  float fx = from.x, fz = from.z;  // where the stroke goes on from
  if (modes.decal_orientation == kDecalFlow2) {
    fx -= length / 2 * from.sin_angle;
    fz -= length / 2 * from.cos_angle;
  }
  float step = modes.decal_orientation == kDecalFlow2 ? length / 2 : length;
  float toward = distance(px, pz, fx, fz);
  float cx = px, cz = pz;
  if (!first && toward > 0) {
    cx = fx + step * (px - fx) / toward;
    cz = fz + step * (pz - fz) / toward;
  }
  float angle = from.angle;
  switch (modes.decal_orientation) {
    case kDecalRandom: angle = random_angle(); break;
    // The angle is chosen so that (sin, cos) points from the new decal back toward the one it
    // continues from. Its handle then lies ahead, in the stroke's direction.
    case kDecalFlow: angle = std::atan2(-(cx - from.x), -(cz - from.z)); break;
    case kDecalFlow2: angle = std::atan2(-(cx - fx), -(cz - fz)); break;
    case kDecalUphill: {
      float gx, gz;
      ground_rise(*t, cx, cz, &gx, &gz);
      // A rise under 1/32 ft per foot counts as flat ground and gets a random angle. Otherwise
      // (sin, cos) points uphill.
      angle = std::hypot(gx, gz) < 1.0f / 32 ? random_angle() : std::atan2(gx, gz);
      break;
    }
    default: break;
  }
  // On a first Flow2 placement the centre is moved half a length back along (sin, cos), so the
  // decal's front end lands on P.
  if (first && modes.decal_orientation == kDecalFlow2) {
    cx = px + length / 2 * std::sin(angle);
    cz = pz + length / 2 * std::cos(angle);
  }
  d.x = cx;
  d.z = cz;
  decal_turn(&d, angle);
  t->decals.push_back(d);
  // The new decal becomes the selection, so a drag continues the stroke from it. The function
  // returns 1 for a placement and 0 when no decal is selected to copy.
  modes.selected_decal = count;
  decal_place(t, count);
  return 1;
}

}  // namespace

ObjectModes& object_modes() { return modes; }

// The gate selection becomes none, while billboards, statues and decals select their first entry.
// The billboard stroke (last_billboard) is ended.
void object_modes_reset() {
  modes.selected_gate = -1;
  modes.selected_billboard = modes.selected_statue = modes.selected_decal = 0;
  modes.last_billboard = -1;
  modes.handle = 0;
}

// This is 1% of the view with a floor of 1: a view of 400 gives 4, and any view under 100 gives 1.
float object_handle_unit(float view) { return std::max(1.0f, 0.01f * view); }

// ---- Timing Gate ----------------------------------------------------------------

void gate_press(float px, float pz, float pick) {
  // Gates are tried in list order, the centre before the direction handle. The handle lies
  // `radius` along the gate's flat direction. A miss leaves no gate selected.
  modes.selected_gate = -1;
  modes.handle = 0;
  const std::vector<Gate>& list = gates().gates;
  for (size_t k = 0; k < list.size(); ++k) {
    const Gate& g = list[k];
    float dx = g.direction[0], dz = g.direction[2], length = std::hypot(dx, dz);
    float hx = g.position[0], hz = g.position[2];
    if (length > 0) {
      hx += dx / length * g.radius;
      hz += dz / length * g.radius;
    }
    if (distance(g.position[0], g.position[2], px, pz) < pick) modes.handle = 1;
    else if (distance(hx, hz, px, pz) < pick) modes.handle = 2;
    else continue;
    modes.selected_gate = static_cast<int>(k);
    return;
  }
}

void gate_drag(float px, float pz, bool locked) {
  if (locked || modes.selected_gate < 0 || modes.selected_gate >= static_cast<int>(gates().gates.size())) return;
  // The gate state is edited as a copy and written back whole through gates_set.
  GateState state = gates();
  Gate& g = state.gates[modes.selected_gate];
  if (modes.handle == 1) {
    g.position[0] = px;
    g.position[1] = 0;
    g.position[2] = pz;
  } else if (modes.handle == 2) {
    float dx = px - g.position[0], dz = pz - g.position[2];
    g.direction[0] = dx;
    g.direction[1] = 0;
    g.direction[2] = dz;
    // Dragging the handle sets both the direction and the radius to the pointer's offset, so the
    // handle stays under the pointer.
    g.radius = std::hypot(dx, dz);
  } else {
    return;
  }
  gates_set(state);
  mark_modified();
}

// ---- Billboards -----------------------------------------------------------------

void billboard_press(float px, float pz, float pick) {
  // A hit selects the billboard, loads its height into the slider and ends any stroke. A miss,
  // with a valid selection, starts a stroke with a copy at P and remembers it for billboard_drag.
  int hit = billboard_near(px, pz, pick);
  if (hit >= 0) {
    modes.selected_billboard = hit;
    modes.billboard_height = track().billboards[hit].y_offset;
    modes.last_billboard = -1;
    return;
  }
  if (billboard_get(modes.selected_billboard)) modes.last_billboard = billboard_copy_at(px, pz);
}

void billboard_drag(float px, float pz) {
  const Billboard* last = billboard_get(modes.last_billboard);
  if (!last || !billboard_get(modes.selected_billboard)) return;
  // Spacing 1 on a billboard of size 10 and aspect 0.5 gives 5 ft. A new copy is made only once
  // the pointer is that far from the last copy and from every other billboard.
  float spacing = modes.billboard_spacing * last->size * last->aspect;
  if (distance(last->x, last->z, px, pz) < spacing || billboard_near(px, pz, spacing) >= 0) return;
  modes.last_billboard = billboard_copy_at(px, pz);
}

bool billboard_delete(float px, float pz, float pick) {
  int hit = billboard_near(px, pz, pick);
  if (hit < 0 || !billboard_remove(hit)) return false;
  // A selection after the removed index shifts down to follow its billboard. A selection equal to
  // the removed index now names the next billboard, or the last one at the end of the list.
  if (modes.selected_billboard > hit) --modes.selected_billboard;
  if (modes.selected_billboard >= billboard_count()) modes.selected_billboard = std::max(billboard_count() - 1, 0);
  modes.last_billboard = -1;
  return true;
}

void billboard_height_set(float height) {
  // The slider keeps the value even with no billboard selected. The selected billboard's y is
  // recomputed as the ground at its spot plus the offset.
  modes.billboard_height = height;
  Billboard* b = billboard_get(modes.selected_billboard);
  if (!b) return;
  b->y_offset = height;
  b->y = terrain_height_at(terrain(), b->x, b->z) + height;
}

// ---- Statues -----------------------------------------------------------------

void statue_press(float px, float pz, float view) {
  float unit = object_handle_unit(view), pick = unit / 2;
  const std::vector<Statue>& list = track().statues;
  modes.handle = 0;
  // All centres are tested before any handle, so a centre wins over another statue's overlapping
  // handle. Unlike billboards, a miss only clears the selection.
  for (size_t k = 0; k < list.size() && !modes.handle; ++k)
    if (distance(list[k].x, list[k].z, px, pz) < pick) modes.selected_statue = static_cast<int>(k), modes.handle = 1;
  for (size_t k = 0; k < list.size() && !modes.handle; ++k) {
    float hx, hz;
    statue_handle_point(list[k], unit, &hx, &hz);
    if (distance(hx, hz, px, pz) < pick) modes.selected_statue = static_cast<int>(k), modes.handle = 2;
  }
  if (!modes.handle) modes.selected_statue = -1;
}

void statue_drag(float px, float pz, bool locked) {
  Statue* s = statue_get(modes.selected_statue);
  if (locked || !s || !modes.handle) return;
  if (modes.handle == 1) {
    s->x = px;
    s->z = pz;
    // A moved statue drops its height offset and is placed again on the ground at its new spot.
    s->y_offset = 0;
    statue_place(modes.selected_statue);
    statue_grid_build();
  } else {
    float dx = px - s->x, dz = pz - s->z;
    if (s->heading >= kFacingHeading) return;  // facing the viewer: nothing to turn
    // Since the handle sits at -(sin, cos) from the centre, atan2(-dx, -dz) turns the statue so
    // its handle follows the pointer.
    float heading = std::atan2(-dx, -dz);
    // Upright statues keep their heading below -2 pi.
    s->heading = s->heading > -2 * kPiF ? heading : heading - 4 * kPiF;
    statue_place(modes.selected_statue);
  }
  mark_modified();
}

bool statue_copy(float px, float pz, bool locked) {
  const Statue* from = statue_get(modes.selected_statue);
  if (locked || !from) return false;
  Statue s = *from;
  // Names are copied into strings before statue_add, which takes names. An empty name is passed as
  // nullptr, and the selection stays on the source.
  std::string model = s.model ? s.model->name : "";
  std::string texture = s.texture ? texture_name(s.texture) : "";
  std::string shape = s.shape ? s.shape->name : "";
  statue_add(px, s.y_offset, pz, s.heading, model.empty() ? nullptr : model.c_str(),
             texture.empty() ? nullptr : texture.c_str(), shape.empty() ? nullptr : shape.c_str());
  statue_grid_build();
  mark_modified();
  return true;
}

bool statue_delete(float px, float pz, float pick, bool locked) {
  if (locked) return false;
  const std::vector<Statue>& list = track().statues;
  // Statues before first_track_statue are never deleted here. Only the first statue within reach
  // goes.
  for (int k = track().first_track_statue; k < static_cast<int>(list.size()); ++k) {
    if (distance(list[k].x, list[k].z, px, pz) >= pick) continue;
    statue_remove(k);
    if (modes.selected_statue > k) --modes.selected_statue;
    statue_grid_build();
    mark_modified();
    return true;
  }
  return false;
}

// ---- Tilemap Edit ---------------------------------------------------------------

int tiles_paint(Terrain* t, float px, float pz, float radius, bool locked) {
  if (t->tiles_per_side <= 0 || t->tile_count <= 0) return 0;
  float s = t->spacing;
  // Ranges are vertex indices. Tile a spans vertices 2a to 2a+2, so its centre is the odd index
  // 2a+1, hence `| 1` and the step of 2.
  int last = t->vertices_per_side - 2;
  int i0 = std::clamp(static_cast<int>(std::floor((px - radius) / s)), 0, last);
  int i1 = std::clamp(static_cast<int>(std::ceil((px + radius) / s)), 0, last);
  int j0 = std::clamp(static_cast<int>(std::floor((pz - radius) / s)), 0, last);
  int j1 = std::clamp(static_cast<int>(std::ceil((pz + radius) / s)), 0, last);
  ground_mark_region(*t, ground_view_of(*t), i0, i1, j0, j1);
  // Each entry is the neighbour's offset in tiles and the corner bits it shares with the painted
  // tile: (0, -1) with 3 is the high-z pair of the tile below.
  static constexpr int kNeighbours[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                            {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
  int painted = 0;
  for (int j = j0 | 1; j < j1; j += 2) {
    for (int i = i0 | 1; i < i1; i += 2) {
      // Spacing 4, px = 20 and radius 6 give i from 3 to 7. Centre index 3 (12 ft, 8 ft away) is
      // skipped and 5 (20 ft) paints tile 2.
      if (distance(i * s, j * s, px, pz) > radius) continue;
      int a = i / 2, b = j / 2;
      int type = tile_pick(*t);
      tile_set(t, a, b, type, locked);
      ++painted;
      // The neighbours' corners that touch the painted tile show its type.
      int base = std::clamp(static_cast<int>(std::lround(modes.tile)), 0, t->tile_count - 1);
      for (const auto& n : kNeighbours) tile_fit(t, a + n[0], b + n[1], n[2], base, locked);
    }
  }
  return painted;
}

// ---- Decals --------------------------------------------------------------------

void decal_press(Terrain* t, float px, float pz, float view) {
  // With no decals there is nothing to copy, so a press does nothing.
  if (t->decals.empty()) return;
  float unit = object_handle_unit(view), pick = unit / 2;
  int count = static_cast<int>(t->decals.size());
  modes.handle = 0;
  for (int k = 0; k < count && !modes.handle; ++k)
    if (decal_considered(*t, k) && distance(t->decals[k].x, t->decals[k].z, px, pz) < pick)
      modes.selected_decal = k, modes.handle = 1;
  for (int k = 0; k < count && !modes.handle; ++k) {
    const Decal& d = t->decals[k];
    float hx = d.x - 4 * unit * d.sin_angle, hz = d.z - 4 * unit * d.cos_angle;
    if (decal_considered(*t, k) && distance(hx, hz, px, pz) < pick) modes.selected_decal = k, modes.handle = 2;
  }
  // A miss on both centres and handles starts a stroke: a copy of the selected decal at P, which
  // becomes the selection.
  if (!modes.handle) decal_new(t, px, pz, true);
}

int decal_drag(Terrain* t, float px, float pz) {
  int count = static_cast<int>(t->decals.size());
  if (modes.selected_decal < 0 || modes.selected_decal >= count) return 0;
  Decal& d = t->decals[modes.selected_decal];
  if (modes.handle == 1) {
    // A move of under 0.001 ft skips the grid and ground-texture work.
    if (std::fabs(px - d.x) < 0.001f && std::fabs(pz - d.z) < 0.001f) return 0;
    decal_lift(t, modes.selected_decal);
    d.x = px;
    d.z = pz;
    decal_place(t, modes.selected_decal);
    return 0;
  }
  if (modes.handle == 2) {
    // atan2(d.x - px, d.z - pz) puts the handle, at -(sin, cos) from the centre, under the
    // pointer.
    float angle = std::atan2(d.x - px, d.z - pz);
    if (std::fabs(angle - d.angle) < 0.001f) return 0;
    decal_lift(t, modes.selected_decal);
    decal_turn(&d, angle);
    decal_place(t, modes.selected_decal);
    return 0;
  }
  // With no handle the press started a stroke. A new decal follows once the pointer is more than a
  // length away, and for Flow2 also from the decal's front end. The return is 1 when a decal was
  // added.
  float length = modes.decal_spacing * d.size;
  float gap = distance(px, pz, d.x, d.z);
  if (modes.decal_orientation == kDecalFlow2)
    gap = std::min(gap, distance(px, pz, d.x - length / 2 * d.sin_angle, d.z - length / 2 * d.cos_angle));
  return gap > length ? decal_new(t, px, pz, false) : 0;
}

int decal_place(Terrain* t, float px, float pz) { return decal_new(t, px, pz, true); }

int decals_delete(Terrain* t, float px, float pz, float radius) {
  int count = static_cast<int>(t->decals.size());
  if (count == 0) return 0;
  // A selection out of range is clamped only to choose the kind that "Hide different" protects.
  int selected = std::clamp(modes.selected_decal, 0, count - 1);
  Decal kind = t->decals[selected];
  std::vector<Decal> kept;
  int new_selected = -1, removed = 0;
  for (int k = 0; k < count; ++k) {
    const Decal& d = t->decals[k];
    bool considered = !modes.hide_different || same_kind(d, kind);
    if (considered && distance(d.x, d.z, px, pz) < radius) {
      ++removed;
      continue;
    }
    if (k == selected) new_selected = static_cast<int>(kept.size());
    kept.push_back(d);
  }
  // When nothing was in reach, the list, the grid and the selection stay untouched.
  if (removed == 0) return 0;
  if (new_selected < 0) {
    // The selected decal went: the last of its kind stays selected, else the last.
    new_selected = static_cast<int>(kept.size()) - 1;
    for (int k = static_cast<int>(kept.size()) - 1; k >= 0; --k)
      if (same_kind(kept[k], kind)) {
        new_selected = k;
        break;
      }
  }
  t->decals = std::move(kept);
  // An emptied list leaves -1 here, which becomes 0. The grid is rebuilt and every remaining
  // decal's ground is marked for redrawing.
  modes.selected_decal = std::max(new_selected, 0);
  decal_grid_rebuild(t);
  for (int k = 0; k < static_cast<int>(t->decals.size()); ++k) ground_mark_decal(*t, ground_view_of(*t), k);
  return removed;
}
