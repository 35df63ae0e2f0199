// The tracks of the data set, each designed as a course of straights and arcs
// with its jumps, whoops and berms, then built: carved into its land, dressed,
// timed and ridden for racing lines (track_*.cpp and lines.cpp do the work).
//
//   rabbithill  Rabbit Hill: loam over a rolling hillside, hairpins with berms,
//               tabletops, doubles, whoops, a long start chute.
//   sandpit     Sand Pit: deep sand in an old pit among pines, fast sweepers
//               with tall berms, sand whoops, a mud crossing at the bottom.
//   stadium     Foundry Stadium: a floor of packed dirt, tight hairpins, a
//               rhythm lane, whoops and a big triple, under floodlights.
//
// Jump sizes follow from the bikes and their run-ups: flying them shows a
// rhythm double wants about 35 ft/s at its lip and the big doubles (gaps near
// 60 ft) 50 to 58 ft/s, 35 to 40 mph, which the straights before them allow;
// riders without that speed roll the gaps.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datagen.h"
#include "track_model.h"

using namespace trackgen;

namespace {

struct TracksState {
  std::vector<TrackDesign> designs;
  std::vector<TrackBuild> builds;  // filled by tracks_generate, used by overview_write
};

TracksState tracks;

Piece straight(double length, double half_width, Material material) {
  Piece p;
  p.length = length;
  p.half_width = half_width;
  p.material = material;
  return p;
}

Piece arc(double radius, double turn, double half_width, Material material, double berm) {
  Piece p;
  p.radius = radius;
  p.turn = turn;
  p.half_width = half_width;
  p.material = material;
  p.berm = berm;
  return p;
}

// A tabletop: a kicker face up to a flat top, a rounded landing down.
void tabletop(Piece* p, double at, double height, double face, double top, double land) {
  p->mounds.push_back({at, face, top, land, height, Edge::kKicker, Edge::kRounded});
  p->jumps.push_back({at + face, at + face + top + 0.1 * land, at + face + top + 0.75 * land, false});
}

// A double: a take-off with a steep back, a gap, a landing ramp. The back of the
// take-off and the front of the landing slope at 2 in 1 on average, so a rider
// who rolls the double instead of jumping it can climb out of the gap; the gap's
// floor gives up what they take, keeping the landing where the design puts it.
void double_jump(Piece* p, double at, double take_off, double face, double gap_floor, double landing,
                 double land) {
  double back = take_off * 2, front = landing * 2;
  gap_floor -= 0.7 * (take_off + landing);
  double landing_start = at + face + back + gap_floor;
  p->mounds.push_back({at, face, 0, back, take_off, Edge::kKicker, Edge::kRounded});
  p->mounds.push_back({landing_start, front, 2, land, landing, Edge::kRounded, Edge::kRounded});
  double crest = landing_start + front + 2;
  p->jumps.push_back({at + face, crest + 0.1 * land, crest + 0.6 * land, true});
}

// A row of whoops. About a foot high they are rolled at a racing pace (kWhoopsSpeed);
// at two feet a bike is pitched off them at anything above a walk.
void whoops(Piece* p, double at, int count, double spacing, double height) {
  for (int k = 0; k < count; ++k)
    p->mounds.push_back({at + k * spacing, spacing / 2, 0, spacing / 2, height, Edge::kRounded, Edge::kRounded});
  p->whoops.push_back({at, at + count * spacing});
}

void roller(Piece* p, double at, double height, double run) {
  p->mounds.push_back({at, run, 4, run, height, Edge::kRounded, Edge::kRounded});
}

// A corner of a loop, rounded to `radius`; the arc takes the corner's berm and surface.
struct Corner {
  double x, z, radius, berm;
  Material material;
};

// A loop through corners: legs[i] runs from corner i to corner i + 1 and gets its
// length here (its features count from where the rounding of corner i ends).
void corners_loop(TrackDesign* d, const std::vector<Corner>& corners, std::vector<Piece> legs) {
  const int n = static_cast<int>(corners.size());
  std::vector<double> turn(n), tangent(n);
  for (int i = 0; i < n; ++i) {
    const Corner& a = corners[(i + n - 1) % n];
    const Corner& c = corners[i];
    const Corner& e = corners[(i + 1) % n];
    double ax = c.x - a.x, az = c.z - a.z, bx = e.x - c.x, bz = e.z - c.z;
    double angle = std::atan2(ax * bz - az * bx, ax * bx + az * bz);  // x east, z south: negative is left
    turn[i] = -angle * 180 / kPi;
    tangent[i] = c.radius * std::tan(std::fabs(angle) / 2);
  }
  d->loop.clear();
  for (int i = 0; i < n; ++i) {
    const Corner& c = corners[i];
    const Corner& e = corners[(i + 1) % n];
    Piece leg = legs[i];
    leg.length = std::hypot(e.x - c.x, e.z - c.z) - tangent[i] - tangent[(i + 1) % n];
    d->loop.push_back(leg);
    d->loop.push_back(arc(e.radius, turn[(i + 1) % n], leg.half_width, e.material, e.berm));
  }
  double dx = corners[1].x - corners[0].x, dz = corners[1].z - corners[0].z, len = std::hypot(dx, dz);
  d->start_x = corners[0].x + dx / len * tangent[0];
  d->start_z = corners[0].z + dz / len * tangent[0];
  d->start_heading = std::atan2(-dx, -dz) * 180 / kPi;
}

// A start chute: a wide gate box narrowing as it bends into the loop.
std::vector<Piece> chute(double gate_half_width, double bend_radius, double bend, double half_width) {
  Piece box = straight(130, gate_half_width, kDirt);
  Piece narrowing = straight(100, gate_half_width, kDirt);
  narrowing.half_width_end = half_width + 8;
  Piece turn = arc(bend_radius, bend, half_width + 8, kDirt, 0);
  turn.half_width_end = half_width;
  return {box, narrowing, turn, straight(60, half_width, kDirt)};
}

TrackDesign rabbit_hill() {
  TrackDesign d;
  d.name = "rabbithill";
  d.description = "Rabbit Hill";
  d.size_log2 = 8;
  d.spacing = 2.5f;
  d.seed = 11;
  const double w = 12;
  std::vector<Piece> legs(12, straight(0, w, kLoam));
  legs[0].material = kDirt;  // the start straight, packed hard
  legs[0].finish = 150;
  legs[0].merge = 400;
  legs[1].material = kDirt;
  tabletop(&legs[1], 150, 6, 24, 45, 40);
  roller(&legs[1], 400, 2.5, 18);
  double_jump(&legs[3], 50, 5, 22, 26, 5, 35);
  whoops(&legs[4], 35, 10, 13, 1.2);
  double_jump(&legs[5], 190, 5.5, 26, 30, 5.5, 45);  // up the hill
  roller(&legs[7], 30, 1.5, 30);
  tabletop(&legs[7], 110, 5, 20, 35, 45);         // down the far side
  double_jump(&legs[8], 30, 4, 18, 22, 4, 30);
  double_jump(&legs[10], 120, 7, 30, 40, 7, 45);  // the big one
  whoops(&legs[10], 330, 8, 12, 1.1);
  roller(&legs[10], 480, 2, 16);
  tabletop(&legs[11], 80, 4, 18, 30, 30);
  corners_loop(&d, {{420, 1060, 60, 1, kLoam},
                    {1010, 1060, 55, 3, kLoam},
                    {1010, 380, 42, 4.5, kLoam},
                    {920, 380, 42, 4.5, kLoam},
                    {920, 700, 55, 3, kLoam},
                    {600, 700, 50, 3.5, kLoam},
                    {700, 250, 40, 4, kLoam},
                    {620, 180, 40, 4, kLoam},
                    {380, 520, 55, 4, kLoam},
                    {300, 200, 45, 3, kLoam},
                    {150, 260, 45, 2, kLoam},
                    {150, 900, 55, 3, kMud}},
               legs);
  d.chute = chute(68, 300, 35, w);
  d.ground.hills = {{650.0 / 1280, 200.0 / 1280, 28, 170}, {0.2, 0.6, 10, 220}};
  d.ground.roll_height = 4;
  d.ground.roll_scale = 380;
  d.ground.seed = 101;
  d.light.sun = {0.45, 0.8, 0.4};
  d.light.sun_colour = {1.0, 0.96, 0.88};
  d.light.ambient = {0.42, 0.45, 0.52};
  d.light.global_ambient = {0.2, 0.2, 0.22};
  d.light.zenith = {0.22, 0.42, 0.78};
  d.light.horizon = {0.72, 0.8, 0.9};
  d.light.far_land = {0.32, 0.42, 0.38};
  d.light.fog = {0.72, 0.78, 0.86};
  d.light.fog_density = 0.0005;
  d.light.clouds = 0.45;
  d.trees = 220;
  return d;
}

TrackDesign sand_pit() {
  TrackDesign d;
  d.name = "sandpit";
  d.description = "Sand Pit";
  d.size_log2 = 8;
  d.spacing = 3.0f;
  d.seed = 23;
  const double w = 14;
  std::vector<Piece> legs(13, straight(0, w, kSand));
  legs[0].material = kLoam;
  legs[0].finish = 150;
  legs[0].merge = 500;
  whoops(&legs[1], 60, 12, 14, 1.1);
  tabletop(&legs[2], 100, 6, 26, 50, 45);
  roller(&legs[3], 60, 3, 20);
  double_jump(&legs[5], 50, 6, 26, 30, 6, 40);
  legs[7].material = kMud;  // the wet bottom of the pit
  legs[8].material = kLoam;
  double_jump(&legs[8], 60, 5, 24, 28, 5, 36);
  tabletop(&legs[9], 50, 5, 22, 40, 40);
  double_jump(&legs[10], 100, 7, 30, 36, 7, 45);
  whoops(&legs[10], 280, 8, 14, 1.1);
  roller(&legs[11], 80, 3, 20);
  corners_loop(&d, {{330, 1300, 90, 4, kSand},
                    {1100, 1310, 80, 3, kSand},
                    {1250, 950, 90, 2, kSand},
                    {1150, 560, 70, 1, kSand},
                    {1130, 260, 60, 5, kSand},
                    {860, 270, 80, 5, kSand},
                    {880, 600, 60, 3, kSand},
                    {640, 840, 70, 4, kMud},
                    {490, 540, 60, 3, kLoam},
                    {640, 250, 55, 5, kSand},
                    {260, 220, 80, 4, kSand},
                    {190, 760, 90, 3, kSand},
                    {400, 990, 70, 2, kSand}},
               legs);
  d.chute = chute(68, 300, 35, w);
  d.ground.hills = {{680.0 / 1536, 560.0 / 1536, -16, 230}, {0.85, 0.15, 14, 200}};
  d.ground.roll_height = 5;
  d.ground.roll_scale = 300;
  d.ground.rough_height = 1.4;
  d.ground.seed = 202;
  d.light.sun = {0.3, 0.9, -0.3};
  d.light.sun_colour = {1.0, 0.97, 0.9};
  d.light.ambient = {0.46, 0.45, 0.43};
  d.light.global_ambient = {0.22, 0.21, 0.2};
  d.light.zenith = {0.3, 0.5, 0.85};
  d.light.horizon = {0.86, 0.85, 0.8};
  d.light.far_land = {0.2, 0.3, 0.22};
  d.light.fog = {0.82, 0.8, 0.74};
  d.light.fog_density = 0.0004;
  d.light.clouds = 0.25;
  d.scenery = Scenery::kDesert;
  d.trees = 320;
  return d;
}

TrackDesign foundry_stadium() {
  TrackDesign d;
  d.name = "stadium";
  d.description = "Foundry Stadium";
  d.size_log2 = 8;
  d.spacing = 2.0f;
  d.seed = 37;
  d.rows = 2;
  d.per_row = 20;
  const double w = 9;
  std::vector<Piece> legs(12, straight(0, w, kDirt));
  tabletop(&legs[0], 30, 3, 14, 20, 18);
  legs[0].finish = 120;
  legs[0].merge = 300;
  for (double at : {40.0, 110.0, 180.0}) double_jump(&legs[2], at, 3, 12, 14, 3, 16);
  tabletop(&legs[2], 260, 3, 12, 18, 16);
  whoops(&legs[4], 80, 17, 13, 1.1);
  double_jump(&legs[6], 60, 6, 16, 42, 6, 38);  // the triple
  roller(&legs[6], 230, 1.5, 30);
  tabletop(&legs[8], 60, 4, 16, 60, 20);
  double_jump(&legs[8], 200, 4, 16, 20, 4, 24);
  tabletop(&legs[10], 80, 5, 20, 40, 30);
  double_jump(&legs[10], 260, 4, 16, 22, 4, 26);
  roller(&legs[11], 100, 2, 14);
  corners_loop(&d, {{210, 640, 30, 2, kDirt},
                    {750, 640, 25, 3, kDirt},
                    {750, 578, 25, 3, kDirt},
                    {300, 578, 25, 3, kDirt},
                    {300, 516, 25, 3, kDirt},
                    {750, 516, 25, 3, kDirt},
                    {770, 450, 25, 3, kDirt},
                    {330, 440, 28, 3, kDirt},
                    {300, 378, 28, 3, kDirt},
                    {760, 380, 25, 3, kDirt},
                    {760, 316, 25, 3, kDirt},
                    {210, 316, 30, 2, kDirt}},
               legs);
  d.chute = chute(34, 160, -35, w);
  d.ground.roll_height = 0;
  d.ground.rough_height = 0;
  d.ground.cut = 0.5;
  d.ground.lip = 1.5;
  d.ground.stands = 40;
  d.ground.floor_x = 0.35;
  d.ground.floor_z = 0.32;
  d.ground.seed = 303;
  d.light.sun = {-0.8, 0.35, 0.2};
  d.light.sun_colour = {1.0, 0.78, 0.58};
  d.light.ambient = {0.38, 0.38, 0.46};
  d.light.global_ambient = {0.18, 0.18, 0.22};
  d.light.zenith = {0.12, 0.16, 0.36};
  d.light.horizon = {0.95, 0.6, 0.36};
  d.light.far_land = {0.1, 0.1, 0.13};
  d.light.fog = {0.3, 0.28, 0.32};
  d.light.fog_density = 0.0006;
  d.light.clouds = 0.2;
  d.light.skyline = true;
  d.scenery = Scenery::kStadium;
  d.trees = 0;
  return d;
}

// The robots' statistics from the committed training (tools/robots/train
// --ship), when they still fit the lines generated now.
bool lines_train(const std::string& trained, TrackBuild* b, int skill) {
  std::string name = b->design->name + "/" + lines_file_name(skill);
  std::ifstream in(trained + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "datagen: %s: no training, the model rider's lines ship untested\n", name.c_str());
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  if (lines_apply_training(b, skill, text, &why)) return true;
  std::fprintf(stderr, "datagen: %s: the training does not fit (%s), the model rider's lines ship untested\n",
               name.c_str(), why.c_str());
  return false;
}

bool track_write(const std::string& staging, const Training& training, TrackBuild* b) {
  const TrackDesign& d = *b->design;
  std::string dir = d.name + "/";
  bool ok = datagen_write(staging, dir + "desc", d.description + "\n") &&
            datagen_write(staging, dir + "terrain.hf", ground_height_file(*b)) &&
            datagen_write(staging, dir + "tileinfo", surface_tileinfo(d)) &&
            datagen_write(staging, dir + "tilemap",
                          std::string(b->tile_map.begin(), b->tile_map.end())) &&
            datagen_write(staging, dir + "shadingx2.ppm", ppm_bytes(ground_shading(*b))) &&
            datagen_write(staging, dir + "timing_gates", gates_file(*b)) && scenery_write(staging, b);
  for (int skill = 0; skill < 3 && ok; ++skill) {
    if (!training.candidates.empty())
      ok = datagen_write(training.candidates, dir + lines_file_name(skill), lines_file(*b, skill));
    // Untested, the other riders' lines would only send robots down worse ones.
    if (training.trained.empty() || !lines_train(training.trained, b, skill)) lines_model_rider_only(b, skill);
    ok = ok && datagen_write(staging, dir + lines_file_name(skill), lines_file(*b, skill));
  }
  return ok;
}

bool track_build(const TrackDesign& design, TrackBuild* b) {
  if (!course_build(design, b)) return false;
  ground_build(b);
  if (!gates_place(b)) return false;
  scenery_place(b);
  return lines_generate(b);
}

// Builds every track once; the overview reuses what tracks_generate built.
bool tracks_build() {
  if (!tracks.builds.empty()) return true;
  tracks.designs = {rabbit_hill(), sand_pit(), foundry_stadium()};
  std::vector<TrackBuild> builds(tracks.designs.size());
  for (size_t k = 0; k < tracks.designs.size(); ++k)
    if (!track_build(tracks.designs[k], &builds[k])) return false;
  tracks.builds = std::move(builds);
  return true;
}

}  // namespace

bool tracks_generate(const std::string& staging, const Training& training) {
  if (!tracks_build() || !surface_pictures_write(staging) || !scenery_shared_write(staging)) return false;
  for (TrackBuild& b : tracks.builds)
    if (!track_write(staging, training, &b)) return false;
  return true;
}

bool overview_write(const std::string&, const std::string& folder) {
  if (!tracks_build()) return false;
  for (const TrackBuild& b : tracks.builds) {
    std::string name = b.design->name + "-overview.png";
    if (!datagen_write(folder, name, png_bytes(overview_picture(b)))) return false;
    std::printf("%s: loop %.0f ft, chute %.0f ft, %zu checkpoints, lap %.1f / %.1f / %.1f s\n",
                b.design->name.c_str(), b.loop.length, b.chute.length, b.gates.size(), b.lap_seconds[2],
                b.lap_seconds[1], b.lap_seconds[0]);
  }
  return true;
}
