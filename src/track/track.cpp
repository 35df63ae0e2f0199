// The track loader. A track is a folder of the data, named "@" + its folder name.
// Loading reads the files in a fixed order, because later files lean on earlier
// ones: billboards and statues stand on the ground, flaggers name gates, and
// the identity digest covers exactly the files that decide how the track rides
// (ground, surfaces, gates, statues and their collision shapes), in that order.

#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/lighting.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "assets/texture.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/vec.h"
#include "platform/log.h"
#include "track/digest.h"
#include "track/gates.h"
#include "track/terrain.h"

namespace {

// In orient, headings above this value and below kFacingHeading tilt the statue's up axis to the
// ground's slope; at this value or lower the up axis stays vertical while the heading still turns
// it.
constexpr float kUprightHeading = -6.283185307179586f;  // and below: ignores the slope

// Every function below shares this record, and the digest accumulates over one track_load, from
// digest_init to digest_final.
TrackState state;
DigestContext digest;

int verbosity() { return start_options().debug_level; }

std::string folder_name() { return "@" + state.name; }

void hash_file(const char* file) { digest_update_file(&digest, (folder_name() + file).c_str()); }

void log_memory(const char* when) {
  if (verbosity() >= 1) log("%lu bytes texture memory used after %s\n", texture_memory(), when);
}

// Sets y to the ground height plus y_offset. It then fills the row-major 3x3 orientation whose
// columns are the statue's x, up and z axes. Headings at or above kFacingHeading get the identity
// matrix. Any other heading rebuilds the axes from the heading alone, so calling this again
// discards any turn made by statue_turn.
void orient(Statue* statue) {
  const Terrain& ground = terrain();
  statue->y = terrain_height_at(ground, statue->x, statue->z) + statue->y_offset;
  float* m = statue->orientation;
  if (statue->heading >= kFacingHeading) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m, identity, sizeof identity);
    return;
  }
  // The heading direction in the ground plane: heading 0 gives (1, 0, 0), and heading pi/2 gives
  // (0, 0, -1).
  float x0[3] = {std::cos(statue->heading), 0, -std::sin(statue->heading)};
  float n[3] = {0, 1, 0};
  if (statue->heading > kUprightHeading) {
    // Forward differences one foot apart give the slope. Ground rising 0.5 ft per foot along x
    // gives n = (-0.5, 1, 0) before normalising, which leans the up axis away from the rise.
    float h0 = terrain_height_at(ground, statue->x, statue->z);
    n[0] = h0 - terrain_height_at(ground, statue->x + 1, statue->z);
    n[2] = h0 - terrain_height_at(ground, statue->x, statue->z + 1);
    normalise3(n);
  }
  float z[3], x[3];
  // On a slope x0 is not perpendicular to n, so z = x0 x n needs normalising. x = n x z is then
  // already of unit length, because n and z are unit and perpendicular.
  cross3(x0, n, z);
  normalise3(z);
  cross3(n, z, x);
  for (int row = 0; row < 3; ++row) {
    m[row * 3 + 0] = x[row];
    m[row * 3 + 1] = n[row];
    m[row * 3 + 2] = z[row];
  }
}

// Reads " %1023s " into a name; false when there is none.
bool read_name(Stream* in, char name[1024]) { return stream_scanf(in, " %1023s ", name) == 1; }

