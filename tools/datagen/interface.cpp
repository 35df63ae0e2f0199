// The interface pictures of the data set: the text and number fonts, the HUD's
// tachometer, gear cells and pit board, the title picture, the roost particle
// and the flag marshals. Pictures are painted from shapes on a canvas in pixel
// units (x right, y down, the picture's first row at the top, as the HUD and the
// billboards show it), each pixel covered by 4 x 4 samples; colours are straight
// RGBA in 0..1 while painting and premultiplied inside the canvas. Text comes
// from font.cpp. Sizes are powers of two so the texture loader keeps them as
// they are.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "datagen.h"
#include "font.h"
#include "pictures.h"

#include "core/units.h"

namespace {

// Straight (not premultiplied) RGBA, each channel in 0..1; alpha defaults to opaque.
struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
};

// Scales 0..255 channel values to 0..1 and passes alpha through unchanged, so rgb(255, 128, 0)
// gives r 1, g about 0.502, b 0 and a 1.
Colour rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

// Linear interpolation of every channel, alpha included: t 0 yields p and t 1 yields q. t is not
// clamped here, so callers clamp it first.
Colour mix(const Colour& p, const Colour& q, double t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

// Scales the colour channels by f and clamps each to 0..1, keeping alpha. A factor above 1
// brightens until a channel saturates: 0.9 × 1.2 = 1.08 becomes 1.
Colour shade(const Colour& c, double f) {
  return {std::clamp(c.r * f, 0.0, 1.0), std::clamp(c.g * f, 0.0, 1.0), std::clamp(c.b * f, 0.0, 1.0), c.a};
}

struct Point {
  double x = 0, y = 0;
};

// Premultiplied RGBA, rows top to bottom.
struct Canvas {
  // rgba holds four doubles per pixel in row-major order. It starts at 0, which is transparent
  // black.
  int width = 0, height = 0;
  std::vector<double> rgba;
  Canvas(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0) {}
};

// A region: its bounding box and an inside test.
struct Shape {
  // canvas_paint visits only the pixels in this box, so a box smaller than the region clips the
  // region. inside is called at sample points in pixel coordinates.
  double x0, y0, x1, y1;
  std::function<bool(double, double)> inside;
};

using Paint = std::function<Colour(double, double)>;

// Source-over blending into premultiplied storage. The straight colour is scaled by a = alpha ×
// coverage and the old value by 1 − a. Painting opaque red at coverage 0.5 on an empty pixel gives
// (0.5, 0, 0, 0.5); painting it again gives (0.75, 0, 0, 0.75). x and y are not bounds-checked, so
// callers keep them inside the canvas.
void canvas_blend(Canvas* canvas, int x, int y, const Colour& colour, double coverage) {
  double a = colour.a * coverage;
  // A transparent colour or zero coverage leaves the pixel untouched.
  if (a <= 0) return;
  double* out = &canvas->rgba[(static_cast<size_t>(y) * canvas->width + x) * 4];
  out[0] = colour.r * a + out[0] * (1 - a);
  out[1] = colour.g * a + out[1] * (1 - a);
  out[2] = colour.b * a + out[2] * (1 - a);
  out[3] = a + out[3] * (1 - a);
}

// Antialiased fill: for each pixel in the shape's box, clipped to the canvas, it counts how many
// of 16 sub-samples fall inside the shape. A pixel split down the middle by a vertical edge gets 8
// hits, so coverage is 0.5.
void canvas_paint(Canvas* canvas, const Shape& shape, const Paint& paint) {
  int x0 = std::max(0, static_cast<int>(std::floor(shape.x0)));
  int y0 = std::max(0, static_cast<int>(std::floor(shape.y0)));
  // ceil together with the inclusive loops visits the partly covered last column and row; min
  // keeps them on the canvas.
  int x1 = std::min(canvas->width - 1, static_cast<int>(std::ceil(shape.x1)));
  int y1 = std::min(canvas->height - 1, static_cast<int>(std::ceil(shape.y1)));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) hits += shape.inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      // paint is evaluated once per pixel, at its centre, and only where at least one sample hit.
      if (hits) canvas_blend(canvas, x, y, paint(x + 0.5, y + 0.5), hits / 16.0);
    }
}

// Wraps a solid colour in a constant Paint.
void canvas_paint(Canvas* canvas, const Shape& shape, const Colour& colour) {
  canvas_paint(canvas, shape, [colour](double, double) { return colour; });
}

// Paints a one-channel coverage mask with its top-left corner at (left, top).
void canvas_paint_mask(Canvas* canvas, const Image& mask, int left, int top, const Paint& paint) {
  // Each mask byte becomes coverage byte/255. Pixels that fall off the canvas are skipped, so a
  // mask may hang over the canvas edge.
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      int cx = left + x, cy = top + y;
      uint8_t cover = *mask.at(x, y);
      if (!cover || cx < 0 || cy < 0 || cx >= canvas->width || cy >= canvas->height) continue;
      canvas_blend(canvas, cx, cy, paint(cx + 0.5, cy + 0.5), cover / 255.0);
    }
}

// Half-open on both axes: x0 and y0 are included, x1 and y1 are not.
Shape shape_rect(double x0, double y0, double x1, double y1) {
  return {x0, y0, x1, y1, [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }};
}

// The boundary at exactly radius r counts as inside.
Shape shape_disc(double cx, double cy, double r) {
  return {cx - r, cy - r, cx + r, cy + r,
          [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }};
}

