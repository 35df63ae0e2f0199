// Cost of the engine sounds: 40 robots race on the shipped data, and every
// frame of 1/64 s (two steps) each bike's engine sound is synthesised and one
// fragment is mixed, as the device output would at its default shape (22050
// frames a second, 16 channels heard). Reports the time the sound took per
// second of audio, as a share of one core, split into synthesis and mixing,
// and counts the allocations made by the sound's calls during the ride (the
// race's own steps are counted apart).
//
// With a folder argument it also writes a short WAV of each of the five engine
// classes, heard from the rider's eyes and captured as --record-audio captures
// (8-bit stereo at 88320 frames a second): a second of idling, full throttle
// away with a shift to second gear, the throttle shut, and idling again.
//
//   build/sound [WAV_FOLDER]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/random.h"
#include "game/camera.h"
#include "game/step.h"
#include "race/race.h"
#include "sound/audio.h"
#include "sound/engine.h"
#include "sound/sound.h"
#include "track/track_list.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeviceRate = 22050, kDeviceFrames = kDeviceRate / 64;
constexpr int kRiders = 40;
constexpr int kWarmSeconds = 12, kMeasuredSeconds = 20;  // the gate drops 13 to 15 s in

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The listener at the eyes of the slot's rider.
SoundListener listener_of(int slot) {
  SoundListener listener;
  const Bike* bike = gate_slot(slot).bike;
  if (!bike) return listener;
  CameraView eye = camera_first_person(*bike, 0, 0);
  for (int i = 0; i < 3; ++i) {
    listener.position[i] = eye.eye[i];
    listener.right[i] = eye.matrix[i * 3];
    listener.velocity[i] = eye.velocity[i];
  }
  return listener;
}

bool track_choose(const std::string& track) {
  Settings& s = settings();
  for (size_t i = 0; i < s.track_folders.size(); ++i)
    if (s.track_folders[i] == track) {
      s.track.index = static_cast<int>(i);
      return true;
    }
  return false;
}

int race_cost() {
  if (!audio_open_capture(nullptr, kDeviceRate, kDeviceFrames)) return 1;
  random_seed(1);
  int types[kGateSlots] = {};
  for (int slot = 0; slot < kRiders; ++slot) types[slot] = kSlotRobot;
  if (!race_setup(types, false, false, 0, 3, 2)) return 1;
  race_events_follow();  // the engines' voices
  double synthesis = 0, mixing = 0;
  long sound_allocations = 0, race_allocations = 0;
  int frames = 0;
  for (int second = 0; second < kWarmSeconds + kMeasuredSeconds; ++second) {
    for (int fragment = 0; fragment < 64; ++fragment) {
      bool measured = second >= kWarmSeconds;
      SoundListener listener = listener_of(race().followed);
      long before = allocations;
      auto start = Clock::now();
      engine_sounds_update(listener, 1.0f);
      auto mixed = Clock::now();
      audio_read_capture();
      double mix = seconds_since(mixed);
      double synth = std::chrono::duration<double>(mixed - start).count();
      if (measured) {
        synthesis += synth;
        mixing += mix;
        sound_allocations += allocations - before;
        ++frames;
      }
      before = allocations;
      race_step();
      race_step();
      if (measured) race_allocations += allocations - before;
    }
  }
  int voices = 0;
  for (int slot = 0; slot < kGateSlots; ++slot) voices += gate_slot(slot).bike && engine_sound(slot).voice;
  double seconds = frames / 64.0;
  std::printf("%d engine sounds, %d s of audio measured (%d frames), mixer %d Hz stereo, 16 channels heard\n",
              voices, kMeasuredSeconds, frames, kDeviceRate);
  std::printf("synthesis %.2f ms per second of audio (%.2f %% of a core)\n", synthesis / seconds * 1e3,
              synthesis / seconds * 100);
  std::printf("mixing    %.2f ms per second of audio (%.2f %% of a core)\n", mixing / seconds * 1e3,
              mixing / seconds * 100);
  std::printf("total     %.2f %% of a core (goal: under 5 %%)\n", (synthesis + mixing) / seconds * 100);
  std::printf("allocations by the sound during the ride: %ld (by the race's steps, for scale: %ld)\n",
              sound_allocations, race_allocations);
  race_free();
  audio_close();
  return 0;
}

void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>(v >> (8 * i) & 0xff);
}

