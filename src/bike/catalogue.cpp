// The bike catalogue. Every record is assembled from three layers: the values all
// bikes share (wheel, frame and rider geometry, damping bases, rider points), the
// values of its class (masses, spring ranges, engine inertia, clutch, shift points),
// and its own gearing, art base and full-throttle engine curve. Torques are
// crankshaft ft lbf at 500 rpm steps. The closed-throttle curve belongs to the
// class family (four-stroke, two-stroke, "50"). A full-throttle curve is positive up
// to the rev limit, exactly 0 there, and past it follows its class's fixed negative
// tail; the tuned dyno rows are written out, the others are shaped from five numbers
// (flat start, peak place and height, torque just before the limit, limit). The
// records are built once on first use and never change.
#include "bike/catalogue.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/messages.h"

namespace {

struct ClassValues {
  const char* name;
  float frame_mass, fork_mass, fork_spring_low, fork_spring_high, fork_rebound_base;
  float swingarm_arm_mass, shock_spring_low, shock_spring_high, shock_rebound_base;
  float engine_inertia, clutch_spring, clutch_damping, downshift_rpm, upshift_rpm, rider_mass;
};

constexpr ClassValues kClasses[] = {
    {"450f", 4.735f, 0.703125f, 376.3026f, 913.8778f, 32, 0.5025f, 2486.2852f, 5174.161f, 650,
     0.008850098f, 7500, 0.75f, 6000, 10500, 5.46875f},
    {"250", 4.365625f, 0.75375f, 322.5451f, 860.1203f, 30, 0.589375f, 2083.1038f, 4770.9795f, 600,
     0.0068359375f, 7500, 0.75f, 6000, 9000, 5.46875f},
    {"250f", 4.24f, 0.703125f, 335.9845f, 873.5597f, 30, 0.504375f, 2217.4976f, 4905.3735f, 600,
     0.0048828125f, 7500, 0.75f, 8000, 12500, 4.6875f},
    {"125", 3.65375f, 0.7396875f, 322.5451f, 860.1203f, 30, 0.541875f, 1814.3163f, 4502.192f, 600,
     0.0048828125f, 7500, 0.75f, 9400, 12000, 4.6875f},
    {"50", 3.34125f, 0.7396875f, 309.10574f, 846.6809f, 30, 0.541875f, 1814.3163f, 4502.192f, 600,
     0.0011935764f, 1200, 1.0f, 9400, 12000, 4.6875f},
};

// Five-speed boxes end in -1: the first missing gear.
struct Gearing {
  float primary;
  float countershaft, rear;
  float ratios[kGearSlots];
};

constexpr Gearing kCrf450{2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, -1}};
constexpr Gearing kKx450f{2.72727f, 13, 50, {1.75f, 1.41176f, 1.1875f, 1, 0.875f, -1}};
constexpr Gearing kRmz450{2.625f, 13, 50, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, -1}};
constexpr Gearing kYz450f{
    2.65217f, 13, 48, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, -1}};
constexpr Gearing kSxf450{2.55172f, 14, 52, {2.125f, 1.63158f, 1.3f, 1.08696f, 0.923077f, -1}};
constexpr Gearing kSxf350{3.04167f, 14, 50, {2, 1.625f, 1.33333f, 1.14286f, 0.954545f, -1}};
constexpr Gearing kSx250{2.76923f, 13, 48, {2, 1.6f, 1.33333f, 1.14286f, 0.954545f, -1}};
constexpr Gearing kCr250{3, 13, 49, {1.8f, 1.47059f, 1.21053f, 1, 0.869565f, -1}};
constexpr Gearing kKx250{3, 13, 51, {1.8f, 1.4375f, 1.17647f, 1, 0.869565f, -1}};
constexpr Gearing kRm250{3, 13, 50, {1.8f, 1.47059f, 1.21053f, 1, 0.869565f, -1}};
constexpr Gearing kYz250{3, 14, 50, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, -1}};
constexpr Gearing kCrf250{3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}};
constexpr Gearing kKx250f{3.35f, 13, 48, {2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f, -1}};
constexpr Gearing kRmz250{3.21053f, 13, 48, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, -1}};
constexpr Gearing kYz250f{3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}};
constexpr Gearing kCr125{3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1}};
constexpr Gearing kKx125{3.2f, 13, 51, {2.38462f, 1.85714f, 1.52941f, 1.29412f, 1.125f, 1}};
constexpr Gearing kRm125{3.36842f, 12, 50, {2.07143f, 1.6875f, 1.44444f, 1.2f, 1.05263f, 0.95f}};
constexpr Gearing kYz125{
    3.36842f, 13, 48, {2.38462f, 1.93333f, 1.58824f, 1.35294f, 1.2f, 1.09524f}};
