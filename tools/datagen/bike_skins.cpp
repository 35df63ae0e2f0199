// The skins the bike and rider models wear: liveries, wheels, riding gear and
// helmets, each a 256 x 256 picture cut into a grid of cells that the models map
// their surfaces into, so a new colour scheme is only a new picture. A livery
// is a 4 x 4 grid (plastics, graphics, number-plate backing, frame, engine,
// seat, exhaust, fork, controls). Each art base gets its maker's colours and
// three more schemes ("-alt1" white, "-alt2" dark, "-alt3" team), and the base's
// name seeds the graphic's shape so two bases of one maker still differ. The
// wheel skin is a 2 x 2 grid (tread, rim, hub with spokes, brake disc), the
// riding gear a 4 x 4 grid (jersey, sleeves, pants, boots, gloves, neck brace,
// soles), the helmet a 2 x 2 grid (shell, visor, goggle lens, strap); each
// comes in four schemes too. One livery ("crf450"), the wheels and the riding
// gear also carry a normal map, the livery and the gear a specular map, painted
// from the same cells as the colours, so every surface bumps and shines where
// its colour says it should.

#include <algorithm>
#include <cmath>
#include <functional>

#include "datagen.h"
#include "pictures.h"
#include "qm_writer.h"

#include "core/units.h"