// Maps the sample onto the unit circle, so rx and ry must be nonzero.
Shape shape_ellipse(double cx, double cy, double rx, double ry) {
  return {cx - rx, cy - ry, cx + rx, cy + ry, [=](double x, double y) {
            double u = (x - cx) / rx, v = (y - cy) / ry;
            return u * u + v * v <= 1;
          }};
}

// An annulus, inclusive at both radii; the box uses the outer radius.
Shape shape_ring(double cx, double cy, double r0, double r1) {
  return {cx - r1, cy - r1, cx + r1, cy + r1, [=](double x, double y) {
            double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            return d >= r0 * r0 && d <= r1 * r1;
          }};
}

// A line with round ends, r its half width.
Shape shape_capsule(Point a, Point b, double r) {
  // Projects the sample onto segment ab and clamps the parameter to 0..1, so the ends become
  // half-discs. The sample is inside when its distance to the nearest segment point is at most r.
  return {std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r, std::max(a.y, b.y) + r,
          [=](double x, double y) {
            double dx = b.x - a.x, dy = b.y - a.y;
            double length = dx * dx + dy * dy;
            // When a equals b, length is 0 and t stays 0, so the capsule is a disc of radius r
            // around a.
            double t = length > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
            double ex = x - a.x - t * dx, ey = y - a.y - t * dy;
            return ex * ex + ey * ey <= r * r;
          }};
}

// The box comes from the vertex extremes. inside is an even-odd crossing test, so
// self-intersecting outlines alternate between in and out.
Shape shape_polygon(std::vector<Point> points) {
  // The box starts inverted so the first vertex sets every bound.
  Shape shape{1e9, 1e9, -1e9, -1e9, nullptr};
  for (const Point& p : points) {
    shape.x0 = std::min(shape.x0, p.x), shape.y0 = std::min(shape.y0, p.y);
    shape.x1 = std::max(shape.x1, p.x), shape.y1 = std::max(shape.y1, p.y);
  }
  shape.inside = [points = std::move(points)](double x, double y) {
    bool in = false;
    // j trails i and starts at the last vertex, so the closing edge from last to first is tested
    // too.
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const Point& p = points[i];
      const Point& q = points[j];
      // The straddle test is half-open: horizontal edges never count and a shared vertex counts
      // once. Because p.y differs from q.y whenever it passes, the division is well defined. The
      // test counts edges crossing the sample's row to the right of x.
      if ((p.y > y) != (q.y > y) && x < (q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) in = !in;
    }
    return in;
  };
  return shape;
}

// The part of an annulus between two dial angles (radians clockwise from up).
Shape shape_arc(double cx, double cy, double r0, double r1, double from, double to) {
  // Bounded by the outer radius like shape_ring; the angle test trims the annulus.
  return {cx - r1, cy - r1, cx + r1, cy + r1, [=](double x, double y) {
            double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d < r0 * r0 || d > r1 * r1) return false;
            // With y pointing down, atan2(dx, −dy) is 0 straight up, +π/2 to the right and −π/2 to
            // the left. Its range is −π..π, so from and to are taken in that range with from ≤ to.
            double angle = std::atan2(x - cx, cy - y);
            return angle >= from && angle <= to;
          }};
}

// Each coverage value becomes the largest within radius r: a text outline.
Image mask_dilate(const Image& mask, int r) {
  // Works in O(width × height × r²). Neighbours outside the mask are ignored, so an outline is cut
  // off at the mask border; canvas_text pads by outline + 1 for this reason.
  Image out(mask.width, mask.height, 1);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      uint8_t best = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          int sx = x + dx, sy = y + dy;
          // The bound r² + r rounds the disc outward. For r = 4, offsets up to 20 are kept: (4, 2)
          // at 20 is in, while (4, 3) at 25 is out.
          if (dx * dx + dy * dy > r * r + r || sx < 0 || sy < 0 || sx >= mask.width || sy >= mask.height)
            continue;
          best = std::max(best, *mask.at(sx, sy));
        }
      *out.at(x, y) = best;
    }
  return out;
}

// Text centred on a point, with an optional outline of the given width.
void canvas_text(Canvas* canvas, const std::string& text, const GlyphStyle& style, Point centre,
                 const Paint& fill, int outline = 0, const Colour& outline_colour = {}) {
  // The pad gives the dilated outline room inside the mask. baseline is filled in but unused: the
  // whole padded mask box, not the baseline, is centred on the point.
  int pad = outline + 1, baseline;
  Image mask = text_mask(text, style, pad, &baseline);
  int left = static_cast<int>(std::lround(centre.x - mask.width / 2.0));
  int top = static_cast<int>(std::lround(centre.y - mask.height / 2.0));
  // The outline is painted first so the fill lies on top and only the dilated rim shows.
  if (outline > 0)
    canvas_paint_mask(canvas, mask_dilate(mask, outline), left, top,
                      [outline_colour](double, double) { return outline_colour; });
  canvas_paint_mask(canvas, mask, left, top, fill);
}