constexpr Gearing kSx125{3.04348f, 13, 50, {2.46154f, 2, 1.64706f, 1.4f, 1.21053f, 1.09091f}};
constexpr Gearing kRs50{3.71429f, 12, 55, {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.956522f}};

// Dyno rows up to and including the 0 at the rev limit; the class tail follows.
constexpr float kCrf450Dyno[] = {5,     5,     5,     5,     5,     8,  11,    14.1f, 22.2f,
                                 22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34, 33.2f, 32.2f, 31.1f,
                                 29.3f, 27.3f, 26.2f, 24.7f, 22,    20, 0};
constexpr float kSx250Dyno[] = {5,        5,        5,        5,        7.5f,     10,
                                12.5f,    15,       17.5f,    20,       22.6996f, 25.4202f,
                                27.0134f, 28.3372f, 30.0346f, 32.0659f, 32.5828f, 30.2522f,
                                25.6011f, 18.8357f, 10.1103f, 0};
constexpr float kCrf250Dyno[] = {5,      5,      5,      5,      5,      6.4f,   7.9f,   9.4f,
                                 10.8f,  12.3f,  13.8f,  15.3f,  16.3f,  17.76f, 19.1f,  19.9f,
                                 20.27f, 20.39f, 20.23f, 19.99f, 19.21f, 18.69f, 18.23f, 17.21f,
                                 16.61f, 15.92f, 15.21f, 13.97f, 0};
constexpr float kCr125Dyno[] = {
    5,        5,        5,        5,        5,        5.7f,     6.4f,     7.2f,     7.9f,
    8.6f,     9.4538f,  10.2177f, 10.3292f, 10.6658f, 11.4046f, 12.465f,  13.2616f, 14.1498f,
    14.7643f, 15.8116f, 15.9664f, 15.9064f, 15.7563f, 15.117f,  12.7364f, 2.1008f,  0};
constexpr float kRs50Dyno[] = {1,       1,       1,       1,       1,       1,       1,
                               1,       1,       1,       1.1008f, 1.9099f, 1.7507f, 2.02f,
                               2.1008f, 2.3109f, 2.823f,  3.5838f, 4.1433f, 4.3123f, 3.729f,
                               3.6014f, 3.772f,  3.5623f, 2.6698f, 1.6807f, 0.808f,  0};

// A full-throttle curve: a written dyno row, or one shaped from the numbers below.
struct OpenCurve {
  const float* dyno = nullptr;  // written row ending in its 0
  int dyno_size = 0;
  int flat = 5;            // leading entries at 5 ft lbf
  int peak_index = 0;      // 500 rpm steps
  float peak = 0;          // ft lbf
  float before_limit = 0;  // torque one step below the limit
  int limit = 0;           // rev limit: the index holding 0
  float tail_start = -10;  // first value past the limit ("450f", "250")
};

template <size_t N>
constexpr OpenCurve dyno(const float (&row)[N], float tail_start = -10) {
  return {row, static_cast<int>(N), 0, 0, 0, 0, static_cast<int>(N) - 1, tail_start};
}

constexpr OpenCurve shaped(int flat, int peak_index, float peak, float before_limit, int limit,
                           float tail_start = -10) {
  return {nullptr, 0, flat, peak_index, peak, before_limit, limit, tail_start};
}

