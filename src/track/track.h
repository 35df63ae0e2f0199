// The track: its folder, the loader that reads every file of it in order, the
// scenery lists (billboards, statues, flaggers) and the track's identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Model;
struct Shape;

constexpr int kParticleBillboards = 2000;
constexpr int kStatueGridSide = 8;
constexpr float kMaxTrackReach = 1e6f;  // feet; nothing on a track lies farther out
constexpr float kFacingHeading = 3.25f;  // a statue heading from which it faces the viewer

// A flat camera-facing picture.
struct Billboard {
  float x, y, z;         // y = ground height + y_offset
  float size;
  float y_offset;
  float aspect;
  int texture = 0;
  uint8_t r = 255, g = 255, b = 255, a = 255;
  int sort[2] = {0, 0};  // the renderer's sorting
};

// A placed model, maybe solid.
struct Statue {
  const Model* model = nullptr;
  const Shape* shape = nullptr;
  int texture = 0, normal_map = 0, specular_map = 0;
  float x, y, z;          // y = ground height + y_offset
  float y_offset;
  float heading;          // radians; -2 pi or less stays upright, 3.25 or more faces the viewer
  float orientation[9];   // row-major; columns are the statue's x, y and z axes
  float far_scale;        // 2^heading for viewer-facing statues, else 0
  bool flag = false;
};

struct StartFlagger {
  int billboard = -1;
  float p1[3] = {0, 0, 0}, p2[3] = {0, 0, 0};
  float period = 1.0f;
  int textures[5] = {0, 0, 0, 0, 0};
};

struct LapFlagger {
  int billboard = -1;
  int textures[4] = {0, 0, 0, 0};
};

struct CourseFlagger {
  int billboard = -1;
  int normal_texture = 0, warning_texture = 0;
  int gates[4] = {-1, -1, -1, -1};
};

struct Flaggers {
  StartFlagger start;
  LapFlagger lap;
  std::vector<CourseFlagger> course;
};

struct TrackState {
  std::string name;                 // folder name; empty when no track is loaded
  std::string display_name;
  std::vector<Billboard> billboards;
  std::vector<Statue> statues;
  Flaggers flaggers;
  std::vector<int> particle_billboards;  // the roost pool's billboards
  int first_track_billboard = 0;    // entries from these on came from the track's own files
  int first_track_statue = 0;
  std::vector<int> statue_grid[kStatueGridSide * kStatueGridSide];  // statues with shapes
  int map_texture = 0;
  uint8_t hash[20] = {};            // the track's identity
  int load_count = 0;               // tracks loaded so far: tells a reload from the track before
};

// The loaded track.
const TrackState& track();

// Names the track to load next (a folder name from the track list).
void track_set_name(const char* name);

// Loads the named track; false (reported) when its ground cannot be loaded.
bool track_load();

// Releases the track; textures and models stay in their caches.
void track_unload();

// True when a position read from a track file is finite and within
// kMaxTrackReach feet of the origin on every axis; false (after posting
// "Position out of range in '<file>'") otherwise, which ends that file's list.
bool track_position_ok(float x, float y, float z, const char* file);

int billboard_add(float x, float y_offset, float z, float size, float aspect, const char* name);
// The billboard at an index, to change it (the roost pool moves its own);
// nullptr out of range.
Billboard* billboard_get(int index);
int statue_add(float x, float y_offset, float z, float heading, const char* model_name,
               const char* texture_name, const char* shape_name);
// The statue at an index, to change it; nullptr out of range.
Statue* statue_get(int index);
// Removes a billboard or statue the track's own files brought (at or after the
// first-track mark); false for the loader's own entries or an index out of range.
bool billboard_remove(int index);
bool statue_remove(int index);
// Recomputes a statue's height and orientation from the current ground.
void statue_place(int statue);
// Rebuilds the statue grid from the statues that have shapes.
void statue_grid_build();
// The statue grid cells that the square x0..x1, z0..z1 touches, as indices (gx + gz * 8).
void statue_grid_cells(float x0, float z0, float x1, float z1, std::vector<int>* cells);

bool billboards_save();
bool statues_save();

// Writes "@<folder>.trackinfo" for the loaded track.
void trackinfo_save();

// Turns a placed statue about its own x axis by `angle` radians from its placed
// orientation (the start gates as they fall).
void statue_turn(int statue, float angle);