namespace {

constexpr int kLiverySide = 256;
constexpr int kLiveryGrid = 4;
constexpr int kWheelGrid = 2;

struct Rgb {
  double r = 0, g = 0, b = 0;
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb shade(const Rgb& a, double k) { return {a.r * k, a.g * k, a.b * k}; }

// What one pixel of a cell holds: colour, bump height 0..1 and gloss 0..1.
struct Texel {
  Rgb colour;
  double height = 0;
  double gloss = 0.3;
};

using CellPainter = std::function<Texel(double s, double t)>;

// A picture with its bump and gloss layers, painted cell by cell.
struct Canvas {
  Image colour, height, gloss;
  explicit Canvas(int side) : colour(side, side, 3), height(side, side, 1), gloss(side, side, 1) {}
};

uint8_t byte_of(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

void cell_paint(Canvas& canvas, int column, int row, int grid, const CellPainter& paint) {
  int size = canvas.colour.width / grid;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Texel texel = paint((x + 0.5) / size, (y + 0.5) / size);
      int px = column * size + x, py = row * size + y;
      uint8_t* c = canvas.colour.at(px, py);
      c[0] = byte_of(texel.colour.r);
      c[1] = byte_of(texel.colour.g);
      c[2] = byte_of(texel.colour.b);
      *canvas.height.at(px, py) = byte_of(texel.height * 255);
      *canvas.gloss.at(px, py) = byte_of(texel.gloss * 255);
    }
  }
}

// A tangent-space normal map from the height layer (x along u, y along v up).
Image normal_map(const Image& height, double strength) {
  Image out(height.width, height.height, 3);
  auto h = [&](int x, int y) {
    x = (x + height.width) % height.width;
    y = (y + height.height) % height.height;
    return *height.at(x, y) / 255.0;
  };
  for (int y = 0; y < height.height; ++y) {
    for (int x = 0; x < height.width; ++x) {
      double dx = (h(x + 1, y) - h(x - 1, y)) * strength;
      double dy = (h(x, y + 1) - h(x, y - 1)) * strength;
      Vec3 n = unit(Vec3{-dx, dy, 1});
      uint8_t* p = out.at(x, y);
      p[0] = byte_of((n.x * 0.5 + 0.5) * 255);
      p[1] = byte_of((n.y * 0.5 + 0.5) * 255);
      p[2] = byte_of((n.z * 0.5 + 0.5) * 255);
    }
  }
  return out;
}

// Small steps of noise: enough grain to read as a material, few enough levels
// that the pictures still pack well.
double grain(double s, double t, double scale, uint32_t seed) {
  return std::floor(value_noise(s * scale, t * scale, seed) * 6) / 6 - 0.5;
}

// ---- colour schemes ----

struct Scheme {
  Rgb plastic;    // tank, shrouds, side panels
  Rgb graphic;    // the shroud graphic's band
  Rgb trim;       // thin stripes beside it
  Rgb plate;      // number-plate backing
  Rgb fender;
  Rgb frame;
  Rgb fork_leg;
  Rgb fork_tube;
  Rgb seat;
  Rgb seat_trim;
  Rgb cover;      // engine side covers
  Rgb bar;
};

const Rgb kWhite = {236, 236, 232}, kBlack = {28, 28, 30}, kSilver = {176, 178, 182},
          kGold = {206, 160, 64}, kChrome = {210, 212, 216}, kMagnesium = {120, 122, 112};

Scheme brand_scheme(Brand brand) {
  switch (brand) {
    case Brand::honda:
      return {{200, 18, 30}, kWhite, kBlack, kWhite, {200, 18, 30}, {190, 30, 36},
              kBlack, kGold, {40, 40, 44}, {200, 18, 30}, kMagnesium, kSilver};
    case Brand::kawasaki:
      return {{112, 196, 28}, kBlack, kWhite, {112, 196, 28}, {112, 196, 28}, {60, 110, 24},
              kBlack, kGold, kBlack, {112, 196, 28}, {96, 100, 104}, kBlack};
    case Brand::suzuki:
      return {{250, 212, 10}, {20, 60, 170}, kWhite, {250, 212, 10}, {250, 212, 10}, kSilver,
              {20, 60, 170}, kChrome, {20, 60, 170}, kBlack, {40, 40, 44}, kSilver};
    case Brand::yamaha:
      return {{24, 64, 190}, kWhite, {10, 20, 60}, kWhite, kWhite, {24, 64, 190},
              {24, 64, 190}, kGold, {24, 64, 190}, kWhite, {50, 52, 56}, kSilver};
    case Brand::ktm:
      return {{246, 110, 0}, kBlack, kWhite, kWhite, {246, 110, 0}, {246, 110, 0},
              kBlack, kChrome, kBlack, {246, 110, 0}, {60, 60, 64}, kBlack};
  }
  return {};
}

// The special edition's own scheme, in place of a maker's.
Scheme special_scheme() {
  return {{30, 30, 34}, {0, 190, 210}, kWhite, kBlack, {30, 30, 34}, {20, 20, 22},
          kBlack, kGold, kBlack, {0, 190, 210}, kGold, kGold};
}

// Team colours that each maker's third alternative wears.
Rgb team_colour(Brand brand) {
  switch (brand) {
    case Brand::honda: return {20, 70, 170};
    case Brand::kawasaki: return {20, 110, 80};
    case Brand::suzuki: return {18, 110, 200};
    case Brand::yamaha: return {250, 200, 20};
    case Brand::ktm: return {40, 90, 200};
  }
  return {};
}

Scheme alternative(const Scheme& base, Brand brand, int alt) {
  Scheme s = base;
  if (alt == 1) {  // white, the maker's colour as the graphic
    s.plastic = kWhite;
    s.fender = kWhite;
    s.graphic = base.plastic;
    s.trim = base.graphic;
    s.plate = kWhite;
    s.seat_trim = base.plastic;
  } else if (alt == 2) {  // dark
    s.plastic = kBlack;
    s.fender = kBlack;
    s.graphic = base.plastic;
    s.trim = kSilver;
    s.plate = kBlack;
    s.frame = {40, 40, 44};
    s.fork_leg = kBlack;
    s.bar = kBlack;
    s.seat = kBlack;
    s.seat_trim = base.plastic;
  } else if (alt == 3) {  // team
    Rgb team = team_colour(brand);
    s.plastic = team;
    s.fender = kWhite;
    s.graphic = kWhite;
    s.trim = base.plastic;
    s.plate = kWhite;
    s.seat = team;
    s.seat_trim = kWhite;
    s.fork_tube = kChrome;
    s.bar = kGold;
  }
  return s;
}

// ---- livery cells ----

// Where the graphic's band runs, from the base's seed.
struct GraphicShape {
  double slope, start, width, stripe;
  int chevrons;
};

GraphicShape graphic_shape(uint32_t seed) {
  Noise noise(seed);
  GraphicShape g;
  g.slope = noise.range(0.3, 1.3);
  g.start = noise.range(0.15, 0.45);
  g.width = noise.range(0.18, 0.32);
  g.stripe = noise.range(0.03, 0.06);
  g.chevrons = 1 + static_cast<int>(noise.next() % 3);
  return g;
}

Texel plastic_cell(const Scheme& s, double, double t) {
  return {shade(s.plastic, 1.06 - 0.12 * t), 0.2, 0.75};
}

Texel graphic_cell(const Scheme& s, const GraphicShape& g, double u, double t) {
  double along = u + (1 - t) * g.slope * 0.5;
  double band = along - g.start;
  Texel texel{shade(s.plastic, 1.04 - 0.1 * t), 0.2, 0.75};
  if (band > 0 && band < g.width) {
    texel.colour = s.graphic;
    texel.height = 0.3;
    texel.gloss = 0.85;
  } else if (band >= g.width && band < g.width + g.stripe) {
    texel.colour = s.trim;
    texel.height = 0.35;
  }
  // Chevrons near the cell's far edge.
  for (int k = 0; k < g.chevrons; ++k) {
    double x = 0.72 + 0.08 * k;
    if (std::fabs(u - x - std::fabs(t - 0.5) * 0.3) < 0.025) {
      texel.colour = s.trim;
      texel.height = 0.35;
    }
  }
  return texel;
}

Texel plate_cell(const Scheme& s, double u, double t) {
  double edge = std::min({u, t, 1 - u, 1 - t});
  if (edge < 0.05) return {shade(s.plate, 0.7), 0.6, 0.5};
  return {s.plate, 0.2, 0.6};
}

Texel frame_cell(const Scheme& s, double u, double t, uint32_t seed) {
  return {shade(s.frame, 1 + 0.05 * grain(u, t, 24, seed)), 0.2, 0.6};
}

Texel swingarm_cell(double u, double t, uint32_t seed) {
  // Brushed aluminium: grain stretched along the arm.
  double streak = grain(u * 0.1, t * 2, 40, seed);
  return {shade(kSilver, 1 + 0.08 * streak), 0.2 + 0.05 * streak, 0.7};
}

Texel engine_cell(double u, double t) {
  bool fin = std::fmod(t * 10, 1.0) < 0.25;
  Rgb base = {62, 62, 66};
  return {shade(base, fin ? 0.7 : 1.0 + 0.1 * (1 - u)), fin ? 0.0 : 0.6, 0.35};
}

Texel cover_cell(const Scheme& s, double u, double t) {
  double r = std::hypot(u - 0.5, t - 0.5);
  if (r > 0.3 && r < 0.36) return {shade(s.cover, 0.7), 0.7, 0.5};
  return {shade(s.cover, 1.05 - 0.2 * r), 0.4, 0.55};
}

Texel seat_cell(const Scheme& s, double u, double t) {
  // A grippy diamond pattern with the trim colour down its sides.
  double a = std::fmod(u * 24 + t * 24, 2.0), b = std::fmod(u * 24 - t * 24 + 48, 2.0);
  double bump = (a < 1 ? a : 2 - a) * (b < 1 ? b : 2 - b);
  Rgb colour = s.seat;
  // u runs around the seat from its right side over the top; the trim takes both sides.
  if (u < 0.06 || u > 0.94 || std::fabs(u - 0.5) < 0.06) colour = s.seat_trim;
  return {shade(colour, 0.9 + 0.2 * bump), 0.3 + 0.4 * bump, 0.12};
}

Texel exhaust_cell(double u, double t) {
  // Steel that blued and yellowed with heat near the port.
  Rgb steel = {150, 150, 156}, blue = {90, 80, 150}, straw = {190, 150, 80};
  Rgb colour =
      t < 0.35 ? mix(blue, straw, t / 0.35) : mix(straw, steel, std::min(1.0, (t - 0.35) * 3));
  return {shade(colour, 0.85 + 0.25 * std::sin(u * 2 * kPi) * 0.5 + 0.1), 0.2, 0.8};
}

Texel muffler_cell(const Scheme& s, double u, double t) {
  if (t > 0.86) return {kBlack, 0.4, 0.3};
  if (t > 0.4 && t < 0.62) return {mix(s.trim, kWhite, 0.2), 0.3, 0.7};
  return {shade(kSilver, 0.95 + 0.1 * std::cos(u * 2 * kPi)), 0.2, 0.85};
}

Texel radiator_cell(double u, double t) {
  bool line = std::fmod(u * 16, 1.0) < 0.3 || std::fmod(t * 32, 1.0) < 0.2;
  return {line ? Rgb{40, 40, 42} : Rgb{112, 112, 116}, line ? 0.0 : 0.5, 0.25};
}

Texel fork_tube_cell(const Scheme& s, double u, double) {
  double light = 0.75 + 0.35 * std::pow(std::fabs(std::cos(u * 2 * kPi)), 4);
  return {shade(s.fork_tube, light), 0.2, 1.0};
}

Texel fork_leg_cell(const Scheme& s, double u, double t) {
  Texel texel{shade(s.fork_leg, 0.9 + 0.15 * std::cos(u * 2 * kPi)), 0.2, 0.5};
  if (t > 0.1 && t < 0.14) texel = {kSilver, 0.5, 0.8};  // guard clamp line
  return texel;
}

Texel bar_cell(const Scheme& s, double u, double) {
  return {shade(s.bar, 0.85 + 0.2 * std::cos(u * 2 * kPi)), 0.2, 0.8};
}

Texel rubber_cell(double, double t) {
  bool groove = std::fmod(t * 20, 1.0) < 0.3;
  return {groove ? Rgb{18, 18, 18} : Rgb{36, 36, 38}, groove ? 0.0 : 0.7, 0.05};
}

Canvas livery_paint(const Scheme& s, uint32_t seed) {
  Canvas canvas(kLiverySide);
  GraphicShape g = graphic_shape(seed);
  auto put = [&](Livery cell, const CellPainter& paint) {
    int index = static_cast<int>(cell);
    cell_paint(canvas, index % kLiveryGrid, index / kLiveryGrid, kLiveryGrid, paint);
  };
  put(Livery::plastic, [&](double u, double t) { return plastic_cell(s, u, t); });
  put(Livery::graphic, [&](double u, double t) { return graphic_cell(s, g, u, t); });
  put(Livery::plate, [&](double u, double t) { return plate_cell(s, u, t); });
  put(Livery::fender, [&](double, double t) {
    return Texel{shade(s.fender, 1.05 - 0.1 * t), 0.2, 0.7};
  });
  put(Livery::frame, [&](double u, double t) { return frame_cell(s, u, t, seed); });
  put(Livery::swingarm, [&](double u, double t) { return swingarm_cell(u, t, seed ^ 0x51u); });
  put(Livery::engine, engine_cell);
  put(Livery::cover, [&](double u, double t) { return cover_cell(s, u, t); });
  put(Livery::seat, [&](double u, double t) { return seat_cell(s, u, t); });
  put(Livery::exhaust, exhaust_cell);
  put(Livery::muffler, [&](double u, double t) { return muffler_cell(s, u, t); });
  put(Livery::radiator, radiator_cell);
  put(Livery::fork_tube, [&](double u, double t) { return fork_tube_cell(s, u, t); });
  put(Livery::fork_leg, [&](double u, double t) { return fork_leg_cell(s, u, t); });
  put(Livery::bar, [&](double u, double t) { return bar_cell(s, u, t); });
  put(Livery::rubber, rubber_cell);
  return canvas;
}

// ---- wheels ----

struct WheelScheme {
  Rgb rim, hub, spoke;
};

const WheelScheme kWheelSchemes[] = {
    {{40, 40, 42}, kSilver, kChrome},        // default: black rims
    {kSilver, {40, 40, 42}, {60, 60, 62}},   // alt1: silver rims, black hubs
    {kGold, {30, 60, 170}, kChrome},         // alt2: gold rims, blue hubs
    {{30, 70, 190}, {190, 30, 36}, kChrome}, // alt3: blue rims, red hubs
};

// The tyre section runs once around u, its tread centred on u = 0.25; v runs
// along the tyre, one tread block per segment.
Texel tread_cell(double u, double t, uint32_t seed) {
  Rgb rubber = {30, 30, 31};
  double across = u - 0.25;
  if (std::fabs(across) < 0.2) {
    // Two rows of knobs per block, the second staggered.
    bool first = t < 0.5;
    double row_t = std::fmod(t * 2, 1.0);
    double offset = first ? 0.0 : 0.055;
    double lane = std::fmod(std::fabs(across + offset) / 0.11, 1.0);
    bool knob = row_t > 0.15 && row_t < 0.75 && lane < 0.7;
    if (knob) return {shade(rubber, 1.5 + 0.2 * grain(u, t, 30, seed)), 1.0, 0.1};
    return {shade(rubber, 0.8), 0.0, 0.05};
  }
  // Sidewall with a lettering band.
  if (std::fabs(across) > 0.26 && std::fabs(across) < 0.29) return {{150, 150, 150}, 0.3, 0.1};
  return {rubber, 0.2, 0.1};
}

Texel rim_cell(const WheelScheme& w, double u, double) {
  double polish = std::pow(std::fabs(std::cos(u * 2 * kPi)), 6);
  return {mix(w.rim, kChrome, 0.4 * polish), 0.2, 0.8};
}

// Left half the hub, right half the spokes' steel.
Texel hub_cell(const WheelScheme& w, double u, double t) {
  if (u < 0.5) return {shade(w.hub, 0.85 + 0.2 * std::cos(t * 2 * kPi)), 0.2, 0.6};
  return {w.spoke, 0.2, 0.9};
}

// Polar: the disc's centre is the cell's centre, its rim the cell's edge.
Texel disc_cell(double u, double t) {
  double r = std::hypot(u - 0.5, t - 0.5) * 2;
  double angle = std::atan2(t - 0.5, u - 0.5);
  Rgb steel = {168, 170, 174};
  if (r < 0.45) return {{70, 70, 74}, 0.3, 0.4};
  double holes = std::fmod((angle + kPi) / (2 * kPi) * 18, 1.0);
  if (r > 0.6 && r < 0.72 && holes > 0.35 && holes < 0.65) return {{20, 20, 20}, 0.0, 0.1};
  return {shade(steel, 0.9 + 0.1 * std::cos(r * 40)), 0.5, 0.9};
}

Canvas wheels_paint(const WheelScheme& w) {
  Canvas canvas(kLiverySide);
  auto put = [&](WheelSkin cell, const CellPainter& paint) {
    int index = static_cast<int>(cell);
    cell_paint(canvas, index % kWheelGrid, index / kWheelGrid, kWheelGrid, paint);
  };
  put(WheelSkin::tread, [&](double u, double t) { return tread_cell(u, t, 77); });
  put(WheelSkin::rim, [&](double u, double t) { return rim_cell(w, u, t); });
  put(WheelSkin::hub, [&](double u, double t) { return hub_cell(w, u, t); });
  put(WheelSkin::disc, disc_cell);
  return canvas;
}

// ---- riding gear ----

constexpr int kRiderGrid = 4;

struct GearScheme {
  Rgb jersey, jersey_accent, pants, pants_accent, boots, gloves;
};

const GearScheme kGearSchemes[] = {
    {{30, 60, 170}, kWhite, {34, 34, 38}, {30, 60, 170}, kWhite, {30, 60, 170}},
    {{200, 30, 30}, kBlack, kWhite, {200, 30, 30}, kBlack, kBlack},
    {{230, 226, 30}, kBlack, kBlack, {230, 226, 30}, kWhite, kBlack},
    {{40, 160, 60}, kWhite, {120, 122, 126}, {40, 160, 60}, {120, 122, 126}, {40, 160, 60}},
};

// Fine weave: a bump that makes cloth catch the light differently from leather.
double weave(double u, double t) {
  return 0.5 + 0.25 * std::sin(u * 2 * kPi * 24) * std::sin(t * 2 * kPi * 24);
}

// The jersey's u goes round the body from the back through the right side; the
// front is the cell's middle.
Texel jersey_cell(const GearScheme& g, double u, double t) {
  Texel texel{g.jersey, weave(u, t) * 0.5, 0.15};
  bool collar = t < 0.08, hem = t > 0.92;
  bool sides = std::fabs(u - 0.25) < 0.035 || std::fabs(u - 0.75) < 0.035;
  double front = std::fabs(u - 0.5);
  bool chevron = t > 0.18 && t < 0.5 && std::fabs(t - 0.18 - front * 1.2) < 0.06;
  if (collar || hem || sides || chevron) texel.colour = g.jersey_accent;
  return texel;
}

Texel sleeve_cell(const GearScheme& g, double u, double t) {
  Texel texel{g.jersey, weave(u, t) * 0.5, 0.15};
  if ((t > 0.42 && t < 0.5) || t > 0.9) texel.colour = g.jersey_accent;
  return texel;
}

Texel pants_cell(const GearScheme& g, double u, double t) {
  Texel texel{g.pants, weave(u, t) * 0.5, 0.15};
  if (t > 0.72) texel = {shade(g.pants_accent, 0.9), 0.7, 0.4};  // knee panel
  else if (std::fabs(u - 0.25) < 0.05) texel.colour = g.pants_accent;
  return texel;
}

Texel boot_cell(const GearScheme& g, double u, double t) {
  for (double strap : {0.2, 0.45, 0.7}) {
    if (std::fabs(t - strap) < 0.05) {
      if (std::fabs(u - 0.25) < 0.06) return {kChrome, 1.0, 1.0};  // buckle
      return {shade(g.boots, 0.55), 0.8, 0.5};
    }
  }
  return {shade(g.boots, 0.95 + 0.1 * std::cos(u * 2 * kPi)), 0.4, 0.7};
}

Texel glove_cell(const GearScheme& g, double u, double t) {
  bool knuckles = std::fmod(u * 4, 1.0) < 0.25 && t > 0.3 && t < 0.7;
  return {knuckles ? kBlack : g.gloves, knuckles ? 0.8 : weave(u, t) * 0.4, 0.2};
}

Canvas gear_paint(const GearScheme& g) {
  Canvas canvas(kLiverySide);
  auto put = [&](RiderSkin cell, const CellPainter& paint) {
    int index = static_cast<int>(cell);
    cell_paint(canvas, index % kRiderGrid, index / kRiderGrid, kRiderGrid, paint);
  };
  // The unused cells stay a neutral grey, not black, in case a mipmap reaches them.
  for (int index = 7; index < kRiderGrid * kRiderGrid; ++index)
    cell_paint(canvas, index % kRiderGrid, index / kRiderGrid, kRiderGrid,
               [](double, double) { return Texel{{128, 128, 128}, 0.5, 0.2}; });
  put(RiderSkin::jersey, [&](double u, double t) { return jersey_cell(g, u, t); });
  put(RiderSkin::sleeve, [&](double u, double t) { return sleeve_cell(g, u, t); });
  put(RiderSkin::pants, [&](double u, double t) { return pants_cell(g, u, t); });
  put(RiderSkin::boot, [&](double u, double t) { return boot_cell(g, u, t); });
  put(RiderSkin::glove, [&](double u, double t) { return glove_cell(g, u, t); });
  put(RiderSkin::neck, [](double, double t) {
    return Texel{{44, 44, 48}, std::fmod(t * 6, 1.0) < 0.5 ? 0.5 : 0.3, 0.4};
  });
  put(RiderSkin::sole, [](double u, double t) {
    return Texel{{50, 48, 46}, std::fmod(t * 10 + u * 3, 1.0) < 0.5 ? 0.8 : 0.2, 0.05};
  });
  return canvas;
}

// ---- helmets ----

struct HelmetScheme {
  Rgb shell, stripe, accent, lens;
};

const HelmetScheme kHelmetSchemes[] = {
    {kWhite, {200, 30, 30}, {30, 60, 170}, {60, 90, 140}},
    {kBlack, {240, 210, 20}, {240, 210, 20}, {150, 110, 40}},
    {{200, 30, 30}, kWhite, kBlack, {60, 60, 70}},
    {{190, 192, 198}, {30, 60, 170}, {30, 60, 170}, {120, 60, 140}},
};

// The shell's u goes round from the back, the front at the middle; t from the crown down.
Texel shell_cell(const HelmetScheme& h, double u, double t) {
  double from_front = std::fabs(u - 0.5);
  if (std::fabs(from_front - 0.25) < 0.03 && t < 0.7) return {h.stripe, 0.3, 0.9};  // over the ears
  if (from_front < 0.06 && t < 0.55) return {h.stripe, 0.3, 0.9};                    // crown stripe
  if (from_front > 0.42 && t > 0.35 && t < 0.5) return {h.accent, 0.3, 0.9};         // back band
  if (from_front < 0.2 && t > 0.42 && t < 0.7) return {{20, 20, 22}, 0.0, 0.2};      // eye port
  return {shade(h.shell, 1.05 - 0.15 * t), 0.3, 0.9};
}

Canvas helmet_paint(const HelmetScheme& h) {
  Canvas canvas(kLiverySide);
  auto put = [&](HelmetSkin cell, const CellPainter& paint) {
    int index = static_cast<int>(cell);
    cell_paint(canvas, index % 2, index / 2, 2, paint);
  };
  put(HelmetSkin::shell, [&](double u, double t) { return shell_cell(h, u, t); });
  put(HelmetSkin::visor, [&](double, double t) {
    return Texel{std::fabs(t - 0.5) < 0.1 ? h.stripe : h.accent, 0.3, 0.8};
  });
  put(HelmetSkin::lens, [&](double, double t) {
    return Texel{mix(shade(h.lens, 1.3), shade(h.lens, 0.5), t), 0.5, 1.0};
  });
  put(HelmetSkin::strap, [&](double u, double t) {
    bool letter = std::fmod(t * 12, 1.0) < 0.5 && std::fabs(u - 0.25) < 0.1;
    return Texel{letter ? kWhite : Rgb{30, 30, 34}, 0.3, 0.2};
  });
  return canvas;
}

bool write_png(const std::string& staging, const std::string& name, const Image& image) {
  return datagen_write(staging, name, png_bytes(image));
}

}  // namespace