// The special edition shares the 2007 engine.
constexpr OpenCurve kYz250f2007 = shaped(5, 17, 20.3f, 13.2f, 27);

// The "250f", "125" and "50" tails fall one step every two entries on fixed
// entries, ending at -11 (-5.5); their limits must sit at index 26 or later.
constexpr int kEarliestPairedLimit = 26;

struct Entry {
  const char* name;
  const char* bike_class;
  const char* art;           // base of the model names
  const char* bike_texture;  // nullptr: art + ".png"
  const Gearing* gearing;
  OpenCurve curve;
};

// The big four-strokes peak near 6500-7500 rpm and stop near 12000; the 350 revs
// like a 250f with more pull. Two-stroke 250s peak near 8000 and fall off hard by
// 10500; 250fs peak near 8500 and rev to 14000; 125s peak near 10000 and stop at
// 13000. Each model year moves its numbers a little.
const Entry kEntries[kCatalogueSize] = {
    {"crf450(2011)", "450f", "crf450", nullptr, &kCrf450, dyno(kCrf450Dyno)},
    {"kx450f(2011)", "450f", "kx450f", nullptr, &kKx450f, shaped(5, 14, 35.2f, 21.5f, 24)},
    {"rmz450(2011)", "450f", "rmz450", nullptr, &kRmz450, shaped(5, 13, 34.0f, 19.0f, 24)},
    {"yz450f(2011)", "450f", "yz450f", nullptr, &kYz450f, shaped(4, 14, 35.8f, 20.5f, 23)},
    {"450sxf(2011)", "450f", "450sxf", nullptr, &kSxf450, shaped(5, 15, 34.8f, 22.0f, 25, -11)},
    {"350sxf(2011)", "450f", "350sxf", nullptr, &kSxf350, shaped(5, 18, 27.5f, 19.0f, 27)},
    {"250sx(2012)", "250", "250sx", nullptr, &kSx250, dyno(kSx250Dyno)},
    {"cr250(2007)", "250", "cr250", nullptr, &kCr250, shaped(4, 15, 33.5f, 9.0f, 21)},
    {"kx250(2006)", "250", "kx250", nullptr, &kKx250, shaped(4, 15, 32.0f, 10.5f, 21)},
    {"rm250(2008)", "250", "rm250", nullptr, &kRm250, shaped(4, 16, 32.8f, 8.5f, 21)},
    {"yz250(2012)", "250", "yz250", nullptr, &kYz250, shaped(4, 16, 33.0f, 11.0f, 22)},
    {"crf250(2009)", "250f", "crf250", nullptr, &kCrf250, dyno(kCrf250Dyno)},
    {"kx250f(2009)", "250f", "kx250f", nullptr, &kKx250f, shaped(5, 18, 20.8f, 14.2f, 28)},
    {"rmz250(2009)", "250f", "rmz250", nullptr, &kRmz250, shaped(5, 17, 20.5f, 13.5f, 28)},
    {"yz250f(2009)", "250f", "yz250f", nullptr, &kYz250f, shaped(5, 17, 20.9f, 13.8f, 27)},
    {"crf250(2008)", "250f", "crf250", nullptr, &kCrf250, shaped(5, 17, 20.1f, 13.4f, 27)},
    {"kx250f(2008)", "250f", "kx250f", nullptr, &kKx250f, shaped(5, 18, 20.4f, 13.9f, 28)},
    {"rmz250(2008)", "250f", "rmz250", nullptr, &kRmz250, shaped(5, 17, 20.2f, 13.2f, 27)},
    {"yz250f(2008)", "250f", "yz250f", nullptr, &kYz250f, shaped(5, 17, 20.6f, 13.5f, 27)},
    {"cr125", "125", "cr125", nullptr, &kCr125, dyno(kCr125Dyno)},
    {"kx125", "125", "kx125", nullptr, &kKx125, shaped(5, 20, 16.3f, 3.0f, 26)},
    {"rm125", "125", "rm125", nullptr, &kRm125, shaped(5, 19, 15.6f, 2.5f, 26)},
    {"yz125", "125", "yz125", nullptr, &kYz125, shaped(5, 20, 16.5f, 2.8f, 26)},
    {"125sx", "125", "125sx", nullptr, &kSx125, shaped(5, 21, 16.8f, 4.0f, 27)},
    {"crf250(2007)", "250f", "crf250", nullptr, &kCrf250, shaped(5, 16, 19.7f, 12.9f, 27)},
    {"kx250f(2007)", "250f", "kx250f", nullptr, &kKx250f, shaped(5, 17, 20.0f, 13.3f, 27)},
    {"rmz250(2007)", "250f", "rmz250", nullptr, &kRmz250, shaped(5, 16, 19.8f, 12.8f, 27)},
    {"yz250f(2007)", "250f", "yz250f", nullptr, &kYz250f, kYz250f2007},
    {"yz250f_se(2006)", "250f", "yz250f", "@yz250f_se.png", &kYz250f, kYz250f2007},
    {"rs50cr", "50", "cr125", nullptr, &kRs50, dyno(kRs50Dyno)},
    {"rs50kx", "50", "kx125", nullptr, &kRs50, dyno(kRs50Dyno)},
    {"rs50rm", "50", "rm125", nullptr, &kRs50, dyno(kRs50Dyno)},
    {"rs50yz", "50", "yz125", nullptr, &kRs50, dyno(kRs50Dyno)},
};

