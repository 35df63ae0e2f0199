// A track seen from above, for judging a design at a glance: the ground in its
// surface colours lit by the baked shading, trees, the centre lines (loop
// white, chute yellow, mounds orange), the expert's middle lane as dots from
// blue (slow) to red (fast) with magenta where it flies, every checkpoint as a
// circle of its radius with its direction and index (splits in green), the
// start positions in red and the finish line chequered.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "track/gates.h"
#include "track_model.h"

namespace trackgen {

namespace {

// Paints one square picture in layers, each blended over the ones before: ground colour per
// terrain vertex scaled by the baked shading, tree discs, corridor centre lines, the expert lanes,
// start spots, the finish line, then checkpoint circles with their numbers and a title on top.
// Every world position in feet becomes a pixel by one factor, kSide over the terrain's world size,
// with world x as the picture's x and world z as its y. The circle and label helpers only compose
// paint_line and paint_text.
constexpr int kSide = 1024;

const uint8_t kGroundColour[kMaterialCount][3] = {
    {150, 120, 88}, {104, 78, 57}, {212, 192, 150}, {78, 122, 54}, {76, 62, 48}};

Rgba shade(int r, int g, int b, int a = 255) {
  return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
}

void circle(Image* image, double cx, double cy, double r, double width, Rgba colour) {
  // The circle is a polygon of at least 16 straight pieces, one per pixel of radius above that: a
  // 40-px radius gets 40 pieces.
  const int pieces = std::max(16, static_cast<int>(r));
  for (int k = 0; k < pieces; ++k) {
    double a0 = 2 * kPi * k / pieces, a1 = 2 * kPi * (k + 1) / pieces;
    paint_line(image, cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1),
               cy + r * std::sin(a1), width, colour);
  }
}

void label(Image* image, int x, int y, const std::string& text, int scale) {
  int w = paint_text_width(text, scale);
  // Black copies at the nine offsets around the spot give a one-pixel outline under the white
  // text, which is centred on x by its measured width.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      paint_text(image, x - w / 2 + dx, y + dy, text, scale, shade(0, 0, 0));
  paint_text(image, x - w / 2, y, text, scale, shade(255, 255, 255));
}

}  // namespace

Image overview_picture(const TrackBuild& b) {
  const Terrain& t = *b.ground;
  const int v = t.vertices_per_side;
  const double scale = kSide / t.world_size;
  Image shading = ground_shading(b);
  Image image(kSide, kSide, 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Pixel centre to feet, to vertex units, then rounded to the nearest vertex and clamped to
      // the last one; with 0.5 px per foot and 4-ft spacing, x = 10 gives 10.5 / 0.5 / 4 + 0.5 =
      // 5.75, vertex 5.
      int i = std::min(static_cast<int>((x + 0.5) / scale / t.spacing + 0.5), v - 1);
      int j = std::min(static_cast<int>((y + 0.5) / scale / t.spacing + 0.5), v - 1);
      size_t k = i + static_cast<size_t>(j) * v;
      const uint8_t* colour = kGroundColour[b.vertex_material[k]];
      const uint8_t* light = shading.at(i, j);
      uint8_t* p = image.at(x, y);
      // Light 128 keeps the material colour, more brightens it up to 255: 150 under light 200
      // becomes 234.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, colour[c] * light[c] / 128));
    }
  for (const Tree& tree : b.trees)
    paint_disc(&image, tree.x * scale, tree.z * scale, std::max(1.5, tree.size * tree.aspect * 0.35 * scale),
               shade(30, 60, 30, 200));

  for (const Corridor* c : {&b.loop, &b.chute}) {
    int n = c->count(), last = c->closed ? n : n - 1;
    // Points are joined two apart; on a closed corridor the last piece wraps to point 0 through %
    // n, while an open one stops at n - 1.
    for (int i = 0; i < last; i += 2) {
      int j = std::min(i + 2, last) % n;
      bool mound = c->feature[i] > 0.5;
      Rgba colour = mound ? shade(255, 140, 0) : c == &b.chute ? shade(250, 220, 60) : shade(255, 255, 255);
      paint_line(&image, c->x[i] * scale, c->z[i] * scale, c->x[j] * scale, c->z[j] * scale, mound ? 3.5 : 1.5,
                 colour);
    }
  }

  const std::vector<std::vector<GenLine>>& expert = b.lines[2];
  for (const std::vector<GenLine>& table : expert) {
    // Empty tables are skipped so the index picked below always exists.
    if (table.empty()) continue;
    // The middle start's line, then the model rider's middle lane.
    const GenLine& line = &table == &expert[0] ? table[table.size() / 2] : table[std::min<size_t>(1, table.size() - 1)];
    for (const LinePoint& p : line.points) {
      // Speed 15 maps to pure blue and 75 to pure red, clamped outside that; 45 gives f = 0.5, red
      // and blue both 127.
      double f = std::clamp((std::fabs(p.speed) - 15.0) / 60, 0.0, 1.0);
      Rgba colour = p.speed < 0 ? shade(255, 0, 255) : shade(static_cast<int>(255 * f), 40, static_cast<int>(255 * (1 - f)));
      paint_disc(&image, p.x * scale, p.z * scale, 2.2, colour);
    }
  }

  for (const StartSpot& s : b.starts) paint_disc(&image, s.x * scale, s.z * scale, 1.6, shade(230, 20, 20));
  CoursePoint f = corridor_at(b.loop, b.finish_s);
  // (lx, lz) runs across the course; eight dashes of half_width / 4 span it from -half_width to
  // +half_width, black on odd k, which k & 1 also finds for negative k.
  double lx = -std::cos(f.heading), lz = std::sin(f.heading);
  for (int k = -4; k < 4; ++k) {
    double a = k * f.half_width / 4, c = (k + 1) * f.half_width / 4;
    paint_line(&image, (f.x + lx * a) * scale, (f.z + lz * a) * scale, (f.x + lx * c) * scale,
               (f.z + lz * c) * scale, 4, (k & 1) ? shade(0, 0, 0) : shade(255, 255, 255));
  }

  for (int g = 0; g < static_cast<int>(b.gates.size()); ++g) {
    const GateSpot& gate = b.gates[g];
    bool split = false;
    // A gate is a split when its index appears in either the normal or the first lap list.
    for (int e : b.normal_lap) split = split || e == g;
    for (int e : b.first_lap) split = split || e == g;
    Rgba colour = split ? shade(40, 230, 60) : shade(80, 200, 255);
    double cx = gate.x * scale, cy = gate.z * scale;
    circle(&image, cx, cy, gate.radius * scale, 1.5, colour);
    paint_line(&image, cx, cy, cx + gate.dx * gate.radius * scale, cy + gate.dz * gate.radius * scale, 2, colour);
    label(&image, static_cast<int>(cx), static_cast<int>(cy + gate.radius * scale + 3), std::to_string(g), 2);
  }

  // A long description is cut off by snprintf at 159 characters; the lap length prints rounded to
  // whole feet.
  char title[160];
  std::snprintf(title, sizeof title, "%s  LAP %.0f FT  EXPERT %.1f S  AMATEUR %.1f S  NOVICE %.1f S",
                b.design->description.c_str(), b.loop.length, b.lap_seconds[2], b.lap_seconds[1],
                b.lap_seconds[0]);
  paint_text(&image, 9, 9, title, 2, shade(0, 0, 0));
  paint_text(&image, 8, 8, title, 2, shade(255, 255, 255));
  return image;
}

}  // namespace trackgen