// The file holds one start flagger (two points, size, aspect, period, then five texture names),
// one lap flagger (point, size, aspect, four names) and any number of course flaggers. A short or
// malformed read stops the parse. Billboards and textures added before that point stay in place.
void flaggers_read() {
  std::string path = folder_name() + "/flaggers";
  Stream* in = stream_open(path.c_str(), "rb");
  if (!in) return;
  Flaggers& f = state.flaggers;
  char name[1024];
  float size, aspect;
  StartFlagger& start = f.start;
  if (stream_scanf(in, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &start.p1[0], &start.p1[1],
                   &start.p1[2], &start.p2[0], &start.p2[1], &start.p2[2], &size, &aspect,
                   &start.period) != 9 ||
      !read_name(in, name)) {
    stream_close(in);
    return;
  }
  // The start billboard stands at p1 and shows the first of its five textures.
  start.billboard = billboard_add(start.p1[0], start.p1[1], start.p1[2], size, aspect, name);
  start.textures[0] = texture_load(name);
  for (int k = 1; k < 5; ++k) {
    if (!read_name(in, name)) {
      stream_close(in);
      return;
    }
    start.textures[k] = texture_load(name);
  }

  float p[3];
  LapFlagger& lap = f.lap;
  if (stream_scanf(in, " [ %f %f %f ] %f %f ", &p[0], &p[1], &p[2], &size, &aspect) != 5 ||
      !read_name(in, name)) {
    stream_close(in);
    return;
  }
  lap.billboard = billboard_add(p[0], p[1], p[2], size, aspect, name);
  lap.textures[0] = texture_load(name);
  for (int k = 1; k < 4; ++k) {
    if (!read_name(in, name)) {
      stream_close(in);
      return;
    }
    lap.textures[k] = texture_load(name);
  }

  // Gates must already be loaded, which track_load's order ensures. With no gates last_gate is -1
  // and every gate index becomes -1. With ten gates, 12 becomes 9 and -5 becomes -1.
  int last_gate = static_cast<int>(gates().gates.size()) - 1;
  CourseFlagger course;
  char warning[1024];
  while (stream_scanf(in, " [ %f %f %f ] %f %f %d %d %d %d", &p[0], &p[1], &p[2], &size, &aspect,
                      &course.gates[0], &course.gates[1], &course.gates[2],
                      &course.gates[3]) == 9 &&
         read_name(in, name) && read_name(in, warning)) {
    for (int& g : course.gates) g = std::clamp(g, -1, std::max(last_gate, -1));
    course.billboard = billboard_add(p[0], p[1], p[2], size, aspect, name);
    course.normal_texture = texture_load(name);
    course.warning_texture = texture_load(warning);
    f.course.push_back(course);
  }
  stream_close(in);
}

// Reading stops at the first record that fails to parse or lies out of range. The rest of the file
// is ignored, though track_position_ok reports the range failure.
void billboards_read() {
  std::string path = folder_name() + "/billboards";
  Stream* in = stream_open(path.c_str(), "rb");
  if (!in) return;
  float x, y_offset, z, size, aspect;
  char name[1024];
  while (stream_scanf(in, "[ %f %f %f ] %f %f %1023s ", &x, &y_offset, &z, &size, &aspect, name) ==
             6 &&
         track_position_ok(x, y_offset, z, path.c_str()))
    billboard_add(x, y_offset, z, size, aspect, name);
  stream_close(in);
}

void statues_read() {
  std::string path = folder_name() + "/statues";
  Stream* in = stream_open(path.c_str(), "rb");
  if (!in) return;
  float x, y_offset, z, heading;
  char model[1024], texture[1024], shape[1024];
  // The word "null" in any of the three name fields means the statue has no model, texture or
  // shape.
  auto named = [](const char* name) { return std::strcmp(name, "null") == 0 ? nullptr : name; };
  while (stream_scanf(in, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y_offset, &z, &heading,
                      model, texture, shape) == 7 &&
         track_position_ok(x, y_offset, z, path.c_str()))
    statue_add(x, y_offset, z, heading, named(model), named(texture), named(shape));
  stream_close(in);
}

// Empties every list and zeroes the first-track indices and the map texture, so that a load starts
// from nothing and an unload leaves nothing behind.
void clear_lists() {
  state.billboards.clear();
  state.statues.clear();
  state.flaggers = Flaggers{};
  state.particle_billboards.clear();
  for (std::vector<int>& cell : state.statue_grid) cell.clear();
  state.first_track_billboard = state.first_track_statue = 0;
  state.map_texture = 0;
}

}  // namespace

const TrackState& track() { return state; }

void track_set_name(const char* name) { state.name = name; }