bool four_stroke(const std::string& bike_class) {
  return bike_class == "450f" || bike_class == "250f";
}

const ClassValues& class_values(const char* name) {
  for (const ClassValues& values : kClasses)
    if (!std::strcmp(values.name, name)) return values;
  assert(!"unknown bike class");
  return kClasses[0];
}

// Engine braking grows with revs; two-strokes brake less at low revs.
void torque_closed_fill(const std::string& bike_class, float* torque) {
  constexpr float kTwoStrokeLow[] = {2,     2,  1,      0,     -1,     -1.2f, -1.4f,  -1.6f,
                                     -1.8f, -2, -2.25f, -2.5f, -2.75f, -3,    -3.33f, -3.67f,
                                     -4,    -5, -6,     -7,    -8,     -9,    -10};
  constexpr int kIdleCount = 4;  // 2, 2, 1, 0 for every engine
  constexpr int kLowCount = static_cast<int>(std::size(kTwoStrokeLow));
  bool two_stroke = !four_stroke(bike_class);
  float scale = bike_class == "50" ? 0.5f : 1;
  for (int i = 0; i < kTorquePoints; ++i) {
    if (i < kIdleCount) {
      torque[i] = kTwoStrokeLow[i];
      continue;
    }
    float value = two_stroke && i < kLowCount ? kTwoStrokeLow[i] : -static_cast<float>(i / 2 - 1);
    torque[i] = value * scale;
  }
}

// Past the rev limit the engine drags: "450f" and "250" fall on from a step,
// the others by a whole unit every two entries (half that for the "50").
float torque_open_tail(const std::string& bike_class, int index, const OpenCurve& curve) {
  int past = index - curve.limit - 1;
  if (bike_class == "450f") return curve.tail_start - static_cast<float>(past);
  if (bike_class == "250") return curve.tail_start - 0.5f * static_cast<float>(past);
  float paired = static_cast<float>(13 - index / 2);
  return bike_class == "50" ? 0.5f * paired : paired;
}

// The rise eases into the peak; the fall past it steepens toward the limit,
// harder for two-strokes, whose power ends abruptly.
float torque_shaped(const std::string& bike_class, int index, const OpenCurve& curve) {
  constexpr float kFloor = 5;
  if (index < curve.flat) return kFloor;
  if (index <= curve.peak_index) {
    float t = static_cast<float>(index - curve.flat + 1) /
              static_cast<float>(curve.peak_index - curve.flat + 1);
    return kFloor + (curve.peak - kFloor) * t * (1.5f - 0.5f * t);
  }
  float u = static_cast<float>(index - curve.peak_index) /
            static_cast<float>(curve.limit - 1 - curve.peak_index);
  float power = four_stroke(bike_class) ? 2.0f : 3.0f;
  return curve.peak - (curve.peak - curve.before_limit) * std::pow(u, power);
}

