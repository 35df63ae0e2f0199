// Engine sounds: one ".braap" file per engine class, the sound table it names
// and the raw recordings the table names (signed 16-bit little-endian mono at
// 44100 samples per second). A recording holds a few engine cycles at one rpm
// and one load, synthesised from a single-cylinder model: a blow-down pulse at
// every firing (each revolution for a two-stroke, every second one for a
// four-stroke) driven through the exhaust, plus intake hiss and mechanical
// clatter. A two-stroke's expansion chamber is a long-ringing comb with a
// bright resonance (the sharp "braap"); a four-stroke's header and silencer are
// a short low resonance behind a low-pass (the thump). With the throttle shut a
// two-stroke skips firings and a four-stroke pops now and then. The cycles are
// made in one run after a few warm-up cycles, so each one starts with the tail
// of the one before, as the game's grains expect. Every random choice comes
// from a seeded Noise, so the files are the same on every build.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datagen.h"
#include "pictures.h"

#include "core/units.h"

namespace {

constexpr int kRate = 44100;       // samples per second
constexpr int kCycles = 4;         // engine cycles per recording
constexpr int kWarmCycles = 3;     // cycles run before recording, so the pipe already rings
constexpr double kPeak = 0.5;      // loudest sample of an engine, of full scale
constexpr int kRows = 5;
constexpr std::array<double, 2> kLoads = {0.0, 1.0};

struct EngineModel {
  const char* engine_class;        // "250f": the file names follow it
  bool four_stroke;
  std::array<double, kRows> rows;  // rpm of the recordings, ascending
  double pulse_ms;                 // length of the blow-down pulse
  double chamber_hz;               // round trip of the pipe: comb spacing
  double chamber_feedback;         // how long the pipe rings, 0..1
  double body_hz, body_q;          // main resonance of the exhaust
  double lowpass_hz;               // silencer corner
  double intake;                   // intake hiss level
  double clatter;                  // mechanical noise level
  const char* settings;            // ".braap" lines after the table
  uint32_t seed;
};

const std::array<EngineModel, 5> kEngines = {{
    {"50", false, {2500, 5500, 8500, 11500, 14500}, 0.7, 420, 0.72, 1400, 2.0, 5200, 0.12, 0.05,
     "pipe 1.2 0.2 -0.6 0 15\nminrpm 1800\nlowtorque -1.5\nhightorque 3\nbias 0\nscale 1\n", 0x5001u},
    {"125", false, {2000, 5000, 8000, 11000, 14000}, 0.9, 330, 0.75, 1000, 2.5, 4200, 0.10, 0.04,
     "pipe 1.75 0.3 -0.65 0 15\nminrpm 1600\nlowtorque -3\nhightorque 10\nbias 0\nscale 1\n", 0x1251u},
    {"250", false, {1500, 4000, 6500, 9000, 11500}, 1.2, 240, 0.78, 700, 2.5, 3200, 0.10, 0.04,
     "pipe 2.3 0.35 -0.7 0 15\nminrpm 1300\nlowtorque -4\nhightorque 20\nbias 0\nscale 1\n", 0x2501u},
    {"250f", true, {1500, 4500, 8000, 11000, 14500}, 2.4, 150, 0.45, 180, 1.6, 1600, 0.07, 0.05,
     "pipe 4.5 0.8 -0.55 0 15\nminrpm 1300\nlowtorque -3\nhightorque 14\nbias 0 40 -25 15 -30\nscale 1\n",
     0x250fu},
    {"450f", true, {1200, 3500, 6500, 9500, 12500}, 3.2, 110, 0.5, 120, 1.5, 1100, 0.06, 0.04,
     "pipe 5.5 0.9 -0.6 0 15\nminrpm 1100\nlowtorque -4\nhightorque 22\nbias 0 60 -40 25 -45\nscale 1\n",
     0x450fu},
}};

// A second-order filter (direct form I).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

enum class FilterKind { kLowpass, kBandpass, kHighpass };

Biquad biquad_make(FilterKind kind, double hz, double q) {
  double w = 2 * kPi * hz / kRate, cosw = std::cos(w), alpha = std::sin(w) / (2 * q);
  double a0 = 1 + alpha;
  Biquad f;
  switch (kind) {
    case FilterKind::kLowpass: f.b0 = (1 - cosw) / 2, f.b1 = 1 - cosw, f.b2 = (1 - cosw) / 2; break;
    case FilterKind::kBandpass: f.b0 = alpha, f.b1 = 0, f.b2 = -alpha; break;
    case FilterKind::kHighpass: f.b0 = (1 + cosw) / 2, f.b1 = -(1 + cosw), f.b2 = (1 + cosw) / 2; break;
  }
  f.b0 /= a0, f.b1 /= a0, f.b2 /= a0;
  f.a1 = -2 * cosw / a0, f.a2 = (1 - alpha) / a0;
  return f;
}

// The pipe: sound runs to the far end and back, losing treble and strength on
// each trip. The delay is fractional, read by linear interpolation.
struct Comb {
  std::vector<double> line;
  double delay, feedback, damped = 0;
  size_t head = 0;
  Comb(double samples, double gain) : line(static_cast<size_t>(samples) + 2, 0.0), delay(samples), feedback(gain) {}
  double step(double x) {
    size_t n = line.size();
    double back = static_cast<double>(head) + n - delay;
    size_t i0 = static_cast<size_t>(back) % n, i1 = (i0 + 1) % n;
    double f = back - std::floor(back);
    double echo = line[i0] * (1 - f) + line[i1] * f;
    damped += 0.55 * (echo - damped);
    double y = x + feedback * damped;
    line[head] = y;
    head = (head + 1) % n;
    return y;
  }
};

double gaussian_ish(Noise* noise) { return noise->unit() + noise->unit() + noise->unit() - 1.5; }

// One recording: kCycles cycles of the engine at rpm and load, as floats.
std::vector<double> engine_recording(const EngineModel& engine, double rpm, double load, uint32_t seed) {
  Noise noise(seed);
  double firings_per_rev = engine.four_stroke ? 0.5 : 1.0;
  double cycle = kRate * 60.0 / (rpm * firings_per_rev);
  size_t warm = static_cast<size_t>(std::lround(kWarmCycles * cycle));
  size_t total = warm + static_cast<size_t>(std::lround(kCycles * cycle));
  double pulse = std::min(engine.pulse_ms * kRate / 1000.0, 0.5 * cycle);

  std::vector<double> exhaust(total, 0.0), intake(total, 0.0), clatter(total, 0.0);
  for (int k = 0; k < kWarmCycles + kCycles; ++k) {
    double start = k * cycle;
    double strength = (0.5 + 0.5 * load) * (1 + 0.12 * gaussian_ish(&noise));
    double length = pulse;
    if (load < 0.5) {
      if (!engine.four_stroke && noise.unit() < 0.45) strength *= 0.08;  // skipped firing
      if (engine.four_stroke) {
        strength *= 0.6;
        if (noise.unit() < 0.2) strength *= 2.2, length *= 0.6;  // a pop on the overrun
      }
    }
    // Blow-down: a fast rise and a slower decay, roughened by turbulence, then a
    // shallow suction as the gas column overshoots.
    size_t begin = static_cast<size_t>(start);
    for (size_t n = begin; n < total && n < begin + static_cast<size_t>(2.5 * length); ++n) {
      double x = (n - start) / length;
      double shape = x < 0.12 ? x / 0.12 : std::exp(-(x - 0.12) * 3.5);
      double suction = x > 1 ? -0.25 * std::sin(kPi * (x - 1) / 1.5) : 0.0;
      exhaust[n] += strength * (shape * (1 + 0.35 * gaussian_ish(&noise)) + suction);
    }
    // Intake: the port or valve opens for part of the cycle and hisses.
    double open = engine.four_stroke ? 0.5 : 0.3, close = engine.four_stroke ? 0.78 : 0.75;
    for (size_t n = static_cast<size_t>(start + open * cycle); n < total && n < start + close * cycle; ++n) {
      double x = (n - start - open * cycle) / ((close - open) * cycle);
      double window = std::sin(kPi * x);
      intake[n] += engine.intake * (0.3 + 0.7 * load) * window * window * gaussian_ish(&noise);
    }
    // Clatter: valve seats on a four-stroke, piston slap on a two-stroke.
    const double ticks[2] = {engine.four_stroke ? 0.47 : 0.02, engine.four_stroke ? 0.96 : -1};
    for (double tick : ticks) {
      if (tick < 0) continue;
      size_t at = static_cast<size_t>(start + tick * cycle);
      for (size_t n = at; n < total && n < at + 40; ++n)
        clatter[n] += engine.clatter * std::exp(-static_cast<double>(n - at) / 8.0) * gaussian_ish(&noise);
    }
  }

  Comb chamber(kRate / engine.chamber_hz, engine.chamber_feedback);
  Biquad body = biquad_make(FilterKind::kBandpass, engine.body_hz, engine.body_q);
  Biquad silencer = biquad_make(FilterKind::kLowpass, engine.lowpass_hz, 0.7);
  Biquad hiss = biquad_make(FilterKind::kBandpass, 1800, 1.2);
  Biquad tick = biquad_make(FilterKind::kHighpass, 3000, 0.7);
  double dc_in = 0, dc_out = 0;
  std::vector<double> out;
  out.reserve(total - warm);
  for (size_t n = 0; n < total; ++n) {
    double pipe = chamber.step(exhaust[n]);
    double y = silencer.step(pipe + 1.5 * body.step(pipe)) + hiss.step(intake[n]) + tick.step(clatter[n]);
    double blocked = y - dc_in + 0.995 * dc_out;  // keeps the output centred
    dc_in = y, dc_out = blocked;
    if (n >= warm) out.push_back(blocked);
  }
  return out;
}

std::string sample_bytes(const std::vector<double>& samples, double scale) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (double v : samples) {
    long s = std::clamp(std::lround(v * scale * 32768.0), -32767L, 32767L);
    uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(s));
    bytes += static_cast<char>(u & 0xff);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

bool engine_write(const std::string& staging, const EngineModel& engine) {
  std::string base = std::string("default") + engine.engine_class;
  std::string table_name = "sounds/" + base + ".soundtable";
  Noise order_noise(engine.seed ^ 0xc0ffeeu);

  struct Cell {
    std::string name;
    std::vector<double> samples;
    std::string order;
  };
  std::vector<Cell> cells;
  for (int row = 0; row < kRows; ++row)
    for (size_t column = 0; column < kLoads.size(); ++column) {
      double rpm = engine.rows[row], load = kLoads[column];
      Cell cell;
      cell.name = "sounds/" + base + "-" + number_text(rpm) + "-" + number_text(load * 100) + ".raw";
      cell.samples = engine_recording(engine, rpm, load, engine.seed * 131u + row * 17u + column);
      // At closed throttle the firings come unevenly, so the cycles play shuffled.
      if (load < 0.5)
        for (int k = 0; k < 7; ++k) cell.order += std::to_string(order_noise.next() % kCycles) + " ";
      cells.push_back(std::move(cell));
    }
  // Fewer firings a second make the low rows quieter; lift them part of the way
  // so an idling engine stays audible after the game's 8-bit output.
  std::vector<double> row_rms(kRows, 0.0);
  double loudest_rms = 0;
  for (int row = 0; row < kRows; ++row) {
    const std::vector<double>& open = cells[row * kLoads.size() + kLoads.size() - 1].samples;
    double sum = 0;
    for (double v : open) sum += v * v;
    row_rms[row] = std::sqrt(sum / open.size());
    loudest_rms = std::max(loudest_rms, row_rms[row]);
  }
  double loudest = 0;
  for (size_t k = 0; k < cells.size(); ++k) {
    double lift = std::sqrt(loudest_rms / row_rms[k / kLoads.size()]);
    for (double& v : cells[k].samples) v *= lift, loudest = std::max(loudest, std::fabs(v));
  }

  std::string table = "SOUNDTABLE " + std::to_string(kRows) + " " + std::to_string(kLoads.size()) + "\n";
  for (double rpm : engine.rows) table += number_text(rpm) + " ";
  table += "\n";
  for (double load : kLoads) table += number_text(load) + " ";
  table += "\n";
  double scale = loudest > 0 ? kPeak / loudest : 1;
  for (const Cell& cell : cells) {
    table += cell.order + "-1 " + std::to_string(kCycles) + " @" + cell.name + "\n";
    if (!datagen_write(staging, cell.name, sample_bytes(cell.samples, scale))) return false;
  }
  std::string braap = std::string("# ") + engine.engine_class +
                      (engine.four_stroke ? " four-stroke" : " two-stroke") +
                      ": a sound table of rpm by load, the exhaust pipe, the load range\n"
                      "soundtable @" + table_name + "\n" + engine.settings;
  return datagen_write(staging, table_name, table) && datagen_write(staging, base + ".braap", braap);
}

}  // namespace

bool sounds_generate(const std::string& staging) {
  for (const EngineModel& engine : kEngines)
    if (!engine_write(staging, engine)) return false;
  return true;
}