// A name may start with an "#rrggbb#" tint. For example, "#ff8000#sign.png" gives r 255, g 128, b
// 0 and loads "sign.png". A null name loads no texture. y is taken from the ground height only
// here. The returned index is the billboard's position in the list.
int billboard_add(float x, float y_offset, float z, float size, float aspect, const char* name) {
  Billboard b;
  b.x = x;
  b.z = z;
  b.y_offset = y_offset;
  b.size = size;
  b.aspect = aspect;
  if (name && std::strlen(name) >= 8 && name[0] == '#' && name[7] == '#' &&
      std::strspn(name + 1, "0123456789abcdefABCDEF") >= 6) {
    unsigned colour = static_cast<unsigned>(std::strtoul(std::string(name + 1, 6).c_str(), nullptr, 16));
    b.r = static_cast<uint8_t>(colour >> 16);
    b.g = static_cast<uint8_t>(colour >> 8);
    b.b = static_cast<uint8_t>(colour);
    name += 8;
  }
  if (name) b.texture = texture_load(name);
  b.y = terrain_height_at(terrain(), x, z) + y_offset;
  state.billboards.push_back(b);
  return static_cast<int>(state.billboards.size()) - 1;
}

// The pointer refers into the vector, so a later add or remove can invalidate it.
Billboard* billboard_get(int index) {
  if (index < 0 || index >= static_cast<int>(state.billboards.size())) return nullptr;
  return &state.billboards[index];
}

bool track_position_ok(float x, float y, float z, const char* file) {
  // A NaN coordinate fails as well, because every comparison with NaN is false.
  bool ok = std::fabs(x) <= kMaxTrackReach && std::fabs(y) <= kMaxTrackReach &&
            std::fabs(z) <= kMaxTrackReach;
  if (!ok) post_messagef("Position out of range in '%.900s'", file);
  return ok;
}

Statue* statue_get(int index) {
  if (index < 0 || index >= static_cast<int>(state.statues.size())) return nullptr;
  return &state.statues[index];
}

// Particle and flagger billboards lie below first_track_billboard and cannot be removed. That
// keeps the indices held in state valid, since the erase only shifts later entries down by one.
bool billboard_remove(int index) {
  if (index < state.first_track_billboard || index >= static_cast<int>(state.billboards.size())) return false;
  state.billboards.erase(state.billboards.begin() + index);
  return true;
}

bool statue_remove(int index) {
  if (index < state.first_track_statue || index >= static_cast<int>(state.statues.size())) return false;
  state.statues.erase(state.statues.begin() + index);
  return true;
}

// Facing statues (heading at or above kFacingHeading) get far_scale = 2 raised to the heading. A
// texture loads only when a model did. Normal maps are skipped only when there is a fragment
// shader and a single texture unit; specular maps need three units when there is a shader.
int statue_add(float x, float y_offset, float z, float heading, const char* model_name,
               const char* texture_name, const char* shape_name) {
  Statue s;
  s.x = x;
  s.z = z;
  s.y_offset = y_offset;
  s.heading = heading;
  s.far_scale = heading >= kFacingHeading ? std::pow(2.0f, heading) : 0;
  if (model_name) s.model = model_load(model_name);
  if (s.model && texture_name) {
    s.texture = texture_load(texture_name);
    const ArtCaps& caps = art_caps();
    if (!caps.fragment_shader || caps.texture_units > 1)
      s.normal_map = texture_normal_map(texture_name, model_name);
    if (!caps.fragment_shader || caps.texture_units >= 3)
      s.specular_map = texture_specular_map(texture_name, model_name);
  }
  if (shape_name) {
    // A damaged file is said once: a track may name one shape for dozens of statues.
    bool known_damaged = shape_failure(shape_name) == ShapeFailure::kDamaged;
    s.shape = shape_load(shape_name);
    // A missing shape is reported for every statue that names it. A damaged one is reported only
    // when the damage was not already known before this load.
    if (!s.shape && shape_failure(shape_name) == ShapeFailure::kMissing)
      post_messagef("Warning: missing shape file %.900s", shape_name);
    else if (!s.shape && !known_damaged)
      post_messagef("Warning: damaged shape file %.900s", shape_name);
  }
  // The ground must already be loaded, because orient reads its height and slope.
  orient(&s);
  state.statues.push_back(s);
  return static_cast<int>(state.statues.size()) - 1;
}

void statue_place(int statue) {
  if (statue >= 0 && statue < static_cast<int>(state.statues.size())) orient(&state.statues[statue]);
}

