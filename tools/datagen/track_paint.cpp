// Drawing on the generator's pictures: alpha blending, smooth-edged discs and
// lines, a 5 x 7 block font for numbers and short words, and value noise that
// repeats so that ground pictures tile. Coverage at edges is the distance from
// the pixel centre to the shape's edge, clamped to one pixel, which is enough
// antialiasing for maps and signs.

#include <algorithm>
#include <cmath>

#include "track_model.h"

namespace trackgen {

namespace {

// Every drawing call ends in paint_blend, which alone clips to the image and mixes one colour into
// one pixel by its alpha. paint_disc and paint_line measure each pixel centre's distance to the
// shape, turn it into a coverage of 0 to 1 and scale the colour's alpha by that before blending.
// paint_text looks each character up with glyph and blends every set dot as a scale-by-scale
// square, stepping the pen six cells per character. noise_periodic stands apart: it hashes wrapped
// lattice corners with lattice and blends them smoothly.
struct Glyph {
  char c;
  uint8_t rows[7];  // bit 4 is the leftmost dot
};

// Characters not listed have no glyph, and paint_text leaves a blank cell for them.
constexpr Glyph kGlyphs[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 17, 10, 4, 4, 4}},    {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},
    {'!', {4, 4, 4, 4, 4, 0, 4}},        {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph* glyph(char c) {
  // Lower case is folded to upper case, so both draw the same dots.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

// Mixes the seed and both coordinates into 32 bits; the same three inputs always give the same
// value, which makes the noise repeatable.
uint32_t lattice(int x, int y, uint32_t seed) {
  uint32_t h = seed * 0x9e3779b1u ^ static_cast<uint32_t>(x) * 0x85ebca6bu ^
               static_cast<uint32_t>(y) * 0xc2b2ae35u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

}  // namespace

// Pixels outside the image and fully transparent colours are ignored, and a one-channel image
// takes only the red value. In a four-channel image alpha accumulates: 128 over 0 gives 128, 128
// over 255 gives 255.
void paint_blend(Image* image, int x, int y, Rgba colour) {
  if (x < 0 || y < 0 || x >= image->width || y >= image->height || colour.a == 0) return;
  uint8_t* p = image->at(x, y);
  double a = colour.a / 255.0;
  const uint8_t src[3] = {colour.r, colour.g, colour.b};
  if (image->channels == 1) {
    p[0] = static_cast<uint8_t>(std::lround(colour.r * a + p[0] * (1 - a)));
    return;
  }
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(src[c] * a + p[c] * (1 - a)));
  if (image->channels == 4) p[3] = static_cast<uint8_t>(std::lround(colour.a + p[3] * (1 - a)));
}

void paint_disc(Image* image, double cx, double cy, double radius, Rgba colour) {
  // The box is padded one pixel for the soft rim and is not clipped here: paint_blend drops the
  // pixels that fall outside.
  int x0 = static_cast<int>(std::floor(cx - radius - 1)), x1 = static_cast<int>(std::ceil(cx + radius + 1));
  int y0 = static_cast<int>(std::floor(cy - radius - 1)), y1 = static_cast<int>(std::ceil(cy + radius + 1));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      // A pixel centre exactly on the radius is half covered; with radius 2, a centre 1.8 away
      // gets 0.7 of the alpha.
      double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
      if (cover <= 0) continue;
      Rgba c = colour;
      c.a = static_cast<uint8_t>(std::lround(colour.a * cover));
      paint_blend(image, x, y, c);
    }
  }
}

void paint_line(Image* image, double x0, double y0, double x1, double y1, double width, Rgba colour) {
  double r = width / 2;
  int ax = static_cast<int>(std::floor(std::min(x0, x1) - r - 1));
  int bx = static_cast<int>(std::ceil(std::max(x0, x1) + r + 1));
  int ay = static_cast<int>(std::floor(std::min(y0, y1) - r - 1));
  int by = static_cast<int>(std::ceil(std::max(y0, y1) + r + 1));
  // Unlike the disc, the box is clipped to the image, so only pixels on it are visited.
  ax = std::max(ax, 0);
  ay = std::max(ay, 0);
  bx = std::min(bx, image->width - 1);
  by = std::min(by, image->height - 1);
  double ex = x1 - x0, ey = y1 - y0, len2 = ex * ex + ey * ey;
  for (int y = ay; y <= by; ++y) {
    for (int x = ax; x <= bx; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // u is where the pixel projects onto the segment, clamped to its ends so the line gets round
      // caps; a zero-length segment becomes a disc at (x0, y0).
      double u = len2 > 0 ? std::clamp(((px - x0) * ex + (py - y0) * ey) / len2, 0.0, 1.0) : 0;
      double d = std::hypot(px - x0 - ex * u, py - y0 - ey * u);
      double cover = std::clamp(r + 0.5 - d, 0.0, 1.0);
      if (cover <= 0) continue;
      Rgba c = colour;
      c.a = static_cast<uint8_t>(std::lround(colour.a * cover));
      paint_blend(image, x, y, c);
    }
  }
}

int paint_text_width(const std::string& text, int scale) {
  // Six columns per character less the final gap column: "TR" at scale 8 is 2 * 48 - 8 = 88
  // pixels.
  return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

int paint_text(Image* image, int x, int y, const std::string& text, int scale, Rgba colour) {
  int pen = x;
  for (char c : text) {
    const Glyph* g = glyph(c);
    if (g) {
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g->rows[row] & (16 >> col))
            for (int dy = 0; dy < scale; ++dy)
              for (int dx = 0; dx < scale; ++dx)
                paint_blend(image, pen + col * scale + dx, y + row * scale + dy, colour);
    }
    // The pen advances even for characters without a glyph.
    pen += 6 * scale;
  }
  return pen - x - scale;
}

double noise_periodic(double x, double y, int period, uint32_t seed) {
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  double fx = x - x0, fy = y - y0;
  auto corner = [&](int cx, int cy) {
    // Corners wrap into 0..period-1, negatives too (-1 with period 8 gives 7), so shifting x or y
    // by period gives the same value.
    int wx = ((cx % period) + period) % period, wy = ((cy % period) + period) % period;
    // The top 24 bits scaled by 2^-24 give each corner a value in [0, 1).
    return (lattice(wx, wy, seed) >> 8) * (1.0 / 16777216.0);
  };
  double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  double top = corner(x0, y0) + sx * (corner(x0 + 1, y0) - corner(x0, y0));
  double bottom = corner(x0, y0 + 1) + sx * (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1));
  return top + sy * (bottom - top);
}

}  // namespace trackgen