// Clamps and then rounds to the nearest byte, so 0.5 gives 128, since 127.5 rounds away from zero.
uint8_t byte_of(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Straight RGBA. Fully transparent pixels take the colour of their nearest
// painted neighbours, so filtering at the edge of a shape does not pull in a
// dark fringe.
Image canvas_rgba(const Canvas& canvas) {
  // Un-premultiplies each pixel, then runs four bleed passes. Each transparent pixel next to a
  // known pixel in its 3 × 3 neighbourhood takes their average colour, so colour spreads up to
  // four pixels out while alpha stays 0.
  Image image(canvas.width, canvas.height, 4);
  std::vector<uint8_t> known(static_cast<size_t>(canvas.width) * canvas.height, 0);
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const double* in = &canvas.rgba[(static_cast<size_t>(y) * canvas.width + x) * 4];
      uint8_t* out = image.at(x, y);
      out[3] = byte_of(in[3]);
      // An alpha that rounds to byte 0, below 0.5/255, counts as transparent even if it is
      // nonzero. This keeps the division on the next line away from tiny alphas.
      if (out[3] == 0) continue;
      for (int c = 0; c < 3; ++c) out[c] = byte_of(in[c] / in[3]);
      known[static_cast<size_t>(y) * canvas.width + x] = 1;
    }
  for (int pass = 0; pass < 4; ++pass) {
    // New pixels go into next, so a pass reads only pixels known before it. Without the copy, scan
    // order would let colour run far right and down within one pass.
    std::vector<uint8_t> next = known;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x) {
        if (known[static_cast<size_t>(y) * canvas.width + x]) continue;
        int sum[3] = {0, 0, 0}, count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= canvas.width || sy >= canvas.height) continue;
            if (!known[static_cast<size_t>(sy) * canvas.width + sx]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += image.at(sx, sy)[c];
            ++count;
          }
        if (!count) continue;
        // Integer division truncates the average.
        for (int c = 0; c < 3; ++c) image.at(x, y)[c] = static_cast<uint8_t>(sum[c] / count);
        next[static_cast<size_t>(y) * canvas.width + x] = 1;
      }
    known.swap(next);
  }
  return image;
}

// Opaque RGB, the canvas laid over black.
Image canvas_rgb(const Canvas& canvas) {
  // Premultiplied channels already equal the colour laid over black, so they are written directly
  // and alpha is dropped.
  Image image(canvas.width, canvas.height, 3);
  for (size_t k = 0; k < static_cast<size_t>(canvas.width) * canvas.height; ++k)
    for (int c = 0; c < 3; ++c) image.pixels[k * 3 + c] = byte_of(canvas.rgba[k * 4 + c]);
  return image;
}

// ---- Tachometer and gear cells -----------------------------------------------

// The dial runs 270 degrees clockwise from 135 degrees left of up (0 rpm) to
// 135 degrees right (16000 rpm), as the HUD turns its needle.
double tach_angle(double rpm) { return (rpm / 16000.0 * 270.0 - 135.0) * kPi / 180.0; }

// The inverse of shape_arc's angle: angle 0 lands above the centre because y grows downward.
Point dial_point(Point centre, double radius, double angle) {
  return {centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle)};
}

// Layers are painted back to front, each blending over the last: face, bevel ring, red band from
// 13000 rpm, ticks, numbers and caption.
Image tach_picture() {
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize);
  Point c{kSize / 2.0, kSize / 2.0};
  // The radius leaves a one-pixel margin inside the 256-pixel picture.
  double R = kSize / 2.0 - 1;
  canvas_paint(&canvas, shape_disc(c.x, c.y, R), [&](double x, double y) {
    // Using t² keeps the centre light and darkens quickly toward the rim. The face is slightly
    // translucent at alpha 0.94.
    double t = std::hypot(x - c.x, y - c.y) / R;
    return mix(rgb(38, 40, 46, 0.94), rgb(12, 12, 15, 0.94), t * t);
  });
  canvas_paint(&canvas, shape_ring(c.x, c.y, 0.93 * R, R), [&](double x, double y) {
    // A diagonal gradient: dx + dy spans about ±1.41R, and dividing by 2.8R keeps t near 0..1,
    // light at the top left and dark at the bottom right.
    double t = std::clamp(((x - c.x) + (y - c.y)) / (2.8 * R) + 0.5, 0.0, 1.0);
    return mix(rgb(215, 218, 224), rgb(70, 72, 78), t);
  });
  // The band spans 0.80R to 0.91R, just past the ticks' outer end at 0.90R, so the red-zone ticks
  // sit on it.
  canvas_paint(&canvas, shape_arc(c.x, c.y, 0.80 * R, 0.91 * R, tach_angle(13000), tach_angle(16000)),
               rgb(205, 25, 20));
  for (int rpm = 0; rpm <= 16000; rpm += 500) {
    // Every 1000 rpm is a major tick: it starts further in, at 0.77R instead of 0.84R, and is
    // thicker.
    bool major = rpm % 1000 == 0;
    double angle = tach_angle(rpm);
    Point inner = dial_point(c, (major ? 0.77 : 0.84) * R, angle);
    Point outer = dial_point(c, 0.90 * R, angle);
    canvas_paint(&canvas, shape_capsule(inner, outer, major ? 2.4 : 1.3),
                 rpm >= 13000 ? rgb(255, 235, 230) : rgb(235, 235, 235));
  }
  GlyphStyle label{26, 0.6, 1};
  // Labels 0, 2, …, 16 give thousands of rpm at the matching tick angle, 0.62R out.
  for (int k = 0; k <= 16; k += 2)
    canvas_text(&canvas, std::to_string(k), label, dial_point(c, 0.62 * R, tach_angle(k * 1000.0)),
                [](double, double) { return rgb(245, 245, 245); });
  canvas_text(&canvas, "x1000 rpm", GlyphStyle{13, 0, 1}, {c.x, c.y + 0.52 * R},
              [](double, double) { return rgb(170, 172, 180); });
  return canvas_rgba(canvas);
}