// Lists the statue-grid cells that the rectangle covers, row by row. Each coordinate is scaled so
// that world_size spans kStatueGridSide cells and is then clamped into the grid. A rectangle with
// x0 > x1 or z0 > z1 yields no cells, and so does a world_size that is zero or NaN.
void statue_grid_cells(float x0, float z0, float x1, float z1, std::vector<int>* cells) {
  cells->clear();
  float world = terrain().world_size;
  if (!(world > 0)) return;
  auto cell = [&](float v) {
    // Clamped as a float: a far position would overflow the int.
    float c = std::min(v / world * kStatueGridSide, static_cast<float>(kStatueGridSide - 1));
    // c > 0 also sends NaN and negative positions to cell 0.
    return c > 0 ? static_cast<int>(c) : 0;
  };
  for (int gz = cell(z0); gz <= cell(z1); ++gz)
    for (int gx = cell(x0); gx <= cell(x1); ++gx) cells->push_back(gx + gz * kStatueGridSide);
}

// Indexes every statue that has a shape in each cell its square bound overlaps. Indices go in
// ascending order. The grid holds statue indices, so it must be rebuilt after statues are added,
// removed or moved.
void statue_grid_build() {
  for (std::vector<int>& cell : state.statue_grid) cell.clear();
  std::vector<int> cells;
  for (int i = 0; i < static_cast<int>(state.statues.size()); ++i) {
    const Statue& s = state.statues[i];
    if (!s.shape) continue;
    statue_grid_cells(s.x - s.shape->bound, s.z - s.shape->bound, s.x + s.shape->bound,
                      s.z + s.shape->bound, &cells);
    for (int c : cells) state.statue_grid[c].push_back(i);
  }
}

// The displayed name comes from the settings' track list when the folder appears there, and
// otherwise it stays the folder name. If the ground fails to load, both names are cleared and
// nothing else is read.
bool track_load() {
  const Settings& s = settings();
  state.display_name = state.name;
  for (size_t i = 0; i < s.track_folders.size(); ++i)
    if (s.track_folders[i] == state.name) state.display_name = s.track.texts[i];
  digest_init(&digest);
  clear_lists();

  // The ground files are hashed in this fixed order, before the ground itself is read.
  for (const char* file : {"/terrain.hf", "/terrain.png", "/texturelist", "/tilemap", "/tileinfo"})
    hash_file(file);
  std::string folder = folder_name();
  if (verbosity() >= 1) log("Loading '%s'\n", folder.c_str());
  if (!terrain_load(&terrain(), folder.c_str(), s.render_texture.index)) {
    state.name.clear();
    state.display_name.clear();
    return false;
  }
  log_memory("hf creation");

  hash_file("/timing_gates");
  gates_load((folder + "/timing_gates").c_str());

  // Particle billboards come first, untextured at the origin, so that their indices stay below
  // every flagger and track billboard.
  for (int k = 0; k < kParticleBillboards; ++k)
    state.particle_billboards.push_back(billboard_add(0, 0, 0, 1, 1, nullptr));

  flaggers_read();
  log_memory("flagger creation");
  // Set after the flaggers, so billboard saves and removals skip the particle and flagger entries.
  state.first_track_billboard = static_cast<int>(state.billboards.size());
  state.first_track_statue = static_cast<int>(state.statues.size());
  billboards_read();
  log_memory("billboard creation");
  hash_file("/statues");
  statues_read();
  log_memory("statue creation");
  lighting_load(folder.c_str());
  state.map_texture = texture_load((folder + "/map.png").c_str());
  statue_grid_build();

  // Each distinct shape file goes into the digest once, in the order of the first statue that uses
  // it.
  std::vector<std::string> hashed_shapes;
  for (const Statue& statue : state.statues) {
    if (!statue.shape) continue;
    const char* name = shape_name(statue.shape);
    if (std::find(hashed_shapes.begin(), hashed_shapes.end(), name) != hashed_shapes.end())
      continue;
    hashed_shapes.push_back(name);
    digest_update_file(&digest, name);
  }
  digest_final(&digest);
  std::memcpy(state.hash, digest.result, sizeof state.hash);
  // Counts successful loads only; a failed ground load returns before this.
  ++state.load_count;
  return true;
}

