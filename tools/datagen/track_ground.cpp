// The ground of a generated track. The land is broad swells and hills with
// small lumps on top; the course is cut a little below the swells, with its
// mounds and berms on top of that cut, so its cross-section follows the land
// but stays smooth. Beside the course a lip rises along both edges and the
// ground then eases back to the land, so a rider who runs wide meets a bank,
// and the strip between two parts of the course becomes a low divider.
//
// Heights off the course blend the lips of every course piece within reach,
// weighted by closeness, so there are no seams where two pieces' reaches meet.
// The finished heights are quantised to the 16-bit samples of "terrain.hf",
// and the game's own height lookup over those samples is what lines, billboards
// and shading are measured against.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "track_model.h"

namespace trackgen {

namespace {

constexpr double kReach = 45;          // feet beyond an edge that a course piece shapes the ground
constexpr double kLipRun = 5;          // feet over which the lip rises
constexpr double kSideSlope = 0.7;     // fall per foot of a mound's sides beyond the course
constexpr double kCell = 32;           // feet per cell of the segment grid
constexpr int kSegmentSamples = 4;     // corridor samples per segment
constexpr double kSampleScale = 1.5259021896696422e-05;  // the loader's 1 / 65535
constexpr int kCourseTiles = 4;        // dirt, loam, sand and mud meet grass
constexpr int kMasks = 14;             // transition masks 1..14

struct Segment {
  const Corridor* corridor;
  double s0, s1;
  double x0, z0, x1, z1;
  double widest;  // largest half width along it
};

double rough(const TrackDesign& d, double x, double z) {
  const GroundStyle& g = d.ground;
  if (g.rough_height <= 0) return 0;
  return g.rough_height * ((value_noise(x / 45, z / 45, g.seed + 11) - 0.5) * 2 +
                           0.3 * (value_noise(x / 11, z / 11, g.seed + 12) - 0.5) * 2);
}

// Terraces of seats rising away from the stadium floor.
double stands(const TrackDesign& d, double world, double x, double z) {
  const GroundStyle& g = d.ground;
  if (g.stands <= 0) return 0;
  double ox = std::fabs(x - world / 2) - g.floor_x * world;
  double oz = std::fabs(z - world / 2) - g.floor_z * world;
  double out = std::hypot(std::max(ox, 0.0), std::max(oz, 0.0));
  if (out <= 0) return 0;
  double row = out / 6 - std::floor(out / 6);
  return g.stands * smoothstep(0, 140, out) + std::min(out, 6.0) / 6 * 0.8 * smoothstep(0.2, 0.5, row);
}

int course_index(Material m) {
  switch (m) {
    case kDirt: return 0;
    case kLoam: return 1;
    case kSand: return 2;
    default: return 3;
  }
}

}  // namespace

double ground_base(const TrackDesign& d, double world, double x, double z) {
  const GroundStyle& g = d.ground;
  double h = 0;
  for (const Hill& hill : g.hills) {
    double dx = x - hill.x * world, dz = z - hill.z * world;
    h += hill.height * std::exp(-(dx * dx + dz * dz) / (2 * hill.radius * hill.radius));
  }
  if (g.roll_height > 0)
    h += g.roll_height * (value_noise(x / g.roll_scale, z / g.roll_scale, g.seed) - 0.5) * 2;
  return h + stands(d, world, x, z) - g.cut;
}

double ground_land(const TrackDesign& d, double world, double x, double z) {
  return ground_base(d, world, x, z) + d.ground.cut + rough(d, x, z);
}

int tile_of(Material material) { return static_cast<int>(material); }

int tile_transition(Material course, int mask) {
  return kMaterialCount + course_index(course) * kMasks + (mask - 1);
}

int tile_count() { return kMaterialCount + kCourseTiles * kMasks; }

void ground_build(TrackBuild* b) {
  const TrackDesign& d = *b->design;
  const int v = (2 << d.size_log2) + 1;
  const double s = d.spacing;
  const double world = (v - 1) * s;

  std::vector<Segment> segments;
  for (const Corridor* c : {&b->loop, &b->chute}) {
    int n = c->count();
    int last = c->closed ? n : n - 1;
    for (int i = 0; i < last; i += kSegmentSamples) {
      int j = std::min(i + kSegmentSamples, last);
      int jj = j % n;
      double widest = 0;
      for (int k = i; k <= j; ++k) widest = std::max(widest, c->half_width[k % n]);
      segments.push_back({c, i * c->step, j * c->step, c->x[i], c->z[i], c->x[jj], c->z[jj], widest});
    }
  }
  const int cells = static_cast<int>(std::ceil(world / kCell));
  std::vector<std::vector<int>> grid(static_cast<size_t>(cells) * cells);
  for (int k = 0; k < static_cast<int>(segments.size()); ++k) {
    const Segment& g = segments[k];
    double r = g.widest + kReach + 1;
    int a0 = std::clamp(static_cast<int>((std::min(g.x0, g.x1) - r) / kCell), 0, cells - 1);
    int a1 = std::clamp(static_cast<int>((std::max(g.x0, g.x1) + r) / kCell), 0, cells - 1);
    int b0 = std::clamp(static_cast<int>((std::min(g.z0, g.z1) - r) / kCell), 0, cells - 1);
    int b1 = std::clamp(static_cast<int>((std::max(g.z0, g.z1) + r) / kCell), 0, cells - 1);
    for (int bz = b0; bz <= b1; ++bz)
      for (int ax = a0; ax <= a1; ++ax) grid[ax + static_cast<size_t>(bz) * cells].push_back(k);
  }

  std::vector<double> heights(static_cast<size_t>(v) * v);
  b->edge_distance.assign(heights.size(), 1e9f);
  b->vertex_material.assign(heights.size(), kGrass);
  for (int j = 0; j < v; ++j) {
    for (int i = 0; i < v; ++i) {
      double x = i * s, z = j * s;
      size_t index = i + static_cast<size_t>(j) * v;
      double base = ground_base(d, world, x, z);
      double land = ground_land(d, world, x, z);
      int cx = std::min(static_cast<int>(x / kCell), cells - 1);
      int cz = std::min(static_cast<int>(z / kCell), cells - 1);
      double best_ratio = 1e9, best_s = 0, best_t = 0, best_depth = 0;
      const Corridor* best = nullptr;
      double weight_sum = 0.002, height_sum = 0.002 * land, nearest = 1e9;
      for (int k : grid[cx + static_cast<size_t>(cz) * cells]) {
        const Segment& g = segments[k];
        double ex = g.x1 - g.x0, ez = g.z1 - g.z0;
        double len2 = ex * ex + ez * ez;
        double u = len2 > 0 ? std::clamp(((x - g.x0) * ex + (z - g.z0) * ez) / len2, 0.0, 1.0) : 0;
        double px = g.x0 + ex * u, pz = g.z0 + ez * u;
        double dist = std::hypot(x - px, z - pz);
        if (dist >= g.widest + kReach) {
          nearest = std::min(nearest, dist - g.widest);
          continue;
        }
        double along = g.s0 + (g.s1 - g.s0) * u;
        double len = std::sqrt(len2);
        double t = len > 0 ? ((x - g.x0) * ez - (z - g.z0) * ex) / len : 0;  // left of the segment
        CoursePoint p = corridor_at(*g.corridor, along);
        double w = p.half_width;
        if (dist <= w) {
          if (dist / w < best_ratio) {
            best_ratio = dist / w;
            best = g.corridor;
            best_s = along;
            best_t = t;
            best_depth = w - dist;
          }
          continue;
        }
        double beyond = dist - w;
        nearest = std::min(nearest, beyond);
        if (beyond >= kReach) continue;
        double edge = course_relief(p, t < 0 ? -w : w) - p.feature;
        bool outside_of_berm = (p.berm > 0) == (t < 0) && std::fabs(p.berm) > 0.1;
        double lip = d.ground.lip + (outside_of_berm ? 0.4 * std::fabs(p.berm) : 0);
        double near = base + edge +
                      std::max(lip * smoothstep(0, kLipRun, beyond), p.feature - kSideSlope * beyond);
        double fade = smoothstep(12, kReach, beyond);
        double out = near + (land - near) * fade;
        double weight = (1 - fade) / (beyond * beyond + 1);
        weight_sum += weight;
        height_sum += weight * out;
      }
      if (best) {
        CoursePoint p = corridor_at(*best, best_s);
        heights[index] = base + course_relief(p, best_t);
        b->edge_distance[index] = static_cast<float>(-best_depth);
        b->vertex_material[index] = p.material;
      } else {
        heights[index] = height_sum / weight_sum;
        b->edge_distance[index] = static_cast<float>(nearest);
      }
    }
  }

  double lo = 1e9, hi = -1e9;
  for (double h : heights) {
    lo = std::min(lo, h);
    hi = std::max(hi, h);
  }
  // Whole feet print exactly with "%f", so the loader's range is the one used here.
  b->min_height = static_cast<float>(std::floor(lo) - 1);
  b->max_height = static_cast<float>(std::ceil(hi) + 1);
  double range = static_cast<double>(b->max_height) - b->min_height;
  b->samples.resize(heights.size());
  auto ground = std::make_unique<Terrain>();
  ground->size_log2 = d.size_log2;
  ground->tiles_per_side = 1 << d.size_log2;
  ground->vertices_per_side = v;
  ground->spacing = d.spacing;
  ground->tile_size = 2 * d.spacing;
  ground->world_size = static_cast<float>(world);
  ground->min_height = b->min_height;
  ground->max_height = b->max_height;
  ground->heights.resize(heights.size());
  double scale = range * kSampleScale;
  for (size_t k = 0; k < heights.size(); ++k) {
    double q = std::round((heights[k] - b->min_height) / range * 65535.0);
    b->samples[k] = static_cast<uint16_t>(std::clamp(q, 0.0, 65535.0));
    ground->heights[k] = static_cast<float>(b->min_height + b->samples[k] * scale);
  }
  b->ground = std::move(ground);

  int u = 1 << d.size_log2;
  b->tile_map.assign(static_cast<size_t>(u) * u, static_cast<uint8_t>(tile_of(kGrass)));
  for (int tb = 0; tb < u; ++tb) {
    for (int ta = 0; ta < u; ++ta) {
      const int corner[4][3] = {{0, 0, 8}, {2, 0, 4}, {0, 2, 2}, {2, 2, 1}};
      int mask = 0, votes[kMaterialCount] = {};
      for (const auto& c : corner) {
        uint8_t m = b->vertex_material[(2 * ta + c[0]) + static_cast<size_t>(2 * tb + c[1]) * v];
        if (m == kGrass) continue;
        mask |= c[2];
        ++votes[m];
      }
      if (mask == 0) continue;
      Material course = kDirt;
      for (int m = 0; m < kMaterialCount; ++m)
        if (votes[m] > votes[course]) course = static_cast<Material>(m);
      int tile = mask == 15 ? tile_of(course) : tile_transition(course, mask);
      b->tile_map[ta + static_cast<size_t>(tb) * u] = static_cast<uint8_t>(tile);
    }
  }
}

std::string ground_height_file(const TrackBuild& b) {
  char header[128];
  std::snprintf(header, sizeof header, "%d %f %f %f\n:", b.design->size_log2, b.design->spacing,
                b.min_height, b.max_height);
  std::string bytes = header;
  bytes.reserve(bytes.size() + b.samples.size() * 2);
  for (uint16_t q : b.samples) {
    bytes += static_cast<char>(q & 0xff);
    bytes += static_cast<char>(q >> 8);
  }
  return bytes;
}

Image ground_shading(const TrackBuild& b) {
  const Terrain& t = *b.ground;
  const int v = t.vertices_per_side;
  const LightStyle& l = b.design->light;
  double sun[3] = {l.sun[0], l.sun[1], l.sun[2]};
  double length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
  for (double& c : sun) c /= length;
  const int around[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  Image image(v, v, 3);
  auto height = [&](int i, int j) {
    return t.heights[std::clamp(i, 0, v - 1) + static_cast<size_t>(std::clamp(j, 0, v - 1)) * v];
  };
  for (int j = 0; j < v; ++j) {
    for (int i = 0; i < v; ++i) {
      double h0 = height(i, j);
      double vec[8][3];
      for (int k = 0; k < 8; ++k) {
        int a = std::clamp(i + around[k][0], 0, v - 1), c = std::clamp(j + around[k][1], 0, v - 1);
        vec[k][0] = (a - i) * t.spacing;
        vec[k][1] = height(a, c) - h0;
        vec[k][2] = (c - j) * t.spacing;
      }
      double n[3] = {0, 0, 0};
      for (int k = 0; k < 8; ++k) {
        const double* p = vec[k];
        const double* q = vec[(k + 1) % 8];
        double c[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
        double cl = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (cl <= 0) continue;
        for (int e = 0; e < 3; ++e) n[e] += c[e] / cl;
      }
      // Going round the neighbours this way gives the downward normal; the light wants the upward one.
      double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      double sign = n[1] > 0 ? 1 : -1;
      double dot = nl > 0 ? sign * (n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2]) / nl : sun[1];
      double shadow = b.shadows.empty() ? 0 : b.shadows[i + static_cast<size_t>(j) * v];
      double light = std::clamp(dot, 0.0, 1.0) * (1 - shadow / 255);
      const double sun_colour[3] = {l.sun_colour.r, l.sun_colour.g, l.sun_colour.b};
      const double ambient[3] = {l.ambient.r, l.ambient.g, l.ambient.b};
      uint8_t* px = image.at(i, j);
      for (int e = 0; e < 3; ++e) {
        double value = (sun_colour[e] * light + ambient[e]) / 2;
        px[e] = static_cast<uint8_t>(std::clamp(std::floor(255 * value), 0.0, 255.0));
      }
    }
  }
  return image;
}

}  // namespace trackgen