// A 3 x 3 grid of cells, read by gear index: index g is column g mod 3, row
// g div 3, and index 0 is first gear. Cells past sixth gear stay empty.
Image shifter_picture() {
  // Each cell is 256/3 ≈ 85.3 pixels. Gear index 4 (fifth gear) is column 1, row 1, centred at
  // (128, 128).
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize);
  GlyphStyle digit{74, 3.0, 1};
  for (int gear = 0; gear < 6; ++gear) {
    double cell = kSize / 3.0;
    Point centre{(gear % 3 + 0.5) * cell, (gear / 3 + 0.5) * cell};
    canvas_text(&canvas, std::to_string(gear + 1), digit, centre,
                [&](double, double y) {
                  // t runs from 0 half a cell above the digit's centre to 1 half a cell below, so
                  // each digit goes from pale yellow at the top to orange at the bottom.
                  double t = std::clamp((y - centre.y) / cell + 0.5, 0.0, 1.0);
                  return mix(rgb(255, 246, 170), rgb(255, 180, 40), t);
                },
                4, rgb(0, 0, 0, 0.85));
  }
  return canvas_rgba(canvas);
}

// The HUD shows rows 0.1875 to 0.875 of this picture and writes black text from
// x = 0.37 at rows 0.25 to 0.73, so the board's writing surface covers that.
Image pitboard_picture() {
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize);
  // In picture fractions the board spans 0.215–0.86 vertically from x 0.33. Its writing surface,
  // inset 6 pixels, runs from about 0.238 to 0.837 vertically and from x ≈ 0.353.
  double left = 0.33 * kSize, right = kSize - 3.0, top = 0.215 * kSize, bottom = 0.86 * kSize;
  // Clamps the sample into the rectangle shrunk by r. Samples within r of that point are inside,
  // which rounds only the corners.
  auto rounded = [](double x0, double y0, double x1, double y1, double r) {
    return Shape{x0, y0, x1, y1, [=](double x, double y) {
                   double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
                   return x >= x0 && x <= x1 && y >= y0 && y <= y1 &&
                          (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
                 }};
  };
  // A shadow offset 3 right and 4 down, painted first so the board covers most of it.
  canvas_paint(&canvas, rounded(left + 3, top + 4, right + 3, bottom + 4, 9), rgb(0, 0, 0, 0.35));
  // The lighter rod reaches under the board and the darker grip sits at its left end; both are
  // painted before the board so it hides their inner ends.
  canvas_paint(&canvas, shape_capsule({14, 0.56 * kSize}, {left + 6, 0.56 * kSize}, 5), rgb(70, 72, 76));
  canvas_paint(&canvas, shape_capsule({12, 0.56 * kSize}, {0.2 * kSize, 0.56 * kSize}, 7), rgb(25, 25, 25));
  canvas_paint(&canvas, rounded(left, top, right, bottom, 9), [&](double x, double y) {
    // t is the horizontal fraction minus the vertical one: +1 at the top right gives the lightest
    // grey and −1 at the bottom left the darkest.
    double t = std::clamp((x - left) / (right - left) - (y - top) / (bottom - top), -1.0, 1.0);
    return mix(rgb(110, 114, 122), rgb(195, 198, 204), 0.5 + 0.5 * t);
  });
  canvas_paint(&canvas, rounded(left + 6, top + 6, right - 6, bottom - 6, 5), [&](double x, double y) {
    // The noise is scaled 40 across and 6 down, so the grain streaks run horizontally.
    double grain = value_noise(x / 40, y / 6, 0x51u);
    return shade(rgb(244, 244, 236), 0.96 + 0.05 * grain);
  });
  canvas_paint(&canvas, shape_rect(left + 6, bottom - 22, right - 6, bottom - 14), rgb(235, 105, 20));
  return canvas_rgba(canvas);
}

// ---- Roost -------------------------------------------------------------------

// A clump of dirt: a few soft lumps, lit from the top left, fading out well
// before the picture's edge so clamped sampling never smears it.
Image roost_picture() {
  constexpr int kSize = 64;
  // A central lump of radius 11 and twelve lumps placed 4..19 pixels from the centre with radii
  // 2.5..7, all drawn from the seeded Noise.
  Noise noise(0x600du);
  struct Lump {
    double x, y, r;
  };
  std::vector<Lump> lumps = {{32, 32, 11}};
  for (int k = 0; k < 12; ++k) {
    double angle = noise.range(0, 2 * kPi), distance = noise.range(4, 19);
    lumps.push_back({32 + distance * std::cos(angle), 32 + distance * std::sin(angle), noise.range(2.5, 7)});
  }
  auto field = [&](double x, double y) {
    double sum = 0;
    for (const Lump& lump : lumps) {
      double d = ((x - lump.x) * (x - lump.x) + (y - lump.y) * (y - lump.y)) / (lump.r * lump.r);
      // Each lump adds a Gaussian-like bump exp(−d²/r²), so overlapping lumps merge smoothly.
      sum += std::exp(-d);
    }
    return sum;
  };
  Image image(kSize, kSize, 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double grit = value_noise(px / 5, py / 5, 0x77u) * 0.6 + value_noise(px / 2, py / 2, 0x78u) * 0.4;
      double density = field(px, py) * (0.65 + 0.7 * grit);
      double edge = std::hypot(px - 32, py - 32) / 30.0;
      // Density maps to alpha from 0 at 0.35 to 1 at 0.95. The edge factor is full within 22.5
      // pixels of the centre and reaches 0 at 30, two pixels inside the picture's half-width.
      double alpha = std::clamp((density - 0.35) / 0.6, 0.0, 1.0) * std::clamp((1 - edge) * 4, 0.0, 1.0);
      // Compares the field one diagonal step down-right with one step up-left. On a lump's
      // upper-left side the field is denser down-right, so light is positive and brightens the
      // pixel.
      double light = field(px + 1.5, py + 1.5) - field(px - 1.5, py - 1.5);
      double f = std::clamp(0.9 + 0.35 * light + 0.25 * (grit - 0.5), 0.45, 1.3);
      uint8_t* out = image.at(x, y);
      // Colour is written straight and is defined for every pixel, even where alpha is 0, so no
      // bleed pass is needed.
      out[0] = byte_of(0.50 * f), out[1] = byte_of(0.36 * f), out[2] = byte_of(0.22 * f);
      out[3] = byte_of(alpha);
    }
  return image;
}

