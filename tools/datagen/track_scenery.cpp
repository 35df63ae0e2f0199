// What stands around a course: trees and banners (camera-facing pictures),
// hay bales and tuff blocks (solid models with collision spheres), the flag
// marshals, pictures laid on the ground (start boxes, finish line, logos), the
// sky, the sun with its lens flare, and the small map the HUD shows.
//
// Everything solid stays beyond the course edges, on or behind the lip, so
// the racing lines never meet it. Tuff blocks stand upright (their heading is
// given less a whole number of turns below -2 pi, which the game reads as
// "ignore the slope"); bales lean with the ground. Trees cast soft round
// shadows away from the sun into "shadows.pgm", which the shading bake uses
// too. Shared pictures and models live in the data's "scenery" folder; each
// track has its own sky pictures.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "datagen.h"
#include "track/gates.h"
#include "track_model.h"

namespace trackgen {

namespace {

// Turns a built course into scenery data in two stages: scenery_place scatters trees by trying
// random spots and bakes their shadows into b->shadows, and scenery_write, which reads both,
// writes the per-track text files, shadow and map pictures and sky pictures into the track's
// folder. scenery_shared_write separately writes the pictures, box models and sphere shapes that
// the text files name under @scenery. Each text writer builds a whole file as a string, one entry
// per line, and each picture builder returns an Image that png_bytes or pgm_bytes encodes.
// Placement gets position, heading and width at a distance s from corridor_at and checks the
// build's edge_distance grid to stay off other parts of the course. Writes are chained so the
// first failure stops the rest.
constexpr int kSkySide = 256;    // pixels of a sky box face
constexpr double kBannerHeight = 3.5, kBannerWidth = 14;  // feet
constexpr double kSkyInset = 64.0 / 63;  // face units per picture unit from the centre
// Side of the mirror-ball picture written as sky-env.png.
constexpr int kEnvSide = 128;
constexpr int kMapSide = 256;
constexpr double kTreeClearance = 22;  // feet from a course edge to the nearest tree

// Tree.kind holds one of these values and indexes kTreePictures; kTreeKinds is their count, used
// as the array size and loop bound.
enum TreeKind { kPine, kOak, kBirch, kBush, kTreeKinds };
const char* const kTreePictures[kTreeKinds] = {"@scenery/tree-pine.png", "@scenery/tree-oak.png",
                                               "@scenery/tree-birch.png", "@scenery/bush.png"};

// Rounds and clamps each channel to 0..255, so shaded colours may run past the range: 34 * 1.2 =
// 40.8 becomes 41.
Rgba rgba(double r, double g, double b, double a = 255) {
  auto c = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return {c(r), c(g), c(b), c(a)};
}

std::string vector_text(double a, double b, double c) {
  char text[96];
  // Leading space, brackets and six decimals each, e.g. " [ 1.000000 0.000000 0.000000 ]".
  std::snprintf(text, sizeof text, " [ %f %f %f ]", a, b, c);
  return text;
}

// ---- pictures ----

Image tree_picture(TreeKind kind) {
  // Oak pictures are 256 wide and bush pictures 64 tall, the rest 128 by 256; the noise seed
  // depends only on the kind.
  int w = kind == kOak ? 256 : 128, h = kind == kBush ? 64 : 256;
  Image image(w, h, 4);
  Noise noise(101 + kind);
  auto leafy = [&](double cx, double cy, double r, Rgba base) {
    for (int k = 0; k < 60; ++k) {
      // The square root of a uniform number spreads the 60 leaf discs evenly over the crown's
      // area; shade runs 0.75 to 1.25 plus up to 0.25 toward angle 0.8, growing toward the rim.
      double a = noise.range(0, 2 * kPi), d = r * std::sqrt(noise.unit());
      double shade = 0.75 + 0.5 * noise.unit() + 0.25 * std::cos(a - 0.8) * d / r;
      paint_disc(&image, cx + std::cos(a) * d, cy + std::sin(a) * d, r * noise.range(0.18, 0.3),
                 rgba(base.r * shade, base.g * shade, base.b * shade));
    }
  };
  switch (kind) {
    case kPine: {
      paint_line(&image, 64, 255, 64, 180, 9, rgba(88, 62, 40));
      // Seven stacked triangles, each 40 horizontal lines narrowing to a point 40 px above its
      // base; bases step up 28 px so each layer overlaps the one below by 12, and the half width
      // shrinks from 56 to 14.
      for (int layer = 0; layer < 7; ++layer) {
        double y = 220 - layer * 28, half = 56 - layer * 7;
        for (int row = 0; row < 40; ++row) {
          double f = row / 40.0;
          double shade = 0.7 + 0.35 * f + 0.1 * noise.unit();
          paint_line(&image, 64 - half * (1 - f), y - 40 * f, 64 + half * (1 - f), y - 40 * f, 2,
                     rgba(34 * shade, 74 * shade, 42 * shade));
        }
      }
      break;
    }
    case kOak:
      paint_line(&image, 128, 255, 128, 150, 16, rgba(84, 62, 44));
      paint_line(&image, 128, 170, 95, 120, 7, rgba(84, 62, 44));
      paint_line(&image, 128, 170, 165, 115, 7, rgba(84, 62, 44));
      leafy(128, 105, 70, rgba(62, 104, 44));
      leafy(85, 125, 45, rgba(58, 100, 42));
      leafy(172, 122, 45, rgba(66, 110, 46));
      break;
    case kBirch:
      paint_line(&image, 64, 255, 64, 60, 7, rgba(228, 226, 216));
      // Fourteen dark bark marks at random heights on the pale trunk.
      for (int k = 0; k < 14; ++k) {
        double y = noise.range(70, 250);
        paint_line(&image, 61, y, 67, y, 2, rgba(40, 38, 36));
      }
      leafy(64, 80, 46, rgba(112, 150, 62));
      leafy(52, 130, 34, rgba(104, 142, 58));
      break;
    default:
      leafy(64, 44, 34, rgba(70, 102, 48));
      break;
  }
  return image;
}

Image banner_picture(const std::string& text, Rgba background, Rgba ink) {
  Image image(256, 64, 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) {
      bool border = x < 4 || y < 4 || x >= 252 || y >= 60;
      Rgba c = border ? ink : background;
      uint8_t* p = image.at(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  // The largest of scales 6, 5 and 4 whose text fits 236 px inside the border: "TALLRUT" is 246 at
  // 6 and 205 at 5, so 5; "MOTOCROSS" fits only at 4 (212). Longer text still draws at 4.
  int scale = paint_text_width(text, 6) <= 236 ? 6 : (paint_text_width(text, 5) <= 236 ? 5 : 4);
  paint_text(&image, (256 - paint_text_width(text, scale)) / 2, (64 - 7 * scale) / 2, text, scale, ink);
  return image;
}

Image crowd_picture() {
  Image image(256, 64, 4);
  Noise noise(77);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = 40, p[1] = 40, p[2] = 48, p[3] = 255;
    }
  // Four rows of people, each a shirt disc with a head 6 px above it, 7 to 10 px apart, each row
  // starting 4 px further in than the last.
  for (int row = 0; row < 4; ++row) {
    double y = 12 + row * 15;
    for (double x = 4 + 4 * row; x < 256; x += noise.range(7, 10)) {
      paint_disc(&image, x, y + 6, 4, rgba(noise.range(40, 255), noise.range(40, 255), noise.range(40, 255)));
      double skin = noise.range(0.6, 1.0);
      paint_disc(&image, x, y, 2.6, rgba(230 * skin, 180 * skin, 140 * skin));
    }
  }
  return image;
}

Image flare_picture(int kind) {
  Image image(64, 64, 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // r is 1 at the inscribed circle's edge. Only alpha varies, colour is white: kind 0 is a
      // glow falling as (1 - r)^2.5, kind 1 a thin ring peaking at 0.8 where r = 0.8, kind 2 a
      // disc edged by smoothstep between 0.85 and 1, scaled by 0.6.
      double r = std::hypot(x + 0.5 - 32, y + 0.5 - 32) / 32;
      double a = kind == 0 ? std::pow(std::max(0.0, 1 - r), 2.5)
                 : kind == 1 ? std::exp(-std::pow((r - 0.8) / 0.08, 2)) * 0.8
                             : smoothstep(1.0, 0.85, r) * 0.6;
      uint8_t* p = image.at(x, y);
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(std::lround(255 * std::clamp(a, 0.0, 1.0)));
    }
  return image;
}

Image start_box_picture() {
  Image image(64, 16, 4);
  for (int x = 0; x < 64; ++x)
    for (int y : {0, 1, 14, 15}) {
      uint8_t* p = image.at(x, y);
      p[0] = p[1] = p[2] = 240, p[3] = 220;
    }
  return image;
}

Image finish_picture() {
  Image image(256, 32, 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 256; ++x) {
      // 16-px squares, 16 columns by 2 rows, with the top-left square white.
      bool white = ((x / 16) + (y / 16)) % 2 == 0;
      uint8_t* p = image.at(x, y);
      p[0] = p[1] = p[2] = white ? 245 : 20;
      p[3] = 235;
    }
  return image;
}

Image logo_picture() {
  Image image(128, 128, 4);
  paint_disc(&image, 64, 64, 62, rgba(235, 110, 20, 230));
  paint_disc(&image, 64, 64, 52, rgba(250, 250, 245, 230));
  // "TR" at scale 8 is 88 by 56 px, so x = 20 and y = 36 centre it on the disc at (64, 64).
  paint_text(&image, (128 - paint_text_width("TR", 8)) / 2, 64 - 28, "TR", 8, rgba(30, 30, 40));
  return image;
}

Image plastic_picture(Rgba body, Rgba stripe) {
  Image image(64, 64, 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Rows 25 to 39 take the stripe colour. The noise has period 8 in units of 8 px, so it
      // repeats every 64 px, the picture's side, and shading varies only between 0.95 and 1.
      Rgba c = (y > 24 && y < 40) ? stripe : body;
      double shade = 0.95 + 0.05 * noise_periodic(x / 8.0, y / 8.0, 8, 5);
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(c.r * shade), p[1] = static_cast<uint8_t>(c.g * shade),
      p[2] = static_cast<uint8_t>(c.b * shade);
    }
  return image;
}

Image straw_picture() {
  Image image(64, 64, 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // x / 2 against y / 16 stretches the noise eight times along y, giving vertical streaks;
      // along x its period of 32 units is 64 px, the picture width.
      double streak = noise_periodic(x / 2.0, y / 16.0, 32, 9);
      double shade = 0.75 + 0.35 * streak;
      if (y % 21 == 0) shade *= 0.55;  // twine
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(std::min(255.0, 214 * shade));
      p[1] = static_cast<uint8_t>(std::min(255.0, 182 * shade));
      p[2] = static_cast<uint8_t>(std::min(255.0, 98 * shade));
    }
  return image;
}

// A box model ("QM1", one part): long along x, standing on y = 0.
std::string box_model(double length, double width, double height, double shininess, double gloss) {
  // Each face is its outward normal n and two axes u, v in its plane; corners are n plus or minus
  // u and v, scaled by the half sizes.
  struct Face {
    double n[3], u[3], v[3];
  };
  const double hx = length / 2, hz = width / 2;
  const Face faces[6] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  const double half[3] = {hx, height / 2, hz};
  std::string text = "QM1\n";
  char line[160];
  // The 24 and 12 at the end equal the vertex count (four per face) and triangle count (two per
  // face) written below.
  std::snprintf(line, sizeof line, "%g %g %g %g %g 24 12\n", shininess, 1.0, gloss, gloss, gloss);
  text += line;
  for (const Face& f : faces) {
    const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
      double p[3];
      for (int a = 0; a < 3; ++a)
        p[a] = (f.n[a] + corner[k][0] * f.u[a] + corner[k][1] * f.v[a]) * half[a] + (a == 1 ? height / 2 : 0);
      std::snprintf(line, sizeof line, "%g %g %g %g %g %g %g %g\n", p[0], p[1], p[2], f.n[0], f.n[1], f.n[2],
                    uv[k][0], uv[k][1]);
      text += line;
    }
  }
  for (int face = 0; face < 6; ++face) {
    int b = face * 4;
    // Each face's quad b..b+3 splits into triangles (b, b+1, b+2) and (b, b+2, b+3).
    std::snprintf(line, sizeof line, "%d %d %d\n%d %d %d\n", b, b + 1, b + 2, b, b + 2, b + 3);
    text += line;
  }
  return text;
}

// Spheres in a row along x: the collision shape of a block or bale.
std::string row_shape(int count, double length, double radius, double friction, double spring,
                      double damping) {
  // The first line is the sphere count, then one line per sphere.
  std::string text = std::to_string(count) + "\n";
  char line[128];
  for (int k = 0; k < count; ++k) {
    // End spheres touch the ends of the length and the rest are spaced evenly: four of radius 0.9
    // over 6 ft sit at x = -2.1, -0.7, 0.7, 2.1. A single sphere sits at 0; each centre is one
    // radius up so it rests on y = 0.
    double x = count > 1 ? -length / 2 + radius + (length - 2 * radius) * k / (count - 1) : 0;
    std::snprintf(line, sizeof line, "%f %f %f %f %f %f %f\n", x, radius, 0.0, radius, friction, spring,
                  damping);
    text += line;
  }
  return text;
}

// ---- sky ----

Colour mix(Colour a, Colour b, double t) {
  // Linear blend; t is not clamped.
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour sky_colour(const TrackDesign& d, double x, double y, double z) {
  const LightStyle& l = d.light;
  double len = std::sqrt(x * x + y * y + z * z);
  x /= len, y /= len, z /= len;
  // Azimuth is 0 looking along -z, the first sky face's direction.
  double azimuth = std::atan2(x, -z);
  double land;
  if (l.skyline) {
    // The skyline is blocks 1/30 radian wide whose height, a y between 0.02 and 0.09, comes from
    // hashing the block index with the seed.
    int block = static_cast<int>(std::floor((azimuth + kPi) * 30));
    uint32_t h = static_cast<uint32_t>(block) * 2654435761u ^ d.seed;
    land = 0.02 + ((h >> 8) % 100) / 100.0 * 0.07;
  } else {
    land = 0.015 + 0.06 * value_noise(azimuth * 2.5 + 10, 0.5, d.seed + 5) +
           0.02 * value_noise(azimuth * 12 + 10, 0.5, d.seed + 6);
  }
  // Below the land line is distant ground: far_land fading toward the horizon colour, at most 35%,
  // over its top 0.05.
  if (y < land) {
    Colour c = l.far_land;
    double haze = smoothstep(land - 0.05, land, y) * 0.35;
    // A window is lit where a column index and a row index sum to a multiple of 7.
    if (l.skyline && y > 0.01 && ((static_cast<int>((azimuth + kPi) * 240) + static_cast<int>(y * 400)) % 7 == 0))
      return {0.9, 0.8, 0.5};  // lit windows
    return mix(c, l.horizon, haze);
  }
  // The 0.55 power lifts low angles: y = 0.1 already gives 0.28 of the way to the zenith colour.
  double up = std::pow(std::max(y, 0.0), 0.55);
  Colour c = mix(l.horizon, l.zenith, up);
  double sl = std::sqrt(l.sun[0] * l.sun[0] + l.sun[1] * l.sun[1] + l.sun[2] * l.sun[2]);
  double toward = std::max(0.0, (x * l.sun[0] + y * l.sun[1] + z * l.sun[2]) / sl);
  if (l.clouds > 0 && y > 0.02) {
    // Clouds lie on a flat layer above the viewer; x / y and z / y project the direction onto it.
    double px = x / y * 2, pz = z / y * 2;
    double n = 0.6 * value_noise(px, pz, d.seed + 7) + 0.3 * value_noise(px * 2.3, pz * 2.3, d.seed + 8) +
               0.1 * value_noise(px * 5.1, pz * 5.1, d.seed + 9);
    // Cover grows with l.clouds and fades out toward the horizon, from y = 0.25 down to 0.02.
    double cover = smoothstep(1 - l.clouds, 1 - l.clouds + 0.25, n) * smoothstep(0.02, 0.25, y);
    Colour cloud = mix(Colour{0.72, 0.74, 0.78}, Colour{1, 1, 1}, 0.5 + 0.5 * toward);
    c = mix(c, cloud, cover * 0.9);
  }
  // A narrow sun disc plus a wide halo: at toward = 0.99 the first term is about 0.005 and the
  // second about 0.27. Channels can pass 1 here; sky_face and sky_environment clamp them.
  double glow = std::pow(toward, 600) * 2 + std::pow(toward, 12) * 0.3;
  c.r += l.sun_colour.r * glow;
  c.g += l.sun_colour.g * glow;
  c.b += l.sun_colour.b * glow;
  return c;
}

Image sky_face(const TrackDesign& d, int face) {
  Image image(kSkySide, kSkySide, 3);
  for (int py = 0; py < kSkySide; ++py)
    for (int px = 0; px < kSkySide; ++px) {
      // The sky box lays each picture's inner 126/128 on its face (the outer
      // texels are kept from the edge filtering), so that part spans the face
      // from edge to edge and neighbouring faces meet.
      double u = (px + 0.5) / kSkySide, v = (py + 0.5) / kSkySide;
      // kSkyInset stretches the picture so the texel boundary 1/128 in from each edge lands on the
      // face edge: u = 1/128 gives (2u - 1) * 64/63 = -1.
      double a = (2 * u - 1) * kSkyInset, b = (1 - 2 * v) * kSkyInset;
      // Faces 0 to 4 look along -z, +x, +z, -x and +y, in the order of the names n, e, s, w, u
      // used when writing.
      double dir[5][3] = {{a, b, -1}, {1, b, a}, {-a, b, 1}, {-1, b, -a}, {a, 1, b}};
      Colour c = sky_colour(d, dir[face][0], dir[face][1], dir[face][2]);
      uint8_t* p = image.at(px, py);
      p[0] = static_cast<uint8_t>(std::clamp(c.r * 255, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(c.g * 255, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(c.b * 255, 0.0, 255.0));
    }
  return image;
}

// The sky seen in a mirror ball, for reflections.
Image sky_environment(const TrackDesign& d) {
  Image image(kEnvSide, kEnvSide, 3);
  for (int py = 0; py < kEnvSide; ++py)
    for (int px = 0; px < kEnvSide; ++px) {
      double a = (px + 0.5) / kEnvSide * 2 - 1, b = 1 - (py + 0.5) / kEnvSide * 2;
      double r2 = a * a + b * b;
      Colour c;
      // Outside the ball's disc the picture is plain horizon colour.
      if (r2 >= 1) {
        c = d.light.horizon;
      } else {
        double n[3] = {a, b, std::sqrt(1 - r2)};
        double e[3] = {0, 0, -1};
        double dot = e[2] * n[2];
        // The eye looks along -z and the ray reflects off the ball's normal: the centre pixel, n =
        // (0, 0, 1), sees +z behind the viewer, and the rim sees -z.
        c = sky_colour(d, e[0] - 2 * dot * n[0], e[1] - 2 * dot * n[1], e[2] - 2 * dot * n[2]);
      }
      uint8_t* p = image.at(px, py);
      p[0] = static_cast<uint8_t>(std::clamp(c.r * 255, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(c.g * 255, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(c.b * 255, 0.0, 255.0));
    }
  return image;
}

// ---- placing ----

double world_of(const TrackBuild& b) {
  return b.ground->world_size;
}

float edge_distance_at(const TrackBuild& b, double x, double z) {
  int v = b.ground->vertices_per_side;
  // Rounds to the nearest grid vertex and clamps, so points off the ground read the border's
  // value.
  int i = std::clamp(static_cast<int>(std::lround(x / b.design->spacing)), 0, v - 1);
  int j = std::clamp(static_cast<int>(std::lround(z / b.design->spacing)), 0, v - 1);
  return b.edge_distance[i + static_cast<size_t>(j) * v];
}

struct Spot {
  double x, z;
};

// A point beside the course: `beyond` feet past the edge on the given side.
Spot beside(const Corridor& c, double s, double side, double beyond) {
  CoursePoint p = corridor_at(c, s);
  double t = side * (p.half_width + beyond);
  // (-cos h, sin h) is the course's sideways direction at s; side is +1 or -1, and a negative
  // beyond lands inside the edge. With heading 0, side 1 moves toward -x.
  return {p.x - std::cos(p.heading) * t, p.z + std::sin(p.heading) * t};
}

// Beside the course on the given side, or on the other side when that one is
// nearer to some other part of the course.
Spot beside_clear(const TrackBuild& b, const Corridor& c, double s, double side, double beyond) {
  Spot here = beside(c, s, side, beyond), there = beside(c, s, -side, beyond);
  // Keeps the asked side when its edge distance is at least the smaller of beyond - 1 and the
  // other side's; with beyond 9, a spot 8 ft clear always stays, and one 5 ft clear loses to one
  // 12 ft clear.
  return edge_distance_at(b, here.x, here.z) >= std::min<float>(beyond - 1, edge_distance_at(b, there.x, there.z))
             ? here
             : there;
}

double heading_of(const Corridor& c, double s) {
  // A box model is long along its own x axis: (cos h, -sin h) must follow the course.
  CoursePoint p = corridor_at(c, s);
  // Heading 0 gives forward (0, -1) and a result of pi / 2.
  double fx = -std::sin(p.heading), fz = -std::cos(p.heading);
  return std::atan2(-fz, fx);
}

std::string billboard_line(double x, double y_offset, double z, double size, double aspect,
                           const std::string& name) {
  char line[256];
  std::snprintf(line, sizeof line, "[%f %f %f] %f %f %s\n", x, y_offset, z, size, aspect, name.c_str());
  return line;
}

std::string statue_line(double x, double z, double heading, const char* kind) {
  char line[256];
  // The model, picture and shape names all come from kind, matching the files scenery_shared_write
  // makes.
  std::snprintf(line, sizeof line, "[%f %f %f] %f @scenery/%s.qm @scenery/%s.png @scenery/%s.shp\n", x,
                0.0, z, heading, kind, kind, kind);
  return line;
}

std::string billboards_text(const TrackBuild& b) {
  const TrackDesign& d = *b.design;
  std::string text;
  Noise noise(d.seed * 31 + 7);
  for (const Tree& t : b.trees) {
    std::string name = kTreePictures[t.kind];
    // About 40% of trees get a light colour prefix "#rrggbb#" on their picture name; the three
    // extra draws happen only then.
    if (noise.unit() < 0.4) {
      char tint[16];
      std::snprintf(tint, sizeof tint, "#%02x%02x%02x#", static_cast<int>(noise.range(200, 256)),
                    static_cast<int>(noise.range(215, 256)), static_cast<int>(noise.range(190, 240)));
      name = tint + name;
    }
    text += billboard_line(t.x, -0.5, t.z, t.size, t.aspect, name);
  }
  // Banners along the outside of the chute and by the finish line.
  const char* banners[3] = {"@scenery/banner-tallrut.png", "@scenery/banner-moto.png",
                            "@scenery/banner-fuel.png"};
  const Corridor& c = b.chute;
  // A banner pushed clear of the course can land on another; it is left out then.
  std::vector<Spot> placed;
  auto banner = [&](const Spot& p, const char* picture) {
    for (const Spot& q : placed)
      if (std::hypot(p.x - q.x, p.z - q.z) < kBannerWidth) return;
    placed.push_back(p);
    text += billboard_line(p.x, 0, p.z, kBannerHeight, kBannerWidth / kBannerHeight, picture);
  };
  int k = 0;
  // Banners every 36 ft from 20 ft past the gate line to 150 ft before the chute's end, both
  // sides; k + (side > 0) gives the two of a pair different pictures, 0 and 1 for k = 0.
  for (double s = b.gate_line_s + 20; s < c.length - 150; s += 36, ++k)
    for (double side : {-1.0, 1.0}) banner(beside_clear(b, c, s, side, 9), banners[(k + (side > 0)) % 3]);
  // k carries on from the chute loop, so the three finish banners continue the picture sequence.
  for (double ds : {-30.0, 0.0, 30.0}) banner(beside_clear(b, b.loop, b.finish_s + ds, 1, 10), banners[k++ % 3]);
  if (d.scenery == Scenery::kStadium) {
    // The crowd on the stands, rows of pictures all round the floor.
    double world = world_of(b);
    double fx = d.ground.floor_x * world, fz = d.ground.floor_z * world;
    for (double out : {30.0, 60.0, 90.0})
      for (int side = 0; side < 4; ++side) {
        // floor_x and floor_z scaled by world are distances from the centre to the floor's edges.
        // With fx = 200 and out = 30, a runs from -214 to 202 in 32-ft steps, 14 pictures.
        double run = (side % 2 == 0 ? fx : fz) + out;
        for (double a = -run + 16; a <= run - 16; a += 32) {
          double x = world / 2, z = world / 2;
          if (side == 0) x += a, z -= fz + out;
          if (side == 1) x += fx + out, z += a;
          if (side == 2) x += a, z += fz + out;
          if (side == 3) x -= fx + out, z += a;
          text += billboard_line(x, 0, z, 8, 4, "@scenery/crowd.png");
        }
      }
  }
  return text;
}

std::string statues_text(const TrackBuild& b) {
  const TrackDesign& d = *b.design;
  std::string text;
  const double upright = -4 * kPi;  // the same heading, and the ground's slope ignored
  const Corridor& c = b.chute;
  // Tuff blocks along both sides of the chute, from behind the gate to where it narrows.
  for (double s = 4; s < c.length * 0.55; s += 6.5)
    for (double side : {-1.0, 1.0}) {
      // Blocks every 6.5 ft on both sides up to 55% of the chute's length, 2.5 ft past the edge.
      Spot p = beside(c, s, side, 2.5);
      text += statue_line(p.x, p.z, heading_of(c, s) + upright, "tuffblock");
    }
  // Bales (blocks in a stadium) round the outside of the tight turns.
  const Corridor& l = b.loop;
  bool stadium = d.scenery == Scenery::kStadium;
  double spacing = stadium ? 6.5 : 4.5;
  double s = 0;
  while (s < l.length) {
    CoursePoint p = corridor_at(l, s);
    // Only turns tighter than a 70-ft radius count; straighter stretches are skipped in 5-ft
    // steps.
    if (std::fabs(p.curvature) < 1.0 / 70) {
      s += 5;
      continue;
    }
    double end = s;
    while (end < l.length && std::fabs(corridor_at(l, end).curvature) >= 1.0 / 70) end += 5;
    // Bales go on the side opposite the curvature's sign, with 20% of the run left clear at each
    // end: a run from 100 to 150 gets bales from 110 up to before 140.
    double side = p.curvature > 0 ? -1 : 1;
    double margin = (end - s) * 0.2;
    for (double t = s + margin; t < end - margin; t += spacing) {
      // Nothing within 60 ft either way of merge_s along the loop.
      if (corridor_ahead(l, b.merge_s, t) < 60 || corridor_ahead(l, t, b.merge_s) < 60) continue;
      // Bermed turns put the bales a foot further out.
      Spot q = beside(l, t, side, std::fabs(corridor_at(l, t).berm) > 0.5 ? 3.5 : 2.5);
      if (edge_distance_at(b, q.x, q.z) < 1.5) continue;  // another part of the course is there
      text += stadium ? statue_line(q.x, q.z, heading_of(l, t) + upright, "tuffblock")
                      : statue_line(q.x, q.z, heading_of(l, t), "haybale");
    }
    s = end + 5;
  }
  return text;
}

int gate_after(const TrackBuild& b, double s, int skip) {
  // The first loop_gates entries of b.gates are taken as the loop's gates; the one with the
  // smallest corridor_ahead distance from s wins, and skip steps on with wrap: 5 gates, nearest 4,
  // skip 1 gives 0.
  int loop_gates = 0;
  for (const GateSpot& g : b.gates) loop_gates += g.chute ? 0 : 1;
  int best = 0;
  double nearest = 1e9;
  for (int k = 0; k < loop_gates; ++k) {
    double ahead = corridor_ahead(b.loop, s, b.gates[k].s);
    if (ahead < nearest) {
      nearest = ahead;
      best = k;
    }
  }
  return (best + skip) % loop_gates;
}

std::string flaggers_text(const TrackBuild& b) {
  std::string text;
  const Corridor& c = b.chute;
  // The starter stands just ahead of the end of the gate and walks off the course.
  Spot p1 = beside(c, b.gate_line_s + 6, 1, -2);
  // The starter's walk runs from 2 ft inside the edge to 10 ft outside it.
  Spot p2 = beside(c, b.gate_line_s + 6, 1, 10);
  char line[256];
  std::snprintf(line, sizeof line, "[%f %f %f] [%f %f %f] %f %f %f\n", p1.x, 0.0, p1.z, p2.x, 0.0, p2.z, 6.0,
                0.5, 2.0);
  text += line;
  text += "@flagger-start.png @flagger-idle.png @flagger-green.png @flagger-idle.png @flagger-idle.png\n";
  // The lap flagger stands 4 ft past the finish, on side -1 unless the other side is clearer.
  Spot lap = beside_clear(b, b.loop, b.finish_s + 4, -1, 6);
  std::snprintf(line, sizeof line, "[%f %f %f] %f %f\n", lap.x, 0.0, lap.z, 6.0, 0.5);
  text += line;
  text += "@flagger-idle.png @flagger-green.png @flagger-white.png @flagger-checkered.png\n";
  // A marshal beside each jump's landing, warning of riders down beyond it.
  for (const Jump& j : b.loop.jumps) {
    Spot p = beside_clear(b, b.loop, j.landing, 1, 7);
    // Each marshal line names the gate nearest the landing and the one after it.
    std::snprintf(line, sizeof line, "[%f %f %f] %f %f %d %d -1 -1\n", p.x, 0.0, p.z, 6.0, 0.5,
                  gate_after(b, j.landing, 0), gate_after(b, j.landing, 1));
    text += line;
    text += "@flagger-idle.png @flagger-yellow.png\n";
  }
  return text;
}

std::string decals_text(const TrackBuild& b) {
  const TrackDesign& d = *b.design;
  std::string text;
  char line[256];
  auto decal = [&](double x, double z, double angle, double size, double aspect, const char* name) {
    std::snprintf(line, sizeof line, "[%f %f] %f %f %f %s\n", x, z, angle, size, aspect, name);
    text += line;
  };
  // A box behind each gate: from the gate (3 ft ahead of the rider) back 10 ft.
  for (const StartSpot& s : b.starts) {
    // (fx, fz) is the start's forward direction; the box centre sits 2 ft behind the start spot,
    // sized by gate_pitch with aspect 10 / gate_pitch.
    double fx = -std::sin(s.angle), fz = -std::cos(s.angle);
    decal(s.x - 2 * fx, s.z - 2 * fz, std::atan2(-fz, fx), d.gate_pitch, 10 / d.gate_pitch,
          "@scenery/decal-startbox.png");
  }
  CoursePoint f = corridor_at(b.loop, b.finish_s);
  double lx = -std::cos(f.heading), lz = std::sin(f.heading);
  // The finish decal lies across the course and is 2 ft wider than it: half width 12 gives aspect
  // 26 / 4 = 6.5.
  decal(f.x, f.z, std::atan2(-lz, lx), 4, (2 * f.half_width + 2) / 4, "@scenery/decal-finish.png");
  for (double side : {-1.0, 1.0}) {
    // Two logos 30 ft past the gate line and 26 ft out, turned 0.3 radians opposite ways.
    Spot p = beside(b.chute, b.gate_line_s + 30, side, 26);
    decal(p.x, p.z, 0.3 * side, 24, 1, "@scenery/decal-logo.png");
  }
  return text;
}

std::string lighting_text(const TrackBuild& b) {
  const TrackDesign& d = *b.design;
  const LightStyle& l = d.light;
  std::string t;
  auto vec = [&](const char* key, double x, double y, double z) { t += key + vector_text(x, y, z) + "\n"; };
  vec("sun_vector", l.sun[0], l.sun[1], l.sun[2]);
  vec("sun_color", l.sun_colour.r, l.sun_colour.g, l.sun_colour.b);
  vec("ambient", l.ambient.r, l.ambient.g, l.ambient.b);
  vec("global_ambient", l.global_ambient.r, l.global_ambient.g, l.global_ambient.b);
  const char* faces[5] = {"n", "e", "s", "w", "u"};
  // Sky paths name the track's folder and match the file names scenery_write gives the faces.
  for (const char* f : faces) t += std::string("sky_") + f + " @" + d.name + "/sky-" + f + ".png\n";
  t += "sky_env @" + d.name + "/sky-env.png\n";
  t += "fog" + vector_text(l.fog.r, l.fog.g, l.fog.b) + " " + std::to_string(l.fog_density) + "\n";
  struct Element {
    double across, along, r, g, b, size;
    const char* texture;
  };
  const Element sun_flare[] = {
      {0, 1, 1, 0.95, 0.85, 0.3, "@scenery/flare-glow.png"},
      {0, 0.55, 0.5, 0.7, 1, 0.06, "@scenery/flare-ring.png"},
      {0, 0.25, 1, 0.8, 0.5, 0.025, "@scenery/flare-disc.png"},
      {0, -0.2, 0.6, 1, 0.6, 0.045, "@scenery/flare-disc.png"},
      {0, -0.55, 0.7, 0.6, 1, 0.09, "@scenery/flare-ring.png"},
      {0.02, -0.95, 1, 0.7, 0.5, 0.14, "@scenery/flare-ring.png"},
  };
  auto element = [&](const Element& e, double strength) {
    char line[200];
    std::snprintf(line, sizeof line, "flare_element [ %f %f ] [ %f %f %f ] %f %s\n", e.across, e.along,
                  e.r * strength, e.g * strength, e.b * strength, e.size, e.texture);
    t += line;
  };
  for (const Element& e : sun_flare) element(e, 1);
  vec("flare_vector", l.sun[0], l.sun[1], l.sun[2]);
  if (d.scenery == Scenery::kStadium) {
    // Floodlights on towers at the corners of the floor.
    double world = world_of(b);
    for (double sx : {-1.0, 1.0})
      for (double sz : {-1.0, 1.0}) {
        // At each of the four corners a glow and a ring are written again, dimmed, just before
        // that corner's flare_point, which stands 90 ft above the ground 60 ft beyond the floor.
        element(sun_flare[0], 0.8);
        element(sun_flare[4], 0.5);
        double x = world / 2 + sx * (d.ground.floor_x * world + 60);
        double z = world / 2 + sz * (d.ground.floor_z * world + 60);
        vec("flare_point", x, terrain_height_at(*b.ground, static_cast<float>(x), static_cast<float>(z)) + 90, z);
      }
  }
  return t;
}

Image map_picture(const TrackBuild& b) {
  Image image(kMapSide, kMapSide, 4);
  double scale = kMapSide / world_of(b);
  // All dark outline pieces, 2.5 px wider, go down before any pale fill, so where parts of the
  // course cross the fills join without outlines over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Corridor* c : {&b.loop, &b.chute}) {
      int n = c->count(), last = c->closed ? n : n - 1;
      for (int i = 0; i < last; i += 4) {
        int j = std::min(i + 4, last) % n;
        // Every fourth point; pieces are at least 2.5 px wide however narrow the course.
        double w = std::max(2 * c->half_width[i] * scale, 2.5) + (pass == 0 ? 2.5 : 0);
        Rgba colour = pass == 0 ? rgba(20, 20, 20, 200) : rgba(235, 230, 215, 235);
        paint_line(&image, c->x[i] * scale, c->z[i] * scale, c->x[j] * scale, c->z[j] * scale, w, colour);
      }
    }
  }
  CoursePoint f = corridor_at(b.loop, b.finish_s);
  double lx = -std::cos(f.heading), lz = std::sin(f.heading), w = f.half_width + 3;
  // The finish bar reaches 3 ft beyond each side of the course.
  paint_line(&image, (f.x - lx * w) * scale, (f.z - lz * w) * scale, (f.x + lx * w) * scale,
             (f.z + lz * w) * scale, 2, rgba(200, 30, 30, 255));
  return image;
}

}  // namespace

void scenery_place(TrackBuild* b) {
  const TrackDesign& d = *b->design;
  const double world = world_of(*b);
  Noise noise(d.seed * 977 + 13);
  b->trees.clear();
  // Stadiums get no trees; each wanted tree gets up to 60 tries.
  int wanted = d.scenery == Scenery::kStadium ? 0 : d.trees;
  for (int attempt = 0; attempt < wanted * 60 && static_cast<int>(b->trees.size()) < wanted; ++attempt) {
    double x = noise.range(20, world - 20), z = noise.range(20, world - 20);
    double grove = value_noise(x / 180, z / 180, d.seed + 21);
    // Grove noise on a 180-ft scale below 0.45 rejects the spot, gathering trees in clumps.
    if (grove < 0.45) continue;
    int kind;
    double pick = noise.unit();
    // Desert: 75% pines and 25% bushes; elsewhere 40% pine, 25% oak, 20% birch, 15% bush.
    if (d.scenery == Scenery::kDesert) kind = pick < 0.75 ? kPine : kBush;
    else kind = pick < 0.4 ? kPine : pick < 0.65 ? kOak : pick < 0.85 ? kBirch : kBush;
    double size = kind == kBush ? noise.range(4, 7) : noise.range(22, 40);
    double aspect = kind == kOak ? 1.0 : kind == kBush ? 2.0 : 0.5;
    // Clearance grows with the crown: an oak of size 30 needs 22 + 15 = 37 ft from the nearest
    // course edge.
    if (edge_distance_at(*b, x, z) < kTreeClearance + size * aspect * 0.5) continue;
    bool crowded = false;
    for (const Tree& t : b->trees)
      if (std::hypot(t.x - x, t.z - z) < 10) crowded = true;
    if (crowded) continue;
    b->trees.push_back({x, z, size, aspect, kind});
  }

  // Soft round shadows, thrown away from the sun by the crown's height.
  const int v = b->ground->vertices_per_side;
  const double sp = d.spacing;
  b->shadows.assign(static_cast<size_t>(v) * v, 0);
  const auto& sun = d.light.sun;
  // A low sun is treated as 0.2 high so shadows stay bounded; with sun (0.5, 0.5, 0) and a 19.5-ft
  // crown the shadow moves 19.5 ft toward -x.
  double rise = std::max(sun[1], 0.2);
  for (const Tree& t : b->trees) {
    double crown = t.size * (t.kind == kBush ? 0.5 : 0.65);
    double cx = t.x - sun[0] / rise * crown, cz = t.z - sun[2] / rise * crown;
    double r = t.size * t.aspect * 0.45;
    int i0 = std::max(0, static_cast<int>((cx - r) / sp)), i1 = std::min(v - 1, static_cast<int>((cx + r) / sp) + 1);
    int j0 = std::max(0, static_cast<int>((cz - r) / sp)), j1 = std::min(v - 1, static_cast<int>((cz + r) / sp) + 1);
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        double q = std::hypot(i * sp - cx, j * sp - cz) / r;
        if (q >= 1) continue;
        uint8_t& s = b->shadows[i + static_cast<size_t>(j) * v];
        // Darkness 150 at the centre falls as 1 - q^2 to 0 at the rim; overlapping shadows keep
        // the darker value instead of adding.
        s = std::max<uint8_t>(s, static_cast<uint8_t>(150 * (1 - q * q)));
      }
  }
}

bool scenery_shared_write(const std::string& staging) {
  bool ok = true;
  // kTreePictures[k] + 1 drops the leading '@' to give the file path; writing stops at the first
  // failure.
  for (int k = 0; k < kTreeKinds; ++k)
    ok = ok && datagen_write(staging, std::string(kTreePictures[k] + 1), png_bytes(tree_picture(static_cast<TreeKind>(k))));
  ok = ok &&
       datagen_write(staging, "scenery/banner-tallrut.png",
                     png_bytes(banner_picture("TALLRUT", rgba(230, 100, 20), rgba(255, 255, 255)))) &&
       datagen_write(staging, "scenery/banner-moto.png",
                     png_bytes(banner_picture("MOTOCROSS", rgba(20, 60, 160), rgba(250, 220, 40)))) &&
       datagen_write(staging, "scenery/banner-fuel.png",
                     png_bytes(banner_picture("RACE FUEL", rgba(240, 240, 235), rgba(200, 20, 30)))) &&
       datagen_write(staging, "scenery/crowd.png", png_bytes(crowd_picture())) &&
       datagen_write(staging, "scenery/flare-glow.png", png_bytes(flare_picture(0))) &&
       datagen_write(staging, "scenery/flare-ring.png", png_bytes(flare_picture(1))) &&
       datagen_write(staging, "scenery/flare-disc.png", png_bytes(flare_picture(2))) &&
       datagen_write(staging, "scenery/decal-startbox.png", png_bytes(start_box_picture())) &&
       datagen_write(staging, "scenery/decal-finish.png", png_bytes(finish_picture())) &&
       datagen_write(staging, "scenery/decal-logo.png", png_bytes(logo_picture())) &&
       datagen_write(staging, "scenery/tuffblock.qm", box_model(6, 1.8, 1.8, 40, 0.5)) &&
       datagen_write(staging, "scenery/tuffblock.png",
                     png_bytes(plastic_picture(rgba(240, 240, 240), rgba(30, 80, 200)))) &&
       datagen_write(staging, "scenery/tuffblock.shp", row_shape(4, 6, 0.9, 0.6, 20000, 2000)) &&
       datagen_write(staging, "scenery/haybale.qm", box_model(4, 1.6, 1.6, 4, 0.05)) &&
       datagen_write(staging, "scenery/haybale.png", png_bytes(straw_picture())) &&
       datagen_write(staging, "scenery/haybale.shp", row_shape(3, 4, 0.8, 0.9, 6000, 1200));
  return ok;
}

bool scenery_write(const std::string& staging, TrackBuild* b) {
  const TrackDesign& d = *b->design;
  std::string dir = d.name + "/";
  const int v = b->ground->vertices_per_side;
  Image shadows(v, v, 1);
  // Inverted so unshaded ground is 255 and the darkest shadow 105; b->shadows comes from
  // scenery_place.
  for (size_t k = 0; k < b->shadows.size(); ++k) shadows.pixels[k] = static_cast<uint8_t>(255 - b->shadows[k]);
  bool ok = datagen_write(staging, dir + "billboards", billboards_text(*b)) &&
            datagen_write(staging, dir + "statues", statues_text(*b)) &&
            datagen_write(staging, dir + "flaggers", flaggers_text(*b)) &&
            datagen_write(staging, dir + "decals", decals_text(*b)) &&
            datagen_write(staging, dir + "lighting", lighting_text(*b)) &&
            datagen_write(staging, dir + "shadows.pgm", pgm_bytes(shadows)) &&
            datagen_write(staging, dir + "map.png", png_bytes(map_picture(*b)));
  const char* faces[5] = {"n", "e", "s", "w", "u"};
  // Sky faces are written only while every earlier write has succeeded.
  for (int f = 0; f < 5 && ok; ++f)
    ok = datagen_write(staging, dir + "sky-" + faces[f] + ".png", png_bytes(sky_face(d, f)));
  return ok && datagen_write(staging, dir + "sky-env.png", png_bytes(sky_environment(d)));
}

}  // namespace trackgen
