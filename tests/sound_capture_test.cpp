// A ride recorded with --record-audio, headless: the command line names the
// capture file, start-up's audio step opens it with the capture output, and
// the ride runs the main loop's order of work by hand (the engine sounds once
// per frame of four steps, heard from the rider's eyes, then the steps, each
// followed by its capture block). The rider holds the clutch in at the gate
// and holds the engine at three steady speeds with the throttle, then pauses.
// The capture must hold one block per step and be silent while paused, and at
// each speed its spectrum's strongest low peak must sit on the firing rate:
// the line there is strong and nothing below it comes near. (The strongest
// line of all is usually a harmonic near the exhaust's resonance, and the
// shuffled cycles of a light load add weak lines at fractions of the rate.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/units.h"
#include "game/camera.h"
#include "game/step.h"
#include "race/race.h"
#include "sound/engine.h"
#include "sound/sound.h"
#include "strip_race.h"

namespace {

constexpr int kStepsPerFrame = 4;
constexpr int kBlockBytes = 2 * kCaptureFrames;

// A stretch of the capture, in steps, and the engine's mean rpm over it.
struct Window {
  int first_step, steps;
  double rpm, rpm_low, rpm_high;
};

struct CaptureRide : StripRaceTest {
  std::string path;
  int steps = 0;
  float held = 0;  // the slow part of the rider's throttle

  void open_capture() {
    path = folders.root + "ride.raw";
    const char* argv[] = {"tallrut", "--record-audio", path.c_str()};
    StartOptions options;
    ASSERT_EQ(command_line_parse(3, argv, &options, &settings()), ParseResult::kContinue);
    sound_open(nullptr, options.record_audio.c_str(), options.nosound);
    ASSERT_TRUE(sound_capturing());
  }

  // One frame: the sound step, then the steps with their capture blocks. The
  // rider holds the engine near `target` rpm with the throttle.
  void frame(float target, bool paused, Window* window) {
    Bike* bike = gate_slot(0).bike;
    CameraView eye = camera_first_person(*bike, 0, 0);
    SoundListener listener;
    for (int i = 0; i < 3; ++i) {
      listener.position[i] = eye.eye[i];
      listener.right[i] = eye.matrix[i * 3];
      listener.velocity[i] = eye.velocity[i];
    }
    engine_sounds_update(listener, engine_sound_gain(settings().volume.value, paused, false, false, true));
    for (int s = 0; s < kStepsPerFrame; ++s) {
      float error = (target - rpm(bike)) / 1000;
      held = std::clamp(held + 0.01f * error, 0.0f, 1.0f);
      float sums[kChannelCount] = {};
      sums[kChannelThrottle] = std::clamp(held + 0.5f * error, 0.0f, 1.0f);
      sums[kChannelClutchLever] = 1;
      if (!paused) {
        race_controls(0, sums);
        race_step();
      }
      sound_capture_step();
      ++steps;
      if (window) {
        double r = rpm(bike);
        window->rpm += r;
        window->rpm_low = std::min(window->rpm_low, r);
        window->rpm_high = std::max(window->rpm_high, r);
      }
    }
  }

  // Revs for two seconds to settle, then records one second.
  Window rev(float target) {
    for (int f = 0; f < 64; ++f) frame(target, false, nullptr);
    Window w{steps, 0, 0, 1e9, 0};
    for (int f = 0; f < 32; ++f) frame(target, false, &w);
    w.steps = steps - w.first_step;
    w.rpm /= w.steps;
    return w;
  }
};

// The left channel of a stretch of the capture, centred, in blocks of 16
// frames averaged (5520 samples a second, plenty below 1 kHz).
std::vector<double> left_channel(const std::string& capture, const Window& w, int* rate) {
  constexpr int kDecimate = 16;
  *rate = kCaptureRate / kDecimate;
  std::vector<double> out;
  size_t begin = static_cast<size_t>(w.first_step) * kBlockBytes;
  size_t frames = static_cast<size_t>(w.steps) * kCaptureFrames;
  for (size_t k = 0; k + kDecimate <= frames; k += kDecimate) {
    double sum = 0;
    for (int j = 0; j < kDecimate; ++j) sum += static_cast<uint8_t>(capture[begin + 2 * (k + j)]) - 128.0;
    out.push_back(sum / kDecimate);
  }
  double mean = 0;
  for (double v : out) mean += v;
  mean /= out.size();
  size_t n = out.size();
  for (size_t i = 0; i < n; ++i) out[i] = (out[i] - mean) * (0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1)));
  return out;
}