// ---- Flag marshals -----------------------------------------------------------

enum class FlagPose { kBoard, kWave, kIdle };

// name is the output file. flag is ignored for the board pose and when checkered is set.
struct FlaggerLook {
  const char* name;
  FlagPose pose;
  Colour flag;
  bool checkered;
};

// A marshal 128 pixels square, feet on the bottom row, standing left of centre
// so a raised flag fits on the right.
Image flagger_picture(const FlaggerLook& look) {
  // Every part is placed in pixel coordinates around the body axis at x = 50 and painted back to
  // front, so later parts cover earlier ones.
  constexpr int kSize = 128;
  Canvas canvas(kSize, kSize);
  const double x = 50;
  const Colour jeans = rgb(42, 62, 112), vest = rgb(245, 125, 20), skin = rgb(226, 182, 142),
               shirt = rgb(235, 235, 230), cap = rgb(25, 40, 90), dark = rgb(20, 20, 22);
  const Point shoulder_l{x - 11, 56}, shoulder_r{x + 11, 56};

  canvas_paint(&canvas, shape_ellipse(x, 125, 22, 3), rgb(0, 0, 0, 0.25));
  canvas_paint(&canvas, shape_capsule({x - 6, 88}, {x - 8, 121}, 5.2), jeans);
  canvas_paint(&canvas, shape_capsule({x + 6, 88}, {x + 8, 121}, 5.2), shade(jeans, 0.85));
  canvas_paint(&canvas, shape_ellipse(x - 11, 123.5, 6.5, 3.2), dark);
  canvas_paint(&canvas, shape_ellipse(x + 11, 123.5, 6.5, 3.2), dark);

  // Arms behind the body first when hanging, after it when raised.
  auto arm = [&](Point shoulder, Point elbow, Point hand) {
    canvas_paint(&canvas, shape_capsule(shoulder, elbow, 4.3), shirt);
    canvas_paint(&canvas, shape_capsule(elbow, hand, 3.8), shade(shirt, 0.92));
    canvas_paint(&canvas, shape_disc(hand.x, hand.y, 3.6), skin);
  };
  // Hands hang at hip height by default. The board pose raises both to y 27 to hold the board; the
  // wave pose raises only the right.
  Point hand_l{x - 15, 88}, hand_r{x + 15, 88};
  if (look.pose == FlagPose::kBoard) hand_l = {x - 3, 27}, hand_r = {x + 25, 27};
  if (look.pose == FlagPose::kWave) hand_r = {x + 27, 22};
  // The left arm is painted before the vest in every pose, so the body covers its upper part. The
  // right arm is painted later in each branch.
  arm(shoulder_l, look.pose == FlagPose::kBoard ? Point{x - 16, 40} : Point{x - 15, 72}, hand_l);

  // The vest darkens from factor 1.05 at its left edge to about 0.74 at its right edge, 26 × 0.012
  // lower.
  canvas_paint(&canvas, shape_polygon({{x - 13, 51}, {x + 13, 51}, {x + 10, 91}, {x - 10, 91}}),
               [&](double px, double) { return shade(vest, 1.05 - 0.012 * (px - x + 13)); });
  canvas_paint(&canvas, shape_rect(x - 12, 74, x + 12, 78), rgb(225, 230, 225));
  canvas_paint(&canvas, shape_rect(x - 4, 51, x + 4, 55), shirt);
  canvas_paint(&canvas, shape_disc(x, 42, 8.5), skin);
  canvas_paint(&canvas, shape_polygon({{x - 9, 40}, {x - 8, 34}, {x, 31}, {x + 8, 34}, {x + 9, 40}}), cap);
  // The cap's peak points right, the way the flag is held.
  canvas_paint(&canvas, shape_polygon({{x + 4, 38}, {x + 15, 39}, {x + 15, 41}, {x + 4, 41}}), cap);

  // The pole, then the furled flag, then the arm, so the hand covers the pole where it grips.
  if (look.pose == FlagPose::kIdle) {
    // Flag furled around the pole, pointing at the ground.
    Point grip{x + 15, 88}, tip{x + 34, 124};
    canvas_paint(&canvas, shape_capsule({x + 13, 82}, tip, 1.4), rgb(150, 120, 80));
    canvas_paint(&canvas, shape_polygon({{x + 17, 92}, {x + 22, 91}, {x + 29, 110}, {x + 26, 113}}), look.flag);
    arm(shoulder_r, {x + 15, 72}, grip);
    return canvas_rgba(canvas);
  }
  if (look.pose == FlagPose::kBoard) {
    arm(shoulder_r, {x + 24, 42}, hand_r);
    // A dark frame with a 2-pixel border around the white board above the head; the board's text
    // is centred on the board.
    canvas_paint(&canvas, shape_rect(x - 14, 2, x + 40, 30), dark);
    canvas_paint(&canvas, shape_rect(x - 12, 4, x + 38, 28), rgb(250, 250, 246));
    canvas_text(&canvas, "30", GlyphStyle{24, 1.2, 1}, {x + 13, 16},
                [](double, double) { return rgb(10, 10, 10); });
    return canvas_rgba(canvas);
  }

  // A flag on a pole, raised and waving to the right.
  Point top{x + 40, 4};
  // The pole runs from near the raised right hand up to the flag's top corner.
  canvas_paint(&canvas, shape_capsule({x + 22, 34}, top, 1.4), rgb(150, 120, 80));
  const double length = 46, depth = 32;
  // wave(0) is 0 and the amplitude grows with u, so the pole edge stays straight while the free
  // end ripples through 1.1 cycles.
  auto wave = [&](double u) { return 3.5 * std::sin(u * 2 * kPi * 1.1 + 0.6) * u; };
  std::vector<Point> outline;
  // The top edge is listed left to right and the bottom edge right to left, giving 34 vertices in
  // one closed outline.
  for (int k = 0; k <= 16; ++k) outline.push_back({top.x + length * k / 16.0, top.y + wave(k / 16.0)});
  for (int k = 16; k >= 0; --k) outline.push_back({top.x + length * k / 16.0, top.y + depth + wave(k / 16.0)});
  canvas_paint(&canvas, shape_polygon(outline), [&](double px, double py) {
    double u = (px - top.x) / length;
    // v follows the wave, so 0 is the top edge and 1 the bottom edge at any u.
    double v = (py - top.y - wave(u)) / depth;
    // The cosine shares the wave's phase, so brightness follows the cloth's slope, from 0.78 to
    // 1.02.
    double fold = 0.9 + 0.12 * std::cos(u * 2 * kPi * 1.1 + 0.6);
    if (!look.checkered) return shade(look.flag, fold);
    // Six squares across and four down; the parity of the two square indices picks black or white.
    bool black = (static_cast<int>(std::floor(u * 6)) + static_cast<int>(std::floor(v * 4))) % 2;
    return shade(black ? rgb(15, 15, 15) : rgb(245, 245, 245), fold);
  });
  // Only the top and bottom edges get the dark line. Skipping k = 16 leaves out the free-end edge,
  // and the loop never reaches the closing edge on the pole side.
  for (size_t k = 0; k + 1 < outline.size(); ++k)
    if (k != 16) canvas_paint(&canvas, shape_capsule(outline[k], outline[k + 1], 0.6), rgb(0, 0, 0, 0.45));
  // The right arm is painted last so the hand lies over the pole.
  arm(shoulder_r, {x + 22, 40}, hand_r);
  return canvas_rgba(canvas);
}

