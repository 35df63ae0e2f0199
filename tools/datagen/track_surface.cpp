// Ground surfaces: packed dirt, loam, sand, grass and mud, each with its grip,
// rolling resistance and roost, and the tiles where grass meets a course
// surface. A transition tile is named "grass-<surface>-<mask>.png", the mask's
// four digits saying which corners (low x low z, high x low z, low x high z,
// high x high z) show the course surface, so the game and its editor recognise
// the blend. Its grip and resistance are the corners' average. The pictures
// are shared by every track, in the data's "ground" folder.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "datagen.h"
#include "track_model.h"

namespace trackgen {

const char* const kMaterialNames[kMaterialCount] = {"dirt", "loam", "sand", "grass", "mud"};

namespace {

constexpr int kTileSide = 64;  // pixels of a ground picture
const Material kCourseSurfaces[] = {kDirt, kLoam, kSand, kMud};

struct Surface {
  double grip[3];        // friction at 5, 40 and 90 ft/s
  double low, high;      // rolling resistance, lbf, on the surface and sunk in
  const char* roost;     // the "roost" line's items
};

// Indexed by Material.
const Surface kSurfaces[kMaterialCount] = {
    {{1.05, 0.95, 0.85}, 4, 12, "count=8 dig=0.8 r=150 g=122 b=92 size=0.2"},
    {{1.15, 1.05, 0.95}, 6, 18, "count=14 dig=1.2 r=104 g=80 b=58 size=0.25"},
    {{0.85, 0.8, 0.75}, 12, 40, "count=22 dig=1.6 r=214 g=194 b=150 size=0.2 grow=3"},
    {{0.8, 0.7, 0.6}, 7, 20, "count=4 dig=0.4 r=82 g=120 b=50 size=0.15"},
    {{0.6, 0.5, 0.45}, 10, 32, "splash=1 count=16 r=76 g=62 b=46 size=0.3 drag=0.8"},
};

std::string tile_name(Material course, int mask) {
  char digits[5];
  for (int k = 0; k < 4; ++k) digits[k] = (mask & (8 >> k)) ? '1' : '0';
  digits[4] = 0;
  return std::string("grass-") + kMaterialNames[course] + "-" + digits;
}

void tile_lines(std::string* text, const std::string& picture, const double grip[3], double low,
                double high, const char* roost) {
  char line[160];
  *text += "texture @ground/" + picture + ".png\n";
  const double speeds[3] = {5, 40, 90};
  for (int k = 0; k < 3; ++k) {
    std::snprintf(line, sizeof line, "friction %.3f %.0f\n", grip[k], speeds[k]);
    *text += line;
  }
  std::snprintf(line, sizeof line, "roll_resist %.2f %.2f 1\n", low, high);
  *text += line;
  *text += std::string("roost ") + roost + "\naddtile\n";
}

// One pixel of a surface's picture at (x, y) in pixels.
void surface_pixel(Material m, int x, int y, double rgb[3]) {
  const int side = kTileSide;
  double broad = noise_periodic(x / 16.0, y / 16.0, side / 16, 17 + m);
  double mid = noise_periodic(x / 4.0, y / 4.0, side / 4, 29 + m);
  double fine = noise_periodic(x, y, side, 41 + m);
  double base[3];
  double shade = 1;
  switch (m) {
    case kDirt:
      base[0] = 152, base[1] = 120, base[2] = 88;
      shade = 0.9 + 0.12 * broad + 0.08 * mid + 0.06 * fine;
      if (fine > 0.93) shade *= 1.2;  // pebbles
      break;
    case kLoam:
      base[0] = 100, base[1] = 74, base[2] = 54;
      shade = 0.8 + 0.2 * broad + 0.25 * (mid > 0.55 ? mid : 0.4) + 0.06 * fine;
      break;
    case kSand: {
      base[0] = 210, base[1] = 190, base[2] = 148;
      double ripple = std::sin((y + 5 * broad + 3 * mid) * 2 * kPi / 8);
      shade = 0.93 + 0.05 * ripple + 0.06 * fine;
      break;
    }
    case kGrass:
      base[0] = 74, base[1] = 120, base[2] = 50;
      shade = 0.8 + 0.22 * broad + 0.1 * mid + 0.22 * fine;
      break;
    default:
      base[0] = 74, base[1] = 60, base[2] = 46;
      shade = 0.85 + 0.15 * broad + 0.06 * fine;
      if (mid > 0.62) {  // standing water
        base[0] = 66, base[1] = 62, base[2] = 58;
        shade = 0.8 + 0.3 * fine;
      }
      break;
  }
  for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(base[c] * shade, 0.0, 255.0);
}

Image surface_picture(Material m) {
  Image image(kTileSide, kTileSide, 3);
  for (int y = 0; y < kTileSide; ++y)
    for (int x = 0; x < kTileSide; ++x) {
      double rgb[3];
      surface_pixel(m, x, y, rgb);
      for (int c = 0; c < 3; ++c) image.at(x, y)[c] = static_cast<uint8_t>(std::lround(rgb[c]));
    }
  return image;
}

// Grass blending into a course surface on the corners the mask names, along a
// ragged edge.
Image transition_picture(Material course, int mask) {
  Image image(kTileSide, kTileSide, 3);
  const double corner[4] = {(mask & 8) ? 1.0 : 0.0, (mask & 4) ? 1.0 : 0.0, (mask & 2) ? 1.0 : 0.0,
                            (mask & 1) ? 1.0 : 0.0};
  for (int y = 0; y < kTileSide; ++y) {
    for (int x = 0; x < kTileSide; ++x) {
      double u = (x + 0.5) / kTileSide, v = (y + 0.5) / kTileSide;
      double share = (corner[0] * (1 - u) + corner[1] * u) * (1 - v) + (corner[2] * (1 - u) + corner[3] * u) * v;
      double ragged = noise_periodic(x / 8.0, y / 8.0, kTileSide / 8, 97 + mask) - 0.5;
      double b = smoothstep(0.4, 0.6, share + 0.35 * ragged);
      double grass[3], dirt[3];
      surface_pixel(kGrass, x, y, grass);
      surface_pixel(course, x, y, dirt);
      for (int c = 0; c < 3; ++c)
        image.at(x, y)[c] = static_cast<uint8_t>(std::lround(grass[c] + (dirt[c] - grass[c]) * b));
    }
  }
  return image;
}

}  // namespace

std::string surface_tileinfo(const TrackDesign& design) {
  // The reader knows no comments: surfaces first, then grass meeting each course surface.
  std::string text;
  for (int m = 0; m < kMaterialCount; ++m) {
    const Surface& s = kSurfaces[m];
    tile_lines(&text, kMaterialNames[m], s.grip, s.low, s.high, s.roost);
  }
  for (Material course : kCourseSurfaces) {
    for (int mask = 1; mask < 15; ++mask) {
      double share = ((mask >> 3 & 1) + (mask >> 2 & 1) + (mask >> 1 & 1) + (mask & 1)) / 4.0;
      const Surface& a = kSurfaces[kGrass];
      const Surface& b = kSurfaces[course];
      double grip[3];
      for (int k = 0; k < 3; ++k) grip[k] = a.grip[k] + (b.grip[k] - a.grip[k]) * share;
      tile_lines(&text, tile_name(course, mask), grip, a.low + (b.low - a.low) * share,
                 a.high + (b.high - a.high) * share, share >= 0.5 ? b.roost : a.roost);
    }
  }
  return text;
}

bool surface_pictures_write(const std::string& staging) {
  for (int m = 0; m < kMaterialCount; ++m) {
    Material material = static_cast<Material>(m);
    if (!datagen_write(staging, std::string("ground/") + kMaterialNames[m] + ".png",
                       png_bytes(surface_picture(material))))
      return false;
  }
  for (Material course : kCourseSurfaces)
    for (int mask = 1; mask < 15; ++mask)
      if (!datagen_write(staging, "ground/" + tile_name(course, mask) + ".png",
                         png_bytes(transition_picture(course, mask))))
        return false;
  return true;
}

}  // namespace trackgen