UvRect livery_cell(Livery cell) {
  int index = static_cast<int>(cell);
  return atlas_cell(index % kLiveryGrid, index / kLiveryGrid, kLiveryGrid, kLiveryGrid,
                    kLiverySide);
}

UvRect wheel_cell(WheelSkin cell) {
  int index = static_cast<int>(cell);
  return atlas_cell(index % kWheelGrid, index / kWheelGrid, kWheelGrid, kWheelGrid, kLiverySide);
}

UvRect rider_cell(RiderSkin cell) {
  int index = static_cast<int>(cell);
  return atlas_cell(index % kRiderGrid, index / kRiderGrid, kRiderGrid, kRiderGrid, kLiverySide);
}

UvRect helmet_cell(HelmetSkin cell) {
  int index = static_cast<int>(cell);
  return atlas_cell(index % 2, index / 2, 2, 2, kLiverySide);
}

bool bike_skins_generate(const std::string& staging) {
  struct LiveryPlan {
    std::string name;
    Scheme scheme;
    Brand brand;
  };
  std::vector<LiveryPlan> liveries;
  for (int i = 0; i < kArtBaseCount; ++i)
    liveries.push_back({kArtBases[i].name, brand_scheme(kArtBases[i].brand), kArtBases[i].brand});
  liveries.push_back({"yz250f_se", special_scheme(), Brand::yamaha});

  for (const LiveryPlan& livery : liveries) {
    uint32_t seed = name_seed(livery.name);
    for (int alt = 0; alt <= 3; ++alt) {
      Scheme scheme = alt == 0 ? livery.scheme : alternative(livery.scheme, livery.brand, alt);
      Canvas canvas = livery_paint(scheme, seed);
      std::string name = livery.name + (alt == 0 ? "" : "-alt" + std::to_string(alt));
      if (!write_png(staging, name + ".png", canvas.colour)) return false;
      // One livery shows off the maps; the others' alternatives find them
      // through the base name.
      if (alt == 0 && livery.name == "crf450") {
        if (!write_png(staging, name + "_norm.png", normal_map(canvas.height, 3)) ||
            !write_png(staging, name + "_spec.png", canvas.gloss))
          return false;
      }
    }
  }

  for (int alt = 0; alt <= 3; ++alt) {
    Canvas canvas = wheels_paint(kWheelSchemes[alt]);
    std::string name = alt == 0 ? "wheels" : "wheels-alt" + std::to_string(alt);
    if (!write_png(staging, name + ".png", canvas.colour)) return false;
    if (alt == 0 && !write_png(staging, "wheels_norm.png", normal_map(canvas.height, 4)))
      return false;
  }

  for (int alt = 0; alt <= 3; ++alt) {
    std::string suffix = alt == 0 ? "" : "-alt" + std::to_string(alt);
    Canvas gear = gear_paint(kGearSchemes[alt]);
    if (!write_png(staging, "rider_body" + suffix + ".png", gear.colour)) return false;
    if (alt == 0 && (!write_png(staging, "rider_body_norm.png", normal_map(gear.height, 3)) ||
                     !write_png(staging, "rider_body_spec.png", gear.gloss)))
      return false;
    if (!write_png(staging, "rider_head" + suffix + ".png",
                   helmet_paint(kHelmetSchemes[alt]).colour))
      return false;
  }
  return true;
}