// ---- Title -------------------------------------------------------------------

// A bike and rider flying off a jump, in units of the wheel radius with y up;
// the transform turns the bike nose up and places it on the picture.
struct BikePose {
  double scale, angle;
  Point origin;  // rear axle on the picture
  // Rotates local (u, v) counter-clockwise by angle with y up, scales by pixels per wheel radius
  // and flips y for the picture. With scale 33, angle 0.24 and origin (222, 318), the front axle
  // (4.3, 0) maps to about (359.8, 284.3).
  Point at(double u, double v) const {
    double c = std::cos(angle), s = std::sin(angle);
    return {origin.x + scale * (u * c - v * s), origin.y - scale * (u * s + v * c)};
  }
};

// Parts are painted back to front in local units: wheels, frame and bodywork, then the rider.
// Capsule radii are multiplied by pose.scale like positions.
void title_bike(Canvas* canvas, const BikePose& pose) {
  const Colour plastic = rgb(240, 112, 20), black = rgb(18, 18, 20), metal = rgb(150, 152, 158),
               jersey = rgb(32, 78, 175), pants = rgb(232, 232, 228), helmet = rgb(250, 250, 250);
  auto poly = [&](std::initializer_list<Point> local, const Colour& colour) {
    std::vector<Point> points;
    for (const Point& p : local) points.push_back(pose.at(p.x, p.y));
    canvas_paint(canvas, shape_polygon(points), colour);
  };
  auto limb = [&](Point a, Point b, double r, const Colour& colour) {
    canvas_paint(canvas, shape_capsule(pose.at(a.x, a.y), pose.at(b.x, b.y), r * pose.scale), colour);
  };
  // Tyre ring 0.74–1.0 with 18 knobs on its outer edge, rim ring 0.68–0.75, 12 spokes and a hub,
  // all in wheel radii.
  auto wheel = [&](Point centre) {
    Point c = pose.at(centre.x, centre.y);
    canvas_paint(canvas, shape_ring(c.x, c.y, 0.74 * pose.scale, 1.0 * pose.scale), black);
    for (int k = 0; k < 18; ++k) {
      double a = k * 2 * kPi / 18;
      Point knob{c.x + 1.0 * pose.scale * std::cos(a), c.y + 1.0 * pose.scale * std::sin(a)};
      canvas_paint(canvas, shape_disc(knob.x, knob.y, 0.07 * pose.scale), black);
    }
    canvas_paint(canvas, shape_ring(c.x, c.y, 0.68 * pose.scale, 0.75 * pose.scale), metal);
    for (int k = 0; k < 12; ++k) {
      double a = k * 2 * kPi / 12 + 0.2;
      Point rim{c.x + 0.7 * pose.scale * std::cos(a), c.y + 0.7 * pose.scale * std::sin(a)};
      canvas_paint(canvas, shape_capsule(c, rim, 0.012 * pose.scale), shade(metal, 0.8));
    }
    canvas_paint(canvas, shape_disc(c.x, c.y, 0.16 * pose.scale), metal);
  };

  wheel({0, 0});
  wheel({4.3, 0});
  limb({0, 0}, {1.65, 0.75}, 0.11, shade(metal, 0.8));
  limb({0.3, 1.25}, {1.7, 1.0}, 0.13, rgb(190, 190, 196));
  poly({{1.4, 0.5}, {2.6, 0.35}, {3.0, 1.1}, {2.8, 1.5}, {1.7, 1.45}}, rgb(60, 62, 68));
  limb({4.3, 0}, {3.65, 2.15}, 0.12, rgb(205, 170, 60));
  poly({{3.55, 1.25}, {4.75, 1.3}, {5.0, 1.45}, {3.8, 1.55}}, plastic);
  poly({{-0.9, 1.95}, {1.1, 1.75}, {1.6, 1.2}, {0.5, 1.25}}, plastic);
  poly({{0.5, 1.8}, {2.5, 1.82}, {2.5, 1.58}, {0.8, 1.55}}, black);
  poly({{2.2, 1.65}, {3.7, 2.1}, {3.5, 1.3}, {2.4, 1.2}}, plastic);
  poly({{3.4, 2.2}, {3.9, 2.3}, {3.8, 1.6}, {3.45, 1.5}}, plastic);
  limb({3.6, 2.2}, {3.4, 2.55}, 0.06, black);

  // Rider standing on the pegs, leaning over the bars.
  limb({1.5, 2.45}, {2.45, 1.95}, 0.26, pants);
  limb({2.45, 1.95}, {1.95, 0.95}, 0.22, pants);
  poly({{1.7, 1.15}, {2.25, 1.1}, {2.3, 0.8}, {1.8, 0.75}}, black);
  limb({1.5, 2.45}, {2.45, 3.35}, 0.33, jersey);
  limb({2.4, 3.3}, {2.95, 2.85}, 0.15, jersey);
  limb({2.95, 2.85}, {3.42, 2.5}, 0.13, jersey);
  // The helmet is a disc of 0.45 wheel radii; the polygons after it are painted over it.
  Point head = pose.at(2.75, 3.85);
  canvas_paint(canvas, shape_disc(head.x, head.y, 0.45 * pose.scale), helmet);
  poly({{2.6, 4.2}, {3.55, 4.15}, {3.4, 3.95}, {2.8, 4.0}}, plastic);
  poly({{3.0, 3.85}, {3.3, 3.85}, {3.3, 3.6}, {3.05, 3.6}}, rgb(40, 40, 45));
  poly({{3.1, 3.55}, {3.45, 3.45}, {3.2, 3.25}}, helmet);
}