void track_unload() {
  log("Deallocating track\n");
  gates_free();
  clear_lists();
  lighting_free();
  terrain_free(&terrain());
  state.name.clear();
  state.display_name.clear();
  log("Finished deallocating track\n");
}

// Writes only track billboards, in the form billboards_read expects. A white billboard has no tint
// prefix, and any other colour is written as "#rrggbb#name", the form billboard_add parses back.
// Billboards whose texture has no name are skipped.
bool billboards_save() {
  std::string path = folder_name() + "/billboards";
  Stream* out = stream_open(path.c_str(), "wb");
  if (!out) {
    post_message("Can't open 'billboards'\n");
    return false;
  }
  for (size_t i = state.first_track_billboard; i < state.billboards.size(); ++i) {
    const Billboard& b = state.billboards[i];
    const char* name = texture_name(b.texture);
    if (!name) continue;
    stream_printf(out, "[%f %f %f] %f %f ", b.x, b.y_offset, b.z, b.size, b.aspect);
    if (b.r == 255 && b.g == 255 && b.b == 255)
      stream_printf(out, "%s\n", name);
    else
      stream_printf(out, "#%02x%02x%02x#%s\n", b.r, b.g, b.b, name);
  }
  return stream_close_reported(out, "billboards");
}

bool statues_save() {
  std::string path = folder_name() + "/statues";
  Stream* out = stream_open(path.c_str(), "wb");
  if (!out) {
    post_message("Can't open 'statues'\n");
    return false;
  }
  for (size_t i = state.first_track_statue; i < state.statues.size(); ++i) {
    const Statue& s = state.statues[i];
    const char* texture = texture_name(s.texture);
    // "null" stands for an absent model, texture or shape, matching what statues_read reads back
    // as none.
    stream_printf(out, "[%f %f %f] %f %s %s %s\n", s.x, s.y_offset, s.z, s.heading,
                  s.model ? s.model->name.c_str() : "null", texture ? texture : "null",
                  s.shape ? shape_name(s.shape) : "null");
  }
  return stream_close_reported(out, "statues");
}

// Writes "@name.trackinfo" beside the track folder, with the lap gate counts and the digest as two
// lowercase hex digits per byte. Failing to open it is silent, but a failed close is reported.
void trackinfo_save() {
  if (state.name.empty()) return;
  std::string path = "@" + state.name + ".trackinfo";
  Stream* out = stream_open(path.c_str(), "wb");
  if (!out) return;
  const Settings& s = settings();
  std::string longname = state.name;
  for (size_t i = 0; i < s.track_folders.size(); ++i)
    if (s.track_folders[i] == state.name) longname = s.track.texts[i];
  const GateState& g = gates();
  stream_printf(out, "dir=%s\n", state.name.c_str());
  stream_printf(out, "longname=%s\n", longname.c_str());
  stream_printf(out, "firstlap=%d\n", static_cast<int>(g.first_lap.size()));
  stream_printf(out, "normallap=%d\n", static_cast<int>(g.normal_lap.size()));
  stream_printf(out, "hash=");
  for (uint8_t byte : state.hash) stream_printf(out, "%02x", byte);
  stream_printf(out, "\n");
  if (!stream_close(out)) {
    post_messagef("Can't write '%s'", path.c_str());
    return;
  }
  post_messagef("Track info saved to %s.trackinfo", state.name.c_str());
}

// orient runs first, so turns do not accumulate: each call gives the heading's orientation turned
// by angle about the x column. For angle pi/2, y' = z and z' = -y.
void statue_turn(int statue, float angle) {
  if (statue < 0 || statue >= static_cast<int>(state.statues.size())) return;
  Statue& s = state.statues[statue];
  orient(&s);
  // Columns y and z turn about column x: y' = y cos + z sin, z' = z cos - y sin.
  float c = std::cos(angle), sn = std::sin(angle);
  float* m = s.orientation;
  for (int row = 0; row < 3; ++row) {
    float y = m[row * 3 + 1], z = m[row * 3 + 2];
    m[row * 3 + 1] = y * c + z * sn;
    m[row * 3 + 2] = z * c - y * sn;
  }
}