void torque_open_fill(const std::string& bike_class, const OpenCurve& curve, float* torque) {
  assert(four_stroke(bike_class) || bike_class == "250" || curve.limit >= kEarliestPairedLimit);
  assert(curve.dyno || (curve.flat < curve.peak_index && curve.peak_index < curve.limit - 1));
  for (int i = 0; i < kTorquePoints; ++i) {
    if (i > curve.limit) {
      torque[i] = torque_open_tail(bike_class, i, curve);
    } else if (i == curve.limit) {
      torque[i] = 0;
    } else if (curve.dyno) {
      torque[i] = curve.dyno[i];
    } else {
      torque[i] = std::round(torque_shaped(bike_class, i, curve) * 100) / 100;
    }
  }
}

void set3(float* to, float x, float y, float z) {
  to[0] = x;
  to[1] = y;
  to[2] = z;
}

// A left and right pair: the left one at -x.
void set_pair(float (*to)[3], float x, float y, float z) {
  set3(to[0], -x, y, z);
  set3(to[1], x, y, z);
}

void art_names_fill(const Entry& entry, BikeModel* m) {
  std::string art = std::string("@") + entry.art;
  m->frame_model = art + "_frame.qm";
  m->frame_shape = "@generic_frame.shp";
  m->bike_texture = entry.bike_texture ? entry.bike_texture : art + ".png";
  m->fork_upper_model = art + "_fork_upper.qm";
  m->fork_upper_shape = "@generic_fork_upper.shp";
  m->fork_lower_model = art + "_fork_lower.qm";
  m->fork_lower_shape = "@generic_fork_lower.shp";
  m->swingarm_model = art + "_swingarm.qm";
  m->swingarm_shape = "@generic_swingarm.shp";
  m->front_wheel_model = "@front_wheel.qm";
  m->front_wheel_shape = "@front_wheel.shp";
  m->rear_wheel_model = "@rear_wheel.qm";
  m->rear_wheel_shape = "@rear_wheel.shp";
  m->wheels_texture = "@wheels.png";
  m->rider_head_model = "@rider_head.qm";
  m->rider_head_texture = "@rider_head.png";
  m->rider_body_model = "@rider_body.qm";
  m->rider_body_fp_model = "@rider_body_fp.qm";
  m->rider_shape = "@generic_rider.shp";
  m->rider_body_texture = "@rider_body.png";
  m->side_plates_model = art + "_side_plates.qm";
  m->front_plate_model = art + "_front_plate.qm";
  m->rider_plate_model = "@rider_plate.qm";
}