// The sky rectangle covers every pixel, so the canvas ends fully opaque and is written as RGB.
Image title_picture() {
  constexpr int kSize = 512;
  Canvas canvas(kSize, kSize);
  Noise noise(0x7a11u);

  canvas_paint(&canvas, shape_rect(0, 0, kSize, kSize), [](double x, double y) {
    // The sky goes from blue to pale over y 0..330 with a quadratic ease. A Gaussian glow centred
    // at (410, 250) with spread 70 tints it up to 55% toward warm white.
    double t = std::clamp(y / 330.0, 0.0, 1.0);
    Colour sky = mix(rgb(52, 104, 182), rgb(206, 218, 228), t * t);
    double glow = std::exp(-((x - 410) * (x - 410) + (y - 250) * (y - 250)) / (2 * 70.0 * 70.0));
    return mix(sky, rgb(255, 236, 196), 0.55 * glow);
  });
  auto ridge = [](double x) {
    return 300 + 34 * value_noise(x / 95, 0.5, 0x31u) + 12 * value_noise(x / 31, 2.5, 0x32u) - 18;
  };
  // The box starts at y 250, so hill pixels above that row are never visited. The haze colour
  // shifts over 60 pixels below the ridge line.
  canvas_paint(&canvas, Shape{0, 250, kSize, kSize, [&](double x, double y) { return y >= ridge(x); }},
               [&](double x, double y) {
                 double haze = std::clamp((y - ridge(x)) / 60, 0.0, 1.0);
                 return mix(rgb(128, 148, 140), rgb(86, 112, 70), haze);
               });

  // Dirt: a take-off ramp on the left, a landing on the right, ruts below.
  auto ground = [](double x) {
    // base wobbles ±8 around y 430. Left of x 175, the ramp rises as a parabola from 0 at x 25 to
    // 105; after 175 it drops 4 per pixel, reaching 0 near x 201. The landing peaks at 80 at x 470
    // and is 0 at 350 and 590. At x 175, sin(175/37) ≈ −1, so the ground is about 430 − 8 − 105 =
    // 317.
    double base = 430 + 8 * std::sin(x / 37);
    double ramp = x < 175 ? std::max(0.0, 1 - std::pow((175 - x) / 150, 2)) * 105 : std::max(0.0, 105 - (x - 175) * 4);
    double landing = std::max(0.0, 1 - std::pow((x - 470) / 120, 2)) * 80;
    return base - std::max(ramp, landing);
  };
  canvas_paint(&canvas, Shape{0, 300, kSize, kSize, [&](double x, double y) { return y >= ground(x); }},
               [&](double x, double y) {
                 double depth = y - ground(x);
                 double grain = value_noise(x / 6, y / 3, 0x41u) * 0.6 + value_noise(x / 23, y / 9, 0x42u) * 0.4;
                 double rut = 0.5 + 0.5 * std::sin((x + 18 * std::sin(y / 21)) / 9.0);
                 // Ruts darken only below y 430 and reach full strength at 470.
                 double f = 0.78 + 0.32 * grain - 0.12 * rut * std::clamp((y - 430) / 40, 0.0, 1.0);
                 // The top 4 pixels of dirt are brightened by up to 0.22, giving a lit surface
                 // edge.
                 if (depth < 4) f += 0.22 * (1 - depth / 4);
                 return shade(rgb(150, 102, 60), f);
               });

  // Roost thrown off the lip behind the bike.
  for (int k = 0; k < 26; ++k) {
    double t = noise.unit();
    // t places each puff along the line from (150, 330) to (220, 235); puffs grow with t.
    double cx = 150 + 70 * t + noise.range(-14, 14), cy = 330 - 95 * t + noise.range(-16, 16);
    double r = noise.range(5, 15) * (0.6 + t);
    canvas_paint(&canvas, shape_disc(cx, cy, r), [&](double x, double y) {
      double falloff = 1 - std::hypot(x - cx, y - cy) / r;
      // Alpha is 0.5 within half the radius and fades to 0 at the edge.
      return rgb(168, 128, 88, 0.5 * std::clamp(falloff * 2, 0.0, 1.0));
    });
  }

  // A wheel radius of 33 pixels, tilted 0.24 rad nose up, with the rear axle at (222, 318).
  title_bike(&canvas, BikePose{33, 0.24, {222, 318}});

  GlyphStyle title{112, 5, 1};
  // The first pass is a translucent shadow offset by (6, 6); the second paints the gradient fill
  // with a dark outline on top.
  canvas_text(&canvas, "Tallrut", title, {kSize / 2.0 + 6, 110},
              [](double, double) { return rgb(0, 0, 0, 0.45); }, 7, rgb(0, 0, 0, 0.3));
  canvas_text(&canvas, "Tallrut", title, {kSize / 2.0, 104},
              [](double, double y) {
                // The gradient runs from yellow at y 48 to orange at y 148.
                double t = std::clamp((y - 48) / 100.0, 0.0, 1.0);
                return mix(rgb(255, 238, 120), rgb(245, 110, 15), t);
              },
              6, rgb(25, 18, 12));
  canvas_text(&canvas, "MOTOCROSS", GlyphStyle{26, 1.5, 1}, {kSize / 2.0, 184},
              [](double, double) { return rgb(250, 250, 250); }, 3, rgb(25, 18, 12));
  return canvas_rgb(canvas);
}