bool wav_write(const std::string& path, const std::vector<uint8_t>& frames) {
  std::string out = "RIFF";
  put_u32(&out, static_cast<uint32_t>(36 + frames.size()));
  out += "WAVEfmt ";
  put_u32(&out, 16);
  out += std::string("\x01\x00\x02\x00", 4);  // PCM, two channels
  put_u32(&out, kCaptureRate);
  put_u32(&out, kCaptureRate * 2);
  out += std::string("\x02\x00\x08\x00", 4);  // two bytes a frame, 8 bits a sample
  out += "data";
  put_u32(&out, static_cast<uint32_t>(frames.size()));
  out.append(frames.begin(), frames.end());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && written;
}

// The rider's hand at a step of the WAV ride: idling with the clutch in, then
// full throttle away in first gear with a shift to second, the throttle shut
// (engine braking), and idling again.
void wav_controls(int step, float rpm_now, float idle, float* held, float sums[kChannelCount]) {
  float t = step / 128.0f;
  bool idling = t < 1 || t >= 4.5f;
  if (idling) {
    float error = (idle - rpm_now) / 1000;
    *held = std::clamp(*held + 0.01f * error, 0.0f, 1.0f);
    sums[kChannelThrottle] = std::clamp(*held + 0.5f * error, 0.0f, 1.0f);
  } else {
    sums[kChannelThrottle] = t < 3.5f ? 1.0f : 0.0f;
  }
  sums[kChannelClutchLever] = idling ? 1.0f : 0.0f;
  sums[kChannelShift] = t >= 2.2f && t < 2.3f ? 1.0f : 0.0f;
}

int engine_wavs(const std::string& folder) {
  const struct {
    const char* engine_class;
    const char* model;
    float idle;  // rpm
  } engines[] = {{"50", "rs50cr", 3000},
                 {"125", "cr125", 2500},
                 {"250", "cr250(2007)", 2000},
                 {"250f", "crf250(2009)", 2000},
                 {"450f", "crf450(2011)", 1800}};
  for (const auto& e : engines) {
    Settings& s = settings();
    for (int i = 0; i < kBikeNameCount; ++i)
      if (std::string(kBikeNames[i]) == e.model) s.setup.bike.index = i;
    if (!audio_open_capture(nullptr, kCaptureRate, kCaptureFrames)) return 1;
    // A time trial: no start gate holds the bike.
    if (!race_setup(nullptr, false, false, 0, 1, 0)) return 1;
    race_events_follow();  // the engine's voice
    Bike* bike = gate_slot(0).bike;
    std::vector<uint8_t> capture;
    float held = 0;
    float lowest = 1e9f, highest = 0;
    for (int step = 0; step < 6 * 128; ++step) {
      if (step % 4 == 0) engine_sounds_update(listener_of(0), 1.0f);
      float sums[kChannelCount] = {};
      wav_controls(step, rpm(bike), e.idle, &held, sums);
      lowest = std::min(lowest, rpm(bike));
      highest = std::max(highest, rpm(bike));
      race_controls(0, sums);
      race_step();
      const uint8_t* block = audio_read_capture();
      capture.insert(capture.end(), block, block + 2 * kCaptureFrames);
    }
    race_free();
    audio_close();
    std::string path = folder + "/engine_" + e.engine_class + ".wav";
    if (!wav_write(path, capture)) {
      std::fprintf(stderr, "can't write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s (%s, %.0f to %.0f rpm)\n", path.c_str(), e.model, lowest, highest);
  }
  return 0;
}

// A scratch home folder for what the rides write, with the build's data behind
// it; "" when it cannot be made.
std::string scratch_home() {
  std::string home = (std::filesystem::temp_directory_path() / "tallrut-sound-XXXXXX").string();
  if (!mkdtemp(home.data())) return "";
  setenv("TR_HOME", TALLRUT_GAME_DIR, 0);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home = scratch_home();
  if (home.empty()) return 1;
  folders_reset();
  files_reset();
  settings_reset();
  if (!track_list_build() || !track_choose("rabbithill")) {
    std::fputs("No track rabbithill\n", stderr);
    return 1;
  }
  world_create();
  int result = race_cost();
  if (result == 0 && argc > 1) result = engine_wavs(argv[1]);
  world_destroy();
  std::filesystem::remove_all(home);
  return result;
}