BikeModel model_build(const Entry& entry) {
  const ClassValues& c = class_values(entry.bike_class);
  BikeModel m{};
  m.name = entry.name;
  m.bike_class = entry.bike_class;

  set3(m.front_wheel_position, 0, 1.09f, 1.11f);
  m.front_ring_radius = 5.0f / 6;
  m.front_tyre_radius = 1.0f / 3;
  m.front_ring_mass = 0.40625f;
  m.front_hub_radius = 0.5f;
  m.front_hub_mass = 0.15625f;
  set3(m.rear_wheel_position, 0, 1.04f, 6);
  m.rear_ring_radius = 0.75f;
  m.rear_tyre_radius = 1.0f / 3;
  m.rear_ring_mass = 0.46875f;
  m.rear_hub_radius = 0.5f;
  m.rear_hub_mass = 0.3125f;
  set3(m.frame_position, 0, 1.98f, 3.6f);
  m.frame_mass = c.frame_mass;
  set3(m.frame_box, 5.0f / 6, 5.0f / 3, 5.0f / 3);
  set3(m.steering_position, 0, 2.9f, 2.16f);
  set3(m.swingarm_position, 0, 1.34f, 4.99f);
  set3(m.swingarm_pivot, 0, 1.58f, 4.17f);
  set3(m.fork_lower_position, 0, 1.77f, 1.59f);
  m.fork_width = 5.0f / 6;
  m.fork_length = 3;
  m.fork_mass = c.fork_mass;
  m.fork_spring_low = c.fork_spring_low;
  m.fork_spring_high = c.fork_spring_high;
  m.fork_preload_low = 0;
  m.fork_preload_high = 1.0f / 12;
  m.fork_oil_low = 5.0f / 12;
  m.fork_oil_high = 0.25f;
  m.fork_compression_base = 60;
  m.fork_rebound_base = c.fork_rebound_base;
  m.fork_travel = 1;
  m.swingarm_arm_mass = c.swingarm_arm_mass;
  m.shock_spring_low = c.shock_spring_low;
  m.shock_spring_high = c.shock_spring_high;
  m.shock_preload_low = 0;
  m.shock_preload_high = 0.0275f;
  m.shock_compression_base = 800;
  m.shock_rebound_base = c.shock_rebound_base;
  m.swingarm_travel = 0.55f;
  m.leverage_start = 8.0f / 13;
  m.leverage_end = 8.0f / 13;

  const Gearing& g = *entry.gearing;
  m.primary_ratio = g.primary;
  m.countershaft_teeth = g.countershaft;
  m.rear_teeth = g.rear;
  for (int i = 0; i < kGearSlots; ++i) m.gear_ratios[i] = g.ratios[i];

  // The 350 shares the 450 chassis but spins a lighter crank, like a 250 two-stroke.
  m.engine_inertia = m.name == "350sxf(2011)" ? 0.0068359375f : c.engine_inertia;
  m.clutch_spring = c.clutch_spring;
  m.clutch_damping = c.clutch_damping;
  torque_closed_fill(m.bike_class, m.torque_closed);
  torque_open_fill(m.bike_class, entry.curve, m.torque_open);
  m.downshift_rpm = c.downshift_rpm;
  m.upshift_rpm = c.upshift_rpm;
  set3(m.rider_position, 0, 4.5f, 4.12f);
  m.rider_mass = c.rider_mass;

  art_names_fill(entry, &m);

  set3(m.rider_point, 0, 0.808383f, -0.94336945f);
  set_pair(m.shoulders, 0.556f, 0.5803751f, -0.65451413f);
  set_pair(m.hips, 0.269f, -0.57088673f, 0.67060673f);
  set_pair(m.grips, 1.097f, 1.145f, 0.753f);
  set_pair(m.pegs, 0.6f, -0.557f, 0.584f);
  m.upper_arm = 0.9f;
  m.forearm = 1.15f;
  m.thigh = 1.328f;
  m.shin = 1.701f;
  return m;
}

const std::array<BikeModel, kCatalogueSize>& catalogue() {
  static const std::array<BikeModel, kCatalogueSize> models = [] {
    std::array<BikeModel, kCatalogueSize> built;
    for (int i = 0; i < kCatalogueSize; ++i) built[i] = model_build(kEntries[i]);
    return built;
  }();
  return models;
}

}  // namespace

const BikeModel& catalogue_entry(int index) {
  assert(index >= 0 && index < kCatalogueSize);
  return catalogue()[index];
}

const BikeModel& bike_model_find(const char* name) {
  const auto& models = catalogue();
  std::string wanted = name ? name : "";
  for (const BikeModel& model : models)
    if (model.name == wanted) return model;
  const char* pattern = wanted.find("125") != std::string::npos ? "125" : "250f";
  const BikeModel* chosen = &models[0];
  for (const BikeModel& model : models) {
    if (model.name.find(pattern) != std::string::npos) {
      chosen = &model;
      break;
    }
  }
  post_messagef("bike info for '%.20s' not found using '%.20s' instead", wanted.c_str(),
                chosen->name.c_str());
  return *chosen;
}