bool picture_write(const std::string& staging, const std::string& name, const Image& image) {
  // A zero-width image is taken as a failed picture. The extension picks the encoding: .ppm gives
  // PPM bytes, anything else PNG.
  if (!image.width) {
    std::fprintf(stderr, "datagen: can't make '%s'\n", name.c_str());
    return false;
  }
  std::string bytes = name.ends_with(".ppm") ? ppm_bytes(image) : png_bytes(image);
  return datagen_write(staging, name, bytes);
}

}  // namespace

bool interface_generate(const std::string& staging) {
  // The font must be open before any picture that renders text is made.
  if (!font_open()) return false;
  // && stops at the first failed write, and the pictures after it are never made.
  bool written = picture_write(staging, "font.png", font_grid_picture(512, 256)) &&
                 picture_write(staging, "numbers.png", numbers_grid_picture(false)) &&
                 picture_write(staging, "numbers-condensed.png", numbers_grid_picture(true)) &&
                 picture_write(staging, "tach.png", tach_picture()) &&
                 picture_write(staging, "shifter.png", shifter_picture()) &&
                 picture_write(staging, "pitboard.png", pitboard_picture()) &&
                 picture_write(staging, "title.ppm", title_picture()) &&
                 picture_write(staging, "roost.png", roost_picture());
  // The start marshal holds the board, so its flag colour is unused. The checkered flag draws its
  // own pattern and ignores flag. The idle marshal holds a furled yellow flag.
  const std::array<FlaggerLook, 6> flaggers = {{
      {"flagger-start.png", FlagPose::kBoard, {}, false},
      {"flagger-green.png", FlagPose::kWave, rgb(20, 150, 60), false},
      {"flagger-white.png", FlagPose::kWave, rgb(246, 246, 242), false},
      {"flagger-checkered.png", FlagPose::kWave, {}, true},
      {"flagger-yellow.png", FlagPose::kWave, rgb(250, 208, 20), false},
      {"flagger-idle.png", FlagPose::kIdle, rgb(250, 208, 20), false},
  }};
  for (const FlaggerLook& look : flaggers)
    written = written && picture_write(staging, look.name, flagger_picture(look));
  // Once font_open has succeeded, the font is closed on every path, whether or not the writes
  // succeeded.
  font_close();
  return written;
}
