// The track generator's records: a track is designed as pieces of course
// (straights and arcs with width, surface, berms and mounds), built into
// corridors sampled every foot, carved into a height field, and dressed with
// gates, scenery, lighting and racing lines. All lengths are feet.
//
// Headings: a heading h faces (-sin h, -cos h) in (x, z), so 0 faces north (-z)
// like a start position's angle, and a left turn makes h grow. The rider's left
// is (-cos h, sin h); lateral offsets t are positive to the left.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pictures.h"
#include "core/units.h"
#include "race/lines.h"
#include "track/terrain.h"

namespace trackgen {

constexpr double kGravity = 32.0;    // ft/s^2

enum Material : uint8_t { kDirt, kLoam, kSand, kGrass, kMud, kMaterialCount };

// The surfaces' names, as their ground pictures are called ("dirt" -> "dirt.png").
extern const char* const kMaterialNames[kMaterialCount];

// How the side of a mound meets the ground: a kicker steepens to its lip, a
// rounded side eases in and out.
enum class Edge : uint8_t { kKicker, kRounded };

// A ridge across the course: up, flat top, down; `s0` where it starts.
struct Mound {
  double s0 = 0, up = 0, top = 0, down = 0, height = 0;
  Edge up_edge = Edge::kRounded, down_edge = Edge::kRounded;
};

// A jump riders are meant to fly: the take-off lip and the stretch of landing
// where coming down is smooth, from `landing` to `far`.
struct Jump {
  double lip = 0, landing = 0, far = 0;
  bool gap = false;  // a double: coming up short lands in the gap, so slower riders roll it
};

// A stretch where speed is capped by bumps (whoops).
struct Zone {
  double s0 = 0, s1 = 0;
};

// One piece of a course: a straight of `length`, or an arc of `radius` turning
// `turn` degrees (positive to the left). Features are placed from its start.
struct Piece {
  double length = 0;
  double radius = 0, turn = 0;
  double half_width = 12;
  double half_width_end = -1;  // when set, the width changes evenly along the piece
  Material material = kLoam;
  double berm = 0;           // height at the outside edge of an arc
  std::vector<Mound> mounds;
  std::vector<Jump> jumps;
  std::vector<Zone> whoops;
  double finish = -1;        // offset of the finish line on this piece, or -1
  double merge = -1;         // offset where the start chute joins, or -1
};

// A course built from pieces: samples every `step` feet (about one foot).
struct Corridor {
  bool closed = false;
  double length = 0, step = 1;
  std::vector<double> x, z, heading, curvature, half_width, berm, feature;
  std::vector<uint8_t> material;
  std::vector<Mound> mounds;  // absolute positions from here on
  std::vector<Jump> jumps;
  std::vector<Zone> whoops;
  int count() const { return static_cast<int>(x.size()); }
};

// Pose and cross-section values at one place along a corridor.
struct CoursePoint {
  double x, z, heading, curvature, half_width, berm, feature;
  Material material;
};

struct Hill {
  double x, z;       // fractions of the world's side
  double height, radius;  // feet
};

struct GroundStyle {
  std::vector<Hill> hills;
  double roll_height = 3, roll_scale = 400;  // broad swells
  double rough_height = 1.0;                 // small lumps off the course
  double cut = 1.5;                          // the course sits this far below the land
  double lip = 1.8;                          // ridge along the course edges
  double stands = 0;                         // stadium: height of the stands round the floor
  double floor_x = 0.4, floor_z = 0.4;       // stadium: half sides of the floor, fractions of the world
  uint32_t seed = 1;
};

struct Colour {
  double r, g, b;
};

struct LightStyle {
  std::array<double, 3> sun{0.5, 0.8, 0.3};  // toward the sun
  Colour sun_colour{1, 1, 1}, ambient{0.45, 0.45, 0.5}, global_ambient{0.2, 0.2, 0.2};
  Colour zenith{0.25, 0.45, 0.8}, horizon{0.75, 0.82, 0.9}, far_land{0.35, 0.45, 0.4};
  Colour fog{0.75, 0.8, 0.88};
  double fog_density = 0.0004;
  double clouds = 0.5;      // 0 clear .. 1 overcast
  bool skyline = false;     // a city's roofs instead of hills on the horizon
};

enum class Scenery : uint8_t { kCountry, kDesert, kStadium };

struct TrackDesign {
  std::string name, description;
  int size_log2 = 8;
  float spacing = 2.5f;
  double start_x = 0, start_z = 0, start_heading = 0;  // where the loop's first piece begins; degrees
  std::vector<Piece> loop;      // turning once round back to its start
  std::vector<Piece> chute;     // start straight, from behind the gate to the merge
  double gate_offset = 40;      // gate line this far into the chute
  int rows = 1, per_row = 40;   // start positions
  double gate_pitch = 3.25, row_gap = 14;
  GroundStyle ground;
  LightStyle light;
  Scenery scenery = Scenery::kCountry;
  int trees = 150;
  uint32_t seed = 1;
};

// A checkpoint as written to "timing_gates".
struct GateSpot {
  double s = 0;              // along its corridor
  bool chute = false;
  bool timed = false;
  double x = 0, y = 0, z = 0, dx = 0, dz = 0, radius = 0;
};

struct StartSpot {
  double x, z, angle;
  double lateral;            // offset from the chute's centre line
};

// A racing line as written to a line file.
struct GenLine {
  std::vector<LinePoint> points;
  int time_a = 0, time_b = 0;
  // What robots made of the line in training; untested until then.
  int tests = 0, best_a = 1000000, best_b = 1000000, sum_a = 0, sum_b = 0, failures = 0;
};

struct Tree {
  double x, z, size, aspect;
  int kind;
};

// Everything built for one track.
struct TrackBuild {
  const TrackDesign* design = nullptr;
  Corridor loop, chute;
  double merge_s = 0, finish_s = 0, gate_line_s = 0;
  std::unique_ptr<Terrain> ground;   // heights exactly as the game reads them
  float min_height = 0, max_height = 0;
  std::vector<uint16_t> samples;     // V x V as written
  std::vector<float> edge_distance;  // per vertex: feet beyond the nearest course edge
  std::vector<uint8_t> vertex_material;
  std::vector<uint8_t> tile_map;
  std::vector<uint8_t> shadows;      // per vertex, 0 = lit
  std::vector<GateSpot> gates;       // loop gates in lap order from the finish, then the chute's
  std::vector<int> first_lap, normal_lap;  // entries with the untimed mark
  std::vector<StartSpot> starts;
  std::vector<Tree> trees;
  std::array<std::vector<std::vector<GenLine>>, 3> lines;  // per skill: tables of lines
  std::array<double, 3> lap_seconds{};                      // per skill: a flying lap
};

// ---- track_course.cpp ----

// Builds the loop and the chute from the design; false (printed) when the
// design does not close or its parts come too close.
bool course_build(const TrackDesign& design, TrackBuild* build);

// The pose and cross-section at s (wrapped on a closed corridor, clamped on an open one).
CoursePoint corridor_at(const Corridor& c, double s);

// The course surface's height above the base at lateral offset t.
double course_relief(const CoursePoint& p, double t);

// Height of the mounds at s.
double mounds_height(const std::vector<Mound>& mounds, double s);

// Distance along a closed corridor from a to b (0..length), or b - a on an open one.
double corridor_ahead(const Corridor& c, double a, double b);

// ---- track_ground.cpp ----

// Carves the course into the land and fills the height field, the per-vertex
// course distances and surfaces, the tile map and the game's view of the heights.
void ground_build(TrackBuild* build);

// The land before carving, and the course's base height, at (x, z).
double ground_land(const TrackDesign& design, double world, double x, double z);
double ground_base(const TrackDesign& design, double world, double x, double z);

// "terrain.hf" with inline samples.
std::string ground_height_file(const TrackBuild& build);

// The baked shading (stored half-bright, as "shadingx2.ppm" holds it).
Image ground_shading(const TrackBuild& build);

// The tile index of a surface and of a grass-to-surface transition.
int tile_of(Material material);
int tile_transition(Material course, int mask);
int tile_count();

// ---- track_surface.cpp ----

// "tileinfo" for a track (the surfaces and every grass transition).
std::string surface_tileinfo(const TrackDesign& design);

// Writes the ground pictures shared by every track (once).
bool surface_pictures_write(const std::string& staging);

// ---- track_gates.cpp ----

// Places checkpoints, lap lists and start positions; false (printed) when the
// course leaves no room for them.
bool gates_place(TrackBuild* build);

std::string gates_file(const TrackBuild& build);

// ---- track_scenery.cpp ----

// Chooses where trees stand and bakes their shadows (before the shading).
void scenery_place(TrackBuild* build);

// Writes billboards, statues, flaggers, decals, lighting, sky, map and shadows.
bool scenery_write(const std::string& staging, TrackBuild* build);

// Pictures and shapes shared by every track's scenery (once).
bool scenery_shared_write(const std::string& staging);

// ---- lines.cpp ----

// Rides the course for each skill and fills the line tables; false (printed)
// when a ride misses a checkpoint.
bool lines_generate(TrackBuild* build);

// A line file, and its name, for skill 0 (novice), 1 (amateur) or 2 (expert).
std::string lines_file(const TrackBuild& build, int skill);
// Takes the robots' statistics from a trained line file (points may be left
// out) when it holds the same lines as were generated; otherwise says why not.
bool lines_apply_training(TrackBuild* build, int skill, const std::string& trained, std::string* why);
// Drops every line but the model rider's, for a skill whose lines are untested.
void lines_model_rider_only(TrackBuild* build, int skill);
const char* lines_file_name(int skill);

// ---- track_paint.cpp ----

// A colour with alpha, 0..255 each.
struct Rgba {
  uint8_t r, g, b, a;
};

void paint_blend(Image* image, int x, int y, Rgba colour);
void paint_disc(Image* image, double cx, double cy, double radius, Rgba colour);
void paint_line(Image* image, double x0, double y0, double x1, double y1, double width,
                Rgba colour);
// Text in a 5 x 7 block font, `scale` pixels per dot; returns the width drawn.
int paint_text(Image* image, int x, int y, const std::string& text, int scale, Rgba colour);
int paint_text_width(const std::string& text, int scale);

// Value noise that repeats every `period` cells, for pictures that tile.
double noise_periodic(double x, double y, int period, uint32_t seed);

double smoothstep(double edge0, double edge1, double x);

// ---- track_overview.cpp ----

Image overview_picture(const TrackBuild& build);

}  // namespace trackgen