// The magnitude of the (windowed) signal's content at a frequency: Goertzel.
double magnitude(const std::vector<double>& x, int rate, double hz) {
  double w = 2 * kPi * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (double v : x) {
    double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2));
}

constexpr double kBinHz = 0.25;
constexpr double kLowestHz = 8;

// Magnitudes from 0 to `high` Hz in bins of kBinHz.
std::vector<double> spectrum(const std::vector<double>& x, int rate, double high) {
  std::vector<double> bins;
  for (double hz = 0; hz <= high; hz += kBinHz) bins.push_back(magnitude(x, rate, hz));
  return bins;
}

// The strongest value and its frequency between two frequencies.
struct Peak {
  double hz = 0, magnitude = 0;
};
Peak strongest(const std::vector<double>& bins, double low, double high) {
  Peak best;
  for (size_t i = static_cast<size_t>(low / kBinHz); i < bins.size() && i * kBinHz <= high; ++i)
    if (bins[i] > best.magnitude) best = {i * kBinHz, bins[i]};
  return best;
}

TEST_F(CaptureRide, SpectrumFollowsTheFiringRateAndPausesAreSilent) {
  const struct {
    int bike;                   // index in the bike list
    float firings_per_revolution;
    float targets[3];           // rpm
  } cases[] = {
      {0, 0.5f, {3000, 6000, 9000}},   // 450sxf: a four-stroke fires every other turn
      {24, 1.0f, {3000, 6000, 9000}},  // cr125: a two-stroke every turn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bike);
    steps = 0;
    held = 0;
    open_capture();
    settings().setup.bike.index = c.bike;
    types[0] = kSlotHuman;
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
    race_events_follow();  // the engine's voice
    std::vector<Window> windows;
    for (float target : c.targets) windows.push_back(rev(target));
    int paused_from = steps;
    for (int f = 0; f < 32; ++f) frame(0, true, nullptr);
    int paused_steps = steps - paused_from;
    race_free();
    sound_close();

    std::string capture = read_file(path);
    ASSERT_EQ(capture.size(), static_cast<size_t>(steps) * kBlockBytes);
    // After the first paused block (the last waveform fades at its zero crossing) all is still.
    size_t quiet_from = static_cast<size_t>(paused_from + 1) * kBlockBytes;
    size_t loud = std::count_if(capture.begin() + quiet_from, capture.end(),
                                [](char b) { return b != '\x80'; });
    EXPECT_EQ(loud, 0u) << "of " << (paused_steps - 1) * kBlockBytes << " paused bytes";

    double previous_hz = 0;
    for (const Window& w : windows) {
      double firing_hz = w.rpm * c.firings_per_revolution / 60;
      SCOPED_TRACE(testing::Message() << "rpm " << w.rpm << " (" << w.rpm_low << ".." << w.rpm_high
                                      << "), firing " << firing_hz << " Hz");
      EXPECT_LT(w.rpm_high - w.rpm_low, 0.02 * w.rpm) << "the engine speed is steady";
      EXPECT_GT(firing_hz, previous_hz * 1.3) << "three distinct speeds";
      previous_hz = firing_hz;
      int rate;
      std::vector<double> x = left_channel(capture, w, &rate);
      std::vector<double> bins = spectrum(x, rate, 1000);
      // The line nearest the firing rate, the strongest line of all, and the
      // strongest content below the firing rate.
      Peak line = strongest(bins, 0.9 * firing_hz, 1.1 * firing_hz);
      Peak top = strongest(bins, kLowestHz, 1000);
      Peak below = strongest(bins, kLowestHz, 0.8 * firing_hz);
      EXPECT_NEAR(line.hz, firing_hz, 0.03 * firing_hz);
      EXPECT_GT(line.magnitude, 0.1 * top.magnitude) << "a strong line, not a trace";
      EXPECT_LT(below.magnitude, 0.35 * line.magnitude) << "the lowest strong line: " << below.hz << " Hz";
    }
  }
}

}  // namespace
